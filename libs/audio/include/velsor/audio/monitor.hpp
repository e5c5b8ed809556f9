#pragma once
// The speak monitor: the translated voice that goes to the meeting, heard on the user's own
// listen output at a volume of its own. The speak playback worker taps every chunk it accepts
// into a bounded channel (MonitorFeed); the monitor task resamples them into the monitor's own
// playback ring (run_monitor, in worker.hpp); the listen output's callback mixes that ring in
// through a MonitorMix, with a gain ramp and a soft limiter.
//
// Every change that must discard monitor audio moves one 64-bit epoch on by 2; bit 0 is the
// switch. Readers on other threads take no lock: they read the epoch before and after the other
// fields and act only when both reads agree and bit 0 is set.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/monitor_port.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"

namespace velsor::audio {

inline constexpr std::uint64_t kMonitorRingSamples = 192'000;
inline constexpr std::uint32_t kMonitorPolicyMs = 1000;
inline constexpr std::size_t kMonitorChannelCapacity = 8;
inline constexpr std::uint32_t kMonitorMinTapRate = 8000;
inline constexpr std::uint32_t kMonitorMaxTapRate = 192000;
inline constexpr std::uint32_t kMonitorMaxVolume = 100;
// The rate the RTC bridge's monitor playback must run at.
inline constexpr std::uint32_t kRtcMonitorRate = 48000;

// What travels from the feed to the monitor task.
struct MonitorAudio {
  std::vector<std::int16_t> samples;
  std::uint64_t generation = 0;
  std::uint64_t epoch = 0;
  std::uint32_t rate = 0;
};
struct MonitorFlush {
  std::uint64_t generation = 0;
  std::uint64_t epoch = 0;
};

class Monitor;
class MonitorFeed;
class MonitorBinding;
struct MonitorChannel;  // the bounded channel between feed and task (private)

// The monitor task's end of the channel; consumed by run_monitor.
class MonitorReceiver {
 public:
  MonitorReceiver(MonitorReceiver&&) noexcept;
  MonitorReceiver& operator=(MonitorReceiver&&) noexcept;
  ~MonitorReceiver();

 private:
  friend class Monitor;
  friend struct MonitorTaskAccess;
  explicit MonitorReceiver(std::unique_ptr<MonitorChannel> channel);
  std::unique_ptr<MonitorChannel> channel_;
};

class Monitor : public OutputMonitor, public std::enable_shared_from_this<Monitor> {
 public:
  // Start-up: the saved switch and volume (capped at 100) and the speak direction's command
  // generation, which the monitor only reads.
  static std::shared_ptr<Monitor> create(SharedCounter speak_generation, bool enabled,
                                         std::uint8_t volume);

  // Writers: each takes the "monitor control" lock (a poisoned lock is fatal). Any thread.
  void reset();
  void set_volume(std::uint8_t percent);
  void set_enabled(bool on);
  // The output that mixes the monitor runs at `rate` Hz with `channels` channels. Called by the
  // audio control thread or the RTC owner thread.
  void configure_output(std::uint32_t rate, std::uint32_t channels) override;
  // Stores the flag without the lock; false then resets the monitor. Any thread.
  void set_output_ready(bool ready) override;
  // The listen output's mixer (built on the audio control thread, run on its callback).
  std::unique_ptr<OutputMix> new_mix(std::uint32_t rate, std::uint16_t channels) override;

  // Lock-free readers, safe from any thread including audio callbacks.
  std::pair<bool, std::uint64_t> is_active() const;
  std::uint32_t volume() const { return volume_.load(std::memory_order_acquire); }
  bool is_current(std::uint64_t generation, std::uint64_t epoch) const;
  std::pair<bool, std::uint64_t> check_generation(std::uint64_t generation) const;
  std::uint64_t epoch() const { return epoch_.load(std::memory_order_acquire); }
  bool output_ready() const { return output_ready_.load(std::memory_order_acquire); }
  std::uint64_t queued_generation() const {
    return queued_generation_.load(std::memory_order_acquire);
  }
  std::uint64_t speak_generation() const {
    return speak_generation_->load(std::memory_order_acquire);
  }
  const SharedCounter& speak_generation_counter() const { return speak_generation_; }
  const std::shared_ptr<Playback>& playback() const { return playback_; }

  // The feed for the speak playback worker and the receiving end for run_monitor (capacity 8).
  std::pair<MonitorFeed, MonitorReceiver> open_feed();

  // RTC mode: clears the monitor playback and attaches `renderer` to it for the speak
  // `generation`. No binding when the monitor is off, muted, without ready output or format, or
  // the generation is stale; "RTC_MONITOR_STATE" for a poisoned lock,
  // "RTC_MONITOR_REQUIRES_48K" for a monitor playback at another rate; the attach's own errors.
  Result<std::optional<MonitorBinding>> bind_renderer(std::uint64_t generation,
                                                      std::shared_ptr<PlaybackRenderer> renderer);

  // Marks the queued audio as belonging to `generation` (the monitor task, before it writes).
  void mark_queued(std::uint64_t generation) {
    queued_generation_.store(generation, std::memory_order_release);
  }

  Monitor(SharedCounter speak_generation, bool enabled, std::uint8_t volume);

 private:
  struct Control {};
  // With "monitor control" held: moves the epoch on by 2, discards the monitor audio and sets
  // bit 0 to `on`.
  void epoch_change_locked(bool on);
  // Epoch, readiness and volume read twice and in agreement, switched on and unmuted.
  std::optional<std::uint64_t> stable_active_epoch() const;
  bool stable_active_epoch_from(std::uint64_t first) const;

