#include "velsor/audio/resampler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

// A sanitizer's runtime starts after the dynamic loader has run the resolvers of functions
// cloned per processor (ifuncs): under ThreadSanitizer such a resolver faults before main. Those
// builds keep the one portable version, which computes the same bits.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VELSOR_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VELSOR_SANITIZED_BUILD 1
#endif
#endif
#ifndef VELSOR_SANITIZED_BUILD
#define VELSOR_SANITIZED_BUILD 0
#endif

namespace velsor::audio {
namespace {

// Four-term Blackman-Harris window at u in [0, 1].
double blackman_harris(double u) {
  constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
  const double x = 2.0 * std::numbers::pi * u;
  return a0 - a1 * std::cos(x) + a2 * std::cos(2.0 * x) - a3 * std::cos(3.0 * x);
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

std::size_t round_up_to_eight(std::size_t n) {
  return (n + 7) / 8 * 8;
}

// Eight running sums in one value of the compiler's vector type, so that every build keeps them
// in vector registers, also at -O1, which vectorises no loop: lane l adds exactly the products a
// loop over eight scalar sums would add to sum l, in the same order, and the lanes are joined in
// a fixed order, so the result does not depend on the optimiser.
typedef float Lanes __attribute__((vector_size(8 * sizeof(float))));
constexpr std::size_t kLanes = 8;

// Loads eight floats at `p` (any alignment) into `v`.
#define VELSOR_LOAD_LANES(v, p) std::memcpy(&(v), (p), sizeof(Lanes))

float joined(const Lanes& a) {
  return ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7]));
}

// Cloned per processor as dot3 is (below): converting down, each output frame is one dot product
// over the whole kernel (three times the taps from 48 kHz to 16 kHz).
#if defined(__x86_64__) && defined(__linux__) && !VELSOR_SANITIZED_BUILD
__attribute__((target_clones("avx2", "default")))
#endif
float dot(const float* x, const float* h, std::size_t n) {
  Lanes acc = {};
  for (std::size_t i = 0; i < n; i += kLanes) {
    Lanes xv, hv;
    VELSOR_LOAD_LANES(xv, x + i);
    VELSOR_LOAD_LANES(hv, h + i);
    acc += xv * hv;
  }
  return joined(acc);
}

#if defined(__x86_64__) && defined(__linux__) && !VELSOR_SANITIZED_BUILD
__attribute__((target_clones("avx2", "default")))
#endif
void dot2(const float* x, const float* h0, const float* h1, std::size_t n, float& out0,
          float& out1) {
  Lanes a = {};
  Lanes b = {};
  for (std::size_t i = 0; i < n; i += kLanes) {
    Lanes xv, h0v, h1v;
    VELSOR_LOAD_LANES(xv, x + i);
    VELSOR_LOAD_LANES(h0v, h0 + i);
    VELSOR_LOAD_LANES(h1v, h1 + i);
    a += xv * h0v;
    b += xv * h1v;
  }
  out0 = joined(a);
  out1 = joined(b);
}

// Three kernels over the same input frames, each summed exactly as dot() sums it: the input is
// read once and the three running sums are independent. Where the processor has them, the eight
// lanes of each sum sit in one wide register; the additions and their order stay the same (no
// fused multiply-add), so every build and processor gives the same bits.
#if defined(__x86_64__) && defined(__linux__) && !VELSOR_SANITIZED_BUILD
__attribute__((target_clones("avx2", "default")))
#endif
void dot3(const float* x, const float* h0, const float* h1, const float* h2, std::size_t n,
          float* out) {
  Lanes a = {};
  Lanes b = {};
  Lanes c = {};
  for (std::size_t i = 0; i < n; i += kLanes) {
    Lanes xv, h0v, h1v, h2v;
    VELSOR_LOAD_LANES(xv, x + i);
    VELSOR_LOAD_LANES(h0v, h0 + i);
    VELSOR_LOAD_LANES(h1v, h1 + i);
    VELSOR_LOAD_LANES(h2v, h2 + i);
    a += xv * h0v;
    b += xv * h1v;
    c += xv * h2v;
  }
  out[0] = joined(a);
  out[1] = joined(b);
  out[2] = joined(c);
}

#undef VELSOR_LOAD_LANES

