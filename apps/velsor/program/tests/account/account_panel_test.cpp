// The account panel drawn from a view on the real window: the money format, the start button's
// caption, the minutes estimates, the price lines and the link that belongs to one account.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "account/account_panel.hpp"
#include "account_fixture.hpp"

namespace velsor::program {
namespace {

using testing::funded_profile;
using testing::q;

// The input is in seconds and the result is minutes cut to tenths, so each tenth is 6 seconds: 125
// holds 20 full tenths and gives "2.0", while 119 holds 19 and gives "1.9" although 1.98 would
// round to 2.0.
TEST(MinutesEstimate, TenthsCutAndTheSmallestAmountShownAsBelowOneTenth) {
  using u128 = unsigned __int128;
  EXPECT_EQ(minutes_estimate(0), "0.0");
  // A nonzero amount under 6 seconds must not read as "0.0", which is kept for having nothing at
  // all.
  EXPECT_EQ(minutes_estimate(1), "<0.1");
  EXPECT_EQ(minutes_estimate(5), "<0.1");
  EXPECT_EQ(minutes_estimate(6), "0.1");
  EXPECT_EQ(minutes_estimate(125), "2.0");
  EXPECT_EQ(minutes_estimate(119), "1.9");
  // The cast comes before the addition so that the sum is made in 128 bits; in 64 bits it would
  // wrap to 0 and the call would be asked about "0.0" instead. A count beyond 64 bits gives an
  // empty text, not a wrong number.
  EXPECT_EQ(minutes_estimate(static_cast<u128>(std::numeric_limits<std::uint64_t>::max()) + 1), "");
}

// Expected result: the free amount plus the smaller of the two reservations, limited by the
// balance, with negatives taken as 0. In the first row 10 + min(500, 30) = 40, under the balance
// of 100; in the second the same 40 is cut to the balance of 25.
TEST(SpendableMicro, ReservationCountsOnlyUpToTheSessionsShareAndNeverPastTheBalance) {
  struct Case {
    std::int64_t balance, available, reserved, session_reserved, spendable;
  };
  // The last row has every amount at the 64-bit maximum: a plain signed sum of free and reserved
  // amounts would overflow, so it must be widened or limited before the balance caps it.
  const Case cases[] = {
      {100, 10, 500, 30, 40},  // reserved capped by the session's share
      {25, 10, 500, 30, 25},   // never more than the balance
      {-5, 10, 0, 0, 0},       // a negative balance counts as nothing
      {100, -50, 20, 20, 20},  // nor a negative free amount
      {std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    api::Profile view;
    view.wallet.balance_micro = c.balance;
    view.wallet.available_micro = c.available;
    view.wallet.reserved_micro = c.reserved;
    view.session_reserved_micro = c.session_reserved;
    EXPECT_EQ(spendable_micro(view), c.spendable) << c.balance << " " << c.available;
  }
}

TEST(DescribeSignInMethods, NamesEachMethodThenTheUserInBothLanguages) {
  api::Profile view;
  view.user.id = "u1";
  // The profile is captured by reference, so each later call renders whatever the test has changed
  // in it since.
  const auto shown = [&view](bool english) {
    return texts::render(describe_sign_in_methods(view), english);
  };
  EXPECT_EQ(shown(false), "Velsor 账号 · u1");
  EXPECT_EQ(shown(true), "Velsor account · u1");
  // With methods listed, the general account label gives way to one entry per detail. "apple" adds
  // no name of its own to the expected line, and "sms" appears as the phone entry.
  view.user.login_methods = {"google", "sms", "apple"};
  EXPECT_EQ(shown(false), "Google · 邮箱未提供 · 手机号 已绑定 · u1");
  EXPECT_EQ(shown(true), "Google · Email not provided · Phone Linked · u1");
  // Actual contact details replace the placeholders: the email takes the place of "not provided"
  // and the masked number that of "Linked".
  view.user.email = "a@b.c";
  view.user.phone_masked = "138****0000";
  EXPECT_EQ(shown(false), "Google · a@b.c · 手机号 138****0000 · u1");
  EXPECT_EQ(shown(true), "Google · a@b.c · Phone 138****0000 · u1");
}

// Each test gets a fresh window and empty keys, but within one test both carry over from draw to
// draw. The redraw tests rely on that to see what a later draw clears or keeps.
class PanelDraw : public ::testing::Test {
 protected:
  // An empty view draws the signed-out panel. The keys are read from the fixture at the time of
  // the call, so a test has to set them before drawing.
  void draw(const std::optional<api::Profile>& view, bool personal = false, int service = 0) {
    refresh_account_panel(window, view, personal, provider_wire::provider_of_index(service), keys);
  }
  std::string start_text() const { return window.get_start_button_text().toStdString(); }

  ui::AppWindow window;
  providers::ProviderCredentials keys;
};

// Several rules can apply at once and the order decides: a required update beats a low balance,
// and a closed service beats having a personal key. The reserve window is accepted from 1,000 to
// 600,000 ms, both ends included, and a value just outside closes the service as a missing price
// does.
TEST_F(PanelDraw, StartCaptionFollowsTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::function<void(api::Profile&)> shape;
    bool personal;
    int service;
    bool key;
    std::string_view caption;
  };
  const auto keep = [](api::Profile&) {};
  const Case cases[] = {
      {"funded", keep, false, 0, false, zh(NoticeKind::start_ready)},
      {"qwen funded", keep, false, 3, false, zh(NoticeKind::start_ready)},
      {"out-of-range service is doubao", keep, false, 9, false, zh(NoticeKind::start_ready)},
      {"update first",
       [](api::Profile& v) {
         v.client_update.emplace();
         v.client_update->required = true;
         // An empty wallet alone would ask for a top-up; it is set here so the case fails if the
         // balance is judged before the update.
         v.wallet.balance_micro = 0;
       },
       false,
       1,
       true,
       zh(NoticeKind::upgrade_required)},
      {"gemini personal with key", keep, true, 1, true, zh(NoticeKind::start_service_closed)},
      {"openai managed", keep, false, 2, false, zh(NoticeKind::start_service_closed)},
      {"personal with key", keep, true, 0, true, zh(NoticeKind::start_ready)},
      {"personal without key", keep, true, 3, false, zh(NoticeKind::start_personal_key)},
      {"no price",
       [](api::Profile& v) { v.model_prices.clear(); },
       false,
       0,
       false,
       zh(NoticeKind::start_service_closed)},
      {"window 999",
       [](api::Profile& v) { v.reserve_window_ms = 999; },
       false,
       0,
       false,
       zh(NoticeKind::start_service_closed)},
      {"window 600001",
       [](api::Profile& v) { v.reserve_window_ms = 600'001; },
       false,
       0,
       false,
       zh(NoticeKind::start_service_closed)},
      {"window 1000",
       [](api::Profile& v) { v.reserve_window_ms = 1'000; },
       false,
       0,
       false,
       zh(NoticeKind::start_ready)},
      {"window 600000",
       [](api::Profile& v) { v.reserve_window_ms = 600'000; },
       false,
       0,
       false,
       zh(NoticeKind::start_ready)},
      // 60 s at 0.06 per minute reserves exactly 60000 millionths.
      {"spendable equals reserve",
       [](api::Profile& v) { v.wallet.balance_micro = 60'000; },
       false,
       0,
       false,
       zh(NoticeKind::start_ready)},
      {"one millionth short",
       [](api::Profile& v) { v.wallet.balance_micro = 59'999; },
       false,
       0,
       false,
       zh(NoticeKind::start_top_up)},
  };
  for (const auto& c : cases) {
    auto view = funded_profile();
    c.shape(view);
    // The keys live in the fixture, so those of the previous case would otherwise leak into this
    // one.
    keys = providers::ProviderCredentials{};
    // All services get a key at once, so a case with a key never depends on which service its
    // index selects.
    if (c.key) keys.doubao = keys.gemini = keys.openai = keys.dashscope = "k";
    draw(view, c.personal, c.service);
    EXPECT_EQ(start_text(), c.caption) << c.name;
    // A stored key alone is not enough: the "update first" case has keys but runs in managed mode
    // and expects false. The flag is also independent of the caption, since the closed personal
    // service still counts as having its key ready.
    EXPECT_EQ(window.get_personal_key_ready(), c.personal && c.key) << c.name;
    EXPECT_EQ(window.get_managed_mode(), !c.personal) << c.name;
  }
}

// A refused start leaves its notice under the control bar while its cause stands; the redraw
// that finds it gone (the prices came, the balance was topped up, the key was saved, the update
// is no longer required) takes it down, and leaves any other notice standing.
TEST_F(PanelDraw, ARedrawTakesDownTheRefusalWhoseCauseIsGone) {
  using R = account::StartRefusal;
  struct Case {
    const char* name;
    R refused;
    // Brings about the state that justifies the refusal, starting from a funded account with a
    // key, so that one cause at a time is present.
    std::function<void(api::Profile&, providers::ProviderCredentials&)> cause;
    bool personal;
  };
  const Case cases[] = {
      {"price missing",
       R::PriceUnavailable,
       [](api::Profile& v, providers::ProviderCredentials&) { v.model_prices.clear(); },
       false},
      {"balance low",
       R::InsufficientBalance,
       [](api::Profile& v, providers::ProviderCredentials&) { v.wallet.balance_micro = 1; },
       false},
      {"key missing",
       R::PersonalKeyRequired,
       [](api::Profile&, providers::ProviderCredentials& k) { k.doubao.reset(); },
       true},
      {"update required",
       R::UpgradeRequired,
       [](api::Profile& v, providers::ProviderCredentials&) {
         v.client_update.emplace().required = true;
       },
       false},
  };
  for (const auto& c : cases) {
    const Notice refused = account::start_refusal_notice(c.refused);
    // The notice is put up directly, without a start being attempted, so the redraw has to judge
    // it from the notice itself and the current account state.
    window.show_status_notice(refused);
    auto standing = funded_profile();
    keys = providers::ProviderCredentials{};
    // Must come before the cause is applied, because the "key missing" case works by removing this
    // key again.
    keys.doubao = "k";
    c.cause(standing, keys);
    draw(standing, c.personal);
    EXPECT_EQ(window.shown_status_notice(), refused) << c.name << ": the cause still stands";
    // Undoes the removal made by the "key missing" case; the fresh funded profile in the next draw
    // undoes the causes that lie in the account.
    keys.doubao = "k";
    draw(funded_profile(), c.personal);
    EXPECT_TRUE(window.shown_status_notice().empty())
        << c.name << ": " << window.get_status_notice().toStdString();
  }

  // This notice is not a start refusal, so a healthy account is no reason to take it down.
  const Notice other(NoticeKind::settings_save_failed);
  window.show_status_notice(other);
  draw(funded_profile());
  EXPECT_EQ(window.shown_status_notice(), other);
}

TEST_F(PanelDraw, SignedInThenSignedOutRedrawsEveryField) {
  auto view = funded_profile();
  view.user.login_methods = {"google"};
  // 1,500 millionths is 0.0015, which the detail line shows as ¥0.002: money is rounded to three
  // decimals, unlike the minutes, which are cut.
  view.wallet.reserved_micro = 1'500;
  // A negative amount is shown with the sign before the currency symbol, and that sign is the
  // Unicode minus U+2212, not a hyphen.
  view.wallet.debt_micro = -2'000'000;
  draw(view);
  EXPECT_TRUE(window.get_signed_in());
  EXPECT_EQ(window.get_account_title(), q("Ada"));
  EXPECT_EQ(window.get_account_id(), q("u1"));
  EXPECT_TRUE(window.get_google_linked());
  EXPECT_FALSE(window.get_phone_linked());
  EXPECT_EQ(window.get_available_balance_text(), q("可用余额 ¥10.000"));
  EXPECT_EQ(window.get_balance_text(), q("¥10.000"));
  EXPECT_EQ(window.get_balance_detail_text(),
            q("余额 ¥10.000 · 已预留 ¥0.002 · 待冲抵 \u2212¥2.000"));

  // These three values are made non-default first, so that the checks after signing out prove the
  // draw reset them.
  window.set_sign_in_dialog_mode(2);
  window.set_prestart_passed(true);
  window.api_usage_rows_model()->replace(QVariantList{QVariant(1)});
  draw(std::nullopt);
  EXPECT_FALSE(window.get_signed_in());
  EXPECT_FALSE(window.get_prestart_passed());
  EXPECT_EQ(window.get_account_title(), q(zh(NoticeKind::signed_out_title)));
  EXPECT_EQ(window.get_account_id(), q(""));
  EXPECT_EQ(window.get_sign_in_methods_text(), q(""));
  EXPECT_FALSE(window.get_google_linked());
  EXPECT_EQ(window.get_sign_in_dialog_mode(), 0);
  // Without an account the balance reads as not loaded; a zero would look like an empty wallet.
  EXPECT_EQ(window.get_available_balance_text(), q(zh(NoticeKind::balance_not_loaded)));
  EXPECT_EQ(window.get_balance_text(), q(zh(NoticeKind::balance_not_loaded)));
  EXPECT_EQ(window.get_model_rate_text(), q(zh(NoticeKind::pricing_not_loaded)));
  EXPECT_EQ(start_text(), zh(NoticeKind::start_sign_in));
  EXPECT_EQ(window.api_usage_rows_model()->rowCount(), 0);
}

// The set-up tips offered to a person stay through the redraws of their account, and go when they
// sign out: signing in again does not bring the card back over the meeting page.
TEST_F(PanelDraw, TheSetUpTipsGoWithThePersonWhoSignedOut) {
  const auto view = funded_profile();
  draw(view);
  window.show_configuration_guide();
  // Asserted because the later "not visible" checks would pass for nothing if the tips had never
  // appeared.
  ASSERT_TRUE(window.get_configuration_guide_visible());
  draw(view);
  EXPECT_TRUE(window.get_configuration_guide_visible()) << "a redraw of the same account";
  draw(std::nullopt);
  EXPECT_FALSE(window.get_configuration_guide_visible()) << "signed out";
  draw(view);
  EXPECT_FALSE(window.get_configuration_guide_visible()) << "signed in again";
}

// A link offered for copying was issued for one account: a redraw for another account drops it.
TEST_F(PanelDraw, PendingLinkSurvivesOnlyARedrawOfTheSameAccount) {
  draw(funded_profile("u1"));
  // Set after u1 is on the window, so the next draw of u1 is a redraw of the same account and not
  // a change of account.
  window.set_pending_auth_link(q("https://api.velsor.app/account/recharge?intent=x"));
  draw(funded_profile("u1"));
  EXPECT_FALSE(window.get_pending_auth_link().isEmpty());
  draw(funded_profile("u2"));
  EXPECT_TRUE(window.get_pending_auth_link().isEmpty());
  EXPECT_EQ(window.get_account_id(), q("u2"));
}

// The page on show decides which service index counts: the venue page uses its own and the meeting
// page another, so switching pages changes the price line without touching either index.
TEST_F(PanelDraw, PriceLinesFollowThePagesServiceAndLanguage) {
  auto view = funded_profile();
  view.wallet.currency = "USD";
  // The rate is in millionths per minute, so 12,000 shows as $0.012. The exchange version is
  // appended to the note after the price version.
  view.model_prices["qwen"] = api::Price{"USD", "p7", 12'000, "fx3-usd3", 86'400, 7'200'000};
  // With no exchange version the note is the price version alone, without the "FX" part.
  view.model_prices["doubao"] = api::Price{"USD", "p7", 60'000, {}, {}, {}};
  window.set_venue_service_index(3);
  window.set_current_page(ui::WindowPage::Venue);
  show_price_and_balance(window, view);
  EXPECT_EQ(window.get_model_price_text(), q("$0.012"));
  EXPECT_EQ(window.get_model_rate_text(), q("千问 qwen3.8-livetranslate · 每分钟 $0.012"));
  EXPECT_EQ(window.get_model_rate_note(), q("p7 · FX fx3-usd3"));

  window.set_english_ui(true);
  window.set_current_page(ui::WindowPage::Meeting);
  show_price_and_balance(window, view);
  EXPECT_EQ(window.get_model_rate_text(),
            q("Doubao Simultaneous Interpretation 2.0 · $0.060 / minute"));
  EXPECT_EQ(window.get_model_rate_note(), q("p7"));

  // The profile has no price for this service: the rate line says pricing is pending and the price
  // text is emptied, so the previous service's price does not linger.
  window.set_meeting_service_index(1);
  show_price_and_balance(window, view);
  EXPECT_EQ(window.get_model_rate_text(), q(en(NoticeKind::pricing_pending)));
  EXPECT_EQ(window.get_model_price_text(), q(""));
  window.set_english_ui(false);
  show_price_and_balance(window, std::nullopt);
  EXPECT_EQ(window.get_model_rate_text(), q(zh(NoticeKind::pricing_pending)));
}

TEST_F(PanelDraw, EstimatesAndTheLowBalanceFlag) {
  auto view = funded_profile();
  // Both amounts are set because the spendable sum is limited by the balance as well as built from
  // the free amount. 125,000 at 60,000 per minute lasts 125 s, shown as "2.0".
  view.wallet.balance_micro = view.wallet.available_micro = 125'000;  // 125 s at 0.06 per minute
  window.set_speak_available(false);
  window.set_listen_available(false);
  show_price_and_balance(window, view);
  EXPECT_EQ(window.get_speak_minutes_estimate(), q(""));  // no direction can run
  EXPECT_EQ(window.get_venue_minutes_estimate(), q("2.0"));
  EXPECT_FALSE(window.get_balance_insufficient());

  // One available direction is enough for the speak estimate to appear.
  window.set_listen_available(true);
  // One millionth below the 60,000 a start reserves, so the flag goes up; the time left is just
  // under 60 s, cut to "0.9".
  view.wallet.balance_micro = view.wallet.available_micro = 59'999;
  show_price_and_balance(window, view);
  EXPECT_EQ(window.get_speak_minutes_estimate(), q("0.9"));
  EXPECT_TRUE(window.get_balance_insufficient());

  view.client_update.emplace();
  view.client_update->required = true;
  // The balance is still 59,999 here, so the flag can only drop because of the required update.
  show_price_and_balance(window, view);
  EXPECT_FALSE(window.get_balance_insufficient());  // the update comes first
  // With no account the estimate is blank, not "0.0", and a missing wallet does not count as a low
  // balance.
  show_price_and_balance(window, std::nullopt);
  EXPECT_EQ(window.get_speak_minutes_estimate(), q(""));
  EXPECT_FALSE(window.get_balance_insufficient());
}

}  // namespace
}  // namespace velsor::program
