// Client events: the uploader's pending queue and retry schedule on a hand-driven clock, the
// admission of events, and the uploader against the scripted client-event endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "net_fixture.hpp"
#include "velsor/account/client_events.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/peers/client_events_peer.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::account::client_events {
namespace {

using peers::ClientEventsEndpoint;
using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

using velsor::test::kGenerous;

// Exercises event uploading at three levels: the pending queue alone with times passed in by hand,
// the helpers that trim and copy a batch, and a real uploader thread talking to a scripted
// endpoint. An event enters through enqueue, which checks the account's scope and flags, then
// crosses a bounded channel to the uploader. The uploader prunes, batches, sends, and either drops
// or requeues what it sent. Retry delays and ages run on a clock the tests advance, while thread
// wake-ups and request timeouts run in real time. Uploader tests therefore wait for counted passes
// before claiming that nothing happened.
api::ClientEvent event(std::string id) {
  api::ClientEvent e;
  e.event_id = std::move(id);
  e.attempt_id = "attempt";
  e.scene = "meeting";
  return e;
}

using velsor::test::wait_until;

std::vector<std::string> ids_of(const std::deque<QueuedClientEvent>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.event.event_id);
  return out;
}
// Goes through a deque copy so that a taken batch and the queue's own entries are compared by the
// same code.
std::vector<std::string> ids_of(const std::vector<QueuedClientEvent>& entries) {
  return ids_of(std::deque<QueuedClientEvent>(entries.begin(), entries.end()));
}

// ---- the pending queue, on its own -------------------------------------------------------------

class Pending : public ::testing::Test {
 protected:
  // The user "u1" and generation 3 match the default scope in entry(), so an unchanged entry
  // belongs to the signed-in account. The token lasts an hour, well past the 600 s age limit, so
  // expiry plays no part in these tests.
  Pending() {
    state_.generation = 3;
    state_.profile.emplace();
    state_.profile->user.id = "u1";
    state_.client_events_enabled = true;
    state_.access_token = "token";
    state_.access_expires_at = t0_ + 1h;
  }
  QueuedClientEvent entry(std::string id, AccountScope scope = {"u1", 3}, Instant at = {}) {
    // A default argument cannot read the member t0_, so a zero Instant stands for "not given".
    // This works because t0_ lies 1000 hours after zero and can't be mistaken for it.
    if (at == Instant{}) at = t0_;
    return QueuedClientEvent{std::move(scope), event(std::move(id)), at, at, 0};
  }

  const Instant t0_ = Instant{} + 1000h;
  AccountState state_;
  PendingQueue queue_;
};

// Runs one event through eight failures, jumping the clock to its due time after each. The seven
// waits add up to 412 s, below the 600 s age limit, so it is the attempt count that removes the
// event at the end and not its age.
TEST_F(Pending, EachFailureWaitsLongerAndTheEighthRemovesTheEvent) {
  queue_.push(entry("e"));
  Instant now = t0_;
  const std::chrono::seconds expected[] = {2s, 5s, 15s, 30s, 60s, 120s, 180s};
  for (std::size_t failure = 0; failure < 8; ++failure) {
    ASSERT_TRUE(queue_.rotate_to_due(now)) << failure;
    auto batch = queue_.take_batch(now);
    ASSERT_EQ(ids_of(batch), std::vector<std::string>{"e"});
    // Requeueing is what counts a failure: it raises attempts and sets due_at from the time passed
    // in. After the first failure attempts is 1 and the event is due 2 s later.
    queue_.requeue(std::move(batch), now);
    const auto& requeued = queue_.entries().front();
    EXPECT_EQ(requeued.attempts, failure + 1);
    // The eighth failure has no wait in the table. Leaving here keeps the index inside the seven
    // entries of expected and leaves the event in place for the final prune.
    if (failure == 7) break;
    EXPECT_EQ(requeued.due_at - now, expected[failure]) << failure;
    // Not a moment early.
    EXPECT_FALSE(queue_.rotate_to_due(requeued.due_at - 1ns)) << failure;
    now = requeued.due_at;
    // Pruning between failures shows that attempts from 1 to 7 do not remove the event.
    queue_.prune(state_, now);
    EXPECT_EQ(queue_.entries().size(), 1u) << failure;
  }
  // The eighth failure left attempts at 8: the next pruning removes it.
  queue_.prune(state_, now);
  EXPECT_TRUE(queue_.entries().empty());
}

