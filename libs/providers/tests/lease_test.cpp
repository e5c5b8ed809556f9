/*
 * Drives the client side of a lease and the code built on it, with times passed in or set by hand,
 * so that expiry is checked to the millisecond without sleeping. A ClientLease moves forward
 * through attach, on_bound, on_challenge, on_renewed, observe and activate, in that order, while
 * readers look at its shared cell and judge validity from there. RtcControl wraps such a lease in
 * a lock and reports through three links: a stop command channel, a status callback and an abort
 * callback. The last tests follow PCM chunks from ProviderAudioInput through a bounded channel to
 * a writer task, and check the packet size that each input rate gives.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "velsor/async/channel.hpp"
#include "velsor/lease/client_lease.hpp"
#include "velsor/providers/audio_input.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/providers/rtc_control.hpp"

namespace velsor::providers {
namespace {

using namespace lease;
using namespace std::chrono_literals;
using R = LeaseRejection;

const Identity kIdentity{{"run-1", 3}, "rt-1", "client-1"};
// Starting well above the default Instant leaves room to step the clock back without meeting the
// default value.
const Instant t0 = Instant{} + 1000s;

// A lease taken to the valid state: attached with epoch 4, bound (epoch 5), challenged and
// renewed for 6 s, activated.
struct Live {
  // The lease takes no clock of its own; every call carries its time, and those times must not
  // decrease from one call to the next.
  ClientLease lease{kIdentity, false, t0};
  AttachToken token;
  // The epoch has to be above the 4 given to attach: a bound frame that still says 4 is refused as
  // InvalidFrame.
  Scope scope{kIdentity, 5};

  // Each step depends on the one before. The bound frame must carry the token of the latest
  // attach, the renewal must name a challenge already received, and activate needs the identity
  // that observe returns. The last call is at +40 ms, so tests that go on from here must use later
  // times unless they want the clock to go back.
  Live() {
    token = lease.attach(t0, 4)->token;
    EXPECT_TRUE(lease.on_bound(t0 + 10ms, token, BoundFrame{1, scope, LeasePhase::active, 6000}));
    EXPECT_TRUE(lease.on_challenge(t0 + 20ms, token, ChallengeFrame{scope, 1}));
    // The 6000 ms count from the receipt of challenge 1 at +20 ms, not from this renewal at +30
    // ms, so the deadline is +6020 ms.
    EXPECT_TRUE(lease.on_renewed(t0 + 30ms, token, RenewedFrame{scope, 1, 6000}));
    auto id = lease.observe(t0 + 40ms);
    EXPECT_TRUE(id);
    EXPECT_TRUE(lease.activate(t0 + 40ms, *id));
  }
};

TEST(ClientLease, NewLeaseIsNotValidForReaders) {
  ClientLease lease(kIdentity, false, t0);
  // Readers work from the cell alone, so they can be asked before the lease has ever been
  // attached.
  EXPECT_FALSE(ClientLease::acquire(lease.cell(), t0 + 1s));
  EXPECT_EQ(lease.observe(t0).error(), R::NotReady);
}

TEST(ClientLease, FullCycleGivesReadersAGrantUntilTheDeadline) {
  Live live;
  auto holder = ClientLease::acquire(live.lease.cell(), t0 + 1s);
  ASSERT_TRUE(holder);
  // An odd generation marks a valid period and an even one an invalid period. A holder remembers
  // the generation it acquired, which is how a later change is noticed.
  EXPECT_EQ(holder->generation % 2, 1u);
  // The deadline is exclusive: one millisecond before it the holder is current, at the deadline
  // itself it is not.
  EXPECT_TRUE(ClientLease::is_current(*holder, t0 + 6019ms));
  EXPECT_FALSE(ClientLease::is_current(*holder, t0 + 6020ms));  // challenge at +20 ms, 6000 ms
  // A second way for readers to check: take a token for the current deadline, then compare it with
  // the cell later without keeping a holder.
  auto token = ClientLease::current_deadline(*live.lease.cell(), t0 + 1s);
  ASSERT_TRUE(token);
  EXPECT_TRUE(ClientLease::token_is_current(*live.lease.cell(), t0 + 1s, *token));
}

TEST(ClientLease, BoundFrameChecks) {
  struct Case {
    BoundFrame frame;
    // Selects the token of the first of two attaches, which the second attach has made stale.
    bool use_old_token;
    // Empty means that the frame must be accepted.
    std::optional<R> error;
  };
  const Scope good{kIdentity, 5};
  // The first row is the accepted one and the others each change one thing. 6000 ms is the longest
  // grant taken, so 6001 fails; a leading 2 fails where 1 passes; epoch 4 fails because it is not
  // above the attach epoch; another run is a scope mismatch; a stopped phase revokes.
  const Case cases[] = {
      {{1, good, LeasePhase::active, 6000}, false, std::nullopt},
      {{1, good, LeasePhase::active, 6001}, false, R::InvalidFrame},
      {{2, good, LeasePhase::active, 100}, false, R::InvalidFrame},
      {{1, Scope{kIdentity, 4}, LeasePhase::active, 100}, false, R::InvalidFrame},
      {{1, Scope{{{"run-2", 3}, "rt-1", "client-1"}, 5}, LeasePhase::active, 100},
       false,
       R::ScopeMismatch},
      {{1, good, LeasePhase::active, 100}, true, R::StaleAttach},
      {{1, good, LeasePhase::stopped, 100}, false, R::Revoked},
  };
  for (const auto& c : cases) {
    ClientLease lease(kIdentity, false, t0);
    // Both attaches use the same time and epoch, so the token is the one thing that tells the old
    // attach from the current one.
    const auto old = lease.attach(t0, 4)->token;
    const auto current = lease.attach(t0, 4)->token;
    auto r = lease.on_bound(t0, c.use_old_token ? old : current, c.frame);
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

TEST(ClientLease, Challenges) {
  ClientLease lease(kIdentity, false, t0);
  const Scope scope{kIdentity, 5};
  const auto token = lease.attach(t0, 4)->token;
  ASSERT_TRUE(lease.on_bound(t0, token, BoundFrame{1, scope, LeasePhase::active, 6000}));
  // Sequence numbers must rise above what was seen last, and the start counts as 0, so the first
  // usable challenge is 1.
  EXPECT_EQ(lease.on_challenge(t0, token, ChallengeFrame{scope, 0}).error(), R::StaleChallenge);
  // Eight challenges fill the table. They arrive one millisecond apart, at +1 ms to +8 ms, so that
  // they also age out one at a time.
  for (std::uint64_t n = 1; n <= 8; ++n) {
    ASSERT_TRUE(
        lease.on_challenge(t0 + std::chrono::milliseconds(n), token, ChallengeFrame{scope, n}));
  }
  // The refused challenge 9 leaves no trace: the same number is accepted further down once a slot
  // is free.
  EXPECT_EQ(lease.on_challenge(t0 + 10ms, token, ChallengeFrame{scope, 9}).error(),
            R::TooManyChallenges);
  // Renew one so the lease lives past 6 s; then challenge 1 (received at +1 ms) is pruned.
  ASSERT_TRUE(lease.on_renewed(t0 + 20ms, token, RenewedFrame{scope, 8, 6000}));
  // The renewal did not free a slot. Challenge 8 still counts after being answered, so at +3 s the
  // table remains full and only age makes room.
  EXPECT_EQ(lease.on_challenge(t0 + 3s, token, ChallengeFrame{scope, 9}).error(),
            R::TooManyChallenges);
  // At +6001 ms challenge 1 is exactly 6000 ms old and gives up its slot. The lease is still
  // alive, because the renewal of challenge 8, received at +8 ms, moved the deadline from +6000 ms
  // to +6008 ms.
  auto renew = lease.on_challenge(t0 + 6001ms, token, ChallengeFrame{scope, 9});
  ASSERT_TRUE(renew) << static_cast<int>(renew.error());
  EXPECT_EQ(renew->challenge_seq, 9u);
  EXPECT_EQ(renew->control_epoch, 5u);
  // A renewal counts from the moment its challenge was received, so one that names a challenge not
  // on record has no starting point and is refused.
  EXPECT_EQ(lease.on_renewed(t0 + 6002ms, token, RenewedFrame{scope, 42, 100}).error(),
            R::UnknownChallenge);
}

TEST(ClientLease, RenewalsKeepTheEarlierDeadlineAndIgnoreOlderChallenges) {
  ClientLease lease(kIdentity, false, t0);
  const Scope scope{kIdentity, 5};
  const auto token = lease.attach(t0, 4)->token;
  ASSERT_TRUE(lease.on_bound(t0, token, BoundFrame{1, scope, LeasePhase::active, 6000}));
  // Both challenges arrive at t0, so the deadlines below equal the granted milliseconds.
  ASSERT_TRUE(lease.on_challenge(t0, token, ChallengeFrame{scope, 5}));
  ASSERT_TRUE(lease.on_challenge(t0, token, ChallengeFrame{scope, 7}));
  // Challenge 7 with 4000 ms sets the deadline at +4000 ms. The two renewals after it return
  // success without extending it, so a caller cannot read success as a longer lease.
  ASSERT_TRUE(lease.on_renewed(t0 + 1ms, token, RenewedFrame{scope, 7, 4000}));
  ASSERT_TRUE(lease.on_renewed(t0 + 2ms, token, RenewedFrame{scope, 7, 6000}));  // keeps 4000
  ASSERT_TRUE(lease.on_renewed(t0 + 3ms, token, RenewedFrame{scope, 5, 6000}));  // older: ignored
  auto id = lease.observe(t0 + 4ms);
  ASSERT_TRUE(lease.activate(t0 + 4ms, *id));
  // Asking through the cell does not touch the lease itself, so the acquire at +4000 ms fails
  // without revoking. The check on the lease at the same time is what revokes it.
  EXPECT_TRUE(ClientLease::acquire(lease.cell(), t0 + 3999ms));
  EXPECT_FALSE(ClientLease::acquire(lease.cell(), t0 + 4000ms));
  EXPECT_EQ(lease.check(t0 + 4000ms).error(), R::Revoked);  // expired: revoked for good
}

TEST(ClientLease, ClockGoingBackRevokesForGood) {
  Live live;
  // Live made its last call at +40 ms, so +39 ms is one millisecond back. The first check names
  // the cause; later ones report Revoked, even when the time is good again.
  EXPECT_EQ(live.lease.check(t0 + 39ms).error(), R::ClockWentBack);
  EXPECT_TRUE(live.lease.revoked());
  EXPECT_EQ(live.lease.check(t0 + 1s).error(), R::Revoked);
  EXPECT_FALSE(ClientLease::acquire(live.lease.cell(), t0 + 1s));
}

TEST(ClientLease, NewAttachInvalidatesOldHolders) {
  Live live;
  // Taken before the second attach, this holder carries the generation of the first valid period
  // and must not come to life in the second.
  auto holder = ClientLease::acquire(live.lease.cell(), t0 + 50ms);
  ASSERT_TRUE(holder);
  // Attaching again ends validity at once, long before the old deadline of +6020 ms, and the whole
  // cycle has to be repeated with an epoch above 5.
  const auto token = live.lease.attach(t0 + 60ms, 5)->token;
  EXPECT_FALSE(ClientLease::is_current(*holder, t0 + 61ms));
  const Scope scope{kIdentity, 6};
  ASSERT_TRUE(
      live.lease.on_bound(t0 + 70ms, token, BoundFrame{1, scope, LeasePhase::active, 6000}));
  ASSERT_TRUE(live.lease.on_challenge(t0 + 80ms, token, ChallengeFrame{scope, 1}));
  ASSERT_TRUE(live.lease.on_renewed(t0 + 90ms, token, RenewedFrame{scope, 1, 6000}));
  ASSERT_TRUE(live.lease.activate(t0 + 90ms, *live.lease.observe(t0 + 90ms)));
  EXPECT_TRUE(ClientLease::acquire(live.lease.cell(), t0 + 100ms));
  // Comparing odd against even would not be enough here, since the cell is valid again; the holder
  // fails because its generation number is a different one.
  EXPECT_FALSE(ClientLease::is_current(*holder, t0 + 100ms));  // the old odd generation stays dead
  // A frame on the older attach is stale.
  EXPECT_EQ(live.lease.check_scope(t0 + 110ms, live.token, scope).error(), R::StaleAttach);
}

TEST(ClientLease, ShorterAndLongerGrantsReachTheReaders) {
  Live live;  // valid until +6020 ms
  auto holder = ClientLease::acquire(live.lease.cell(), t0 + 50ms);
  ASSERT_TRUE(holder);
  // A shorter grant: at +3 s the reader already sees the lease gone.
  ASSERT_TRUE(live.lease.on_challenge(t0 + 100ms, live.token, ChallengeFrame{live.scope, 2}));
  // Challenge 2 came at +100 ms, so 1000 ms gives a deadline of +1100 ms. A newer challenge may
  // shorten the lease, unlike a repeated renewal of one challenge, which keeps the earlier
  // deadline.
  ASSERT_TRUE(live.lease.on_renewed(t0 + 110ms, live.token, RenewedFrame{live.scope, 2, 1000}));
  // Reader times run ahead of the lease here: these ask about +1099 ms and +1100 ms, yet the next
  // lease call is at +500 ms and is accepted. Reader checks must therefore not advance the time
  // that the lease uses to detect a clock going back.
  EXPECT_TRUE(ClientLease::is_current(*holder, t0 + 1099ms));
  EXPECT_FALSE(ClientLease::is_current(*holder, t0 + 1100ms));
  // A longer one brings it back under the same generation.
  ASSERT_TRUE(live.lease.on_challenge(t0 + 500ms, live.token, ChallengeFrame{live.scope, 3}));
  // The new deadline is +500 ms plus 6000 ms, which is +6500 ms. The old holder works again
  // because changing a deadline leaves the generation alone; had the lease itself been checked
  // past +1100 ms, it would have been revoked instead.
  ASSERT_TRUE(live.lease.on_renewed(t0 + 510ms, live.token, RenewedFrame{live.scope, 3, 6000}));
  EXPECT_TRUE(ClientLease::is_current(*holder, t0 + 3s));
}

TEST(ClientLease, StatusReplies) {
  Live live;
  StatusReply ok{kIdentity, LeaseView{LeasePhase::active, 5}, false, false, false};
  auto status = live.lease.check_status(t0 + 1s, ok);
  ASSERT_TRUE(status);
  // An accepted reply hands back the epoch from its lease view.
  EXPECT_EQ(*status, std::optional<std::uint64_t>(5));
  StatusReply other = ok;
  other.identity.client_instance_id = "x";
  EXPECT_EQ(live.lease.check_status(t0 + 1s, other).error(), R::ScopeMismatch);
  // A recorded stop outweighs the view in the same reply, which still says active with the right
  // epoch.
  StatusReply stopped = ok;
  stopped.stop_recorded = true;
  EXPECT_EQ(live.lease.check_status(t0 + 1s, stopped).error(), R::Revoked);
  EXPECT_TRUE(live.lease.revoked());
}

TEST(ClientLease, LeaseIdsSaturate) {
  // Starting at the highest value shows the end of the range: that id is handed out once, then 0
  // comes back on each call. Wrapping round to 1 would give two leases the same id.
  std::atomic<std::uint64_t> counter{std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(lease::detail::next_lease_id(counter), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(lease::detail::next_lease_id(counter), 0u);
  EXPECT_EQ(lease::detail::next_lease_id(counter), 0u);
}

// ---------------------------------------------------------------------------------------------

class SteppingClock final : public Clock {
 public:
  Monotonic::time_point now() const override { return now_; }
  Wall::time_point wall_now() const override { return {}; }
  // Public so that a test can move time by assignment; RtcControl sees the change because it reads
  // this same object.
  Monotonic::time_point now_ = t0;
};

// Runs an RtcControl with its outside effects recorded: stop commands land in command_rx, status
// bytes in published, and aborts are counted. The clock is declared before the control, so it
// outlives it. The links capture this, so the fixture must stay where it was built.
struct ControlFixture {
  SteppingClock clock;
  chan::Sender<StopCommand> commands;
  chan::Receiver<StopCommand> command_rx;
  int aborts = 0;
  std::vector<std::uint8_t> published;
  std::unique_ptr<RtcControl> control;

  // The initialisers use two unrelated channels just to give both members a value. The body then
  // replaces them with the two ends of one channel; otherwise a command sent by the control would
  // never reach command_rx.
  explicit ControlFixture(std::size_t capacity = 4)
      : commands(chan::bounded<StopCommand>(capacity).first),
        command_rx(chan::bounded<StopCommand>(1).second) {
    auto [tx, rx] = chan::bounded<StopCommand>(capacity);
    commands = tx;
    command_rx = std::move(rx);
    // try_send returns at once even when the channel is full, which is what lets begin_stop avoid
    // waiting.
    RtcControlLinks links{
        [this](StopCommand&& c) { return commands.try_send(std::move(c)); },
        [this](std::uint8_t v) { published.push_back(v); },
        [this] { ++aborts; },
    };
    control = std::make_unique<RtcControl>(kIdentity, false, std::move(links), clock);
  }

  // Takes the lease to the valid state through the control task's lock.
  LeaseIdentity make_live() {
    // lock() gives a result that holds the guard, hence the double dereference. The guard lives to
    // the end of the method, so the control cannot see the lease halfway through the cycle.
    auto guard = control->state().lock();
    ClientLease& lease = **guard;
    const Scope scope{kIdentity, 1};
    const auto token = lease.attach(clock.now_, 0)->token;
    EXPECT_TRUE(lease.on_bound(clock.now_, token, BoundFrame{1, scope, LeasePhase::active, 6000}));
    EXPECT_TRUE(lease.on_challenge(clock.now_, token, ChallengeFrame{scope, 1}));
    EXPECT_TRUE(lease.on_renewed(clock.now_, token, RenewedFrame{scope, 1, 6000}));
    // The identity is observed but not activated. Readers cannot acquire the lease until
    // confirm_lease is called with this identity.
    return *lease.observe(clock.now_);
  }

  // The exception leaves the block while the guard is held, and unwinding through the guard is
  // what marks the lock as poisoned. A plain unlock would not do it.
  void poison_state() {
    try {
      auto guard = control->state().lock();
      throw 1;
    } catch (int) {}
  }
};

TEST(RtcControl, LeaseAccessors) {
  ControlFixture f;
  EXPECT_EQ(f.control->current_lease().error(), kControlNotReady);
  const auto id = f.make_live();
  EXPECT_EQ(*f.control->current_lease(), id);
  auto cell = *f.control->lease_cell();
  EXPECT_FALSE(ClientLease::acquire(cell, f.clock.now_));

  // Same attach, but epoch 0 in place of 1, so the comparison has to cover the epoch and not just
  // the token.
  LeaseIdentity older = id;
  older.epoch -= 1;
  EXPECT_EQ(f.control->confirm_lease(older).error(), kControlNotReady);
  // A refused confirm must not have opened the cell even for a moment; the even generation shows
  // it is still closed.
  EXPECT_EQ(cell->generation() % 2, 0u);  // unchanged, still invalid
  ASSERT_TRUE(f.control->confirm_lease(id));
  EXPECT_TRUE(ClientLease::acquire(cell, f.clock.now_));

  // An identity of another epoch (same attach) is not the current one: nothing is released,
  // yet the status is published.
  f.control->release_lease(older);
  EXPECT_TRUE(ClientLease::acquire(cell, f.clock.now_));
  EXPECT_EQ(*f.control->current_lease(), id);
  EXPECT_EQ(f.published, (std::vector<std::uint8_t>{3}));

  f.control->release_lease(id);
  // Releasing the current identity closes the cell to readers and also drops the identity, so
  // current_lease goes back to not ready.
  EXPECT_FALSE(ClientLease::acquire(cell, f.clock.now_));
  EXPECT_EQ(f.control->current_lease().error(), kControlNotReady);
  EXPECT_EQ(f.published, (std::vector<std::uint8_t>{3, 3}));
}

TEST(RtcControl, ClockSteppingBackLeavesTheLeaseRevoked) {
  ControlFixture f;
  f.make_live();
  // make_live used the clock's start value, so one millisecond less is a step back. The control
  // hides the exact rejection: ClockWentBack now and Revoked after the clock recovers both come
  // out as kControlNotReady.
  f.clock.now_ -= 1ms;
  EXPECT_EQ(f.control->current_lease().error(), kControlNotReady);
  f.clock.now_ += 10ms;
  EXPECT_EQ(f.control->current_lease().error(), kControlNotReady);
  EXPECT_TRUE((*f.control->state().lock())->revoked());
}

TEST(RtcControl, RevokeAndExpireAbortTheLeaseTask) {
  ControlFixture f;
  f.make_live();
  auto record = f.control->revoke_lease("user stop");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->run_id, "run-1");
  EXPECT_EQ(record->reason, "user stop");
  EXPECT_EQ(f.aborts, 1);
  // The abort is sent on every call, even though the lease is already revoked, so the abort link
  // has to accept repeated calls.
  f.control->expire_lease();
  EXPECT_EQ(f.aborts, 2);
}

TEST(RtcControl, BeginStop) {
  {  // A held identity: the command carries it and the acknowledgement completes through it.
    ControlFixture f;
    const auto id = f.make_live();
    // begin_stop succeeds in all three blocks. Whether the stop was delivered shows in the
    // receiver held in second: it gets a value, or it is found closed.
    auto stop = f.control->begin_stop("done", f.clock.now_ + 10s);
    ASSERT_TRUE(stop);
    auto command = f.command_rx.try_recv();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->reason, "done");
    EXPECT_EQ(command->handle, id.token);
    EXPECT_EQ(command->identity.client_instance_id, "client-1");
    command->ack.send(StopAck{});
    EXPECT_TRUE(stop->second.try_recv());
  }
  {  // No identity held: the acknowledgement is closed at once.
    ControlFixture f;
    auto stop = f.control->begin_stop("done", f.clock.now_ + 10s);
    ASSERT_TRUE(stop);
    // The caller learns straight away that no acknowledgement will come, rather than waiting out
    // its 10 s deadline, and no command is queued.
    EXPECT_EQ(stop->second.try_recv().error(), chan::RecvError::closed);
    EXPECT_FALSE(f.command_rx.try_recv());
  }
  {  // A full command channel: returns at once with the acknowledgement closed.
    ControlFixture f(1);
    auto [ack, unused] = async::oneshot::channel<StopAck>();
    // The filler takes the single slot, so the command from begin_stop does not fit. It is dropped
    // together with its acknowledgement sender, and that closes the receiver.
    ASSERT_EQ(f.commands.try_send(StopCommand{{}, {}, "filler", {}, std::move(ack)}),
              chan::SendStatus::sent);
    f.make_live();
    auto stop = f.control->begin_stop("done", f.clock.now_ + 10s);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->second.try_recv().error(), chan::RecvError::closed);
  }
}

TEST(RtcControl, PoisonedLocks) {
  ControlFixture f;
  f.poison_state();
  EXPECT_EQ(f.control->current_lease().error(), kControlState);
  EXPECT_EQ(f.control->lease_cell().error(), kControlState);
  // An empty identity is enough, because the lock is tried before the argument is looked at.
  EXPECT_EQ(f.control->confirm_lease({}).error(), kControlState);
  EXPECT_EQ(f.control->revoke_lease("r").error(), kControlState);
  EXPECT_EQ(f.control->begin_stop("r", f.clock.now_).error(), kControlState);
  // revoke_lease gives up at the lock, before it reaches the abort. release_lease and expire_lease
  // differ: they carry out their outside effect even when the lease cannot be reached.
  EXPECT_EQ(f.aborts, 0);
  f.control->release_lease({});
  EXPECT_EQ(f.published, (std::vector<std::uint8_t>{3}));  // still published
  f.control->expire_lease();
  EXPECT_EQ(f.aborts, 1);  // still aborted

  try {
    // The credential has a lock of its own, which is poisoned separately from the state lock.
    auto guard = f.control->credential().lock();
    throw 1;
  } catch (int) {}
  EXPECT_EQ(f.control->set_credential("ok").error(), kControlState);
  EXPECT_EQ(f.control->set_credential("").error(), kControlCredential);  // checked before the lock
}

TEST(RtcControl, CredentialChecks) {
  ControlFixture f;
  struct Case {
    std::string value;
    bool ok;
  };
  // The limit is inclusive: 16384 characters pass and 16385 fail. Empty values and values with a
  // line feed or a carriage return are refused as well.
  const Case cases[] = {
      {"", false},
      {std::string(16385, 'a'), false},
      {"abc\n", false},
      {"a\rb", false},
      {std::string(16384, 'a'), true},
      {"token-1", true},
  };
  for (const auto& c : cases) {
    auto r = f.control->set_credential(c.value);
    EXPECT_EQ(r.has_value(), c.ok) << c.value.size();
    if (!c.ok) {
      EXPECT_EQ(r.error(), kControlCredential);
    }
  }
  // Each accepted value replaces the one before, so the last good case is what remains.
  EXPECT_EQ(*f.control->credential().lock(), "token-1");
}

// ---------------------------------------------------------------------------------------------

TEST(ProviderAudioInput, PushRules) {
  // The flag is shared with the session, which can close the input from outside; push reads it and
  // attach_writer clears it.
  auto closed = std::make_shared<std::atomic<bool>>(false);
  ProviderAudioInput input(closed);
  const PcmChunk chunk = std::make_shared<const std::vector<std::uint8_t>>(3200, 0);
  EXPECT_EQ(input.push(chunk).error(), EngineError::protocol("provider audio writer not started"));

  auto [tx, rx] = chan::bounded<PcmChunk>(kPcmChannelCapacity);
  input.attach_writer(tx);
  // Nobody reads from rx, so the channel fills up. The next push fails at once instead of blocking
  // the caller, and taking one chunk out makes room for exactly one more.
  for (std::size_t i = 0; i < kPcmChannelCapacity; ++i) ASSERT_TRUE(input.push(chunk)) << i;
  EXPECT_EQ(input.push(chunk).error(),
            EngineError::network("provider audio input backlog exceeded",
                                 FailureReason::connection_lost));
  ASSERT_TRUE(rx.try_recv());
  EXPECT_TRUE(input.push(chunk));
  // One reference here plus one for each queued chunk. The refused pushes must not have kept a
  // reference either, or the count would be higher.
  EXPECT_EQ(chunk.use_count(), 1 + static_cast<long>(kPcmChannelCapacity));  // shared, not copied

  closed->store(true);
  // The flag decides before the channel does: the writer is still attached, but the push reports a
  // closed session.
  EXPECT_EQ(
      input.push(chunk).error(),
      EngineError::network("provider session already closed", FailureReason::connection_lost));
  // The writer task's channel is an async one; the input takes either kind.
  auto [tx2, rx2] = async::chan::bounded<PcmChunk>(kPcmChannelCapacity);
  input.attach_writer(tx2);  // a new attach reopens the input
  EXPECT_FALSE(closed->load());
  EXPECT_TRUE(input.push(chunk));
  { auto gone = std::move(rx2); }
  EXPECT_EQ(input.push(chunk).error(),
            EngineError::network("provider audio writer closed", FailureReason::connection_lost));
}

TEST(ProviderAudioInput, SessionPumpsCarryPushedAudioToTheWriter) {
  boost::asio::io_context io;
  auto closed = std::make_shared<std::atomic<bool>>(false);
  ProviderAudioInput input(closed);
  std::vector<std::size_t> written;
  std::optional<WriterPacing> seen_pacing;
  bool reader_ran = false;
  // This creates the tasks and returns the sending end. The bodies run later, inside io.run_for,
  // so everything pushed before that waits in the channel.
  auto sender = spawn_session_pumps(
      io.get_executor(),
      kPacing24kHz,
      R"({"type":"session.close"})",
      [&](async::chan::Receiver<PcmChunk> pcm,
          WriterPacing pacing,
          std::string) -> async::Task<void> {
        seen_pacing = pacing;
        while (auto chunk = co_await pcm.recv()) written.push_back((*chunk)->size());
      },
      [&]() -> async::Task<void> {
        reader_ran = true;
        co_return;
      });
  // The input takes a copy, so the local sender has to be dropped as well. Any sender left alive
  // would keep the writer's recv waiting.
  input.attach_writer(sender);
  { auto drop = std::move(sender); }
  ASSERT_TRUE(input.push(std::make_shared<const std::vector<std::uint8_t>>(960, 0)));
  ASSERT_TRUE(input.push(std::make_shared<const std::vector<std::uint8_t>>(480, 0)));
  // Replacing the writer's sender ends the old writer's stream once the queue is drained.
  auto [other, other_rx] = chan::bounded<PcmChunk>(1);
  input.attach_writer(other);
  // Twenty seconds is an upper bound. run_for returns as soon as no work is left, which needs both
  // tasks to have ended.
  io.run_for(std::chrono::seconds(20));
  // The chunks arrive whole and in order; this writer just records sizes and applies no pacing.
  EXPECT_EQ(written, (std::vector<std::size_t>{960, 480}));
  EXPECT_EQ(seen_pacing, (WriterPacing{9600, 200ms}));
  EXPECT_TRUE(reader_ran);
}

TEST(ProviderAudioInput, WriterPacingFollowsEachProvidersInputRate) {
  // Each packet holds exactly one tick of 16-bit mono audio at the rate the provider takes.
  const std::pair<provider_wire::ProviderKind, WriterPacing> cases[] = {
      {provider_wire::ProviderKind::DoubaoAst, {3200, 100ms}},
      {provider_wire::ProviderKind::GeminiLiveTranslate, {3200, 100ms}},
      {provider_wire::ProviderKind::OpenAiTranslate, {9600, 200ms}},
      {provider_wire::ProviderKind::QwenLiveTranslate, {3200, 100ms}},
  };
  // The size is worked out from the rate: 16000 samples of 2 bytes for 100 ms give 3200 bytes, and
  // 24000 samples of 2 bytes for 200 ms give 9600 bytes. A new input rate needs a pacing that
  // satisfies the same equation.
  for (const auto& [kind, expected] : cases) {
    const std::uint32_t rate = session_input_format(kind).input_sample_rate;
    const WriterPacing pacing = writer_pacing(rate);
    EXPECT_EQ(pacing, expected) << provider_wire::provider_kind_name(kind);
    EXPECT_EQ(pacing.bytes_per_packet,
              static_cast<std::size_t>(rate) * 2 * pacing.packet_duration.count() / 1000)
        << provider_wire::provider_kind_name(kind);
  }
}

}  // namespace
}  // namespace velsor::providers
