// The resampler, its stage and clock, and the sample conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "allocations.hpp"
#include "signal_level.hpp"
#include "velsor/audio/clock.hpp"
#include "velsor/audio/resampler.hpp"

namespace velsor::audio {
namespace {

// The phase starts at zero and is computed from the index each time, so rounding errors do not
// build up over a long signal.
std::vector<float> sine(double freq, double rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] =
        static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * double(i) / rate));
  }
  return v;
}

// Amplitude of the component at `freq` (a single-bin DFT over the whole span).
double amplitude_at(std::span<const float> x, double freq, double rate) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2.0 * std::numbers::pi * freq * double(i) / rate;
    re += x[i] * std::cos(w);
    im -= x[i] * std::sin(w);
  }
  // A sine of amplitude A sums to A * n / 2 against its own frequency, hence the factor 2 / n.
  // This is exact when the span holds whole cycles: half a second holds 500 of 1000 Hz, 450 of 900
  // Hz and 550 of 1100 Hz, so the main tone does not leak into the readings beside it.
  return 2.0 * std::hypot(re, im) / double(x.size());
}

using testing::rms;

// Runs `input` through a stage in chunks of `chunk` samples.
std::vector<float> run_stage(std::span<const float> input, std::uint32_t in, std::uint32_t out,
                             std::size_t chunk = 333) {
  ResamplerStage stage;
  std::vector<float> result;
  // The default chunk of 333 does not divide the 10 ms blocks, so the stage has to carry a
  // remainder from call to call. What is pending at the end is not flushed, and the result may be
  // a little shorter than the input.
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    auto part = stage.process(input.subspan(at, std::min(chunk, input.size() - at)), in, out);
    result.insert(result.end(), part.begin(), part.end());
  }
  return result;
}

TEST(ResamplerStage, CutsWholeBlocksAndKeepsTheRestPending) {
  ResamplerStage stage;
  // Two blocks of 480 frames, each giving 160 at a third of the rate.
  const auto input = sine(440, 48000, 960);
  auto out = stage.process(input, 48000, 16000);
  EXPECT_EQ(out.size(), 320u);
  EXPECT_TRUE(stage.pending.empty());

  ResamplerStage partial;
  auto first = partial.process(std::span(input).first(500), 48000, 16000);
  EXPECT_EQ(first.size(), 160u);
  // 500 samples make one block of 480 and leave 20, which the next 460 fill up to exactly one more
  // block.
  EXPECT_EQ(partial.pending.size(), 20u);
  auto second = partial.process(std::span(input).subspan(500, 460), 48000, 16000);
  EXPECT_EQ(second.size(), 160u);
  EXPECT_TRUE(partial.pending.empty());

  // Another input rate starts over: the 48 kHz remainder is dropped, not mixed in.
  partial.process(std::span(input).first(100), 48000, 16000);
  EXPECT_EQ(partial.pending.size(), 100u);
  partial.process(std::span(input).first(50), 44100, 16000);
  // 50 and not 150: samples taken at 48 kHz would be wrong in a 44.1 kHz block. The resampler is
  // replaced at once, even though 50 samples are too few for a block of 441.
  EXPECT_EQ(partial.pending.size(), 50u);
  ASSERT_TRUE(partial.resampler);
  EXPECT_EQ(partial.resampler->in_rate(), 44100u);
}

TEST(ResamplerStage, EqualRatesPassThroughUnchanged) {
  // A value above 1.0 and a NaN show that nothing is clamped or cleaned on this path.
  const std::vector<float> input = {0.1f, -0.25f, 1.5f, std::numeric_limits<float>::quiet_NaN()};
  for (std::uint32_t rate : {16000u, 48000u, 0u, 1u}) {
    ResamplerStage stage;
    // Leaves a resampler and 700 - 480 = 220 pending samples behind, so the checks below can see
    // that equal rates drop both.
    stage.process(std::vector<float>(700, 0.2f), 48000, 16000);
    ASSERT_TRUE(stage.resampler);
    // A rate of 0 counts as 1, so 0 to 1 Hz is also a pair of equal rates.
    auto out = stage.process(input, rate, rate == 0 ? 1 : rate);
    ASSERT_EQ(out.size(), input.size()) << rate;
    // The last value is checked separately because a NaN never compares equal to itself.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], input[i]);
    EXPECT_TRUE(std::isnan(out[3]));
    EXPECT_FALSE(stage.resampler);
    EXPECT_TRUE(stage.pending.empty());
  }
}

