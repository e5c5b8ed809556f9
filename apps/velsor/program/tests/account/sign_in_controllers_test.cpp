// The sign-in controllers and their completions on the real window, the account jobs recorded.
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "account/account_actions.hpp"
#include "account/account_timers.hpp"
#include "account/top_up_controllers.hpp"
#include "account_fixture.hpp"
#include "heard_on_the_window.hpp"
#include "sign_in_fixture.hpp"

namespace velsor::program::testing {
namespace {

// ---- the phone and code rules ---------------------------------------------------------------

TEST(PhoneRule, CleansJoinsAndChecksTheNumber) {
  struct Case {
    std::string_view code, number, full;
    bool valid;
  };
  for (const auto& c : {
           Case{"+86", "138 0013-8000", "+8613800138000", true},
           Case{"+44", "+1 202-555-0100", "+12025550100", true},  // its own plus wins
           Case{"1", "2025550100", "+12025550100", true},         // a plus is put in front
           Case{"", "13800138000", "+8613800138000", true},       // no code: +86
           Case{" +86 ", "\u3000 13800138000 \t", "+8613800138000", true},
           Case{"+86", "   ", "+86", false},  // blank: the code alone
           Case{"+", "0123456789", "+0123456789", false},
           Case{"+", "1234567", "+1234567", false},  // seven digits
           Case{"+", "12345678", "+12345678", true},
           Case{"+", "123456789012345", "+123456789012345", true},
           Case{"+", "1234567890123456", "+1234567890123456", false},  // sixteen
           Case{"+86", "1380013800a", "+861380013800a", false},
           Case{"+8 6", "13800138000", "+8 613800138000", false},  // blanks in the code stay
       }) {
    SCOPED_TRACE(c.number);
    const auto full = normalize_phone_number(c.code, c.number);
    EXPECT_EQ(full, c.full);
    EXPECT_EQ(is_valid_phone_number(full), c.valid);
  }
}

// A code pasted as the text message groups it keeps its digits alone.
TEST(CodeRule, TakesExactlySixAsciiDigits) {
  struct Case {
    std::string_view field;
    std::optional<std::string> code;
  };
  for (const auto& c : {Case{" 123456 ", "123456"},
                        Case{"\u3000123456\n", "123456"},
                        Case{"123 456", "123456"},
                        Case{"123-456", "123456"},
                        Case{" 12 - 34 - 56\n", "123456"},
                        Case{"123 4567", std::nullopt},
                        Case{"123_456", std::nullopt},
                        Case{"12345", std::nullopt},
                        Case{"1234567", std::nullopt},
                        Case{"12a456", std::nullopt},
                        Case{"１２３４５６", std::nullopt},  // full-width digits
                        Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(sms_code_digits(c.field), c.code);
  }
}

// ---- refusals -------------------------------------------------------------------------------

TEST(SignInControllers, RefusalsShowTheirTextAndStartNothing) {
  enum class Press { google, send, verify };
  struct Case {
    std::string_view name;
    Press press;
    bool service = true;
    bool busy = false;
    bool sms_offered = true;
    std::string_view number = "13800138000";
    std::optional<std::string> challenge = "ch-1";
    std::string_view code = "123456";
    std::string_view dialog_message = {};  // "" when unchanged
    std::string_view account_notice = {};  // "" when unchanged
  };
  const Case cases[] = {
      {.name = "google without service",
       .press = Press::google,
       .service = false,
       .account_notice = zh(NoticeKind::service_unavailable)},
      {.name = "send without service",
       .press = Press::send,
       .service = false,
       .dialog_message = zh(NoticeKind::service_unavailable)},
      {.name = "verify without service",
       .press = Press::verify,
       .service = false,
       .dialog_message = zh(NoticeKind::service_unavailable)},
      {.name = "send while busy", .press = Press::send, .busy = true},
      {.name = "verify while busy", .press = Press::verify, .busy = true},
      {.name = "send without sms", .press = Press::send, .sms_offered = false},
      {.name = "verify without sms", .press = Press::verify, .sms_offered = false},
      {.name = "send a bad number",
       .press = Press::send,
       .number = "12345",
       .dialog_message = zh(NoticeKind::phone_invalid)},
      {.name = "send a blank number",
       .press = Press::send,
       .number = "  ",
       .dialog_message = zh(NoticeKind::phone_invalid)},
      {.name = "verify before any code",
       .press = Press::verify,
       .challenge = std::nullopt,
       .code = "12x",
       .dialog_message = zh(NoticeKind::code_not_requested)},
      {.name = "verify a bad code",
       .press = Press::verify,
       .code = "12345",
       .dialog_message = zh(NoticeKind::code_invalid)},
      {.name = "verify full-width digits",
       .press = Press::verify,
       .code = "１２３４５６",
       .dialog_message = zh(NoticeKind::code_invalid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInHarness t;
    if (!c.service) t.without_service();
    t.window.set_sms_busy(c.busy);
    t.window.set_sms_sign_in_available(c.sms_offered);
    t.set_phone("+86", c.number);
    t.window.set_sms_code(q(c.code));
    if (c.challenge) t.hold_sign_in_challenge(*c.challenge);
    t.window.show_sign_in_dialog_message(velsor::texts::verbatim_notice("before"));
    t.window.show_account_notice(velsor::texts::verbatim_notice("before"));
    switch (c.press) {
      case Press::google:
        t.window.invoke_sign_in_with_google();
        break;
      case Press::send:
        t.window.invoke_send_sms_code();
        break;
      case Press::verify:
        t.window.invoke_verify_sms_code();
        break;
    }
    EXPECT_EQ(s(t.window.get_sign_in_dialog_message()),
              c.dialog_message.empty() ? "before" : c.dialog_message);
    EXPECT_EQ(s(t.window.get_account_notice()),
              c.account_notice.empty() ? "before" : c.account_notice);
    EXPECT_EQ(t.window.get_sms_busy(), c.busy);
    EXPECT_FALSE(t.window.get_google_sign_in_pending());
    EXPECT_TRUE(t.fake.google.empty() && t.fake.sms_sends.empty() && t.fake.sms_verifies.empty());
  }
}

// The window is told when the message refuses the number itself, so that the keyboard that
// pressed Send code can go back to it; the next message, whatever it says, takes that back.
TEST(SignInControllers, ARefusedNumberIsMarkedUntilTheNextMessage) {
  SignInHarness t;
  t.set_phone("+86", "12345");
  t.window.invoke_send_sms_code();
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), zh(NoticeKind::phone_invalid));
  EXPECT_TRUE(t.window.get_sign_in_number_refused());

  t.set_phone("+86", "13800138000");
  t.window.invoke_send_sms_code();
  EXPECT_EQ(t.fake.sms_sends.size(), 1U);
  EXPECT_FALSE(t.window.get_sign_in_number_refused());

  // A refused code is no refused number.
  t.set_phone("+86", "12345");
  t.window.set_sms_busy(false);
  t.window.invoke_send_sms_code();
  ASSERT_TRUE(t.window.get_sign_in_number_refused());
  t.hold_sign_in_challenge("ch-1");
  t.window.set_sms_code(q("12x"));
  t.window.invoke_verify_sms_code();
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), zh(NoticeKind::code_invalid));
  EXPECT_FALSE(t.window.get_sign_in_number_refused());
}

// A code request that sends no code is marked so, after the message that says why, so that the
// keyboard that pressed Send code can come back from the code box; a request that starts takes
// the mark back, and a code sent never sets it.
TEST(SignInControllers, ACodeRequestThatSendsNoCodeIsMarkedAfterItsMessage) {
  enum class End { sent, failed, number_refused, no_service };
  struct Case {
    std::string_view name;
    End end;
    bool marked;
    std::string message;
  };
  const Case cases[] = {
      {"sent", End::sent, false, "验证码已发送至 +86 138****0000，5 分钟内有效"},
      {"failed", End::failed, true, "connection timed out"},
      {"number refused", End::number_refused, true, std::string(zh(NoticeKind::phone_invalid))},
      {"no service", End::no_service, true, std::string(zh(NoticeKind::service_unavailable))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInHarness t;
    if (c.end == End::no_service) t.without_service();
    t.set_phone("+86", c.end == End::number_refused ? "12345" : "13800138000");
    t.window.set_sign_in_code_unsent(true);  // as an earlier request left it
    std::vector<std::string> message_when_marked;
    QObject::connect(&t.window, &ui::AppWindow::sign_in_code_unsent_changed, [&] {
      if (t.window.get_sign_in_code_unsent())
        message_when_marked.push_back(s(t.window.get_sign_in_dialog_message()));
    });

    t.window.invoke_send_sms_code();
    if (c.end == End::sent || c.end == End::failed) {
      EXPECT_FALSE(t.window.get_sign_in_code_unsent());
      ASSERT_EQ(t.fake.sms_sends.size(), 1U);
      if (c.end == End::sent) {
        t.fake.sms_sends[0].done(t.window, code_sent("ch-1"));
      } else {
        t.fake.sms_sends[0].done(t.window,
                                 std::unexpected(texts::reason_notice("connection timed out")));
      }
    }
    EXPECT_EQ(t.window.get_sign_in_code_unsent(), c.marked);
    EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), c.message);
    EXPECT_EQ(message_when_marked,
              c.marked ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }
}

// ---- browser sign-in ------------------------------------------------------------------------

TEST(SignInControllers, BrowserSignInRunsOnceAndShowsTheAccount) {
  SignInHarness t;
  t.window.set_sign_in_dialog_visible(true);
  t.window.invoke_sign_in_with_google();
  t.window.invoke_sign_in_with_google();  // ignored while the first runs
  ASSERT_EQ(t.fake.google.size(), 1U);
  EXPECT_TRUE(t.window.get_google_sign_in_pending());
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::waiting_for_browser));
  EXPECT_FALSE(t.fake.google[0].cancelled());

  t.fake.google[0].done(t.window, account::GoogleSignIn{profile_of("u1"), 7});
  EXPECT_FALSE(t.window.get_google_sign_in_pending());
  EXPECT_FALSE(t.window.get_sign_in_dialog_visible());
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::signed_in_notice));
  EXPECT_TRUE(t.panel_shows_account());
  EXPECT_TRUE(t.fake.undone.empty());

  t.window.invoke_sign_in_with_google();  // free again
  EXPECT_EQ(t.fake.google.size(), 2U);
}

