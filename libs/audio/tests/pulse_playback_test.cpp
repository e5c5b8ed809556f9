// Translated speech through the playback feed and the speak monitor, on a private PulseAudio
// daemon: what a null sink plays is captured on its monitor source and judged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

#include "signal_level.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/task.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/audio/worker.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::audio {
namespace {

using async::Task;
using velsor::testing::PulseServer;

constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.5;

// 20 ms chunks of a 1 kHz tone at `rate`, 16-bit.
std::vector<PlaybackChunk> tone_chunks(std::uint32_t rate, std::size_t count) {
  std::vector<PlaybackChunk> chunks;
  const std::size_t n = rate / 50;
  for (std::size_t c = 0; c < count; ++c) {
    PlaybackChunk chunk{rate, std::vector<std::int16_t>(n)};
    for (std::size_t i = 0; i < n; ++i) {
      const double t = double(c * n + i) / rate;
      chunk.samples[i] =
          std::int16_t(32767.0 * kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t));
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

using testing::rms;

// Zero crossings of the first channel of one stereo chunk.
int crossings(const std::vector<float>& s) {
  int n = 0;
  for (std::size_t i = 2; i < s.size(); i += 2) n += (s[i - 2] < 0) != (s[i] < 0);
  return n;
}

class PulsePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(server->add_null_sink("velsor_listen", "Velsor_Listen"));
    auto made = AudioController::spawn();
    ASSERT_TRUE(made) << made.error();
    controller.emplace(std::move(*made));
    auto rt = async::Runtime::start("velsor-test-engine", 2);
    ASSERT_TRUE(rt) << rt.error();
    runtime.emplace(std::move(*rt));
  }
  void TearDown() override {
    runtime.reset();
    controller.reset();
  }

  // Median level and pitch (zero crossings per 20 ms) of `wanted` loud chunks captured on the
  // sink's monitor; waits for sound with a generous bound.
  struct Heard {
    double level = 0;
    int pitch = 0;
    std::size_t chunks = 0;
  };
  Heard hear(chan::Receiver<CaptureChunk>& rx, std::size_t wanted) {
    std::vector<double> levels;
    std::vector<int> pitches;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool started = false;
    while (levels.size() < wanted && std::chrono::steady_clock::now() < deadline) {
      auto chunk = rx.recv_timeout(std::chrono::seconds(1));
      if (!chunk) continue;
      const double level = rms(chunk->samples);
      if (level < 0.2) continue;
      if (!started) {  // the first may start mid-chunk
        started = true;
        continue;
      }
      levels.push_back(level);
      pitches.push_back(crossings(chunk->samples));
    }
    Heard heard;
    heard.chunks = levels.size();
    if (levels.empty()) return heard;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    heard.level = levels[levels.size() / 2];
    heard.pitch = pitches[pitches.size() / 2];
    return heard;
  }

  void expect_no_audio_of_another_source_after_removal(const std::string& mic_name,
                                                       const std::string& room);

  std::unique_ptr<PulseServer> server;
  std::optional<AudioController> controller;
  std::optional<async::Runtime> runtime;
};

TEST_F(PulsePlayback, TranslatedSpeechAt24kHzPlaysAtItsOwnPitchOnA48kHzOutput) {
  auto [chunk_tx, chunk_rx] = chan::bounded<CaptureChunk>(512);
  auto input = controller->open_input(DeviceSelector::by_id("velsor_listen.monitor"),
                                      mic_chunk_sender(std::move(chunk_tx)));
  ASSERT_TRUE(input) << input.error();
  auto playback = Playback::create(5'760'000, 0, 0);
  auto output = controller->open_output(DeviceSelector::by_id("velsor_listen"), playback);
  ASSERT_TRUE(output) << output.error();
  ASSERT_EQ(output->rate, 48000u);

  auto gate = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto feed = spawn_playback_feed(runtime->executor(), playback, gate, 0, std::nullopt);
  runtime->spawn([](async::chan::Sender<PlaybackChunk> feed) -> Task<void> {
    for (auto& chunk : tone_chunks(24000, 250)) co_await feed.send(std::move(chunk));
  }(std::move(feed)));

  const Heard heard = hear(chunk_rx, 25);
  ASSERT_EQ(heard.chunks, 25u) << "no tone arrived\n" << server->log();
  EXPECT_NEAR(heard.level, kToneAmplitude / std::sqrt(2.0), 0.03);
  EXPECT_NEAR(heard.pitch, 40, 2) << "20 periods of 1 kHz in 20 ms";
}

TEST_F(PulsePlayback, TheSpeakMonitorIsHeardOnTheListenOutput) {
  auto [chunk_tx, chunk_rx] = chan::bounded<CaptureChunk>(512);
  auto input = controller->open_input(DeviceSelector::by_id("velsor_listen.monitor"),
                                      mic_chunk_sender(std::move(chunk_tx)));
  ASSERT_TRUE(input) << input.error();

  auto speak_generation = std::make_shared<std::atomic<std::uint64_t>>(3);
  auto monitor = Monitor::create(speak_generation, true, 100);
  // The listen output plays nothing of its own; the monitor is mixed on top of its silence.
  auto listen = Playback::create(5'760'000, 0, 0);
  auto output =
      controller->open_output_monitored(DeviceSelector::by_id("velsor_listen"), listen, monitor);
  ASSERT_TRUE(output) << output.error();
  EXPECT_TRUE(monitor->output_ready());
  ASSERT_TRUE(monitor->playback()->format());
  EXPECT_EQ(monitor->playback()->format()->rate, 48000u);

  // The speak direction's own ring (its device is not part of this test).
  auto speak = Playback::create(5'760'000, 0, 0);
  speak->set_format(48000, 2);
  auto [feed, monitor_rx] = monitor->open_feed();
  runtime->spawn(run_monitor(std::move(monitor_rx), monitor));
  auto chunks = spawn_playback_feed(runtime->executor(), speak, speak_generation, 3, feed);
  runtime->spawn([](async::chan::Sender<PlaybackChunk> feed) -> Task<void> {
    for (auto& chunk : tone_chunks(24000, 150)) {
      co_await feed.send(std::move(chunk));
      co_await async::sleep_for(std::chrono::milliseconds(20));  // at the speed of speech
    }
  }(std::move(chunks)));

  const Heard heard = hear(chunk_rx, 20);
  ASSERT_EQ(heard.chunks, 20u) << "the monitor was not heard\n" << server->log();
  EXPECT_NEAR(heard.level, kToneAmplitude / std::sqrt(2.0), 0.05);
  EXPECT_NEAR(heard.pitch, 40, 2);
  EXPECT_EQ(monitor->queued_generation(), 3u);
}

// Translated speech meant for one device never plays on another: when the output's own sink
// goes, nothing of what was buffered for it is heard on the default sink, which the server would
// otherwise move the stream to. The default sink's monitor is recorded throughout; the figure is
// what of the tone reached it.
TEST_F(PulsePlayback, NothingOfAVanishedOutputsAudioPlaysOnTheDefaultSink) {
  ASSERT_TRUE(server->add_null_sink("speakers", "Speakers"));
  ASSERT_TRUE(server->pactl({"set-default-sink", "speakers"}));
  auto cable = server->add_null_sink("velsor_virtual_mic", "Velsor_Virtual_Mic");
  ASSERT_TRUE(cable) << cable.error();
  auto [chunk_tx, chunk_rx] = chan::bounded<CaptureChunk>(4096);
  auto speakers = controller->open_input(DeviceSelector::by_id("speakers.monitor"),
                                         mic_chunk_sender(std::move(chunk_tx)));
  ASSERT_TRUE(speakers) << speakers.error();
  // The monitor of an idle sink delivers its first data late: it is heard before anything else.
  ASSERT_TRUE(chunk_rx.recv_timeout(std::chrono::seconds(30))) << server->log();

  auto playback = Playback::create(5'760'000, 0, 0);
  auto output = controller->open_output(DeviceSelector::by_id("velsor_virtual_mic"), playback);
  ASSERT_TRUE(output) << output.error();
  auto gate = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto feed = spawn_playback_feed(runtime->executor(), playback, gate, 0, std::nullopt);
  runtime->spawn([](async::chan::Sender<PlaybackChunk> feed) -> Task<void> {
    for (auto& chunk : tone_chunks(48000, 1500)) co_await feed.send(std::move(chunk));
  }(std::move(feed)));
  // Half a second of the tone played: the server holds as much of it as the stream buffers.
  constexpr std::uint64_t kPlayedFirst = 24000;
  ASSERT_TRUE(velsor::test::wait_until([&] {
    return output->status->played_frames.load() > kPlayedFirst;
  })) << server->log();

  // What the default sink played so far, then from the sink's removal on, a second of it.
  constexpr float kLoud = 0.05F;
  const auto loud_frames = [&](const CaptureChunk& chunk) {
    std::size_t loud = 0;
    const std::size_t channels = std::max<std::size_t>(chunk.channels, 1);
    for (std::size_t i = 0; i + channels <= chunk.samples.size(); i += channels) {
      bool any = false;
      for (std::size_t c = 0; c < channels; ++c)
        any = any || std::abs(chunk.samples[i + c]) > kLoud;
      loud += any ? 1 : 0;
    }
    return loud;
  };
  std::size_t before = 0;
  for (auto chunk = chunk_rx.recv_timeout(std::chrono::milliseconds(0)); chunk;
       chunk = chunk_rx.recv_timeout(std::chrono::milliseconds(0))) {
    before += loud_frames(*chunk);
  }
  EXPECT_EQ(before, 0u) << "the tone played on the default sink before its sink went";

  ASSERT_TRUE(server->unload_module(*cable));
  ASSERT_TRUE(
      velsor::test::wait_until([&] { return output->has_ended(); }, std::chrono::seconds(20)))
      << server->log();
  constexpr std::size_t kHeardAfter = 48000;
  std::size_t frames = 0;
  std::size_t leaked = 0;
  while (frames < kHeardAfter) {
    auto chunk = chunk_rx.recv_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(chunk) << "the default sink's monitor stopped\n" << server->log();
    frames += chunk->samples.size() / std::max<std::size_t>(chunk->channels, 1);
    leaked += loud_frames(*chunk);
  }
  std::printf("leaked onto the default sink: %.1f ms\n", double(leaked) / 48.0);
  EXPECT_EQ(leaked, 0u) << double(leaked) / 48.0 << " ms of the tone played on the default sink";
}

TEST_F(PulsePlayback, NoAudioOfAnotherSourceReachesTheConsumerAfterItsSourceIsRemoved) {
  // With and without the device watch: the watch's notice travels on a connection of its own and
  // may come late on a busy machine, so the stream must not rely on it.
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "with the device watch" : "without the device watch");
    if (!watched) {
      AudioBackend unwatched;
      unwatched.start_watch = nullptr;
      controller.reset();
      auto made = AudioController::spawn_with(unwatched);
      ASSERT_TRUE(made) << made.error();
      controller.emplace(std::move(*made));
    }
    expect_no_audio_of_another_source_after_removal(watched ? "velsor_mic" : "velsor_mic_2",
                                                    watched ? "velsor_room" : "velsor_room_2");
  }
}

