// Stream status and the callbacks a device stream hands to the library, driven through the fake
// library's streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "callbacks.hpp"
#include "live_threads.hpp"
#include "recording_monitor.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/fake_cubeb.hpp"

namespace velsor::audio {
namespace {

using fake::FakeCubeb;
using fake::FakeDevice;
using test::wait_until;
using testing::RecordingMonitor;

// Each case puts a fresh status into one state, sends a single event through a StateWatcher and
// checks where it ends up. The numbers are 0 created, 1 started, 2 stopped, 3 error, 4 drained and
// 5 device-changed. A library state the watcher does not know, the 7 below, counts as an error.
TEST(StreamStatus, EndedStatesStayAndOnlyDeviceChangeOverwrites) {
  struct Case {
    std::uint8_t from;
    int reported;  // a library state, or -1 for the device-changed notice
    std::uint8_t to;
  };
  const Case cases[] = {
      {0, CUBEB_STATE_STARTED, 1},
      {1, CUBEB_STATE_STOPPED, 2},
      {1, CUBEB_STATE_DRAINED, 4},
      {1, CUBEB_STATE_ERROR, 3},
      {0, 7, 3},
      {4, CUBEB_STATE_STOPPED, 4},
      {3, CUBEB_STATE_STARTED, 3},
      {2, -1, 5},
      {0, -1, 5},
  };
  for (const Case& c : cases) {
    auto status = StreamStatus::create();
    auto running = std::make_shared<std::atomic<bool>>(true);
    status->state = c.from;
    StateWatcher watcher(status, running);
    if (c.reported < 0) {
      watcher.on_device_changed();
    } else {
      watcher.on_state(c.reported);
    }
    EXPECT_EQ(status->state.load(), c.to) << int(c.from) << " " << c.reported;
    // The flag starts as true in every case, so for an ended state the watcher has to clear it
    // even where the state itself does not move, as when a stop is reported to a drained stream (4
    // stays 4).
    EXPECT_EQ(running->load(), !is_ended_state(c.to));
    EXPECT_EQ(status->has_ended(), c.to >= 2);
  }
}

// A successful start moves 0 to 1 and a failed one takes 0 or 1 to 3, while 4 and 5 stay whatever
// the result, so a late answer from the start cannot hide how the stream ended.
TEST(StreamStatus, MarkStartedMovesOnlyLiveStates) {
  struct Case {
    std::uint8_t from;
    bool ok;
    std::uint8_t to;
  };
  for (const Case& c : {Case{0, true, 1},
                        Case{1, false, 3},
                        Case{4, true, 4},
                        Case{0, false, 3},
                        Case{5, false, 5}}) {
    StreamStatus status;
    status.state = c.from;
    status.mark_started(c.ok);
    EXPECT_EQ(status.state.load(), c.to);
  }
  EXPECT_EQ(stream_state_name(0), "created");
  EXPECT_EQ(stream_state_name(5), "device-changed");
  // A number outside the known states reads as "created" too.
  EXPECT_EQ(stream_state_name(9), "created");
}

// Gives the tests a fake library with one stereo input and one stereo output at 48000 Hz, and a
// device watch that is fired by hand. The quotes in the output's name are there for the
// diagnostics line, which has to escape them.
class StreamCallbacks : public ::testing::Test {
 protected:
  StreamCallbacks() {
    cubeb.set_devices({FakeDevice{"mic", "Mic", 48000, 2}},
                      {FakeDevice{"spk", "Desk \"A\"", 48000, 2}});
  }
  // The backend gets the address of the environment, not a copy. The tests declare their map
  // before the controller, or use the fixture's, so the map outlives the controller.
  AudioController spawn(const MapEnv& with_env, const char* backend_name = kCubebBackendName) {
    AudioBackend b;
    b.backend_name = backend_name;
    b.cubeb = &FakeCubeb::api();
    b.com = &FakeCubeb::com();
    b.start_watch = watch.starter();
    b.env = &with_env;
    auto controller = AudioController::spawn_with(b);
    EXPECT_TRUE(controller);
    return std::move(*controller);
  }

