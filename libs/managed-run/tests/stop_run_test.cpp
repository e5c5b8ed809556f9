/*
 * Exercises how a run is stopped: the HTTP stop with its retries, its race against a control
 * channel, the task that logs the outcome and releases the guard, and the query-driven clean-up of
 * a creation whose run is not known yet. Scripted peer replies decide how a request ends, and the
 * hand-driven clock turns the pauses into exact lists to compare. Tests that drive a coroutine
 * directly block on it and can read the results at once. Tests built on RunStop start tasks on a
 * separate runtime, so they first wait for a log line or for the pending count to fall back to 0.
 */
#include <gtest/gtest.h>

#include "../../rtc-desktop/tests/stand_in_fixture.hpp"
#include "stop_fixture.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/api/run_requests.hpp"
#include "velsor/async/runtime.hpp"

namespace velsor::managed_run::testing {
namespace {

constexpr std::string_view kStop = "/v1/rtc/runs/run-1/stop";
constexpr std::string_view kBound = "a generous bound for a background stop";
// An upper limit for a wait that has gone wrong, not a delay: wait_until returns as soon as its
// condition holds, so a passing test does not spend these 20 s.
constexpr auto kWait = std::chrono::seconds(20);

// With the defaults this is the answer that confirms stop_request(): same run, same stop id,
// recorded. Changing one argument gives a reply that is well formed but must not confirm.
api::StopStatus stop_status(bool recorded = true, std::string stop_id = "stop-1") {
  return {stop_identity().run, id(std::move(stop_id)), recorded, false, false};
}

// Run and stop id must stay equal to those in stop_status(), and the run id to the one in kStop,
// or the confirming cases stop matching.
api::StopRequest stop_request() {
  return {1, stop_identity(), id("stop-1")};
}

// Builds stops for one fixed run and counts what reached the peer. Tests that need a second run or
// stop id vary the reply, not the request.
class StopTest : public RunNodeTest {
 protected:
  // The deadline is counted from the hand clock at the moment of the call, so hand_ has to be
  // replaced before sequence() is called, not after. Without a control receiver the HTTP attempts
  // alone decide the outcome.
  StopSequence sequence(
      std::optional<async::oneshot::Receiver<providers::StopAck>> control = std::nullopt,
      std::chrono::milliseconds window = kStopWindow) {
    return {account_.client(),
            *url::parse(node_origin() + std::string(kStop)),
            "a-SECRET-0",
            stop_request(),
            hand_.now() + window,
            std::move(control)};
  }
  // Counts since the peer started, across the cases of a test. Loops therefore take the value
  // before a case and compare the difference.
  std::size_t stops() const { return peer_.requests_for(kStop).size(); }
};

// Covers three kinds of reply: one that confirms, one that is worth another attempt, and one that
// ends the stop at once. A 200 whose content does not match is in the second group, so it is asked
// again until the window runs out.
TEST_F(StopTest, TheHttpStopConfirmsOnlyAMatchingRecordedStop) {
  const auto matching = ok_json(stop_status());
  struct Case {
    std::string name;
    std::vector<peers::HttpAnswer> replies;
    bool confirmed;
    std::size_t requests;
  };
  // The 11 requests follow from the pauses. Attempts fall at 150 ms, 250 ms, 1250 ms and so on in
  // steps of 1 s, which puts the eleventh at 9250 ms; a twelfth would fall at 10250 ms, past the
  // 10 s window. Eight attempts end at 6250 ms, well inside it. In the 404 case the matching reply
  // stands second to show that it is never fetched.
  const std::vector<Case> cases = {
      {"confirmed at once", {matching}, true, 1},
      {"503, then confirmed", {peers::HttpAnswer::json(503, "{}"), matching}, true, 2},
      {"429, then confirmed", {peers::HttpAnswer::json(429, "{}"), matching}, true, 2},
      {"no reply, then confirmed", {peers::HttpAnswer::dropped(), matching}, true, 2},
      // The network gone for some seconds: each request fails at once until it is back.
      {"no reply for 5 s, then confirmed",
       {peers::HttpAnswer::dropped(),
        peers::HttpAnswer::dropped(),
        peers::HttpAnswer::dropped(),
        peers::HttpAnswer::dropped(),
        peers::HttpAnswer::dropped(),
        peers::HttpAnswer::dropped(),
        peers::HttpAnswer::dropped(),
        matching},
       true,
       8},
      // Asked until no pause is left in the 10 s window.
      {"applied but not recorded",
       {ok_json(api::StopStatus{stop_identity().run, id("stop-1"), false, true, true})},
       false,
       11},
      {"another stop id", {ok_json(stop_status(true, "stop-2"))}, false, 11},
      {"not a stop status", {peers::HttpAnswer::json(200, "{}")}, false, 11},
      {"404 gives up", {peers::HttpAnswer::json(404, "{}"), matching}, false, 1},
      {"reply over the limit", {peers::HttpAnswer::json(200, std::string(5000, ' '))}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock and an empty pause list for this case; otherwise the pauses of the earlier cases
    // would be part of the comparison below.
    hand_ = HandTiming{};
    const auto before = stops();
    script(std::string(kStop), c.replies);
    EXPECT_EQ(run(stop_run(sequence(), hand_.timing())), c.confirmed);
    EXPECT_EQ(stops() - before, c.requests);
    // 150 ms before the first attempt, 100 ms before the second, 1 s before each later one.
    std::vector<Ms> pauses{150ms};
    // One request leaves just the 150 ms entry, and three give 150, 100, 1000. The list has as
    // many pauses as requests, so it also proves that the stop does not pause once more before
    // giving up at the deadline.
    for (std::size_t n = 2; n <= c.requests; ++n) pauses.push_back(n == 2 ? 100ms : 1000ms);
    EXPECT_EQ(hand_.pauses(), pauses);
  }
  // The peer keeps the requests of the whole loop, so sent[0] is the single request of the first
  // case.
  const auto sent = peer_.requests_for(kStop);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].header("authorization"), "Bearer a-SECRET-0");
  EXPECT_EQ(sent[0].body, api::encode_stop_request(stop_request()));
}

// The first attempt is due after 150 ms but the window closes at 100 ms, so the stop fails without
// sending anything, although the scripted reply would have confirmed it.
TEST_F(StopTest, NoAttemptStartsAfterTheDeadline) {
  script(std::string(kStop), {ok_json(stop_status())});
  EXPECT_FALSE(run(stop_run(sequence(std::nullopt, 100ms), hand_.timing())));
  EXPECT_EQ(stops(), 0u);
}

// Either side can confirm the stop, but a failure of one side must not end the race while the
// other can still confirm. Requests are not counted here, because the control may win before or
// after the HTTP attempt goes out.
TEST_F(StopTest, TheControlChannelAndTheHttpStopRace) {
  struct Case {
    std::string name;
    bool control_confirms;  // else the control channel closes without a status
    peers::HttpAnswer reply;
    bool confirmed;
  };
  const std::vector<Case> cases = {
      {"control first, HTTP stalled", true, peers::HttpAnswer::stalled(), true},
      {"control closed, HTTP confirms", false, ok_json(stop_status()), true},
      {"control closed, HTTP refused", false, peers::HttpAnswer::json(404, "{}"), false},
      {"control confirms, HTTP refused", true, peers::HttpAnswer::json(404, "{}"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(std::string(kStop), {c.reply});
    auto [ack, outcome] = async::oneshot::channel<providers::StopAck>();
    if (c.control_confirms) {
      // Sent before the stop starts, so the receiver already holds the confirmation when the race
      // begins.
      ack.send(providers::StopAck{});
    } else {
      // The moved-to local dies at the closing brace, which closes the channel without a value.
      // Leaving ack where it was would keep the sender alive through the stop, and the control
      // side would stay silent instead of closed.
      auto dropped = std::move(ack);
    }
    // A stalled HTTP branch would hold the race for the whole window: the control must end it.
    EXPECT_EQ(run(stop_run(sequence(std::move(outcome)), hand_.timing())), c.confirmed);
  }
}

// The task owns the guard, so its end has to release the guard whether the stop was confirmed,
// refused or timed out. The log is compared as a whole list, which catches a second line as well
// as a wrong one.
TEST_F(StopTest, TheStopTaskLogsOnceAndReleasesWhateverHappens) {
  // The stop's window: the whole one where the answer ends the stop, as a loaded machine may
  // take long to bring it; a short one only where the deadline is what ends it.
  constexpr std::chrono::milliseconds kDeadlineFirst{400};
  // The window comes last with a default, so a case that does not name one gets the full
  // kStopWindow.
  struct Case {
    std::string name;
    peers::HttpAnswer reply;
    bool with_control;  // a control channel that never answers
    std::string line;
    std::chrono::milliseconds window = kStopWindow;
  };
  const std::vector<Case> cases = {
      {"confirmed", ok_json(stop_status()), false, "VELSOR_RTC_STOP confirmed=true"},
      {"refused", peers::HttpAnswer::json(404, "{}"), false, "VELSOR_RTC_STOP confirmed=false"},
      {"deadline first",
       peers::HttpAnswer::json(404, "{}"),
       true,
       "VELSOR_RTC_STOP confirmed=false",
       kDeadlineFirst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    script(std::string(kStop), {c.reply});
    PendingStopCount count;
    StopGuard guard;
    // Raises the count to 1. The guard is then moved into the task, so a count of 0 afterwards
    // shows that the task let go of it.
    guard.register_pending(count);
    ASSERT_EQ(count.value(), 1u);
    // ack lives until the end of the iteration, so in the deadline case the channel stays open and
    // silent. The 404 ends the HTTP side, but the open control side holds the race until the 400
    // ms window closes.
    auto [ack, outcome] = async::oneshot::channel<providers::StopAck>();
    std::optional<async::oneshot::Receiver<providers::StopAck>> control;
    if (c.with_control) control.emplace(std::move(outcome));
    // Blocks until the task has ended, so the log and the count can be read without waiting.
    finish(run_stop_task(std::move(guard), sequence(std::move(control), c.window), hand_.timing()));
    EXPECT_EQ(capture_.texts_starting_with("VELSOR_RTC_STOP"), std::vector<std::string>{c.line});
    EXPECT_EQ(count.value(), 0u);
  }
}

// take() moves the run out so that one caller alone can stop it, yet the node's address has to
// stay readable for later use.
TEST(RunState, TakeLeavesAnEmptyGuardThatKeepsTheNode) {
  RtcRunState state;
  {
    auto content = state.guarded().lock();
    content->guard.node_base = "https://node.example/";
    content->guard.identity = stop_identity();
  }
  // The inner block above has ended, so the lock is released before take() works on the same
  // state.
  StopGuard taken = state.take();
  EXPECT_EQ(taken.identity, stop_identity());
  EXPECT_EQ(state.node_base(), "https://node.example/");
  EXPECT_TRUE(state.take().empty());  // a second take finds nothing
}

// request_run_stop with its tasks on a runtime of their own.
class RunStop : public StopTest {
 protected:
  // Members are initialised in declaration order, not in the order written here. target_ must stay
  // declared last because it is built from the runtime, the query, the flags, the state and the
  // address of count_.
  RunStop()
      : runtime_(*async::Runtime::start("velsor-test-stop", 2)),
        target_(std::make_shared<RunStopTarget>(RunStopTarget{account_,
                                                              scope_,
                                                              state_,
                                                              flags_,
                                                              "stop-1",
                                                              spawner_on(runtime_.executor()),
                                                              query_.sender(),
                                                              hand_.timing(),
                                                              &count_})) {}
  // This body runs before any member is destroyed, and a running task still reaches count_ through
  // the pointer in target_. The wait therefore has to come first.
  ~RunStop() override {
    // Every stop task has ended (the count is back to 0) before the runtime goes.
    EXPECT_TRUE(test::wait_until([&] { return count_.value() == 0; }, kWait));
    runtime_.stop();
  }

  // Joins on the given slot, the same number that connection_status() takes later. A failed join
  // is reported here and gives null, so callers need no message of their own.
  std::shared_ptr<rtc::RtcConnection> join(std::uint32_t slot) {
    auto joined = owner_->join_direction(slot, "room", "join", 1, 2);
    EXPECT_TRUE(joined) << joined.error().text();
    return joined ? *joined : nullptr;
  }
  // Waits for at least n lines and returns false on timeout. Tests that need exactly n compare the
  // captured list or the request count afterwards.
  bool stop_lines(std::size_t n) {
    return test::wait_until(
        [&] { return capture_.texts_starting_with("VELSOR_RTC_STOP").size() >= n; }, kWait);
  }

  rtc::testing::StandInOwner stand_in_;
  std::shared_ptr<rtc::RtcOwner> owner_ = stand_in_.started();
  PendingStopCount count_;
  std::shared_ptr<RtcRunState> state_ = std::make_shared<RtcRunState>();
  std::shared_ptr<RunFlags> flags_ = std::make_shared<RunFlags>();
  // Answers with a run that matches create-1 and client-1 and is not stopped yet, so a clean-up
  // goes on from the query to a stop.
  ScriptedQuery query_{{creation_status(query_status())}};
  async::Runtime runtime_;
  std::shared_ptr<RunStopTarget> target_;
};

// Both directions of a run ask for the stop, but the run must be stopped once. The first call
// takes the content of the state, and the second meets an empty guard and neither counts nor
// sends.
TEST_F(RunStop, TheFirstStopSendsAndCountsTheSecondFindsNothing) {
  auto answer = ok_json(stop_status());
  answer.delay = 200ms;  // the stop is still in flight when the count is read
  script(std::string(kStop), {answer});
  ASSERT_TRUE(state_->record_pending_creation({node_origin(), id("create-1"), id("client-1"), {}},
                                              "kept-SECRET"));
  // With the creation closed and the identity recorded, the run is stopped directly and not
  // through the query. The kept token stays behind, which makes the authorization check below
  // meaningful.
  ASSERT_TRUE(state_->clear_pending_creation());
  ASSERT_TRUE(state_->record_identity(stop_identity()));
  // An output still holds the connection: the release must leave it all the same.
  const auto still_held = join(0);
  ASSERT_TRUE(state_->add_connection(still_held));

  // Registers the pending stop before it returns, so the count can be read as 1 straight away
  // while the 200 ms reply is still outstanding.
  request_run_stop(*target_);
  EXPECT_TRUE(flags_->stop_requested.load());
  EXPECT_EQ(count_.value(), 1u);
  request_run_stop(*target_);  // the second direction
  EXPECT_EQ(count_.value(), 1u);

  ASSERT_TRUE(stop_lines(1)) << kBound;
  // The log line alone does not show that the guard has been released, so the connection is
  // checked only after the count is back at 0.
  ASSERT_TRUE(test::wait_until([&] { return count_.value() == 0; }, kWait));
  EXPECT_EQ(owner_->connection_status(0), false);  // left by the release
  const auto sent = peer_.requests_for(kStop);
  ASSERT_EQ(sent.size(), 1u);
  // The signed-in account is still the run's: its current token, not the kept one.
  EXPECT_EQ(sent[0].header("authorization"), "Bearer a-SECRET-0");
  EXPECT_EQ(sent[0].body, api::encode_stop_request(stop_request()));
  EXPECT_EQ(state_->node_base(), node_origin());  // kept after the take
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_RTC_STOP"),
            std::vector<std::string>{"VELSOR_RTC_STOP confirmed=true"});
}

// When the control state and the recorded identity name different runs, the control state wins:
// run-1 is stopped and run-0 gets no request.
TEST_F(RunStop, TheControlStateNamesTheRunAndItsLeaseIsRevoked) {
  script(std::string(kStop), {ok_json(stop_status())});
  auto aborts = std::make_shared<std::atomic<int>>(0);
  providers::RtcControlLinks links;
  // Stands for ending the lease task. The counter is shared with the lambda and atomic because the
  // release happens on a runtime thread while the test polls it.
  links.abort_lease_task = [aborts] { ++*aborts; };
  auto control = std::make_shared<providers::RtcControl>(
      lease::Identity{{"run-1", 7}, "runtime-1", "client-1"}, false, std::move(links));
  // The identity recorded at creation is older than the control state's.
  ASSERT_TRUE(state_->record_identity(stop_identity("run-0")));
  ASSERT_TRUE(state_->set_control(control));
  request_run_stop(*target_);
  ASSERT_TRUE(stop_lines(1)) << kBound;
  // The release revokes the lease (and ends the lease task) once the stop has ended.
  EXPECT_TRUE(test::wait_until([&] { return aborts->load() >= 1; }, kWait));
  EXPECT_EQ(stops(), 1u);
  EXPECT_TRUE(peer_.requests_for("/v1/rtc/runs/run-0/stop").empty());
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_RTC_STOP"),
            std::vector<std::string>{"VELSOR_RTC_STOP confirmed=true"});
}

TEST_F(RunStop, AnAccountThatChangedStopsWithTheKeptToken) {
  script(std::string(kStop), {ok_json(stop_status())});
  ASSERT_TRUE(state_->record_pending_creation({node_origin(), id("create-1"), id("client-1"), {}},
                                              "kept-SECRET"));
  ASSERT_TRUE(state_->record_identity(stop_identity()));
  // The new generation makes the scope taken at sign-in outdated, so the account's current token
  // no longer belongs to this run and the token kept at creation is used instead.
  account_.state()->lock()->generation += 1;
  request_run_stop(*target_);
  ASSERT_TRUE(stop_lines(1)) << kBound;
  const auto sent = peer_.requests_for(kStop);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer kept-SECRET");
}

// The count tracks runs that still hold connections. This run has an identity but no connection,
// so it is stopped and logged without being counted.
TEST_F(RunStop, ARunWithoutConnectionsLeavesTheCountAlone) {
  script(std::string(kStop), {ok_json(stop_status())});
  ASSERT_TRUE(state_->record_identity(stop_identity()));
  // Subscribed before the stop, because reading the value afterwards could not tell an untouched
  // count from one that rose to 1 and fell back to 0.
  auto watcher = count_.subscribe();
  request_run_stop(*target_);
  ASSERT_TRUE(stop_lines(1)) << kBound;
  const auto changed = watcher.has_changed();
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
}

// No identity is recorded, so the run has to be found first: the query is asked with the kept
// token, and the run in its answer is then stopped.
TEST_F(RunStop, AnOpenCreationIsCleanedUpThroughTheQuery) {
  // The direct stop would not accept this empty record as a confirmation. The clean-up does, as it
  // goes by the HTTP status and not by the body.
  script(std::string(kStop), {peers::HttpAnswer::json(200, "{}")});
  ASSERT_TRUE(state_->record_pending_creation({node_origin(), id("create-1"), id("client-1"), {}},
                                              "kept-SECRET"));
  ASSERT_TRUE(state_->add_connection(join(1)));
  request_run_stop(*target_);
  EXPECT_EQ(count_.value(), 1u);
  ASSERT_TRUE(test::wait_until(
      [&] { return !capture_.texts_starting_with("VELSOR_RTC_CREATE cancelled").empty(); }, kWait))
      << kBound;
  ASSERT_TRUE(test::wait_until([&] { return count_.value() == 0; }, kWait));
  const auto calls = query_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].token, "kept-SECRET");
  EXPECT_EQ(calls[0].body.create_id, id("create-1"));
  const auto sent = peer_.requests_for(kStop);
  ASSERT_EQ(sent.size(), 1u);
  // The state never held a run identity here, so the run in this body can only have come from the
  // query's answer.
  EXPECT_EQ(sent[0].body, api::encode_stop_request(stop_request()));
  EXPECT_EQ(capture_.texts_starting_with("VELSOR_RTC_CREATE cancelled"),
            std::vector<std::string>{"VELSOR_RTC_CREATE cancelled_cleanup=true"});
  EXPECT_EQ(owner_->connection_status(1), false);
}

