// The run preparation phases against an in-memory RTC owner.
#include <gtest/gtest.h>

#include <deque>

#include "control_fixture.hpp"
#include "velsor/async/time.hpp"
#include "velsor/managed-run/preparation.hpp"

namespace velsor::managed_run::testing {
namespace {

// An owner whose answers the test scripts per slot; it records what it was sent.
class FakeOwner final : public PreparationOwner {
 public:
  struct Sent {
    std::uint32_t slot;
    std::size_t samples;
    bool silent;
    std::uint32_t rate;
    std::uint64_t value;
  };

  // Counts the call before answering, so failed answers count too. A slot without a script reports
  // false, not joined, and a join wait on it would run until kPhaseBound.
  Result<bool> connection_status(std::uint32_t slot) override {
    std::lock_guard lock(mutex);
    ++status_calls;
    return next(statuses[slot], Result<bool>(false));
  }
  // Records the block before the scripted answer is taken, so a refused or failed attempt also
  // appears in sent. A slot without a script takes the first block.
  Result<bool> send_preparation(std::uint32_t slot, std::vector<std::int16_t> samples,
                                std::uint32_t rate, std::uint64_t value) override {
    std::lock_guard lock(mutex);
    sent.push_back({slot,
                    samples.size(),
                    std::ranges::all_of(samples, [](std::int16_t s) { return s == 0; }),
                    rate,
                    value});
    return next(sends[slot], Result<bool>(true));
  }
  // True means one queued block was taken, false that the slot has none left. receive_failure is
  // looked at first and applies to every slot, whatever is queued.
  Result<bool> drop_received(std::uint32_t slot) override {
    std::lock_guard lock(mutex);
    if (receive_failure) return std::unexpected(*receive_failure);
    if (queued[slot] == 0) return false;
    --queued[slot];
    ++dropped[slot];
    return true;
  }

  std::mutex mutex;
  std::map<std::uint32_t, std::deque<Result<bool>>> statuses;  // the last answer repeats
  std::map<std::uint32_t, std::deque<Result<bool>>> sends;
  std::map<std::uint32_t, int> queued;
  std::map<std::uint32_t, int> dropped;
  std::optional<std::string> receive_failure;
  std::vector<Sent> sent;
  int status_calls = 0;

 private:
  // Hands out the script in order but keeps its last answer: {false, false, true} gives false,
  // false, true, and then true for any further call. It changes the deque in place, so callers
  // hold the mutex. An empty script gives the fallback.
  static Result<bool> next(std::deque<Result<bool>>& answers, Result<bool> otherwise) {
    if (answers.empty()) return otherwise;
    Result<bool> answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }
};

Result<bool> failing(std::string text) {
  return std::unexpected(std::move(text));
}

// A phase has no bound of its own; a test gives it a generous one so that a phase that never
// ends fails the test instead of hanging it.
constexpr std::chrono::seconds kPhaseBound{10};

// Turns a timeout into an error text that no test expects, so the comparison in the test fails.
// The phase is passed as a parameter, which puts it in the coroutine frame, where it outlives each
// suspension.
PhaseResult bounded(async::Task<PhaseResult> phase) {
  return run_task([](async::Task<PhaseResult> inner) -> async::Task<PhaseResult> {
    auto raced = co_await async::timeout_at(std::chrono::steady_clock::now() + kPhaseBound,
                                            std::move(inner));
    if (!raced) co_return std::unexpected(providers::EngineError::protocol("<phase did not end>"));
    co_return std::move(*raced);
  }(std::move(phase)));
}

class Preparation : public ::testing::Test {
 protected:
  Preparation() {
    // Pairs of direction number and owner slot: direction 0 uses slot 10 and direction 1 slot 11.
    // Bits in unavailable go by direction, scripts in the owner by slot.
    view.directions = {{0, 10}, {1, 11}};
    // The view shares these pointers with the fixture, so a test can change the flags and the
    // owner's scripts after the view is built.
    view.unavailable = unavailable;
    view.cancelled = cancelled;
    view.owner = owner;
    view.control = rig.control;
    view.prime_pass = 3;
    // Keeps the raw failure text for the test and returns an error named after the operation.
    view.native_failure = [this](std::string_view operation, std::string failure) {
      native.push_back(fmt::format("{} {}", operation, failure));
      return run_code_error(operation);
    };
  }