// A run that ended with the sign-in (the service refused its renewal) belongs to it: the next
// sign-in leaves an idle meeting page, with nothing of that run under the control bar, in the
// header or on the transcript. A run going on as the person signs in keeps what it shows.
TEST(SignInControllers, ASignInLeavesTheRunOfTheEndedSignInBehind) {
  struct Case {
    const char* name;
    bool running;
  };
  const Case cases[] = {{"a run that failed", false}, {"a run still going", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInHarness t;
    t.window.set_translating(c.running);
    t.window.set_session_state(ui::SessionState::Failed);
    t.window.set_session_failure_kind(ui::SessionFailureKind::AccountRefused);
    t.window.set_session_started(true);
    t.window.show_status_notice(Notice(NoticeKind::sign_in_expired));
    t.window.set_sign_in_dialog_visible(true);
    t.window.invoke_sign_in_with_google();
    ASSERT_EQ(t.fake.google.size(), 1U);

    t.fake.google[0].done(t.window, account::GoogleSignIn{profile_of("u1"), 7});

    ASSERT_TRUE(t.panel_shows_account());
    EXPECT_EQ(t.window.get_session_state(),
              c.running ? ui::SessionState::Failed : ui::SessionState::Idle);
    EXPECT_EQ(
        t.window.get_session_failure_kind(),
        c.running ? ui::SessionFailureKind::AccountRefused : ui::SessionFailureKind::NotConnected);
    EXPECT_EQ(t.window.get_session_started(), c.running);
    EXPECT_EQ(s(t.window.get_status_notice()), c.running ? zh(NoticeKind::sign_in_expired) : "");
  }
}

TEST(SignInControllers, BrowserSignInThatIsNotWantedIsSignedOutAgain) {
  enum class Meanwhile { cancelled, signed_out };
  struct Case {
    std::string_view name;
    Meanwhile meanwhile;
    bool succeeded;
    std::string_view notice;  // after the completion
    bool undone;
  };
  const Case cases[] = {
      {"cancelled, then the browser completed",
       Meanwhile::cancelled,
       true,
       zh(NoticeKind::sign_in_cancelled),
       true},
      {"cancelled and the job stopped",
       Meanwhile::cancelled,
       false,
       zh(NoticeKind::sign_in_cancelled),
       false},
      {"signed out, then it completed",
       Meanwhile::signed_out,
       true,
       zh(NoticeKind::waiting_for_browser),
       true},
      {"signed out and it failed",
       Meanwhile::signed_out,
       false,
       zh(NoticeKind::waiting_for_browser),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInHarness t;
    t.window.set_sign_in_dialog_visible(true);
    t.window.invoke_sign_in_with_google();
    if (c.meanwhile == Meanwhile::cancelled) {
      t.window.invoke_cancel_google_sign_in();
      EXPECT_TRUE(t.fake.google[0].cancelled());
      EXPECT_TRUE(t.window.get_google_sign_in_pending());  // until the completion says so
    } else {
      t.p.account_actions->account_generation.fetch_add(1);
    }
    engine_loop::JobResult<account::GoogleSignIn> result =
        c.succeeded ? engine_loop::JobResult<account::GoogleSignIn>(
                          account::GoogleSignIn{profile_of("u1"), 9})
                    : std::unexpected(Notice(NoticeKind::sign_in_cancelled));
    t.fake.google[0].done(t.window, std::move(result));
    EXPECT_FALSE(t.window.get_google_sign_in_pending());
    EXPECT_EQ(s(t.window.get_account_notice()), c.notice);
    EXPECT_TRUE(t.window.get_sign_in_dialog_visible());
    EXPECT_FALSE(t.panel_shows_account());
    EXPECT_EQ(
        t.fake.undone,
        c.undone ? std::vector{account::SignOutTarget{9}} : std::vector<account::SignOutTarget>{});
  }
}

TEST(SignInControllers, BrowserSignInErrorIsShownInTheAccountLine) {
  SignInHarness t;
  t.window.invoke_sign_in_with_google();
  t.fake.google[0].done(t.window, std::unexpected(texts::reason_notice("服务请求失败：502")));
  EXPECT_EQ(s(t.window.get_account_notice()), "服务请求失败：502");
  EXPECT_FALSE(t.window.get_google_sign_in_pending());
}

// ---- text-message sign-in ------------------------------------------------------------------

TEST(SignInControllers, CodeRequestShowsWhereTheCodeWentAndTheWait) {
  struct Case {
    std::string_view state;
    std::uint64_t expires, resend;
    std::string_view message;
    int countdown;
  };
  for (const auto& c : {
           Case{"unknown",
                300,
                7200,
                "发送状态未知；若已收到验证码可直接输入，否则 7200 秒后重试",
                3600},
           Case{"sent", 0, 60, "验证码已发送至 +86 138****0000，1 分钟内有效", 60},
           Case{"sent", 59, 60, "验证码已发送至 +86 138****0000，1 分钟内有效", 60},
           Case{"sent", 119, 60, "验证码已发送至 +86 138****0000，1 分钟内有效", 60},
           Case{"sent", 300, 45, "验证码已发送至 +86 138****0000，5 分钟内有效", 45},
           Case{"Unknown", 300, 45, "验证码已发送至 +86 138****0000，5 分钟内有效", 45},
       }) {
    SCOPED_TRACE(c.message);
    SignInHarness t;
    t.set_phone("+86", "138-0013-8000");
    t.window.invoke_send_sms_code();
    ASSERT_EQ(t.fake.sms_sends.size(), 1U);
    EXPECT_EQ(t.fake.sms_sends[0].first, "+8613800138000");
    EXPECT_TRUE(t.window.get_sms_busy());
    EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), zh(NoticeKind::sending_code));
    t.window.invoke_send_sms_code();  // ignored while busy
    EXPECT_EQ(t.fake.sms_sends.size(), 1U);

    t.fake.sms_sends[0].done(t.window,
                             code_sent("ch-1", std::string(c.state), c.expires, c.resend));
    EXPECT_FALSE(t.window.get_sms_busy());
    EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), c.message);
    EXPECT_EQ(t.window.get_sms_resend_seconds(), c.countdown);
    EXPECT_EQ(t.sign_in_challenge(), "ch-1");
    EXPECT_FALSE(t.p.account_actions->sms_sign_in_cancel.armed());
  }
}

