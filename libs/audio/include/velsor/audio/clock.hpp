#pragma once
// Converts a stream of 16-bit mono chunks to float32 mono at one output rate, and at the end of
// the stream drains exactly the output the input still owes, the resampler's delay flushed out.
// Owned by one task or job at a time; not shared.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velsor/audio/resampler.hpp"
#include "velsor/core/result.hpp"

namespace velsor::audio {

class ResampleClock {
 public:
  explicit ResampleClock(std::uint32_t output_rate);

  // The chunk converted (s / 32768) and resampled; may be short or empty while the resampler
  // fills. A chunk at another input rate starts a new stream: what was pending is lost.
  std::vector<float> process(std::span<const std::int16_t> samples, std::uint32_t input_rate);
  // As process, into `out`, whose contents it replaces. Once `out` and the clock have held a
  // chunk of a size, chunks of that size allocate nothing: the resampler is made once per input
  // rate and its buffers keep their room.
  void process_into(std::span<const std::int16_t> samples, std::uint32_t input_rate,
                    std::vector<float>& out);

  // The rest of the stream's output, so that output and input last equally long; leaves the
  // clock as new, also on failure.
  Result<std::vector<float>> drain();

  std::uint32_t output_rate() const { return output_rate_; }
  std::optional<std::uint32_t> input_rate() const { return input_rate_; }
  std::uint64_t input_frames() const { return input_frames_; }
  std::uint64_t output_frames() const { return output_frames_; }
  std::size_t pending_samples() const { return pending_.size(); }

 private:
  std::vector<float> pending_;
  std::vector<float> converted_;  // the chunk in floats; kept for its room, empty between calls
  std::optional<Resampler> resampler_;
  std::optional<std::uint32_t> input_rate_;
  std::uint64_t input_frames_ = 0;
  std::uint64_t output_frames_ = 0;
  std::uint32_t output_rate_;
};

}  // namespace velsor::audio
