#pragma once
// The render state of one output: fills the device buffer from the output's playback ring and
// mixes the speak monitor on top. Runs in the real-time callback: no wait, lock or allocation.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "velsor/audio/monitor_port.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/audio/stream_status.hpp"

namespace velsor::audio {

// Wall time of one callback, when diagnostics asked for it.
class CallbackTimer {
 public:
  explicit CallbackTimer(bool on) : on_(on) {
    if (on_) started_ = std::chrono::steady_clock::now();
  }
  void finish(StreamStatus& status) const {
    if (!on_) return;
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    status.raise_max_callback_us(static_cast<std::uint64_t>(std::max<long long>(us, 0)));
  }

 private:
  bool on_;
  std::chrono::steady_clock::time_point started_{};
};

class OutputRenderer {
 public:
  // The data-callback state of a device output stream.
  static std::unique_ptr<OutputRenderer> for_stream(std::unique_ptr<OutputMix> mix,
                                                    std::shared_ptr<StreamStatus> status,
                                                    std::shared_ptr<Playback> playback,
                                                    bool diagnostics) {
    return std::unique_ptr<OutputRenderer>(new OutputRenderer(
        std::move(mix), std::move(status), std::move(playback), diagnostics, nullptr));
  }
  // The form the RTC bridge keeps for its own output; releasing it tells `monitor` that the
  // output went away.
  static std::unique_ptr<OutputRenderer> for_rtc(std::unique_ptr<OutputMix> mix,
                                                 std::shared_ptr<Playback> playback,
                                                 std::shared_ptr<StreamStatus> status,
                                                 std::shared_ptr<OutputMonitor> monitor) {
    return std::unique_ptr<OutputRenderer>(new OutputRenderer(
        std::move(mix), std::move(status), std::move(playback), false, std::move(monitor)));
  }

  OutputRenderer(const OutputRenderer&) = delete;
  OutputRenderer& operator=(const OutputRenderer&) = delete;
  ~OutputRenderer() {
    if (monitor_) monitor_->set_output_ready(false);
  }

  // Fills `n` frames of C channels; always answers n. Never throws: a renderer or mix that fails
  // leaves silence and ends the stream (state "error"), since the caller is C code.
  template <std::uint16_t C>
  long on_data(float* out, long n) noexcept {
    const CallbackTimer timer(diagnostics_);
    const std::size_t frames = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::uint64_t played = 0;
    if (is_ended_state(status_->state.load(std::memory_order_acquire))) {
      std::fill_n(out, frames * C, 0.0f);
    } else {
      try {
        played = playback_->read(out, frames * C, C);
        if (mix_) mix_->mix_into(out, static_cast<std::uint32_t>(frames));
      } catch (...) {
        std::fill_n(out, frames * C, 0.0f);
        played = 0;
        status_->advance_from_live(StreamState::error);
      }
    }
    // Idle: nothing played, nothing queued, nothing for the mix to add.
    if (played == 0 && !wants_to_play()) {
      idle_frames_.fetch_add(frames, std::memory_order_relaxed);
    } else {
      idle_frames_.store(0, std::memory_order_relaxed);
    }
    status_->requested_frames.fetch_add(frames, std::memory_order_relaxed);
    status_->played_frames.fetch_add(played, std::memory_order_relaxed);
    status_->callbacks.fetch_add(1, std::memory_order_relaxed);
    timer.finish(*status_);
    return n;
  }

  const std::shared_ptr<StreamStatus>& status() const { return status_; }

  // Frames in a row the callback has had nothing to play: no audio queued or played, no renderer
  // attached, nothing for the mix. Any thread.
  std::uint64_t idle_frames() const { return idle_frames_.load(std::memory_order_relaxed); }
  // Whether there is something to play now or soon (queued audio, a renderer, audio for the
  // mix): a resting output starts again for it. Any thread.
  // The stream's owner, as the stream starts again after a rest.
  void clear_idle() { idle_frames_.store(0, std::memory_order_relaxed); }
  bool wants_to_play() const {
    return !playback_->is_empty() || playback_->has_renderer() || (mix_ && mix_->has_pending());
  }

 private:
  OutputRenderer(std::unique_ptr<OutputMix> mix, std::shared_ptr<StreamStatus> status,
                 std::shared_ptr<Playback> playback, bool diagnostics,
                 std::shared_ptr<OutputMonitor> monitor)
      : mix_(std::move(mix)),
        status_(std::move(status)),
        playback_(std::move(playback)),
        diagnostics_(diagnostics),
        monitor_(std::move(monitor)) {}

  std::unique_ptr<OutputMix> mix_;
  std::shared_ptr<StreamStatus> status_;
  std::shared_ptr<Playback> playback_;
  bool diagnostics_;
  std::shared_ptr<OutputMonitor> monitor_;  // RTC form only
  // Written by the callback only; read by the stream's owner to decide when it rests.
  std::atomic<std::uint64_t> idle_frames_{0};
};

}  // namespace velsor::audio
