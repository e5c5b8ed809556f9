// The voice reference recorder: the take's rules, its codes, and a real recording on the daemon.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "velsor/audio/recording.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::audio {
namespace {

using namespace recording_code;

// Makes one 20 ms interleaved chunk with the same value on every channel. The index sets the start
// time, so successive chunks join without a jump in phase: at 44.1 kHz a chunk has 882 frames and
// index 3 starts at frame 2646.
std::vector<float> tone_chunk(std::uint16_t channels, std::uint32_t rate, std::size_t index) {
  const std::size_t frames = rate / 50;
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = double(index * frames + f) / rate;
    const auto v = float(0.4 * std::sin(2 * std::numbers::pi * 440 * t));
    for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = v;
  }
  return out;
}

// Feeds `seconds` of 20 ms chunks.
void record(RecordingState& state, std::uint16_t channels, std::uint32_t rate, double seconds) {
  // Fractions of a chunk are cut off; 61 s gives 3050 chunks, numbered from 0 on each call.
  const auto chunks = static_cast<std::size_t>(seconds * 50);
  for (std::size_t i = 0; i < chunks; ++i)
    state.push(tone_chunk(channels, rate, i), channels, rate);
}

TEST(RecordingState, TenSecondsOfStereo48kGiveExactly240000Samples) {
  RecordingState state;
  state.push(tone_chunk(2, 48000, 0), 2, 48000);
  // Frames are counted, not samples: this chunk holds 1920 floats.
  EXPECT_EQ(state.frames, 960u);
  // The level follows the peak of the tone; its RMS would be about 0.283.
  EXPECT_NEAR(state.level, 0.4f, 0.01f);
  // The first chunk is already in, so 499 more make 500 × 960 = 480,000 frames.
  record(state, 2, 48000, 10.0 - 0.02);
  EXPECT_EQ(state.frames, 480'000u);
  auto reference = state.finish();
  ASSERT_TRUE(reference) << int(reference.error());
  EXPECT_EQ(reference->sample_rate, 24000u);
  // Two channels become one and 48 kHz becomes 24 kHz, so 480,000 frames give half as many
  // samples.
  EXPECT_EQ(reference->sample_count, 240'000u);
  EXPECT_EQ(reference->duration_ms, 10'000u);
  // Both channels are equal, so the mono mix has to keep the peak at 0.4; a plain sum would double
  // it.
  EXPECT_NEAR(reference->peak, 0.4f, 0.02f);
}

TEST(RecordingState, StopsAtSixtySecondsOfInputAndTheTakeStaysWithinTheLimit) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint64_t limit;
  };
  for (const auto& c : {Case{2, 48000, 2'880'000}, Case{1, 44100, 2'646'000}}) {
    RecordingState state;
    // Before any chunk the limit is counted at 24 kHz; once audio has come in it is sixty seconds
    // at the input's own rate.
    EXPECT_EQ(state.limit_frames(), 24000u * 60);
    // 61 s offers 3050 chunks, but 3000 fill the take at either rate, so the last 50 must add
    // nothing.
    record(state, c.channels, c.rate, 61);
    EXPECT_EQ(state.frames, c.limit) << c.rate;
    EXPECT_EQ(state.limit_frames(), c.limit);
    const auto before = state.take.size();
    state.push(tone_chunk(c.channels, c.rate, 0), c.channels, c.rate);
    EXPECT_EQ(state.take.size(), before) << "a full take ignores later chunks";
    auto reference = state.finish();
    ASSERT_TRUE(reference) << int(reference.error());
    // For 44.1 kHz: 2,646,000 × 24000 / 44100 = 1,440,000, the same length as from 48 kHz.
    EXPECT_EQ(reference->sample_count, c.limit * 24000 / c.rate);
    EXPECT_EQ(reference->sample_count, 1'440'000u);
  }
  // The chunk that crosses the limit is cut: 44.1 kHz 20 ms chunks are 882 frames.
  RecordingState odd;
  const std::vector<float> chunk(1000, 0.1f);
  // 2700 chunks of 1000 frames offer 2,700,000 frames, of which sixty seconds' worth, 2,646,000,
  // may count.
  for (int i = 0; i < 2700; ++i) odd.push(chunk, 1, 44100);
  EXPECT_EQ(odd.frames, 2'646'000u);
  auto reference = odd.finish();
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->sample_count, 1'440'000u);
}