  // The locals of a test body are destroyed before these members, so controllers and stream
  // handles close while the fakes are still there.
  FakeCubeb cubeb;
  fake::FakeWatch watch;
  MapEnv env;
};

// Takes one output through a partly filled request, an empty queue, a request of zero frames and
// an ended stream, with the counters running on from step to step.
TEST_F(StreamCallbacks, OutputPlaysQueuedAudioThenSilence) {
  auto controller = spawn(env);
  auto playback = Playback::create(48000, 0, 0);
  auto handle = controller.open_output(DeviceSelector::by_id("spk"), playback);
  ASSERT_TRUE(handle);
  auto stream = cubeb.last_stream();
  stream->report(CUBEB_STATE_STARTED);
  EXPECT_EQ(handle->status->state.load(), 1);

  std::vector<float> queued(100, 0.25f);
  ASSERT_EQ(playback->push(queued, playback->generation()).count, 100u);
  // The 9.0 is a value that neither the queue nor silence produces, so a sample the callback
  // leaves unwritten fails the checks. The queue is mono: its 100 samples fill 100 stereo frames,
  // which is out[0] to out[199], and the other 760 samples must be zero.
  std::vector<float> out(960, 9.0f);
  EXPECT_EQ(stream->pull_output(out.data(), 480), 480);
  for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(out[i], 0.25f) << i;
  for (std::size_t i = 200; i < 960; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  // Played frames count what came from the queue, requested frames what the library asked for; the
  // gap of 380 is the silence filled in.
  EXPECT_EQ(handle->status->played_frames.load(), 100u);
  EXPECT_EQ(handle->status->requested_frames.load(), 480u);

  // Empty queue: silence, only the request counters move.
  std::fill(out.begin(), out.end(), 9.0f);
  EXPECT_EQ(stream->pull_output(out.data(), 480), 480);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 960);
  EXPECT_EQ(handle->status->played_frames.load(), 100u);
  EXPECT_EQ(handle->status->callbacks.load(), 2u);

  // Zero frames: nothing written, one callback counted.
  EXPECT_EQ(stream->pull_output(out.data(), 0), 0);
  EXPECT_EQ(handle->status->callbacks.load(), 3u);

  // Ended: silence without touching the queue.
  ASSERT_EQ(playback->push(queued, playback->generation()).count, 100u);
  stream->report(CUBEB_STATE_ERROR);
  std::fill(out.begin(), out.end(), 9.0f);
  EXPECT_EQ(stream->pull_output(out.data(), 480), 480);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 960);
  EXPECT_EQ(playback->queued_samples(), 100u);
  // Three requests of 480 frames make 1440: the one for zero frames adds nothing, and the one
  // after the error still counts although it left the queue alone.
  EXPECT_EQ(handle->status->requested_frames.load(), 1440u);
  EXPECT_TRUE(handle->has_ended());
}

// Follows one chunk from the library's callback to the receiver, then checks that a stop cuts off
// both new input and the chunk already delivered.
TEST_F(StreamCallbacks, InputFeedsTheChunkCallbackUntilTheStreamEnds) {
  auto controller = spawn(env);
  auto [tx, rx] = chan::bounded<CaptureChunk>(16);
  auto handle = controller.open_input(DeviceSelector::by_id("mic"), mic_chunk_sender(tx));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->capture);
  auto stream = cubeb.last_stream();
  EXPECT_TRUE(stream->input);
  std::vector<float> buffer(960 * 2);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i);
  // 960 frames of two channels are 1920 samples and 20 ms at 48000 Hz, enough for one chunk. The
  // rising values let the last sample, 1919, show that nothing was lost or shifted.
  EXPECT_EQ(stream->feed_input(buffer.data(), 960), 960);
  // The capture thread hands the chunk over, so the test has to wait for it.
  auto chunk = rx.recv_timeout(std::chrono::seconds(10));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->samples.size(), 1920u);
  EXPECT_EQ(chunk->samples[1919], 1919.0f);
  EXPECT_EQ(chunk->start_frame, 0u);
  EXPECT_EQ(chunk->rate, 48000u);
  EXPECT_TRUE(chunk->is_live());

  // A stopped stream discards its input and stops its worker; its chunks are no longer live.
  stream->report(CUBEB_STATE_STOPPED);
  // Whether a chunk is live follows its stream, not the moment of capture: the chunk that was live
  // above is not any more, though its samples are unchanged.
  EXPECT_FALSE(chunk->is_live());
  const auto accepted = handle->capture->accepted_frames.load();
  stream->feed_input(buffer.data(), 960);
  EXPECT_EQ(handle->capture->accepted_frames.load(), accepted);
  // Both callbacks count as requested, 2 times 960, although the second one's frames were
  // discarded.
  EXPECT_EQ(handle->status->requested_frames.load(), 1920u);
}

