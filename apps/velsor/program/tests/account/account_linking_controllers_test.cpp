// The linking, sign-out, reload and recharge controllers and their completions on the real
// window, the account jobs recorded.
#include "sign_in_fixture.hpp"

namespace velsor::program::testing {
namespace {

// Starts each test signed in and counts how often the window asks for the sign-in options to be
// refreshed, so a test can tell an accepted opening of the phone dialog from a refused one.
class LinkingHarness : public SignInHarness {
 public:
  LinkingHarness() {
    sign_in();
    window.on_refresh_sign_in_options([this] { ++option_refreshes; });
  }
  // The phone-linking dialog opened as the account tab opens it, with `number` typed.
  void open_phone_link(std::string_view number) {
    // The order matters: opening the dialog resets its fields, so the number is typed last.
    window.invoke_link_phone();
    window.set_sign_in_dialog_visible(true);
    set_phone("", number);
  }
  int option_refreshes = 0;
};

// ---- linking -------------------------------------------------------------------------------

TEST(LinkingControllers, PhoneDialogOpensOnlyWhenNothingElseRuns) {
  // The defaults describe a window on which the dialog opens. Each refusing row changes one of
  // them, so a failure points to the condition that was missed.
  struct Case {
    std::string_view name;
    bool signed_in = true, link_pending = false, sign_in_pending = false, busy = false;
    bool opens;
  };
  for (const auto& c : {Case{.name = "free", .opens = true},
                        Case{.name = "signed out", .signed_in = false, .opens = false},
                        Case{.name = "google linking", .link_pending = true, .opens = false},
                        Case{.name = "browser sign-in", .sign_in_pending = true, .opens = false},
                        Case{.name = "code request", .busy = true, .opens = false}}) {
    SCOPED_TRACE(c.name);
    LinkingHarness t;
    t.window.set_signed_in(c.signed_in);
    t.window.set_google_link_pending(c.link_pending);
    t.window.set_google_sign_in_pending(c.sign_in_pending);
    t.window.set_sms_busy(c.busy);
    // Leftovers of an earlier attempt: an accepted opening must clear the code and the message but
    // keep the phone number.
    t.window.set_sms_code(q("111111"));
    t.window.show_sign_in_dialog_message(velsor::texts::verbatim_notice("old"));
    t.window.set_phone_number(q("13800138000"));
    const auto before = t.link_generation();
    t.window.invoke_link_phone();
    EXPECT_EQ(t.window.get_sign_in_dialog_visible(), c.opens);
    // An accepted press moves the link generation by exactly one, which makes the answers of
    // earlier linking jobs stale. A refused press must not move it, or it would cut off a link
    // that is still running.
    EXPECT_EQ(t.link_generation(), before + (c.opens ? 1 : 0));
    EXPECT_EQ(t.option_refreshes, c.opens ? 1 : 0);
    if (!c.opens) continue;
    EXPECT_EQ(t.window.get_sign_in_dialog_mode(), 2);
    EXPECT_EQ(t.window.get_settings_tab(), ui::SettingsTab::Account);
    EXPECT_TRUE(t.window.get_settings_visible());
    EXPECT_EQ(s(t.window.get_sms_code()), "");
    EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), "");
    EXPECT_EQ(s(t.window.get_phone_number()), "13800138000");
    t.window.set_sms_code(q("222222"));
    t.window.invoke_link_phone();  // again: reset again, the generation moves again
    EXPECT_EQ(s(t.window.get_sms_code()), "");
    EXPECT_EQ(t.link_generation(), before + 2);
  }
}

TEST(LinkingControllers, GoogleLinkShowsTheLinkedAccount) {
  LinkingHarness t;
  t.window.invoke_link_google();
  t.window.invoke_link_google();  // ignored while pending
  // An ASSERT, since the lines below index the list. One entry after two presses shows that the
  // second started no job.
  ASSERT_EQ(t.fake.binds.size(), 1U);
  EXPECT_TRUE(t.window.get_google_link_pending());
  // Mode 1 goes with a Google link and mode 2 with the phone dialog; a finished link of either
  // sort returns the mode to 0.
  EXPECT_EQ(t.window.get_sign_in_dialog_mode(), 1);
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::waiting_for_browser));
  // Runs the recorded completion by hand with a successful answer, so no browser or network is
  // involved and the test decides when the answer arrives.
  t.fake.binds[0].done(t.window, profile_of("u1"));
  EXPECT_FALSE(t.window.get_google_link_pending());
  EXPECT_FALSE(t.window.get_sign_in_dialog_visible());
  EXPECT_EQ(t.window.get_sign_in_dialog_mode(), 0);
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::google_linked));
  EXPECT_TRUE(t.panel_shows_account());
}

