#include "velsor/audio/monitor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "monitor_channel.hpp"
#include "velsor/core/log.hpp"

namespace velsor::audio {
namespace {

constexpr std::uint64_t kSwitchBit = 1;
constexpr std::uint64_t kEpochStep = 2;

template <class Guard>
Guard checked_control(Guard guard) {
  if (guard.was_poisoned()) {
    log::err("monitor control");
    std::abort();
  }
  return guard;
}

}  // namespace

MonitorReceiver::MonitorReceiver(std::unique_ptr<MonitorChannel> channel)
    : channel_(std::move(channel)) {}
MonitorReceiver::MonitorReceiver(MonitorReceiver&&) noexcept = default;
MonitorReceiver& MonitorReceiver::operator=(MonitorReceiver&&) noexcept = default;
MonitorReceiver::~MonitorReceiver() = default;

MonitorFeed::~MonitorFeed() = default;

std::shared_ptr<Monitor> Monitor::create(SharedCounter speak_generation, bool enabled,
                                         std::uint8_t volume) {
  return std::make_shared<Monitor>(std::move(speak_generation), enabled, volume);
}

Monitor::Monitor(SharedCounter speak_generation, bool enabled, std::uint8_t volume)
    : playback_(Playback::create(kMonitorRingSamples, kMonitorPolicyMs, kMonitorPolicyMs)),
      speak_generation_(std::move(speak_generation)),
      epoch_(enabled ? kSwitchBit : 0),
      volume_(std::min<std::uint32_t>(volume, kMonitorMaxVolume)) {
  playback_->set_delay_bound(true);  // the translated voice, at the provider's pace
}

void Monitor::epoch_change_locked(bool on) {
  const std::uint64_t next = (epoch_.load(std::memory_order_acquire) & ~kSwitchBit) + kEpochStep;
  // Bit 0 stays clear until the discard below is complete: every reader sees the monitor off.
  epoch_.store(next, std::memory_order_release);
  playback_->clear();
  queued_generation_.store(0, std::memory_order_release);
  epoch_.store(next | (on ? kSwitchBit : 0), std::memory_order_release);
}

void Monitor::reset() {
  auto control = checked_control(control_.lock());
  epoch_change_locked((epoch_.load(std::memory_order_acquire) & kSwitchBit) != 0);
}

void Monitor::set_volume(std::uint8_t percent) {
  auto control = checked_control(control_.lock());
  const std::uint32_t value = std::min<std::uint32_t>(percent, kMonitorMaxVolume);
  const std::uint32_t old = volume_.exchange(value, std::memory_order_acq_rel);
  if ((old == 0) != (value == 0)) {
    epoch_change_locked((epoch_.load(std::memory_order_acquire) & kSwitchBit) != 0);
  }
}

void Monitor::set_enabled(bool on) {
  auto control = checked_control(control_.lock());
  if (on != ((epoch_.load(std::memory_order_acquire) & kSwitchBit) != 0)) epoch_change_locked(on);
}

void Monitor::configure_output(std::uint32_t rate, std::uint32_t channels) {
  auto control = checked_control(control_.lock());
  const std::uint64_t before = epoch_.load(std::memory_order_acquire);
  // Off while the format changes, so no reader mixes or queues audio of the old format.
  epoch_.store(before & ~kSwitchBit, std::memory_order_release);
  playback_->set_format(rate,
                        static_cast<std::uint16_t>(std::min<std::uint32_t>(
                            channels, std::numeric_limits<std::uint16_t>::max())));
  epoch_change_locked((before & kSwitchBit) != 0);
}

void Monitor::set_output_ready(bool ready) {
  output_ready_.store(ready, std::memory_order_release);
  if (!ready) reset();
}

std::unique_ptr<OutputMix> Monitor::new_mix(std::uint32_t rate, std::uint16_t channels) {
  return MonitorMix::create(shared_from_this(), rate, channels);
}

std::pair<bool, std::uint64_t> Monitor::is_active() const {
  const std::uint64_t e = epoch();
  return {(e & kSwitchBit) != 0 && output_ready() && volume() != 0, e};
}

bool Monitor::is_current(std::uint64_t generation, std::uint64_t epoch_value) const {
  const std::uint64_t e = epoch();
  return (e & kSwitchBit) != 0 && output_ready() && e == epoch_value && volume() != 0 &&
         speak_generation() == generation;
}

std::optional<std::uint64_t> Monitor::stable_active_epoch() const {
  const std::uint64_t e = epoch();
  if ((e & kSwitchBit) == 0 || !output_ready() || volume() == 0) return std::nullopt;
  if (epoch() != e || !output_ready() || volume() == 0) return std::nullopt;
  return e;
}

std::pair<bool, std::uint64_t> Monitor::check_generation(std::uint64_t generation) const {
  const std::uint64_t first = epoch();
  if (!stable_active_epoch_from(first)) return {false, first};
  return {speak_generation() == generation, first};
}

bool Monitor::stable_active_epoch_from(std::uint64_t e) const {
  if ((e & kSwitchBit) == 0 || !output_ready() || volume() == 0) return false;
  return epoch() == e && output_ready() && volume() != 0;
}

std::pair<MonitorFeed, MonitorReceiver> Monitor::open_feed() {
  auto [tx, rx] = async::chan::bounded<MonitorMessage>(kMonitorChannelCapacity);
  auto sender = std::make_shared<MonitorFeed::Sender>(std::move(tx));
  auto channel = std::make_unique<MonitorChannel>(MonitorChannel{std::move(rx)});
  return {MonitorFeed(shared_from_this(), std::move(sender)), MonitorReceiver(std::move(channel))};
}

Result<std::optional<MonitorBinding>> Monitor::bind_renderer(
    std::uint64_t generation, std::shared_ptr<PlaybackRenderer> renderer) {
  auto control = control_.lock();
  if (control.was_poisoned()) return fail("RTC_MONITOR_STATE");
  const auto e = stable_active_epoch();
  if (!e || speak_generation() != generation) return std::optional<MonitorBinding>();
  const auto format = playback_->format();
  if (!format) return std::optional<MonitorBinding>();
  if (format->rate != kRtcMonitorRate) return fail("RTC_MONITOR_REQUIRES_48K");
  playback_->clear();
  const std::uint64_t bound = playback_->generation();
  if (auto attached = playback_->attach_renderer(bound, std::move(renderer)); !attached) {
    return std::unexpected(attached.error());
  }
  queued_generation_.store(generation, std::memory_order_release);
  return std::optional<MonitorBinding>(MonitorBinding(shared_from_this(), generation, *e, bound));
}

void MonitorFeed::tap(std::uint64_t generation, std::uint32_t rate,
                      std::span<const std::int16_t> samples) {
  const auto e = monitor_->stable_active_epoch();
  if (!e) return;
  if (rate < kMonitorMinTapRate || rate > kMonitorMaxTapRate || samples.empty() ||
      monitor_->speak_generation() != generation) {
    return;
  }
  MonitorAudio audio{
      std::vector<std::int16_t>(samples.begin(), samples.end()), generation, *e, rate};
  sender_->task_epoch.store(*e, std::memory_order_release);
  if (sender_->sender.try_send(MonitorMessage(std::move(audio))) != chan::SendStatus::sent) {
    // The task is behind (or gone): what waits carries this epoch and is dropped by the reset.
    monitor_->reset();
  }
}

void MonitorFeed::tap(std::uint64_t generation, std::uint32_t rate,
                      std::span<const std::int16_t> samples, std::uint32_t converted_rate,
                      std::span<const float> converted) {
  const auto e = monitor_->stable_active_epoch();
  if (!e || monitor_->speak_generation() != generation) return;
  if (write_converted(generation, *e, converted_rate, converted)) return;
  tap(generation, rate, samples);
}

bool MonitorFeed::write_converted(std::uint64_t generation, std::uint64_t epoch,
                                  std::uint32_t converted_rate, std::span<const float> converted) {
  const auto& playback = monitor_->playback();
  const auto format = playback->format();
  if (!format || format->rate != converted_rate) return false;
  if (sender_->task_epoch.load(std::memory_order_acquire) == epoch) {
    // The task may still hold this epoch's earlier audio: start the monitor over instead of
    // playing this before it. The next chunk comes in the new epoch.
    monitor_->reset();
    return true;
  }
  if (converted.empty()) return true;
  monitor_->mark_queued(generation);
  const PushResult pushed = playback->push(converted, format->generation);
  // A ring without room is not waited for (the feed also carries the meeting's voice): the
  // monitor drops what it holds, as it does when its task falls behind.
  if (pushed.accepted && pushed.count < converted.size()) monitor_->reset();
  return true;
}

void MonitorFeed::flush(std::uint64_t generation) {
  const auto e = monitor_->stable_active_epoch();
  if (!e || monitor_->speak_generation() != generation) return;
  if (sender_->sender.try_send(MonitorMessage(MonitorFlush{generation, *e})) !=
      chan::SendStatus::sent) {
    monitor_->reset();
  }
}

void MonitorFeed::flush(std::uint64_t generation, std::uint32_t converted_rate,
                        std::span<const float> tail) {
  const auto e = monitor_->stable_active_epoch();
  if (!e || monitor_->speak_generation() != generation) return;
  if (write_converted(generation, *e, converted_rate, tail)) return;
  flush(generation);
}

bool MonitorBinding::is_current() const {
  if (!monitor_) return false;
  const std::uint64_t e = monitor_->epoch();
  return (e & kSwitchBit) != 0 && monitor_->output_ready() && e == epoch_ &&
         monitor_->volume() != 0 && monitor_->speak_generation() == generation_ &&
         monitor_->playback()->generation() == playback_generation_;
}

void MonitorBinding::release() {
  if (!monitor_) return;
  monitor_->playback()->detach_renderer(playback_generation_);
  monitor_.reset();
}

float soft_limit(const float* frame, std::size_t channels, float x) {
  if (!std::isfinite(x)) return 0.0f;
  if (channels == 0) return x;
  float headroom = std::numeric_limits<float>::infinity();
  for (std::size_t c = 0; c < channels; ++c) {
    const float s = frame[c];
    if (!std::isfinite(s)) return 0.0f;
    headroom = std::min(headroom, x > 0.0f ? 1.0f - s : 1.0f + s);
  }
  headroom = std::max(headroom, 0.0f);
  if (headroom == 0.0f) return 0.0f;
  const float knee = 0.8f * headroom;
  const float width = 0.2f * headroom;
  const float magnitude = std::fabs(x);
  if (magnitude > knee) {
    return std::copysign(knee + width * std::tanh((magnitude - knee) / width), x);
  }
  return x;
}

MonitorMix::MonitorMix(std::shared_ptr<Monitor> monitor, std::uint32_t rate)
    : monitor_(std::move(monitor)),
      step_(1.0f / std::max(static_cast<float>(std::max<std::uint32_t>(rate, 1)) * 0.01f, 1.0f)) {}

template <std::uint16_t C>
void MonitorMix::mix_frames(float* output, std::uint32_t frames, std::uint16_t channels) {
  const std::size_t ch = C != 0 ? C : channels;
  const Monitor& m = *monitor_;
  const std::uint64_t e = m.epoch();
  const auto stop = [&] {
    if (active_ != 0) {
      active_ = 0;
      gain_ = 0.0f;
      epoch_seen_ = e;
    }
  };
  if ((e & kSwitchBit) == 0 || !m.output_ready()) return stop();
  const std::uint64_t queued = m.queued_generation();
  if (m.volume() == 0) return stop();
  if (active_ == 0 || epoch_seen_ != e) {
    // Every epoch change restarts the monitor from silence with a new ramp.
    gain_ = 0.0f;
    active_ = 1;
    epoch_seen_ = e;
  }
  const auto still_current = [&] {
    return m.epoch() == e && m.output_ready() && m.volume() != 0 && m.speak_generation() == queued;
  };
  if (!still_current()) return;
  const float level = static_cast<float>(m.volume()) / 100.0f;
  const float target = level * level;
  std::uint32_t remaining = frames;
  float* at = output;
  while (remaining > 0) {
    const std::uint32_t n = std::min<std::uint32_t>(remaining, kScratchFrames);
    m.playback()->read(scratch_.data(), n, 1);
    // A change during the read: drop what was taken, keep the output's own signal.
    if (!still_current()) return;
    for (std::uint32_t i = 0; i < n; ++i) {
      gain_ += std::clamp(target - gain_, -step_, step_);
      const float sample = scratch_[i];
      if (!std::isfinite(sample) || std::fabs(sample) < kMinAudible || gain_ == 0.0f) continue;
      const float x = sample * gain_;
      if (!std::isfinite(x)) continue;
      float* frame = at + static_cast<std::size_t>(i) * ch;
      const float add = soft_limit(frame, ch, x);
      if (add == 0.0f) continue;
      for (std::size_t c = 0; c < ch; ++c) frame[c] += add;
    }
    at += static_cast<std::size_t>(n) * ch;
    remaining -= n;
  }
}

namespace {

// One instance per channel count, so that the loops over a frame have a fixed length.
template <std::uint16_t C>
class MonitorMixFor final : public MonitorMix {
 public:
  MonitorMixFor(std::shared_ptr<Monitor> monitor, std::uint32_t rate, std::uint16_t channels)
      : MonitorMix(std::move(monitor), rate), channels_(channels) {}
  void mix_into(float* output, std::uint32_t frames) override {
    mix_frames<C>(output, frames, channels_);
  }