  std::shared_ptr<Playback> playback_;
  SharedCounter speak_generation_;
  std::atomic<std::uint64_t> epoch_;
  std::atomic<std::uint64_t> queued_generation_{0};
  std::atomic<std::uint32_t> volume_;
  Guarded<Control> control_;  // "monitor control": serialises every writer
  std::atomic<bool> output_ready_{false};

  friend class MonitorFeed;
};

// The speak playback worker's hand-over to the monitor. Never waits: a full or closed channel
// resets the monitor instead, and so does a monitor ring that has no room. Used by the worker's
// task only (on the engine's runtime; copies of one feed share its channel).
class MonitorFeed {
 public:
  MonitorFeed(const MonitorFeed&) = default;
  MonitorFeed& operator=(const MonitorFeed&) = default;
  MonitorFeed(MonitorFeed&&) noexcept = default;
  MonitorFeed& operator=(MonitorFeed&&) noexcept = default;
  ~MonitorFeed();

  // Hands the chunk, as the feed was given it, to the monitor task, which converts it for the
  // monitor's ring.
  void tap(std::uint64_t generation, std::uint32_t rate, std::span<const std::int16_t> samples);
  // The chunk both as the feed was given it (`rate`, `samples`) and as the feed converted it for
  // its own ring (`converted`, mono at `converted_rate`). Where the monitor's ring plays at that
  // rate, the converted samples go straight into it: the speech is converted once for both rings
  // and nothing wakes the monitor task. Otherwise as the tap above.
  void tap(std::uint64_t generation, std::uint32_t rate, std::span<const std::int16_t> samples,
           std::uint32_t converted_rate, std::span<const float> converted);
  // The end of a run: the monitor task drains what it converted.
  void flush(std::uint64_t generation);
  // As flush, given the feed's own drained tail at `converted_rate`: written straight into a
  // monitor ring at that rate, as the run's converted chunks were.
  void flush(std::uint64_t generation, std::uint32_t converted_rate, std::span<const float> tail);

  const std::shared_ptr<Monitor>& monitor() const { return monitor_; }

 private:
  friend class Monitor;
  struct Sender;
  MonitorFeed(std::shared_ptr<Monitor> monitor, std::shared_ptr<Sender> sender)
      : monitor_(std::move(monitor)), sender_(std::move(sender)) {}
  // Writes `converted` into the monitor's ring when it plays at `converted_rate` (true: handled,
  // written or dropped); false when the monitor task must convert instead.
  bool write_converted(std::uint64_t generation, std::uint64_t epoch, std::uint32_t converted_rate,
                       std::span<const float> converted);
  std::shared_ptr<Monitor> monitor_;
  std::shared_ptr<Sender> sender_;
};

// An RTC renderer bound to the monitor playback; dropping it detaches the renderer.
class MonitorBinding {
 public:
  MonitorBinding(MonitorBinding&& other) noexcept
      : monitor_(std::move(other.monitor_)),
        generation_(other.generation_),
        epoch_(other.epoch_),
        playback_generation_(other.playback_generation_) {}
  MonitorBinding& operator=(MonitorBinding&&) = delete;
  MonitorBinding(const MonitorBinding&) = delete;
  ~MonitorBinding() { release(); }

  bool is_current() const;
  std::uint64_t generation() const { return generation_; }
  std::uint64_t epoch() const { return epoch_; }
  std::uint64_t playback_generation() const { return playback_generation_; }

 private:
  friend class Monitor;
  MonitorBinding(std::shared_ptr<Monitor> monitor, std::uint64_t generation, std::uint64_t epoch,
                 std::uint64_t playback_generation)
      : monitor_(std::move(monitor)),
        generation_(generation),
        epoch_(epoch),
        playback_generation_(playback_generation) {}
  void release();

  std::shared_ptr<Monitor> monitor_;
  std::uint64_t generation_;
  std::uint64_t epoch_;
  std::uint64_t playback_generation_;
};

// The monitor value `x` (after the gain) limited so that adding it to every sample of `frame`
// keeps each within ±1.0: unchanged below the knee (0.8 of the headroom), approaching the
// headroom along a tanh curve above it; 0.0 for non-finite input or no headroom.
float soft_limit(const float* frame, std::size_t channels, float x);

// The mixer of one output with the monitor: gain ramp (one full scale per 10 ms), volume law
// (volume / 100)², soft limiter. Runs on that output's callback thread only: no lock, no wait, no
// allocation.
class MonitorMix : public OutputMix {
 public:
  static constexpr std::size_t kScratchFrames = 1024;
  static constexpr float kMinAudible = 1e-7f;

  // A mixer for `channels` channels (the stream variants' counts; any other count works too).
  static std::unique_ptr<MonitorMix> create(std::shared_ptr<Monitor> monitor, std::uint32_t rate,
                                            std::uint16_t channels);

  float gain() const { return gain_; }
  float step() const { return step_; }
  bool active() const { return active_ != 0; }
  bool has_pending() const override { return !monitor_->playback()->is_empty(); }

 protected:
  MonitorMix(std::shared_ptr<Monitor> monitor, std::uint32_t rate);
  // One chunk of `n` frames of `C` channels (C = 0: `channels` at run time).
  template <std::uint16_t C>
  void mix_frames(float* output, std::uint32_t frames, std::uint16_t channels);

  std::uint64_t active_ = 0;
  std::uint64_t epoch_seen_ = 0;
  std::shared_ptr<Monitor> monitor_;
  std::array<float, kScratchFrames> scratch_{};
  float gain_ = 0.0f;
  float step_;
};

}  // namespace velsor::audio
