// The checks a managed start repeats (start guard, node address, the wait for earlier stops),
// the gate of a running direction's input blocks, and the node choice shared by the starts of
// one meeting.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "node_fixture.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/managed-run/managed_meeting.hpp"
#include "velsor/managed-run/node_choice.hpp"
#include "velsor/managed-run/run_start.hpp"
#include "velsor/managed-run/start_guard.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/providers/connection_loss.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::managed_run::testing {
namespace {

using namespace std::chrono_literals;
// What a run's error reads of the account layer's own failures: their words in the log.
std::string logged(texts::NoticeKind kind) {
  return texts::log_text(texts::Notice(kind));
}
// Gives the error itself where logged gives its words, because the reconnect cases feed it to a
// failing build and then ask whether it counts as a lost connection.
providers::EngineError logged_error(texts::NoticeKind kind) {
  return providers::EngineError::noticed(texts::Notice(kind));
}
// The expected words come from the same texts::log_text call as the notices, so rewording a notice
// does not break these tests. The case tables keep string views into these four strings, which
// works because they have static storage and are initialised before a test runs.
const std::string kAccountSwitched = logged(texts::NoticeKind::binding_account_switched);
const std::string kStateUnavailable = logged(texts::NoticeKind::account_state_unavailable);
const std::string kNotStartedYet = logged(texts::NoticeKind::translation_not_started);
const std::string kSessionClosedOrStarted = logged(texts::NoticeKind::session_closed_or_started);

// Folds success and failure into one string, so that a case's expected column can hold either "ok"
// or the words of a failure.
std::string text_of(const Result<void, providers::EngineError>& r) {
  return r ? std::string("ok") : r.error().to_string();
}

// A signed-in account ("u1", generation 1) over a store in a temporary folder.
struct SignedIn {
  // The order of these members matters: store reads dir.path() and service takes store, so each
  // must be constructed after the one it uses. Destruction runs backwards, and the folder outlasts
  // the store's last reference held here.
  peers::TempDir dir;
  std::shared_ptr<account::SignInStore> store = std::make_shared<account::SignInStore>(
      dir.path(), std::make_shared<platform::FakeDataProtector>());
  // No HTTP client is given to the service. Tests that choose a node therefore settle the outcome
  // beforehand, with a node already in the slot, a failed slot or a cancelled start, so that no
  // discovery request is needed.
  account::AccountService service{
      *url::parse("https://api.velsor.app/"), nullptr, store, std::make_shared<ManualClock>()};
  // Must agree with the constructor, which writes user "u1" and generation 1 into the state. If
  // the two differ, cases that change nothing would look like a switched account.
  account::AccountScope scope{"u1", 1};