TEST(SignInControllers, CodeSignInShowsTheAccountAndForgetsTheChallenge) {
  SignInHarness t;
  t.window.set_sign_in_dialog_visible(true);
  t.set_phone("+86", "13800138000");
  t.hold_sign_in_challenge("ch-1");
  t.window.set_sms_code(q(" 654321 "));
  t.window.invoke_verify_sms_code();
  ASSERT_EQ(t.fake.sms_verifies.size(), 1U);
  EXPECT_EQ(t.fake.sms_verifies[0].first, "ch-1");
  EXPECT_EQ(t.fake.sms_verifies[0].second, "654321");
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), zh(NoticeKind::verifying_code));
  EXPECT_EQ(t.sign_in_challenge(), "ch-1");  // kept until the sign-in succeeds

  t.fake.sms_verifies[0].done(t.window, account::SignedIn{profile_of("u1"), {4}});
  EXPECT_FALSE(t.window.get_sms_busy());
  EXPECT_FALSE(t.window.get_sign_in_dialog_visible());
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), "");
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::signed_in_notice));
  EXPECT_EQ(t.sign_in_challenge(), std::nullopt);
  EXPECT_TRUE(t.panel_shows_account());
  // Neither the number nor the code stays in the window.
  EXPECT_EQ(s(t.window.get_phone_number()), "");
  EXPECT_EQ(s(t.window.get_sms_code()), "");
}

// However the dialog is closed, the number and the code typed in it go; while it is open they
// stay, also when a sign-in fails and the user corrects them.
TEST(SignInControllers, ClosingTheDialogForgetsThePhoneAndTheCode) {
  SignInHarness t;
  t.window.set_sign_in_dialog_visible(true);
  t.set_phone("+86", "13800138000");
  t.window.set_sms_code(q("654321"));
  t.window.show_sign_in_dialog_message(velsor::texts::verbatim_notice("验证码错误"));
  EXPECT_EQ(s(t.window.get_phone_number()), "13800138000");
  t.window.set_sign_in_dialog_visible(false);
  EXPECT_EQ(s(t.window.get_phone_number()), "");
  EXPECT_EQ(s(t.window.get_sms_code()), "");
  EXPECT_EQ(s(t.window.get_phone_country_code()), "+86") << "the country stays chosen";
}

TEST(SignInControllers, CancelledOrFailedCodeSignInKeepsTheDialogOpen) {
  struct Case {
    std::string_view name;
    bool cancel;
    bool succeeded;
    std::string_view message;
    bool undone;
  };
  for (const auto& c :
       {Case{"cancelled after the check passed",
             true,
             true,
             zh(NoticeKind::sign_in_cancelled),
             true},
        Case{"cancelled during the check", true, false, zh(NoticeKind::sign_in_cancelled), false},
        Case{"wrong code", false, false, "验证码错误", false}}) {
    SCOPED_TRACE(c.name);
    SignInHarness t;
    t.code_typed();
    t.window.invoke_verify_sms_code();
    if (c.cancel) t.window.invoke_cancel_google_sign_in();
    EXPECT_EQ(t.fake.sms_verifies[0].cancelled(), c.cancel);
    engine_loop::JobResult<account::SignedIn> result =
        c.succeeded
            ? engine_loop::JobResult<account::SignedIn>(account::SignedIn{profile_of("u1"), {5}})
            : std::unexpected(c.cancel ? Notice(NoticeKind::sign_in_cancelled)
                                       : texts::reason_notice("验证码错误"));
    t.fake.sms_verifies[0].done(t.window, std::move(result));
    EXPECT_FALSE(t.window.get_sms_busy());
    EXPECT_TRUE(t.window.get_sign_in_dialog_visible());
    EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), c.message);
    EXPECT_NE(s(t.window.get_account_notice()), zh(NoticeKind::signed_in_notice));
    EXPECT_FALSE(t.panel_shows_account());
    EXPECT_EQ(t.fake.undone.size(), c.undone ? 1U : 0U);
    EXPECT_FALSE(t.p.account_actions->sms_sign_in_cancelled.load());
    EXPECT_EQ(s(t.window.get_phone_number()), "13800138000");
  }
}

TEST(SignInControllers, CancelWithNothingRunningChangesNothingVisible) {
  SignInHarness t;
  t.window.show_account_notice(velsor::texts::verbatim_notice("note"));
  t.window.show_sign_in_dialog_message(velsor::texts::verbatim_notice("msg"));
  t.window.invoke_cancel_google_sign_in();
  EXPECT_EQ(s(t.window.get_account_notice()), "note");
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), "msg");
  EXPECT_FALSE(t.window.get_sms_busy());
  EXPECT_FALSE(t.window.get_google_sign_in_pending());
}

