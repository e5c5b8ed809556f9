/*
 * Times the stages of a connection attempt and logs how each one ended. A ConnectStage starts its
 * clock when built and logs through finish, or from its destructor as "incomplete" when finish was
 * never called, so an early return still leaves a line.
 */
#include "velsor/providers/connect_stage.hpp"

#include <atomic>

#include "velsor/core/log.hpp"

namespace velsor::providers {

std::uint64_t next_connection_number() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

void log_connect_stage(std::uint64_t connection, std::string_view stage,
                       std::chrono::steady_clock::duration elapsed, std::string_view outcome) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // A zero or negative duration becomes 0, because the unsigned cast would turn a negative count
  // into a huge one. Division truncates: 1999 ns is logged as 1 us.
  const std::uint64_t us = ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1000;
  log::err("VELSOR_CONNECT connection={} stage={} elapsed_us={} outcome={}",
           connection,
           stage,
           us,
           outcome);
}

ConnectStage::ConnectStage(std::string_view stage, std::uint64_t connection)
    : stage_(stage), connection_(connection), started_(std::chrono::steady_clock::now()) {}

ConnectStage::~ConnectStage() {
  if (!logged_) {
    log_connect_stage(
        connection_, stage_, std::chrono::steady_clock::now() - started_, "incomplete");
  }
}

void ConnectStage::finish(bool ok) {
  // The first result stands: finish(false) after finish(true) logs nothing, and the flag also
  // keeps the destructor silent.
  if (logged_) return;
  logged_ = true;
  log_connect_stage(
      connection_, stage_, std::chrono::steady_clock::now() - started_, ok ? "ok" : "failed");
}

}  // namespace velsor::providers
