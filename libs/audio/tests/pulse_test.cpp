// The engine against a real, private PulseAudio daemon: null sinks as speakers and cables, a
// remap source as a microphone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "signal_level.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::audio {
namespace {

using test::wait_until;
using velsor::testing::PulseServer;

// Each test gets its own daemon with two null sinks and a microphone that is a remap of the
// cable's monitor. The devices are added before the controller is spawned, and every step asserts,
// so a failed setup stops the test at its cause.
class PulseAudioEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    auto speakers = server->add_null_sink("velsor_speakers", "Velsor_Speakers");
    ASSERT_TRUE(speakers) << speakers.error();
    auto cable = server->add_null_sink("velsor_cable", "Velsor_Cable");
    ASSERT_TRUE(cable) << cable.error();
    // Kept so that a test can unload the cable while streams run on it, which also takes down its
    // monitor and the microphone built on that.
    cable_module = *cable;
    auto mic = server->add_remap_source("velsor_mic", "velsor_cable.monitor", "Velsor_Mic");
    ASSERT_TRUE(mic) << mic.error();
    auto made = AudioController::spawn();
    ASSERT_TRUE(made) << made.error();
    controller.emplace(std::move(*made));
  }
  // The controller goes while the daemon still runs; the server is destroyed later, with the
  // fixture. Resetting an empty optional does nothing, so this also holds when SetUp stopped
  // early.
  void TearDown() override { controller.reset(); }

  std::unique_ptr<PulseServer> server;
  std::optional<AudioController> controller;
  std::uint32_t cable_module = 0;
};

// Matches the id exactly and returns a pointer into the caller's vector, or null if nothing
// matches. The pointer is good only while that vector lives unchanged, so the tests keep the list
// in a local and check for null before reading a field.
const AudioDevice* find(const std::vector<AudioDevice>& devices, const std::string& id) {
  for (const auto& d : devices) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

TEST_F(PulseAudioEngine, ListsTheServersDevicesWithStableIds) {
  auto outputs = controller->enumerate_devices(true);
  ASSERT_TRUE(outputs) << outputs.error();
  const AudioDevice* speakers = find(*outputs, "velsor_speakers");
  ASSERT_NE(speakers, nullptr);
  EXPECT_EQ(speakers->name, "Velsor_Speakers");
  EXPECT_EQ(speakers->default_rate, 48000u);
  EXPECT_EQ(speakers->max_channels, 2);
  EXPECT_TRUE(speakers->is_output);
  ASSERT_NE(find(*outputs, "velsor_cable"), nullptr);

  auto inputs = controller->enumerate_devices(false);
  ASSERT_TRUE(inputs) << inputs.error();
  ASSERT_NE(find(*inputs, "velsor_speakers.monitor"), nullptr);
  const AudioDevice* mic = find(*inputs, "velsor_mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->name, "Velsor_Mic");
  // The remap source was added without a channel count and is listed as mono, unlike the stereo
  // sinks.
  EXPECT_EQ(mic->max_channels, 1);
  EXPECT_FALSE(mic->is_output);

  auto again = controller->enumerate_devices(true);
  ASSERT_TRUE(again);
  std::vector<std::string> first_ids, second_ids;
  for (const auto& d : *outputs) first_ids.push_back(d.id);
  for (const auto& d : *again) second_ids.push_back(d.id);
  // Comparing whole vectors requires the same ids in the same order, not just the same set.
  EXPECT_EQ(first_ids, second_ids);
}

using testing::rms;

TEST_F(PulseAudioEngine, ATonePlayedOnASinkIsCapturedOnItsMonitor) {
  auto [tx, rx] = chan::bounded<CaptureChunk>(512);
  auto input = controller->open_input(DeviceSelector::by_id("velsor_speakers.monitor"),
                                      mic_chunk_sender(std::move(tx)));
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->rate, 48000u);
  EXPECT_EQ(input->channels, 2);
  ASSERT_TRUE(input->capture);

  auto playback = Playback::create(5'760'000, 0, 0);
  auto output = controller->open_output(DeviceSelector::by_id("velsor_speakers"), playback);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->rate, 48000u);
  // The input above was opened first on this fresh controller, so this is its second stream.
  EXPECT_EQ(output->stream_id, 2u);
  std::vector<float> tone(48000 * 20);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] =
        0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 48000.0));
  }
  // The ring must take the whole 20 s of mono tone, 960,000 samples. A partial push would let the
  // sound run out while the loop below is still collecting.
  ASSERT_EQ(playback->push(tone, playback->generation()).count, tone.size());

  // Wait for sound, then judge whole chunks of it. A busy machine can make the server miss a
  // beat (a chunk with a silent gap), so the level is the median and the pitch is judged on the
  // clean chunks.
  std::vector<CaptureChunk> loud;
  // Bounds the whole wait, since each receive may time out after a second without a chunk.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (loud.size() < 25 && std::chrono::steady_clock::now() < deadline) {
    auto chunk = rx.recv_timeout(std::chrono::seconds(1));
    if (!chunk) continue;
    ASSERT_EQ(chunk->samples.size(), 1920u);  // 20 ms of stereo 48 kHz
    ASSERT_EQ(chunk->channels, 2);
    // The tone's RMS is about 0.354, so 0.2 tells it from silence. After the first loud chunk,
    // quiet ones are kept too: dropping them would break the comparison of neighbouring start
    // frames below.
    if (rms(chunk->samples) > 0.2 || !loud.empty()) loud.push_back(std::move(*chunk));
  }
  ASSERT_EQ(loud.size(), 25u) << "no tone arrived";
  loud.erase(loud.begin());  // the first may start mid-chunk
  // The RMS of a sine is its amplitude over the square root of two, here about 0.354.
  const double expected = 0.5 / std::sqrt(2.0);
  std::vector<double> levels;
  std::vector<int> pitches;  // zero crossings of the chunks at the right level
  for (std::size_t n = 0; n < loud.size(); ++n) {
    const auto& s = loud[n].samples;
    int crossings = 0;
    bool same_on_both = true;
    for (std::size_t i = 0; i < s.size(); i += 2) {
      // Samples are interleaved, so i - 2 is the previous sample of the same channel; the first
      // frame has none to compare with.
      if (i >= 2 && (s[i - 2] < 0) != (s[i] < 0)) ++crossings;
      same_on_both = same_on_both && std::abs(s[i] - s[i + 1]) < 1e-3f;
    }
    EXPECT_TRUE(same_on_both) << "the mono ring plays on both channels";
    levels.push_back(rms(s));
    // Only chunks between about 0.324 and 0.384 count for pitch, as a silent gap would remove
    // crossings.
    if (std::abs(levels.back() - expected) < 0.03) pitches.push_back(crossings);
    ASSERT_TRUE(loud[n].start_frame.has_value());
    if (n > 0) {
      // Consecutive unless the capture queue overflowed (a starved worker on a busy machine).
      if (input->capture->dropped_frames.load() == 0) {
        // 960 frames are 20 ms at 48 kHz: a chunk starting at frame 4800 is followed by one at
        // 5760.
        EXPECT_EQ(*loud[n].start_frame, *loud[n - 1].start_frame + 960);
      } else {
        // Lost chunks leave gaps in the numbering, but it must still rise.
        EXPECT_GT(*loud[n].start_frame, *loud[n - 1].start_frame);
      }
    }
  }
  // Only the middle element needs its sorted place: with 24 levels, index 12 holds the 13th
  // smallest.
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  EXPECT_NEAR(levels[levels.size() / 2], expected, 0.03);
  // Guards the median below against an empty or tiny set.
  ASSERT_GE(pitches.size(), 5u);
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  // Each period crosses zero twice, so 8.8 periods give 17.6; whole counts from 16 to 19 pass.
  EXPECT_NEAR(pitches[pitches.size() / 2], 17.6, 2.0);  // 8.8 periods of 440 Hz in 20 ms
  EXPECT_GT(output->status->played_frames.load(), 0u);
  EXPECT_EQ(output->status->state.load(), static_cast<std::uint8_t>(StreamState::started));
}

