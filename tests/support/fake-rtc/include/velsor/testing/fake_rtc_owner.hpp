#pragma once
// An RTC owner for tests: no media library, no thread; it keeps the renderer slot and the input
// slot the real owner keeps, lets the test play the renderer as the library's playout would and
// push recorded frames as the library's input pump would.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/output_renderer.hpp"
#include "velsor/audio/rtc_owner.hpp"

namespace velsor::testing {

class FakeRtcOwner : public audio::RtcOwner, public std::enable_shared_from_this<FakeRtcOwner> {
 public:
  static std::shared_ptr<FakeRtcOwner> create() { return std::make_shared<FakeRtcOwner>(); }

  // Script.
  using Refusal = audio::RtcRefusal;
  using Kind = audio::RtcRefusal::Kind;
  bool running = true;                                    // false: renewed() starts another owner
  std::optional<Refusal> restart_error;                   // what that start answers instead
  std::optional<Refusal> open_error;                      // what open_output answers instead
  bool closed = false;                                    // the owner thread is gone: owner_closed
  bool failed = false;                                    // the owner's pump failed: owner_failed
  bool sdk_mode = false;                                  // the owner's device mode
  std::vector<std::string> recording_devices{"rtc-mic"};  // ids the library lists
  std::optional<Refusal> io_error;                        // what switching the devices answers

  audio::RtcOwnerResult<std::shared_ptr<audio::RtcOwner>> renewed() override {
    if (running) return std::shared_ptr<audio::RtcOwner>(shared_from_this());
    if (restart_error) return std::unexpected(*restart_error);
    return std::shared_ptr<audio::RtcOwner>(create());
  }

  audio::RtcOwnerResult<audio::AudioStreamHandle> open_output(
      const audio::DeviceSelector& selector, std::shared_ptr<audio::Playback> playback,
      std::shared_ptr<audio::OutputMonitor> monitor) override {
    if (open_error) return std::unexpected(*open_error);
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

  // The input request, with the owner's checks in the owner's order.
  audio::RtcOwnerResult<audio::AudioStreamHandle> open_input(const audio::DeviceSelector& selector,
                                                             audio::ChunkOutput output,
                                                             bool job_sdk_mode) override {
    if (closed) return audio::rtc_refused(Kind::owner_closed);
    if (failed) return audio::rtc_refused(Kind::owner_failed);
    if (job_sdk_mode != sdk_mode) return audio::rtc_refused(Kind::device_owner_busy);
    if (has_input()) return audio::rtc_refused(Kind::input_already_open);
    auto pipeline = audio::start_capture_worker(1, 48000, 32, std::move(output));
    if (!pipeline) {
      return audio::rtc_refused(Kind::capture_not_started, std::nullopt, pipeline.error());
    }
    if (std::ranges::count(recording_devices, selector.text) != 1) {
      return audio::rtc_refused(Kind::device_missing);  // the worker stops with `pipeline`
    }
    if (io_error) return std::unexpected(*io_error);  // the recorded input is undone: never stored
    auto status = audio::StreamStatus::create();
    status->mark_started(true);
    auto stats = pipeline->second.stats();
    {
      std::lock_guard lock(mutex_);
      input_.emplace(std::move(pipeline->first));
    }
    ++inputs_opened;
    return audio::AudioStreamHandle(
        audio::AudioDevice{selector.text, selector.text, 48000, 1, false, false},
        status,
        0,
        std::unique_ptr<audio::ForeignStream>(
            new InputRelease(weak_from_this(), std::move(pipeline->second))),
        48000,
        1,
        std::move(stats));
  }

  // Pushes one frame of recorded mono samples into the open input, as the input pump does;
  // false without an input.
  bool push_input(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    if (!input_) return false;
    input_->push(samples);
    return true;
  }
  bool has_input() const {
    std::lock_guard lock(mutex_);
    return input_.has_value();
  }
  int inputs_opened = 0;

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

  // Destroying an input handle empties the input slot, then stops the capture worker.
  struct InputRelease : audio::ForeignStream {
    InputRelease(std::weak_ptr<FakeRtcOwner> owner, audio::CaptureWorker worker)
        : owner(std::move(owner)), worker(std::move(worker)) {}
    ~InputRelease() override {
      if (auto o = owner.lock()) {
        std::lock_guard lock(o->mutex_);
        o->input_.reset();
      }
    }
    std::weak_ptr<FakeRtcOwner> owner;
    audio::CaptureWorker worker;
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
  std::optional<audio::CaptureSink> input_;
  std::uint64_t slot_serial_ = 0;
  std::uint64_t opened_ = 0;
};

}  // namespace velsor::testing