TEST(LinkingControllers, CancelledGoogleLinkKeepsItsNoticeAndTheNewerLinkRunning) {
  LinkingHarness t;
  t.window.invoke_link_google();
  t.window.invoke_cancel_link();
  // The cancel signals the job and changes the window at once; it does not wait for the job's
  // answer, which is delivered further down.
  EXPECT_TRUE(t.fake.binds[0].cancelled());
  EXPECT_FALSE(t.window.get_google_link_pending());
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::binding_cancelled));

  // The result of the cancelled link arrives anyway: nothing changes.
  t.fake.binds[0].done(t.window, profile_of("u1"));
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::binding_cancelled));
  EXPECT_FALSE(t.panel_shows_account());

  // A newer link runs when an older result arrives: its sender and pending mark stay.
  t.window.invoke_link_google();
  t.window.invoke_cancel_link();
  t.window.invoke_link_google();
  // Here binds[1] is cancelled and binds[2] is running. A completion that did not check whether it
  // is still the current one would clear the pending mark of binds[2] and put binding_cancelled
  // over its waiting notice.
  ASSERT_EQ(t.fake.binds.size(), 3U);
  t.fake.binds[1].done(t.window, std::unexpected(Notice(NoticeKind::binding_cancelled)));
  EXPECT_TRUE(t.window.get_google_link_pending());
  EXPECT_FALSE(t.fake.binds[2].cancelled());
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::waiting_for_browser));
}

TEST(LinkingControllers, PhoneLinkRefusalsStartNothing) {
  // The defaults make up a request with nothing against it: service present, nothing running, SMS
  // offered, a valid number, a held challenge and a six-digit code. A row names only what it
  // changes.
  struct Case {
    std::string_view name;
    bool verify;
    bool service = true, busy = false, link_pending = false, sms_offered = true;
    std::string_view number = "13800138000";
    std::optional<std::string> challenge = "lc-1";
    std::string_view code = "123456";
    std::string_view message = {};  // "" when unchanged
  };
  // Rows without a message must be refused silently. "verify before any code" has a missing
  // challenge and a malformed code together: expecting code_not_requested fixes that the challenge
  // is checked before the code's form. "1234567" fails for its seven digits.
  const Case cases[] = {
      {.name = "send without service",
       .verify = false,
       .service = false,
       .message = zh(NoticeKind::service_unavailable)},
      {.name = "verify without service",
       .verify = true,
       .service = false,
       .message = zh(NoticeKind::service_unavailable)},
      {.name = "send while busy", .verify = false, .busy = true},
      {.name = "verify while google links", .verify = true, .link_pending = true},
      {.name = "send without sms", .verify = false, .sms_offered = false},
      {.name = "send a bad number",
       .verify = false,
       .number = "0123",
       .message = zh(NoticeKind::phone_invalid)},
      {.name = "verify before any code",
       .verify = true,
       .challenge = std::nullopt,
       .code = "x",
       .message = zh(NoticeKind::code_not_requested)},
      {.name = "verify a bad code",
       .verify = true,
       .code = "1234567",
       .message = zh(NoticeKind::code_invalid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkingHarness t;
    if (!c.service) t.without_service();
    t.window.set_sms_busy(c.busy);
    t.window.set_google_link_pending(c.link_pending);
    t.window.set_sms_sign_in_available(c.sms_offered);
    t.set_phone("+86", c.number);
    t.window.set_sms_code(q(c.code));
    if (c.challenge) t.hold_link_challenge(*c.challenge);
    // A marker text: where a row expects no message, finding "before" afterwards proves that the
    // handler wrote nothing, which an empty field could not show.
    t.window.show_sign_in_dialog_message(velsor::texts::verbatim_notice("before"));
    const auto before = t.link_generation();
    if (c.verify) {
      t.window.invoke_verify_link_sms_code();
    } else {
      t.window.invoke_send_link_sms_code();
    }
    EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), c.message.empty() ? "before" : c.message);
    // A refusal must not move the generation, since that would make the answer of a request
    // already running stale.
    EXPECT_EQ(t.link_generation(), before);
    // The busy mark keeps the value the row gave it: a refused request neither sets the mark nor
    // clears one that belongs to another request.
    EXPECT_EQ(t.window.get_sms_busy(), c.busy);
    EXPECT_TRUE(t.fake.bind_sends.empty() && t.fake.bind_verifies.empty());
  }
}

