/*
 * Guards a client lease and a provider credential behind two separate locks, and turns lease
 * changes into calls on the optional links. Operations that return a result give kControlState
 * once the lock they take is poisoned, whereas release and expiry skip the lease change and still
 * call their link. Lease times come from the injected clock. Revoking, releasing and expiring call
 * their link after the state lock is dropped, but a stop sends its command while still holding it.
 */
#include "velsor/providers/rtc_control.hpp"

namespace velsor::providers {

RtcControl::RtcControl(lease::Identity identity, bool fresh_attach_only, RtcControlLinks links,
                       const Clock& clock)
    : state_(std::make_unique<lease::ClientLease>(std::move(identity), fresh_attach_only,
                                                  clock.now())),
      links_(std::move(links)),
      clock_(clock) {}

ControlResult<lease::LeaseIdentity> RtcControl::current_lease() {
  auto guard = state_.lock();
  if (guard.was_poisoned()) return std::unexpected(kControlState);
  auto observed = (*guard)->observe(clock_.now());
  if (!observed) return std::unexpected(kControlNotReady);
  return *observed;
}

ControlResult<std::shared_ptr<lease::LeaseCell>> RtcControl::lease_cell() {
  auto guard = state_.lock();
  if (guard.was_poisoned()) return std::unexpected(kControlState);
  return (*guard)->cell();
}

ControlResult<void> RtcControl::confirm_lease(const lease::LeaseIdentity& identity) {
  auto guard = state_.lock();
  if (guard.was_poisoned()) return std::unexpected(kControlState);
  if (!(*guard)->activate(clock_.now(), identity)) return std::unexpected(kControlNotReady);
  return {};
}

ControlResult<lease::ReleaseRecord> RtcControl::revoke_lease(std::string reason) {
  std::optional<lease::ReleaseRecord> record;
  {
    // This inner scope ends the lock before the abort link runs, so that callback never executes
    // under the state lock. The record is kept outside the scope to survive it.
    auto guard = state_.lock();
    if (guard.was_poisoned()) return std::unexpected(kControlState);
    record = (*guard)->revoke(std::move(reason));
  }
  if (links_.abort_lease_task) links_.abort_lease_task();
  return std::move(*record);
}

ControlResult<std::pair<lease::ReleaseRecord, async::oneshot::Receiver<StopAck>>>
RtcControl::begin_stop(std::string reason, std::chrono::steady_clock::time_point deadline) {
  std::optional<lease::ReleaseRecord> record;
  std::optional<async::oneshot::Receiver<StopAck>> ack_receiver;
  {
    auto guard = state_.lock();
    if (guard.was_poisoned()) return std::unexpected(kControlState);
    lease::ClientLease& lease = **guard;
    // Whether a binding is held, and its token, are read before the revoke, so the command
    // describes the lease as it stood when the stop began.
    const bool held = lease.holds_binding();
    const lease::AttachToken handle = lease.attach_token();
    // Passes a copy, because the reason is moved into the command further down.
    record = lease.revoke(reason);
    auto [ack, receiver] = async::oneshot::channel<StopAck>();
    ack_receiver.emplace(std::move(receiver));
    if (held && links_.send_command) {
      // Full or closed: the command (and with it the acknowledgement) is dropped.
      links_.send_command(
          StopCommand{*record, handle, std::move(reason), deadline, std::move(ack)});
    }
    // Without a held identity the acknowledgement closes here, with `ack`.
  }
  return std::make_pair(std::move(*record), std::move(*ack_receiver));
}

ControlResult<void> RtcControl::set_credential(std::string_view credential) {
  // A credential of exactly kMaxControlCredentialBytes is accepted; one byte more, an empty one,
  // or one holding CR or LF is refused and the stored value stays as it was.
  if (credential.empty() || credential.size() > kMaxControlCredentialBytes ||
      credential.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(kControlCredential);
  }
  // Copied before locking, so a failed allocation throws without the lock held.
  std::string copy(credential);
  auto guard = credential_.lock();
  if (guard.was_poisoned()) return std::unexpected(kControlState);
  *guard = std::move(copy);
  return {};
}

void RtcControl::release_lease(const lease::LeaseIdentity& identity) {
  {
    auto guard = state_.lock();
    if (!guard.was_poisoned()) (void)(*guard)->release(clock_.now(), identity);
  }
  if (links_.publish_status) links_.publish_status(kControlStatusReleased);
}

void RtcControl::expire_lease() {
  {
    auto guard = state_.lock();
    if (!guard.was_poisoned()) (*guard)->revoke();
  }
  if (links_.abort_lease_task) links_.abort_lease_task();
}

}  // namespace velsor::providers