  SignedIn() {
    auto s = service.state()->lock();
    s->generation = 1;
    s->profile.emplace();
    s->profile->user.id = "u1";
  }
  // The changes differ in what they leave behind: switched moves the generation from 1 to 2 but
  // keeps user "u1", so comparing user ids alone would miss it; signed_out drops the profile and
  // keeps generation 1.
  enum class Change { none, switched, signed_out, poisoned };
  void apply(Change change) {
    if (change == Change::poisoned) {
      try {
        // The throw leaves this block while s still holds the lock, so the guard is destroyed
        // during unwinding. The guard case for this change expects kStateUnavailable afterwards.
        auto s = service.state()->lock();
        throw 1;
      } catch (int) {}
      // Returning here keeps the fixture from locking the state a second time after the throw.
      return;
    }
    auto s = service.state()->lock();
    if (change == Change::switched) s->generation = 2;
    if (change == Change::signed_out) s->profile.reset();
  }
};
using Change = SignedIn::Change;

// The row that is both cancelled and switched fixes the order: it must give kStartCancelled, not
// the account's failure. Changes are not undone, so the loop builds a new account for each row.
TEST(StartGuard, CancellationComesBeforeTheAccount) {
  struct Case {
    bool cancelled;
    Change change;
    std::string_view want;
  };
  const Case cases[] = {
      {false, Change::none, "ok"},
      {true, Change::none, kStartCancelled},
      {true, Change::switched, kStartCancelled},
      {false, Change::switched, kAccountSwitched},
      {false, Change::signed_out, kAccountSwitched},
      {false, Change::poisoned, kStateUnavailable},
  };
  for (const auto& c : cases) {
    SignedIn account;
    account.apply(c.change);
    std::atomic<bool> cancelled{c.cancelled};
    const auto guarded = rtc_run::start_guard(cancelled, account.service, account.scope);
    EXPECT_EQ(text_of(guarded), c.want) << c.cancelled << " " << static_cast<int>(c.change);
    // A stop of the user's own is the run's code, which the client events leave out.
    if (!guarded) {
      // A cancelled start has the same string as its words and its code, while an account failure
      // has words and an empty code. Code that decides by the error's code therefore cannot tell
      // account failures apart.
      EXPECT_EQ(guarded.error().code(), c.cancelled ? kStartCancelled : "");
      EXPECT_EQ(account::client_events::classify_failure(guarded.error()).has_value(),
                !c.cancelled);
    }
  }
}

// Follows the usual rules for relative references: a path without a leading slash replaces the
// last segment, so /base/leaf with v1/x gives /base/v1/x, and one with a leading slash replaces
// the whole path. Refused are an empty reference, one that names a host of its own, with or
// without a scheme, and one that climbs with dot segments.
TEST(NodeEndpoint, ResolvesAgainstTheOriginOrRefuses) {
  struct Case {
    std::string_view origin;
    std::string_view relative;
    std::string_view want;  // the address, or the failure
  };
  const Case cases[] = {
      {"https://node.example/", "v1/rtc/meetings", "https://node.example/v1/rtc/meetings"},
      {"https://node.example",
       "v1/rtc/runs/r-1/control",
       "https://node.example/v1/rtc/runs/r-1/control"},
      {"https://node.example:8443/base/leaf",
       "v1/rtc/creations/query",
       "https://node.example:8443/base/v1/rtc/creations/query"},
      {"https://node.example/base/", "/v1/rtc/meetings", "https://node.example/v1/rtc/meetings"},
      {"https://node.example/", "", kEndpointInvalid},
      {"https://node.example/", "//other.example/v1", kEndpointInvalid},
      {"https://node.example/", "https://other.example/v1", kEndpointInvalid},
      {"https://node.example/", "v1/rtc/runs/../../x", kEndpointInvalid},
  };
  for (const auto& c : cases) {
    auto got = rtc_run::node_endpoint(*url::parse(c.origin), c.relative);
    EXPECT_EQ(got ? got->serialize() : got.error().to_string(), c.want)
        << c.origin << " " << c.relative;
  }
}

class PendingStops : public ::testing::Test {
 protected:
  // Runs the wait while `change` acts on the count and the flag from a task of the same loop.
  std::string wait_while(
      std::uint64_t start,
      std::function<async::Task<void>(async::watch::Sender<std::uint64_t>&, std::atomic<bool>&)>
          change) {
    auto [sender, receiver] = async::watch::channel<std::uint64_t>(start);
    std::atomic<bool> cancelled{false};
    // The coroutine reads its captures through the closure object. That temporary lives to the end
    // of this statement, and run gives the result within it, so the references stay valid for the
    // whole wait.
    return loop_.run([&]() -> async::Task<std::string> {
      auto executor = co_await async::asio::this_coro::executor;
      auto changer = async::spawn(executor, change(sender, cancelled));
      auto waited = co_await rtc_run::stopping::wait_pending_stops(cancelled, std::move(receiver));
      // The changer may still be asleep when the wait ends. It works on sender and cancelled,
      // which are locals of this call, so it is aborted before they go.
      changer.abort();
      co_return text_of(waited);
    }());
  }

  Loop loop_;
};

TEST_F(PendingStops, ReturnsOnceTheCountIsZero) {
  // 99 is a marker that the changer does not write itself. The count goes 2, then 1, then 0 after
  // another 100 ms, and the variable becomes 0 just before the last send. A wait that returned at
  // 1 would abort the changer in its sleep and leave 99 here.
  std::uint64_t seen_at_return = 99;
  const auto got = wait_while(2, [&](auto& count, auto&) -> async::Task<void> {
    co_await async::sleep_for(30ms);
    count.send(1);
    co_await async::sleep_for(100ms);
    seen_at_return = 0;
    count.send(0);
  });
  EXPECT_EQ(got, "ok");
  EXPECT_EQ(seen_at_return, 0u);
  // The changer does nothing here, so a count that is zero at the start must end the wait without
  // a change to wake it.
  EXPECT_EQ(wait_while(0, [](auto&, auto&) -> async::Task<void> { co_return; }), "ok");
}

// The count stays at 2 and nothing is sent. Storing to the atomic flag wakes no receiver of the
// watch, so the wait has to look at the flag on its own account to end.
TEST_F(PendingStops, AStopOfTheUserEndsTheWaitWithoutAChangeOfTheCount) {
  const auto got = wait_while(2, [](auto&, auto& cancelled) -> async::Task<void> {
    co_await async::sleep_for(30ms);
    cancelled.store(true);
  });
  EXPECT_EQ(got, kStartCancelled);
}

// The gate of one running direction with everything in order; each case spoils some of it.
struct Gate {
  SignedIn account;
  std::atomic<bool> stopped{false};
  Guarded<std::optional<std::string>> reason;
  std::atomic<std::uint8_t> unavailable{0};
  // identity and at stand before lease because its initialiser reads both; members are constructed
  // in the order they are declared.
  const lease::Identity identity{{"run-1", 3}, "rt-1", "client-1"};
  lease::Instant at = lease::Instant{} + 1000s;
  lease::ClientLease lease{identity, false, at};

