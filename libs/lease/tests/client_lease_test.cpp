// Client lease scenarios beyond the basic grant cycle: re-attaching, detaching, the bound
// frame's phases, scope checks, activation preconditions, overflow guards, typed status replies,
// and readers racing the control side.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "velsor/api/run_replies.hpp"
#include "velsor/lease/client_lease.hpp"

namespace velsor::lease {
namespace {

using namespace std::chrono_literals;
using R = LeaseRejection;

const Identity kIdentity{{"run-1", 3}, "rt-1", "client-1"};
const Instant t0 = Instant{} + 1000s;

// A lease driven through its steps at instants the test chooses: `at` only moves forward.
struct Driver {
  ClientLease lease;
  Instant at = t0;
  AttachToken token;
  std::uint64_t epoch = 4;  // the control epoch of the latest attach

  explicit Driver(bool fresh_attach_only = false) : lease(kIdentity, fresh_attach_only, t0) {}

  Instant tick(std::chrono::nanoseconds by = 1ms) { return at += by; }
  Scope scope() const { return Scope{kIdentity, epoch + 1}; }

  LeaseResult<> attach(bool keep_cell = false) {
    auto request =
        keep_cell ? lease.reattach(tick(), epoch + 10) : lease.attach(tick(), epoch + 10);
    if (!request) return std::unexpected(request.error());
    epoch = request->expected_control_epoch;
    token = request->token;
    return {};
  }
  LeaseResult<> bind(LeasePhase phase = LeasePhase::active, std::uint64_t remaining = 6000) {
    return lease.on_bound(tick(), token, BoundFrame{1, scope(), phase, remaining});
  }
  LeaseResult<> renew(std::uint64_t seq, std::uint64_t remaining = 6000) {
    auto request = lease.on_challenge(tick(), token, ChallengeFrame{scope(), seq});
    if (!request) return std::unexpected(request.error());
    return lease.on_renewed(tick(), token, RenewedFrame{scope(), seq, remaining});
  }
  LeaseResult<> activate() {
    auto id = lease.observe(tick());
    if (!id) return std::unexpected(id.error());
    return lease.activate(at, *id);
  }
  // attach, bind, renew challenge 1, activate.
  void go_live() {
    ASSERT_TRUE(attach());
    ASSERT_TRUE(bind());
    ASSERT_TRUE(renew(1));
    ASSERT_TRUE(activate());
  }
  bool readable() const { return ClientLease::acquire(lease.cell(), at).has_value(); }
};

TEST(ClientLeaseAttach, ReattachKeepsAValidCellUnlessFreshAttachOnly) {
  Driver live;
  live.go_live();
  const auto holder = ClientLease::acquire(live.lease.cell(), live.at);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(live.attach(/*keep_cell=*/true));
  EXPECT_TRUE(ClientLease::is_current(*holder, live.at));
  // The new attach has to be bound and renewed before the control task may use it.
  EXPECT_EQ(live.lease.observe(live.tick()).error(), R::NotReady);
  ASSERT_TRUE(live.bind());
  ASSERT_TRUE(live.renew(1));
  ASSERT_TRUE(live.activate());
  EXPECT_TRUE(ClientLease::is_current(*holder, live.at));

  Driver fresh(/*fresh_attach_only=*/true);
  fresh.go_live();
  EXPECT_EQ(fresh.attach(true).error(), R::NotReady);
  EXPECT_TRUE(fresh.readable());

  // A reattach needs a cell that is valid now.
  Driver idle;
  EXPECT_EQ(idle.attach(true).error(), R::NotReady);
}

TEST(ClientLeaseAttach, DetachEndsTheGrantAndOnlyForItsOwnAttach) {
  Driver live;
  live.go_live();
  const AttachToken old = live.token;
  const auto holder = ClientLease::acquire(live.lease.cell(), live.at);
  ASSERT_TRUE(holder);
  EXPECT_EQ(live.lease.detach(live.tick(), AttachToken{old.lease_id, old.attach_count + 1}).error(),
            R::StaleAttach);
  EXPECT_TRUE(ClientLease::is_current(*holder, live.at));
  const auto epoch_before = live.lease.epoch();
  ASSERT_TRUE(live.lease.detach(live.tick(), old));
  EXPECT_EQ(live.lease.epoch(), epoch_before + 1);
  EXPECT_FALSE(ClientLease::is_current(*holder, live.at));
  EXPECT_FALSE(live.lease.revoked());
  // Nothing is bound any more: a second detach and frames of that attach are stale.
  EXPECT_EQ(live.lease.detach(live.tick(), old).error(), R::StaleAttach);
  EXPECT_EQ(live.lease.check_scope(live.tick(), old, live.scope()).error(), R::StaleAttach);
  // A fresh attach brings it back.
  live.go_live();
  EXPECT_TRUE(live.readable());
}

TEST(ClientLeaseBound, PhaseDecidesWhetherTheCellStaysValid) {
  struct Case {
    LeasePhase phase;
    bool still_valid;
    bool revoked;
  };
  const Case cases[] = {
      {LeasePhase::active, true, false},
      {LeasePhase::preparing, false, false},
      {LeasePhase::recovering, false, false},
      {LeasePhase::stopped, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    Driver d;
    d.go_live();
    ASSERT_TRUE(d.attach(/*keep_cell=*/true));
    const auto bound = d.bind(c.phase);
    EXPECT_EQ(bound.has_value(), !c.revoked);
    if (c.revoked) {
      EXPECT_EQ(bound.error(), R::Revoked);
    }
    EXPECT_EQ(d.readable(), c.still_valid);
    EXPECT_EQ(d.lease.revoked(), c.revoked);
  }
}

TEST(ClientLeaseBound, ABoundFrameOnlyShortensTheLease) {
  Driver d;
  ASSERT_TRUE(d.attach());
  const Instant sent = d.at;
  ASSERT_TRUE(d.bind(LeasePhase::active, 500));
  // Expiry is the attach instant plus the grant; past it every operation finds it revoked.
  EXPECT_TRUE(d.lease.check(sent + 499ms));
  EXPECT_EQ(d.lease.check(sent + 500ms).error(), R::Revoked);
}

TEST(ClientLeaseBound, ABoundFrameWhileBoundIsInvalid) {
  Driver d;
  ASSERT_TRUE(d.attach());
  ASSERT_TRUE(d.bind());
  EXPECT_EQ(d.bind().error(), R::InvalidFrame);
}

TEST(ClientLeaseScope, FramesAreHeldAgainstTheBoundScope) {
  enum class Change { none, control_epoch, client_instance, run_generation };
  struct Case {
    const char* name;
    bool bound;
    Change change;
    bool older_attach;
    std::optional<R> error;
  };
  const Case cases[] = {
      {"the bound scope", true, Change::none, false, std::nullopt},
      {"another control epoch", true, Change::control_epoch, false, R::ScopeMismatch},
      {"another client instance", true, Change::client_instance, false, R::ScopeMismatch},
      {"another run generation", true, Change::run_generation, false, R::ScopeMismatch},
      {"an older attach", true, Change::none, true, R::StaleAttach},
      {"still attaching", false, Change::none, false, R::ScopeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    ASSERT_TRUE(d.attach());
    const AttachToken older = d.token;
    ASSERT_TRUE(d.attach());
    if (c.bound) {
      ASSERT_TRUE(d.bind());
    }
    Scope scope = d.scope();
    switch (c.change) {
      case Change::none:
        break;
      case Change::control_epoch:
        ++scope.control_epoch;
        break;
      case Change::client_instance:
        scope.identity.client_instance_id = "client-2";
        break;
      case Change::run_generation:
        ++scope.identity.run.generation;
        break;
    }
    const auto r = d.lease.check_scope(d.tick(), c.older_attach ? older : d.token, scope);
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

TEST(ClientLeaseActivate, NeedsABoundRenewedLeaseOfTheSameEpochAndAttach) {
  Driver d;
  ASSERT_TRUE(d.attach());
  ASSERT_TRUE(d.bind());
  // Bound but not renewed yet.
  EXPECT_EQ(d.lease.observe(d.tick()).error(), R::NotReady);
  EXPECT_EQ(d.lease.activate(d.tick(), LeaseIdentity{d.token, d.lease.epoch()}).error(),
            R::NotReady);
  ASSERT_TRUE(d.renew(1));
  const auto id = d.lease.observe(d.tick());
  ASSERT_TRUE(id);
  EXPECT_EQ(d.lease.activate(d.tick(), LeaseIdentity{id->token, id->epoch + 1}).error(),
            R::NotReady);
  EXPECT_EQ(
      d.lease.activate(d.tick(), LeaseIdentity{AttachToken{id->token.lease_id, 99}, id->epoch})
          .error(),
      R::NotReady);
  EXPECT_FALSE(d.readable());
  ASSERT_TRUE(d.lease.activate(d.tick(), *id));
  EXPECT_TRUE(d.readable());
  // Activating again keeps the same validity period.
  const auto g = d.lease.cell()->generation();
  ASSERT_TRUE(d.lease.activate(d.tick(), *id));
  EXPECT_EQ(d.lease.cell()->generation(), g);
}

TEST(ClientLeaseGuards, OverflowAndRevocationAreFinal) {
  Driver d;
  EXPECT_EQ(d.lease.attach(d.tick(), std::numeric_limits<std::uint64_t>::max()).error(),
            R::Overflow);
  d.go_live();
  // Revocation hands back the identity, and nothing brings the lease back.
  const auto record = d.lease.revoke("stopped by the user");
  EXPECT_EQ(record.run_id, "run-1");
  EXPECT_EQ(record.generation, 3u);
  EXPECT_EQ(record.runtime_instance_id, "rt-1");
  EXPECT_EQ(record.client_instance_id, "client-1");
  EXPECT_EQ(record.reason, "stopped by the user");
  EXPECT_FALSE(d.readable());
  EXPECT_EQ(d.attach().error(), R::Revoked);
  EXPECT_EQ(d.lease.observe(d.tick()).error(), R::Revoked);

  // The 60 s life of a lease that was never granted.
  Driver idle;
  EXPECT_TRUE(idle.lease.check(t0 + 59999ms));
  EXPECT_EQ(idle.lease.check(t0 + 60s).error(), R::Revoked);
  EXPECT_TRUE(idle.lease.revoked());
}

TEST(ClientLeaseGuards, AStaleFrameChangesNothing) {
  Driver d;
  d.go_live();
  const AttachToken old = d.token;
  ASSERT_TRUE(d.attach(/*keep_cell=*/true));
  ASSERT_TRUE(d.bind());
  const auto g = d.lease.cell()->generation();
  const auto epoch = d.lease.epoch();
  const Scope old_scope{kIdentity, d.epoch + 1 - 10};
  EXPECT_EQ(d.lease.on_challenge(d.tick(), old, ChallengeFrame{old_scope, 2}).error(),
            R::StaleAttach);
  EXPECT_EQ(d.lease.on_renewed(d.tick(), old, RenewedFrame{old_scope, 1, 6000}).error(),
            R::StaleAttach);
  EXPECT_EQ(d.lease.detach(d.tick(), old).error(), R::StaleAttach);
  EXPECT_EQ(d.lease.cell()->generation(), g);
  EXPECT_EQ(d.lease.epoch(), epoch);
  // The current attach goes on as if the stale frames had never come: its first challenge may
  // still be number 1.
  EXPECT_TRUE(d.renew(1));
}

TEST(ClientLeaseStatus, TypedStatusReplies) {
  const auto wire_identity = [](const char* client) {
    return api::Identity{api::RunIdentity{*api::parse_opaque_session_media_id("run-1"), 3},
                         *api::parse_opaque_session_media_id("rt-1"),
                         *api::parse_opaque_session_media_id(client)};
  };
  struct Case {
    const char* name;
    api::QueryStatus reply;
    std::optional<std::optional<std::uint64_t>> epoch;  // none: refused
    std::optional<R> error;
  };
  const api::LeaseView active{7, api::LeasePhase::active, true, 5000};
  const api::LeaseView stopped{7, api::LeasePhase::stopped, false, 0};
  const Case cases[] = {
      {"running, with a lease view",
       {wire_identity("client-1"), active, false, false, false},
       std::optional<std::uint64_t>(7),
       std::nullopt},
      {"running, no lease view",
       {wire_identity("client-1"), std::nullopt, false, false, false},
       std::optional<std::uint64_t>(),
       std::nullopt},
      {"another client",
       {wire_identity("client-2"), active, false, false, false},
       std::nullopt,
       R::ScopeMismatch},
      {"lease view stopped",
       {wire_identity("client-1"), stopped, false, false, false},
       std::nullopt,
       R::Revoked},
      {"stop applied",
       {wire_identity("client-1"), active, false, true, false},
       std::nullopt,
       R::Revoked},
      {"usage finalized",
       {wire_identity("client-1"), std::nullopt, false, false, true},
       std::nullopt,
       R::Revoked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    d.go_live();
    const auto r = d.lease.check_status(d.tick(), c.reply);
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(d.lease.revoked(), *c.error == R::Revoked);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.epoch);
      EXPECT_TRUE(d.readable());
    }
  }
}

// Many readers check the lease while the control side shortens and lengthens the grant,
// re-attaches and finally revokes. The readers look at one fixed instant, 3 s after the start:
// the long grants (6 s) cover it, the short ones (1 s) end before it. The control side publishes,
// after each change is complete, what every reader starting later must see; a reader that
// starts and ends its check within one such published state must agree with it. Nothing waits
// for time: the control side moves on once the readers have seen each long grant.
TEST(ClientLeaseReaders, NeverSeeAGrantThatWasTakenBack) {
  constexpr int kReaders = 6;
  constexpr int kRounds = 60;
  Driver d;
  const Instant probe = t0 + 3s;
  // Even: "no reader may find the lease valid at `probe`"; odd: a long grant may be in force.
  std::atomic<std::uint64_t> state{0};
  // Every generation up to this one has ended for good.
  std::atomic<std::uint64_t> dead_generation{0};
  std::atomic<std::uint64_t> valid_reads{0};
  std::atomic<std::uint64_t> faults{0};
  std::atomic<bool> done{false};

  std::vector<std::jthread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      std::optional<LeaseHolder> holder;
      while (!done.load()) {
        const auto before = state.load();
        const auto dead = dead_generation.load();
        const auto grant = ClientLease::acquire(d.lease.cell(), probe);
        const bool old_holder_current = holder && ClientLease::is_current(*holder, probe);
        const auto after = state.load();
        if (grant) {
          if (grant->generation % 2 == 0) ++faults;
          if (before == after && before % 2 == 0) ++faults;
          if (grant->generation <= dead) ++faults;
          holder = grant;
          ++valid_reads;
        }
        if (old_holder_current && holder->generation <= dead) ++faults;
      }
    });
  }

  const auto wait_for_a_valid_read = [&] {
    const auto seen = valid_reads.load();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (valid_reads.load() == seen && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    return valid_reads.load() != seen;
  };

  // Each attach allows at most 8 outstanding challenges, so every attach runs a few rounds.
  std::uint64_t challenge = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 3 == 0) {
      const auto g = d.lease.cell()->generation();
      ASSERT_TRUE(d.attach());
      dead_generation.store(g);
      state.fetch_add(state.load() % 2 == 0 ? 2 : 1);  // even
      ASSERT_TRUE(d.bind());
      challenge = 0;
    }
    // Long grant, then activation: readers may now see it.
    state.fetch_add(1);  // odd
    ASSERT_TRUE(d.renew(++challenge, 6000));
    ASSERT_TRUE(d.activate());
    ASSERT_TRUE(wait_for_a_valid_read()) << "round " << round;
    // Short grant: from the moment it is stored, the probe instant lies beyond the deadline.
    ASSERT_TRUE(d.renew(++challenge, 1000));
    state.fetch_add(1);  // even
  }
  const auto g = d.lease.cell()->generation();
  d.lease.invalidate();
  dead_generation.store(g);
  state.fetch_add(2);
  done.store(true);
  readers.clear();
  EXPECT_EQ(faults.load(), 0u);
  EXPECT_FALSE(ClientLease::acquire(d.lease.cell(), probe));
}

}  // namespace
}  // namespace velsor::lease