// A batch stops at whichever comes first: sixteen entries, a change of account, or an entry that
// is not due. Order within the queue is kept, so twenty events leave as e0 to e15 and then e16 to
// e19.
TEST_F(Pending, BatchesHoldSixteenDueEventsOfOneAccount) {
  for (int i = 0; i < 20; ++i) queue_.push(entry("e" + std::to_string(i)));
  ASSERT_TRUE(queue_.rotate_to_due(t0_));
  EXPECT_EQ(queue_.take_batch(t0_).size(), 16u);
  ASSERT_TRUE(queue_.rotate_to_due(t0_));
  EXPECT_EQ(ids_of(queue_.take_batch(t0_)), (std::vector<std::string>{"e16", "e17", "e18", "e19"}));

  // Another account's entry ends a batch; an entry not yet due ends it too, and the due ones
  // are brought to the front first.
  PendingQueue mixed;
  // This entry sits at the front but is due a second after the others. Rotation has to move it
  // behind them: late, a1, a2, b1, a3 becomes a1, a2, b1, a3, late.
  auto late = entry("late");
  late.due_at = t0_ + 1s;
  mixed.push(late);
  mixed.push(entry("a1"));
  mixed.push(entry("a2"));
  mixed.push(entry("b1", {"u2", 3}));
  // The account of a3 is that of a1 and a2, yet it does not join their batch, because b1 stands
  // between them and batches take neighbouring entries without skipping.
  mixed.push(entry("a3"));
  ASSERT_TRUE(mixed.rotate_to_due(t0_));
  EXPECT_EQ(ids_of(mixed.take_batch(t0_)), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(ids_of(mixed.entries()), (std::vector<std::string>{"b1", "a3", "late"}));
  ASSERT_TRUE(mixed.rotate_to_due(t0_));
  EXPECT_EQ(ids_of(mixed.take_batch(t0_)), std::vector<std::string>{"b1"});
  ASSERT_TRUE(mixed.rotate_to_due(t0_));
  EXPECT_EQ(ids_of(mixed.take_batch(t0_)), std::vector<std::string>{"a3"});
  // What remains is the late entry, still a second from being due, so the queue is not empty but
  // has nothing to send.
  EXPECT_FALSE(mixed.rotate_to_due(t0_));
}

// Pruning separates "cannot send now" from "must not be sent". A missing token or one still being
// stored leaves the event waiting, while a changed account, a sign-out or disabled events removes
// it. The age limit is exclusive: 599 s is kept and 600 s is dropped.
TEST_F(Pending, PruningKeepsOnlyYoungEventsOfTheSignedInAccount) {
  struct Case {
    std::string what;
    std::function<void(AccountState&)> change;
    std::chrono::seconds age;
    bool kept;
  };
  const Case cases[] = {
      {"current", {}, 0s, true},
      {"599 s old", {}, 599s, true},
      {"600 s old", {}, 600s, false},
      {"no valid token", [](AccountState& s) { s.access_token.reset(); }, 0s, true},
      {"token being stored", [](AccountState& s) { s.refresh_persist_pending = true; }, 0s, true},
      {"events switched off", [](AccountState& s) { s.client_events_enabled = false; }, 0s, false},
      {"new generation", [](AccountState& s) { s.generation = 4; }, 0s, false},
      {"other user", [](AccountState& s) { s.profile->user.id = "u2"; }, 0s, false},
      {"signed out", [](AccountState& s) { s.profile.reset(); }, 0s, false},
      {"sign-out begun", [](AccountState& s) { s.sign_out_incomplete = true; }, 0s, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's change from reaching the next.
    AccountState state = state_;
    // Rows with {} hold an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (c.change) c.change(state);
    PendingQueue queue;
    queue.push(entry("e"));
    queue.prune(state, t0_ + c.age);
    EXPECT_EQ(queue.entries().size(), c.kept ? 1u : 0u) << c.what;
  }
}

// With the queue full, taking 16 and adding 3 new events leaves 13 free places. Requeueing then
// returns e0 to e12 and loses e13 to e15, so newer events already in the queue are not pushed out
// by returning ones.
TEST_F(Pending, FullQueueDropsTheNewestAndRequeuesOnlyWhatFits) {
  for (std::size_t i = 0; i < kPendingLimit; ++i) {
    EXPECT_TRUE(queue_.push(entry("e" + std::to_string(i))));
  }
  EXPECT_FALSE(queue_.push(entry("extra")));
  ASSERT_TRUE(queue_.rotate_to_due(t0_));
  auto batch = queue_.take_batch(t0_);
  for (int i = 0; i < 3; ++i) queue_.push(entry("n" + std::to_string(i)));
  queue_.requeue(std::move(batch), t0_);  // 13 of the 16 fit again
  EXPECT_EQ(queue_.entries().size(), kPendingLimit);
  EXPECT_EQ(queue_.entries().back().event.event_id, "e12");
}

// Matching is by event id: a repeated id loses every copy, an id that is not in the batch is
// ignored, and the events left keep their order. For example, a, b, a, c with "a" acknowledged
// becomes b, c.
TEST(AcknowledgedEvents, AreRemovedFromTheBatchInPlace) {
  auto make = [](std::vector<std::string> ids) {
    std::vector<QueuedClientEvent> batch;
    for (auto& id : ids) batch.push_back({{"u", 1}, event(id), {}, {}, 0});
    return batch;
  };
  struct Case {
    std::vector<std::string> batch;
    std::set<std::string, std::less<>> acknowledged;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, {"a", "b", "c"}, {}},
      {{"a", "b", "c"}, {}, {"a", "b", "c"}},
      {{"a", "b", "c"}, {"x", "y"}, {"a", "b", "c"}},
      {{"a", "b", "a", "c"}, {"a"}, {"b", "c"}},
      {{"a", "b", "c", "d"}, {"b", "d"}, {"a", "c"}},
      {{}, {"a"}, {}},
  };
  for (const auto& c : cases) {
    auto batch = make(c.batch);
    drop_acknowledged(batch, c.acknowledged);
    EXPECT_EQ(ids_of(batch), c.left);
  }
  // The upload body takes copies: the batch stays as it was for a resend.
  auto batch = make({"a", "b"});
  // Setting a field besides the id lets the equality check below notice a copy that carries the id
  // alone.
  batch[0].event.code = "CODE";
  auto copies = batch_events(batch);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0], batch[0].event);
  EXPECT_EQ(copies[1].event_id, "b");
  EXPECT_TRUE(batch_events({}).empty());
}