  // Attached, bound, renewed once and active: the lease is current.
  Gate() {
    // Moves the time on by 1 ms and returns the new value, so the protocol steps get strictly
    // rising instants. Five steps tick, from attach to observe, which puts at 5 ms past its start;
    // activate then reuses the instant of observe.
    auto tick = [this] { return at += 1ms; };
    auto request = lease.attach(tick(), 14);
    EXPECT_TRUE(request.has_value());
    // The node binds the epoch after the one the client expected. The challenge and the renewal
    // reuse this scope, and the steps after attach pass the token it gave out, so they all speak
    // of the same attachment.
    const lease::Scope scope{identity, request->expected_control_epoch + 1};
    EXPECT_TRUE(lease.on_bound(tick(), request->token, lease::BoundFrame{1, scope, {}, 6000}));
    auto renew = lease.on_challenge(tick(), request->token, lease::ChallengeFrame{scope, 1});
    EXPECT_TRUE(renew.has_value());
    EXPECT_TRUE(lease.on_renewed(tick(), request->token, lease::RenewedFrame{scope, 1, 6000}));
    auto id = lease.observe(tick());
    EXPECT_TRUE(id.has_value());
    // EXPECT does not leave the constructor on failure, so id is tested again before it is
    // dereferenced.
    if (id) {
      EXPECT_TRUE(lease.activate(at, *id));
    }
  }

  // The view points at this Gate's flags, reason and account service instead of copying them, so
  // the Gate must outlive it. The account scope is copied and the lease is acquired here, at the
  // current value of at.
  rtc_run::input::DirectionGate view(Direction d) {
    rtc_run::input::DirectionGate g;
    g.direction = d;
    g.run_stopped = &stopped;
    g.stop_reason = &reason;
    g.unavailable = &unavailable;
    g.account = &account.service;
    g.scope = account.scope;
    g.lease = lease::ClientLease::acquire(lease.cell(), at).value_or(lease::LeaseHolder{});
    return g;
  }
};

// The rows spoil several things at once to pin down which refusal wins: the stop and its reason,
// then the direction being unavailable, then the account, then the lease. In the second row
// everything is spoiled and the stop's reason is still what comes out; in "signed out" the lease
// is revoked too, and the account wins.
TEST(InputGate, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    Direction direction;
    bool stopped;
    std::optional<std::string> reason;
    // A bit for each direction: 1 marks speak as given up and 2 marks listen. With 1 set, a listen
    // block is still admitted.
    std::uint8_t unavailable;
    Change change;
    bool revoke;
    std::string_view want;
  };
  const Case cases[] = {
      {"all well", Direction::Speak, false, {}, 0, Change::none, false, "ok"},
      {"stopped with a reason",
       Direction::Speak,
       true,
       "本场翻译已停止，请重试",
       1,
       Change::switched,
       true,
       "本场翻译已停止，请重试"},
      {"stopped", Direction::Listen, true, {}, 0, Change::none, false, kInputClosed},
      {"speak given up", Direction::Speak, false, {}, 1, Change::switched, true, kSpeakUnavailable},
      {"speak given up, listen runs", Direction::Listen, false, {}, 1, Change::none, false, "ok"},
      {"listen given up", Direction::Listen, false, {}, 2, Change::none, false, kListenUnavailable},
      {"signed out", Direction::Speak, false, {}, 0, Change::signed_out, true, kAccountSwitched},
      {"lease revoked", Direction::Speak, false, {}, 0, Change::none, true, kInputRevoked},
  };
  for (const auto& c : cases) {
    Gate gate;
    // The view is taken while everything is in order and the spoiling comes after it. The gate
    // must therefore see later changes, including the revocation of a lease it has already
    // acquired, and not a snapshot from its creation.
    auto view = gate.view(c.direction);
    gate.stopped = c.stopped;
    *gate.reason.lock() = c.reason;
    gate.unavailable = c.unavailable;
    gate.account.apply(c.change);
    if (c.revoke) gate.lease.revoke();
    EXPECT_EQ(text_of(rtc_run::input::admit_block(view, gate.at)), c.want) << c.name;
  }
}

class NodeChoice : public ::testing::Test {
 protected:
  // Makes a new slot at each call, so a node or failure set on one does not reach the next. The
  // slot carries the original account scope, which is how a later account switch can be noticed.
  std::shared_ptr<account::StartSlot> slot() {
    return *account::make_node_session(account_.scope,
                                       "meeting",
                                       provider_wire::ProviderKind::QwenLiveTranslate,
                                       account::NodePreference::automatic,
                                       true);
  }
  std::string choose(std::shared_ptr<account::StartSlot> s) {
    auto got = loop_.run(choose_meeting_node(account_.service, std::move(s), cancelled_));
    return got ? got->serialize() : got.error().to_string();
  }

  SignedIn account_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  Loop loop_;
};