  PhaseResult joined() { return bounded(wait_joined(view)); }
  // The index is a position in view.directions, not a direction number: with {{1, 11}}, primed(0)
  // primes direction 1.
  PhaseResult primed(std::uint8_t index) {
    return bounded(prime_direction(view, view.directions.at(index)));
  }
  // All messages are queued before the wait starts. Without close the sender lives until the phase
  // has ended, so an empty relay means waiting, not closed.
  PhaseResult ready(std::vector<RelayedMessage> messages, bool close = false) {
    auto [tx, rx] = async::chan::unbounded<RelayedMessage>();
    for (auto& m : messages) (void)tx.try_send(std::move(m));
    if (close) {
      // The sender dies at the end of this block; what it queued stays readable, and the closing
      // is seen after that.
      auto drop = std::move(tx);
    }
    // The lambda captures by reference, so its closure must outlive the coroutine. As a temporary
    // it lasts until bounded has returned, and bounded blocks until then.
    return bounded([&]() -> async::Task<PhaseResult> {
      auto waiting = wait_ready(view, rx);
      co_return co_await std::move(waiting);
    }());
  }

  std::shared_ptr<std::atomic<std::uint8_t>> unavailable =
      std::make_shared<std::atomic<std::uint8_t>>(0);
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<FakeOwner> owner = std::make_shared<FakeOwner>();
  ControlRig rig;
  PreparationView view;
  std::vector<std::string> native;
};

PhaseResult failed(std::string_view code) {
  return std::unexpected(run_code_error(code));
}
PhaseResult failed(providers::EngineError error) {
  return std::unexpected(std::move(error));
}

// A failure the meeting task or the lease check reports, with a reason and words of its own.
const providers::EngineError kLostLink =
    providers::EngineError::network("socket reset", providers::FailureReason::connection_lost);

TEST_F(Preparation, TheJoinWaitPollsUntilEveryRemainingDirectionHasJoined) {
  owner->statuses[10] = {false, false, true};
  owner->statuses[11] = {true};
  EXPECT_EQ(joined(), PhaseResult{});
  // Slot 10 joins on its third answer, so three passes over two slots make six calls; a wait that
  // stopped asking a slot once it had joined would make four.
  EXPECT_GE(owner->status_calls, 6);

  // A failing owner ends the wait, unless the service reports per-direction status.
  owner->statuses[10] = {failing("gone"), true};
  EXPECT_EQ(joined(), failed(kJoinFailed));
  // The first run used up the failing answer and left true behind; without a new script the
  // tolerant run would meet no failure.
  owner->statuses[10] = {failing("gone"), true};
  view.status_tolerance = true;
  EXPECT_EQ(joined(), PhaseResult{});
}

TEST_F(Preparation, AGivenUpDirectionIsSkippedByEveryPhase) {
  view.directions = {{1, 11}};
  // Sets the bit of direction 1. Slot 11 is scripted not to join, so the join wait can end well
  // only by skipping it.
  unavailable->store(0b10);
  owner->statuses[11] = {false};
  owner->queued[11] = 5;
  EXPECT_EQ(joined(), PhaseResult{});
  // No lease is bound here, which would otherwise end priming with kPreparationRevoked, so the
  // skip has to come before the lease check.
  EXPECT_EQ(primed(0), PhaseResult{});
  EXPECT_EQ(ready({api::Server{api::server::Preparing{}}, api::Server{api::server::Active{}}}),
            PhaseResult{});
  EXPECT_EQ(owner->status_calls, 0);
  EXPECT_TRUE(owner->sent.empty());
  EXPECT_EQ(owner->dropped[11], 0);
}

TEST_F(Preparation, CancellationAndAReportedPreparationFailureEndThePhases) {
  rig.bind(5, false);
  owner->statuses[10] = {false};
  cancelled->store(true);
  EXPECT_EQ(joined(), failed(kStartCancelled));
  EXPECT_EQ(primed(0), failed(kStartCancelled));
  // cancelled is still set, so this fixes the order: a reported failure wins over the
  // cancellation.
  view.preparation = [] { return std::optional(run_code_error("CONTROL_EXPIRED")); };
  EXPECT_EQ(joined(), failed("CONTROL_EXPIRED"));
  EXPECT_EQ(primed(0), failed("CONTROL_EXPIRED"));
  // A reported failure ends the phases as it came, its kind and reason with it.
  cancelled->store(false);
  view.preparation = [] { return std::optional(kLostLink); };
  EXPECT_EQ(joined(), failed(kLostLink));
  EXPECT_EQ(primed(0), failed(kLostLink));
}

TEST_F(Preparation, PrimingSendsSilenceUntilTheOwnerTakesIt) {
  // No lease held yet: nothing is sent.
  EXPECT_EQ(primed(0), failed(kPreparationRevoked));
  EXPECT_TRUE(owner->sent.empty());

  rig.bind(5, false);
  owner->sends[10] = {false, false, true};
  EXPECT_EQ(primed(0), PhaseResult{});
  ASSERT_EQ(owner->sent.size(), 3u);
  for (const auto& sent : owner->sent) {
    EXPECT_EQ(sent.slot, 10u);
    EXPECT_EQ(sent.samples, kPrimeSamples);
    EXPECT_TRUE(sent.silent);
    EXPECT_EQ(sent.rate, kPrimeRate);
    EXPECT_EQ(sent.value, 1030u);  // 1000 + 10 × the prime pass
  }

  owner->sends[11] = {failing("-7"), true};
  EXPECT_EQ(primed(1), failed(kPrimeOperation));
  EXPECT_EQ(native, std::vector<std::string>{"RTC_PRIME -7"});
  // The acceptance left over from the run above would hide the failure, so it is scripted again;
  // with status_tolerance a failed send no longer ends the phase.
  owner->sends[11] = {failing("-7"), true};
  view.status_tolerance = true;
  EXPECT_EQ(primed(1), PhaseResult{});
}

TEST_F(Preparation, TheReadyWaitEndsOnActiveOrOnWhatTheServiceRelays) {
  using api::Server;
  namespace server = api::server;
  // Sixty-four characters is the longest code passed on as it came; one more falls back to
  // kPreparationFailed, as does a code with lower-case letters.
  const std::string code64(64, 'A');
  struct Case {
    std::string name;
    std::vector<RelayedMessage> messages;
    bool close;
    PhaseResult expected;
  };
  const std::vector<Case> cases = {
      {"preparing, then active",
       {Server{server::Preparing{}}, Server{server::Preparing{}}, Server{server::Active{}}},
       false,
       {}},
      {"stopped", {Server{server::Stopped{}}}, false, failed(kPreparationStopped)},
      {"error code", {Server{server::Error{"NODE_BUSY_2"}}}, false, failed("NODE_BUSY_2")},
      {"64-character code", {Server{server::Error{code64}}}, false, failed(code64)},
      {"65-character code",
       {Server{server::Error{code64 + "A"}}},
       false,
       failed(kPreparationFailed)},
      {"lower-case code", {Server{server::Error{"NODE_busy"}}}, false, failed(kPreparationFailed)},
      {"another message", {Server{server::Heartbeat{}}}, false, failed(kPreparationFailed)},
      {"relayed failure", {run_code_error("RTC_MEDIA_CLOSED")}, false, failed("RTC_MEDIA_CLOSED")},
      {"relayed failure with its reason", {kLostLink}, false, failed(kLostLink)},
      {"relay closed", {Server{server::Preparing{}}}, true, failed(kControlChannelClosed)},
  };
  // Where close is false the relay stays open, so the result comes from a message and not from a
  // closed channel. Preparing records leave the wait running, which is how the last case reaches
  // the closing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ready(c.messages, c.close), c.expected);
  }
}

TEST_F(Preparation, WhileWaitingForReadinessReceivedAudioIsDrainedAndLeasesChecked) {
  owner->queued[10] = 50;
  int polls = 0;
  // The lease check reports on its third tick; by then every queued block has been taken.
  view.poll_leases = [&]() -> std::optional<providers::EngineError> {
    // The third call reports before that tick drains anything. With the drain first, all 50 blocks
    // would be gone (20 + 20 + 10); as it is, 10 stay queued.
    if (++polls < 3) return std::nullopt;
    return direction_unavailable_error(true);
  };
  EXPECT_EQ(ready({}), failed(direction_unavailable_error(true)));
  // At most 20 blocks per tick: two ticks drained 40.
  EXPECT_EQ(owner->dropped[10], 40);

  view.poll_leases = {};
  owner->receive_failure = "owner gone";
  auto [tx, rx] = async::chan::unbounded<RelayedMessage>();
  EXPECT_EQ(bounded([&]() -> async::Task<PhaseResult> {
              auto waiting = wait_ready(view, rx);
              co_return co_await std::move(waiting);
            }()),
            failed(kPreparationMedia));
}

TEST_F(Preparation, WithStatusToleranceAFailingReceiveLeavesTheDirectionForTheTick) {
  view.status_tolerance = true;
  owner->receive_failure = "owner gone";
  int polls = 0;
  view.poll_leases = [&]() -> std::optional<providers::EngineError> {
    // The text "done" is a marker: getting to the third check proves that the failing receive did
    // not end the wait on the ticks before it.
    if (++polls < 3) return std::nullopt;
    return run_code_error("done");
  };
  EXPECT_EQ(ready({}), failed("done"));
}

}  // namespace
}  // namespace velsor::managed_run::testing
