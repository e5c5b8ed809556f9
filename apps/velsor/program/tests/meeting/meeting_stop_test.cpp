// The end of a meeting on the window side: the two Stops, the released inputs and the archive
// session, which is the meeting's own and never the venue's.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "meeting_fixture.hpp"
#include "velsor/account/start_gate.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/core/log.hpp"
#include "velsor/start/direction_start.hpp"
#include "window_values.hpp"

namespace velsor::program {
namespace {

using testing::MeetingHarness;
using testing::Sent;

using testing::q;

// What was running before the stop: an owed Start on both directions and a running clock.
void running_meeting(MeetingHarness& t) {
  // Index 0 is Speak and index 1 is Listen. The unequal values 4 and 9 let a test see each
  // direction counted up by itself: one stop gives 5 and 10, which a shared counter could not.
  t.set_generations(4, 9);
  t.p.run_markers[0].arm(4);
  t.p.run_markers[1].arm(9);
  t.p.session_clock_start = Clock::Boot::now();
  t.window.set_session_started(true);
  // The window starts from values that differ from the stopped ones, so a later check for "00:00",
  // level 0.0 or the waiting text proves a reset and not an untouched default.
  t.window.set_session_elapsed_text(q("12:34"));
  t.window.show_session_status_text(velsor::texts::verbatim_notice("会话已开始"));
  t.window.show_connection_health_text(velsor::texts::verbatim_notice("我说：已连接"));
  t.window.set_microphone_level(0.7);
  t.window.show_microphone_activity_text(velsor::texts::verbatim_notice("麦克风输入 -12 dBFS"));
}

// The ASSERTs here leave this helper and not the calling test, which runs on after a failed begin.
void begin_session(MeetingHarness& t, bool venue) {
  auto archive = app::lock_shared_history(t.p.history);
  auto begun =
      venue
          ? archive->begin_venue(app::read_service_text("Velsor 服务 · Doubao AST 2.0"), "zh", "en")
          : archive->begin_meeting(app::read_service_text("Velsor 服务 · Doubao AST 2.0"),
                                   "中文 ⇄ English",
                                   "zh",
                                   "en");
  ASSERT_TRUE(begun.has_value());
  // The history lists show only sessions with something in them.
  const app::CaptionRow said{"你好", "Hello", true, ""};
  // The span views the one local row, which outlives the call. Tests that expect one history entry
  // after a finish depend on this row being stored.
  ASSERT_TRUE(archive->update_captions(std::span(&said, 1)).has_value());
}

TEST(StopTranslation, StopsBothDirectionsUnderRaisedGenerationsEvenWithoutAnEngine) {
  // The raised generations, the disarmed markers and the window reset are expected alike in both
  // passes; just the envelope checks need an engine.
  for (bool engine_gone : {false, true}) {
    SCOPED_TRACE(engine_gone ? "engine gone" : "engine running");
    MeetingHarness t;
    t.start_input_workers();
    running_meeting(t);
    std::optional<std::vector<Sent>> sent;
    // The engine goes after the meeting is set up, so the stop still meets armed markers and a
    // running clock.
    if (engine_gone) t.engine.reset();
    t.window.set_start_pending(true);
    // Read after the pending flag is set, so the later difference of one belongs to the stop
    // alone.
    const int serial = t.window.get_start_request_serial();

    stop_translation(meeting_context(t.p), t.window.as_weak());

    // Every earlier command of either direction is superseded.
    EXPECT_EQ(t.generations(), (std::array<std::uint64_t, 2>{5, 10}));
    if (!engine_gone) {
      // Order matters here: Speak's Stop comes first, then Listen's, each carrying the generation
      // already raised for its direction (4 to 5, 9 to 10).
      const auto envelopes = t.drain();
      ASSERT_EQ(envelopes.size(), 2u);
      EXPECT_EQ(envelopes[0].direction, velsor::Direction::Speak);
      EXPECT_EQ(envelopes[0].generation, 5u);
      EXPECT_EQ(envelopes[1].direction, velsor::Direction::Listen);
      EXPECT_EQ(envelopes[1].generation, 10u);
      EXPECT_FALSE(envelopes[0].start || envelopes[1].start);
    }
    EXPECT_FALSE(t.p.run_markers[0].armed || t.p.run_markers[1].armed);
    EXPECT_FALSE(t.p.session_clock_start.has_value());
    // A start still waiting for its preflight is abandoned.
    EXPECT_FALSE(t.window.get_start_pending());
    // Compared with the earlier reading rather than a fixed number: exactly one step per stop.
    EXPECT_EQ(t.window.get_start_request_serial(), serial + 1);
    EXPECT_EQ(t.window.get_connection_health_text(), QString());
    EXPECT_FALSE(t.window.get_session_started());
    EXPECT_EQ(t.window.get_session_elapsed_text(), q("00:00"));
    EXPECT_EQ(t.window.get_session_status_text(), q("已停止"));
    EXPECT_EQ(t.window.get_session_state(), ui::SessionState::Stopped);
    EXPECT_EQ(t.window.get_microphone_level(), 0.0);
    EXPECT_EQ(t.window.get_microphone_activity_text(), q("等待麦克风输入"));
  }
}

TEST(StopTranslation, NothingRunningStillSendsBothStops) {
  MeetingHarness t;
  stop_translation(meeting_context(t.p), t.window.as_weak());
  const auto envelopes = t.drain();
  ASSERT_EQ(envelopes.size(), 2u);
  // No generations were set, so one raise from zero gives 1 for each direction. The Stops do not
  // depend on an armed marker.
  EXPECT_EQ(envelopes[0].generation, 1u);
  EXPECT_EQ(envelopes[1].generation, 1u);
  // Without a meeting's own directions each Stop names just its direction.
  EXPECT_EQ(envelopes[0].directions, (std::array<bool, 2>{true, false}));
  EXPECT_EQ(envelopes[1].directions, (std::array<bool, 2>{false, true}));
}

TEST(MeetingSessionEnd, FinishesOnlyTheMeetingsOwnSession) {
  enum class Open { none, meeting, venue };
  struct Case {
    const char* name;
    Open open;
    bool through_stop;  // else the window's own close
  };
  const Case cases[] = {
      {"stop, meeting open", Open::meeting, true},
      {"stop, venue open", Open::venue, true},
      {"stop, nothing open", Open::none, true},
      {"close, meeting open", Open::meeting, false},
      {"close, venue open", Open::venue, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingHarness t;
    // With nothing open, `before` stays empty, so it may be dereferenced only in the cases that
    // began a session.
    if (c.open != Open::none) begin_session(t, c.open == Open::venue);
    const auto before = t.current_session();
    // Two planted rows make a rebuild visible: a list left alone would still count 2, while a
    // rebuilt one counts 0 with no session and 1 with one.
    t.window.history_rows_model()->replace(
        {QVariantMap{{"id", q("stale-1")}}, QVariantMap{{"id", q("stale-2")}}});

    if (c.through_stop) {
      stop_translation(meeting_context(t.p), t.window.as_weak());
    } else {
      finish_meeting_session(meeting_context(t.p), t.window.as_weak());
    }

    // A venue session must keep the same identity, not merely be some open session; a finished
    // meeting leaves none current.
    EXPECT_EQ(t.current_session(), c.open == Open::venue ? before : std::nullopt);
    // The lists are rebuilt either way, the running venue session among them.
    EXPECT_EQ(t.window.history_rows_model()->count(), c.open == Open::none ? 0 : 1);
    if (c.open == Open::meeting) {
      auto archive = app::lock_shared_history(t.p.history);
      // The meeting is no longer current by now, so it is looked up by the id taken before the
      // finish. It must remain in the archive, with an end time.
      const auto* session = archive->find(*before);
      ASSERT_NE(session, nullptr);
      EXPECT_TRUE(session->ended_at.has_value());
    }
  }
}

TEST(MeetingSessionEnd, AFinishThatCannotSaveIsShownByStopAndLoggedByClose) {
  for (bool through_stop : {true, false}) {
    SCOPED_TRACE(through_stop ? "stop" : "close");
    MeetingHarness t;
    platform::FaultInjectingFileSystem fs;
    // The archive is opened on the faulty file system before the session begins, so the later
    // finish writes through it.
    t.open_archive(&fs);
    begin_session(t, false);
    // Writes fail from here on and not earlier, because beginning the session must succeed first.
    // The message pairs plain text with a token, so the checks can tell hiding the cause from
    // masking the secret.
    fs.fail_always(platform::FsStep::open_write,
                   {platform::IoErrorKind::io, "disk gone, token=abc123"});
    // Capturing starts after the setup, which keeps its log lines out of the counts below.
    log::LogCapture log;

    if (through_stop) {
      stop_translation(meeting_context(t.p), t.window.as_weak());
    } else {
      finish_meeting_session(meeting_context(t.p), t.window.as_weak());
    }

    const auto notice = t.window.get_history_notice();
    // The two paths report in exactly one place each: a stop fills the notice and logs no such
    // line, a close logs one line and leaves the notice empty.
    const auto logged = log.texts_starting_with("VELSOR_ARCHIVE session finish failed: ");
    if (through_stop) {
      // The window names the step that failed; the log's text stays in the log.
      EXPECT_TRUE(notice.startsWith(q("保存会话失败：无法写入 "))) << notice.toStdString();
      EXPECT_FALSE(notice.contains(q("disk gone")));
      EXPECT_TRUE(logged.empty());
    } else {
      EXPECT_EQ(notice, QString());
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_NE(logged[0].find("disk gone"), std::string::npos);
    }
    // The error's secret is masked wherever the error goes.
    EXPECT_FALSE(notice.contains(q("abc123")));
    // Searches every captured line, not just those with the finish prefix.
    for (const auto& line : log.texts()) EXPECT_EQ(line.find("abc123"), std::string::npos);
  }
}

TEST(FinishMeetingSession, ReleasesTheInputsButLeavesTheEngineAndTheStatusAlone) {
  MeetingHarness t;
  t.start_input_workers();
  running_meeting(t);
  (void)t.p.microphone->select("uid:desk");
  // Taken after the microphone pick, so the rise of one checked below comes from the finish.
  const auto listen_requests = t.p.source_control->selection_generation()->load();

  finish_meeting_session(meeting_context(t.p), t.window.as_weak());

  // No Stop is sent and the generations stay at 4 and 9: closing gives up the inputs without
  // superseding earlier commands.
  EXPECT_TRUE(t.drain().empty());
  EXPECT_EQ(t.generations(), (std::array<std::uint64_t, 2>{4, 9}));
  EXPECT_EQ(t.window.get_session_status_text(), q("会话已开始"));
  EXPECT_FALSE(t.p.run_markers[0].armed || t.p.run_markers[1].armed);
  // The microphone had "uid:desk" selected, so an empty selection shows a real release.
  EXPECT_EQ(t.p.microphone->status().selection, std::nullopt);
  EXPECT_EQ(t.p.source_control->selection_generation()->load(), listen_requests + 1);
  EXPECT_EQ(t.window.get_microphone_level(), 0.0);
  EXPECT_EQ(t.window.get_microphone_activity_text(), q("等待麦克风输入"));
}

TEST(ReleaseMeetingInputs, SkipsMissingWorkers) {
  MeetingHarness t;
  running_meeting(t);
  // The input workers were not started here, unlike in the test above; the markers and the
  // microphone text must be reset all the same.
  release_meeting_inputs(meeting_context(t.p), t.window.as_weak());
  EXPECT_FALSE(t.p.run_markers[0].armed || t.p.run_markers[1].armed);
  EXPECT_EQ(t.window.get_microphone_activity_text(), q("等待麦克风输入"));
}

TEST(StopMeetingDirections, StopsBothAndOwesNothing) {
  MeetingHarness t;
  running_meeting(t);
  const account::AccountService service(*url::parse("https://api.velsor.app/"), nullptr, nullptr);
  auto admission =
      std::make_shared<start::StartAdmission>(std::make_shared<account::MeetingStartContext>(
          service, account::AccountScope{"u1", 1}, std::chrono::steady_clock::now()));
  t.p.command_path->commands.set_start_admission(admission);
  // Speak on and Listen off, a pair that differs from what Listen's Stop would name by itself,
  // {false, true}.
  t.p.command_path->commands.set_meeting_directions(true, false);
  // Entering succeeds before the stop, which ties the refusal afterwards to the stop.
  ASSERT_TRUE(admission->enter());

  // Takes the directions without a window, so it can reach the commands, markers and admission but
  // has no window to reset.
  stop_meeting_directions(meeting_directions(t.p));

  // No managed run of the stopped meeting enters its admission any more.
  auto entered = admission->enter();
  ASSERT_FALSE(entered);
  EXPECT_EQ(entered.error().notice(), Notice(NoticeKind::translation_stopped));

  const auto envelopes = t.drain();
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[0].direction, velsor::Direction::Speak);
  EXPECT_EQ(envelopes[1].direction, velsor::Direction::Listen);
  // The meeting's directions, not each Stop's own.
  EXPECT_EQ(envelopes[1].directions, (std::array<bool, 2>{true, false}));
  EXPECT_EQ(t.generations(), (std::array<std::uint64_t, 2>{5, 10}));
  EXPECT_FALSE(t.p.run_markers[0].armed || t.p.run_markers[1].armed);
  // The window's state is not its business.
  EXPECT_EQ(t.window.get_session_status_text(), q("会话已开始"));
}

TEST(InstallMeetingStop, TheWindowsCallbacksReachTheHandlers) {
  MeetingHarness t;
  // Installed before the meeting runs: the callbacks must act on the state at the time they are
  // invoked.
  install_meeting_stop(meeting_context(t.p), t.window);
  running_meeting(t);
  t.window.invoke_refresh_history();  // the window's own close of a meeting
  // The empty drain also means that the two envelopes counted after the next call come from the
  // stop.
  EXPECT_TRUE(t.drain().empty());
  EXPECT_EQ(t.window.get_microphone_activity_text(), q("等待麦克风输入"));
  t.window.invoke_stop_translation();
  EXPECT_EQ(t.drain().size(), 2u);
  EXPECT_EQ(t.window.get_session_status_text(), q("已停止"));
}

}  // namespace
}  // namespace velsor::program