// The controller's inputs are handed over by one capture thread, which ends with the last.
TEST_F(StreamCallbacks, InputsShareOneCaptureThreadThatEndsWithTheLast) {
  cubeb.set_devices({FakeDevice{"mic", "Mic", 48000, 2}, FakeDevice{"line", "Line", 48000, 1}}, {});
  auto controller = spawn(env);
  auto [mic_tx, mic_rx] = chan::bounded<CaptureChunk>(16);
  auto [line_tx, line_rx] = chan::bounded<CaptureChunk>(16);
  // The handles sit in optionals so that the test can close the inputs one at a time.
  std::optional<AudioStreamHandle> mic(
      *controller.open_input(DeviceSelector::by_id("mic"), mic_chunk_sender(mic_tx)));
  auto mic_stream = cubeb.last_stream();
  std::optional<AudioStreamHandle> line(
      *controller.open_input(DeviceSelector::by_id("line"), mic_chunk_sender(line_tx)));
  auto line_stream = cubeb.last_stream();
  EXPECT_EQ(live_threads_named("velsor-capture"), 1u);
  std::vector<float> buffer(960 * 2, 0.5f);
  EXPECT_EQ(mic_stream->feed_input(buffer.data(), 960), 960);
  EXPECT_EQ(line_stream->feed_input(buffer.data(), 960), 960);
  auto heard = mic_rx.recv_timeout(std::chrono::seconds(10));
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->samples.size(), 1920u);
  heard = line_rx.recv_timeout(std::chrono::seconds(10));
  ASSERT_TRUE(heard);
  // This device is mono, so the same 960 frames are only 960 samples, the first half of the
  // buffer.
  EXPECT_EQ(heard->samples.size(), 960u);
  mic.reset();
  EXPECT_EQ(live_threads_named("velsor-capture"), 1u);
  line.reset();
  // Checked without waiting, so closing the last input has to see the thread out before it
  // returns.
  EXPECT_EQ(live_threads_named("velsor-capture"), 0u);
  // An input opened afterwards has a thread again.
  auto again = controller.open_input(DeviceSelector::by_id("line"), [](CaptureChunk) {});
  ASSERT_TRUE(again);
  EXPECT_EQ(live_threads_named("velsor-capture"), 1u);
}

// An input opened on a feed is handed over by whoever drains the feed, never by the
// controller's capture thread; closing it releases its output.
TEST_F(StreamCallbacks, AnInputOnAFeedIsHandedOverByItsConsumer) {
  auto controller = spawn(env);
  auto feed = CaptureFeed::create(env);
  auto [tx, rx] = chan::bounded<CaptureChunk>(16);
  // The sender is moved in, which leaves the input as its only owner. With a copy kept here, the
  // receiver could not report "closed" at the end of the test.
  std::optional<AudioStreamHandle> mic(
      *controller.open_input(DeviceSelector::by_id("mic"), mic_chunk_sender(std::move(tx)), feed));
  auto stream = cubeb.last_stream();
  EXPECT_EQ(live_threads_named("velsor-capture"), 0u);
  std::vector<float> buffer(960 * 2, 0.5f);
  EXPECT_EQ(stream->feed_input(buffer.data(), 960), 960);
  // Feeding the stream only queues the audio; the chunk callback has not run yet.
  EXPECT_EQ(rx.try_recv().error(), chan::RecvError::empty);
  // The drain calls the chunk callback on this thread, so the chunk can be taken straight
  // afterwards without a wait.
  EXPECT_TRUE(feed->drain());
  auto heard = rx.try_recv();
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->samples.size(), 1920u);
  EXPECT_TRUE(heard->is_live());
  mic.reset();
  // Closing the handle ends the life of chunks already received, just as a reported stop does.
  EXPECT_FALSE(heard->is_live());
  EXPECT_EQ(rx.try_recv().error(), chan::RecvError::closed);
  EXPECT_EQ(live_threads_named("velsor-capture"), 0u);
}