TEST(Resampler, RefusesZeroRatesAndBlocksOfTheWrongLength) {
  EXPECT_FALSE(Resampler::create(0, 16000, 1));
  EXPECT_FALSE(Resampler::create(48000, 0, 1));
  EXPECT_FALSE(Resampler::create(48000, 16000, 0));
  auto r = Resampler::create(48000, 16000, 1);
  ASSERT_TRUE(r);
  auto bad = r->process_block(std::vector<float>(100));
  ASSERT_FALSE(bad);
  // A block is 10 ms, 480 frames at 48 kHz, and its length must match exactly: short blocks are
  // neither padded nor kept for later.
  EXPECT_EQ(bad.error(), "expected 480 frames x 1 channels, got 100 samples");
  auto stereo = Resampler::create(44100, 48000, 2);
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->block_frames(), 441u);
  // 441 samples would be a full block in mono but are half of one in stereo, so the check must
  // count samples over all channels.
  EXPECT_EQ(stereo->process_block(std::vector<float>(441)).error(),
            "expected 441 frames x 2 channels, got 441 samples");
  // 10 ms at 50 Hz is half a frame; the block length is held at one or more, as a block of zero
  // frames would never consume input.
  EXPECT_EQ(Resampler::create(50, 16000, 1)->block_frames(), 1u);
}

struct ToneCase {
  std::uint32_t in, out;
};
class ResamplerTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ResamplerTone, AOneKilohertzSineKeepsItsFrequencyAndLevel) {
  const auto [in, out] = GetParam();
  const auto input = sine(1000, in, in);  // one second
  const auto result = run_stage(input, in, out);
  // Nothing drains the stage, so the delay and the last partial block are absent from the output;
  // up to a tenth of the second may be short.
  ASSERT_GE(result.size(), out * 9 / 10);
  // Judge the steady part, away from the start-up delay.
  const auto steady = std::span<const float>(result).subspan(out / 10, out / 2);
  const double at_tone = amplitude_at(steady, 1000, out);
  EXPECT_NEAR(at_tone, 0.5, 0.5 * 0.01) << in << " -> " << out;  // within 0.1 dB
  // Nothing but the tone: the residue after removing it is far below it.
  EXPECT_NEAR(rms(steady), 0.5 / std::sqrt(2.0), 0.5 * 0.01);
  // 0.5e-3 is a thousandth of the tone's amplitude, 60 dB below it. Readings 100 Hz to either side
  // would show a tone that is shifted or modulated.
  EXPECT_LT(amplitude_at(steady, 1100, out), 0.5e-3);
  EXPECT_LT(amplitude_at(steady, 900, out), 0.5e-3);
  // Converting up, the tone's first image (mirrored at the input's Nyquist frequency) is gone:
  // every output frame between two input frames took its own kernel.
  if (out > in) {
    // With 16000 Hz input the image of the 1000 Hz tone lies at 15000 Hz, inside the band of both
    // 44100 and 48000 Hz output, where it would be heard.
    EXPECT_LT(amplitude_at(steady, in - 1000, out), 0.5e-3) << in << " -> " << out;
  }
}

// The pairs cover whole factors down (2 and 3) and up (2, 3, 4 and 6), the simple ratio 3 to 2,
// and the uneven ratios to and from 44100 Hz.
INSTANTIATE_TEST_SUITE_P(Rates, ResamplerTone,
                         ::testing::Values(ToneCase{48000, 24000}, ToneCase{44100, 24000},
                                           ToneCase{24000, 48000}, ToneCase{48000, 16000},
                                           ToneCase{16000, 44100}, ToneCase{16000, 48000},
                                           ToneCase{12000, 48000}, ToneCase{8000, 48000},
                                           ToneCase{32000, 48000}));

