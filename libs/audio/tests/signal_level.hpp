#pragma once
#include <cmath>
#include <span>

namespace velsor::audio::testing {

// Root mean square of the samples (0 for silence, about 0.707 for a full-scale sine).
inline double rms(std::span<const float> x) {
  double sum = 0;
  for (float s : x) sum += double(s) * s;
  return std::sqrt(sum / double(x.size()));
}

}  // namespace velsor::audio::testing
