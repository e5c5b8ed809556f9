#pragma once
// The client lease of a managed run: the permission to send and receive audio that the service
// keeps granting over the run's control channel, for at most 6 s at a time.
//
// Two sides:
// - ClientLease, the control side: a plain record driven by the run's control task with the
//   frames it receives. Not thread-safe: its owner keeps it under the control state's mutex.
// - LeaseCell, what the real-time readers (audio callbacks, the RTC bridge, venue outputs, the
//   capture gate) see: a deadline, a sequence counter (odd while a shrinking deadline is being
//   written) and a generation (odd = valid), read lock-free and without allocation from any
//   thread. Written only by the control side.
//
// The frame records below are the lease's view of the control channel's frames; the control
// channel's reader converts its wire records into them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// The control channel's typed frames (velsor/api/control_frames.hpp), declared only, so that
// this header stays light.
namespace velsor::api::server_frame {
struct OutputEvents;
struct InputSubmissions;
struct Bound;
struct Challenge;
struct Renewed;
struct Stopped;
struct Error;
}  // namespace velsor::api::server_frame
namespace velsor::api {
struct QueryStatus;
}  // namespace velsor::api

namespace velsor::lease {

// api::ServerFrame.
using WireFrame =
    std::variant<api::server_frame::OutputEvents, api::server_frame::InputSubmissions,
                 api::server_frame::Bound, api::server_frame::Challenge, api::server_frame::Renewed,
                 api::server_frame::Stopped, api::server_frame::Error>;

using Instant = std::chrono::steady_clock::time_point;

struct RunRef {
  std::string run_id;
  std::uint64_t generation = 0;
  friend bool operator==(const RunRef&, const RunRef&) = default;
};

struct Identity {
  RunRef run;
  std::string runtime_instance_id;
  std::string client_instance_id;
  friend bool operator==(const Identity&, const Identity&) = default;
};

struct Scope {
  Identity identity;
  std::uint64_t control_epoch = 0;
  friend bool operator==(const Scope&, const Scope&) = default;
};

enum class LeasePhase { active, preparing, recovering, stopped };

struct BoundFrame {
  std::uint32_t protocol_version = 1;
  Scope scope;
  LeasePhase phase = LeasePhase::active;
  std::uint64_t remaining_ms = 0;
};

struct ChallengeFrame {
  Scope scope;
  std::uint64_t challenge_seq = 0;
};

struct RenewedFrame {
  Scope scope;
  std::uint64_t challenge_seq = 0;
  std::uint64_t remaining_ms = 0;
};

struct LeaseView {
  LeasePhase phase = LeasePhase::active;
  std::uint64_t control_epoch = 0;
};

struct StatusReply {
  Identity identity;
  std::optional<LeaseView> local_control;
  bool stop_recorded = false;
  bool stop_applied = false;
  bool usage_finalized = false;
};

// Which attach a frame arrived on.
struct AttachToken {
  std::uint64_t lease_id = 0;
  std::uint64_t attach_count = 0;
  friend bool operator==(const AttachToken&, const AttachToken&) = default;
};

struct AttachRequest {
  AttachToken token;
  Identity identity;
  std::uint64_t expected_control_epoch = 0;
};

struct RenewRequest {
  Scope scope;
  std::uint64_t challenge_seq = 0;
  std::uint64_t control_epoch = 0;
  bool intent = true;
  bool foreground = true;
};

// What a revocation hands back: copies of the identity and the reason.
struct ReleaseRecord {
  std::string run_id;
  std::uint64_t generation = 0;
  std::string runtime_instance_id;
  std::string client_instance_id;
  std::string reason;
};

// The lease as a holder knows it: the attach it was granted on and the local epoch.
struct LeaseIdentity {
  AttachToken token;
  std::uint64_t epoch = 0;
  friend bool operator==(const LeaseIdentity&, const LeaseIdentity&) = default;
};

enum class LeaseRejection : std::uint8_t {
  Revoked = 0,
  ClockWentBack = 1,
  StaleAttach = 2,
  ScopeMismatch = 3,
  InvalidFrame = 4,
  UnknownChallenge = 5,
  StaleChallenge = 6,
  TooManyChallenges = 7,
  NotReady = 8,
  Overflow = 9,
};

template <class T = void>
using LeaseResult = std::expected<T, LeaseRejection>;

inline constexpr std::uint64_t kMaxGrantMs = 6000;
inline constexpr std::size_t kMaxChallenges = 8;

// How long a new lease may live before any grant, and the initial deadline of its cell.
inline constexpr std::chrono::seconds kInitialLeaseLife{60};
// A challenge is forgotten this long after it arrived.
inline constexpr std::chrono::seconds kChallengeLife{6};

class LeaseCell {
 public:
  explicit LeaseCell(Instant anchor) : anchor_(anchor) {}