// ---- admission and the uploader against the scripted service ----------------------------------

class Uploads : public testing::NetTest {
 protected:
  // The route answers on behalf of endpoint_, which is already built when this body runs. Other
  // paths get a 404, so a request sent to the wrong address never shows up among the uploads.
  Uploads() : svc_(service()) {
    route([this](const HttpExchange& e) {
      return e.path() == ClientEventsEndpoint::kPath ? endpoint_.answer(e)
                                                     : HttpAnswer::json(404, "{}");
    });
    sign_in(svc_, "u1");
  }
  // The uploader's callback writes to members of this fixture, and destroying a joinable
  // std::thread ends the process. The thread has to be joined before any member goes.
  ~Uploads() override { stop(); }

  // Returns void because the fatal ASSERT macros need that, which also keeps them out of the
  // constructor. Calling it again for the same user still makes a new account scope, since the
  // generation rises each time.
  static void sign_in(const AccountService& svc, std::string user) {
    ASSERT_TRUE(apply_token_response(svc, {"a-SECRET-1", "r-SECRET-1", 3600}));
    auto s = svc.state()->lock();
    s->generation += 1;
    s->profile.emplace();
    s->profile->user.id = std::move(user);
    s->client_events_enabled = true;
  }
  // Reads the scope at the moment of the call and requires a signed-in account, as the optional is
  // dereferenced unchecked.
  AccountScope scope() { return *svc_.current_account_scope(); }