// If no task can carry the stop, nothing would release the guard later, so request_run_stop has to
// do it before returning.
TEST_F(RunStop, WhatCannotBeSentIsReleasedAtOnce) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"no identity and no open creation", [] {}},
      {"no event loop",
       [this] {
         ASSERT_TRUE(state_->record_identity(stop_identity()));
         target_->spawner = nullptr;
       }},
      {"a loop that refuses the task",
       [this] {
         ASSERT_TRUE(state_->record_identity(stop_identity()));
         // Takes the task by value and drops it without running it, so whatever the task owns must
         // be released by its destruction.
         target_->spawner = [](async::Task<void>) { return false; };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each stop takes the content of state_, so the connection has to be joined and added again
    // for every case. The first case has this connection and nothing else.
    ASSERT_TRUE(state_->add_connection(join(0)));
    c.arrange();
    request_run_stop(*target_);
    // Synchronously: the connection was left and the count is back at 0.
    EXPECT_EQ(owner_->connection_status(0), false);
    EXPECT_EQ(count_.value(), 0u);
    // Undoes what the case did to the spawner, so the next case starts from a working one.
    target_->spawner = spawner_on(runtime_.executor());
  }
  EXPECT_EQ(stops(), 0u);
  EXPECT_TRUE(query_.calls().empty());
}

