#include <algorithm>
#include <utility>

#include "velsor/core/log.hpp"
#include "velsor/engine_loop/engine_loop.hpp"

namespace velsor::engine_loop {

namespace {

bool is_power_of_two(std::uint64_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

MicrophoneDoor::MicrophoneDoor(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      speak_start_(std::chrono::steady_clock::now()) {}

void MicrophoneDoor::offer(MicChunk chunk) {
  if (chunk.chunk.gate && !chunk.chunk.gate->is_live()) return;
  std::optional<MicReading> reading;
  std::shared_ptr<EngineWindow> window;
  std::uint64_t generation = 0;
  bool before_start = true;
  std::optional<std::uint64_t> dropped;
  {
    std::lock_guard lock(lock_);
    if (meter_) reading = meter_->update(chunk.chunk.samples);
    before_start = chunk.captured_at < speak_start_;
    if (!before_start && forward_ &&
        forward_->try_send(std::move(chunk.chunk)) == async::chan::SendStatus::full) {
      dropped = ++dropped_;
    }
    if (reading && window_) {
      window = window_;
      generation = speak_->load();
    }
  }
  // The log and the window's post go outside the lock, as does a refused chunk (with its gate).
  if (dropped && is_power_of_two(*dropped)) {
    log::err("VELSOR_MIC forward_queue_dropped_chunks={}", *dropped);
  }
  if (window) window->microphone_level(std::move(*reading), generation, before_start);
}

void MicrophoneDoor::serve(std::shared_ptr<MicLevelMeter> meter,
                           std::shared_ptr<EngineWindow> window, GenerationCounter speak) {
  std::lock_guard lock(lock_);
  meter_ = std::move(meter);
  window_ = std::move(window);
  speak_ = std::move(speak);
  if (!speak_) window_.reset();  // a reading is posted only under a known generation
}

engine::CaptureReceiver MicrophoneDoor::open(Instant from) {
  auto [tx, rx] = async::chan::bounded<engine::CaptureChunk>(capacity_);
  std::optional<async::chan::Sender<engine::CaptureChunk>> old;
  {
    std::lock_guard lock(lock_);
    speak_start_ = from;
    old = std::exchange(forward_, std::move(tx));
  }
  return std::move(rx);
}

void MicrophoneDoor::restart(Instant now) {
  std::lock_guard lock(lock_);
  speak_start_ = now;
  if (meter_) meter_->restart(now);
}

void MicrophoneDoor::close() {
  std::optional<async::chan::Sender<engine::CaptureChunk>> old;
  std::lock_guard lock(lock_);
  old = std::exchange(forward_, std::nullopt);
}

}  // namespace velsor::engine_loop