TEST_F(NodeChoice, TheSlotsNodeFailureOrTheAccountDecides) {
  // The slash is added because choose returns the serialized address, which writes out the root
  // path.
  const std::string official = std::string(account::official_international_origin()) + "/";
  auto cached = slot();
  cached->node = account::RegionOrigin{"sg-1", official};
  EXPECT_EQ(choose(cached), official);

  auto foreign = slot();
  // A node already stored in the slot is still checked: an address outside the official ones is
  // refused even though no discovery is needed.
  foreign->node = account::RegionOrigin{"sg-1", "https://node.example/"};
  EXPECT_EQ(choose(foreign), logged(texts::NoticeKind::node_not_allowed));

  auto failed = slot();
  failed->failed = true;
  EXPECT_EQ(choose(failed), logged(texts::NoticeKind::session_connect_failed));

  // Abandoned before anything is looked at: not even the slot's lock is taken.
  auto held = slot();
  cancelled_->store(true);
  EXPECT_EQ(loop_.run([&]() -> async::Task<std::string> {
    // The holder lives in the same coroutine as the call it awaits. If choose_meeting_node waited
    // for this lock, neither could go on and the test would hang, so returning at all shows that
    // the flag is looked at first.
    auto holder = co_await held->node_lock.lock();
    auto got = co_await choose_meeting_node(account_.service, held, cancelled_);
    co_return got ? got->serialize() : got.error().to_string();
  }()),
            kStartCancelled);
  // The flag is shared by the whole fixture. Left set, it would end the next choice as cancelled
  // before the account change could show.
  cancelled_->store(false);

  account_.apply(Change::switched);
  // The cached slot still has its official node, yet the switched account decides.
  EXPECT_EQ(choose(cached), kAccountSwitched);
}

TEST_F(NodeChoice, AFailedNodeKeepsWhyItCouldNotBeHad) {
  // What the window titles its card by: the Velsor service out of reach or late for the node,
  // never the translation service, which was not asked.
  using Reason = providers::FailureReason;
  for (const Reason why :
       {Reason::node_connect_failed, Reason::node_request_timed_out, Reason::unclassified}) {
    auto failed = slot();
    failed->failed = true;
    failed->discovery_failure = why;
    auto got = loop_.run(choose_meeting_node(account_.service, failed, cancelled_));
    ASSERT_FALSE(got);
    // The words are the same for the three reasons, so reason() is the part that must survive from
    // the slot to the error.
    EXPECT_EQ(got.error().reason(), why) << static_cast<int>(why);
    EXPECT_EQ(got.error().to_string(), logged(texts::NoticeKind::session_connect_failed));
  }
}

TEST_F(NodeChoice, AStopDuringTheProbeEndsTheStartOnceTheProbeIsDone) {
  auto s = slot();
  const auto got = loop_.run([&]() -> async::Task<std::string> {
    auto executor = co_await async::asio::this_coro::executor;
    // Another start holds the lock as its probe runs.
    std::optional<account::AsyncLock::Holder> probing(co_await s->node_lock.lock());
    auto start = async::spawn(executor, choose_meeting_node(account_.service, s, cancelled_));
    // Gives the spawned start time to reach the lock. The flag is then set and a usable node
    // stored before the lock is let go, so the start wakes to a node it could use and must still
    // answer kStartCancelled.
    co_await async::sleep_for(20ms);
    cancelled_->store(true);
    s->node = account::RegionOrigin{"sg-1", std::string(account::official_international_origin())};
    probing.reset();
    auto out = co_await start.join();
    // Joining has a result of its own around the task's. This text keeps a task that could not be
    // joined apart from a start that failed.
    if (!out) co_return std::string("not joined");
    co_return *out ? (*out)->serialize() : out->error().to_string();
  }());
  EXPECT_EQ(got, kStartCancelled);
}

// ---- a meeting direction's node step and transport choice ----------------------------------

// A transport that counts what reaches it.
struct CountedTransport final : providers::TranslationProvider {
  // Kept outside the transport because the meeting owns the transport and may replace it while the
  // test still reads the numbers. Transports built with the same Counts add up, and the fields are
  // atomic because connects run on the runtime's thread while the test reads them on its own.
  struct Counts {
    std::atomic<int> connects{0};
    std::atomic<int> pushes{0};
    std::atomic<int> stops{0};
    std::atomic<int> reconnects{0};
    // Whether the run the transports are on is over.
    std::atomic<bool> run_over{false};
  };
  explicit CountedTransport(std::shared_ptr<Counts> c) : counts(std::move(c)) {}

  async::Task<providers::SetupResult> connect(providers::SessionRequest,
                                              providers::EventSender) override {
    ++counts->connects;
    co_return providers::SessionInputFormat{10ms, 16000, 48000, false};
  }
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest,
                                                providers::EventSender) override {
    ++counts->reconnects;
    co_return providers::SessionInputFormat{10ms, 16000, 48000, false};
  }
  // Stays false until a test sets run_over. In the reconnect tests a true answer moves an RTC
  // direction onto a newly built transport, while a WebSocket one still gets its own reconnect.
  bool restores_by_reconnecting() const override { return counts->run_over.load(); }
  Result<void, providers::EngineError> push_audio(providers::AudioChunk) override {
    ++counts->pushes;
    return {};
  }
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override {
    co_return push_audio(std::move(chunk));
  }
  void request_stop() override { ++counts->stops; }

  std::shared_ptr<Counts> counts;
};