TEST(LinkingControllers, PhoneLinkSendsTheCodeThenLinks) {
  LinkingHarness t;
  t.open_phone_link("139 0000 0000");
  t.window.invoke_send_link_sms_code();
  ASSERT_EQ(t.fake.bind_sends.size(), 1U);
  // The spaces are dropped and the country code is put in front although set_phone was given an
  // empty one: "139 0000 0000" goes out as "+8613900000000".
  EXPECT_EQ(t.fake.bind_sends[0].first, "+8613900000000");
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), zh(NoticeKind::sending_code));
  t.fake.bind_sends[0].done(t.window, code_sent("lc-1", "sent", 59, 30));
  EXPECT_FALSE(t.window.get_sms_busy());
  // The typed number begins with 139 and the text shows 138, so the masked number comes from the
  // answer and not from the phone field. The 59 in the answer is shown as 1 minute, and the 30
  // becomes the resend countdown checked next.
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()),
            "绑定验证码已发送至 +86 138****0000，1 分钟内有效");
  EXPECT_EQ(t.window.get_sms_resend_seconds(), 30);
  EXPECT_EQ(t.link_challenge(), "lc-1");

  t.window.set_sms_code(q("246810"));
  t.window.invoke_verify_link_sms_code();
  ASSERT_EQ(t.fake.bind_verifies.size(), 1U);
  // The verification is sent with the challenge held from the code answer, together with the typed
  // code; the phone number is not passed again.
  EXPECT_EQ(t.fake.bind_verifies[0].first, "lc-1");
  EXPECT_EQ(t.fake.bind_verifies[0].second, "246810");
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), zh(NoticeKind::linking_code));
  t.fake.bind_verifies[0].done(t.window, profile_of("u1"));
  EXPECT_FALSE(t.window.get_sms_busy());
  EXPECT_FALSE(t.window.get_sign_in_dialog_visible());
  EXPECT_EQ(t.window.get_sign_in_dialog_mode(), 0);
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), "");
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::phone_linked));
  // A finished link gives up its challenge and empties the number and code, so the next opening of
  // the dialog cannot verify against a used challenge.
  EXPECT_EQ(t.link_challenge(), std::nullopt);
  EXPECT_TRUE(t.panel_shows_account());
  EXPECT_EQ(s(t.window.get_phone_number()), "");
  EXPECT_EQ(s(t.window.get_sms_code()), "");
}

// A linking code request that sends no code is marked so, as a sign-in's is, and the next
// request takes the mark back.
TEST(LinkingControllers, ALinkingCodeRequestThatSendsNoCodeIsMarked) {
  LinkingHarness t;
  t.open_phone_link("139 0000 0000");
  t.window.invoke_send_link_sms_code();
  ASSERT_EQ(t.fake.bind_sends.size(), 1U);
  EXPECT_FALSE(t.window.get_sign_in_code_unsent());
  t.fake.bind_sends[0].done(t.window, std::unexpected(texts::reason_notice("connection reset")));
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), "connection reset");
  EXPECT_TRUE(t.window.get_sign_in_code_unsent());

  t.window.invoke_send_link_sms_code();
  ASSERT_EQ(t.fake.bind_sends.size(), 2U);
  EXPECT_FALSE(t.window.get_sign_in_code_unsent());
  t.fake.bind_sends[1].done(t.window, code_sent("lc-1", "sent", 59, 30));
  EXPECT_FALSE(t.window.get_sign_in_code_unsent());

  // The successful answer above started a countdown of 30 seconds. It is set to zero so that the
  // bad number, and not the resend wait, is what stops the next request.
  t.window.set_sms_resend_seconds(0);
  t.set_phone("", "12345");
  t.window.invoke_send_link_sms_code();
  // Five digits are refused before any job starts, so the count stays at 2. The mark is set all
  // the same: it covers a request refused on the spot as well as one that failed on the way.
  EXPECT_EQ(t.fake.bind_sends.size(), 2U);
  EXPECT_TRUE(t.window.get_sign_in_code_unsent());
}

TEST(LinkingControllers, PhoneLinkErrorStaysInTheDialog) {
  LinkingHarness t;
  t.window.set_sign_in_dialog_visible(true);
  t.window.set_sign_in_dialog_mode(2);
  t.hold_link_challenge("lc-1");
  t.window.set_sms_code(q("246810"));
  t.window.invoke_verify_link_sms_code();
  t.fake.bind_verifies[0].done(t.window,
                               failed_with(Notice(NoticeKind::binding_unconfirmed_retry)));
  // After an error only the busy mark goes. The dialog, its mode and the challenge stay, so the
  // user can verify again without asking for another code.
  EXPECT_FALSE(t.window.get_sms_busy());
  EXPECT_TRUE(t.window.get_sign_in_dialog_visible());
  EXPECT_EQ(t.window.get_sign_in_dialog_mode(), 2);
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), zh(NoticeKind::binding_unconfirmed_retry));
  EXPECT_EQ(t.link_challenge(), "lc-1");
}