// After a sign-out a new code request may run before the old one's result arrives: the old
// result stores nothing, shows nothing and leaves the new request running.
TEST(SignInControllers, StaleCodeResultLeavesTheNewerRequestAlone) {
  SignInHarness t;
  t.window.set_phone_number(q("13800138000"));
  t.window.invoke_send_sms_code();
  t.window.invoke_sign_out();
  EXPECT_FALSE(t.window.get_sms_busy());
  // The sign-out emptied the number: the user types it again.
  t.window.set_phone_number(q("13800138000"));
  t.window.invoke_send_sms_code();
  ASSERT_EQ(t.fake.sms_sends.size(), 2U);

  t.fake.sms_sends[0].done(t.window, code_sent("old"));
  EXPECT_TRUE(t.window.get_sms_busy());
  EXPECT_FALSE(t.fake.sms_sends[1].cancelled());
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), zh(NoticeKind::sending_code));
  EXPECT_EQ(t.sign_in_challenge(), std::nullopt);

  t.fake.sms_sends[1].done(t.window, code_sent("new"));
  EXPECT_FALSE(t.window.get_sms_busy());
  EXPECT_EQ(t.sign_in_challenge(), "new");
}

TEST(SignInControllers, StaleCodeResultWithNothingNewerClearsTheBusyMark) {
  SignInHarness t;
  t.window.set_phone_number(q("13800138000"));
  t.window.invoke_send_sms_code();
  t.p.account_actions->account_generation.fetch_add(1);
  t.fake.sms_sends[0].done(t.window, code_sent("old"));
  EXPECT_FALSE(t.window.get_sms_busy());
  EXPECT_FALSE(t.p.account_actions->sms_sign_in_cancel.armed());
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), zh(NoticeKind::sending_code));
  EXPECT_EQ(t.sign_in_challenge(), std::nullopt);
}

TEST(SignInControllers, LateCodeSignInAfterSignOutIsUndoneUnseen) {
  SignInHarness t;
  t.hold_sign_in_challenge("ch-1");
  t.window.set_sms_code(q("123456"));
  t.window.invoke_verify_sms_code();
  t.window.invoke_sign_out();
  t.fake.sms_verifies[0].done(t.window, account::SignedIn{profile_of("u1"), {6}});
  EXPECT_EQ(t.fake.undone, std::vector{account::SignOutTarget{6}});
  EXPECT_NE(s(t.window.get_account_notice()), zh(NoticeKind::signed_in_notice));
  EXPECT_FALSE(t.panel_shows_account());
}

// ---- options and the top-up action ---------------------------------------------------------

TEST(SignInControllers, OptionsFollowTheServiceUnlessStaleOrFailed) {
  SignInHarness t;
  t.window.invoke_refresh_sign_in_options();
  ASSERT_EQ(t.fake.capabilities.size(), 1U);
  EXPECT_EQ(t.fake.updates.size(), 1U);
  t.fake.capabilities[0](t.window, api::AuthCapabilities{.google = false, .sms = true});
  EXPECT_FALSE(t.window.get_google_sign_in_available());
  EXPECT_TRUE(t.window.get_sms_sign_in_available());

  t.window.invoke_refresh_sign_in_options();
  t.fake.capabilities[1](t.window, std::unexpected(texts::reason_notice("Velsor 服务端不可达")));
  EXPECT_FALSE(t.window.get_google_sign_in_available());
  EXPECT_TRUE(t.window.get_sms_sign_in_available());

  t.window.invoke_refresh_sign_in_options();
  t.p.account_actions->account_generation.fetch_add(1);
  t.fake.capabilities[2](t.window, api::AuthCapabilities{.google = true, .sms = false});
  EXPECT_FALSE(t.window.get_google_sign_in_available());
  EXPECT_TRUE(t.window.get_sms_sign_in_available());

  SignInHarness none;
  none.without_service();
  none.window.invoke_refresh_sign_in_options();
  EXPECT_TRUE(none.fake.capabilities.empty() && none.fake.updates.empty());
}

// The sign-in options asked twice answer out of order: the methods the newer answer offers stand.
TEST(SignInControllers, AnOlderAnswerOfTheOptionsLeavesTheNewerOnes) {
  SignInHarness t;
  t.window.invoke_refresh_sign_in_options();
  t.window.invoke_refresh_sign_in_options();
  ASSERT_EQ(t.fake.capabilities.size(), 2U);
  t.fake.capabilities[1](t.window, api::AuthCapabilities{.google = false, .sms = true});
  t.fake.capabilities[0](t.window, api::AuthCapabilities{.google = true, .sms = false});
  EXPECT_FALSE(t.window.get_google_sign_in_available());
  EXPECT_TRUE(t.window.get_sms_sign_in_available());
}

// The sign-in page opened while the network answers with something else than the service (a
// hotel's own sign-in page): the methods stay unknown, and are asked for again, one ask at a
// time, until the service answers; signed in, with no sign-in dialog, nobody needs them.
TEST(SignInControllers, OptionsThatCouldNotBeReadAreAskedAgainUntilTheServiceAnswers) {
  SignInHarness t;
  t.window.set_sms_sign_in_available(false);
  const auto at = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const auto tick = [&](int second) {
    sign_in_options_tick(account_context(t.p), &t.window, at + std::chrono::seconds(second));
  };
  const auto portal = [] { return std::unexpected(Notice(NoticeKind::service_reply_invalid)); };
  t.window.invoke_refresh_sign_in_options();
  tick(0);  // the first ask is still on its way
  ASSERT_EQ(t.fake.capabilities.size(), 1U);
  t.fake.capabilities[0](t.window, portal());
  EXPECT_FALSE(t.window.get_sms_sign_in_available());
  tick(1);
  ASSERT_EQ(t.fake.capabilities.size(), 2U);
  EXPECT_EQ(t.fake.updates.size(), 2U);  // a required update is asked for again with them
  tick(7);  // still on its way, as over a slow network: not asked twice
  EXPECT_EQ(t.fake.capabilities.size(), 2U);
  t.fake.capabilities[1](t.window, portal());
  tick(8);
  ASSERT_EQ(t.fake.capabilities.size(), 3U);
  t.fake.capabilities[2](t.window, portal());
  tick(10);  // asked again only after the interval
  EXPECT_EQ(t.fake.capabilities.size(), 3U);
  tick(13);
  ASSERT_EQ(t.fake.capabilities.size(), 4U);
  t.fake.capabilities[3](t.window, api::AuthCapabilities{.google = true, .sms = true});
  EXPECT_TRUE(t.window.get_sms_sign_in_available());
  tick(30);
  EXPECT_EQ(t.fake.capabilities.size(), 4U);

  // Signed in, a failed ask is asked again only while the sign-in dialog is open (linking).
  t.window.set_signed_in(true);
  t.window.invoke_refresh_sign_in_options();
  t.fake.capabilities[4](t.window, portal());
  tick(40);
  EXPECT_EQ(t.fake.capabilities.size(), 5U);
  t.window.set_sign_in_dialog_visible(true);
  tick(41);
  EXPECT_EQ(t.fake.capabilities.size(), 6U);
}