class MeetingTransport : public ::testing::Test {
 protected:
  MeetingTransport() {
    auto runtime = async::Runtime::start("meeting-transport-test", 1);
    EXPECT_TRUE(runtime) << runtime.error();
    runtime_.emplace(std::move(*runtime));
  }
  ~MeetingTransport() override {
    // The meeting goes first, while the runtime still exists, and both go before the account, slot
    // and counts, which are destroyed with the other members after this body.
    meeting_.reset();
    runtime_.reset();
  }

  // A meeting slot on an official node that this direction holds once (and `others` more).
  void make_slot(account::NodePreference preference, bool rtc_usable, int others = 0) {
    slot_ = *account::make_node_session(
        account_.scope, "meeting", provider_wire::ProviderKind::DoubaoAst, preference, true);
    slot_->node =
        account::RegionOrigin{"sg-1", std::string(account::official_international_origin())};
    slot_->rtc_effective = rtc_usable;
    // Counts the holds on the slot, this direction's included. With one other the count starts at
    // 2, and this direction's stop must leave 1.
    slot_->active_providers = 1 + others;
  }
  void make_meeting() {
    ManagedMeetingSetup setup(account_.service);
    setup.slot = slot_;
    setup.provider = provider_wire::ProviderKind::DoubaoAst;
    setup.client_events = trail_;
    // Returns a second lambda with its own copy of kind, because the setup keeps that one after
    // the outer call has returned.
    const auto builder = [this](std::string kind) {
      return
          [this, kind](const MeetingHold& hold)
              -> Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> {
            // The attempt is recorded before the failure is looked at, so refused builds count in
            // built_ and built_on_ as well.
            built_.push_back(kind);
            built_on_.push_back(hold.slot);
            if (build_failure_) return std::unexpected(*build_failure_);
            return std::make_unique<CountedTransport>(counts_);
          };
    };
    setup.build_rtc = builder("rtc");
    setup.build_websocket = builder("websocket");
    // The slot while a hold of it is left, otherwise a new one on the same node.
    setup.take_hold = [this]() -> Result<MeetingHold, providers::EngineError> {
      if (!account::take_hold(*slot_)) {
        // Read before make_slot, which replaces slot_. The new slot starts with a count of 1,
        // which is already this direction's hold, so no further take_hold is needed.
        const bool rtc_usable = slot_->rtc_effective;
        make_slot(account::NodePreference::automatic, rtc_usable);
        return MeetingHold{slot_};
      }
      return MeetingHold{slot_};
    };
    meeting_ = std::make_unique<ManagedMeeting>(std::move(setup));
  }
  std::future<std::string> connect_later() {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto outcome = promise->get_future();
    (void)runtime_->spawn(
        [](ManagedMeeting* m, std::shared_ptr<std::promise<std::string>> out) -> async::Task<void> {
          // The lambda captures nothing and takes its state as parameters, which are copied into
          // the coroutine's frame. Captures would be gone with the closure once the spawning
          // statement ends, while the connect may still be running.
          auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(4);
          auto connecting = m->connect(providers::SessionRequest{"en", "zh", false}, std::move(tx));
          auto got = co_await std::move(connecting);
          out->set_value(got ? std::string("ok") : got.error().to_string());
        }(meeting_.get(), promise));
    return outcome;
  }
  std::string connect() {
    auto outcome = connect_later();
    // The bound turns a connect that hangs into a text that matches no expected outcome, so the
    // test fails instead of blocking.
    if (outcome.wait_for(20s) != std::future_status::ready) return "<no outcome>";
    return outcome.get();
  }
  // The reconnect's failure, or "ok".
  Result<void, providers::EngineError> reconnect() {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(4);
    auto reconnecting = meeting_->reconnect(providers::SessionRequest{"en", "zh", false}, tx);
    auto got = async::block_on(std::move(reconnecting));
    // The outer result belongs to block_on and the inner one to the reconnect. A successful
    // reconnect's input format is dropped, since the tests ask just whether it worked.
    if (!got) return std::unexpected(providers::EngineError::protocol("<no outcome>"));
    if (!*got) return std::unexpected(std::move(got->error()));
    return {};
  }
  account::client_events::ClientEventContext::Fields trail() const {
    return *trail_->fields().lock();
  }
  // 320 zero bytes are 160 samples of 16-bit mono, or 10 ms at 16000 Hz, matching the block length
  // and rate that CountedTransport reports.
  static providers::AudioChunk block() {
    return providers::AudioChunk{std::make_shared<std::vector<std::uint8_t>>(320, 0), 16000, 1};
  }

  SignedIn account_;
  account::client_events::SharedContext trail_ =
      account::client_events::begin_attempt(account_.service, account_.scope, "meeting", {});
  std::shared_ptr<account::StartSlot> slot_;
  std::vector<std::string> built_;
  std::vector<std::shared_ptr<account::StartSlot>> built_on_;
  // While this is set, builds are recorded and then refused with a copy of it; a test clears it to
  // let the next build through.
  std::optional<providers::EngineError> build_failure_;
  std::shared_ptr<CountedTransport::Counts> counts_ = std::make_shared<CountedTransport::Counts>();
  std::optional<async::Runtime> runtime_;
  std::unique_ptr<ManagedMeeting> meeting_;
};