TEST(LinkingControllers, LinkingCodeAfterCancelAndReopenIsDropped) {
  LinkingHarness t;
  t.window.set_phone_number(q("13800138000"));
  t.window.invoke_send_link_sms_code();
  t.window.invoke_cancel_link();
  t.window.invoke_link_phone();
  // The answer belongs to the request made before the cancel. If it were accepted, the reopened
  // dialog would hold "lc-old" and show a sent message for a code it never asked for.
  t.fake.bind_sends[0].done(t.window, code_sent("lc-old"));
  EXPECT_EQ(t.link_challenge(), std::nullopt);
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), "");
}

TEST(LinkingControllers, LinkResultAfterSignOutTouchesNothing) {
  LinkingHarness t;
  t.window.set_phone_number(q("13800138000"));
  t.window.invoke_send_link_sms_code();
  t.window.invoke_sign_out();
  t.window.set_sms_busy(true);  // whatever the window shows now stays
  // Both values are set after the sign-out, so they reveal any write by the late completion:
  // handled as a current answer, it would clear the busy mark, replace "now" and store "lc-late".
  t.window.show_sign_in_dialog_message(velsor::texts::verbatim_notice("now"));
  t.fake.bind_sends[0].done(t.window, code_sent("lc-late"));
  EXPECT_TRUE(t.window.get_sms_busy());
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()), "now");
  EXPECT_EQ(t.link_challenge(), std::nullopt);
}

TEST(LinkingControllers, CancelLinkResetsTheFlagsAndNamesOnlyARunningLink) {
  LinkingHarness t;
  // The marks are set directly and no linking job exists. The cancel must therefore clear the
  // marks but leave the account notice alone; binding_cancelled is shown only when a link was
  // really running.
  t.window.set_google_link_pending(true);
  t.window.set_sms_busy(true);
  t.window.show_account_notice(velsor::texts::verbatim_notice("note"));
  t.window.invoke_cancel_link();
  EXPECT_FALSE(t.window.get_google_link_pending());
  EXPECT_FALSE(t.window.get_sms_busy());
  EXPECT_EQ(s(t.window.get_account_notice()), "note");

  // A code request of the sign-in keeps running; only the busy mark goes.
  t.window.set_phone_number(q("13800138000"));
  t.window.invoke_send_sms_code();
  t.window.invoke_cancel_link();
  EXPECT_FALSE(t.window.get_sms_busy());
  EXPECT_FALSE(t.fake.sms_sends[0].cancelled());
  EXPECT_EQ(s(t.window.get_account_notice()), "note");
}

// A sign-in code request and a linking code request run at once (cancel_link freed the busy
// mark): the end of one keeps the other's busy mark.
TEST(LinkingControllers, BusyMarkStaysWhileAnotherCodeRequestRuns) {
  LinkingHarness t;
  t.window.set_phone_number(q("13800138000"));
  t.window.invoke_send_sms_code();
  // Frees the busy mark while the sign-in's request still runs. Without this step the linking
  // request below would be refused as busy, and the two could not overlap.
  t.window.invoke_cancel_link();
  t.window.invoke_send_link_sms_code();
  ASSERT_EQ(t.fake.bind_sends.size(), 1U);
  t.fake.sms_sends[0].done(t.window, code_sent("ch-1"));
  // The window has a single busy mark for both kinds of request, so a completion has to find out
  // whether the other kind is still running before it clears the mark. Only the last one to end
  // does so.
  EXPECT_TRUE(t.window.get_sms_busy());
  t.fake.bind_sends[0].done(t.window, code_sent("lc-1"));
  EXPECT_FALSE(t.window.get_sms_busy());
}

// ---- sign-out ------------------------------------------------------------------------------

// The commands a sign-out sends: a Stop for each direction, Speak first, and no Start.
template <class Sent>
void expect_both_directions_stopped(const Sent& sent) {
  // The size is asserted before the indexing below. In a helper a failed ASSERT returns from the
  // helper only, so the calling test goes on with its remaining checks.
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].direction, velsor::Direction::Speak);
  EXPECT_EQ(sent[1].direction, velsor::Direction::Listen);
  EXPECT_FALSE(sent[0].start || sent[1].start);
}