TEST(SignInControllers, OnlyARequiredUpdateIsShownBeforeSignIn) {
  SignInHarness t;
  for (int i = 0; i < 4; ++i) t.window.invoke_refresh_sign_in_options();
  api::Notice notice;
  notice.id = "n1";
  t.fake.updates[0](t.window, std::optional<api::Notice>{});
  t.fake.updates[1](t.window, std::unexpected(texts::reason_notice("无法读取客户端升级信息")));
  t.fake.updates[2](t.window, std::optional{notice});  // not required
  EXPECT_TRUE(t.fake.update_stages.empty());
  notice.required = true;
  t.fake.updates[3](t.window, std::optional{notice});
  EXPECT_EQ(t.fake.update_stages, std::vector<std::string>{"before-login"});
}

TEST(SignInControllers, TopUpAsksForASignInFirst) {
  SignInHarness t;
  int refreshes = 0;
  t.window.on_refresh_sign_in_options([&] { ++refreshes; });
  t.window.set_sign_in_dialog_mode(2);
  t.window.invoke_request_venue_top_up();
  EXPECT_TRUE(t.window.get_sign_in_dialog_visible());
  EXPECT_EQ(t.window.get_sign_in_dialog_mode(), 2);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(t.top_ups, 0);

  t.window.set_sign_in_dialog_visible(false);
  t.window.set_signed_in(true);
  t.window.invoke_request_venue_top_up();
  EXPECT_EQ(t.top_ups, 1);
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(t.window.get_sign_in_dialog_visible());
}

// ---- a desktop keyring that withholds the key of the sign-in ---------------------------------

// The keyring's answers in turn, as a retry's asks receive them on their own thread; what they
// post is run on the test's thread when the test takes it. A held keyring keeps each ask waiting
// until the test lets it answer.
class KeyringAnswers {
 public:
  // What start-up says of a key withheld for that reason.
  static Notice said_of(platform::KeyPlace place) {
    return Notice(place == platform::KeyPlace::unavailable ? NoticeKind::keyring_unreachable
                                                           : NoticeKind::keys_locked);
  }

  explicit KeyringAnswers(std::deque<platform::KeyPlace> places) : places_(std::move(places)) {}

  std::shared_ptr<KeyringRetry> retry() {
    return std::make_shared<KeyringRetry>(
        [this] {
          KeysFound found;
          {
            std::unique_lock lock(mutex_);
            ++asks_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            found.place = places_.empty() ? platform::KeyPlace::locked : places_.front();
            if (!places_.empty()) places_.pop_front();
          }
          if (keyring_withheld(found.place)) found.shown.notice = said_of(found.place);
          return found;
        },
        [this](std::move_only_function<void(ui::AppWindow&)> fn) {
          // Told under the lock: the test may end as soon as it has taken the answer.
          const std::lock_guard lock(mutex_);
          posted_.push_back(std::move(fn));
          changed_.notify_all();
          return true;
        },
        [this](ui::AppWindow& w, KeysFound) {
          ++loads;
          if (on_load) on_load(w);
        });
  }

  void hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void let_answer() {
    const std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `n` asks have reached the keyring; false when they did not come.
  bool asked(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kAnswerBound, [this, n] { return asks_ >= n; });
  }

  // Waits for the answer of the ask that runs and applies it on `window`; false when none came.
  bool answer(ui::AppWindow& window) {
    std::move_only_function<void(ui::AppWindow&)> fn;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, kAnswerBound, [this] { return !posted_.empty(); })) {
        return false;
      }
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn(window);
    return true;
  }

  int asks() {
    const std::lock_guard lock(mutex_);
    return asks_;
  }

  int loads = 0;  // the test's thread alone
  // What the key's loading does besides counting (the test's thread).
  std::function<void(ui::AppWindow&)> on_load;

 private:
  // An ask answers at once; a loaded machine may take this long.
  static constexpr std::chrono::seconds kAnswerBound{20};

  std::mutex mutex_;
  std::condition_variable changed_;  // an ask came, one was let through, or one posted
  bool held_ = false;
  std::deque<platform::KeyPlace> places_;
  std::deque<std::move_only_function<void(ui::AppWindow&)>> posted_;
  int asks_ = 0;
};