TEST_F(MeetingTransport, TheRoutesRtcVerdictChoosesTheTransportAndIsRecorded) {
  struct Case {
    bool rtc_usable;
    std::string built;
    api::ClientEventTransport recorded;
  };
  for (const Case& c : {Case{true, "rtc", api::ClientEventTransport::rtc},
                        Case{false, "websocket", api::ClientEventTransport::websocket}}) {
    SCOPED_TRACE(c.built);
    built_.clear();
    // Fresh counts let each round expect exactly one connect, push and stop. The trail is not
    // renewed, so the second round also shows that "websocket" replaces the transport recorded by
    // the first.
    counts_ = std::make_shared<CountedTransport::Counts>();
    make_slot(account::NodePreference::automatic, c.rtc_usable);
    make_meeting();
    ASSERT_EQ(connect(), "ok");
    EXPECT_EQ(built_, std::vector<std::string>{c.built});
    const auto known = trail();
    // The phase stays here after a successful connect because the counted transport does not move
    // it on.
    EXPECT_EQ(known.phase, api::ClientEventPhase::node_selection);
    EXPECT_EQ(known.transport, c.recorded);
    EXPECT_EQ(known.target_node, "sg-1");
    EXPECT_EQ(known.provider, provider_wire::ProviderKind::DoubaoAst);
    // The installed transport carries the audio and the stop from now on.
    ASSERT_TRUE(meeting_->push_audio(block()));
    meeting_->request_stop();
    EXPECT_EQ(counts_->connects.load(), 1);
    EXPECT_EQ(counts_->pushes.load(), 1);
    EXPECT_EQ(counts_->stops.load(), 1);
    EXPECT_EQ(slot_->active_providers.load(), 0);
  }
}

TEST_F(MeetingTransport, ConnectInstallsOneTransportOnlyOnce) {
  make_slot(account::NodePreference::automatic, true);
  make_meeting();
  // Nothing installed yet: audio is refused and a backlog is dropped.
  EXPECT_EQ(meeting_->push_audio(block()).error().to_string(), kNotStartedYet);
  EXPECT_EQ(async::block_on(meeting_->send_audio(block()))->error().to_string(), kNotStartedYet);
  EXPECT_TRUE(meeting_->flush_input_on_connect());
  ASSERT_EQ(connect(), "ok");
  EXPECT_EQ(connect(), kSessionClosedOrStarted);
  EXPECT_EQ(built_.size(), 1u);
  EXPECT_FALSE(meeting_->flush_input_on_connect());  // the transport's own answer

  // A new meeting that is stopped before its connect refuses in the same words as one already
  // started. built_ is shared by both meetings, so a size of 1 shows that nothing was built for
  // this one.
  make_meeting();
  meeting_->request_stop();
  EXPECT_EQ(connect(), kSessionClosedOrStarted);
  EXPECT_EQ(built_.size(), 1u);
}

TEST_F(MeetingTransport, AReconnectAfterTheRunIsOverMovesTheDirectionOntoANewRunAndHold) {
  make_slot(account::NodePreference::automatic, true);
  make_meeting();
  ASSERT_EQ(connect(), "ok");
  // Kept because take_hold replaces slot_ during the move to the new run, and the old slot's count
  // is checked afterwards.
  const auto first_slot = slot_;
  // While the run lives, it heals itself: the reconnect is the transport's own.
  ASSERT_TRUE(reconnect());
  EXPECT_EQ(counts_->reconnects.load(), 1);
  EXPECT_EQ(built_.size(), 1u);

  counts_->run_over = true;
  ASSERT_TRUE(reconnect());
  EXPECT_EQ(built_, (std::vector<std::string>{"rtc", "rtc"}));
  // Still 1 from the reconnect before: the new run is reached through a second connect, not
  // through the old transport's reconnect.
  EXPECT_EQ(counts_->reconnects.load(), 1);
  EXPECT_EQ(counts_->connects.load(), 2);
  EXPECT_EQ(counts_->stops.load(), 1);  // the old run's stop is asked for
  // The old hold went back, so its slot was over and the new run holds a slot of its own.
  EXPECT_EQ(first_slot->active_providers.load(), 0);
  ASSERT_EQ(built_on_.size(), 2u);
  EXPECT_NE(built_on_[1].get(), first_slot.get());
  EXPECT_EQ(slot_->active_providers.load(), 1);
  meeting_->request_stop();
  EXPECT_EQ(slot_->active_providers.load(), 0);
  EXPECT_EQ(counts_->stops.load(), 2);
}

