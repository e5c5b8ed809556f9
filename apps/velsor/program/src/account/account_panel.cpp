/*
 * Turns the account profile, the access mode, the chosen service and the personal keys into what
 * the window shows: prices, minutes left, balances, linked methods and the start button.
 * redraw_account_panel copies the shared settings out of their locks and passes them to
 * refresh_account_panel, which redraws everything from those values. The caption on the start
 * button and the removal of an outdated refusal rest on one admission check, so they cannot
 * disagree. Amounts are integers in millionths of a currency unit, and estimates are cut, not
 * rounded, so the window does not promise more than the balance covers.
 */
#include "account/account_panel.hpp"

#include <fmt/format.h>

#include <QVariantList>
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "account/client_update_notice.hpp"
#include "meeting/engine_completions.hpp"
#include "velsor/account/admission.hpp"
#include "velsor/account/money.hpp"
#include "velsor/catalog/service_names.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

namespace {

using account::format_money;
using u128 = unsigned __int128;

// Amounts count millionths of a unit, so 1'000 of them make one thousandth, the smallest step the
// USD rate line shows.
constexpr std::int64_t kMicroPerUnit = 1'000'000;
constexpr std::int64_t kMicroPerThousandth = 1'000;

// Doubao is answered after the switch, so a value outside the listed services also reads as
// Doubao, in line with how an unknown window index is read. A new service needs its own case here,
// or its key would be looked up as Doubao's.
bool key_present(const providers::ProviderCredentials& keys, provider_wire::ProviderKind service) {
  switch (service) {
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return keys.gemini.has_value();
    case provider_wire::ProviderKind::OpenAiTranslate:
      return keys.openai.has_value();
    case provider_wire::ProviderKind::QwenLiveTranslate:
      return keys.dashscope.has_value();
    case provider_wire::ProviderKind::DoubaoAst:
      break;
  }
  return keys.doubao.has_value();
}

// The comparison is exact, including case. A profile without the method simply gives false.
bool has_method(const api::Profile& view, std::string_view method) {
  const auto& methods = view.user.login_methods;
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

// There is no default case, so a compiler that checks switches over enums can point out a refusal
// added later. A value outside the list falls through to the closed-service caption, not to the
// ready one.
NoticeKind start_caption(account::StartRefusal refusal) {
  switch (refusal) {
    case account::StartRefusal::Admitted:
      return NoticeKind::start_ready;
    case account::StartRefusal::UpgradeRequired:
      return NoticeKind::upgrade_required;
    case account::StartRefusal::SignInRequired:
      return NoticeKind::start_sign_in;
    case account::StartRefusal::PriceUnavailable:
      return NoticeKind::start_service_closed;
    case account::StartRefusal::InsufficientBalance:
      return NoticeKind::start_top_up;
    case account::StartRefusal::PersonalKeyRequired:
      return NoticeKind::start_personal_key;
  }
  return NoticeKind::start_service_closed;
}

// Spendable seconds at `price`, or none when the view has no price for `service`.
std::optional<std::string> estimate_for(const api::Profile& view,
                                        provider_wire::ProviderKind service) {
  const api::Price* price = account::model_price(view, service);
  if (!price) return std::nullopt;
  // The multiplication by 60 comes before the division to keep the seconds exact, and is done in
  // 128 bits because a large balance times 60 can pass 64. With 3'500'000 spendable at 120'000 a
  // minute this gives 1750 seconds, shown as "29.1".
  const u128 seconds = static_cast<u128>(spendable_micro(view)) * 60 /
                       static_cast<u128>(price->micro_per_minute_per_stream);
  return minutes_estimate(seconds);
}

// The price as the rate line shows it: USD prices are whole thousandths of a dollar and are cut,
// never rounded; any other currency goes through format_money.
std::string price_text(const api::Price& price) {
  // A USD price of 62'500 micro shows as "$0.062": no whole dollars, then 62'500 / 1'000 cut to 62
  // and padded to three digits.
  if (price.currency != "USD")
    return format_money(price.micro_per_minute_per_stream, price.currency);
  const std::int64_t micro = price.micro_per_minute_per_stream;
  return fmt::format(
      "${}.{:03}", micro / kMicroPerUnit, (micro % kMicroPerUnit) / kMicroPerThousandth);
}

}  // namespace

// Builds the line from the linked methods, with the account id always last. A linked method whose
// email or masked number is absent still appears, with a nested notice in place of the detail.
// When neither method is present, a general account label takes their place, so the id never
// stands alone.
Notice describe_sign_in_methods(const api::Profile& view) {
  std::vector<texts::NoticeArg> parts;
  if (has_method(view, "google")) {
    parts.emplace_back(view.user.email ? Notice(NoticeKind::google_method, {*view.user.email})
                                       : Notice(NoticeKind::google_method,
                                                {Notice(NoticeKind::email_not_provided)}));
  }
  if (has_method(view, "sms")) {
    parts.emplace_back(view.user.phone_masked
                           ? Notice(NoticeKind::phone_method, {*view.user.phone_masked})
                           : Notice(NoticeKind::phone_method, {Notice(NoticeKind::linked)}));
  }
  if (parts.empty()) parts.emplace_back(Notice(NoticeKind::velsor_account));
  parts.emplace_back(view.user.id);
  return texts::joined_notice(std::move(parts));
}

// What a start could spend: the free amount plus the part of the reservation that the session
// holds, capped by the balance. Negative figures count as zero, so a debt in one field cannot
// reduce another. With 3'000'000 available, 2'000'000 reserved, 500'000 of it for the session and
// a balance of 5'000'000, the result is 3'500'000.
std::int64_t spendable_micro(const api::Profile& view) {
  const auto positive = [](std::int64_t v) { return std::max<std::int64_t>(v, 0); };
  const api::Wallet& w = view.wallet;
  // Widened: free plus usable reservation can pass the 64-bit range before the cap applies.
  const auto usable = static_cast<__int128>(positive(w.available_micro)) +
                      std::min(positive(w.reserved_micro), positive(view.session_reserved_micro));
  // The cap is itself a 64-bit value, so the narrowing cast cannot lose anything.
  return static_cast<std::int64_t>(std::min<__int128>(positive(w.balance_micro), usable));
}

// Gives minutes with one decimal. A count too large for 64 bits gives an empty text, which the
// window shows as no estimate, not as a wrapped number.
std::string minutes_estimate(u128 seconds) {
  if (seconds > std::numeric_limits<std::uint64_t>::max()) return {};
  const auto n = static_cast<std::uint64_t>(seconds);
  // One to five seconds would print as "0.0", the same as an empty balance, so they get their own
  // text. Zero itself does print "0.0".
  if (n >= 1 && n <= 5) return "<0.1";
  // Six seconds are a tenth of a minute, so n / 6 counts tenths and its last digit is the decimal:
  // 90 seconds give 1 and 15 % 10, "1.5". The rest is cut: 59 seconds show "0.9".
  return fmt::format("{}.{}", n / 60, (n / 6) % 10);
}

void show_price_and_balance(ui::AppWindow& window, const std::optional<api::Profile>& view) {
  // The window may hold any index; one it does not have reads as Doubao.
  const provider_wire::ProviderKind meeting =
      provider_wire::provider_of_index(window.get_meeting_service_index());
  const provider_wire::ProviderKind venue =
      provider_wire::provider_of_index(window.get_venue_service_index());
  // The meeting estimate is shown only if at least one direction, speaking or listening, is
  // available. The venue estimate does not depend on this.
  const bool available = window.get_speak_available() || window.get_listen_available();

  std::optional<std::string> speak;
  std::optional<std::string> venue_minutes;
  if (view) {
    if (available) speak = estimate_for(*view, meeting);
    venue_minutes = estimate_for(*view, venue);
  }
  // Both estimates are written on each call, empty ones included, so figures from an earlier
  // profile or service do not linger.
  window.set_speak_minutes_estimate(qtext(speak.value_or("")));
  window.set_venue_minutes_estimate(qtext(venue_minutes.value_or("")));

  // The window has one rate line and one balance flag for both pages, so they follow the page in
  // front, while the two estimates above are kept for their own services.
  const provider_wire::ProviderKind service =
      window.get_current_page() == ui::WindowPage::Venue ? venue : meeting;
  // The managed rule of the start: only a priced service with a usable window can lack funds.
  window.set_balance_insufficient(
      view &&
      account::check_start_admission(&*view, {.personal_mode = false, .provider = service}) ==
          account::StartRefusal::InsufficientBalance);

  // A missing profile and a profile without a price for this service end in the same pending text.
  const api::Price* price = view ? account::model_price(*view, service) : nullptr;
  if (!price) {
    window.set_model_price_text({});
    window.set_model_rate_note({});
    window.show_model_rate_text(Notice(NoticeKind::pricing_pending));
    return;
  }
  const std::string text = price_text(*price);
  window.set_model_price_text(qtext(text));
  window.show_model_rate_text(Notice(NoticeKind::model_rate, {catalog::model_name(service), text}));
  // The note names the price version, and adds the exchange-rate version when the price has one.
  window.set_model_rate_note(
      qtext(price->fx_version ? fmt::format("{} · FX {}", price->version, *price->fx_version)
                              : price->version));
}

// A refused start says why under the control bar until a start would no longer be refused for
// that reason (the prices came, the balance was topped up, the key was saved): past then the
// notice would be a wrong statement beside the start button that says what stands now.
void take_down_answered_refusal(ui::AppWindow& window, account::StartRefusal refusal) {
  if (account::refusal_no_longer_stands(window.shown_status_notice(), refusal))
    window.show_status_notice({});
}

namespace {

// What a start with the window's choices would be refused for now.
account::StartRefusal start_refusal_now(const std::optional<api::Profile>& view, bool personal,
                                        provider_wire::ProviderKind service,
                                        const providers::ProviderCredentials& keys) {
  // A null profile stands for being signed out. The key is looked up for the service being
  // started, so a key saved for another service does not count.
  return account::check_start_admission(view ? &*view : nullptr,
                                        {.personal_mode = personal,
                                         .provider = service,
                                         .personal_key_present = key_present(keys, service)});
}

}  // namespace

void take_down_answered_refusal(const AccountContext& ac, ui::AppWindow& window,
                                const std::optional<api::Profile>& view) {
  // Each value is copied and its lock released by the end of its statement, so no lock is held
  // while the window is being changed.
  const bool personal = *ac.personal_mode->lock();
  const provider_wire::ProviderKind service = *ac.selected_service->lock();
  const providers::ProviderCredentials keys = *ac.effective_keys->lock();
  take_down_answered_refusal(window, start_refusal_now(view, personal, service, keys));
}

// The order matters: the shared parts are drawn first, then the signed-out branch overwrites some
// of them and returns. The refusal is judged for the `service` passed in, while
// show_price_and_balance reads the indexes chosen in the window.
void refresh_account_panel(ui::AppWindow& window, const std::optional<api::Profile>& view,
                           bool personal, provider_wire::ProviderKind service,
                           const providers::ProviderCredentials& keys) {
  sync_client_update_notice(window, view);
  window.set_managed_mode(!personal);
  // With no profile this writes the pending rate text, which the signed-out branch below replaces
  // with the not-loaded one. Called after that branch's texts, it would undo them.
  show_price_and_balance(window, view);
  const bool has_key = key_present(keys, service);
  // Worked out once and used twice, to take down an outdated notice and to caption the start
  // button.
  const account::StartRefusal refusal = start_refusal_now(view, personal, service, keys);
  take_down_answered_refusal(window, refusal);
  // Signed out, the fields that came from a profile have to be cleared one by one, because the
  // window keeps what it was last given. A new profile field shown below needs its reset here too,
  // or the previous account's value would stay visible.
  if (!view) {
    window.set_signed_in(false);
    // The sign-in page says why the last run ended with the sign-in.
    if (sign_in_page_shown(window)) window.dismiss_session_failure();
    // The set-up tips offered to the person who signed out go with them: the next sign-in finds
    // the meeting page without the card coming back over it.
    window.set_configuration_guide_visible(false);
    window.set_prestart_passed(false);
    window.show_account_title(Notice(NoticeKind::signed_out_title));
    window.show_sign_in_methods_text({});
    window.set_account_id({});
    window.set_pending_auth_link({});
    window.set_google_linked(false);
    window.set_phone_linked(false);
    window.set_sign_in_dialog_mode(0);
    window.show_available_balance_text(Notice(NoticeKind::balance_not_loaded));
    window.show_balance_text(Notice(NoticeKind::balance_not_loaded));
    window.show_balance_detail_text({});
    window.set_balance_insufficient(false);
    window.show_model_rate_text(Notice(NoticeKind::pricing_not_loaded));
    window.set_model_price_text({});
    window.set_model_rate_note({});
    window.set_personal_key_ready(false);
    window.show_start_button_text(Notice(NoticeKind::start_sign_in));
    window.show_balance_warning_text({});
    // Empty lists replace the usage rows, so the next person to sign in does not see the last
    // account's usage.
    window.api_usage_rows_model()->replace(QVariantList{});
    window.service_usage_rows_model()->replace(QVariantList{});
    return;
  }
  window.set_signed_in(true);
  window.show_account_title(texts::verbatim_notice(view->user.display_name));
  window.show_sign_in_methods_text(describe_sign_in_methods(*view));
  window.set_google_linked(has_method(*view, "google"));
  window.set_phone_linked(has_method(*view, "sms"));
  // The comparison has to come before set_account_id, since afterwards both sides would be equal
  // and a previous account's link would stay. A refresh for the same account keeps the link.
  const QString user = qtext(view->user.id);
  // A link offered for copying belongs to the account it was issued for.
  if (window.get_account_id() != user) window.set_pending_auth_link({});
  window.set_account_id(user);

  const api::Wallet& w = view->wallet;
  // This is the service's own available figure. It can differ from spendable_micro, which also
  // counts the session's reservation and drives the minute estimates.
  const std::string available = format_money(w.available_micro, w.currency);
  window.show_available_balance_text(Notice(NoticeKind::available_balance, {available}));
  window.show_balance_text(texts::verbatim_notice(available));
  window.show_balance_detail_text(Notice(NoticeKind::balance_detail,
                                         {format_money(w.balance_micro, w.currency),
                                          format_money(w.reserved_micro, w.currency),
                                          format_money(w.debt_micro, w.currency)}));
  // A key held while the managed mode is on does not count as ready; both the mode and a key for
  // this service are needed.
  window.set_personal_key_ready(personal && has_key);
  window.show_start_button_text(Notice(start_caption(refusal)));
}

// For callers that have only the profile at hand. The settings are read afresh on each call, so a
// redraw after a change of mode, service or key shows the new choice.
void redraw_account_panel(const AccountContext& ac, ui::AppWindow& window,
                          const std::optional<api::Profile>& view) {
  const bool personal = *ac.personal_mode->lock();
  const provider_wire::ProviderKind service = *ac.selected_service->lock();
  const providers::ProviderCredentials keys = *ac.effective_keys->lock();
  refresh_account_panel(window, view, personal, service, keys);
}

}  // namespace velsor::program