// One row of the windowed-sinc kernel, delayed by `delay` of an input frame and scaled to sum
// to 1.
void fill_kernel_row(double delay, double cutoff, std::span<float> row) {
  const std::size_t taps = row.size();
  const double half = static_cast<double>(taps) / 2.0;
  std::vector<double> exact(taps);
  double sum = 0.0;
  for (std::size_t i = 0; i < taps; ++i) {
    // Tap i weighs the input frame i - taps/2 + 1 frames after the kernel's centre frame.
    const double d = static_cast<double>(i) - half + 1.0 - delay;
    const double w = blackman_harris((d + half) / static_cast<double>(taps));
    exact[i] = cutoff * sinc(cutoff * d) * w * w;
    sum += exact[i];
  }
  for (std::size_t i = 0; i < taps; ++i) row[i] = static_cast<float>(exact[i] / sum);
}

}  // namespace

Result<Resampler> Resampler::create(std::uint32_t in_rate, std::uint32_t out_rate,
                                    std::uint16_t channels) {
  if (in_rate == 0 || out_rate == 0 || channels == 0) {
    return fail(fmt::format(
        "cannot resample from {} Hz to {} Hz with {} channels", in_rate, out_rate, channels));
  }
  Resampler r;
  r.in_rate_ = in_rate;
  r.out_rate_ = out_rate;
  r.channels_ = channels;
  r.block_frames_ = std::max<std::uint32_t>(in_rate / kBlocksPerSecond, 1);
  const std::uint64_t g = std::gcd(in_rate, out_rate);
  r.step_ = in_rate / g;
  r.den_ = out_rate / g;
  const double ratio = static_cast<double>(out_rate) / static_cast<double>(in_rate);
  const double cutoff = kSincCutoff * std::min(ratio, 1.0);
  const std::size_t taps = ratio >= 1.0 ? kSincTaps
                                        : round_up_to_eight(static_cast<std::size_t>(
                                              std::ceil(static_cast<double>(kSincTaps) / ratio)));
  r.taps_ = taps;

  // A ratio with few phases gets one exact kernel per phase and a single dot product per output
  // frame; any other ratio interpolates between rows of the oversampled table.
  r.exact_phases_ = r.den_ <= kSincOversampling;
  const std::size_t rows = r.exact_phases_ ? r.den_ : kSincOversampling + 1;
  const std::size_t steps = r.exact_phases_ ? r.den_ : kSincOversampling;
  r.table_.resize(rows * taps);
  for (std::size_t q = 0; q < rows; ++q) {
    fill_kernel_row(static_cast<double>(q) / static_cast<double>(steps),
                    cutoff,
                    std::span<float>(r.table_).subspan(q * taps, taps));
  }
  r.history_.assign(channels, std::vector<float>(taps + r.block_frames_, 0.0f));
  // The first output frame is centred half a kernel before the first input frame: the filter's
  // start-up delay. Its newest input frame is the first one of the first block.
  r.next_ = static_cast<std::int64_t>(taps);
  r.rem_ = 0;
  return r;
}

Result<std::vector<float>> Resampler::process_block(std::span<const float> block) {
  std::vector<float> out;
  out.reserve((block_frames_ * den_ / step_ + 2) * channels_);
  if (auto done = process_block_into(block, out); !done) return std::unexpected(done.error());
  return out;
}

Result<void> Resampler::process_block_into(std::span<const float> block, std::vector<float>& out) {
  const std::size_t expected = block_frames_ * channels_;
  if (block.size() != expected) {
    return fail(fmt::format("expected {} frames x {} channels, got {} samples",
                            block_frames_,
                            channels_,
                            block.size()));
  }
  for (std::size_t ch = 0; ch < channels_; ++ch) {
    float* dst = history_[ch].data() + taps_;
    for (std::size_t f = 0; f < block_frames_; ++f) dst[f] = block[f * channels_ + ch];
  }
  const auto end = static_cast<std::int64_t>(taps_ + block_frames_);
  const std::uint64_t whole = step_ / den_;
  const std::uint64_t part = step_ % den_;
  // The next output frame's input position: rem_ stays below den_.
  const auto advance = [&] {
    next_ += static_cast<std::int64_t>(whole);
    rem_ += part;
    if (rem_ >= den_) {
      rem_ -= den_;
      next_ += 1;
    }
  };
  const double phase_scale = static_cast<double>(kSincOversampling) / static_cast<double>(den_);
  while (next_ < end) {
    const std::size_t first = static_cast<std::size_t>(next_) + 1 - taps_;
    if (exact_phases_) {
      const float* h = table_.data() + rem_ * taps_;
      if (step_ == 1 && channels_ == 1 && rem_ + 3 <= den_) {
        // Converting up by a whole factor: the next three output frames take the same input
        // frames with the next three kernels.
        float three[3];
        dot3(history_[0].data() + first, h, h + taps_, h + 2 * taps_, taps_, three);
        out.insert(out.end(), three, three + 3);
        advance();
        advance();
        advance();
        continue;
      }
      for (std::size_t ch = 0; ch < channels_; ++ch) {
        out.push_back(dot(history_[ch].data() + first, h, taps_));
      }
      advance();
      continue;
    }
    // Kernel rows around the fractional position rem_ / den_.
    const double phase = static_cast<double>(rem_) * phase_scale;
    const auto q = static_cast<std::size_t>(phase);
    const auto b = static_cast<float>(phase - static_cast<double>(q));
    const float* h0 = table_.data() + q * taps_;
    for (std::size_t ch = 0; ch < channels_; ++ch) {
      const float* x = history_[ch].data() + first;
      if (b == 0.0f) {
        out.push_back(dot(x, h0, taps_));
      } else {
        float y0 = 0.0f, y1 = 0.0f;
        dot2(x, h0, h0 + taps_, taps_, y0, y1);
        out.push_back(y0 + b * (y1 - y0));
      }
    }
    advance();
  }
  // Keep the last taps_ frames as the next block's history.
  for (auto& h : history_) {
    std::memmove(h.data(), h.data() + block_frames_, taps_ * sizeof(float));
  }
  next_ -= static_cast<std::int64_t>(block_frames_);
  return {};
}

