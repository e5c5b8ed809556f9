#pragma once
// Counts dropped items and says when a drop is worth a log line: at counts 1, 2, 4, 8, …, so a
// steady stream of drops logs a few lines instead of thousands. Lock-free; safe in audio callbacks.
#include <atomic>
#include <cstdint>
#include <optional>

namespace velsor {

class DropCounter {
 public:
  // Any thread, audio callbacks included. Counts one drop. Returns the new total when it is a
  // power of two (time to log), else nullopt.
  std::optional<std::uint64_t> record() {
    const std::uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    if ((n & (n - 1)) == 0) return n;
    return std::nullopt;
  }
  // Any thread.
  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }
  // Any thread; a drop counted at the same moment may be lost from the new count.
  void reset() { count_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

// Whether `n` is one of the counts at which a drop line is written.
constexpr bool is_drop_log_count(std::uint64_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace velsor