  // The queue of the uploader below, planted in the account state's slot: events offered from
  // now on wait there until the uploader runs.
  void plant() {
    // The local tx ends with this function, leaving the copy in the slot as the one sender. That
    // is what lets stop() close the channel by clearing the slot.
    auto [tx, rx] = async::chan::bounded<QueuedClientEvent>(kQueueCapacity);
    svc_.state()->lock()->client_event_queue = std::make_shared<QueueSlot>(QueueSlot{tx});
    queue_ = std::move(rx);
  }
  // The uploader with short waits on a thread of the test's own, fed through the account
  // state's queue slot as the program's uploader is. The request timeout runs on the real clock:
  // short enough that a reply the endpoint withholds times out soon, long enough that a reply a
  // loaded machine is slow to deliver is not taken for one.
  void start(std::chrono::milliseconds request_timeout = 3s) {
    // A test that called plant() beforehand keeps its queue with the events already in it. Call
    // start() once per test: it moves the receiver out, and assigning to a thread that is still
    // running would end the process.
    if (!queue_) plant();
    UploadLimits limits;
    limits.wake_up = 20ms;
    limits.request_timeout = request_timeout;
    // Called on the uploader's thread. The pending count is stored before the pass is counted, so
    // a test that sees the new pass number also sees that pass's count.
    limits.watch_pending = [this](std::size_t n) {
      pending_ = n;
      ++passes_;
    };
    // The lambda is mutable because the receiver is moved out of its capture into the uploader.
    uploader_ = std::thread([this, rx = std::move(*queue_), limits]() mutable {
      (void)async::block_on(upload_client_events(*service_url(svc_.origin(), kClientEventsPath),
                                                 std::move(rx),
                                                 svc_.state(),
                                                 svc_.client(),
                                                 svc_.clock(),
                                                 limits));
      ended_ = true;
    });
  }
  // Closes the queue (its only sending end is in the slot) and waits for the uploader to end.
  void stop() {
    // The lock guard is a temporary that goes at the end of this statement. Holding it through the
    // join below could deadlock, since the uploader needs the same state to finish.
    svc_.state()->lock()->client_event_queue.reset();
    if (uploader_.joinable()) uploader_.join();
  }

  void offer(const std::vector<std::string>& ids) {
    for (const auto& id : ids) enqueue(svc_, scope(), event(id));
  }
  // Offers events that must leave in one batch to a running uploader: while the account has no
  // usable token the uploader takes them into its queue but sends nothing, so none can leave
  // alone before the last one has arrived.
  void offer_together(const std::vector<std::string>& ids) {
    auto token = std::exchange(svc_.state()->lock()->access_token, std::nullopt);
    // Taken after the token is removed, so that the target is counted from a queue that is no
    // longer being sent.
    const std::size_t before = pending_;
    offer(ids);
    ASSERT_TRUE(pending_is(before + ids.size()));
    svc_.state()->lock()->access_token = std::move(token);
  }
  std::vector<std::string> range(std::string prefix, int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back(prefix + std::to_string(i));
    return ids;
  }
  // Waits for at least n uploads, so a test that cares about an extra one has to check the exact
  // count itself.
  bool uploads_reach(std::size_t n) {
    return wait_until([&] { return endpoint_.uploads().size() >= n; }, kGenerous);
  }
  bool pending_is(std::size_t n) {
    return wait_until([&] { return pending_ == n; }, kGenerous);
  }
  // Waits until the uploader has gone through two more passes: one whole pass after now.
  bool whole_pass() {
    // One more count is not enough, because the pass behind it may have begun before this call.
    // With 7 seen, the wait ends at 9, and the ninth pass started after the call.
    const int seen = passes_;
    return wait_until([&] { return passes_ >= seen + 2; }, kGenerous);
  }