 private:
  std::uint16_t channels_;
};

template <std::uint16_t... Cs>
std::unique_ptr<MonitorMix> make_mix(std::shared_ptr<Monitor> monitor, std::uint32_t rate,
                                     std::uint16_t channels,
                                     std::integer_sequence<std::uint16_t, Cs...>) {
  std::unique_ptr<MonitorMix> made;
  ((channels == Cs && !made
        ? (made = std::make_unique<MonitorMixFor<Cs>>(monitor, rate, channels), 0)
        : 0),
   ...);
  if (!made) made = std::make_unique<MonitorMixFor<0>>(std::move(monitor), rate, channels);
  return made;
}

}  // namespace

std::unique_ptr<MonitorMix> MonitorMix::create(std::shared_ptr<Monitor> monitor, std::uint32_t rate,
                                               std::uint16_t channels) {
  return make_mix(std::move(monitor),
                  rate,
                  channels,
                  std::integer_sequence<std::uint16_t,
                                        1,
                                        2,
                                        3,
                                        4,
                                        5,
                                        6,
                                        7,
                                        8,
                                        9,
                                        10,
                                        11,
                                        12,
                                        13,
                                        14,
                                        15,
                                        16,
                                        24,
                                        32,
                                        64>{});
}

}  // namespace velsor::audio
