// Any bytes: the WAV parser never reads outside the file, and what it accepts is consistent:
// the data chunk lies inside the file, the figures agree with the samples, and writing the
// samples out again gives a file that parses to the same samples.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "velsor/audio/reference.hpp"

using velsor::audio::ReferenceAudio;
namespace reference = velsor::audio::reference;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  auto parsed = reference::parse_wav(bytes);
  if (!parsed) return 0;
  const ReferenceAudio& a = *parsed;
  if (a.bytes != bytes || a.len != size) std::abort();
  if (a.sample_count == 0 || a.data_offset + 2 * a.sample_count > size) std::abort();
  if (a.sample_rate < 8000 || a.sample_rate > 192000) std::abort();
  if (!(a.peak > 0.0f && a.peak <= 1.0f) || !(a.rms > 0.0f && a.rms <= a.peak)) std::abort();
  if (a.duration_ms != a.sample_count * 1000 / a.sample_rate) std::abort();

  std::vector<std::int16_t> samples(a.sample_count);
  for (std::uint64_t i = 0; i < a.sample_count; ++i) samples[i] = a.sample(i);
  auto again = reference::encode_reference_wav(a.sample_rate, samples);
  if (!again || again->sample_count != a.sample_count || again->peak != a.peak ||
      again->clipped_samples != a.clipped_samples) {
    std::abort();
  }
  for (std::uint64_t i = 0; i < a.sample_count; ++i) {
    if (again->sample(i) != samples[i]) std::abort();
  }
  return 0;
}