TEST(SignOutController, UndoesTheLocalStateAtOnce) {
  // Four runs, with and without the service and with and without the venue. The local reset must
  // be the same in all of them; only the cancelled link, the venue stop and the request sent to
  // the service depend on the combination.
  for (const bool service : {true, false}) {
    for (const bool venue : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "service " << service << " venue " << venue);
      LinkingHarness t;
      if (!service) t.without_service();
      // Without a service this starts no job, which is why binds[0] is looked at only when
      // `service` is true.
      t.window.invoke_link_google();
      // From here the state is filled with everything a sign-out has to undo, so that none of the
      // checks below can pass merely because a field was empty from the start.
      t.window.set_sms_busy(true);
      t.window.set_translating(true);
      t.window.set_venue_running(venue);
      t.window.set_pending_auth_link(q("https://api.velsor.app/account/recharge"));
      t.set_phone("+86", "13900000000");
      t.window.set_sms_code(q("246810"));
      t.hold_link_challenge("lc-1");
      *t.p.account_actions->recharge_link.lock() = account::RechargeLink{"x", "u1", 0};
      t.p.account_actions->reload_schedule.last_reload = std::chrono::steady_clock::now();
      t.p.account_actions->reload_schedule.fast =
          AccountReloadSchedule::FastWindow{"u1", std::chrono::steady_clock::now()};
      // Read after the set-up, since starting the Google link may itself move the link generation.
      // Measured from here, the sign-out must move each of the two by exactly one.
      const auto generation = t.account_generation();
      const auto link = t.link_generation();

      t.window.invoke_sign_out();
      EXPECT_EQ(t.account_generation(), generation + 1);
      EXPECT_EQ(t.link_generation(), link + 1);
      EXPECT_EQ(t.link_challenge(), std::nullopt);
      EXPECT_FALSE(t.p.account_actions->recharge_link.lock()->has_value());
      EXPECT_FALSE(t.p.account_actions->reload_schedule.last_reload.has_value());
      EXPECT_FALSE(t.p.account_actions->reload_schedule.fast.has_value());
      if (service) {
        EXPECT_TRUE(t.fake.binds[0].cancelled());
      }
      // Both directions get a Stop in every run, whether or not the venue is the one running;
      // venue_stops counts the venue's own stop separately.
      expect_both_directions_stopped(t.drain());
      EXPECT_FALSE(t.window.get_translating());
      EXPECT_FALSE(t.window.get_google_link_pending());
      EXPECT_FALSE(t.window.get_sms_busy());
      EXPECT_FALSE(t.window.get_sign_in_dialog_visible());
      EXPECT_EQ(t.window.get_sign_in_dialog_mode(), 0);
      EXPECT_EQ(s(t.window.get_pending_auth_link()), "");
      EXPECT_EQ(s(t.window.get_phone_number()), "");
      EXPECT_EQ(s(t.window.get_sms_code()), "");
      EXPECT_EQ(t.venue_stops, venue ? 1 : 0);
      // Without a service the sign-out is local only, and there is no request whose answer could
      // arrive later.
      EXPECT_EQ(t.fake.sign_outs.size(), service ? 1U : 0U);
    }
  }
}

TEST(SignOutController, CompletionSaysHowTheSignOutEnded) {
  struct Case {
    std::string_view name;
    bool still_signed_in;
    std::optional<std::string> error;
    std::string_view account_notice, status_notice;
    bool settings;
  };
  // The account state found when the answer arrives decides where the text goes. Signed out, an
  // error goes to the status notice, as the settings are closed. Still signed in, it goes to the
  // account notice and the settings open on the account tab. With the tokens kept and no error,
  // nothing is said.
  for (const auto& c : {
           Case{"confirmed", false, std::nullopt, zh(NoticeKind::signed_out_notice), "", false},
           Case{"tokens cleared, revocation unconfirmed",
                false,
                "服务端撤销尚未确认，请联网后重试退出登录",
                "",
                "服务端撤销尚未确认，请联网后重试退出登录",
                false},
           Case{"tokens kept", true, "服务端撤销失败", "服务端撤销失败", "", true},
           Case{"tokens kept without error", true, std::nullopt, "", "", false},
       }) {
    SCOPED_TRACE(c.name);
    LinkingHarness t;
    t.window.invoke_sign_out();
    // Set before the completion runs, because the completion reads the account state to decide
    // which of the outcomes it shows.
    t.account_state(c.still_signed_in ? std::optional<std::string>("u1") : std::nullopt);
    // Taken after the press, which already moved the generation once, so the step of one checked
    // below belongs to the completion alone.
    const auto generation = t.account_generation();
    engine_loop::JobResult<std::monostate> result = std::monostate{};
    if (c.error) result = std::unexpected(texts::reason_notice(*c.error));
    t.fake.sign_outs[0](t.window, std::move(result));
    EXPECT_EQ(t.account_generation(), generation + 1);  // every job started before is stale
    EXPECT_EQ(s(t.window.get_account_notice()), c.account_notice);
    EXPECT_EQ(s(t.window.get_status_notice()), c.status_notice);
    EXPECT_EQ(t.window.get_settings_visible(), c.settings);
    if (c.settings) {
      EXPECT_EQ(t.window.get_settings_tab(), ui::SettingsTab::Account);
    }
  }
}

