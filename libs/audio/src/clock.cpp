/*
 * Converts mono 16-bit samples to floats at a fixed output rate and counts the frames taken in and
 * given out at the current input rate. Each call to process_into carries the resampler and its
 * pending input over to the next, unless the input rate changes. The final drain uses the two
 * counts to work out how many frames are still owed and pushes them out with silence.
 */
#include "velsor/audio/clock.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace velsor::audio {
namespace {

// Compares with max - b, which cannot wrap, so a sum too large stays at the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

ResampleClock::ResampleClock(std::uint32_t output_rate)
    : output_rate_(std::max<std::uint32_t>(output_rate, 1)) {}

std::vector<float> ResampleClock::process(std::span<const std::int16_t> samples,
                                          std::uint32_t input_rate) {
  std::vector<float> out;
  process_into(samples, input_rate, out);
  return out;
}

void ResampleClock::process_into(std::span<const std::int16_t> samples, std::uint32_t input_rate,
                                 std::vector<float>& out) {
  const std::uint32_t r = std::max<std::uint32_t>(input_rate, 1);
  // Before the first chunk and after a drain input_rate_ is empty, which equals no rate, so such a
  // chunk starts the counts afresh.
  if (input_rate_ == r) {
    input_frames_ = saturating_add(input_frames_, samples.size());
  } else {
    resampler_.reset();
    input_frames_ = samples.size();
    output_frames_ = 0;
    input_rate_ = r;
    pending_.clear();
  }
  converted_.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    converted_[i] = static_cast<float>(samples[i]) / 32768.0f;
  }
  out.clear();
  resample_mono_into(resampler_, pending_, converted_, r, output_rate_, out);
  converted_.clear();
  output_frames_ = saturating_add(output_frames_, out.size());
}

Result<std::vector<float>> ResampleClock::drain() {
  auto pending = std::exchange(pending_, {});
  auto resampler = std::exchange(resampler_, std::nullopt);
  const auto input_rate = std::exchange(input_rate_, std::nullopt);
  const std::uint64_t input_frames = std::exchange(input_frames_, 0);
  const std::uint64_t output_frames = std::exchange(output_frames_, 0);
  // All state was moved out above, so a second drain ends here with an empty result.
  if (!input_rate || !resampler) return std::vector<float>{};

  // The product of a 64-bit and a 32-bit number can exceed 64 bits. For example, 441 frames at
  // 44100 Hz make 480 at 48000 Hz; with 400 already given out, 80 are owed.
  const unsigned __int128 total128 =
      static_cast<unsigned __int128>(input_frames) * output_rate_ / *input_rate;
  if (total128 > std::numeric_limits<std::uint64_t>::max()) {
    return fail("finite output duration overflow");
  }
  const auto total = static_cast<std::uint64_t>(total128);
  if (output_frames >= total) return std::vector<float>{};
  const std::uint64_t owed = total - output_frames;

  const std::size_t block = resampler->block_frames();
  // A longer remainder would be cut short by the resize below, losing input.
  if (pending.size() >= block) return fail("pending resampler input exceeds a partial block");
  pending.resize(block, 0.0f);
  std::vector<float> out;
  std::vector<float> produced;
  while (out.size() < owed) {
    produced.clear();
    if (auto ran = resampler->process_block_into(pending, produced); !ran) {
      return std::unexpected(ran.error());
    }
    if (produced.empty()) return fail("resampler made no progress while draining");
    // The last block is trimmed to what is owed: with 80 owed and blocks of 64, it takes 64, then
    // 16.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(owed - out.size(), produced.size()));
    out.insert(out.end(), produced.begin(), produced.begin() + static_cast<std::ptrdiff_t>(take));
    // After the first block, silence pushes the resampler's delay out.
    std::fill(pending.begin(), pending.end(), 0.0f);
  }
  return out;
}

}  // namespace velsor::audio
