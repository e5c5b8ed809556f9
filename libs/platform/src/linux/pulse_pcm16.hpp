#pragma once
// The form the application capture records each stream in, and how it mixes streams of that
// form: the audio server converts every stream to signed 16-bit mono at the capture's rate as it
// delivers it, and the capture sums the streams and clamps each sum once, as a mix of the
// streams' own samples would.
#include <pulse/sample.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "velsor/core/result.hpp"
#include "velsor/platform/app_audio.hpp"

namespace velsor::platform {

// Native byte order: the samples are handed on as they are read.
inline constexpr pa_sample_spec kPcm16RecordSpec{PA_SAMPLE_S16NE, kAppAudioRate, kAppAudioChannels};

// Whether the server records a stream in the form asked for; a server that gives another form
// (one told to keep its device's own format) fails the capture with what it gave, since the
// capture hands its samples on unconverted.
inline Result<void> check_record_spec(const pa_sample_spec& given) {
  if (pa_sample_spec_equal(&given, &kPcm16RecordSpec) != 0) return {};
  char text[PA_SAMPLE_SPEC_SNPRINT_MAX];
  pa_sample_spec_snprint(text, sizeof text, &given);
  return fail("audio server records the stream as " + std::string(text) +
              ", not as 16-bit mono at 48000 Hz");
}

// Adds the first samples of `samples` to `sums`, as many as both have.
inline void add_to_sums(std::span<const std::int16_t> samples, std::span<std::int32_t> sums) {
  const std::size_t n = std::min(samples.size(), sums.size());
  for (std::size_t i = 0; i < n; ++i) sums[i] += samples[i];
}

// Each sum clamped to the 16-bit range, into `out` (as many as both have).
inline void clamp_sums(std::span<const std::int32_t> sums, std::span<std::int16_t> out) {
  constexpr std::int32_t kLow = std::numeric_limits<std::int16_t>::min();
  constexpr std::int32_t kHigh = std::numeric_limits<std::int16_t>::max();
  const std::size_t n = std::min(sums.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::int16_t>(std::clamp(sums[i], kLow, kHigh));
  }
}

}  // namespace velsor::platform