// On a slow network the sign-out's answer takes its time, and the person, still shown signed
// in, starts a meeting (or the venue) meanwhile: once the sign-out takes effect that ends too,
// as the press ended what ran before it; the sign-in page would cover it, Stop and all. A
// sign-out the service refused leaves the person signed in, and their meeting running.
TEST(SignOutController, AMeetingStartedWhileTheAnswerWasOnItsWayEndsWithTheSignOut) {
  struct Case {
    std::string_view name;
    bool venue;
    bool still_signed_in;
  };
  for (const auto& c : {Case{"a meeting, signed out", false, false},
                        Case{"the venue, signed out", true, false},
                        Case{"a meeting, the sign-in kept", false, true},
                        Case{"the venue, the sign-in kept", true, true}}) {
    SCOPED_TRACE(c.name);
    LinkingHarness t;
    t.window.invoke_sign_out();
    (void)t.drain();  // what the press stopped
    // The venue was not running at the press, so the count starts at zero and a later 1 can come
    // only from the completion.
    ASSERT_EQ(t.venue_stops, 0);
    t.window.set_translating(!c.venue);
    t.window.set_venue_running(c.venue);
    t.window.set_start_pending(true);
    t.account_state(c.still_signed_in ? std::optional<std::string>("u1") : std::nullopt);
    // The answer is a success in all four rows; the account state alone tells the completion
    // whether to end the meeting. The drain before it removed the Stops of the press, so what is
    // drained next was sent by the completion.
    t.fake.sign_outs[0](t.window, std::monostate{});
    const auto sent = t.drain();
    if (c.still_signed_in) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(t.window.get_translating(), !c.venue);
      EXPECT_TRUE(t.window.get_start_pending());
      EXPECT_EQ(t.venue_stops, 0);
      continue;
    }
    expect_both_directions_stopped(sent);
    EXPECT_FALSE(t.window.get_translating());
    EXPECT_FALSE(t.window.get_start_pending());
    EXPECT_EQ(t.venue_stops, c.venue ? 1 : 0);
  }
}

// The service kept the sign-in and the notice says why: the reloads in the background after it
// (failing while the network is gone, succeeding once it is back) leave that standing, and a
// sign-out again says how that one ended. A notice shown since is the reloads' to replace.
TEST(SignOutController, AFailedSignOutsTextOutlastsTheReloadsAfterIt) {
  using texts::Notice;
  const std::string_view unconfirmed = zh(NoticeKind::revocation_unconfirmed);
  struct Case {
    std::string_view name;
    bool reload_succeeds;
    std::optional<Notice> shown_since;
    std::string_view left;
  };
  // While the sign-out's text stands, both a failed and a successful reload leave it. Once another
  // notice has replaced it, a reload acts as usual: a failure shows its own text and a success
  // empties the notice.
  for (const auto& c : {
           Case{"the reload fails", false, std::nullopt, unconfirmed},
           Case{"the reload succeeds", true, std::nullopt, unconfirmed},
           Case{"another notice since, the reload fails",
                false,
                Notice(NoticeKind::browser_reopened),
                zh(NoticeKind::service_unreachable)},
           Case{"another notice since, the reload succeeds",
                true,
                Notice(NoticeKind::browser_reopened),
                ""},
       }) {
    SCOPED_TRACE(c.name);
    LinkingHarness t;
    t.window.invoke_sign_out();
    t.account_state("u1");
    t.fake.sign_outs[0](t.window, std::unexpected(Notice(NoticeKind::revocation_unconfirmed)));
    ASSERT_EQ(s(t.window.get_account_notice()), unconfirmed);
    if (c.shown_since) show_account_notice(t.window, *c.shown_since);
    // The second round proves that the first reload did not use up the protection of the text.
    // Each reload is completed before the next is asked for, as a request made while one runs is
    // ignored.
    for (std::size_t i = 0; i < 2; ++i) {  // one reload, and the one after it
      t.window.invoke_reload_account();
      ASSERT_EQ(t.fake.reloads.size(), i + 1);
      t.fake.reloads[i](t.window,
                        c.reload_succeeds ? engine_loop::JobResult<api::Profile>(profile_of("u1"))
                                          : failed_with(Notice(NoticeKind::service_unreachable)));
      EXPECT_EQ(s(t.window.get_account_notice()), c.left);
    }
    if (c.reload_succeeds) {
      EXPECT_TRUE(t.panel_shows_account());  // what it read is shown
    }

    // The protection holds against reloads only: a new sign-out writes its own result over the
    // text that outlasted them.
    t.window.invoke_sign_out();
    t.account_state(std::nullopt);
    t.fake.sign_outs[1](t.window, std::monostate{});
    EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::signed_out_notice));
  }
}