TEST(Resampler, EveryChannelOfAnInterleavedBlockIsConvertedExactlyAsAlone) {
  // Mono conversions up by a whole factor take their own three-kernel path; each channel of a
  // stereo block takes one kernel at a time. The sums are the same, to the last bit.
  for (const auto [in, out] : {ToneCase{16000, 48000},
                               ToneCase{8000, 48000},
                               ToneCase{24000, 48000},
                               ToneCase{16000, 44100}}) {
    auto mono = Resampler::create(in, out, 1);
    auto stereo = Resampler::create(in, out, 2);
    ASSERT_TRUE(mono && stereo);
    // Five blocks, so the history carried from one block to the next is compared too.
    const auto left = sine(440, in, 5 * mono->block_frames());
    // Another frequency and another level than the left, so swapped or mixed channels cannot pass.
    const auto right = sine(3000, in, left.size(), 0.25);
    std::vector<float> mono_left;
    std::vector<float> mono_right;
    std::vector<float> both;
    // The right channel needs its own resampler: sharing one would run the left channel's history
    // into it.
    auto mono_right_resampler = Resampler::create(in, out, 1);
    for (std::size_t at = 0; at < left.size(); at += mono->block_frames()) {
      const std::size_t n = mono->block_frames();
      std::vector<float> interleaved;
      for (std::size_t i = 0; i < n; ++i) {
        interleaved.push_back(left[at + i]);
        interleaved.push_back(right[at + i]);
      }
      ASSERT_TRUE(mono->process_block_into(std::span(left).subspan(at, n), mono_left));
      ASSERT_TRUE(
          mono_right_resampler->process_block_into(std::span(right).subspan(at, n), mono_right));
      ASSERT_TRUE(stereo->process_block_into(interleaved, both));
    }
    ASSERT_EQ(both.size(), 2 * mono_left.size()) << in << " -> " << out;
    ASSERT_EQ(mono_right.size(), mono_left.size());
    for (std::size_t i = 0; i < mono_left.size(); ++i) {
      // Exact equality is meant here, with no tolerance. The ASSERT stops at the first differing
      // frame instead of reporting thousands.
      ASSERT_EQ(both[2 * i], mono_left[i]) << in << " -> " << out << " frame " << i;
      ASSERT_EQ(both[2 * i + 1], mono_right[i]) << in << " -> " << out << " frame " << i;
    }
  }
}

TEST(Resampler, AttenuatesContentAboveTheNewNyquistByAtLeastSixtyDecibels) {
  // Each tone would fold back into the 16 kHz output's band; it must come out 60 dB down.
  for (double freq : {9000.0, 10000.0, 12000.0, 15000.0, 20000.0, 23000.0}) {
    // Full amplitude has an RMS of sqrt(0.5), the level the limit below is measured from. At 16
    // kHz a 9000 Hz tone would fold to 7000 Hz and a 15000 Hz tone to 1000 Hz.
    const auto input = sine(freq, 48000, 48000, 1.0);
    const auto result = run_stage(input, 48000, 16000);
    // Skips the first 0.1 s, where the filter starts up, and judges the half second after it.
    const auto steady = std::span<const float>(result).subspan(1600, 8000);
    EXPECT_LT(rms(steady), std::sqrt(0.5) * 1e-3) << freq << " Hz";
  }
}

TEST(ResampleClock, BuffersShortInputAndDrainsExactlyWhatIsOwed) {
  ResampleClock clock(48000);
  // 100 samples are less than the 240 of a 10 ms block at 24 kHz, so they can only wait.
  auto out = clock.process(std::vector<std::int16_t>(100, 1000), 24000);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(clock.pending_samples(), 100u);
  auto drained = clock.drain();
  ASSERT_TRUE(drained) << drained.error();
  // What is owed follows from the stream's whole length, 100 * 48000 / 24000 = 200, not from whole
  // blocks: the padding needed to push the last samples through must not lengthen the stream.
  EXPECT_EQ(drained->size(), 200u);
  // Draining ends the stream and clears its rate and counts. That is why a second drain gives
  // nothing, just like one on a clock that never had input.
  EXPECT_FALSE(clock.input_rate());
  EXPECT_EQ(clock.input_frames(), 0u);
  auto again = clock.drain();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  ResampleClock fresh(16000);
  EXPECT_TRUE(fresh.drain()->empty());
}