// Removes the output first and the input later, firing the watch after each change, to show that
// only the streams of the missing device end, and that they end as an error rather than as a
// device change.
TEST_F(StreamCallbacks, AVanishedDeviceEndsItsStreamsAfterTheWatchFires) {
  auto controller = spawn(env);
  auto out = controller.open_output(DeviceSelector::by_id("spk"), Playback::create(4800, 0, 0));
  auto in = controller.open_input(DeviceSelector::by_id("mic"), [](CaptureChunk) {});
  ASSERT_TRUE(out && in);
  cubeb.last_stream()->report(CUBEB_STATE_STARTED);
  cubeb.set_devices({FakeDevice{"mic", "Mic", 48000, 2}}, {});
  (*watch.fire)();
  // The check runs on the controller's own thread, so the result has to be waited for.
  ASSERT_TRUE(wait_until([&] { return out->has_ended(); }));
  EXPECT_EQ(out->status->state.load(), static_cast<std::uint8_t>(StreamState::error));
  EXPECT_FALSE(in->has_ended());
  cubeb.set_devices({}, {});
  (*watch.fire)();
  ASSERT_TRUE(wait_until([&] { return in->has_ended(); }));
}

TEST_F(StreamCallbacks, AWatchThatLostItsServerFallsBackToCheckingEverySecond) {
  auto controller = spawn(env);
  auto out = controller.open_output(DeviceSelector::by_id("spk"), Playback::create(4800, 0, 0));
  ASSERT_TRUE(out);
  // Set before the watch fires, so that the controller finds the connection gone when it handles
  // that event.
  watch.connected->store(false);
  (*watch.fire)();  // the watch's last word: its server is gone
  ASSERT_TRUE(wait_until([&] { return !out->has_ended(); }));
  // The device goes without any further event; the control thread notices by itself.
  cubeb.set_devices({FakeDevice{"mic", "Mic", 48000, 2}}, {});
  // Nothing fires the watch this time, so only the controller's own periodic check can notice. The
  // bound of 30 s leaves ample room for checks a second apart.
  ASSERT_TRUE(wait_until([&] { return out->has_ended(); }, std::chrono::seconds(30)));
  EXPECT_EQ(out->status->state.load(), static_cast<std::uint8_t>(StreamState::error));
}

