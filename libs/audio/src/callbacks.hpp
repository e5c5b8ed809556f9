#pragma once
// The callback states a device stream hands to the stream library: the input data callback's
// state and the watcher of state changes.
#include <cubeb/cubeb.h>

#include <memory>
#include <span>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/output_renderer.hpp"
#include "velsor/audio/stream_status.hpp"

namespace velsor::audio {

template <std::uint16_t C>
class InputCallback {
 public:
  InputCallback(std::shared_ptr<StreamStatus> status, CaptureSink sink, bool diagnostics)
      : status_(std::move(status)), sink_(std::move(sink)), diagnostics_(diagnostics) {}

  long on_data(const float* in, long n) noexcept {
    const CallbackTimer timer(diagnostics_);
    const std::size_t frames = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (!is_ended_state(status_->state.load(std::memory_order_acquire)) && frames > 0) {
      try {
        sink_.push(std::span<const float>(in, frames * C));
      } catch (...) {
        status_->advance_from_live(StreamState::error);
      }
    }
    status_->requested_frames.fetch_add(frames, std::memory_order_relaxed);
    status_->callbacks.fetch_add(1, std::memory_order_relaxed);
    timer.finish(*status_);
    return n;
  }

 private:
  std::shared_ptr<StreamStatus> status_;
  CaptureSink sink_;
  bool diagnostics_;
};

class StateWatcher {
 public:
  StateWatcher(std::shared_ptr<StreamStatus> status, RunningFlag running)
      : status_(std::move(status)), running_(std::move(running)) {}

  void on_state(int state) noexcept {
    // The stop of a rest is the owner's own: the stream is still live.
    if (state == CUBEB_STATE_STOPPED && resting_.load(std::memory_order_acquire)) return;
    StreamState to = StreamState::error;
    switch (state) {
      case CUBEB_STATE_STARTED:
        to = StreamState::started;
        break;
      case CUBEB_STATE_STOPPED:
        to = StreamState::stopped;
        break;
      case CUBEB_STATE_DRAINED:
        to = StreamState::drained;
        break;
      default:
        to = StreamState::error;
        break;
    }
    status_->advance_from_live(to);
    if (status_->has_ended() && running_) running_->store(false, std::memory_order_release);
  }

  // The control thread, around the stop and start of a rest.
  void set_resting(bool on) { resting_.store(on, std::memory_order_release); }

  void on_device_changed() noexcept {
    status_->state.store(static_cast<std::uint8_t>(StreamState::device_changed),
                         std::memory_order_release);
    if (running_) running_->store(false, std::memory_order_release);
  }

 private:
  std::shared_ptr<StreamStatus> status_;
  RunningFlag running_;
  std::atomic<bool> resting_{false};
};

}  // namespace velsor::audio