std::vector<float> fold_to_mono(std::span<const float> samples, std::uint16_t channels) {
  std::vector<float> out;
  fold_to_mono_into(samples, channels, out);
  return out;
}

void fold_to_mono_into(std::span<const float> samples, std::uint16_t channels,
                       std::vector<float>& out) {
  out.clear();
  if (channels <= 1) {
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  const std::size_t c = channels;
  out.reserve((samples.size() + c - 1) / c);
  const auto divisor = static_cast<float>(channels);
  for (std::size_t i = 0; i < samples.size(); i += c) {
    float sum = -0.0f;
    const std::size_t end = std::min(i + c, samples.size());
    for (std::size_t j = i; j < end; ++j) sum += samples[j];
    out.push_back(sum / divisor);
  }
}

std::int16_t sample_f32_to_i16(float x) {
  if (std::isnan(x)) return 0;
  const float clamped = std::clamp(x, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::trunc(clamped * 32767.0f));
}

std::vector<std::int16_t> samples_f32_to_i16(std::span<const float> samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = sample_f32_to_i16(samples[i]);
  return out;
}

std::vector<std::int16_t> pcm16_from_bytes(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<std::uint16_t>(bytes[2 * i]);
    const auto hi = static_cast<std::uint16_t>(bytes[2 * i + 1]);
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return out;
}

std::vector<float> resample_mono(std::optional<Resampler>& slot, std::vector<float>& pending,
                                 std::span<const float> samples, std::uint32_t in_rate,
                                 std::uint32_t out_rate) {
  std::vector<float> out;
  resample_mono_into(slot, pending, samples, in_rate, out_rate, out);
  return out;
}

void resample_mono_into(std::optional<Resampler>& slot, std::vector<float>& pending,
                        std::span<const float> samples, std::uint32_t in_rate,
                        std::uint32_t out_rate, std::vector<float>& out) {
  const std::uint32_t in = std::max<std::uint32_t>(in_rate, 1);
  const std::uint32_t out_r = std::max<std::uint32_t>(out_rate, 1);
  if (in == out_r) {
    slot.reset();
    pending.clear();
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  if (!slot || slot->in_rate() != in || slot->out_rate() != out_r) {
    slot.reset();
    pending.clear();
    auto built = Resampler::create(in, out_r, 1);
    if (!built) return;
    slot.emplace(std::move(*built));
  }
  const std::size_t block = slot->block_frames();
  // Less than a block waits between calls, so this much room holds every call of this length.
  // Without it each insert would grow the list to exactly its new length, and a remainder that
  // creeps up by a frame a call (22.05 kHz in 20 ms pieces) would reallocate on every call.
  pending.reserve(block + samples.size());
  pending.insert(pending.end(), samples.begin(), samples.end());
  std::size_t at = 0;
  while (pending.size() - at >= block) {
    // A block that fails contributes nothing; the stage goes on with the next.
    (void)slot->process_block_into(std::span<const float>(pending).subspan(at, block), out);
    at += block;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<float> ResamplerStage::process(std::span<const float> samples, std::uint32_t in_rate,
                                           std::uint32_t out_rate) {
  return resample_mono(resampler, pending, samples, in_rate, out_rate);
}

void ResamplerStage::process_into(std::span<const float> samples, std::uint32_t in_rate,
                                  std::uint32_t out_rate, std::vector<float>& out) {
  resample_mono_into(resampler, pending, samples, in_rate, out_rate, out);
}

}  // namespace velsor::audio
