#pragma once
// Rate conversion of the engine's audio: a windowed-sinc resampler that works on fixed blocks of
// 10 ms of input, the stage that feeds it arbitrary lengths, and the sample conversions that the
// capture, playback and recording paths share. Everything here is owned by one thread or task.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::audio {

// Filter settings. The sinc length is the length at the input rate when converting up; when
// converting down it grows by input/output so that the transition band keeps its width relative
// to the output rate (otherwise a 64-tap filter lets tones just above the new Nyquist fold back
// into the band at little more than 20 dB down).
inline constexpr std::size_t kSincTaps = 64;
inline constexpr double kSincCutoff = 0.9;  // of the Nyquist frequency
inline constexpr std::size_t kSincOversampling = 128;
inline constexpr std::uint32_t kBlocksPerSecond = 100;  // one block is 10 ms of input

class Resampler {
 public:
  // Zero rates or channels build nothing: "cannot resample from {} Hz to {} Hz with {} channels".
  static Result<Resampler> create(std::uint32_t in_rate, std::uint32_t out_rate,
                                  std::uint16_t channels);

  // Runs exactly one block (block_frames() × channels() interleaved values) and returns what it
  // produced: "expected {} frames x {} channels, got {} samples" for any other length.
  Result<std::vector<float>> process_block(std::span<const float> block);
  // As process_block, appending to `out` (no allocation once `out` has room).
  Result<void> process_block_into(std::span<const float> block, std::vector<float>& out);

  std::uint32_t in_rate() const { return in_rate_; }
  std::uint32_t out_rate() const { return out_rate_; }
  std::uint16_t channels() const { return channels_; }
  std::size_t block_frames() const { return block_frames_; }
  std::size_t taps() const { return taps_; }

 private:
  Resampler() = default;

  std::uint32_t in_rate_ = 0;
  std::uint32_t out_rate_ = 0;
  std::uint16_t channels_ = 0;
  std::size_t block_frames_ = 0;
  std::size_t taps_ = 0;
  // Rate ratio in lowest terms: each output frame advances the input position by step_/den_.
  std::uint64_t step_ = 0;
  std::uint64_t den_ = 0;
  // Input position of the next output frame: whole frame index `next_` (relative to the first
  // frame of `history_`) plus remainder `rem_` / den_. Invariant: rem_ < den_.
  std::int64_t next_ = 0;
  std::uint64_t rem_ = 0;
  // Rows of taps_ coefficients, each summing to 1. With exact_phases_ (den_ at most
  // kSincOversampling) there are den_ rows and row r is the kernel delayed by r / den_ of an input
  // frame, so each output frame takes one row as it is; otherwise (kSincOversampling + 1) rows,
  // row q delayed by q / kSincOversampling, and an output frame between two rows interpolates.
  std::vector<float> table_;
  bool exact_phases_ = false;
  // Per channel: the last taps_ input frames followed by the current block.
  std::vector<std::vector<float>> history_;
};

// Interleaved frames folded to one channel: the mean of each frame (a copy for one channel or
// fewer). A trailing incomplete frame is summed and divided by the full channel count.
std::vector<float> fold_to_mono(std::span<const float> samples, std::uint16_t channels);
// As fold_to_mono, into `out`, whose contents it replaces (no allocation once `out` has room).
void fold_to_mono_into(std::span<const float> samples, std::uint16_t channels,
                       std::vector<float>& out);
inline std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  return fold_to_mono(samples, channels);
}

// Clamped to [-1, 1], times 32767, truncated toward zero; NaN gives 0.
std::int16_t sample_f32_to_i16(float x);
std::vector<std::int16_t> samples_f32_to_i16(std::span<const float> samples);

// Little-endian 16-bit samples; a trailing odd byte is ignored.
std::vector<std::int16_t> pcm16_from_bytes(std::span<const std::uint8_t> bytes);

// A resampler kept between calls with the input that does not yet fill a block.
struct ResamplerStage {
  std::optional<Resampler> resampler;
  std::vector<float> pending;  // fewer than one block after every call

  // Mono samples from in_rate to out_rate (rates below 1 count as 1). Equal rates pass the input
  // through and drop the resampler; a rate change rebuilds it and forgets the pending input. A
  // resampler that cannot be built drops this input; a failing block contributes nothing.
  std::vector<float> process(std::span<const float> samples, std::uint32_t in_rate,
                             std::uint32_t out_rate);
  // As process, appending to `out`; allocates nothing once its buffers and `out` have room.
  void process_into(std::span<const float> samples, std::uint32_t in_rate, std::uint32_t out_rate,
                    std::vector<float>& out);
  void reset() {
    resampler.reset();
    pending.clear();
  }
};

// The same operation on separate slot and pending list.
std::vector<float> resample_mono(std::optional<Resampler>& slot, std::vector<float>& pending,
                                 std::span<const float> samples, std::uint32_t in_rate,
                                 std::uint32_t out_rate);
// As resample_mono, appending to `out`: with the rates unchanged and room in `pending` and `out`
// from earlier calls, it allocates nothing.
void resample_mono_into(std::optional<Resampler>& slot, std::vector<float>& pending,
                        std::span<const float> samples, std::uint32_t in_rate,
                        std::uint32_t out_rate, std::vector<float>& out);

}  // namespace velsor::audio