TEST_F(RunStop, APoisonedRunStateIsStillStoppedAndReleased) {
  script(std::string(kStop), {ok_json(stop_status())});
  ASSERT_TRUE(state_->record_identity(stop_identity()));
  ASSERT_TRUE(state_->add_connection(join(0)));
  // Throwing while the lock is held unwinds through it and leaves the state poisoned. A stop that
  // gave up on such a state would leave the run going and the connection joined.
  try {
    auto held = state_->guarded().lock();
    throw 1;
  } catch (int) {}
  request_run_stop(*target_);
  ASSERT_TRUE(stop_lines(1)) << kBound;
  ASSERT_TRUE(test::wait_until([&] { return count_.value() == 0; }, kWait));
  EXPECT_EQ(stops(), 1u);
  EXPECT_EQ(owner_->connection_status(0), false);
}

// The slot is shared by both directions and counts those still using it. The test follows it from
// 2 to 1 and checks that no later step lowers it again.
TEST_F(RunStop, EachDirectionGivesTheSlotBackOnceAndALostOneStopsNothing) {
  script(std::string(kStop), {ok_json(stop_status())});
  ASSERT_TRUE(state_->record_identity(stop_identity()));
  flags_->start_slot = *account::make_node_session(scope_,
                                                   "meeting",
                                                   provider_wire::ProviderKind::QwenLiveTranslate,
                                                   account::NodePreference::automatic,
                                                   false);
  flags_->start_slot->active_providers = 2;
  // Must come before the Listen guard is dropped: for a direction already marked unavailable, the
  // drop neither requests a stop nor lowers the slot, which stays at 2.
  flags_->mark_unavailable(Direction::Listen);
  { RunStopGuard listen(target_, Direction::Listen); }
  EXPECT_FALSE(flags_->stop_requested.load());
  EXPECT_EQ(flags_->start_slot->active_providers.load(), 2);
  {
    RunStopGuard speak(target_, Direction::Speak);
    // The explicit stop gives the slot back, 2 to 1, and starts the run's stop. The guard has to
    // remember this, or its destructor would lower the slot to 0.
    speak.request_stop();
    EXPECT_TRUE(flags_->stop_requested.load());
    EXPECT_EQ(flags_->start_slot->active_providers.load(), 1);
  }  // dropping it after its stop gives nothing back twice
  EXPECT_EQ(flags_->start_slot->active_providers.load(), 1);
  ASSERT_TRUE(stop_lines(1)) << kBound;
  EXPECT_EQ(stops(), 1u);
}