struct DrainCase {
  std::uint32_t in, out;
  std::size_t total, chunk;
};
class ClockDrain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(ClockDrain, TheWholeStreamLastsAsLongAsItsInput) {
  const auto c = GetParam();
  ResampleClock clock(c.out);
  std::vector<std::int16_t> input(c.total);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<std::int16_t>(
        10000.0 * std::sin(2.0 * std::numbers::pi * 500.0 * double(i) / c.in));
  }
  std::vector<float> all;
  for (std::size_t at = 0; at < input.size(); at += c.chunk) {
    auto part =
        clock.process(std::span(input).subspan(at, std::min(c.chunk, input.size() - at)), c.in);
    all.insert(all.end(), part.begin(), part.end());
  }
  auto tail = clock.drain();
  ASSERT_TRUE(tail) << tail.error();
  all.insert(all.end(), tail->begin(), tail->end());
  // The length is rounded down: 999 samples from 22050 to 48000 Hz are 2174.69 and give 2174. It
  // must not depend on how the input was cut into chunks.
  EXPECT_EQ(all.size(), std::uint64_t(c.total) * c.out / c.in);
  // The tail carries the end of the sound: the last 10 ms are not silent.
  const std::size_t last = c.out / 100;
  // The input's RMS is 10000 / 32768 / sqrt(2), about 0.22. A tail padded with silence would fall
  // well below 0.1, and 10 ms hold five whole cycles, so the phase does not matter.
  EXPECT_GT(rms(std::span<const float>(all).last(last)), 0.1);
}

// Totals such as 1234, 44117 and 999 end inside a block, and chunks of 7 samples make many calls
// that complete no block at all.
INSTANTIATE_TEST_SUITE_P(
    Streams, ClockDrain,
    ::testing::Values(DrainCase{24000, 48000, 24000, 480}, DrainCase{24000, 48000, 1234, 100},
                      DrainCase{16000, 44100, 16000, 333}, DrainCase{44100, 24000, 44100 + 17, 441},
                      DrainCase{48000, 24000, 4800, 960}, DrainCase{22050, 48000, 999, 7}));

TEST(ResampleClock, EqualRatesConvertOnlyAndOweNothing) {
  ResampleClock clock(24000);
  const std::vector<std::int16_t> input = {-32768, 32767, 0, 16384};
  auto out = clock.process(input, 24000);
  ASSERT_EQ(out.size(), 4u);
  // Dividing by 32768 maps the lowest value to exactly -1.0 and keeps the highest just under 1.0.
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 32767.0f / 32768.0f);
  EXPECT_LT(out[1], 1.0f);
  EXPECT_EQ(out[3], 0.5f);
  EXPECT_TRUE(clock.drain()->empty());

  // A rate of 0 is raised to 1 on both sides, so nothing divides by zero and the two rates compare
  // equal.
  ResampleClock zero(0);
  EXPECT_EQ(zero.output_rate(), 1u);
  EXPECT_EQ(zero.process(input, 0).size(), 4u);  // 1 Hz to 1 Hz
}

TEST(ResampleClock, ANewInputRateStartsANewStream) {
  ResampleClock clock(48000);
  clock.process(std::vector<std::int16_t>(1000, 100), 24000);
  clock.process(std::vector<std::int16_t>(50, 100), 16000);
  EXPECT_EQ(clock.input_rate(), 16000u);
  EXPECT_EQ(clock.input_frames(), 50u);
  // The 24 kHz stream had already put out four blocks; the count starts again with the new rate,
  // as the debt is reckoned per stream.
  EXPECT_EQ(clock.output_frames(), 0u);
  auto tail = clock.drain();
  ASSERT_TRUE(tail);
  // 50 * 48000 / 16000 = 150. The 40 samples of the old stream that filled no block are dropped,
  // not drained.
  EXPECT_EQ(tail->size(), 150u);  // only the 16 kHz stream is owed
}

TEST(ResampleClock, OwesNothingOnceEverythingIsOut) {
  ResampleClock clock(24000);
  // 48 kHz to 24 kHz: whole blocks give exactly half, so nothing is owed.
  auto out = clock.process(std::vector<std::int16_t>(960, 100), 48000);
  EXPECT_EQ(out.size(), 480u);
  EXPECT_TRUE(clock.drain()->empty());
}