// Covers a backend without the device-changed notice, one with it, and a registration of the
// notice that fails.
TEST_F(StreamCallbacks, DeviceChangeNoticeOnlyWhereTheBackendHasOne) {
  for (const char* backend : {"pulse", "audiounit"}) {
    cubeb.backend = backend;
    auto controller = spawn(env, backend);
    auto in = controller.open_input(DeviceSelector::by_id("mic"), [](CaptureChunk) {});
    ASSERT_TRUE(in);
    auto stream = cubeb.last_stream();
    const bool has_notice = std::string(backend) == "audiounit";
    ASSERT_EQ(stream->device_changed != nullptr, has_notice);
    if (has_notice) {
      // The stop comes first so that the notice has to overwrite a state that has already ended, 2
      // to 5.
      stream->report(CUBEB_STATE_STOPPED);
      stream->report_device_changed();
      EXPECT_EQ(in->status->state.load(), 5);
    }
  }
  // The fake still plays "audiounit" from the last pass of the loop, so opening an input tries to
  // register the notice, and this makes that fail. The open must then fail as a whole and destroy
  // the stream it had created.
  cubeb.register_result = CUBEB_ERROR_INVALID_PARAMETER;
  auto controller = spawn(env, "audiounit");
  auto failed = controller.open_input(DeviceSelector::by_id("mic"), [](CaptureChunk) {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "cubeb stream Mic at 48000 Hz / 2 channels: InvalidParameter");
  EXPECT_TRUE(cubeb.last_stream()->destroyed);
}

TEST_F(StreamCallbacks, DiagnosticsWriteAStateLinePerStream) {
  MapEnv diagnostics{{"VELSOR_AUDIO_DIAGNOSTICS", ""}};
  log::LogCapture logs;
  auto controller = spawn(diagnostics);
  auto playback = Playback::create(48000, 0, 0);
  auto out = controller.open_output(DeviceSelector::by_id("spk"), playback);
  auto in = controller.open_input(DeviceSelector::by_id("mic"), [](CaptureChunk) {});
  ASSERT_TRUE(out && in);
  // 4800 mono samples at 48000 Hz last 100 ms, the queued_ms expected of the output below.
  std::vector<float> queued(4800, 0.5f);
  playback->push(queued, playback->generation());
  // No callback is driven in this test, so the state is still "created" and the frame counts and
  // the callback time are zero.
  const std::string out_line =
      "VELSOR_CUBEB device=\"Desk \\\"A\\\"\" rate=48000 channels=2 state=created "
      "requested_frames=0 played_frames=0 queued_ms=100 max_callback_us=0";
  const std::string in_line =
      "VELSOR_CUBEB device=\"Mic\" rate=48000 channels=2 state=created requested_frames=0 "
      "played_frames=0 queued_ms=0 max_callback_us=0";
  // A line written before the push would show an empty queue, and lines may repeat, so the test
  // waits until each expected text has turned up at least once.
  ASSERT_TRUE(wait_until([&] {
    auto lines = logs.texts_starting_with("VELSOR_CUBEB");
    return std::count(lines.begin(), lines.end(), out_line) > 0 &&
           std::count(lines.begin(), lines.end(), in_line) > 0;
  }));
}

// The sleep lasts at least 1500 µs, so a measured callback cannot report less, while without
// diagnostics the maximum must stay at exactly 0.
TEST(CallbackTiming, MeasuredOnlyWithDiagnostics) {
  for (const bool diagnostics : {false, true}) {
    auto status = StreamStatus::create();
    {
      const CallbackTimer timer(diagnostics);
      std::this_thread::sleep_for(std::chrono::microseconds(1500));  // a slow callback's work
      timer.finish(*status);
    }
    if (diagnostics) {
      EXPECT_GE(status->max_callback_us.load(), 1500u);
    } else {
      EXPECT_EQ(status->max_callback_us.load(), 0u);
    }
  }
}

// Checks the order in which a monitor hears of its output: the mix is made first, then the format
// is given, and only then is the output ready. Closing the handle, at the end of the inner scope,
// takes the readiness back.
TEST_F(StreamCallbacks, MonitoredOutputTellsTheMonitorAndMixesIt) {
  auto monitor = std::make_shared<RecordingMonitor>();
  auto controller = spawn(env);
  {
    auto out = controller.open_output_monitored(
        DeviceSelector::by_id("spk"), Playback::create(4800, 0, 0), monitor);
    ASSERT_TRUE(out);
    EXPECT_EQ(monitor->events,
              (std::vector<std::string>{"mix 48000 2", "configure 48000 2", "ready"}));
    std::vector<float> buffer(8, 5.0f);
    cubeb.last_stream()->pull_output(buffer.data(), 4);
    // The queue is empty, so the 1.0 in all 8 samples (4 frames of 2 channels) comes from the
    // monitor's mix and not from playback.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 1.0f), 8);
  }
  EXPECT_EQ(monitor->events.back(), "not ready");

  // The RTC form tells its monitor when it is released; without one nothing is told.
  monitor->events.clear();
  {
    auto renderer = OutputRenderer::for_rtc(
        nullptr, Playback::create(10, 0, 0), StreamStatus::create(), monitor);
  }
  // Building the renderer in this form tells the monitor nothing; the single event comes from its
  // release.
  EXPECT_EQ(monitor->events, std::vector<std::string>{"not ready"});
}

// The library calls back through a C interface, which an exception must not cross, so the output
// has to catch what the mix throws.
TEST_F(StreamCallbacks, AFailingMixEndsTheStreamWithSilenceInsteadOfUnwinding) {
  struct ThrowingMonitor : OutputMonitor {
    void configure_output(std::uint32_t, std::uint32_t) override {}
    void set_output_ready(bool) override {}
    std::unique_ptr<OutputMix> new_mix(std::uint32_t, std::uint16_t) override {
      struct Throws : OutputMix {
        void mix_into(float*, std::uint32_t) override { throw std::runtime_error("mix failed"); }
      };
      return std::make_unique<Throws>();
    }
  };
  auto controller = spawn(env);
  auto playback = Playback::create(4800, 0, 0);
  auto out = controller.open_output_monitored(
      DeviceSelector::by_id("spk"), playback, std::make_shared<ThrowingMonitor>());
  ASSERT_TRUE(out);
  // Real audio is queued so that silence has to replace it: neither the 0.5 from the queue nor the
  // old 5.0 may remain in the buffer after the failure.
  playback->push(std::vector<float>(4, 0.5f), playback->generation());
  std::vector<float> buffer(8, 5.0f);
  // The full frame count is still returned, since the library takes a shorter one as a request to
  // drain; the failure shows in the stream's state instead.
  EXPECT_EQ(cubeb.last_stream()->pull_output(buffer.data(), 4), 4);
  EXPECT_EQ(buffer, std::vector<float>(8, 0.0f));
  EXPECT_EQ(out->status->state.load(), static_cast<std::uint8_t>(StreamState::error));
}

}  // namespace
}  // namespace velsor::audio