  AccountService svc_;
  ClientEventsEndpoint endpoint_;
  // The uploader thread writes these three and the test thread reads them, hence the atomics.
  std::atomic<std::size_t> pending_{0};
  std::atomic<int> passes_{0};
  std::atomic<bool> ended_{false};
  // Set by plant() until start() moves the receiver into the uploader.
  std::optional<QueueReceiver> queue_;
  std::thread uploader_;
};

// No uploader runs here; the test holds the receiver and reads what enqueue let through. Of the
// five events offered, those with an old generation, with events off and during a sign-out vanish
// silently, leaving "kept" and "new".
TEST_F(Uploads, OnlyEventsOfTheSignedInAccountWithEventsOnAreQueued) {
  auto [tx, rx] = async::chan::bounded<QueuedClientEvent>(kQueueCapacity);
  svc_.state()->lock()->client_event_queue = std::make_shared<QueueSlot>(QueueSlot{tx});
  const AccountScope old = scope();
  enqueue(svc_, old, event("kept"));
  sign_in(svc_, "u1");  // a new generation of the same user
  enqueue(svc_, old, event("old generation"));
  svc_.state()->lock()->client_events_enabled = false;
  enqueue(svc_, scope(), event("events off"));
  svc_.state()->lock()->client_events_enabled = true;
  svc_.state()->lock()->sign_out_incomplete = true;
  enqueue(svc_, scope(), event("signing out"));
  svc_.state()->lock()->sign_out_incomplete = false;
  // Moves the clock so that the time stamps checked below must come from the moment of queueing
  // and not from the start of the test.
  store_.clock->advance(5s);
  enqueue(svc_, scope(), event("new"));

  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event.event_id, "kept");
  EXPECT_EQ(first->scope, old);
  auto second = rx.try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->event.event_id, "new");
  EXPECT_EQ(second->scope, scope());
  EXPECT_EQ(second->attempts, 0);
  EXPECT_EQ(second->enqueued_at, svc_.now());
  EXPECT_EQ(second->due_at, svc_.now());
  EXPECT_FALSE(rx.try_recv());
}

// Offering 129 events fills the 128 places with e0 to e127 and loses e128. The test also shows
// that enqueue doesn't wait for room, since nothing is reading and a wait would hang here.
TEST_F(Uploads, AFullQueueDropsTheNewEvent) {
  // An uploader that takes nothing: the queue fills.
  auto [tx, rx] = async::chan::bounded<QueuedClientEvent>(kQueueCapacity);
  svc_.state()->lock()->client_event_queue = std::make_shared<QueueSlot>(QueueSlot{tx});
  offer(range("e", 129));
  std::vector<std::string> queued;
  while (auto got = rx.try_recv()) queued.push_back(got->event.event_id);
  ASSERT_EQ(queued.size(), kQueueCapacity);
  EXPECT_EQ(queued.back(), "e127");
}

TEST_F(Uploads, TheFirstEventStartsTheUploaderWhichEndsWithTheService) {
  // A second service held in an optional can be destroyed in mid-test. Its queue slot is not
  // planted, so the first enqueue has to set up the queue and the thread itself.
  auto own = std::make_optional(store_.service(client()));
  sign_in(*own, "u1");
  enqueue(*own, *own->current_account_scope(), event("first"));
  ASSERT_TRUE(uploads_reach(1));
  EXPECT_EQ(endpoint_.uploads()[0].event_ids, std::vector<std::string>{"first"});
  // Looks the uploader up by thread name, as the test has no handle to a thread the service
  // started.
  const auto running = [] {
    for (const auto& name : live_thread_names()) {
      if (name == kUploaderThread) return true;
    }
    return false;
  };
  EXPECT_TRUE(running());
  own.reset();  // the account service goes, and its queue with it
  EXPECT_TRUE(wait_until([&] { return !running(); }, kGenerous));
}