TEST_F(PulseAudioEngine, UnloadingASinkEndsItsStreamsAsADeviceLoss) {
  auto playback = Playback::create(48000, 0, 0);
  auto output = controller->open_output(DeviceSelector::by_id("velsor_cable"), playback);
  ASSERT_TRUE(output) << output.error();
  auto input = controller->open_input(DeviceSelector::by_id("velsor_mic"), [](CaptureChunk) {});
  ASSERT_TRUE(input) << input.error();
  // The output must be running before its sink goes, so that the end seen below is the loss of a
  // live stream.
  ASSERT_TRUE(wait_until([&] { return output->status->callbacks.load() > 0; }));

  ASSERT_TRUE(server->unload_module(cable_module));
  ASSERT_TRUE(wait_until([&] { return output->has_ended(); }, std::chrono::seconds(20)));
  EXPECT_EQ(output->status->state.load(), static_cast<std::uint8_t>(StreamState::error));
  // The remap source on its monitor went with it.
  ASSERT_TRUE(wait_until([&] { return input->has_ended(); }, std::chrono::seconds(20)));

  // The owner closes the ended streams; the device can come back and be opened again.
  {
    // Moving the streams into locals destroys them at the end of this block, before the sink of
    // the same name is added again.
    auto closed_out = std::move(*output);
    auto closed_in = std::move(*input);
  }
  ASSERT_TRUE(server->add_null_sink("velsor_cable", "Velsor_Cable"));
  auto reopened = controller->open_output(DeviceSelector::by_id("velsor_cable"), playback);
  ASSERT_TRUE(reopened) << reopened.error();
  // The first output and the input were streams one and two; closing them does not free their ids
  // for reuse.
  EXPECT_EQ(reopened->stream_id, 3u);
  EXPECT_FALSE(reopened->has_ended());
}

}  // namespace
}  // namespace velsor::audio