TEST(RecordingState, UnusableChunksFreezeTheTakeWithCode11) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::uint16_t channels;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"NaN sample", {0.1f, nan}, 1, 48000},
      {"infinite sample", {std::numeric_limits<float>::infinity()}, 1, 48000},
      {"33 channels", std::vector<float>(33, 0.1f), 33, 48000},
      {"no channels", {0.1f}, 0, 48000},
      {"7999 Hz", {0.1f}, 1, 7999},
      {"192001 Hz", {0.1f}, 1, 192001},
      {"not whole frames", {0.1f, 0.2f, 0.3f}, 2, 48000},
      {"another rate than the first chunk", {0.1f}, 1, 44100},
      {"another channel count than the first chunk", {0.1f, 0.1f}, 2, 48000},
  };
  for (const auto& c : cases) {
    RecordingState state;
    // The name has a job here: cases starting with "another" first get a valid mono 48 kHz chunk,
    // which fixes the format the next one must differ from. A renamed case would lose that step.
    if (std::string_view(c.name).starts_with("another")) state.push({{0.1f}}, 1, 48000);
    state.push(c.samples, c.channels, c.rate);
    EXPECT_EQ(state.state, kUnusableChunk) << c.name;
    const auto frames = state.frames;
    // This chunk is valid by itself, so an unchanged frame count shows that the earlier failure
    // still blocks the take.
    state.push(std::vector<float>(10, 0.1f), 1, 48000);
    EXPECT_EQ(state.frames, frames) << c.name << ": frozen";
    // The freeze code wins even when no usable audio ever came in, where a take that is merely
    // empty reports kNoAudio.
    EXPECT_EQ(state.finish().error(), kUnusableChunk) << c.name;
  }
}

TEST(RecordingState, FinishWithoutAudioOrWithSilence) {
  RecordingState empty;
  EXPECT_EQ(empty.finish().error(), kNoAudio);
  RecordingState nothing;
  nothing.push({}, 2, 48000);  // an empty chunk counts for nothing
  EXPECT_EQ(nothing.frames, 0u);
  EXPECT_EQ(nothing.finish().error(), kNoAudio);
  RecordingState silent;
  silent.push(std::vector<float>(960, 0.0f), 1, 48000);
  // Zeros do count as audio, so this is not kNoAudio. The error of the reference check is passed
  // on as its own number, in the same byte as the recorder's codes.
  EXPECT_EQ(silent.finish().error(), static_cast<std::uint8_t>(ReferenceAudioError::Silent));
}

// The order of precedence is an ended stream, then lost audio, then the take's own state. Either a
// dropped frame or a discontinuity counts as loss, and without counters the take's state stands
// alone.
TEST(RecordingStatus, AnEndedStreamWinsOverLostAudioInProgressAndAtFinish) {
  CaptureStats clean;
  CaptureStats dropped;
  dropped.dropped_frames = 3;
  CaptureStats broken;
  broken.discontinuities = 1;
  EXPECT_EQ(recording_status(kHealthy, false, &clean), kHealthy);
  EXPECT_EQ(recording_status(kUnusableChunk, false, &clean), kUnusableChunk);
  EXPECT_EQ(recording_status(kUnusableChunk, false, &dropped), kAudioLost);
  EXPECT_EQ(recording_status(kHealthy, false, &broken), kAudioLost);
  EXPECT_EQ(recording_status(kHealthy, true, &clean), kStreamEnded);
  EXPECT_EQ(recording_status(kHealthy, true, &dropped), kStreamEnded);
  EXPECT_EQ(recording_status(kHealthy, false, nullptr), kHealthy);
}

