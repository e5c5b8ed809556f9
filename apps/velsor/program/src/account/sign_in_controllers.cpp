#include "account/sign_in_controllers.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "account/account_actions.hpp"
#include "account/sign_in_completions.hpp"
#include "velsor/core/text.hpp"

namespace velsor::program {

namespace {

constexpr std::size_t kPhoneDigitsMin = 8;
constexpr std::size_t kPhoneDigitsMax = 15;
constexpr std::size_t kCodeDigits = 6;

bool ascii_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string from_q(const QString& text) {
  return text.toStdString();
}

// The sign-in is kept under the data-protection key: while the desktop keyring withholds it, a
// press of Sign in (or of Send code) asks the keyring again first, and `go_on` presses again once
// the key is had (what start-up loads from it is loaded by then). Still locked, `say` tells why,
// written anew, so that a screen reader hears each press answered even when the line already
// said so: the person can unlock it. Still out of reach (no keyring runs), the press goes on, and
// the sign-in holds for this run alone, said so when it is done: nothing else would let the
// person sign in. False when the key is had already: the press goes on at once.
bool keyring_asked_first(const AccountContext& ac, std::function<void(ui::AppWindow&)> go_on,
                         void (*say)(ui::AppWindow&, Notice)) {
  if (!ac.keyring_retry || !ac.keyring_retry->withheld()) return false;
  if (ac.account_actions->past_unreachable_keyring) return false;
  ac.keyring_retry->ask(
      [ac, go_on = std::move(go_on), say](ui::AppWindow& w, const Notice& still_withheld) {
        if (!still_withheld.empty() &&
            ac.keyring_retry->withheld_place() != platform::KeyPlace::unavailable) {
          say(w, Notice());
          say(w, still_withheld);
          return;
        }
        ac.account_actions->past_unreachable_keyring = !still_withheld.empty();
        go_on(w);
        ac.account_actions->past_unreachable_keyring = false;
      });
  return true;
}

// One sign-in at a time: while the saved sign-in is being restored (at start-up, or once the
// desktop keyring gave its key), a press of Sign in (or of Send code) waits for the restore and
// goes on only if the restore did not sign in. Whether the press waits.
bool waits_for_restore(const AccountContext& ac, std::function<void(ui::AppWindow&)> go_on) {
  auto& restore = ac.account_actions->restore;
  if (restore.turn == 0) return false;
  restore.waiting.emplace_back(std::move(go_on));
  return true;
}

}  // namespace

std::string normalize_phone_number(std::string_view country_code, std::string_view number) {
  std::string cleaned;
  for (char c : text::trim(number)) {
    if (c != ' ' && c != '-') cleaned.push_back(c);
  }
  if (cleaned.starts_with('+')) return cleaned;
  std::string code(text::trim(country_code));
  if (code.empty()) code = kDefaultCountryCode;
  if (!code.starts_with('+')) code.insert(0, 1, '+');
  return code + cleaned;
}

bool is_valid_phone_number(std::string_view full_number) {
  if (!full_number.starts_with('+')) return false;
  const auto digits = full_number.substr(1);
  return digits.size() >= kPhoneDigitsMin && digits.size() <= kPhoneDigitsMax &&
         digits.front() != '0' && ascii_digits(digits);
}

std::optional<std::string> sms_code_digits(std::string_view field) {
  // A code copied from the text message often comes grouped ("123 456", "123-456"): the groups'
  // marks go, as they do from a phone number.
  std::string code;
  for (char c : text::trim(field)) {
    if (c != ' ' && c != '-') code.push_back(c);
  }
  if (code.size() != kCodeDigits || !ascii_digits(code)) return std::nullopt;
  return code;
}

std::optional<std::string> entered_phone_number(ui::AppWindow& w) {
  auto phone =
      normalize_phone_number(from_q(w.get_phone_country_code()), from_q(w.get_phone_number()));
  if (is_valid_phone_number(phone)) return phone;
  show_code_unsent(w, Notice(NoticeKind::phone_invalid));
  return std::nullopt;
}

std::optional<EnteredCode> entered_code(ui::AppWindow& w,
                                        Guarded<std::optional<std::string>>& challenge) {
  std::optional<std::string> held = *challenge.lock();
  if (!held) {
    show_sign_in_message(w, Notice(NoticeKind::code_not_requested));
    return std::nullopt;
  }
  auto code = sms_code_digits(from_q(w.get_sms_code()));
  if (!code) {
    show_sign_in_message(w, Notice(NoticeKind::code_invalid));
    return std::nullopt;
  }
  return EnteredCode{std::move(*held), std::move(*code)};
}

void refresh_sign_in_options(const AccountContext& ac,
                             const std::shared_ptr<const AccountJobs>& jobs) {
  if (!ac.account) return;
  jobs->client_update(
      *ac.account, [jobs](ui::AppWindow& w, engine_loop::JobResult<std::optional<api::Notice>> r) {
        show_update_notice_before_sign_in(*jobs, w, std::move(r));
      });
  const JobStamp stamp{.account_generation = ac.account_actions->account_generation.load(),
                       .turn = ac.account_actions->sign_in_methods.take()};
  ac.account_actions->sign_in_methods_ask.in_flight += 1;
  jobs->auth_capabilities(
      *ac.account, [ac, stamp](ui::AppWindow& w, engine_loop::JobResult<api::AuthCapabilities> r) {
        apply_sign_in_capabilities(ac, w, stamp, std::move(r));
      });
}

void sign_in_with_google(const AccountContext& ac, ui::AppWindow& w,
                         const std::shared_ptr<const AccountJobs>& jobs) {
  if (!ac.account) {
    show_account_notice(w, Notice(NoticeKind::service_unavailable));
    return;
  }
  if (w.get_google_sign_in_pending()) return;
  const auto again = [ac, jobs](ui::AppWindow& win) { sign_in_with_google(ac, win, jobs); };
  if (keyring_asked_first(ac, again, &show_account_notice) || waits_for_restore(ac, again)) return;
  auto& a = *ac.account_actions;
  a.google_sign_in_cancelled.store(false);
  auto armed = a.google_sign_in_cancel.arm_request();
  // Invariant: google_sign_in_pending stays true until this job's completion has run.
  w.set_google_sign_in_pending(true);
  show_account_notice(w, Notice(NoticeKind::waiting_for_browser));
  const JobStamp stamp{.account_generation = a.account_generation.load(), .request = armed.request};
  jobs->google_sign_in(
      *ac.account,
      std::move(armed.receiver),
      [ac, jobs, stamp](ui::AppWindow& win, engine_loop::JobResult<account::GoogleSignIn> r) {
        apply_google_sign_in(ac, *jobs, win, stamp, std::move(r));
      });
}

void send_sms_code(const AccountContext& ac, ui::AppWindow& w,
                   const std::shared_ptr<const AccountJobs>& jobs) {
  if (w.get_sms_busy() || !w.get_sms_sign_in_available()) return;
  begin_code_request(w);
  if (!ac.account) {
    show_code_unsent(w, Notice(NoticeKind::service_unavailable));
    return;
  }
  auto phone = entered_phone_number(w);
  if (!phone) return;
  // A code is asked for only when a sign-in can follow it: the keyring that withholds the key a
  // sign-in is kept under refuses that sign-in, and the key it gives may restore the kept one,
  // which needs no code at all.
  const auto again = [ac, jobs](ui::AppWindow& win) { send_sms_code(ac, win, jobs); };
  if (keyring_asked_first(ac, again, &show_code_unsent) || waits_for_restore(ac, again)) return;
  auto& a = *ac.account_actions;
  auto armed = a.sms_sign_in_cancel.arm_request();
  w.set_sms_busy(true);
  show_sign_in_message(w, Notice(NoticeKind::sending_code));
  const JobStamp stamp{.account_generation = a.account_generation.load(), .request = armed.request};
  jobs->sms_send(*ac.account,
                 std::move(*phone),
                 std::move(armed.receiver),
                 [ac, stamp](ui::AppWindow& win, engine_loop::JobResult<api::SmsSendResponse> r) {
                   apply_sms_code_sent(ac, win, stamp, std::move(r));
                 });
}

void verify_sms_code(const AccountContext& ac, ui::AppWindow& w,
                     const std::shared_ptr<const AccountJobs>& jobs) {
  if (w.get_sms_busy() || !w.get_sms_sign_in_available()) return;
  if (!ac.account) {
    show_sign_in_message(w, Notice(NoticeKind::service_unavailable));
    return;
  }
  auto& a = *ac.account_actions;
  auto entered = entered_code(w, a.sms_challenge);
  if (!entered) return;
  const auto again = [ac, jobs](ui::AppWindow& win) { verify_sms_code(ac, win, jobs); };
  if (keyring_asked_first(ac, again, &show_sign_in_message) || waits_for_restore(ac, again)) return;
  a.sms_sign_in_cancelled.store(false);
  auto armed = a.sms_sign_in_cancel.arm_request();  // a job still holding the old one ends
  w.set_sms_busy(true);
  show_sign_in_message(w, Notice(NoticeKind::verifying_code));
  const JobStamp stamp{.account_generation = a.account_generation.load(), .request = armed.request};
  jobs->sms_verify(
      *ac.account,
      std::move(entered->challenge_id),
      std::move(entered->code),
      std::move(armed.receiver),
      [ac, jobs, stamp](ui::AppWindow& win, engine_loop::JobResult<account::SignedIn> r) {
        apply_sms_sign_in(ac, *jobs, win, stamp, std::move(r));
      });
}

void cancel_sign_in(AccountActions& a) {
  a.google_sign_in_cancelled.store(true);
  a.sms_sign_in_cancelled.store(true);
  (void)a.google_sign_in_cancel.cancel();
  (void)a.sms_sign_in_cancel.cancel();
}

void top_up_or_sign_in(ui::AppWindow& w) {
  if (w.get_signed_in()) {
    w.invoke_open_top_up();
    return;
  }
  w.set_sign_in_dialog_visible(true);
  w.invoke_refresh_sign_in_options();
}

void install_sign_in_controllers(const AccountContext& ac, ui::AppWindow& window,
                                 std::shared_ptr<const AccountJobs> jobs) {
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_refresh_sign_in_options([ac, jobs] { refresh_sign_in_options(ac, jobs); });
  window.on_sign_in_with_google([ac, weak, jobs] {
    if (auto* w = weak.upgrade()) sign_in_with_google(ac, *w, jobs);
  });
  window.on_send_sms_code([ac, weak, jobs] {
    if (auto* w = weak.upgrade()) send_sms_code(ac, *w, jobs);
  });
  window.on_verify_sms_code([ac, weak, jobs] {
    if (auto* w = weak.upgrade()) verify_sms_code(ac, *w, jobs);
  });
  window.on_cancel_google_sign_in([actions = ac.account_actions] { cancel_sign_in(*actions); });
  // However the dialog closes (its close button, Escape, a finished flow), what was typed in it
  // goes with it.
  QObject::connect(&window, &ui::AppWindow::sign_in_dialog_visible_changed, [weak] {
    auto* w = weak.upgrade();
    if (w != nullptr && !w->get_sign_in_dialog_visible()) forget_phone_entry(*w);
  });
  // The venue page's top-up action; the venue controller may register its own later.
  window.on_request_venue_top_up([weak] {
    if (auto* w = weak.upgrade()) top_up_or_sign_in(*w);
  });
}

}  // namespace velsor::program
