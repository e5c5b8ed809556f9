#pragma once
// An RTC owner for tests: no media library, no thread; it keeps the renderer slot the real owner
// keeps and lets the test play it as the library's playout would.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "velsor/audio/output_renderer.hpp"
#include "velsor/audio/rtc_owner.hpp"

namespace velsor::testing {

class FakeRtcOwner : public audio::RtcOwner, public std::enable_shared_from_this<FakeRtcOwner> {
 public:
  static std::shared_ptr<FakeRtcOwner> create() { return std::make_shared<FakeRtcOwner>(); }

  // Script.
  bool running = true;                       // false: renewed() starts another owner
  std::optional<std::string> restart_error;  // what that start answers instead
  std::optional<std::string> open_error;     // what open_output answers instead

  Result<std::shared_ptr<audio::RtcOwner>> renewed() override {
    if (running) return std::shared_ptr<audio::RtcOwner>(shared_from_this());
    if (restart_error) return fail(*restart_error);
    return std::shared_ptr<audio::RtcOwner>(create());
  }

  Result<audio::AudioStreamHandle> open_output(
      const audio::DeviceSelector& selector, std::shared_ptr<audio::Playback> playback,
      std::shared_ptr<audio::OutputMonitor> monitor) override {
    if (open_error) return fail(*open_error);
    playback->set_format(48000, 2);
    std::unique_ptr<audio::OutputMix> mix;
    if (monitor) {
      monitor->configure_output(48000, 2);
      mix = monitor->new_mix(48000, 2);
    }
    auto status = audio::StreamStatus::create();
    install(audio::OutputRenderer::for_rtc(std::move(mix), playback, status, monitor));
    if (monitor) monitor->set_output_ready(true);
    status->mark_started(true);
    const std::uint64_t serial = ++opened_;
    return audio::AudioStreamHandle(
        audio::AudioDevice{selector.text, selector.text, 48000, 2, true, false},
        status,
        0,
        std::unique_ptr<audio::ForeignStream>(new Release(weak_from_this(), serial)),
        48000,
        2,
        nullptr);
  }

  // Plays the slot's renderer for `frames` stereo frames, as the library's playout would;
  // silence when the slot is empty.
  long play(float* out, long frames) {
    std::lock_guard lock(mutex_);
    if (!slot_) {
      std::fill_n(out, frames * 2, 0.0f);
      return frames;
    }
    return slot_->on_data<2>(out, frames);
  }
  bool has_renderer() const {
    std::lock_guard lock(mutex_);
    return slot_ != nullptr;
  }

 private:
  // Destroying the handle's stream releases the renderer it installed (not a later one).
  struct Release : audio::ForeignStream {
    Release(std::weak_ptr<FakeRtcOwner> owner, std::uint64_t serial)
        : owner(std::move(owner)), serial(serial) {}
    ~Release() override {
      if (auto o = owner.lock()) o->release(serial);
    }
    std::weak_ptr<FakeRtcOwner> owner;
    std::uint64_t serial;
  };

  void install(std::unique_ptr<audio::OutputRenderer> renderer) {
    std::unique_ptr<audio::OutputRenderer> previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(slot_, std::move(renderer));
      slot_serial_ = opened_ + 1;
    }
  }
  void release(std::uint64_t serial) {
    std::unique_ptr<audio::OutputRenderer> taken;
    {
      std::lock_guard lock(mutex_);
      if (slot_serial_ == serial) taken = std::move(slot_);
    }
  }

  mutable std::mutex mutex_;
  std::unique_ptr<audio::OutputRenderer> slot_;
  std::uint64_t slot_serial_ = 0;
  std::uint64_t opened_ = 0;
};

}  // namespace velsor::testing
