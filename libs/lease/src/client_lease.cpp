/*
 * Keeps a run's permission to use audio as a time-limited grant and publishes it to other threads
 * through atomics in a shared cell. The control side goes through attach, on_bound, on_challenge,
 * on_renewed, observe and activate; the cell turns valid only in activate, which needs a bound
 * attach, a renewal on it and the current epoch. Control steps that take a time pass time_guard
 * first, so running out of time or a clock going backwards revokes the lease. Readers look only at
 * the cell. After a detach a new attach is possible, after a revocation it is not.
 */
#include "velsor/lease/client_lease.hpp"

#include <type_traits>

#include "velsor/api/control_frames.hpp"
#include "velsor/api/run_replies.hpp"

#include <limits>

namespace velsor::lease {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stays at the largest value instead of wrapping to 0, so an epoch never returns to a number
// handed out earlier.
std::uint64_t saturating_inc(std::uint64_t v) {
  return v == kMax ? kMax : v + 1;
}

// Nanoseconds from `from` to `to`; nullopt when `to` is earlier.
std::optional<std::uint64_t> ns_between(Instant from, Instant to) {
  // Tested before the subtraction because the result is unsigned: a negative difference would turn
  // into a huge elapsed time.
  if (to < from) return std::nullopt;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

// Shared by all leases of the process, so the tokens of two leases differ even when both are on
// their first attach. It starts at 1 because 0 means that the ids are used up.
std::atomic<std::uint64_t> g_lease_ids{1};

}  // namespace

namespace detail {
// Returns the value it claims and leaves the following one in the counter: with 1 stored, the
// caller gets 1 and the counter holds 2. The largest value is handed out once and leaves 0, which
// then stays.
std::uint64_t next_lease_id(std::atomic<std::uint64_t>& counter) {
  std::uint64_t current = counter.load();
  for (;;) {
    if (current == 0) return 0;
    const std::uint64_t next = current == kMax ? 0 : current + 1;
    // A failed exchange puts the counter's present value into `current`, so the next round starts
    // from it and no id is given out twice.
    if (counter.compare_exchange_weak(current, next)) return current;
  }
}
}  // namespace detail

// Takes a snapshot without a lock: sequence and generation are read, the deadline is tested, then
// both are read again. A writer that gets in between makes the answer nullopt, so a reader may be
// refused for a moment during a change but does not wait or retry.
std::optional<std::uint64_t> LeaseCell::valid_generation(Instant now) const {
  const std::uint64_t s1 = seq_.load();
  if (s1 % 2 == 1) return std::nullopt;
  const std::uint64_t g1 = generation_.load();
  if (g1 % 2 == 0) return std::nullopt;
  const auto elapsed = ns_between(anchor_, now);
  if (!elapsed) return std::nullopt;
  // The deadline is counted from the cell's anchor and is itself excluded: with 6 s stored, a
  // reader at exactly 6 s is refused.
  if (*elapsed >= deadline_ns_.load()) return std::nullopt;
  // Catches an invalidation or a shortened deadline that happened after the first reads. Without
  // it a reader could pair an old generation with a deadline from another moment.
  if (generation_.load() != g1 || seq_.load() != s1) return std::nullopt;
  return g1;
}

// Looks at time alone, not at generation or sequence, so a lease dropped early does not count as
// lapsed until its last deadline passes. An instant before the anchor gives false.
bool LeaseCell::lapsed(Instant now) const {
  const auto elapsed = ns_between(anchor_, now);
  return elapsed && *elapsed >= deadline_ns_.load();
}

ClientLease::ClientLease(Identity identity, bool fresh_attach_only, Instant now)
    : identity_(std::move(identity)),
      last_seen_(now),
      expiry_(now + kInitialLeaseLife),
      cell_(std::make_shared<LeaseCell>(now)),
      lease_id_(detail::next_lease_id(g_lease_ids)),
      fresh_attach_only_(fresh_attach_only) {
  // Without an id of its own the lease could not be told from others, so it starts out revoked and
  // time_guard refuses its steps.
  if (lease_id_ == 0) revoked_ = true;
}

ClientLease::~ClientLease() {
  // Readers may hold the cell longer than the lease lives, so it has to be made invalid before the
  // lease goes.
  invalidate();
}

void ClientLease::invalidate_internal() {
  // The epoch names the holder's identity: it advances on every invalidation, so an identity
  // handed out before no longer matches. Once it cannot advance any more, identities could no
  // longer be told apart: the lease is revoked for good.
  if (epoch_ == kMax) revoked_ = true;
  // Worked example: from generation 3 (valid) the cell goes to 4, and the next activate makes it
  // 5. Invalidating an already invalid 4 gives 6, so repeated calls are harmless.
  epoch_ = saturating_inc(epoch_);
  // Invariant: the generation never decreases, and it is odd exactly while the lease is valid.
  // Invalidating moves it to the next even value strictly above it ((g with bit 0 cleared) + 2),
  // and activate() only sets bit 0; so each validity period gets an odd number of its own, and
  // a reader holding the number of an earlier period never matches again. At the top of the
  // range it stays at the largest even value and the lease is revoked, so it never wraps round
  // to a number a reader may still hold.
  const std::uint64_t g = cell_->generation_.load();
  if (g > kMax - 2) {
    cell_->generation_.store(kMax - 1);
    revoked_ = true;
  } else {
    cell_->generation_.store((g & ~std::uint64_t{1}) + 2);
  }
}

void ClientLease::revoke_internal() {
  // Revocation is final: nothing clears `revoked_` again.
  revoked_ = true;
  invalidate_internal();
}

void ClientLease::invalidate() {
  revoke_internal();
}

// Gate for the control steps. An equal time is accepted, which lets one step call another with the
// same `now`, as the frame functions do. An earlier time revokes the lease, since a deadline means
// nothing on a clock that goes back.
LeaseResult<> ClientLease::time_guard(Instant now) {
  if (now < last_seen_) {
    revoke_internal();
    return std::unexpected(LeaseRejection::ClockWentBack);
  }
  last_seen_ = now;
  // The expiry instant itself is already too late, the same boundary that readers apply to the
  // cell. Revoking here makes the expiry final, so a late renewal cannot bring the lease back.
  if (now >= expiry_) {
    revoke_internal();
    return std::unexpected(LeaseRejection::Revoked);
  }
  if (revoked_) return std::unexpected(LeaseRejection::Revoked);
  return {};
}

LeaseResult<> ClientLease::check(Instant now) {
  return time_guard(now);
}

// Moves the control side's expiry and the cell's deadline together. The cell stores nanoseconds
// since its anchor, so an expiry before the anchor cannot be stored and is refused.
LeaseResult<> ClientLease::set_expiry(Instant at) {
  const auto ns = ns_between(cell_->anchor_, at);
  if (!ns) return std::unexpected(LeaseRejection::ClockWentBack);
  if (at < expiry_) {
    // Invariant: `seq` is odd exactly while a shorter deadline is being written. A reader that
    // sees it odd, or sees it change during its read, takes the lease as invalid at that
    // instant, so no reader acts on a deadline later than the one being written.
    const std::uint64_t s = cell_->seq_.load();
    // Room for both steps is checked first; a sequence that wrapped could match one a reader took
    // earlier. The lease is given up instead.
    if (s > kMax - 2) {
      revoke_internal();
      return std::unexpected(LeaseRejection::Overflow);
    }
    // The order matters: odd sequence, deadline, even sequence. From 4 it goes to 5 and then 6, so
    // a reader that began at 4 and finds 5 or 6 at the end drops its answer.
    cell_->seq_.store(s + 1);
    cell_->deadline_ns_.store(*ns);
    cell_->seq_.store(s + 2);
  } else {
    // Lengthening: a reader that still sees the shorter deadline errs on the safe side.
    cell_->deadline_ns_.store(*ns);
  }
  expiry_ = at;
  return {};
}

// Common part of attach and reattach. With `keep_cell` the readers' generation stays valid while
// the new attach is confirmed, limited by the old deadline; otherwise they are cut off at once.
LeaseResult<AttachRequest> ClientLease::begin_attach(Instant now, std::uint64_t expected,
                                                     bool keep_cell) {
  if (auto g = time_guard(now); !g) return std::unexpected(g.error());
  // A reattach carries a running grant over, so there must be one that is valid now, and the lease
  // must not be limited to fresh attaches.
  if (keep_cell && (fresh_attach_only_ || !cell_->valid_generation(now))) {
    return std::unexpected(LeaseRejection::NotReady);
  }
  // The largest expected epoch is refused because on_bound looks for that value plus one, which
  // would wrap to 0.
  if (attach_count_ == kMax || expected == kMax) return std::unexpected(LeaseRejection::Overflow);
  ++attach_count_;
  if (!keep_cell) invalidate_internal();
  // Challenges, their numbers and the renewed mark belong to a single attach. Clearing the mark
  // means observe and activate need a renewal on the new attach, even when the cell is still
  // valid.
  challenges_.clear();
  binding_ = Binding::attaching;
  // The grant in the bound frame will be counted from this instant, when the request is made, so
  // time spent on the way shortens the lease and never lengthens it.
  attach_sent_at_ = now;
  attach_token_ = AttachToken{lease_id_, attach_count_};
  expected_control_epoch_ = expected;
  last_challenge_seq_ = 0;
  last_renewed_seq_ = 0;
  renewed_ = false;
  return AttachRequest{attach_token_, identity_, expected};
}

LeaseResult<AttachRequest> ClientLease::attach(Instant now, std::uint64_t expected_control_epoch) {
  return begin_attach(now, expected_control_epoch, false);
}

LeaseResult<AttachRequest> ClientLease::reattach(Instant now,
                                                 std::uint64_t expected_control_epoch) {
  return begin_attach(now, expected_control_epoch, true);
}

LeaseResult<> ClientLease::on_bound(Instant now, AttachToken token, const BoundFrame& frame) {
  if (auto g = time_guard(now); !g) return g;
  if (frame.protocol_version != 1 || frame.remaining_ms > kMaxGrantMs) {
    return std::unexpected(LeaseRejection::InvalidFrame);
  }
  if (frame.scope.identity != identity_) return std::unexpected(LeaseRejection::ScopeMismatch);
  if (binding_ == Binding::none || token != attach_token_)
    return std::unexpected(LeaseRejection::StaleAttach);
  // A second bound frame on the same attach is refused, so it cannot set the expiry again.
  if (binding_ != Binding::attaching) return std::unexpected(LeaseRejection::InvalidFrame);
  // The service must have advanced the epoch by exactly one: if the attach expected 4, only 5 is
  // accepted.
  if (frame.scope.control_epoch != expected_control_epoch_ + 1) {
    return std::unexpected(LeaseRejection::InvalidFrame);
  }
  binding_ = Binding::bound;
  bound_scope_ = frame.scope;
  const Instant granted = attach_sent_at_ + std::chrono::milliseconds(frame.remaining_ms);
  // Binding can shorten the expiry but not extend it. An attach sent at 10 s with 6000 ms
  // remaining gives 16 s, or 12 s if the lease was due to end then. Only on_renewed can move it
  // later.
  if (auto e = set_expiry(std::min(granted, expiry_)); !e) return e;
  switch (frame.phase) {
    case LeasePhase::active:
      break;
    case LeasePhase::preparing:
    case LeasePhase::recovering:
      // The binding stays, but readers lose the cell and earlier identities stop matching as the
      // epoch moves. Audio comes back only after a renewal, a new observe and activate.
      invalidate_internal();
      break;
    case LeasePhase::stopped:
      invalidate_internal();
      revoke_internal();
      break;
  }
  // A grant that has used up its time on the way leaves the expiry at or before `now`; this check
  // revokes the lease at once rather than at the next step.
  return check(now);
}

// The header spells out the variant over types it only declares. This stops the build if that list
// and the control channel's own frame type drift apart.
static_assert(std::is_same_v<WireFrame, api::ServerFrame>);

namespace {

Scope scope_of(const api::Scope& wire) {
  return Scope{Identity{RunRef{wire.identity.run.run_id.text(), wire.identity.run.generation},
                        wire.identity.runtime_instance_id.text(),
                        wire.identity.client_instance_id.text()},
               wire.control_epoch};
}

LeasePhase phase_of(api::LeasePhase phase) {
  switch (phase) {
    case api::LeasePhase::preparing:
      return LeasePhase::preparing;
    case api::LeasePhase::active:
      return LeasePhase::active;
    case api::LeasePhase::recovering:
      return LeasePhase::recovering;
    case api::LeasePhase::stopped:
      return LeasePhase::stopped;
  }
  // A value outside the four known phases is read as stopped, which ends the lease instead of
  // letting it go on.
  return LeasePhase::stopped;
}

}  // namespace

LeaseResult<> ClientLease::on_bound_frame(Instant now, AttachToken token, const WireFrame& frame) {
  // Comes before the kind test, so a frame of the wrong kind still lets an expired lease be
  // revoked. on_bound repeats the guard with the same `now`, which has no further effect.
  if (auto g = time_guard(now); !g) return g;
  const auto* bound = std::get_if<api::server_frame::Bound>(&frame);
  if (bound == nullptr) return std::unexpected(LeaseRejection::InvalidFrame);
  return on_bound(now,
                  token,
                  BoundFrame{bound->protocol_version,
                             scope_of(bound->scope),
                             phase_of(bound->phase),
                             bound->remaining_ms});
}

LeaseResult<RenewRequest> ClientLease::on_challenge_frame(Instant now, AttachToken token,
                                                          const WireFrame& frame) {
  if (auto g = time_guard(now); !g) return std::unexpected(g.error());
  const auto* challenge = std::get_if<api::server_frame::Challenge>(&frame);
  if (challenge == nullptr) return std::unexpected(LeaseRejection::InvalidFrame);
  return on_challenge(
      now, token, ChallengeFrame{scope_of(challenge->scope), challenge->challenge_seq});
}

LeaseResult<> ClientLease::on_renewed_frame(Instant now, AttachToken token,
                                            const WireFrame& frame) {
  if (auto g = time_guard(now); !g) return g;
  const auto* renewed = std::get_if<api::server_frame::Renewed>(&frame);
  if (renewed == nullptr) return std::unexpected(LeaseRejection::InvalidFrame);
  return on_renewed(
      now,
      token,
      RenewedFrame{scope_of(renewed->scope), renewed->challenge_seq, renewed->remaining_ms});
}

LeaseResult<> ClientLease::check_frame_scope(Instant now, AttachToken token,
                                             const WireFrame& frame) {
  if (auto g = time_guard(now); !g) return g;
  if (const auto* events = std::get_if<api::server_frame::OutputEvents>(&frame)) {
    return check_scope(now, token, scope_of(events->scope));
  }
  if (const auto* inputs = std::get_if<api::server_frame::InputSubmissions>(&frame)) {
    return check_scope(now, token, scope_of(inputs->batch.scope));
  }
  return std::unexpected(LeaseRejection::InvalidFrame);
}

LeaseResult<> ClientLease::check_binding(AttachToken token, const Scope& scope) {
  if (binding_ == Binding::none || token != attach_token_)
    return std::unexpected(LeaseRejection::StaleAttach);
  // Covers a frame with the right token that comes before the bound frame too: the attach is
  // current, but there is no confirmed scope to compare with yet.
  if (binding_ != Binding::bound || scope != bound_scope_)
    return std::unexpected(LeaseRejection::ScopeMismatch);
  return {};
}

LeaseResult<RenewRequest> ClientLease::on_challenge(Instant now, AttachToken token,
                                                    const ChallengeFrame& frame) {
  if (auto g = time_guard(now); !g) return std::unexpected(g.error());
  if (auto b = check_binding(token, frame.scope); !b) return std::unexpected(b.error());
  // Forgotten challenges free places under the limit of 8. Their numbers stay used, because
  // last_challenge_seq_ is kept and a repeat then counts as stale.
  std::erase_if(challenges_,
                [&](const auto& entry) { return now - entry.second.received >= kChallengeLife; });
  const std::uint64_t n = frame.challenge_seq;
  // A repeated challenge gets the same kind of answer but keeps its first arrival time, so repeats
  // cannot push the deadline out. New numbers must rise, though gaps are allowed; 0 is refused as
  // stale.
  if (!challenges_.contains(n)) {
    if (n <= last_challenge_seq_) return std::unexpected(LeaseRejection::StaleChallenge);
    if (challenges_.size() >= kMaxChallenges)
      return std::unexpected(LeaseRejection::TooManyChallenges);
    challenges_.emplace(n, Challenge{std::nullopt, now});
    last_challenge_seq_ = n;
  }
  return RenewRequest{bound_scope_, n, bound_scope_.control_epoch, intent_, foreground_};
}

LeaseResult<> ClientLease::on_renewed(Instant now, AttachToken token, const RenewedFrame& frame) {
  if (auto g = time_guard(now); !g) return g;
  if (frame.remaining_ms > kMaxGrantMs) return std::unexpected(LeaseRejection::InvalidFrame);
  if (auto b = check_binding(token, frame.scope); !b) return b;
  auto it = challenges_.find(frame.challenge_seq);
  if (it == challenges_.end()) return std::unexpected(LeaseRejection::UnknownChallenge);
  // A late answer to an older challenge is accepted without effect, so it cannot replace the
  // deadline from a newer one.
  if (frame.challenge_seq < last_renewed_seq_) return {};
  // Counted from the challenge's arrival, not from this reply: a challenge received at 20 s and
  // granted 6000 ms ends at 26 s even if the reply comes at 21 s. A second reply to the same
  // challenge can only bring that nearer.
  Instant deadline = it->second.received + std::chrono::milliseconds(frame.remaining_ms);
  if (it->second.deadline) deadline = std::min(deadline, *it->second.deadline);
  it->second.deadline = deadline;
  last_renewed_seq_ = frame.challenge_seq;
  renewed_ = true;
  if (auto e = set_expiry(deadline); !e) return e;
  return check(now);
}

LeaseResult<> ClientLease::check_scope(Instant now, AttachToken token, const Scope& scope) {
  if (auto g = time_guard(now); !g) return g;
  return check_binding(token, scope);
}

LeaseResult<std::optional<std::uint64_t>> ClientLease::check_status(Instant now,
                                                                    const StatusReply& reply) {
  if (auto g = time_guard(now); !g) return std::unexpected(g.error());
  if (reply.identity != identity_) return std::unexpected(LeaseRejection::ScopeMismatch);
  // Any one sign of a stop is enough and revokes the lease for good. Otherwise the caller gets the
  // service's control epoch, or an empty value when the reply has no local control.
  const bool stopped = reply.stop_recorded || reply.stop_applied || reply.usage_finalized ||
                       (reply.local_control && reply.local_control->phase == LeasePhase::stopped);
  if (!stopped) {
    if (reply.local_control)
      return std::optional<std::uint64_t>(reply.local_control->control_epoch);
    return std::optional<std::uint64_t>();
  }
  revoke_internal();
  return std::unexpected(LeaseRejection::Revoked);
}

LeaseResult<std::optional<std::uint64_t>> ClientLease::check_status(Instant now,
                                                                    const api::QueryStatus& reply) {
  // The epoch 0 only fills the wire scope so that scope_of can convert the identity; it is dropped
  // again with the rest of the scope.
  StatusReply status{scope_of(api::Scope{reply.identity, 0}).identity,
                     std::nullopt,
                     reply.stop_recorded,
                     reply.stop_applied,
                     reply.usage_finalized};
  if (reply.local_control) {
    status.local_control =
        LeaseView{phase_of(reply.local_control->phase), reply.local_control->control_epoch};
  }
  return check_status(now, status);
}

LeaseResult<> ClientLease::activate(Instant now, const LeaseIdentity& identity) {
  if (auto g = time_guard(now); !g) return g;
  // The epoch and token must be those observe returned. If the lease was invalidated or attached
  // anew in between, the old identity no longer matches and cannot switch the cell on.
  if (binding_ != Binding::bound || !renewed_ || identity.epoch != epoch_ ||
      identity.token != attach_token_) {
    return std::unexpected(LeaseRejection::NotReady);
  }
  // Setting bit 0 turns the even (invalid) generation into the odd number of this validity
  // period; an odd generation is already valid and stays as it is (see invalidate_internal).
  const std::uint64_t g = cell_->generation_.load();
  if (g % 2 == 0) cell_->generation_.store(g | 1);
  return {};
}

LeaseResult<LeaseIdentity> ClientLease::observe(Instant now) {
  if (auto g = time_guard(now); !g) return std::unexpected(g.error());
  if (binding_ != Binding::bound || !renewed_) return std::unexpected(LeaseRejection::NotReady);
  return LeaseIdentity{attach_token_, epoch_};
}

LeaseResult<> ClientLease::detach(Instant now, AttachToken token) {
  if (auto g = time_guard(now); !g) return g;
  if (binding_ == Binding::none || token != attach_token_)
    return std::unexpected(LeaseRejection::StaleAttach);
  binding_ = Binding::none;
  challenges_.clear();
  // Ends the readers' access and the epoch but does not revoke, so the same lease may attach again
  // while its expiry has not passed.
  invalidate_internal();
  return {};
}

LeaseResult<> ClientLease::pass_sleep(Instant now, std::chrono::nanoseconds slept) {
  if (auto g = time_guard(now); !g) return g;
  if (slept <= std::chrono::nanoseconds::zero()) return {};
  // Invariant: a sleep only ever brings the expiry nearer, never past now into the past, so the
  // cell's deadline shrinks under its sequence guard and its anchor stays before it.
  const Instant left_at = expiry_ - now > slept ? expiry_ - slept : now;
  if (auto e = set_expiry(left_at); !e) return e;
  return check(now);
}

LeaseResult<> ClientLease::lapse(Instant now) {
  if (auto g = time_guard(now); !g) return g;
  // The deadline moves to `now` before the revocation, because revoking alone leaves it in the
  // future and readers would see the lease as dropped, not lapsed.
  if (auto e = set_expiry(now); !e) return e;
  // What running out does at the next look (time_guard), done now: it is final.
  revoke_internal();
  return {};
}

LeaseResult<> ClientLease::release(Instant now, const LeaseIdentity& identity) {
  if (auto g = time_guard(now); !g) return g;
  // The epoch is compared here and the token in detach, so a holder with an outdated identity
  // cannot drop a newer grant.
  if (identity.epoch != epoch_) return std::unexpected(LeaseRejection::StaleAttach);
  return detach(now, identity.token);
}

ReleaseRecord ClientLease::revoke(std::string reason) {
  revoke_internal();
  return ReleaseRecord{identity_.run.run_id,
                       identity_.run.generation,
                       identity_.runtime_instance_id,
                       identity_.client_instance_id,
                       std::move(reason)};
}

// Being valid is not enough: if the lease was invalidated and activated again, the cell is valid
// under a new number and the old holder must acquire afresh.
bool ClientLease::is_current(const LeaseHolder& holder, Instant now) {
  if (!holder.cell) return false;
  const auto g = holder.cell->valid_generation(now);
  return g && *g == holder.generation;
}

std::optional<LeaseHolder> ClientLease::acquire(const std::shared_ptr<LeaseCell>& cell,
                                                Instant now) {
  if (!cell) return std::nullopt;
  const auto g = cell->valid_generation(now);
  if (!g) return std::nullopt;
  return LeaseHolder{cell, *g};
}

// The token holds the cell's address and generation, not a deadline, and does not keep the cell
// alive.
std::optional<LeaseToken> ClientLease::current_deadline(const LeaseCell& cell, Instant now) {
  const auto g = cell.valid_generation(now);
  if (!g) return std::nullopt;
  return LeaseToken{&cell, *g};
}

bool ClientLease::token_is_current(const LeaseCell& cell, Instant now, LeaseToken token) {
  // The address is only compared, never followed, so a token from another cell is refused even
  // when the generation numbers happen to agree.
  if (token.cell != &cell) return false;
  const auto g = cell.valid_generation(now);
  return g && *g == token.generation;
}

}  // namespace velsor::lease