// Of e0 to e4 the first three are acknowledged, so e3 and e4 return with the 2 s wait of a first
// failure. One scripted reply is enough: the unscripted second upload gets an answer that clears
// the rest.
TEST_F(Uploads, AcknowledgedEventsGoAndTheOthersReturnTwoSecondsLater) {
  start();
  endpoint_.script({ClientEventsEndpoint::acknowledge_first(3)});
  offer_together(range("e", 5));
  ASSERT_TRUE(uploads_reach(1));
  ASSERT_TRUE(whole_pass());
  const auto first = endpoint_.uploads()[0];
  EXPECT_EQ(first.event_ids, range("e", 5));
  EXPECT_EQ(first.authorization, "Bearer a-SECRET-1");
  EXPECT_EQ(first.expected_user_id, "u1");
  EXPECT_EQ(peer_.requests_for(ClientEventsEndpoint::kPath)[0].header("content-type"),
            "application/json");
  EXPECT_EQ(peer_.requests_for(ClientEventsEndpoint::kPath)[0].method, "POST");
  ASSERT_TRUE(pending_is(2));

  store_.clock->advance(2s - 1ms);
  // An upload that does not happen can't be waited for. A whole pass at 1 ms before the due time
  // proves that the uploader looked and held back.
  ASSERT_TRUE(whole_pass());
  EXPECT_EQ(endpoint_.uploads().size(), 1u);
  store_.clock->advance(1ms);
  ASSERT_TRUE(uploads_reach(2));
  EXPECT_EQ(endpoint_.uploads()[1].event_ids, (std::vector<std::string>{"e3", "e4"}));
  EXPECT_TRUE(pending_is(0));
}

TEST_F(Uploads, TwentyEventsGoAsSixteenThenFour) {
  // Queueing before the uploader starts means all twenty are waiting when it first looks. With it
  // already running, the first events could leave in a smaller batch.
  plant();
  offer(range("e", 20));
  start();
  ASSERT_TRUE(uploads_reach(2));
  EXPECT_EQ(endpoint_.uploads()[0].event_ids.size(), 16u);
  EXPECT_EQ(endpoint_.uploads()[1].event_ids.size(), 4u);
  EXPECT_EQ(endpoint_.uploads()[1].event_ids.front(), "e16");
}