TEST_F(MeetingTransport, AWebSocketTransportOverAnEndedRunReconnectsItself) {
  make_slot(account::NodePreference::automatic, false);
  make_meeting();
  ASSERT_EQ(connect(), "ok");
  counts_->run_over = true;
  ASSERT_TRUE(reconnect());
  // The ended run is the same as in the RTC test and only the kind differs: no second transport is
  // built, and the existing one is asked to reconnect.
  EXPECT_EQ(built_, std::vector<std::string>{"websocket"});
  EXPECT_EQ(counts_->reconnects.load(), 1);
}

TEST_F(MeetingTransport, ANewRunNotMadeWhileTheNetworkIsGoneIsALostConnectionARefusalIsNot) {
  struct Case {
    providers::EngineError failure;
    bool lost;
  };
  for (const Case& c : {Case{run_code_error("RTC_CREATE_FAILED"), true},
                        Case{run_code_error("CONTROL_CONNECT_FAILED"), true},
                        Case{run_code_error(kMediaConnect), true},
                        Case{logged_error(texts::NoticeKind::session_connect_failed), true},
                        Case{run_code_error("INSUFFICIENT_BALANCE"), false},
                        Case{run_code_error("RTC_CREATE_REJECTED"), false}}) {
    SCOPED_TRACE(c.failure.to_string());
    built_.clear();
    build_failure_.reset();
    counts_ = std::make_shared<CountedTransport::Counts>();
    make_slot(account::NodePreference::automatic, true);
    make_meeting();
    ASSERT_EQ(connect(), "ok");
    counts_->run_over = true;
    // Set after the first connect, which has to succeed. The failure is injected at the build
    // whichever step its code names, so the verdict rests on the error itself.
    build_failure_ = c.failure;
    auto got = reconnect();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), c.failure.to_string());
    EXPECT_EQ(providers::is_connection_loss(got.error()), c.lost);
    // The new hold went back with the failed run; the next reconnect asks again.
    EXPECT_EQ(slot_->active_providers.load(), 0);
    build_failure_.reset();
    // No run is left after the failed move, yet the reconnect must take a new hold and build
    // again. That makes three builds: the first connect, the refused one and this one.
    ASSERT_TRUE(reconnect());
    EXPECT_EQ(built_.size(), 3u);
  }
}

TEST_F(MeetingTransport, AFailedNodeStepBuildsNothingAndLeavesTheFixedRegionOnRecord) {
  make_slot(account::NodePreference::shanghai, true);
  slot_->failed = true;  // an earlier probe of this meeting failed
  make_meeting();
  EXPECT_EQ(connect(), logged(texts::NoticeKind::session_connect_failed));
  EXPECT_TRUE(built_.empty());
  const auto known = trail();
  EXPECT_EQ(known.phase, api::ClientEventPhase::node_selection);
  // make_slot stored "sg-1" in the slot, but after a failed node step the record must name the
  // region the user's preference fixes.
  EXPECT_EQ(known.target_node, account::kRegionChina);
  EXPECT_EQ(known.provider, provider_wire::ProviderKind::DoubaoAst);
  EXPECT_EQ(meeting_->push_audio(block()).error().to_string(), kNotStartedYet);
}

TEST_F(MeetingTransport, AStopDuringTheNodeStepCancelsTheStartAndGivesTheHoldBackOnce) {
  make_slot(account::NodePreference::automatic, true, 1);  // the other direction holds one too
  make_meeting();
  // Another start's probe holds the slot's node lock until the test lets it go.
  auto [release_tx, release_rx] = async::watch::channel<bool>(false);
  std::promise<void> locked;
  (void)runtime_->spawn([](std::shared_ptr<account::StartSlot> slot,
                           async::watch::Receiver<bool>
                               release,
                           std::promise<void>* held) -> async::Task<void> {
    auto holder = co_await slot->node_lock.lock();
    held->set_value();
    // A failed changed() also ends the loop, so the lock is not kept by a task that has nothing
    // left to wait for.
    while (!release.borrow()) {
      auto changing = release.changed();
      if (!co_await std::move(changing)) break;
    }
  }(slot_, release_rx, &locked));
  // The lock must be taken before the connect starts. Otherwise the connect could get it first,
  // find the stored node and finish before the stop.
  locked.get_future().wait();
  auto outcome = connect_later();
  // Makes sure the connect is under way. A stop that came before it would give
  // kSessionClosedOrStarted, as in the test of a single install, instead of kStartCancelled.
  ASSERT_TRUE(velsor::test::wait_until(
      [&] { return trail().phase == api::ClientEventPhase::node_selection; }, 20s));
  meeting_->request_stop();
  meeting_->request_stop();
  // Two holds less this direction's one leave 1: the second stop gives nothing back, and the hold
  // is returned while the start is still waiting for the lock. The destruction further down must
  // not lower the count again.
  EXPECT_EQ(slot_->active_providers.load(), 1);
  release_tx.send(true);
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), kStartCancelled);
  EXPECT_TRUE(built_.empty());
  meeting_.reset();
  EXPECT_EQ(slot_->active_providers.load(), 1);
}