// While the desktop keyring withholds the key that keeps the sign-in, a press of Sign in (with
// the code or with Google) or of Send code asks the keyring again before anything is sent: still
// locked, the press says so where it was made and starts nothing (no text message is sent for a
// sign-in the keyring would refuse); once the keyring gives the key, what it keeps is loaded and
// the press goes on as pressed. Then the keyring is not asked again.
TEST(SignInControllers, ASignInPressAsksTheKeyringThatWithholdsTheKeyFirst) {
  struct Case {
    const char* what;
    void (*press)(ui::AppWindow&);
    std::size_t (*started)(const FakeJobs&);
    QString (*line)(const ui::AppWindow&);
  };
  const Case cases[] = {
      {"Send code",
       [](ui::AppWindow& w) { w.invoke_send_sms_code(); },
       [](const FakeJobs& f) { return f.sms_sends.size(); },
       [](const ui::AppWindow& w) { return w.get_sign_in_dialog_message(); }},
      {"the code's Sign in",
       [](ui::AppWindow& w) { w.invoke_verify_sms_code(); },
       [](const FakeJobs& f) { return f.sms_verifies.size(); },
       [](const ui::AppWindow& w) { return w.get_sign_in_dialog_message(); }},
      {"Sign in with Google",
       [](ui::AppWindow& w) { w.invoke_sign_in_with_google(); },
       [](const FakeJobs& f) { return f.google.size(); },
       [](const ui::AppWindow& w) { return w.get_account_notice(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignInHarness t;
    t.code_typed();
    KeyringAnswers keyring({platform::KeyPlace::locked, platform::KeyPlace::keyring});
    t.p.keyring_retry = keyring.retry();

    c.press(t.window);
    EXPECT_EQ(c.started(t.fake), 0U);
    ASSERT_TRUE(keyring.answer(t.window));
    EXPECT_EQ(c.started(t.fake), 0U);
    EXPECT_EQ(s(c.line(t.window)), zh(NoticeKind::keys_locked));
    EXPECT_EQ(keyring.loads, 0);
    EXPECT_TRUE(t.p.keyring_retry->withheld());

    c.press(t.window);
    ASSERT_TRUE(keyring.answer(t.window));
    EXPECT_EQ(keyring.loads, 1);
    EXPECT_FALSE(t.p.keyring_retry->withheld());
    EXPECT_EQ(c.started(t.fake), 1U);
    EXPECT_EQ(keyring.asks(), 2);
  }
}

// A desktop keyring that cannot be reached (none runs after a reboot, or it was ended) is asked
// at a press of Sign in (with the code or with Google) or of Send code, and the press goes on:
// the sign-in is made for this run and, done, the account line says it was not saved and why.
// Nothing of the keyring's keys is loaded, and the next press asks the keyring again.
TEST(SignInControllers, ASignInGoesOnForThisRunPastAKeyringThatCannotBeReached) {
  struct Case {
    const char* what;
    void (*press)(ui::AppWindow&);
    std::size_t (*started)(const FakeJobs&);
    // Ends the sign-in the press started as the account layer does when its store stays shut.
    void (*done)(FakeJobs&, ui::AppWindow&, const account::AccountError&);
  };
  const Case cases[] = {
      {"Send code",
       [](ui::AppWindow& w) { w.invoke_send_sms_code(); },
       [](const FakeJobs& f) { return f.sms_sends.size(); },
       nullptr},
      {"the code's Sign in",
       [](ui::AppWindow& w) { w.invoke_verify_sms_code(); },
       [](const FakeJobs& f) { return f.sms_verifies.size(); },
       [](FakeJobs& f, ui::AppWindow& w, const account::AccountError& why) {
         f.sms_verifies.at(0).done(w, account::SignedIn{profile_of("u1"), {3}, why});
       }},
      {"Sign in with Google",
       [](ui::AppWindow& w) { w.invoke_sign_in_with_google(); },
       [](const FakeJobs& f) { return f.google.size(); },
       [](FakeJobs& f, ui::AppWindow& w, const account::AccountError& why) {
         f.google.at(0).done(w, account::GoogleSignIn{profile_of("u1"), 3, why});
       }},
  };
  const std::string not_kept = texts::render(
      Notice(NoticeKind::signed_in_not_kept, {Notice(NoticeKind::cause_keyring_unavailable)}),
      false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignInHarness t;
    t.code_typed();
    KeyringAnswers keyring({platform::KeyPlace::unavailable});
    t.p.keyring_retry = keyring.retry();
    show_account_notice(t.window, KeyringAnswers::said_of(platform::KeyPlace::unavailable));

    c.press(t.window);
    EXPECT_EQ(c.started(t.fake), 0U);
    ASSERT_TRUE(keyring.answer(t.window));
    EXPECT_EQ(c.started(t.fake), 1U);
    EXPECT_EQ(keyring.loads, 0);
    EXPECT_TRUE(t.p.keyring_retry->withheld());
    EXPECT_FALSE(t.p.account_actions->past_unreachable_keyring);
    if (c.done != nullptr) {
      c.done(t.fake, t.window, account::AccountError(NoticeKind::keyring_unreachable));
      EXPECT_EQ(s(t.window.get_account_notice()), not_kept);
      EXPECT_TRUE(t.panel_shows_account());
    }
    EXPECT_EQ(keyring.asks(), 1);
  }
}

// A sign-in takes the last run's notice down from the status line, but not what start-up found:
// the settings that went back to their defaults and where the file is, shown while the sign-in
// page hid the line, and what it said of the saved keys it could not open where they matter:
// with no keyring running, the person on personal keys who signs in for this run still reads
// that the saved keys and sign-in were not opened, beside Try again, and a key line that says
// "Not set" is not taken for a key lost; so is a credentials file that does not read, in either
// mode. On the managed service the sign-in's own line says it, and a keyring notice that no
// longer holds (the key had since) goes too.
TEST(SignInControllers, ASignInLeavesStandingWhatStartUpFound) {
  struct Case {
    const char* what;
    Notice shown;
    bool withheld;
    bool personal;
    bool stays;
  };
  const Notice unreachable = KeyringAnswers::said_of(platform::KeyPlace::unavailable);
  const Notice unreadable(NoticeKind::credentials_unreadable);
  const Notice settings_file(NoticeKind::settings_values_set_aside,
                             {"ui.language", "settings.toml.unread-1"});
  const Case cases[] = {
      {"the settings back at their defaults, on the service", settings_file, false, false, true},
      {"the settings back at their defaults, on personal keys", settings_file, false, true, true},
      {"the keyring cannot be reached, on personal keys", unreachable, true, true, true},
      {"the credentials file does not read, on personal keys", unreadable, false, true, true},
      {"the credentials file does not read, on the service", unreadable, false, false, true},
      {"the keyring cannot be reached, on the service", unreachable, true, false, false},
      {"the last run's failure", Notice(NoticeKind::connection_failed), true, true, false},
      {"a keyring notice the key had since", unreachable, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignInHarness t;
    t.p.settings_notice = settings_file;
    t.code_typed();
    KeyringAnswers keyring({platform::KeyPlace::unavailable});
    if (c.withheld) t.p.keyring_retry = keyring.retry();
    *t.p.personal_mode->lock() = c.personal;
    t.window.show_status_notice(c.shown);
    t.window.invoke_verify_sms_code();
    if (c.withheld) {
      ASSERT_TRUE(keyring.answer(t.window));
    }
    ASSERT_EQ(t.fake.sms_verifies.size(), 1U);
    t.fake.sms_verifies.at(0).done(
        t.window,
        account::SignedIn{
            profile_of("u1"),
            {3},
            c.withheld ? std::optional(account::AccountError(NoticeKind::keyring_unreachable))
                       : std::nullopt});
    EXPECT_TRUE(t.window.get_signed_in());
    EXPECT_EQ(texts::log_text(t.window.shown_status_notice()),
              texts::log_text(c.stays ? c.shown : Notice()));
  }
}

// The page keeps saying where the code went after the window changes its language, either way,
// in the language it now speaks; also when the press of Send code first had the desktop keyring
// give the key it withheld, as at the first start after the keyring was unlocked.
TEST(SignInControllers, CodeSentMessageFollowsTheWindowsLanguage) {
  const std::string chinese = "验证码已发送至 +86 138****0000，5 分钟内有效";
  const std::string english = "Verification code sent to +86 138****0000, valid for 5 minutes";
  struct Case {
    bool english_first;
    bool keyring_withheld;
  };
  for (const auto& c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "english first " << c.english_first << ", keyring " << c.keyring_withheld);
    SignInHarness t;
    t.window.set_english_ui(c.english_first);
    t.set_phone("+86", "13800138000");
    KeyringAnswers keyring({platform::KeyPlace::keyring});
    if (c.keyring_withheld) {
      t.p.keyring_retry = keyring.retry();
      show_sign_in_message(t.window, KeyringAnswers::said_of(platform::KeyPlace::locked));
      keyring.on_load = [](ui::AppWindow& w) { show_sign_in_message(w, {}); };
    }
    t.window.invoke_send_sms_code();
    if (c.keyring_withheld) {
      ASSERT_TRUE(keyring.answer(t.window));
      EXPECT_EQ(keyring.loads, 1);
    }
    ASSERT_EQ(t.fake.sms_sends.size(), 1U);
    t.fake.sms_sends[0].done(t.window, code_sent("ch-1"));
    const std::string& first = c.english_first ? english : chinese;
    const std::string& other = c.english_first ? chinese : english;
    EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), first);
    t.window.set_english_ui(!c.english_first);
    EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), other);
    t.window.set_english_ui(c.english_first);
    EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), first);
  }
}

