#pragma once
// The control state of one managed run, and the only way its code reaches it: each accessor
// takes the state's lock, does one lease operation at the current monotonic time, releases the
// lock, and answers with a value or one of three codes:
//   "CONTROL_STATE"      the lock is poisoned (a holder failed while holding it)
//   "CONTROL_NOT_READY"  no valid lease for the asking holder at this moment
//   "CONTROL_CREDENTIAL" a control credential that is empty, over 16384 bytes, or has a line break
// Task aborts and the status publication happen after the lock is released.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "velsor/async/oneshot.hpp"
#include "velsor/core/channel.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/lease/client_lease.hpp"

namespace velsor::providers {

inline constexpr std::string_view kControlState = "CONTROL_STATE";
inline constexpr std::string_view kControlNotReady = "CONTROL_NOT_READY";
inline constexpr std::string_view kControlCredential = "CONTROL_CREDENTIAL";

template <class T>
using ControlResult = Result<T, std::string_view>;

// The longest control credential accepted, in bytes.
inline constexpr std::size_t kMaxControlCredentialBytes = 16384;
// What release_lease publishes on the run's control-status watch.
inline constexpr std::uint8_t kControlStatusReleased = 3;

struct StopAck {};

// The stop command for the run's control loop.
struct StopCommand {
  lease::ReleaseRecord identity;
  lease::AttachToken handle;
  std::string reason;
  std::chrono::steady_clock::time_point deadline;
  async::oneshot::Sender<StopAck> ack;  // completed by the control loop
};

// Where the control state's side effects go: the run's bounded control-command channel (a
// non-waiting send, e.g. an async channel's try_send), its control-status watch, and the abort
// handle of its lease task.
struct RtcControlLinks {
  std::function<chan::SendStatus(StopCommand&&)> send_command;
  std::function<void(std::uint8_t)> publish_status;
  std::function<void()> abort_lease_task;
};

// Threads: every accessor may be called from any thread (the run's tasks on the runtime
// workers, the stop guard). Each holds the control-state lock for one lease operation and a
// non-waiting send only, and calls the links' abort and publish after releasing it; so a link
// may call back into the accessors, but must not block on a thread that waits for this lock.
class RtcControl {
 public:
  RtcControl(lease::Identity identity, bool fresh_attach_only, RtcControlLinks links,
             const Clock& clock = system_clock());

  ControlResult<lease::LeaseIdentity> current_lease();
  ControlResult<std::shared_ptr<lease::LeaseCell>> lease_cell();
  ControlResult<void> confirm_lease(const lease::LeaseIdentity& identity);
  ControlResult<lease::ReleaseRecord> revoke_lease(std::string reason);
  ControlResult<std::pair<lease::ReleaseRecord, async::oneshot::Receiver<StopAck>>> begin_stop(
      std::string reason, std::chrono::steady_clock::time_point deadline);
  ControlResult<void> set_credential(std::string_view credential);
  void release_lease(const lease::LeaseIdentity& identity);
  void expire_lease();

  // The control task drives the lease through this lock; the accessors above use it too. Any
  // thread; hold the lock for one lease operation at a time, never across a wait.
  Guarded<std::unique_ptr<lease::ClientLease>>& state() { return state_; }
  Guarded<std::string>& credential() { return credential_; }

 private:
  Guarded<std::unique_ptr<lease::ClientLease>> state_;
  Guarded<std::string> credential_;
  RtcControlLinks links_;
  const Clock& clock_;
};

}  // namespace velsor::providers