void PulsePlayback::expect_no_audio_of_another_source_after_removal(const std::string& mic_name,
                                                                    const std::string& room) {
  // The microphone listens to a silent room; another source plays a loud tone and is the
  // default, so the server moves the capture there when the microphone goes.
  ASSERT_TRUE(server->add_null_sink(room, room));
  auto mic = server->add_remap_source(mic_name, room + ".monitor", mic_name, 2);
  ASSERT_TRUE(mic) << mic.error();
  ASSERT_TRUE(server->pactl({"set-default-source", "velsor_listen.monitor"}));
  auto loud = Playback::create(5'760'000, 0, 0);
  auto speaker = controller->open_output(DeviceSelector::by_id("velsor_listen"), loud);
  ASSERT_TRUE(speaker) << speaker.error();
  std::vector<float> tone(48000 * 30);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000));
  }
  loud->push(tone, loud->generation());

  auto [tx, rx] = chan::bounded<CaptureChunk>(4096);
  auto input =
      controller->open_input(DeviceSelector::by_id(mic_name), mic_chunk_sender(std::move(tx)));
  ASSERT_TRUE(input) << input.error();
  // Wait for the microphone's (silent) audio to flow.
  for (int got = 0; got < 10;) {
    auto chunk = rx.recv_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(chunk) << "no audio from the microphone";
    EXPECT_LT(rms(chunk->samples), 0.01);
    ++got;
  }
  ASSERT_TRUE(server->unload_module(*mic));
  std::size_t loud_chunks = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!input->has_ended() && std::chrono::steady_clock::now() < deadline) {
    if (auto chunk = rx.recv_timeout(std::chrono::milliseconds(50))) {
      loud_chunks += rms(chunk->samples) > 0.05;
    }
  }
  ASSERT_TRUE(input->has_ended()) << "the lost microphone's stream did not end";
  while (auto chunk = rx.recv_timeout(std::chrono::milliseconds(200))) {
    loud_chunks += rms(chunk->samples) > 0.05;
  }
  EXPECT_EQ(loud_chunks, 0u) << "the other source's audio reached the consumer";
}

