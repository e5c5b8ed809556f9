/*
 * Takes leased mono 16-bit audio into a ring of floats and plays it out on two channels.
 * RtcPlayback owns one context and checks leases; the playback_abi functions do the work on that
 * context and answer with a status code, 0 for success. The counters and the stop flag are
 * atomics, so enqueue, render and stats can touch them from different threads. Rendering checks
 * lease and generation before and after it reads, and a playback that had to throw away audio it
 * had read gives out no more sound.
 */
#include "velsor/rtc-desktop/playback.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "velsor/core/guarded.hpp"

namespace velsor::rtc {

namespace {
constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint32_t kFramesPerMs = kRate / 1000;
constexpr float kScale = 32768.0f;

std::int16_t truncate_to_pcm16(float value) {
  // NaN and infinity become silence here, because converting a NaN to an integer is undefined. In
  // the next step 0.5 becomes 16384, and 1.0 scales to 32768 and is clamped to 32767.
  if (!std::isfinite(value)) return 0;
  const float scaled = std::clamp(value * kScale, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);  // toward zero
}
}  // namespace

struct RtcPlaybackContext {
  std::shared_ptr<audio::Playback> playback;
  // Without a value render checks no lease; a lease that is set but has no cell gives silence.
  std::optional<LeaseView> lease;
  const Clock* clock = nullptr;
  // Frames read from the ring and then silenced because the lease or the generation had changed.
  std::atomic<std::uint64_t> discarded_frames{0};
  // The ring holds one value per frame, which render plays on both channels: mono speech never
  // plays at double speed, and `capacity_ms` holds that many milliseconds of it.
  std::uint64_t capacity_samples = 0;  // stereo samples
  std::atomic<std::uint64_t> enqueued_samples{0};
  std::atomic<std::uint64_t> rendered_frames{0};
  std::atomic<std::uint64_t> underrun_frames{0};
  std::atomic<std::uint64_t> render_calls{0};
  // Bit 1 lets the left channel through and bit 2 the right, so 3 plays both.
  std::uint32_t channel_mask = 3;
  // Serialises enqueue calls with each other; render does not take it and so never waits for a
  // writer.
  Guarded<int> enqueue_mutex;
  // Set for good once a render lost its lease or its generation.
  std::atomic<bool> stopped{false};
};

namespace playback_abi {

// On 0 the caller owns *out and must pass it to destroy; on 1 *out is left as it was.
std::int32_t create(const RtcPlaybackConfig* config, std::optional<LeaseView> lease,
                    std::uint32_t channel_mask, RtcPlaybackContext** out, const Clock& clock) {
  if (config == nullptr || out == nullptr) return 1;
  if (channel_mask < 1 || channel_mask > 3 || config->version != 1) return 1;
  if (config->capacity_ms < kRtcPlaybackMinCapacityMs ||
      config->capacity_ms > kRtcPlaybackMaxCapacityMs ||
      config->capacity_ms < config->first_threshold_ms ||
      config->capacity_ms < config->second_threshold_ms) {
    return 1;
  }
  auto context = std::make_unique<RtcPlaybackContext>();
  // 100 ms would be 4800 frames, reported as 9600 stereo samples in capacity_samples. The widening
  // comes before the multiplication, so the product cannot overflow 32 bits.
  const std::uint64_t frames = static_cast<std::uint64_t>(config->capacity_ms) * kFramesPerMs;
  context->playback = audio::Playback::create(
      frames, config->first_threshold_ms, config->second_threshold_ms, clock);
  context->playback->set_format(kRate, kChannels);
  context->lease = std::move(lease);
  // Only the address is kept, so the clock must outlive the context.
  context->clock = &clock;
  context->capacity_samples = frames * kChannels;
  context->channel_mask = channel_mask;
  *out = context.release();
  return 0;
}

std::int32_t destroy(RtcPlaybackContext* context) {
  if (context == nullptr) return 1;
  delete context;
  return 0;
}

std::int32_t enqueue(RtcPlaybackContext* context, const std::int16_t* samples, std::size_t count,
                     std::uint64_t generation, std::size_t* taken) {
  if (taken == nullptr || context == nullptr || count > kRtcPlaybackMaxEnqueue ||
      (samples == nullptr && count > 0)) {
    return 1;
  }
  *taken = 0;
  auto guard = context->enqueue_mutex.lock();
  if (guard.was_poisoned()) return 5;
  if (context->stopped.load(std::memory_order_acquire)) return 3;
  // Lives on the stack without an allocation; the check of count above keeps the loop inside it.
  std::array<float, kRtcPlaybackMaxEnqueue> converted;
  for (std::size_t i = 0; i < count; ++i) converted[i] = static_cast<float>(samples[i]) / kScale;
  const auto pushed = context->playback->push(std::span(converted.data(), count), generation);
  // Code 3 covers both a stopped context and a refused push. An accepted push may still take fewer
  // than count, which the caller sees in *taken.
  if (!pushed.accepted) return 3;
  context->enqueued_samples.fetch_add(pushed.count, std::memory_order_relaxed);
  *taken = static_cast<std::size_t>(pushed.count);
  return 0;
}

std::int32_t render(RtcPlaybackContext* context, std::int16_t* out, std::uint32_t frames,
                    std::uint32_t* rendered) {
  if (context == nullptr || out == nullptr || rendered == nullptr || frames == 0 ||
      frames > kRtcPlaybackMaxRenderFrames) {
    return 1;
  }
  *rendered = 0;
  // Silence is written first, so the early returns below leave a fully defined buffer.
  std::memset(out, 0, static_cast<std::size_t>(frames) * kChannels * sizeof(std::int16_t));
  context->render_calls.fetch_add(1, std::memory_order_relaxed);
  if (context->stopped.load(std::memory_order_acquire)) return 0;
  std::optional<lease::LeaseToken> token;
  if (context->lease) {
    if (!context->lease->cell) return 0;
    token = lease::ClientLease::current_deadline(*context->lease->cell, context->clock->now());
    if (!token) return 0;
  }
  // Noted before the read and compared after it, to catch a switch of generation while samples
  // were being copied.
  const std::uint64_t generation = context->playback->generation();
  std::array<float, kRtcPlaybackMaxRenderFrames * kChannels> buffer{};
  // Asks in samples and counts in frames: for 480 frames it requests 960 samples, and a full read
  // returns 480.
  const std::uint64_t read = context->playback->read(buffer.data(), frames * kChannels, kChannels);
  context->underrun_frames.fetch_add(context->playback->take_underrun_frames(),
                                     std::memory_order_relaxed);
  const bool left = (context->channel_mask & 1) != 0;
  const bool right = (context->channel_mask & 2) != 0;
  for (std::uint32_t f = 0; f < frames; ++f) {
    out[2 * f] = left ? truncate_to_pcm16(buffer[2 * f]) : 0;
    out[2 * f + 1] = right ? truncate_to_pcm16(buffer[2 * f + 1]) : 0;
  }
  // The token from before the read is tested again, since the lease can end while the read runs.
  const bool lease_lost = token && !lease::ClientLease::token_is_current(
                                       *context->lease->cell, context->clock->now(), *token);
  if (context->playback->generation() != generation || lease_lost) {
    std::memset(out, 0, static_cast<std::size_t>(frames) * kChannels * sizeof(std::int16_t));
    // Only lost audio stops the context for good. If nothing was read, this call is silent and a
    // later one may still play.
    if (read > 0) {
      context->discarded_frames.fetch_add(read, std::memory_order_relaxed);
      context->stopped.store(true, std::memory_order_release);
    }
    return 0;
  }
  context->rendered_frames.fetch_add(read, std::memory_order_relaxed);
  *rendered = static_cast<std::uint32_t>(read);
  return 0;
}

std::int32_t stats(RtcPlaybackContext* context, RtcPlaybackStats* out) {
  if (context == nullptr || out == nullptr) return 1;
  out->enqueued_samples = context->enqueued_samples.load(std::memory_order_relaxed);
  out->rendered_frames = context->rendered_frames.load(std::memory_order_relaxed);
  // The ring holds one value per frame, so 4800 queued values are reported as 9600 stereo samples,
  // never more than the capacity.
  out->queued_samples =
      std::min(context->playback->queued_samples() * kChannels, context->capacity_samples);
  out->capacity_samples = context->capacity_samples;
  out->underrun_frames = context->underrun_frames.load(std::memory_order_relaxed);
  out->render_calls = context->render_calls.load(std::memory_order_relaxed);
  out->generation = context->playback->generation();
  return 0;
}

}  // namespace playback_abi

RtcResult<std::shared_ptr<RtcPlayback>> RtcPlayback::create(LeaseView lease, const Clock& clock) {
  RtcPlaybackContext* context = nullptr;
  if (playback_abi::create(&kRtcPlaybackConfig, lease, 3, &context, clock) != 0) {
    return rtc_fail("RTC_PLAYBACK_CREATE");
  }
  RtcPlaybackStats stats;
  // The stats supply the generation that this object will present with each enqueue. No object
  // owns the context yet, so a failure has to destroy it here.
  if (playback_abi::stats(context, &stats) != 0) {
    playback_abi::destroy(context);
    return rtc_fail("RTC_PLAYBACK_STATS");
  }
  return std::shared_ptr<RtcPlayback>(
      new RtcPlayback(std::move(lease), context, stats.generation, clock));
}

RtcPlayback::~RtcPlayback() {
  playback_abi::destroy(context_);
}

Result<std::size_t> RtcPlayback::enqueue(const LeaseView& lease, const std::int16_t* samples,
                                         std::size_t count) {
  const auto now = clock_->now();
  if (!lease::ClientLease::is_current(lease, now)) return fail("RTC_PLAYBACK_REVOKED");
  const auto own = lease_.cell ? lease_.cell->valid_generation(now) : std::nullopt;
  // Being current is not enough: the caller's lease must share this playback's cell and carry the
  // generation that cell holds now, so a valid lease from elsewhere is refused.
  if (!own || lease_.cell != lease.cell || *own != lease.generation) {
    return fail("RTC_PLAYBACK_REVOKED");
  }
  std::size_t taken = 0;
  if (playback_abi::enqueue(context_, samples, count, generation_, &taken) != 0) {
    return fail("RTC_PLAYBACK_ENQUEUE");
  }
  return taken;
}

std::uint64_t RtcPlayback::render(float* out, std::size_t samples, std::uint16_t channels) {
  std::fill_n(out, samples, 0.0f);
  // Only whole frames are rendered: 1024 samples for 6 channels leave 4 over, so the call returns
  // silence.
  if (channels == 0 || samples % channels != 0 || is_closed()) return 0;
  if (!lease_.cell || !lease_.cell->valid_generation(clock_->now())) return 0;
  const std::size_t frames = samples / channels;
  std::uint64_t produced = 0;
  std::uint64_t audible = 0;
  bool failed = false;
  std::array<std::int16_t, kRtcPlaybackMaxRenderFrames * 2> chunk;
  // Larger requests are split, because playback_abi::render refuses more than
  // kRtcPlaybackMaxRenderFrames at a time.
  for (std::size_t at = 0; at < frames;) {
    const auto n =
        static_cast<std::uint32_t>(std::min<std::size_t>(frames - at, kRtcPlaybackMaxRenderFrames));
    std::uint32_t rendered = 0;
    if (playback_abi::render(context_, chunk.data(), n, &rendered) != 0) {
      failed = true;
      break;
    }
    for (std::uint32_t f = 0; f < n; ++f) {
      float* frame = out + (at + f) * channels;
      frame[0] = static_cast<float>(chunk[2 * f]) / kScale;
      // Channel 0 gets the left sample and all further channels get the right one.
      for (std::uint16_t c = 1; c < channels; ++c) {
        frame[c] = static_cast<float>(chunk[2 * f + 1]) / kScale;
      }
      if (chunk[2 * f] != 0 || chunk[2 * f + 1] != 0) ++audible;
    }
    produced += rendered;
    // Advances by the frames asked for, not by those rendered, so a shortage stays as silence in
    // its place.
    at += n;
  }
  // The counters move only when the whole call succeeded and the lease still holds; otherwise
  // chunks already written are wiped too.
  if (!failed && lease::ClientLease::is_current(lease_, clock_->now())) {
    rendered_.fetch_add(produced, std::memory_order_relaxed);
    audible_.fetch_add(audible, std::memory_order_relaxed);
    return produced;
  }
  std::fill_n(out, samples, 0.0f);
  // Closes for good if audio was thrown away or a chunk was refused; a lease lost with nothing
  // produced leaves it open.
  if (produced > 0 || failed) closed_.store(true, std::memory_order_release);
  return 0;
}

std::optional<std::uint64_t> RtcPlayback::queued_ms() {
  return context_->playback->queued_ms();
}

bool RtcPlayback::is_live() const {
  if (is_closed()) return false;
  auto s = stats();
  // A playback that is not closed still stops being live once the ring's generation differs from
  // the one noted at creation.
  return s && s->generation == generation_;
}

std::optional<RtcPlaybackStats> RtcPlayback::stats() const {
  RtcPlaybackStats s;
  if (playback_abi::stats(context_, &s) != 0) return std::nullopt;
  return s;
}

}  // namespace velsor::rtc
