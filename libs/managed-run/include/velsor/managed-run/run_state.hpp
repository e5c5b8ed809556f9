#pragma once
// The stop material of a managed run and the state that all holders of the run share.
//
// A run collects what its stop needs while it starts and runs: the RTC owner connections it
// joined, the access token and node it was created with, the record of a creation whose outcome
// is still open, the run's identity once known, and its control state. All of it sits in one
// StopGuard inside RtcRunState. The first stop takes the guard out (later stops find it empty),
// and dropping a guard releases what it holds: the connections are left, the lease is revoked
// and, when the guard was counted as a pending stop, the process-wide pending-stop count falls.
//
// Nothing here waits on the network; the RtcRunState lock is held only to copy, check or swap.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/api/control_ids.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::providers {
class RtcControl;
}  // namespace velsor::providers
namespace velsor::rtc {
class RtcConnection;
}
namespace velsor::account {
struct NodeSession;
}
namespace velsor::async::watch {
template <class T>
class Receiver;
}

namespace velsor::managed_run {

using Instant = std::chrono::steady_clock::time_point;

// The failure of a write to a poisoned run state.
inline constexpr std::string_view kRtcState = "RTC_STATE";

// The process-wide count of run stops in flight that still hold RTC owner connections. The run
// start waits until it is 0 before it creates a new run, so that the previous run's media slots
// are free. Every function is safe from any thread; each change wakes every subscriber.
class PendingStopCount {
 public:
  PendingStopCount();
  ~PendingStopCount();
  PendingStopCount(const PendingStopCount&) = delete;
  PendingStopCount& operator=(const PendingStopCount&) = delete;

  // The one count of the process, made with the value 0 on first use.
  static PendingStopCount& process();

  void increment();
  // Never goes below 0.
  void decrement();
  std::uint64_t value() const;
  // A reader that has seen the current value (include velsor/async/watch.hpp to use it).
  async::watch::Receiver<std::uint64_t> subscribe() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A creation whose outcome is open: the service may have made the run although no reply said
// so. The stop uses it to ask the creation query for the run.
struct PendingCreation {
  std::string node_origin;  // the node's base address
  api::OpaqueId create_id;
  api::OpaqueId client_instance_id;
  Instant started{};  // when the creation began
};

// The stop material of one run. Move-only; a moved-from guard is empty and releases nothing.
// Whoever holds it (the run state, a stop task, the stop request itself) releases it exactly
// once, by release() or by dropping it. A guard belongs to one thread at a time.
class StopGuard {
 public:
  StopGuard() = default;
  StopGuard(StopGuard&& other) noexcept;
  StopGuard& operator=(StopGuard&& other) noexcept;
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
  ~StopGuard();

  // Leaves every owner connection, revokes the lease with the stop id (the identity it returns
  // is discarded), frees the rest and, when the guard was counted, lowers the pending-stop
  // count. Idempotent: the guard is empty afterwards.
  void release() noexcept;

  // Counts this guard in `count` (once; a counted guard stays counted in the first count).
  void register_pending(PendingStopCount& count);
  bool pending_registered() const { return counted_in_ != nullptr; }

  // True when nothing would be released and no stop could be sent.
  bool empty() const;

  std::vector<std::shared_ptr<rtc::RtcConnection>> owner_connections;
  std::string access_token;              // captured when the run was created
  std::optional<std::string> node_base;  // the node serving the run
  std::optional<PendingCreation> pending_creation;
  std::optional<api::Identity> identity;
  std::shared_ptr<providers::RtcControl> control;
  std::string stop_id;  // the revocation reason and the stop request's stop_id

 private:
  void take_from(StopGuard& other) noexcept;
  PendingStopCount* counted_in_ = nullptr;
};

// The run state shared by every holder of one run. Every function may be called from any
// thread; each takes the lock for one short copy or swap.
class RtcRunState {
 public:
  struct Content {
    StopGuard guard;
    // A copy of the node's base address that stays when the guard is taken.
    std::optional<std::string> node_base;
  };

  RtcRunState() = default;
  RtcRunState(const RtcRunState&) = delete;
  RtcRunState& operator=(const RtcRunState&) = delete;

  // Replaces the run identity. "RTC_STATE" when the lock is poisoned.
  Result<void, providers::EngineError> record_identity(api::Identity identity);
  // Stores the open creation with the node's base address and the token the creation uses.
  // "RTC_STATE" when the lock is poisoned.
  Result<void, providers::EngineError> record_pending_creation(PendingCreation creation,
                                                               std::string access_token);
  // The creation's outcome is settled. "RTC_STATE" when the lock is poisoned.
  Result<void, providers::EngineError> clear_pending_creation();
  // Adds an RTC owner connection. "RTC_STATE" when the lock is poisoned.
  Result<void, providers::EngineError> add_connection(
      std::shared_ptr<rtc::RtcConnection> connection);
  // Sets the run's control state. "RTC_STATE" when the lock is poisoned.
  Result<void, providers::EngineError> set_control(std::shared_ptr<providers::RtcControl> control);

  // Takes the guard out and leaves an empty one that keeps only the node's base address (in
  // Content::node_base). A poisoned lock is taken anyway: a run must still be stopped and
  // released after a holder failed while writing to it. `was_poisoned` reports that.
  StopGuard take(bool* was_poisoned = nullptr);

  // Copies out for readers (the identity is none when unknown). A poisoned lock: none.
  std::optional<api::Identity> identity() const;
  std::optional<PendingCreation> pending_creation() const;
  std::optional<std::string> node_base() const;

  // Direct access for holders that need more than the above; hold it only to copy or swap.
  Guarded<Content>& guarded() { return state_; }

 private:
  mutable Guarded<Content> state_;
};

// The flags every holder of a run shares.
struct RunFlags {
  // Set (release ordering) by the run's stop request; never cleared.
  std::atomic<bool> stop_requested{false};
  // The run's hold on its start slot and whether it was given back; given back exactly once by
  // whichever of a stop request and a drop comes first.
  std::shared_ptr<account::NodeSession> start_slot;
  std::atomic<bool> slot_released{false};
  // Directions given up: bit 0 speak, bit 1 listen.
  std::atomic<std::uint8_t> unavailable_directions{0};

  static constexpr std::uint8_t bit(Direction d) {
    return static_cast<std::uint8_t>(1u << index_of(d));
  }
  // Any thread.
  bool is_unavailable(Direction d) const {
    return (unavailable_directions.load(std::memory_order_acquire) & bit(d)) != 0;
  }
  // Any thread.
  void mark_unavailable(Direction d) {
    unavailable_directions.fetch_or(bit(d), std::memory_order_acq_rel);
  }
  // Any thread: gives the start-slot hold back unless it was given back already.
  void give_back_slot();
};

}  // namespace velsor::managed_run