TEST_F(PulsePlayback, AControllerReachesARestartedServerWithoutARestartOfItsOwn) {
  auto before = controller->enumerate_devices(true);
  ASSERT_TRUE(before) << before.error();
  ASSERT_FALSE(before->empty());
  auto playback = Playback::create(48000, 0, 0);
  auto old_output = controller->open_output(DeviceSelector::by_id("velsor_listen"), playback);
  ASSERT_TRUE(old_output) << old_output.error();

  // The server goes away with a stream still open on it and comes back at its address, as an
  // upgrade or a crash brings it back. A new server elsewhere would change the environment
  // while the controller's thread reads it.
  auto restarted = server->restart();
  ASSERT_TRUE(restarted) << restarted.error();
  ASSERT_TRUE(server->add_null_sink("velsor_back", "Velsor_Back"));

  const auto lists_it = [&] {
    auto devices = controller->enumerate_devices(true);
    return devices && std::any_of(devices->begin(), devices->end(), [](const AudioDevice& d) {
             return d.id == "velsor_back";
           });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool listed = false;
  while (!(listed = lists_it()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listed) << "the controller still lists the old server's devices";
  auto output = controller->open_output(DeviceSelector::by_id("velsor_back"), playback);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->rate, 48000u);
  old_output = std::move(output);  // closing the old stream releases the old context
}

// A server that goes away again soon after the controller reached it anew (its services
// restarted one after the other, a second restart) is listed on the first list asked for after
// it is back, as a venue's device check asks for one before its start: the controller does not
// answer with the gone server's empty list until a back-off has passed.
TEST_F(PulsePlayback, AServerRestartedTwiceInARowIsListedOnTheFirstListAfterEach) {
  const auto server_lists_it = [&] {
    auto sinks = server->pactl({"list", "short", "sinks"});
    return sinks && sinks->find("velsor_listen") != std::string::npos;
  };
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    auto restarted = server->restart();
    ASSERT_TRUE(restarted) << restarted.error();
    ASSERT_TRUE(test::wait_until(server_lists_it, velsor::testing::kPulseBound)) << server->log();
    auto devices = controller->enumerate_devices(true);
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_TRUE(std::any_of(devices->begin(),
                            devices->end(),
                            [](const AudioDevice& d) { return d.id == "velsor_listen"; }))
        << devices->size() << " devices listed";
  }
}

}  // namespace
}  // namespace velsor::audio