// The playback worker converts every chunk of translated speech with one clock: past the first
// chunks of a stream, a chunk allocates nothing, and its samples are those process() gives.
TEST(ResampleClock, ChunksAfterTheFirstAllocateNothing) {
  struct Case {
    std::uint32_t in, out;
    std::size_t chunk;  // samples of one chunk at the input rate
  };
  const Case cases[] = {
      {16000, 48000, 1280},  // an 80 ms frame of translated speech
      {24000, 48000, 480},   // 20 ms
      {48000, 16000, 960},
      {22050, 48000, 441},  // a ratio that interpolates between kernel rows
      {48000, 48000, 960},  // equal rates only convert
  };
  for (const auto& c : cases) {
    // Two clocks get the same chunks, so their filter state stays equal and the samples from
    // process_into() can be compared with those from process().
    ResampleClock clock(c.out);
    ResampleClock reference(c.out);
    std::vector<std::int16_t> chunk(c.chunk);
    std::vector<float> out;
    const auto fill = [&](int n) {
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        // The phase depends on the chunk number, so a stale buffer from the chunk before would not
        // compare equal.
        chunk[i] = static_cast<std::int16_t>(8000.0 * std::sin(0.01 * double(n * 1000 + int(i))));
      }
    };
    // The first four chunks may allocate while the buffers grow to their working size, but their
    // samples must already be right.
    for (int n = 0; n < 4; ++n) {
      fill(n);
      clock.process_into(chunk, c.in, out);
      EXPECT_EQ(out, reference.process(chunk, c.in)) << c.in << " -> " << c.out;
    }
    for (int n = 4; n < 24; ++n) {
      fill(n);
      // Only the conversion is inside the counted call. Filling the chunk and running the
      // reference stay outside, as process() may allocate for its result.
      const auto made = testing::allocations_during([&] { clock.process_into(chunk, c.in, out); });
      EXPECT_EQ(made, 0u) << c.in << " -> " << c.out << ", chunk " << n;
      EXPECT_EQ(out, reference.process(chunk, c.in)) << c.in << " -> " << c.out;
    }
  }
}

TEST(SampleConversions, FoldClampAndDecode) {
  EXPECT_EQ(fold_to_mono(std::vector<float>{0.5f, -0.5f, 1.0f, 1.0f}, 2),
            (std::vector<float>{0.0f, 1.0f}));
  // The last frame lacks its second channel, which counts as silence: 0.8 / 2 = 0.4, not 0.8.
  EXPECT_EQ(fold_to_mono(std::vector<float>{0.2f, 0.4f, 0.8f}, 2),
            (std::vector<float>{0.3f, 0.4f}));
  EXPECT_EQ(fold_to_mono(std::vector<float>{0.3f, 0.6f}, 1), (std::vector<float>{0.3f, 0.6f}));
  // Zero channels are treated as one, which avoids a division by zero.
  EXPECT_EQ(fold_to_mono(std::vector<float>{0.3f}, 0), (std::vector<float>{0.3f}));
  EXPECT_EQ(fold_to_mono(std::vector<float>{0.3f, 0.6f, 0.9f}, 3).size(), 1u);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Values are clamped to -1..1, multiplied by 32767 and cut toward zero: 0.99999 gives 32766.67
  // and so 32766, and -0.5 gives -16383. The lowest result is -32767, never -32768, and a NaN
  // becomes silence.
  EXPECT_EQ(samples_f32_to_i16(std::vector<float>{1.5f, -2.0f, 0.99999f, nan, inf, -inf, -0.5f}),
            (std::vector<std::int16_t>{32767, -32767, 32766, 0, 32767, -32767, -16383}));

  const std::vector<std::uint8_t> bytes = {0x01, 0x00, 0xff, 0xff, 0x7f};
  // Pairs are read low byte first, and the fifth byte has no partner and is dropped.
  EXPECT_EQ(pcm16_from_bytes(bytes), (std::vector<std::int16_t>{1, -1}));
  EXPECT_TRUE(pcm16_from_bytes(std::vector<std::uint8_t>{}).empty());
}

}  // namespace
}  // namespace velsor::audio