// The clean-up of a cancelled creation, driven by hand.
class Cleanup : public StopTest {
 protected:
  // Registers the guard with count_ before moving it into the context, so the count is 1 when the
  // clean-up starts and 0 proves the release. The started argument can lie in the past, which
  // shortens the time left.
  CleanupContext context(const ScriptedQuery& query, Instant started) {
    StopGuard guard;
    guard.register_pending(count_);
    return {node_origin(),
            "kept-SECRET",
            {1, id("create-1"), id("client-1")},
            started,
            id("stop-1"),
            account_.client(),
            query.sender(),
            std::move(guard)};
  }
  PendingStopCount count_;
};

// A query that finds no run, or fails in a way that may pass, is repeated. An answer for another
// version, creation or client, or with contradictory flags, ends the clean-up after one query. A
// stop that gets 404 leads to a new query.
TEST_F(Cleanup, AsksAtMostTwelveTimesWithinItsDeadline) {
  using Q = ScriptedQuery::Answer;
  const Q no_run = creation_status(std::nullopt);
  // Starts from an answer that would be accepted and changes one field, so the rejection can be
  // put down to that field.
  auto other = [](auto change) {
    auto s = creation_status(query_status());
    change(s);
    return Q(s);
  };
  // The pause doubles from 100 ms up to 1600 ms and stays there. It follows the query, so the
  // twelfth query falls at 12.7 s and the last pause ends at 14.3 s: here the limit of twelve ends
  // the clean-up, not the deadline.
  const std::vector<Ms> twelve = {
      100ms, 200ms, 400ms, 800ms, 1600ms, 1600ms, 1600ms, 1600ms, 1600ms, 1600ms, 1600ms, 1600ms};
  struct Case {
    std::string name;
    std::vector<Q> queries;
    std::vector<peers::HttpAnswer> stops;
    std::chrono::seconds started_ago;
    std::size_t asked;
    std::vector<Ms> pauses;
    std::vector<std::string> lines;
  };
  // Started 57 s ago, a creation has 3 s of its minute left, which the minimum raises to 5 s. Six
  // pauses add up to 4.7 s, the seventh query is asked there, and the next 1600 ms pause is cut to
  // the remaining 300 ms.
  const std::vector<Case> cases = {
      {"never a run",
       {no_run},
       {},
       0s,
       12,
       twelve,
       {"VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts=12 last=NO_RUN"}},
      {"retryable failures",
       {fail("CONTROL_QUERY_RESPONSE")},
       {},
       0s,
       12,
       twelve,
       {"VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts=12 last=CONTROL_QUERY_RESPONSE"}},
      {"started long ago",
       {no_run},
       {},
       57s,
       7,
       {100ms, 200ms, 400ms, 800ms, 1600ms, 1600ms, 300ms},
       {"VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts=7 last=NO_RUN"}},
      {"refused",
       {fail("CONTROL_QUERY_UNAUTHORIZED")},
       {},
       0s,
       1,
       {},
       {"VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts=1 "
        "last=CONTROL_QUERY_UNAUTHORIZED"}},
      {"another version",
       {other([](api::CreationStatus& s) { s.protocol_version = 2; })},
       {},
       0s,
       1,
       {},
       {"VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts=1 last=CONTROL_QUERY_VERSION"}},
      {"another creation",
       {other([](api::CreationStatus& s) { s.create_id = id("create-2"); })},
       {},
       0s,
       1,
       {},
       {"VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts=1 last=CONTROL_QUERY_SCOPE"}},
      {"another client",
       {other([](api::CreationStatus& s) { s.run->identity.client_instance_id = id("c-2"); })},
       {},
       0s,
       1,
       {},
       {"VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts=1 last=CONTROL_QUERY_SCOPE"}},
      {"applied but not recorded",
       {creation_status(query_status(false, true))},
       {},
       0s,
       1,
       {},
       {"VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts=1 last=CONTROL_QUERY_STATE"}},
      {"finalized but not applied",
       {creation_status(query_status(true, false, true))},
       {},
       0s,
       1,
       {},
       {"VELSOR_RTC_CREATE cancelled_cleanup_unresolved attempts=1 last=CONTROL_QUERY_STATE"}},
      {"stopped at once",
       {creation_status(query_status())},
       {peers::HttpAnswer::json(202, "")},
       0s,
       1,
       {},
       {"VELSOR_RTC_CREATE cancelled_cleanup=true"}},
      {"404, then stopped",
       {creation_status(query_status())},
       {peers::HttpAnswer::json(404, "{}"), peers::HttpAnswer::json(200, "")},
       0s,
       2,
       {100ms},
       {"VELSOR_RTC_CREATE cancelled_cleanup=false", "VELSOR_RTC_CREATE cancelled_cleanup=true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hand_ = HandTiming{};
    capture_.clear();
    const auto before = stops();
    // Cases that expect no stop still get a reply script, so a stop sent by mistake would be
    // counted and fail the comparison below.
    script(std::string(kStop),
           c.stops.empty() ? std::vector{peers::HttpAnswer::json(500, "")} : c.stops);
    ScriptedQuery query(c.queries);
    const Instant start = hand_.now();
    finish(cleanup_cancelled_creation(context(query, start - c.started_ago), hand_.timing()));
    const auto calls = query.calls();
    EXPECT_EQ(calls.size(), c.asked);
    EXPECT_EQ(hand_.pauses(), c.pauses);
    EXPECT_EQ(capture_.texts_starting_with("VELSOR_RTC_CREATE"), c.lines);
    // The equals sign in the prefix matters: it picks the lines written for a stop that was sent
    // and leaves out cancelled_cleanup_unresolved. The 404 case has two such lines and so two
    // requests.
    EXPECT_EQ(stops() - before,
              std::count_if(c.lines.begin(), c.lines.end(), [](const std::string& line) {
                return line.starts_with("VELSOR_RTC_CREATE cancelled_cleanup=");
              }));
    EXPECT_EQ(count_.value(), 0u);  // released at the end, whatever happened
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].url.serialize(), node_origin() + "/v1/rtc/creations/query");
    EXPECT_EQ(calls[0].token, "kept-SECRET");
    // At least 5 s, never more than the creation's own minute.
    const auto overall = std::max(start - c.started_ago + kCleanupWindow, start + kCleanupMinimum);
    // The first query is asked at start, so its deadline can be given exactly. Later ones begin
    // after pauses and are checked against the overall bound alone.
    EXPECT_EQ(calls[0].deadline, std::min(start + kCleanupRequestLimit, overall));
    for (const auto& call : calls) EXPECT_LE(call.deadline, overall);
  }
}

}  // namespace
}  // namespace velsor::managed_run::testing
