#pragma once
// The life state and counters of one open audio stream, shared by the stream, its callbacks and
// the owner of its handle. Lock-free: callbacks update it from real-time threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace velsor::audio {

enum class StreamState : std::uint8_t {
  created = 0,
  started = 1,
  stopped = 2,
  error = 3,
  drained = 4,
  device_changed = 5,
};

// "created" for any value outside 1..5.
std::string_view stream_state_name(std::uint8_t value);

constexpr bool is_ended_state(std::uint8_t value) {
  return value >= 2 && value <= 5;
}

struct StreamStatus {
  std::atomic<std::uint64_t> requested_frames{0};
  std::atomic<std::uint64_t> played_frames{0};
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> max_callback_us{0};
  std::atomic<std::uint8_t> state{0};

  static std::shared_ptr<StreamStatus> create() { return std::make_shared<StreamStatus>(); }

  bool has_ended() const { return is_ended_state(state.load(std::memory_order_acquire)); }

  // Moves created or started to started (ok) or error (!ok); an ended state stays.
  void mark_started(bool ok) { advance_from_live(ok ? StreamState::started : StreamState::error); }

  // Replaces a created or started state with `to`; an ended state is never overwritten.
  void advance_from_live(StreamState to) {
    std::uint8_t current = state.load(std::memory_order_acquire);
    while (current <= 1) {
      if (state.compare_exchange_weak(current,
                                      static_cast<std::uint8_t>(to),
                                      std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        return;
      }
    }
  }

  void raise_max_callback_us(std::uint64_t us) {
    std::uint64_t seen = max_callback_us.load(std::memory_order_relaxed);
    while (us > seen &&
           !max_callback_us.compare_exchange_weak(seen, us, std::memory_order_relaxed)) {}
  }
};

}  // namespace velsor::audio