// Sign out pressed again while the service's answer is on its way (a slow network, a person
// unsure the first press took) sends no second logout: the first answer is the one shown, and
// Sign out waits until it is in.
TEST(SignOutController, APressWhileTheSignOutWaitsSendsNothingMore) {
  LinkingHarness t;
  t.window.invoke_sign_out();
  // Taken after the first press. The second press must not move the generation, or the answer to
  // the first would count as stale and the window would go on waiting.
  const auto generation = t.account_generation();
  EXPECT_TRUE(t.window.get_signing_out());
  t.window.invoke_sign_out();
  EXPECT_EQ(t.fake.sign_outs.size(), 1U);
  EXPECT_EQ(t.account_generation(), generation);

  // The service kept the sign-in: Sign out can be pressed again, and sends its own logout.
  t.fake.sign_outs[0](t.window, std::unexpected(Notice(NoticeKind::revocation_unconfirmed)));
  // A failed answer has to clear the mark as well; otherwise Sign out would ignore presses for
  // good.
  EXPECT_FALSE(t.window.get_signing_out());
  t.window.invoke_sign_out();
  ASSERT_EQ(t.fake.sign_outs.size(), 2U);
  t.account_state(std::nullopt);
  t.fake.sign_outs[1](t.window, std::monostate{});
  EXPECT_FALSE(t.window.get_signing_out());
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::signed_out_notice));
}

// A refresh or a top-up still on its way for the account signed out answers nothing the next
// person waits for: their own Refresh and Top up ask at once, and the old answer, when it comes,
// leaves the new request's mark.
TEST(SignOutController, ForgetsTheRefreshAndTopUpOfTheAccountItEnds) {
  LinkingHarness t;
  auto& actions = *t.p.account_actions;
  // The last argument identifies the request, so that its end can be matched with its beginning.
  // Both requests are running when the sign-out comes.
  begin_own_request(actions, &t.window, OwnRequest::refresh, 7);
  begin_own_request(actions, &t.window, OwnRequest::top_up, 3);
  t.window.invoke_sign_out();
  EXPECT_FALSE(t.window.get_account_refreshing());
  EXPECT_FALSE(t.window.get_top_up_pending());
  EXPECT_FALSE(own_request_running(actions, OwnRequest::refresh));
  EXPECT_FALSE(own_request_running(actions, OwnRequest::top_up));

  begin_own_request(actions, &t.window, OwnRequest::refresh, 8);
  // The late end of request 7 arrives while request 8 runs. Because the numbers differ, it must
  // leave both the window's mark and the record of the running request in place.
  end_own_request(actions, &t.window, OwnRequest::refresh, 7);
  EXPECT_TRUE(t.window.get_account_refreshing());
  EXPECT_TRUE(own_request_running(actions, OwnRequest::refresh));
}

// ---- reload --------------------------------------------------------------------------------

TEST(ReloadController, OneReloadAtATime) {
  LinkingHarness t;
  t.window.invoke_reload_account();
  const auto first = t.p.account_actions->reload_schedule.last_reload;
  ASSERT_TRUE(first.has_value());
  t.window.invoke_reload_account();
  EXPECT_EQ(t.fake.reloads.size(), 1U);
  // The ignored press must leave the recorded time alone too, so that last_reload keeps telling
  // when a reload really started.
  EXPECT_EQ(t.p.account_actions->reload_schedule.last_reload, first);

  t.fake.reloads[0](t.window, failed_with("Velsor 服务端不可达"));
  // A failure must clear the running mark, or the reload asked for below would be ignored. The
  // error is shown in the account notice, and the start button offers the check again.
  EXPECT_FALSE(t.p.account_actions->account_reload_running.load());
  EXPECT_EQ(s(t.window.get_start_button_text()), zh(NoticeKind::account_check_failed_retry));
  EXPECT_EQ(s(t.window.get_account_notice()), "Velsor 服务端不可达");

  t.window.invoke_reload_account();
  ASSERT_EQ(t.fake.reloads.size(), 2U);
  t.fake.reloads[1](t.window, profile_of("u1"));
  EXPECT_EQ(s(t.window.get_account_notice()), "");
  EXPECT_TRUE(t.panel_shows_account());

  // Without a service no job starts and no completion would ever clear the running mark, so the
  // handler must not leave it set.
  SignInHarness none;
  none.without_service();
  none.window.invoke_reload_account();
  EXPECT_FALSE(none.p.account_actions->account_reload_running.load());
}