  // The generation when the lease is valid at `now`, else nullopt. Any thread; lock-free, no
  // allocation.
  std::optional<std::uint64_t> valid_generation(Instant now) const;
  // Any thread.
  std::uint64_t generation() const { return generation_.load(); }
  // Whether the deadline has passed at `now`: the lease ran out of time, where one invalidated
  // before it (refused, stopped, dropped) has not. Any thread; lock-free, no allocation.
  bool lapsed(Instant now) const;

 private:
  friend class ClientLease;
  // Written only by the ClientLease that owns the cell (see its invariants); read by anyone.
  std::atomic<std::uint64_t> deadline_ns_{static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(kInitialLeaseLife).count())};
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::uint64_t> generation_{0};
  const Instant anchor_;
};

// A reader's grant: the cell and the generation it was valid under.
struct LeaseHolder {
  std::shared_ptr<const LeaseCell> cell;
  std::uint64_t generation = 0;
};

struct LeaseToken {
  const LeaseCell* cell = nullptr;
  std::uint64_t generation = 0;
};

// Control side: every member function that is not static is called by the run's control
// task or the control state's accessors, one at a time under the control state's mutex. The
// static reader functions may be called from any thread at any time.
class ClientLease {
 public:
  ClientLease(Identity identity, bool fresh_attach_only, Instant now);
  ~ClientLease();
  ClientLease(const ClientLease&) = delete;
  ClientLease& operator=(const ClientLease&) = delete;

  LeaseResult<AttachRequest> attach(Instant now, std::uint64_t expected_control_epoch);
  LeaseResult<AttachRequest> reattach(Instant now, std::uint64_t expected_control_epoch);
  LeaseResult<> on_bound(Instant now, AttachToken token, const BoundFrame& frame);
  LeaseResult<RenewRequest> on_challenge(Instant now, AttachToken token,
                                         const ChallengeFrame& frame);
  LeaseResult<> on_renewed(Instant now, AttachToken token, const RenewedFrame& frame);
  LeaseResult<> check_scope(Instant now, AttachToken token, const Scope& scope);
  // The same steps fed with the control channel's typed frames: a frame of another kind than
  // the step expects (output events or input submissions for check_scope) is InvalidFrame,
  // after the time guard.
  LeaseResult<> on_bound_frame(Instant now, AttachToken token, const WireFrame& frame);
  LeaseResult<RenewRequest> on_challenge_frame(Instant now, AttachToken token,
                                               const WireFrame& frame);
  LeaseResult<> on_renewed_frame(Instant now, AttachToken token, const WireFrame& frame);
  LeaseResult<> check_frame_scope(Instant now, AttachToken token, const WireFrame& frame);
  LeaseResult<std::optional<std::uint64_t>> check_status(Instant now, const StatusReply& reply);
  // The same with the status query's reply as the service client reads it.
  LeaseResult<std::optional<std::uint64_t>> check_status(Instant now,
                                                         const api::QueryStatus& reply);
  LeaseResult<> activate(Instant now, const LeaseIdentity& identity);
  LeaseResult<LeaseIdentity> observe(Instant now);
  LeaseResult<> detach(Instant now, AttachToken token);
  // The machine slept `slept` that the lease's clock did not count (a laptop's lid closed; the
  // monotonic clock stands still meanwhile): the service counted it, so the expiry comes that
  // much earlier, at `now` when the sleep outlasted what was left.
  LeaseResult<> pass_sleep(Instant now, std::chrono::nanoseconds slept);
  // Nothing can renew the lease any more (its control channel could not be had back before it
  // ran out): it runs out at `now`, as it would have within moments, so every reader takes it
  // as lapsed, not as dropped by the service.
  LeaseResult<> lapse(Instant now);
  // Drops the granted identity when `identity` is the current one (same attach and epoch):
  // the binding goes, the epoch advances and the cell becomes invalid. Any other identity
  // changes nothing (StaleAttach).
  LeaseResult<> release(Instant now, const LeaseIdentity& identity);
  // Revokes for good (the epoch advances, the cell becomes invalid) and hands back copies of
  // the identity with `reason`.
  ReleaseRecord revoke(std::string reason);
  // The same without a record; also what dropping the lease does.
  void invalidate();
  // Another name for invalidate(), kept for the callers that revoke without a reason.
  void revoke() { invalidate(); }
  LeaseResult<> check(Instant now);

