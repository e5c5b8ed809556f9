#pragma once
// Connection numbers and the timing record of one connect stage.
//
// Every connection attempt takes a number from one process-wide counter (first 1, never reused,
// 0 means "no attempt"). Each step of the attempt is timed by a ConnectStage that writes exactly
// one line when it ends:
//   VELSOR_CONNECT connection={} stage={} elapsed_us={} outcome={}
// with the outcome "ok" or "failed" when the step finished, or "incomplete" when the record was
// dropped first (the attempt was cancelled by a time-out or a stop).
#include <chrono>
#include <cstdint>
#include <string_view>

namespace velsor::providers {

// The next connection number (relaxed atomic add). Any thread.
std::uint64_t next_connection_number();

// Writes one stage line, whole, in one write. Any thread.
void log_connect_stage(std::uint64_t connection, std::string_view stage,
                       std::chrono::steady_clock::duration elapsed, std::string_view outcome);

// Owned by the one connect step that it times; never shared between threads.
class ConnectStage {
 public:
  // Starts timing `stage` (a static text) for `connection`.
  ConnectStage(std::string_view stage, std::uint64_t connection);
  ~ConnectStage();
  ConnectStage(const ConnectStage&) = delete;
  ConnectStage& operator=(const ConnectStage&) = delete;

  // Sets the outcome and writes the line at once. A record is written only once: later calls
  // and the destructor do nothing.
  void finish(bool ok);

  std::string_view stage() const { return stage_; }

 private:
  std::string_view stage_;
  std::uint64_t connection_;
  std::chrono::steady_clock::time_point started_;
  bool logged_ = false;
};

}  // namespace velsor::providers