TEST(ReloadController, ShowsOnlyTheAccountSignedInNow) {
  struct Case {
    std::string_view name;
    std::optional<std::string> now;  // the account state when the result arrives
    bool stale;
    bool shows;
  };
  for (const auto& c : {Case{"same user", "u1", false, true},
                        Case{"another user now", "u2", false, true},
                        Case{"signed out now", std::nullopt, false, false},
                        Case{"signed out since", std::nullopt, true, false}}) {
    SCOPED_TRACE(c.name);
    LinkingHarness t;
    t.window.show_account_notice(velsor::texts::verbatim_notice("reading"));
    t.window.invoke_reload_account();
    t.account_state(c.now);
    // Moves the generation as a sign-out would, without its other effects, so the row tests the
    // staleness check alone.
    if (c.stale) t.p.account_actions->account_generation.fetch_add(1);
    t.fake.reloads[0](t.window, profile_of("u1"));
    EXPECT_FALSE(t.p.account_actions->account_reload_running.load());
    EXPECT_EQ(t.panel_shows_account(), c.shows);
    // A stale result does not touch even the notice, so "reading" stays. A result of the current
    // generation empties it, also when nobody is signed in any more and the profile itself is not
    // shown.
    EXPECT_EQ(s(t.window.get_account_notice()), c.stale ? "reading" : "");
  }
}

// ---- the recharge page ---------------------------------------------------------------------

TEST(RechargeReopen, OpensOnlyTheSignedInAccountsValidPage) {
  constexpr std::string_view kPage =
      "https://api.velsor.app/account/recharge?intent=rci_0123456789abcdefghij";
  struct Case {
    std::string_view name;
    std::optional<account::RechargeLink> stored;
    std::optional<std::string> browser_failure;
    bool opened;
    bool top_up;
    std::string_view notice;
  };
  // A stored page is opened only if it belongs to "u1", is not expired and is an https address of
  // the expected origin. An expiry of 0 means none; under the harness's clock 2'000'000 is still
  // ahead and 1'000'000 has passed. Rows that fail one of these tests start a new top-up instead,
  // without a notice.
  const Case cases[] = {
      {"valid",
       account::RechargeLink{std::string(kPage), "u1", 2'000'000},
       std::nullopt,
       true,
       false,
       zh(NoticeKind::browser_reopened)},
      {"no expiry",
       account::RechargeLink{std::string(kPage), "u1", 0},
       std::nullopt,
       true,
       false,
       zh(NoticeKind::browser_reopened)},
      {"none stored", std::nullopt, std::nullopt, false, true, ""},
      {"another account",
       account::RechargeLink{std::string(kPage), "u2", 0},
       std::nullopt,
       false,
       true,
       ""},
      {"expired now",
       account::RechargeLink{std::string(kPage), "u1", 1'000'000},
       std::nullopt,
       false,
       true,
       ""},
      {"another origin",
       account::RechargeLink{"https://evil.example/account/recharge", "u1", 0},
       std::nullopt,
       false,
       true,
       ""},
      {"plain http",
       account::RechargeLink{"http://api.velsor.app/account/recharge", "u1", 0},
       std::nullopt,
       false,
       true,
       ""},
      {"browser fails",
       account::RechargeLink{std::string(kPage), "u1", 0},
       "无法打开系统浏览器",
       false,
       false,
       "无法打开系统浏览器；可复制链接后手动打开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkingHarness t;
    t.fake.browser_failure = c.browser_failure;
    *t.p.account_actions->recharge_link.lock() = c.stored;
    t.window.set_pending_auth_link(q("old"));
    t.window.invoke_reopen_browser_link();
    EXPECT_EQ(t.fake.opened.size(), c.opened ? 1U : 0U);
    // A browser that fails to open is not a reason for a new top-up: in that row the page is
    // neither counted as opened nor replaced.
    EXPECT_EQ(t.top_ups, c.top_up ? 1 : 0);
    EXPECT_EQ(s(t.window.get_account_notice()), c.notice);
    // A usable link stays stored even when the browser fails, so it can be tried again. One that
    // fails the checks is removed before the new top-up.
    EXPECT_EQ(t.p.account_actions->recharge_link.lock()->has_value(), !c.top_up && c.stored);
    // The earlier "old" must be gone in every row. Only a browser failure puts the page's address
    // there, for the user to copy as the notice says.
    EXPECT_EQ(s(t.window.get_pending_auth_link()), c.browser_failure ? kPage : "");
  }

  // Nothing is stored here either, which with a service would start a top-up. Without one the
  // handler stops at the notice.
  LinkingHarness none;
  none.without_service();
  none.window.invoke_reopen_browser_link();
  EXPECT_EQ(s(none.window.get_account_notice()), zh(NoticeKind::service_unavailable));
  EXPECT_EQ(none.top_ups, 0);
}

}  // namespace
}  // namespace velsor::program::testing