  // Whether a bound identity is held (an attach confirmed by the service, not yet dropped).
  bool holds_binding() const { return binding_ == Binding::bound; }
  // The token of the current attach (the holder's handle).
  AttachToken attach_token() const { return attach_token_; }
  bool revoked() const { return revoked_; }
  // The instant the lease runs out unless renewed.
  Instant expiry() const { return expiry_; }
  std::uint64_t epoch() const { return epoch_; }
  const std::shared_ptr<LeaseCell>& cell() const { return cell_; }
  void set_foreground(bool foreground) { foreground_ = foreground; }
  void set_intent(bool intent) { intent_ = intent; }

  // Reader side: lock-free, any thread.
  static bool is_current(const LeaseHolder& holder, Instant now);
  static std::optional<LeaseHolder> acquire(const std::shared_ptr<LeaseCell>& cell, Instant now);
  static std::optional<LeaseToken> current_deadline(const LeaseCell& cell, Instant now);
  static bool token_is_current(const LeaseCell& cell, Instant now, LeaseToken token);

 private:
  enum class Binding { none, attaching, bound };
  struct Challenge {
    std::optional<Instant> deadline;
    Instant received;
  };

  LeaseResult<> time_guard(Instant now);
  LeaseResult<AttachRequest> begin_attach(Instant now, std::uint64_t expected, bool keep_cell);
  LeaseResult<> set_expiry(Instant at);
  LeaseResult<> check_binding(AttachToken token, const Scope& scope);
  void revoke_internal();
  void invalidate_internal();

  Identity identity_;
  Binding binding_ = Binding::none;
  Scope bound_scope_;
  Instant attach_sent_at_{};
  AttachToken attach_token_;
  std::uint64_t expected_control_epoch_ = 0;
  std::uint64_t last_challenge_seq_ = 0;
  std::uint64_t last_renewed_seq_ = 0;
  std::map<std::uint64_t, Challenge> challenges_;
  bool renewed_ = false;
  Instant last_seen_;
  Instant expiry_;
  std::shared_ptr<LeaseCell> cell_;
  std::uint64_t lease_id_ = 0;
  std::uint64_t attach_count_ = 0;
  std::uint64_t epoch_ = 0;
  bool fresh_attach_only_;
  bool foreground_ = true;
  bool intent_ = true;
  bool revoked_ = false;
};

namespace detail {
// The next lease id: 1, 2, … saturating; 0 once exhausted. `counter` is for tests.
std::uint64_t next_lease_id(std::atomic<std::uint64_t>& counter);
}  // namespace detail

}  // namespace velsor::lease
