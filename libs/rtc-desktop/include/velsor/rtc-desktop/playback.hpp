#pragma once
// The RTC playback buffer: received RTC speech (48 kHz mono) waits here between the media loop
// that enqueues it and the output device callback that renders it. It wraps a playback ring of
// the audio engine behind a small C-style set (status codes, out-parameters), gated by the run's
// client lease at every step, and is attached as the renderer of a direction's output.
//
// Threads: enqueue runs on the media loop's task (under the enqueue mutex); render runs on the
// audio device thread, lock-free. The ring has exactly one producer and one consumer.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "velsor/audio/playback.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/result.hpp"
#include "velsor/lease/client_lease.hpp"
#include "velsor/rtc-desktop/rtc_error.hpp"

namespace velsor::rtc {

using LeaseView = lease::LeaseHolder;

struct RtcPlaybackConfig {
  std::uint32_t version = 0;  // must be 1
  std::uint32_t first_threshold_ms = 0;
  std::uint32_t second_threshold_ms = 0;
  std::uint32_t capacity_ms = 0;  // 20..500, not below either threshold
};

// What the bridge always uses: play after 100 ms, hold at most 200 ms.
inline constexpr RtcPlaybackConfig kRtcPlaybackConfig{1, 100, 100, 200};
inline constexpr std::uint32_t kRtcPlaybackMinCapacityMs = 20;
inline constexpr std::uint32_t kRtcPlaybackMaxCapacityMs = 500;
inline constexpr std::size_t kRtcPlaybackMaxEnqueue = 4096;
inline constexpr std::uint32_t kRtcPlaybackMaxRenderFrames = 480;

// Counters; queued and capacity count stereo samples (two per frame).
struct RtcPlaybackStats {
  std::uint64_t enqueued_samples = 0;
  std::uint64_t rendered_frames = 0;
  std::uint64_t queued_samples = 0;
  std::uint64_t capacity_samples = 0;
  std::uint64_t underrun_frames = 0;
  std::uint64_t render_calls = 0;
  std::uint64_t generation = 0;
};

struct RtcPlaybackContext;

// The C-style set: 0 = done; 1 bad arguments; 3 stopped or refused by the ring; 5 the enqueue
// mutex is poisoned.
namespace playback_abi {
// Channel mask: 1 left, 2 right, 3 both.
std::int32_t create(const RtcPlaybackConfig* config, std::optional<LeaseView> lease,
                    std::uint32_t channel_mask, RtcPlaybackContext** out,
                    const Clock& clock = system_clock());
std::int32_t destroy(RtcPlaybackContext* context);
// Mono 48 kHz samples; `taken` is 0 when the ring is full. Media loop only.
std::int32_t enqueue(RtcPlaybackContext* context, const std::int16_t* samples, std::size_t count,
                     std::uint64_t generation, std::size_t* taken);
// 1..480 stereo frames into `out`. Audio device thread only.
std::int32_t render(RtcPlaybackContext* context, std::int16_t* out, std::uint32_t frames,
                    std::uint32_t* rendered);
std::int32_t stats(RtcPlaybackContext* context, RtcPlaybackStats* out);
}  // namespace playback_abi

class RtcPlayback final : public audio::PlaybackRenderer {
 public:
  // A buffer with the bridge's configuration for `lease`: "RTC_PLAYBACK_CREATE" or
  // "RTC_PLAYBACK_STATS" on failure.
  static RtcResult<std::shared_ptr<RtcPlayback>> create(LeaseView lease,
                                                        const Clock& clock = system_clock());

  RtcPlayback(const RtcPlayback&) = delete;
  RtcPlayback& operator=(const RtcPlayback&) = delete;
  ~RtcPlayback() override;

  // Queues mono samples for the holder of `lease`; the samples taken (0 when full), or
  // "RTC_PLAYBACK_REVOKED" / "RTC_PLAYBACK_ENQUEUE". Media loop only.
  Result<std::size_t> enqueue(const LeaseView& lease, const std::int16_t* samples,
                              std::size_t count);

  // The renderer of the output's playback: `samples` of `channels` interleaved (left on channel
  // 0, right on every further one); the frames produced. Audio device thread only.
  std::uint64_t render(float* out, std::size_t samples, std::uint16_t channels) override;
  std::optional<std::uint64_t> queued_ms() override;
  // Not closed, and its ring is still the generation it was made with. Any thread.
  bool is_live() const;

  std::optional<RtcPlaybackStats> stats() const;
  std::uint64_t generation() const { return generation_; }
  bool is_closed() const { return closed_.load(std::memory_order_acquire); }
  std::uint64_t rendered_frames() const { return rendered_.load(std::memory_order_relaxed); }
  std::uint64_t audible_frames() const { return audible_.load(std::memory_order_relaxed); }

 private:
  RtcPlayback(LeaseView lease, RtcPlaybackContext* context, std::uint64_t generation,
              const Clock& clock)
      : lease_(std::move(lease)), context_(context), generation_(generation), clock_(&clock) {}

  LeaseView lease_;
  RtcPlaybackContext* context_;
  std::uint64_t generation_;
  const Clock* clock_;
  std::atomic<std::uint64_t> rendered_{0};
  std::atomic<std::uint64_t> audible_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace velsor::rtc
