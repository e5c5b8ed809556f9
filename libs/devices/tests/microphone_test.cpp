// The microphone selection protocol and its follower, with a scripted opener.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "velsor/core/log.hpp"
#include "velsor/devices/microphone.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::devices {
namespace {

using velsor::test::wait_until;

// No real stream stands behind this handle: what the monitor can learn about it comes from
// `status`, so whoever keeps a copy of that pointer can drive the stream's state.
audio::AudioStreamHandle fake_handle(std::shared_ptr<audio::StreamStatus> status) {
  return audio::AudioStreamHandle(audio::AudioDevice{"mic", "Mic", 48000, 1, false, true},
                                  std::move(status),
                                  0,
                                  std::monostate{},
                                  48000,
                                  1,
                                  nullptr);
}

// Records every open; an open of a name in `hold` waits until released; "broken" fails, and
// "twins" finds two devices that answer to it.
struct ScriptedOpener {
  // Guards `opened`, `released` and `statuses`, which the opener touches while the test thread
  // reads or changes them. `hold` is set before the monitor starts.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> opened;
  std::string hold;
  bool released = false;
  std::vector<std::shared_ptr<audio::StreamStatus>> statuses;

  MicrophoneOpener opener() {
    return [this](const std::string& selection,
                  audio::ChunkOutput) -> Result<audio::AudioStreamHandle, SpeakInputRefusal> {
      std::unique_lock lock(mutex);
      // Recorded before any waiting, so a test can see that an open has begun while it is still
      // held.
      opened.push_back(selection);
      cv.notify_all();
      // The wait gives up the mutex, so `opens()` and the releasing test can still lock it while
      // this open is stuck.
      if (selection == hold) cv.wait(lock, [&] { return released; });
      if (selection == "broken") {
        return audio::control_fail(audio::ControlFailure::Kind::device_missing, "broken");
      }
      if (selection == "twins") {
        return std::unexpected(SpeakInputRefusal(
            texts::Notice(texts::NoticeKind::microphone_selection_ambiguous, {"twins"}), true));
      }
      auto status = audio::StreamStatus::create();
      // Marked as started before it is handed over, so the monitor can report ready with no audio
      // thread behind it.
      status->mark_started(true);
      // Only successful opens add a status, so `back()` is the newest stream that was handed out.
      statuses.push_back(status);
      return fake_handle(status);
    };
  }
  std::vector<std::string> opens() {
    std::lock_guard lock(mutex);
    return opened;
  }
};

class Microphone : public ::testing::Test {
 protected:
  void start() {
    auto [tx, rx] = chan::bounded<audio::CaptureChunk>(audio::kMicChunkChannelCapacity);
    // Nothing reads the chunks; the receiver is kept so that the channel stays connected for the
    // whole test.
    chunks_rx.emplace(std::move(rx));
    auto made = MicrophoneMonitor::start(std::move(tx), script.opener());
    ASSERT_TRUE(made) << made.error();
    monitor = std::move(*made);
  }
  log::LogCapture logs;
  ScriptedOpener script;
  std::optional<chan::Receiver<audio::CaptureChunk>> chunks_rx;
  // Declared last so that it is destroyed first: its follower is joined while `script`, which the
  // opener points into, still exists.
  std::unique_ptr<MicrophoneMonitor> monitor;
};

TEST_F(Microphone, SelectingNumbersEachNewChoiceOnce) {
  start();
  EXPECT_EQ(monitor->select(std::nullopt).value(), 0u);  // the initial selection is none
  EXPECT_TRUE(logs.texts_starting_with("VELSOR_MIC_SELECT").empty());
  EXPECT_EQ(monitor->select("Mic \"A\"").value(), 1u);
  EXPECT_EQ(monitor->select("Mic \"A\"").value(), 1u);
  EXPECT_EQ(
      logs.texts_starting_with("VELSOR_MIC_SELECT"),
      std::vector<std::string>{"VELSOR_MIC_SELECT selection=1 selected=Some(\"Mic \\\"A\\\"\")"});
  ASSERT_TRUE(wait_until([&] { return monitor->status().ready; }));
  EXPECT_EQ(logs.texts_starting_with("VELSOR_MIC_STATE"),
            std::vector<std::string>{
                "VELSOR_MIC_STATE selected=Some(\"Mic \\\"A\\\"\") ready=true error=None"});
}

TEST(MicrophonePublish, StaleReportsAreDroppedAndLossesAlwaysCount) {
  log::LogCapture logs;
  MicrophoneMonitor::Shared shared;
  shared.generation->store(2);
  MicrophoneStatus ready{"m", std::nullopt, 2, 0, 0, true};
  // The generation passed as an argument decides: 1 is behind the shared 2, so the report is
  // dropped although the status itself says 2.
  MicrophoneMonitor::publish(shared, 1, ready, false);  // an older generation
  EXPECT_EQ(shared.status, MicrophoneStatus{});
  MicrophoneMonitor::publish(shared, 2, ready, false);
  MicrophoneMonitor::publish(shared, 2, ready, false);  // unchanged: nothing
  EXPECT_EQ(shared.status.version, 1u);
  MicrophoneMonitor::publish(shared, 2, ready, true);  // a loss with the same fields
  EXPECT_EQ(shared.status.losses, 1u);
  EXPECT_EQ(shared.status.version, 2u);
  // Four calls leave two lines: the stale and the unchanged report log nothing, the first accepted
  // one and the loss log one each.
  EXPECT_EQ(logs.texts_starting_with("VELSOR_MIC_STATE").size(), 2u);
}

TEST_F(Microphone, OnlyTheNewestOfQuickSelectionsIsOpened) {
  script.hold = "first";
  start();
  ASSERT_TRUE(monitor->select("first"));
  // Without this wait the later choices could replace "first" before the follower began to open
  // it, and the list of opens would differ.
  ASSERT_TRUE(wait_until([&] { return script.opens().size() == 1; }));
  // While "first" is still opening, two more choices arrive.
  ASSERT_TRUE(monitor->select("second"));
  ASSERT_EQ(monitor->select("third").value(), 3u);
  {
    std::lock_guard lock(script.mutex);
    // Changed under the mutex, so the opener cannot miss the wake-up between testing `released`
    // and going to sleep.
    script.released = true;
  }
  script.cv.notify_all();
  ASSERT_TRUE(wait_until([&] { return monitor->status().ready; }));
  EXPECT_EQ(script.opens(), (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(monitor->status().selection, std::optional<std::string>("third"));
  EXPECT_EQ(monitor->status().generation, 3u);
  // The open of "first" succeeds too, but by then generation 3 is current, so its result leaves no
  // line.
  EXPECT_EQ(
      logs.texts_starting_with("VELSOR_MIC_STATE"),
      std::vector<std::string>{"VELSOR_MIC_STATE selected=Some(\"third\") ready=true error=None"});
}

TEST_F(Microphone, FailuresAndInterruptionsAreReportedAndRetried) {
  start();
  ASSERT_TRUE(monitor->select("broken"));
  ASSERT_TRUE(wait_until([&] { return monitor->status().error.has_value(); }));
  EXPECT_EQ(monitor->status().error,
            texts::Notice(texts::NoticeKind::audio_device_missing, {"broken"}));
  EXPECT_FALSE(monitor->status().ambiguous);
  // Retried after each wait, logged once.
  ASSERT_TRUE(wait_until([&] { return script.opens().size() >= 2; }));
  // The second failure carries the same fields as the first, so it is not a change and adds no
  // line.
  EXPECT_EQ(logs.texts_starting_with("VELSOR_MIC_STATE").size(), 1u);

  // Two devices answer to the selection: the status says so, until another selection.
  ASSERT_TRUE(monitor->select("twins"));
  ASSERT_TRUE(wait_until([&] { return monitor->status().error.has_value(); }));
  EXPECT_TRUE(monitor->status().ambiguous);

  ASSERT_TRUE(monitor->select("usb"));
  // Checked without waiting: `select` itself clears the old result, before the follower has opened
  // anything.
  EXPECT_FALSE(monitor->status().ambiguous);
  ASSERT_TRUE(wait_until([&] { return monitor->status().ready; }));
  EXPECT_FALSE(monitor->status().ambiguous);
  {
    std::lock_guard lock(script.mutex);
    // Ends the live "usb" stream as an interruption would; the two failed selections before it
    // left no status here.
    script.statuses.back()->advance_from_live(audio::StreamState::error);
  }
  ASSERT_TRUE(wait_until([&] { return monitor->status().losses == 1; }));
  // The count of losses stays after the reopening, so waiting for it first makes sure that this
  // `ready` belongs to the new stream.
  ASSERT_TRUE(wait_until([&] { return monitor->status().ready; }));
  // The interruption is looked up in the log because the status may show it only briefly before
  // the reconnection replaces it.
  const auto lines = logs.texts_starting_with("VELSOR_MIC_STATE");
  EXPECT_NE(
      std::ranges::find(lines,
                        "VELSOR_MIC_STATE selected=Some(\"usb\") ready=false "
                        "error=Some(\"The selected microphone was interrupted; reconnecting\")"),
      lines.end());

  ASSERT_TRUE(monitor->select(std::nullopt));
  ASSERT_TRUE(wait_until([&] {
    auto s = monitor->status();
    return s.version > 0 && !s.selection && !s.ready && !s.error;
  }));
}

TEST_F(Microphone, DroppingTheHandleJoinsTheFollower) {
  start();
  auto live = [] {
    auto names = live_thread_names();
    return std::ranges::count(names, std::string("velsor-microphone-follow"));
  };
  EXPECT_EQ(live(), 1);
  monitor.reset();
  // Read at once, with no wait: `reset` must return only after the thread has ended.
  EXPECT_EQ(live(), 0);
}

}  // namespace
}  // namespace velsor::devices
