/*
 * Gathers what is needed to stop a run and hands it on as one movable guard. RtcRunState records
 * the identity, pending creation, connections and control behind a lock while the run starts.
 * take() moves them all out under that lock, so a second take with nothing recorded in between
 * gets an empty guard. Releasing or destroying the guard leaves the connections, revokes the lease
 * and then lowers the PendingStopCount it was registered in, which publishes its value through a
 * watch.
 */
#include "velsor/managed-run/run_state.hpp"

#include <utility>

#include "velsor/account/node_session.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/managed-run/run_codes.hpp"
#include "velsor/providers/rtc_control.hpp"
#include "velsor/rtc-desktop/owner.hpp"

namespace velsor::managed_run {

namespace {
providers::EngineError state_error() {
  return run_code_error(kRtcState);
}
}  // namespace

struct PendingStopCount::Impl {
  async::watch::Sender<std::uint64_t> sender;
  explicit Impl(async::watch::Sender<std::uint64_t> s) : sender(std::move(s)) {}
};

// Only the sender is kept; readers get their own receiver through subscribe().
PendingStopCount::PendingStopCount()
    : impl_(std::make_unique<Impl>(async::watch::channel<std::uint64_t>(0).first)) {}
PendingStopCount::~PendingStopCount() = default;

PendingStopCount& PendingStopCount::process() {
  static PendingStopCount count;
  return count;
}

void PendingStopCount::increment() {
  impl_->sender.send_if_modified([](std::uint64_t& value) {
    ++value;
    return true;
  });
}

void PendingStopCount::decrement() {
  impl_->sender.send_if_modified([](std::uint64_t& value) {
    // At zero nothing changes and no waiter is woken; an unsigned 0 would otherwise wrap to its
    // maximum and a wait for zero would not end.
    if (value == 0) return false;
    --value;
    return true;
  });
}

std::uint64_t PendingStopCount::value() const {
  return impl_->sender.borrow();
}

async::watch::Receiver<std::uint64_t> PendingStopCount::subscribe() const {
  return impl_->sender.subscribe();
}

StopGuard::StopGuard(StopGuard&& other) noexcept {
  take_from(other);
}

StopGuard& StopGuard::operator=(StopGuard&& other) noexcept {
  if (this != &other) {
    // The material held so far is released before it is overwritten, or its connections would not
    // be left and its count would stay raised.
    release();
    take_from(other);
  }
  return *this;
}

StopGuard::~StopGuard() {
  release();
}

// Exchange rather than a plain move: a moved-from optional stays engaged, so empty() would be
// wrong, and a copied counted_in_ would lower the count twice.
void StopGuard::take_from(StopGuard& other) noexcept {
  owner_connections = std::exchange(other.owner_connections, {});
  access_token = std::exchange(other.access_token, {});
  node_base = std::exchange(other.node_base, std::nullopt);
  pending_creation = std::exchange(other.pending_creation, std::nullopt);
  identity = std::exchange(other.identity, std::nullopt);
  control = std::exchange(other.control, nullptr);
  stop_id = std::exchange(other.stop_id, {});
  counted_in_ = std::exchange(other.counted_in_, nullptr);
}

// May be called repeatedly: run_stop_task calls it and the destructor calls it again, finding
// nothing left to do.
void StopGuard::release() noexcept {
  // Taken first: a leave or a revoke that calls back into a holder finds the guard empty.
  auto connections = std::exchange(owner_connections, {});
  auto control_state = std::exchange(control, nullptr);
  auto reason = std::exchange(stop_id, {});
  auto* counted = std::exchange(counted_in_, nullptr);
  access_token.clear();
  node_base.reset();
  pending_creation.reset();
  identity.reset();

  for (const auto& connection : connections) {
    if (connection) connection->leave();
  }
  connections.clear();
  if (control_state) (void)control_state->revoke_lease(std::move(reason));
  control_state.reset();
  // Last, so that whoever waits on the count finds the connections already left.
  if (counted != nullptr) counted->decrement();
}

// A guard counts once at most; later calls are ignored, even with another count. The count is held
// by raw pointer and must outlive the guard.
void StopGuard::register_pending(PendingStopCount& count) {
  if (counted_in_ != nullptr) return;
  count.increment();
  counted_in_ = &count;
}

// A token or stop id alone still counts as empty, since neither gives anything to stop.
bool StopGuard::empty() const {
  return owner_connections.empty() && !node_base && !pending_creation && !identity && !control &&
         counted_in_ == nullptr;
}

namespace {
// Runs `write` on the content unless the lock is poisoned.
template <class Fn>
Result<void, providers::EngineError> write_state(Guarded<RtcRunState::Content>& state, Fn&& write) {
  auto guard = state.lock();
  if (guard.was_poisoned()) return std::unexpected(state_error());
  write(*guard);
  return {};
}
}  // namespace

Result<void, providers::EngineError> RtcRunState::record_identity(api::Identity identity) {
  return write_state(state_, [&](Content& c) { c.guard.identity = std::move(identity); });
}

Result<void, providers::EngineError> RtcRunState::record_pending_creation(
    PendingCreation creation, std::string access_token) {
  return write_state(state_, [&](Content& c) {
    // Both copies of the origin are taken before creation is moved from below. The one outside the
    // guard survives take().
    c.guard.node_base = creation.node_origin;
    c.node_base = creation.node_origin;
    c.guard.access_token = std::move(access_token);
    c.guard.pending_creation = std::move(creation);
  });
}

Result<void, providers::EngineError> RtcRunState::clear_pending_creation() {
  return write_state(state_, [](Content& c) { c.guard.pending_creation.reset(); });
}

Result<void, providers::EngineError> RtcRunState::add_connection(
    std::shared_ptr<rtc::RtcConnection> connection) {
  return write_state(
      state_, [&](Content& c) { c.guard.owner_connections.push_back(std::move(connection)); });
}

Result<void, providers::EngineError> RtcRunState::set_control(
    std::shared_ptr<providers::RtcControl> control) {
  return write_state(state_, [&](Content& c) { c.guard.control = std::move(control); });
}

// Unlike the recording methods, this goes on when the lock is poisoned, so a stop still gets its
// material; the caller may ask for the flag.
StopGuard RtcRunState::take(bool* was_poisoned) {
  auto guard = state_.lock();
  if (was_poisoned != nullptr) *was_poisoned = guard.was_poisoned();
  StopGuard taken = std::move(guard->guard);
  guard->guard = StopGuard{};
  if (!guard->node_base) guard->node_base = taken.node_base;
  return taken;
}

std::optional<api::Identity> RtcRunState::identity() const {
  auto guard = state_.lock();
  if (guard.was_poisoned()) return std::nullopt;
  return guard->guard.identity;
}

std::optional<PendingCreation> RtcRunState::pending_creation() const {
  auto guard = state_.lock();
  if (guard.was_poisoned()) return std::nullopt;
  return guard->guard.pending_creation;
}

// Reads the copy outside the guard, so it still answers after take(), when identity() and
// pending_creation() return none.
std::optional<std::string> RtcRunState::node_base() const {
  auto guard = state_.lock();
  if (guard.was_poisoned()) return std::nullopt;
  return guard->node_base;
}

// Does nothing without a start slot. RunStopGuard calls it before requesting the stop, so the slot
// does not wait for confirmation.
void RunFlags::give_back_slot() {
  if (start_slot) account::give_back_hold(*start_slot, slot_released);
}

}  // namespace velsor::managed_run