// Timeouts, redirects, 429, 503 and replies over the limits return both events to the queue, while
// 400 and 401 drop them. A reply of exactly 32,768 bytes is still read and its acknowledgement
// counts; one byte more makes it a failure.
TEST_F(Uploads, RepliesThatAcknowledgeNothingRetryTheWholeBatch) {
  struct Case {
    std::string what;
    ClientEventsEndpoint::Reply reply;
    bool retried;
  };
  const Case cases[] = {
      {"17 identifiers", ClientEventsEndpoint::too_many_ids(), true},
      {"32,769 bytes", ClientEventsEndpoint::oversized(32'769), true},
      {"32,768 bytes", ClientEventsEndpoint::oversized(32'768), false},
      {"429", ClientEventsEndpoint::status(429), true},
      {"503", ClientEventsEndpoint::status(503), true},
      {"302", ClientEventsEndpoint::status(302), true},
      {"no answer in time", ClientEventsEndpoint::stall(), true},
      {"400", ClientEventsEndpoint::status(400), false},
      {"401", ClientEventsEndpoint::status(401), false},
  };
  start();
  int round = 0;
  for (const auto& c : cases) {
    const auto ids = range("r" + std::to_string(round++) + "-", 2);
    // Uploads pile up over the rounds, so each round is measured from its own start. The round
    // number in the ids, such as "r2-0", would expose an event left over from an earlier round.
    const std::size_t before = endpoint_.uploads().size();
    endpoint_.script({c.reply});
    offer_together(ids);
    ASSERT_TRUE(uploads_reach(before + 1)) << c.what;
    EXPECT_EQ(endpoint_.uploads()[before].event_ids, ids) << c.what;
    // The pass that sent the batch has settled it once the next one has begun.
    ASSERT_TRUE(whole_pass()) << c.what;
    ASSERT_EQ(pending_, c.retried ? 2u : 0u) << c.what;
    if (!c.retried) continue;
    store_.clock->advance(2s);
    ASSERT_TRUE(uploads_reach(before + 2)) << c.what;
    EXPECT_EQ(endpoint_.uploads()[before + 1].event_ids, ids) << c.what;
    ASSERT_TRUE(pending_is(0)) << c.what;
  }
  EXPECT_TRUE(svc_.state()->lock()->client_events_enabled);
}

// The 404 removes the 16 events that were sent and switches the account's events off. That flag
// then makes pruning drop the other 4, so no second request goes out.
TEST_F(Uploads, NotFoundSwitchesEventsOffAndDropsTheAccountsEvents) {
  endpoint_.script({ClientEventsEndpoint::status(404)});
  plant();
  offer(range("e", 20));
  start();
  ASSERT_TRUE(uploads_reach(1));
  EXPECT_EQ(endpoint_.uploads()[0].event_ids.size(), 16u);
  ASSERT_TRUE(pending_is(0));  // the other 4 are pruned
  EXPECT_FALSE(svc_.state()->lock()->client_events_enabled);
  offer({"after"});  // not admitted any more
  ASSERT_TRUE(whole_pass());
  EXPECT_EQ(endpoint_.uploads().size(), 1u);
  EXPECT_EQ(pending_, 0u);
}

// The result of an upload applies to the scope it was sent for. Here the account changes between
// request and reply, so the 404 must not clear the flag that now belongs to "u2".
TEST_F(Uploads, NotFoundForAnEarlierAccountLeavesTheNewOneAlone) {
  endpoint_.script({ClientEventsEndpoint::held(ClientEventsEndpoint::status(404))});
  // The longer timeout leaves room for the sign-in while the reply is held, so the request ends
  // with the 404 and not with a timeout.
  start(5s);
  offer({"old"});
  ASSERT_TRUE(uploads_reach(1));
  // Another sign-in while the upload is under way: its 404 concerns the old account only.
  sign_in(svc_, "u2");
  endpoint_.release();
  ASSERT_TRUE(pending_is(0));
  EXPECT_TRUE(whole_pass());
  EXPECT_TRUE(svc_.state()->lock()->client_events_enabled);
  offer({"new"});
  ASSERT_TRUE(uploads_reach(2));
  EXPECT_EQ(endpoint_.uploads()[1].expected_user_id, "u2");
}

TEST_F(Uploads, APoisonedAccountStateEndsTheUploader) {
  start();
  // Proves that the uploader was running first, so that ending later is the result of the poisoned
  // state.
  ASSERT_TRUE(whole_pass());
  testing::poison(svc_);
  EXPECT_TRUE(wait_until([&] { return ended_.load(); }, kGenerous));
}

TEST_F(Uploads, AnEventWithoutAUsableTokenWaitsAndAgesOut) {
  // A token that expires at this very moment already counts as unusable, so the event is taken in
  // but not sent.
  svc_.state()->lock()->access_expires_at = svc_.now();
  start();
  offer({"e"});
  ASSERT_TRUE(pending_is(1));
  store_.clock->advance(599s);
  ASSERT_TRUE(whole_pass());
  EXPECT_EQ(pending_, 1u);
  // Reaches exactly 600 s, the age at which pruning drops an event even though it was never tried.
  store_.clock->advance(1s);
  ASSERT_TRUE(pending_is(0));
  EXPECT_TRUE(endpoint_.uploads().empty());
}

}  // namespace
}  // namespace velsor::account::client_events