// The ask's thread refused by the system: nothing is asked, and each press that waits hears why
// the key is withheld as the last look at the keyring found it, not always that it is locked.
TEST(SignInControllers, AnAskWhoseThreadIsRefusedSaysWhatTheLastLookFound) {
  for (const auto place : {platform::KeyPlace::unavailable, platform::KeyPlace::locked}) {
    const Notice said = KeyringAnswers::said_of(place);
    SCOPED_TRACE(texts::log_text(said));
    SignInHarness t;
    std::deque<std::move_only_function<void(ui::AppWindow&)>> posted;
    int spawns = 0;
    auto retry = std::make_shared<KeyringRetry>(
        [] { return KeysFound{}; },
        [&posted](std::move_only_function<void(ui::AppWindow&)> fn) {
          posted.push_back(std::move(fn));
          return true;
        },
        [](ui::AppWindow&, KeysFound) { ADD_FAILURE() << "nothing was asked"; },
        said,
        place,
        [&spawns](std::string,
                  std::move_only_function<void()>) -> Result<JoinHandle, ThreadRefusal> {
          ++spawns;
          return std::unexpected(ThreadRefusal{EAGAIN, "Resource temporarily unavailable"});
        });
    std::vector<Notice> heard;
    for (int press = 0; press < 2; ++press) {
      retry->ask([&heard](ui::AppWindow&, const Notice& still) { heard.push_back(still); });
    }
    ASSERT_EQ(posted.size(), 1U);
    posted.front()(t.window);
    EXPECT_EQ(spawns, 1);
    EXPECT_EQ(heard, std::vector<Notice>(2, said));
    EXPECT_TRUE(retry->withheld());
    EXPECT_EQ(retry->withheld_place(), place);
  }
}

// The sign-in page says the keyring is locked from the start; each press of Sign in (with the
// code or with Google) or of Send code that finds it still locked is answered by that notice,
// and a screen reader hears it at each press, not only the first time the line said it.
TEST(SignInControllers, EachSignInPressThatFindsTheKeyringStillLockedIsHeardAnswered) {
  struct Case {
    const char* what;
    void (*press)(ui::AppWindow&);
  };
  const Case cases[] = {
      {"Send code", [](ui::AppWindow& w) { w.invoke_send_sms_code(); }},
      {"the code's Sign in", [](ui::AppWindow& w) { w.invoke_verify_sms_code(); }},
      {"Sign in with Google", [](ui::AppWindow& w) { w.invoke_sign_in_with_google(); }},
  };
  const QString locked = QString::fromUtf8(zh(NoticeKind::keys_locked));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ListeningApplication app;
    SignInHarness t;
    t.code_typed();
    KeyringAnswers keyring({});
    t.p.keyring_retry = keyring.retry();
    show_account_notice(t.window, Notice(NoticeKind::keys_locked));  // as start-up says it
    HeardOnTheWindow heard(t.window);
    heard.listen();
    heard.texts.clear();

    for (int press = 1; press <= 2; ++press) {
      c.press(t.window);
      ASSERT_TRUE(keyring.answer(t.window));
      heard.listen();
      EXPECT_EQ(s(heard.texts.join(QStringLiteral(" | "))), s(locked)) << "press " << press;
      heard.texts.clear();
    }
    EXPECT_TRUE(t.fake.sms_sends.empty());
    EXPECT_TRUE(t.fake.sms_verifies.empty());
    EXPECT_TRUE(t.fake.google.empty());
  }
}

// Two presses of "Try again" while the keyring is asked ask it once: the second waits for the
// answer of the first, and both hear it. Asked again afterwards, the keyring is asked anew.
TEST(SignInControllers, TryAgainPressedTwiceAsksTheKeyringOnceAtATime) {
  SignInHarness t;
  KeyringAnswers keyring({platform::KeyPlace::locked, platform::KeyPlace::keyring});
  t.p.keyring_retry = keyring.retry();
  std::vector<std::string> heard;
  const auto try_again = [&] {
    t.p.keyring_retry->ask([&heard](ui::AppWindow&, const Notice& still_withheld) {
      heard.push_back(still_withheld.empty() ? "had" : "withheld");
    });
  };
  keyring.hold();
  try_again();
  try_again();
  ASSERT_TRUE(keyring.asked(1));
  keyring.let_answer();
  ASSERT_TRUE(keyring.answer(t.window));
  EXPECT_EQ(heard, (std::vector<std::string>{"withheld", "withheld"}));
  EXPECT_EQ(keyring.asks(), 1);

  try_again();
  ASSERT_TRUE(keyring.answer(t.window));
  EXPECT_EQ(heard.back(), "had");
  EXPECT_EQ(keyring.asks(), 2);
  EXPECT_EQ(keyring.loads, 1);
}

// ---- one sign-in at a time -----------------------------------------------------------------

// The controllers with the start-up load of the kept sign-in behind a fake as well: each restore
// (at start-up, and once the keyring gives its key) is recorded with its completion.
struct RestoreHarness : SignInHarness {
  RestoreHarness() {
    p.account->state()->lock()->refresh_token = "r-kept";
    install_top_up_controllers(account_context(p), window, reads.ports());
  }
  // Answers the restore that runs: the kept sign-in of u1 read, or no sign-in kept.
  void restore_answers(bool signed_in) {
    ASSERT_FALSE(reads.refreshes.empty());
    if (signed_in) {
      account_state("u1");
      reads.refreshes.back()(window, profile_of("u1"));
    } else {
      p.account->state()->lock()->refresh_token.reset();
      reads.refreshes.back()(window, failed_with(Notice(NoticeKind::sign_in_first)));
    }
  }
  FakeAccountJobs reads;
};

// While the kept sign-in is restored (at start-up, or once "Try again" had the key from the
// keyring), a press of Sign in or of Send code, even pressed twice, waits for the restore:
// restored, the person is signed in as before and no second sign-in starts (and no text message
// is sent); nothing kept, the press goes on once.
TEST(SignInControllers, ASignInPressWaitsForTheRestoreOfTheKeptSignIn) {
  struct Press {
    const char* what;
    void (*press)(ui::AppWindow&);
    std::size_t (*started)(const FakeJobs&);
  };
  const Press presses[] = {
      {"Send code",
       [](ui::AppWindow& w) { w.invoke_send_sms_code(); },
       [](const FakeJobs& f) { return f.sms_sends.size(); }},
      {"the code's Sign in",
       [](ui::AppWindow& w) { w.invoke_verify_sms_code(); },
       [](const FakeJobs& f) { return f.sms_verifies.size(); }},
      {"Sign in with Google",
       [](ui::AppWindow& w) { w.invoke_sign_in_with_google(); },
       [](const FakeJobs& f) { return f.google.size(); }},
  };
  for (const auto& press : presses) {
    for (const bool locked : {false, true}) {
      for (const bool restored : {true, false}) {
        SCOPED_TRACE(::testing::Message() << press.what << (locked ? ", keyring locked" : "")
                                          << (restored ? ", restored" : ", nothing kept"));
        RestoreHarness t;
        t.code_typed();
        KeyringAnswers keyring({platform::KeyPlace::keyring});
        if (locked) {
          // The start-up load found the sign-in withheld; "Try again" asks the keyring, and the
          // key it gives restores the kept sign-in.
          t.restore_answers(false);
          t.p.account->state()->lock()->refresh_token = "r-kept";
          t.p.keyring_retry = keyring.retry();
          keyring.on_load = [&t](ui::AppWindow& w) {
            load_account_as_at_start(account_context(t.p), w);
          };
          keyring.hold();
          t.p.keyring_retry->ask([](ui::AppWindow&, const Notice&) {});
        }
        press.press(t.window);
        press.press(t.window);
        if (locked) {
          ASSERT_TRUE(keyring.asked(1));
          keyring.let_answer();
          ASSERT_TRUE(keyring.answer(t.window));
          EXPECT_EQ(keyring.asks(), 1);
          ASSERT_EQ(t.reads.refreshes.size(), 2U);  // the key had: the kept sign-in restored
        }
        EXPECT_TRUE(t.window.get_restoring_session());
        EXPECT_EQ(press.started(t.fake), 0U);
        t.restore_answers(restored);
        EXPECT_FALSE(t.window.get_restoring_session());
        EXPECT_EQ(t.window.get_signed_in(), restored);
        EXPECT_EQ(press.started(t.fake), restored ? 0U : 1U);
      }
    }
  }
}