// Each test has a private daemon with a silent room sink and a stereo microphone remapped from its
// monitor, so whatever is played into the room is what the recorder hears.
class PulseRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = velsor::testing::PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(server->add_null_sink("velsor_room", "Velsor_Room"));
    auto mic = server->add_remap_source("velsor_voice", "velsor_room.monitor", "Velsor_Voice", 2);
    ASSERT_TRUE(mic) << mic.error();
    mic_module = *mic;
    auto made = AudioController::spawn();
    ASSERT_TRUE(made) << made.error();
    controller.emplace(std::move(*made));
  }
  void TearDown() override { controller.reset(); }

  // Opens the microphone with the recorder's callback; keeps the capture counters at hand.
  Recording open(std::shared_ptr<CaptureStats>& stats) {
    // Shared between the recording and the stream's callback, which fills it as chunks arrive; the
    // guard is there for that sharing.
    auto state = std::make_shared<Guarded<RecordingState>>();
    auto stream = controller->open_input(DeviceSelector::by_id("velsor_voice"),
                                         Recording::chunk_callback(state));
    EXPECT_TRUE(stream) << stream.error();
    // Taken before the stream is moved into the recording. The shared pointer lets a test read or
    // change the counters while recording, and still read them after finish.
    stats = stream->capture;
    return Recording(std::move(*stream), state);
  }

  std::unique_ptr<velsor::testing::PulseServer> server;
  std::optional<AudioController> controller;
  std::uint32_t mic_module = 0;
};

TEST_F(PulseRecording, RecordsAMicrophoneIntoA24kHzReference) {
  EXPECT_EQ(Recording::start(*controller, "no_such_mic").error(), kOpenFailed);
  // A voice in the room: a 440 Hz tone played on the sink the microphone listens to.
  auto voice = Playback::create(5'760'000, 0, 0);
  // Held in a local so that the tone keeps playing for the whole test.
  auto speaker = controller->open_output(DeviceSelector::by_id("velsor_room"), voice);
  ASSERT_TRUE(speaker) << speaker.error();
  std::vector<float> tone(48000 * 20);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000));
  }
  voice->push(tone, voice->generation());

  // The recording returned here is a temporary and ends with this statement; the one examined
  // below comes from open, which also hands out the counters.
  EXPECT_TRUE(Recording::start(*controller, "velsor_voice"));
  std::shared_ptr<CaptureStats> stats;
  std::optional<Recording> recording(open(stats));
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto p = recording->progress();
        // The tone peaks at 0.5, so a level above 0.3 means it has reached the microphone and not
        // just that silence is being recorded.
        return p.level > 0.3f && p.elapsed_ms >= 500;
      },
      std::chrono::seconds(30)))
      << server->log();
  const auto progress = recording->progress();
  EXPECT_FALSE(progress.limit_reached);
  // Finishing consumes the recording, so its progress is read beforehand.
  auto reference = std::move(*recording).finish();
  if (stats->dropped_frames.load() != 0 || stats->discontinuities.load() != 0) {
    // A starved machine lost audio: that is reported, never passed off as a whole take.
    EXPECT_EQ(reference.error(), kAudioLost);
    return;
  }
  // Checked only after the loss branch, since a loss would already show in this earlier snapshot.
  EXPECT_EQ(progress.state, kHealthy);
  ASSERT_TRUE(reference) << int(reference.error());
  EXPECT_EQ(reference->sample_rate, 24000u);
  // Capture went on between the snapshot and finish, so the reference may be longer but not
  // shorter.
  EXPECT_GE(reference->duration_ms, progress.elapsed_ms);
  EXPECT_GT(reference->peak, 0.3f);
}

TEST_F(PulseRecording, LostAudioGivesCode10AndALostDeviceCode9) {
  std::shared_ptr<CaptureStats> stats;
  auto recording = open(stats);
  // Some audio is in the take first, so the code below can only come from the loss and not from an
  // empty recording.
  ASSERT_TRUE(test::wait_until([&] { return recording.progress().elapsed_ms >= 100; }));
  stats->dropped_frames.fetch_add(1);  // what the capture queue counts when a chunk is lost
  EXPECT_EQ(recording.progress().state, kAudioLost);
  EXPECT_EQ(std::move(recording).finish().error(), kAudioLost);

  std::shared_ptr<CaptureStats> stats2;
  auto unplugged = open(stats2);
  ASSERT_TRUE(test::wait_until([&] { return unplugged.progress().elapsed_ms >= 100; }));
  // Removes the microphone alone; the room sink stays. This recording has its own counters, apart
  // from the loss set above.
  ASSERT_TRUE(server->unload_module(mic_module));
  ASSERT_TRUE(test::wait_until([&] { return unplugged.progress().state == kStreamEnded; },
                               std::chrono::seconds(20)));
  EXPECT_EQ(std::move(unplugged).finish().error(), kStreamEnded);
}

}  // namespace
}  // namespace velsor::audio