// The last row names speak once and is refused for its three scopes; the row before it has an
// allowed length and is refused because speak is named twice.
TEST(MeetingScopes, ADirectionsScopeListMustNameItOnceAmongAtMostTwo) {
  const DirectionScope speak{"en", "zh", 0, 0, kSpeak};
  const DirectionScope listen{"zh", "en", 0, 0, kListen};
  struct Case {
    std::vector<DirectionScope> scopes;
    std::uint8_t direction;
    bool ok;
  };
  const Case cases[] = {
      {{speak}, kSpeak, true},
      {{speak, listen}, kListen, true},
      {{}, kSpeak, false},
      {{speak}, kListen, false},
      {{speak, speak}, kSpeak, false},
      {{speak, listen, listen}, kSpeak, false},
  };
  for (const auto& c : cases) {
    const auto got = check_direction_scopes(c.scopes, c.direction);
    EXPECT_EQ(text_of(got), c.ok ? std::string("ok") : std::string(kDirectionScope))
        << c.scopes.size() << " scopes, direction " << int(c.direction);
  }
}

// The second direction of a start joins the first one's run only when it asks for that run.
TEST(MeetingScopes, AJoinMustAskForTheSameRun) {
  SignedIn account;
  const std::vector<DirectionScope> scopes{{"en", "zh", 0, 0, kSpeak}, {"zh", "en", 0, 0, kListen}};
  const api::ProviderOptions tina = api::provider_options::Qwen{api::voice_choice::Builtin{"Tina"}};
  // Handles are compared by identity, not by value: the "handle" case brings another shared int
  // that also holds 1 and must be refused.
  const auto handle = std::make_shared<int>(1);
  RtcMeeting meeting(account.service, account.scope, scopes, {}, system_clock());
  meeting.provider = provider_wire::ProviderKind::QwenLiveTranslate;
  meeting.shared_handle = handle;
  auto setup = std::make_shared<RunStartSetup>();
  setup->voice = tina;
  ManagedRun run;
  // The voice is read from the run's setup, while the provider, handle and scopes are kept with
  // the meeting, so the check needs both objects.
  run.setup = setup;

  const RunJoin same{provider_wire::ProviderKind::QwenLiveTranslate, tina, handle, scopes};
  struct Case {
    std::string name;
    std::function<void(RunJoin&)> change;
  };
  // In "one scope twice" the length still matches and both entries occur in the meeting, but
  // listen is missing. Comparing lengths and looking up the join's scopes one way would let it
  // through.
  const Case changes[] = {
      {"same", [](RunJoin&) {}},
      {"provider", [](RunJoin& j) { j.provider = provider_wire::ProviderKind::DoubaoAst; }},
      {"voice",
       [](RunJoin& j) { j.voice = api::provider_options::Qwen{api::voice_choice::Input{}}; }},
      {"no voice", [](RunJoin& j) { j.voice.reset(); }},
      {"handle", [](RunJoin& j) { j.shared_handle = std::make_shared<int>(1); }},
      {"scopes", [](RunJoin& j) { j.scopes.pop_back(); }},
      {"language", [](RunJoin& j) { j.scopes[1].first_text = "ja"; }},
      {"one scope twice", [](RunJoin& j) { j.scopes[1] = j.scopes[0]; }},
      // The same scopes listed the other way round ask for the same run.
      {"same in another order", [](RunJoin& j) { std::swap(j.scopes[0], j.scopes[1]); }},
  };
  for (const auto& c : changes) {
    RunJoin join = same;
    c.change(join);
    // The expected outcome is taken from the name, so a new case is expected to join exactly when
    // its name begins with "same".
    const bool joins = c.name.starts_with("same");
    EXPECT_EQ(text_of(check_run_join(meeting, run, join)),
              joins ? std::string("ok") : std::string(kStartScopeChanged))
        << c.name;
  }
}

TEST(MeetingScopes, TheNextUnmatchedDirectionMovesPastEveryMatchedOne) {
  const DirectionScope speak{"en", "zh", 0, 0, kSpeak};
  const DirectionScope listen{"zh", "en", 0, 0, kListen};
  const DirectionScope japanese{"ja", "zh", 0, 0, kSpeak};
  EXPECT_EQ(next_unmatched_direction({speak, listen}, 0, {}), 0U);
  EXPECT_EQ(next_unmatched_direction({speak, listen}, 0, {listen, speak}), std::nullopt);
  // The search starts at the given index and returns a position in the first list. Here speak at 0
  // is matched and japanese at 1 is not, although both have direction kSpeak, so a match covers
  // the languages too. Starting at 2 leaves just listen, which is matched, and nothing is found.
  EXPECT_EQ(next_unmatched_direction({speak, japanese, listen}, 0, {listen, speak}), 1U);
  EXPECT_EQ(next_unmatched_direction({speak, japanese, listen}, 2, {listen, speak}), std::nullopt);
  // The optional source is part of the match: unset differs from any set value.
  const DirectionScope detected{"en", std::nullopt, 0, 0, kSpeak};
  EXPECT_EQ(next_unmatched_direction({detected}, 0, {speak}), 0U);
}

}  // namespace
}  // namespace velsor::managed_run::testing