// Nothing kept to restore (a first start, or one after signing out) is the normal state and
// the sign-in page says nothing of it, unless the desktop keyring withholds the key a new
// sign-in is kept under: then the page says so, where "Try again" is offered beside it, as it
// does when the kept sign-in could not be read, and not only once Sign in is pressed.
TEST(SignInControllers, NothingKeptBesideALockedKeyringIsSaidOnTheSignInPage) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "keyring locked" : "key had");
    RestoreHarness t;
    KeyringAnswers keyring({});
    if (locked) t.p.keyring_retry = keyring.retry();
    t.restore_answers(false);
    EXPECT_FALSE(t.window.get_restoring_session());
    EXPECT_FALSE(t.window.get_signed_in());
    EXPECT_EQ(s(t.window.get_account_notice()), locked ? zh(NoticeKind::keys_locked) : "");
    EXPECT_EQ(keyring.asks(), 0);
  }
}

// Two restores at once (start-up's own, and the one the keyring's key started): the sign-in page
// says it restores until the newer one is answered, and a press waits for that one.
TEST(SignInControllers, TheRestoreIsOverWhenTheNewerOfTwoIsAnswered) {
  RestoreHarness t;
  t.code_typed();
  load_account_as_at_start(account_context(t.p), t.window);
  ASSERT_EQ(t.reads.refreshes.size(), 2U);
  t.window.invoke_verify_sms_code();
  t.reads.refreshes[0](t.window, failed_with(Notice(NoticeKind::sign_in_first)));
  EXPECT_TRUE(t.window.get_restoring_session());
  EXPECT_TRUE(t.fake.sms_verifies.empty());
  t.account_state("u1");
  t.reads.refreshes[1](t.window, profile_of("u1"));
  EXPECT_FALSE(t.window.get_restoring_session());
  EXPECT_TRUE(t.window.get_signed_in());
  EXPECT_TRUE(t.fake.sms_verifies.empty());
}

// ---- the order of the account's answers ----------------------------------------------------

// The account's reads answer in any order (one held up by a network that has gone, a thread that
// ran late): the account notice says what the newest answer found. The failure of a read that
// started earlier never stands over what a read started later found, whichever lands last.
TEST(SignInControllers, AnOlderReadsAnswerNeverOverridesANewerOnes) {
  enum class Read { restore, reload, refresh };
  struct Answer {
    std::size_t read;  // in the order the reads started
    bool ok;
  };
  struct Case {
    const char* what;
    std::vector<Read> started;
    std::vector<Answer> answered;
    bool unreachable;  // the notice says the service cannot be reached
  };
  const Case cases[] = {
      {"the restore fails after a later reload signed in",
       {Read::restore, Read::reload},
       {{1, true}, {0, false}},
       false},
      {"the restore fails, then a later reload signs in",
       {Read::restore, Read::reload},
       {{0, false}, {1, true}},
       false},
      {"the person's refresh fails after a later reload",
       {Read::refresh, Read::reload},
       {{1, true}, {0, false}},
       false},
      {"a reload fails after the person's later refresh",
       {Read::reload, Read::refresh},
       {{1, true}, {0, false}},
       false},
      {"a later read's failure stands over an earlier read's success",
       {Read::restore, Read::reload},
       {{1, false}, {0, true}},
       true},
      {"the newest answer is a failure",
       {Read::restore, Read::refresh},
       {{0, true}, {1, false}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreHarness t;
    t.restore_answers(false);  // the start-up load: no sign-in kept yet
    t.p.account->state()->lock()->refresh_token = "r-kept";
    std::vector<std::move_only_function<void(engine_loop::JobResult<api::Profile>)>> answers;
    for (const Read read : c.started) {
      switch (read) {
        case Read::restore:
          load_account_as_at_start(account_context(t.p), t.window);
          break;
        case Read::reload:
          t.window.invoke_reload_account();
          break;
        case Read::refresh:
          t.window.invoke_refresh_account();
          break;
      }
      if (read == Read::reload) {
        ASSERT_FALSE(t.fake.reloads.empty());
        answers.emplace_back([&t, done = std::move(t.fake.reloads.back())](auto r) mutable {
          done(t.window, std::move(r));
        });
      } else {
        answers.emplace_back(
            [&t, done = t.reads.refreshes.back()](auto r) { done(t.window, std::move(r)); });
      }
    }
    for (const Answer& a : c.answered) {
      if (a.ok) t.account_state("u1");
      answers[a.read](a.ok ? engine_loop::JobResult<api::Profile>(profile_of("u1"))
                           : failed_with(Notice(NoticeKind::service_unreachable)));
    }
    EXPECT_EQ(s(t.window.get_account_notice()),
              c.unreachable ? zh(NoticeKind::service_unreachable) : "");
    EXPECT_TRUE(t.window.get_signed_in());
    EXPECT_FALSE(t.window.get_restoring_session());
  }
}

// A sign-in that succeeded is newer than every read started before it: such a read's failure,
// landing after the sign-in, leaves "signed in" standing.
TEST(SignInControllers, AReadStartedBeforeASignInNeverOverridesIt) {
  struct Case {
    const char* what;
    void (*press)(ui::AppWindow&);
    void (*succeed)(FakeJobs&, ui::AppWindow&);
  };
  const Case cases[] = {
      {"the code's Sign in",
       [](ui::AppWindow& w) { w.invoke_verify_sms_code(); },
       [](FakeJobs& f, ui::AppWindow& w) {
         f.sms_verifies.at(0).done(w, account::SignedIn{profile_of("u1"), {3}});
       }},
      {"Sign in with Google",
       [](ui::AppWindow& w) { w.invoke_sign_in_with_google(); },
       [](FakeJobs& f, ui::AppWindow& w) {
         f.google.at(0).done(w, account::GoogleSignIn{profile_of("u1"), 3});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignInHarness t;
    t.code_typed();
    t.window.invoke_reload_account();
    c.press(t.window);
    t.account_state("u1");
    c.succeed(t.fake, t.window);
    ASSERT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::signed_in_notice));
    ASSERT_EQ(t.fake.reloads.size(), 1U);
    t.fake.reloads[0](t.window, failed_with(Notice(NoticeKind::service_unreachable)));
    EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::signed_in_notice));
    EXPECT_TRUE(t.window.get_signed_in());
  }
}

}  // namespace
}  // namespace velsor::program::testing
