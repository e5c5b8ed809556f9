// The meeting socket's recovery and the meeting task, against scripted meeting peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "meeting_fixture.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/task.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/test/wait_async.hpp"

namespace velsor::managed_run::meeting_test {
namespace {

using peers::PeerAction;

// ---- recovery ----

struct Recovering {
  LiveLease lease;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> cursor =
      std::make_shared<std::atomic<std::uint64_t>>(41);
  std::shared_ptr<Guarded<std::string>> credential =
      std::make_shared<Guarded<std::string>>("token-2");
  PeerConnect connect;
  providers::HeaderList headers{{"x-velsor-direction", "speak"}};
  MeetingTimings timings = quick_timings();

  std::string run() {
    MeetingRecovery recovery{.url = "wss://node.example/v1/rtc/runs/run-7/meeting",
                             .headers = headers,
                             .credential = credential,
                             .identity = meeting_identity(),
                             .output_cursor = cursor,
                             .connect = connect.connect()};
    auto outcome = async::block_on(
        outcome_of(rtc_run::recover_meeting_channel(recovery, stop, lease.cell(), timings)));
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : "no outcome";
  }

  static async::Task<std::string> outcome_of(
      async::Task<Result<providers::WebSocket, providers::EngineError>> recovering) {
    auto recovered = co_await std::move(recovering);
    co_return recovered ? std::string("recovered") : recovered.error().to_string();
  }
};

std::string resume_text(std::uint64_t after) {
  return api::encode_resume_query({.identity = meeting_identity(), .resume_after = after});
}

TEST(MeetingRecovery, TheFirstAnswerDecidesAndOnlyAnAttachedMediaOrASlowAttemptIsRetried) {
  struct Case {
    const char* name;
    std::vector<std::vector<PeerAction>> scripts;  // one peer per attempt
    bool confirms_recovery;
    const char* expected;
    int attempts;
  };
  const std::string attached = error_text("RTC_MEDIA_ALREADY_ATTACHED");
  const Case cases[] = {
      {"active", {{PeerAction::expect(), PeerAction::text(active_text())}}, true, "recovered", 1},
      {"media still attached, then active",
       {{PeerAction::expect(), PeerAction::text(attached)},
        {PeerAction::expect(), PeerAction::text(active_text())}},
       true,
       "recovered",
       2},
      {"heartbeat first",
       {{PeerAction::expect(), PeerAction::text(heartbeat_text(1))}},
       true,
       "RTC_RECOVERY_REJECTED",
       1},
      {"another error",
       {{PeerAction::expect(), PeerAction::text(error_text("NOPE"))}},
       true,
       "RTC_RECOVERY_REJECTED",
       1},
      {"no recovery in the handshake",
       {{PeerAction::expect(), PeerAction::text(active_text())}},
       false,
       "RTC_RECOVERY_UNSUPPORTED",
       1},
      {"closed before the answer",
       {{PeerAction::expect(), PeerAction::close_with(1000, "bye")}},
       true,
       "RTC_CONTROL_CLOSED",
       1},
      {"a binary answer",
       {{PeerAction::expect(), PeerAction::binary(active_text())}},
       true,
       "RTC_CONTROL_FRAME",
       1},
      // As many as the recovery time holds: at least two.
      {"every attempt hangs",
       {{PeerAction::expect(), PeerAction::hold()}},
       true,
       "RTC_RECOVERY_TIMEOUT",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<peers::WsPeer>> owned;
    Recovering r;
    // Short only where every attempt waits the limit out; an attempt that gets its answer keeps
    // a limit no loaded machine's handshake reaches, else it counts as slow and is tried again.
    const bool waits_out = std::string_view(c.expected) == "RTC_RECOVERY_TIMEOUT";
    r.timings.attempt_limit = waits_out ? std::chrono::milliseconds(300) : velsor::test::kGenerous;
    if (waits_out) r.timings.heal_limit = std::chrono::milliseconds(1500);
    for (const auto& script : c.scripts) {
      owned.push_back(meeting_peer(script, c.confirms_recovery));
      r.connect.peers.push_back(owned.back().get());
    }
    EXPECT_EQ(r.run(), c.expected);
    if (waits_out) {
      EXPECT_GE(r.connect.calls->load(), c.attempts);
    } else {
      EXPECT_EQ(r.connect.calls->load(), c.attempts);
    }
    for (auto& peer : owned) peer->release();
  }
}

// A network that is gone for a while fails each connection at once: the attempts go on, a
// pause apart, and the first one after its return resumes the run.
TEST(MeetingRecovery, AFailedConnectIsRetriedUntilTheNetworkIsBack) {
  peers::WsPeerOptions refusing;
  refusing.reject = {{503, "busy"}};
  peers::WsPeer gone(refusing);
  auto back = meeting_peer({PeerAction::expect(), PeerAction::text(active_text())});
  Recovering r;
  r.connect.peers = {&gone, &gone, &gone, &gone, &gone, back.get()};
  EXPECT_EQ(r.run(), "recovered");
  EXPECT_EQ(r.connect.calls->load(), 6);
  back->release();
}

TEST(MeetingRecovery, AFailedConnectIsRetriedUntilTheRecoveryTimeIsUsedUp) {
  peers::WsPeerOptions refusing;
  refusing.reject = {{503, "busy"}};
  peers::WsPeer peer(refusing);
  Recovering r;
  r.timings.heal_limit = std::chrono::milliseconds(600);
  r.connect.peers = {&peer};
  EXPECT_EQ(r.run(), "RTC_RECOVERY_TIMEOUT");
  EXPECT_GE(r.connect.calls->load(), 2);
}

TEST(MeetingRecovery, TheTokenReplacesTheAuthorizationHeaderByNameAndTheCursorIsReadLate) {
  auto peer = meeting_peer({PeerAction::expect(), PeerAction::text(active_text())});
  for (const char* name : {"Authorization", "AUTHORIZATION", ""}) {
    SCOPED_TRACE(name);
    Recovering r;
    r.connect.peers = {peer.get()};
    // The cursor moves on while the socket is reopened: the resume names the newer value.
    r.connect.on_connect = [cursor = r.cursor] { cursor->store(57); };
    r.headers = {{"x-velsor-direction", "speak"}};
    if (*name != '\0') r.headers.emplace_back(name, "Bearer stale");
    r.headers.emplace_back("x-velsor-mode", "meeting");
    const std::size_t before = peer->messages().size();
    EXPECT_EQ(r.run(), "recovered");

    providers::HeaderList expected{{"x-velsor-direction", "speak"}};
    if (*name != '\0') expected.emplace_back(name, "Bearer token-2");
    expected.emplace_back("x-velsor-mode", "meeting");
    if (*name == '\0') expected.emplace_back("authorization", "Bearer token-2");
    ASSERT_EQ(r.connect.headers->size(), 1u);
    EXPECT_EQ(r.connect.headers->front(), expected);
    ASSERT_TRUE(peer->wait_for_messages(before + 1));
    EXPECT_EQ(peer->messages().back(), resume_text(57));
  }
}

TEST(MeetingRecovery, AStoppedRunOrALostLeaseEndsItWithoutAnotherAttempt) {
  peers::WsPeerOptions refusing;
  refusing.reject = {{503, "busy"}};
  peers::WsPeer peer(refusing);
  struct Case {
    const char* name;
    std::function<void(Recovering&)> set_up;
    const char* expected;
    int attempts;
  };
  const Case cases[] = {
      {"stopped before", [](Recovering& r) { r.stop->store(true); }, "RTC_RECOVERY_REVOKED", 0},
      {"lease lost before", [](Recovering& r) { r.lease.revoke(); }, "RTC_RECOVERY_REVOKED", 0},
      {"stopped while the first attempt fails",
       [](Recovering& r) { r.connect.on_connect = [stop = r.stop] { stop->store(true); }; },
       "RTC_RECOVERY_REVOKED",
       1},
      {"the token's lock is poisoned",
       [](Recovering& r) {
         try {
           auto guard = r.credential->lock();
           throw std::runtime_error("failed while holding the token");
         } catch (const std::runtime_error&) {}
       },
       "RTC_STATE",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recovering r;
    r.connect.peers = {&peer};
    c.set_up(r);
    EXPECT_EQ(r.run(), c.expected);
    EXPECT_EQ(r.connect.calls->load(), c.attempts);
  }
}

// ---- the meeting task ----

std::string event_name(const MeetingEvent& event) {
  if (!event) return "failed:" + event.error().to_string();
  if (const auto* error = std::get_if<api::server::Error>(&*event)) return "error:" + error->code;
  return std::string(VariantInfo<api::Server>::names[event->index()]);
}

// Runs the meeting task on a socket to `first`, with `heal_peers` for its recoveries, and
// reads its events until the channel ends. `drive` runs beside it (the queue, the stop flag).
struct LoopHarness {
  enum class Events { read, left_full, dropped };

  bool heartbeat = true;
  bool lease_valid = true;
  Events events_mode = Events::read;
  std::optional<rtc_run::DirectionStatusReporter> reporter;
  MeetingTimings timings = quick_timings();
  std::vector<peers::WsPeer*> heal_peers;
  // What the run's direction hears of the healing, by the notices' names.
  std::shared_ptr<ChannelHealing> healing = std::make_shared<ChannelHealing>();
  std::pair<providers::EventSender, async::chan::Receiver<providers::ProviderEvent>> direction =
      async::chan::bounded<providers::ProviderEvent>(8);

  std::vector<std::string> heard() {
    std::vector<std::string> names;
    while (auto event = direction.second.try_recv()) {
      names.emplace_back(
          providers::provider_notice_name(event->as<providers::ProviderEvent::Notice>().kind));
    }
    return names;
  }

  // Filled by run().
  LiveLease lease;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<async::chan::Sender<api::ClientMessage>> outgoing;
  PeerConnect heal_connect;
  std::vector<std::string> events;

  using Drive = std::function<async::Task<void>(LoopHarness&)>;

  void run(peers::WsPeer& first, Drive drive = {}) {
    if (!lease_valid) lease.revoke();
    healing->tell({direction.first});
    heal_connect.peers = heal_peers;
    auto outcome = async::block_on(body(first, std::move(drive)));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  }

  async::Task<void> body(peers::WsPeer& first, Drive drive) {
    PeerConnect connect;
    connect.peers = {&first};
    auto connecting = connect.connect()(meeting_url(first), {});
    auto connected = co_await std::move(connecting);
    EXPECT_TRUE(connected.has_value());
    if (!connected) co_return;
    auto [out_tx, out_rx] = async::chan::bounded<api::ClientMessage>(1);
    outgoing.emplace(std::move(out_tx));
    auto [ev_tx, ev_rx] = async::chan::bounded<MeetingEvent>(
        events_mode == Events::read ? kMeetingEventsCapacity : 1);
    if (events_mode == Events::left_full) {
      EXPECT_EQ(ev_tx.try_send(MeetingEvent(api::server::Preparing{})), chan::SendStatus::sent);
    }
    std::optional<async::chan::Receiver<MeetingEvent>> receiver(std::move(ev_rx));
    if (events_mode == Events::dropped) receiver.reset();
    MeetingControlInputs inputs{
        .channel = std::move(connected->stream),
        .heartbeat = heartbeat,
        .stop = stop,
        .outgoing = std::move(out_rx),
        .events = std::move(ev_tx),
        .reporter = reporter,
        .lease = lease.cell(),
        .recovery = {.url = "wss://node.example/m",
                     .headers = {},
                     .credential = std::make_shared<Guarded<std::string>>("token-2"),
                     .identity = meeting_identity(),
                     .output_cursor = std::make_shared<std::atomic<std::uint64_t>>(0),
                     .connect = heal_connect.connect()},
        .timings = timings,
        .healing = healing};
    const auto executor = async::unstranded(co_await boost::asio::this_coro::executor);
    auto loop = async::spawn(executor, rtc_run::meeting_control_loop(std::move(inputs)));
    std::optional<async::JoinHandle<void>> driver;
    if (drive) driver.emplace(async::spawn(executor, drive(*this)));
    if (events_mode == Events::left_full) {
      // Nothing is read while the task runs: the channel stays full.
      auto joining = loop.join();
      auto joined = co_await async::timeout(20s, std::move(joining));
      EXPECT_TRUE(joined.has_value()) << "the meeting task did not end";
      if (!joined) loop.abort();
    }
    if (receiver) {
      for (;;) {
        auto receiving = receiver->recv();
        auto bounded = async::timeout(20s, std::move(receiving));
        auto got = co_await std::move(bounded);
        EXPECT_TRUE(got.has_value()) << "the events did not end";
        if (!got || !*got) break;
        events.push_back(event_name(**got));
      }
    }
    if (events_mode != Events::left_full) {
      auto joining = loop.join();
      auto joined = co_await async::timeout(20s, std::move(joining));
      EXPECT_TRUE(joined.has_value()) << "the meeting task did not end";
      if (!joined) loop.abort();
    }
    if (driver) {
      driver->abort();
      auto ending = driver->join();
      (void)co_await std::move(ending);
    }
  }
};

// Waits (bounded) until `done` holds, between turns of the event loop.
async::Task<void> until(std::function<bool()> done) {
  auto waiting = velsor::test::wait_until_async(std::move(done));
  EXPECT_TRUE(co_await std::move(waiting));
}

TEST(MeetingTask, HeartbeatsBeginWithTheFirstActiveAndSilenceBeforeItIsNoError) {
  auto peer = meeting_peer({PeerAction::hold(),
                            PeerAction::text(active_text()),
                            PeerAction::await_exact(client_heartbeat_text(3))});
  LoopHarness h;
  // An error could not be healed: a heartbeat before the run is active would go unanswered
  // and end the task with a time-out.
  h.lease_valid = false;
  h.run(*peer, [&peer](LoopHarness& h) -> async::Task<void> {
    // Let a silence of several limits pass before the run becomes active.
    const auto silent_until = std::chrono::steady_clock::now() + 3 * h.timings.silence_limit;
    co_await until([silent_until] { return std::chrono::steady_clock::now() > silent_until; });
    peer->release();
    co_await until([&peer] { return peer->messages().size() >= 3; });
    h.stop->store(true);
  });
  EXPECT_EQ(h.events, std::vector<std::string>{"active"});
  const auto got = peer->messages();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(
      std::vector(got.begin(), got.begin() + 3),
      (std::vector{client_heartbeat_text(1), client_heartbeat_text(2), client_heartbeat_text(3)}));
}

TEST(MeetingTask, SilenceAfterActiveEndsTheTaskWithTimeOutAndNoCloseMessage) {
  auto peer = meeting_peer({PeerAction::text(active_text())});
  LoopHarness h;
  h.lease_valid = false;
  h.run(*peer);
  EXPECT_EQ(h.events, (std::vector<std::string>{"active", "failed:RTC_CONTROL_TIMEOUT"}));
  ASSERT_TRUE(peer->wait_for_ended(1));
  EXPECT_TRUE(peer->closes().empty());
  EXPECT_EQ(h.outgoing->try_send(api::client_message::Heartbeat{1}), chan::SendStatus::closed)
      << "the outgoing queue closes with the task";
}

// The node closes the meeting socket as the run's stop reaches it: once the stop flag is up
// the loss is the stop's doing, so the task ends without a failure and without healing.
TEST(MeetingTask, ASocketLostOnceTheRunIsStoppingEndsTheTaskWithoutAFailure) {
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping);
    auto peer = meeting_peer(
        {PeerAction::text(active_text()), PeerAction::hold(), PeerAction::drop_connection()});
    LoopHarness h;
    h.lease_valid = false;
    h.run(*peer, [stopping, &peer](LoopHarness& h) -> async::Task<void> {
      co_await until([&h] { return !h.events.empty(); });
      if (stopping) h.stop->store(true);
      peer->release();
    });
    ASSERT_FALSE(h.events.empty());
    EXPECT_EQ(h.events.back().starts_with("failed:"), !stopping) << h.events.back();
  }
}

TEST(MeetingTask, HeartbeatEchoesOutsideTheNegotiatedScopeEndTheTask) {
  struct Case {
    const char* name;
    bool heartbeat;
    std::vector<PeerAction> script;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no heartbeats negotiated",
       false,
       {PeerAction::text(active_text()), PeerAction::text(heartbeat_text(1))},
       {"active", "failed:RTC_HEARTBEAT_SCOPE"}},
      {"nonce 0",
       true,
       {PeerAction::text(active_text()),
        PeerAction::await_exact(client_heartbeat_text(1)),
        PeerAction::text(heartbeat_text(0))},
       {"active", "failed:RTC_HEARTBEAT_SCOPE"}},
      {"a nonce never sent",
       true,
       {PeerAction::text(active_text()),
        PeerAction::await_exact(client_heartbeat_text(1)),
        PeerAction::text(heartbeat_text(999))},
       {"active", "failed:RTC_HEARTBEAT_SCOPE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = meeting_peer(c.script);
    LoopHarness h;
    h.heartbeat = c.heartbeat;
    h.run(*peer);
    EXPECT_EQ(h.events, c.expected);
  }
}

TEST(MeetingTask, OnlyNewerEchoesAreSignsOfLife) {
  // Echo every heartbeat up to the 8th: the task lives well past its silence limit.
  std::vector<PeerAction> fresh{PeerAction::text(active_text())};
  // Echo nonce 1 again and again: only the first counts, so the silence limit ends the task
  // about 3 heartbeats later, long before the 8th.
  std::vector<PeerAction> stale{PeerAction::text(active_text())};
  for (std::uint64_t n = 1; n <= 8; ++n) {
    fresh.push_back(PeerAction::await_exact(client_heartbeat_text(n)));
    fresh.push_back(PeerAction::text(heartbeat_text(n)));
    stale.push_back(PeerAction::await_exact(client_heartbeat_text(n)));
    stale.push_back(PeerAction::text(heartbeat_text(1)));
  }
  auto contains = [](const std::vector<std::string>& messages, std::uint64_t nonce) {
    return std::find(messages.begin(), messages.end(), client_heartbeat_text(nonce)) !=
           messages.end();
  };
  {
    auto peer = meeting_peer(fresh);
    LoopHarness h;
    h.lease_valid = false;
    h.run(*peer);
    EXPECT_EQ(h.events, (std::vector<std::string>{"active", "failed:RTC_CONTROL_TIMEOUT"}));
    EXPECT_TRUE(contains(peer->messages(), 8));
  }
  {
    auto peer = meeting_peer(stale);
    LoopHarness h;
    h.lease_valid = false;
    h.run(*peer);
    EXPECT_EQ(h.events, (std::vector<std::string>{"active", "failed:RTC_CONTROL_TIMEOUT"}));
    EXPECT_FALSE(contains(peer->messages(), 7));
  }
}

// The program itself is held up (a frozen desktop, swapping, a debugger) while the service
// goes on answering: the loop's one thread sleeps, so no tick, read or write happens, and an
// echo may wait unread in the socket. Once it runs again, a healthy socket goes on; one that
// stopped answering during the hold-up is still found out.
TEST(MeetingTask, AHeldUpProgramJudgesTheSocketOnlyOnWhatItHearsOnceItRunsAgain) {
  struct Case {
    const char* name;
    double held_limits;     // how long the program is held up, in silence limits
    std::uint64_t answers;  // heartbeats the service echoes
    std::vector<std::string> expected;
  };
  const std::vector<std::string> lives{"active"};
  const std::vector<std::string> times_out{"active", "failed:RTC_CONTROL_TIMEOUT"};
  const Case cases[] = {
      {"a third of the limit", 1.0 / 3, 1000, lives},
      {"the limit", 1, 1000, lives},
      {"twice the limit", 2, 1000, lives},
      {"four times the limit", 4, 1000, lives},
      {"the service stopped answering meanwhile", 2, 2, times_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeerAction> script{PeerAction::text(active_text())};
    for (std::uint64_t n = 1; n <= c.answers; ++n) {
      script.push_back(PeerAction::await_exact(client_heartbeat_text(n)));
      script.push_back(PeerAction::text(heartbeat_text(n)));
    }
    auto peer = meeting_peer(script);
    LoopHarness h;
    // A time-out could not be healed: it would end the task and show in its events.
    h.lease_valid = false;
    const bool lives_on = c.expected == lives;
    h.run(*peer, [&c, &peer, lives_on](LoopHarness& h) -> async::Task<void> {
      // Held up just after the second heartbeat went out: its echo arrives meanwhile.
      co_await until([&peer] { return peer->messages().size() >= 2; });
      const auto held = std::chrono::duration_cast<std::chrono::nanoseconds>(
          h.timings.silence_limit * c.held_limits);
      std::this_thread::sleep_for(held);
      // Several silence limits of running again: any wrong judgement has been made by then.
      const auto watched_until = std::chrono::steady_clock::now() + 3 * h.timings.silence_limit;
      co_await until([watched_until] { return std::chrono::steady_clock::now() > watched_until; });
      if (lives_on) h.stop->store(true);
    });
    EXPECT_EQ(h.events, c.expected);
  }
}

TEST(MeetingTask, RecordsAreForwardedAndQueuedMessagesWrittenUntilTheStopFlag) {
  auto peer = meeting_peer({PeerAction::text(preparing_text()),
                            PeerAction::text(output_buffer_text()),
                            PeerAction::text(stopped_text()),
                            PeerAction::text(error_text("RTC_NODE_DRAINING")),
                            PeerAction::text(active_text()),
                            PeerAction::expect()});
  LoopHarness h;
  h.heartbeat = false;
  h.run(*peer, [&peer](LoopHarness& h) -> async::Task<void> {
    auto sending = h.outgoing->send(api::client_message::Ready{{Direction::Speak}});
    EXPECT_TRUE(co_await std::move(sending));
    co_await until([&peer] { return peer->messages().size() == 1; });
    // Every record forwarded before the flag is raised: the flag ends the task at its next turn.
    co_await until([&h] { return h.events.size() == 5; });
    h.stop->store(true);
  });
  EXPECT_EQ(h.events,
            (std::vector<std::string>{
                "preparing", "output_buffer", "stopped", "error:RTC_NODE_DRAINING", "active"}))
      << "a stopped or error record does not end the task; no error follows a stop";
  EXPECT_EQ(
      peer->messages(),
      std::vector{api::encode_client_message(api::client_message::Ready{{Direction::Speak}})});
  ASSERT_TRUE(peer->wait_for_ended(1));
  EXPECT_TRUE(peer->closes().empty()) << "no close message on a stop";
}

TEST(MeetingTask, AnOutputBufferEndsTheTaskOnAFullChannelAndIsDroppedOnAClosedOne) {
  {
    SCOPED_TRACE("full");
    auto peer = meeting_peer({PeerAction::text(output_buffer_text())});
    LoopHarness h;
    h.heartbeat = false;
    h.events_mode = LoopHarness::Events::left_full;
    h.run(*peer);
    EXPECT_EQ(h.events, std::vector<std::string>{"preparing"}) << "no error after it";
    ASSERT_TRUE(peer->wait_for_ended(1)) << "the task ended and dropped the socket";
  }
  {
    SCOPED_TRACE("closed");
    auto peer = meeting_peer({PeerAction::text(output_buffer_text()), PeerAction::expect()});
    LoopHarness h;
    h.heartbeat = false;
    h.events_mode = LoopHarness::Events::dropped;
    h.run(*peer, [&peer](LoopHarness& h) -> async::Task<void> {
      auto sending = h.outgoing->send(api::client_message::Heartbeat{5});
      EXPECT_TRUE(co_await std::move(sending));
      co_await until([&peer] { return peer->messages().size() == 1; });
      h.stop->store(true);
    });
    EXPECT_EQ(peer->messages(), std::vector{client_heartbeat_text(5)}) << "the task went on";
  }
}

TEST(MeetingTask, DirectionStatusGoesToTheReporterAndNeedsOne) {
  const auto status = status_text("listen", 1, R"({"state":"retrying","attempt":1,"total":3})");
  {
    SCOPED_TRACE("no reporter");
    auto peer = meeting_peer({PeerAction::text(status)});
    LoopHarness h;
    h.run(*peer);
    EXPECT_EQ(h.events, std::vector<std::string>{"failed:RTC_STATUS_UNNEGOTIATED"});
  }
  {
    SCOPED_TRACE("a reporter");
    auto peer = meeting_peer({PeerAction::text(status), PeerAction::text(stopped_text())});
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(4);
    LoopHarness h;
    h.heartbeat = false;
    h.reporter.emplace();
    h.reporter->directions.push_back({Direction::Listen, tx});
    h.reporter->unavailable = std::make_shared<std::atomic<std::uint8_t>>(0);
    h.reporter->status_event = [](const api::DirectionStatus& s) {
      return providers::ProviderEvent{providers::ProviderEvent::DirectionStatus{s}};
    };
    h.run(*peer, [](LoopHarness& h) -> async::Task<void> {
      co_await until([&h] { return !h.events.empty(); });
      h.stop->store(true);
    });
    EXPECT_EQ(h.events, std::vector<std::string>{"stopped"}) << "the status is not forwarded";
    auto event = rx.try_recv();
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(event->is<providers::ProviderEvent::DirectionStatus>());
  }
}

// Shuts the sending side of this process's connection to `port`, as a network that cut it
// leaves it for the next write alone: the write fails at once, while the read waits on.
bool shut_writes_to(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
    return shutdown(fd, SHUT_WR) == 0;
  }
  return false;
}

// A lost connection is found by whichever comes first, the read or the next write: found by a
// heartbeat's write, it is healed as one found by the read.
TEST(MeetingTask, ASocketFoundLostByAWriteIsHealedAsOneFoundByTheRead) {
  log::LogCapture capture;
  // The service hears the first heartbeat and then nothing more: it neither reads nor closes,
  // so only the next write can find the connection gone.
  auto first = meeting_peer({PeerAction::text(active_text()),
                             PeerAction::await_exact(client_heartbeat_text(1)),
                             PeerAction::hold()});
  auto second = meeting_peer(
      {PeerAction::expect(), PeerAction::text(active_text()), PeerAction::text(stopped_text())});
  LoopHarness h;
  h.heal_peers = {second.get()};
  h.run(*first, [&first](LoopHarness& h) -> async::Task<void> {
    co_await until([&first] { return first->messages().size() >= 1; });
    EXPECT_TRUE(shut_writes_to(first->port())) << "no connection to the first peer";
    co_await until([&h] { return h.events.size() == 2; });
    h.stop->store(true);
  });
  first->release();
  EXPECT_EQ(h.events, (std::vector<std::string>{"active", "stopped"}));
  EXPECT_EQ(h.heal_connect.calls->load(), 1);
  EXPECT_EQ(capture.texts_starting_with("VELSOR_RTC_MEETING_CONTROL").size(), 1u);
}

TEST(MeetingTask, ASilentOrClosedSocketIsHealedWhileHeartbeatsAndTheLeaseAllowIt) {
  struct Case {
    const char* name;
    std::vector<PeerAction> first;  // the socket that fails
    async::Duration heartbeat_period;
    bool heartbeat;
    bool lease_valid;
    bool heal_confirms;
    std::vector<std::string> expected;
    int heal_attempts;
    std::vector<std::string> heard;  // by the run's direction
  };
  // The peer drops the socket once it has the first heartbeat; the next one is an hour away,
  // so no write can fail before the loss is read.
  const std::vector<PeerAction> closes{
      PeerAction::text(active_text()), PeerAction::expect(), PeerAction::drop_connection()};
  const std::vector<PeerAction> closes_at_once{PeerAction::text(active_text()),
                                               PeerAction::drop_connection()};
  const std::vector<PeerAction> silent{PeerAction::text(active_text())};
  const std::vector<PeerAction> garbled{PeerAction::text(active_text()),
                                        PeerAction::text("{garbled")};
  const Case cases[] = {
      {"closed", closes, 1h, true, true, true, {"active", "stopped"}, 1, {"healing", "healed"}},
      {"silent", silent, 100ms, true, true, true, {"active", "stopped"}, 1, {"healing", "healed"}},
      {"the recovery fails: the first error stands",
       closes,
       1h,
       true,
       true,
       false,
       {"active", "failed:RTC_CONTROL_CLOSED"},
       1,
       {"healing"}},
      {"no valid lease",
       closes,
       1h,
       true,
       false,
       true,
       {"active", "failed:RTC_CONTROL_CLOSED"},
       0,
       {}},
      {"no heartbeats negotiated",
       closes_at_once,
       1h,
       false,
       true,
       true,
       {"active", "failed:RTC_CONTROL_CLOSED"},
       0,
       {}},
      {"a garbled record is never healed",
       garbled,
       1h,
       true,
       true,
       true,
       {"active", "failed:RTC_CONTROL_FRAME"},
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture capture;
    auto first = meeting_peer(c.first);
    auto second = meeting_peer(
        {PeerAction::expect(), PeerAction::text(active_text()), PeerAction::text(stopped_text())},
        c.heal_confirms);
    LoopHarness h;
    h.heartbeat = c.heartbeat;
    h.timings.heartbeat_period = c.heartbeat_period;
    h.lease_valid = c.lease_valid;
    h.heal_peers = {second.get()};
    const bool heals = c.expected.back() == "stopped";
    LoopHarness::Drive drive;
    if (heals) {
      drive = [](LoopHarness& h) -> async::Task<void> {
        co_await until([&h] { return h.events.size() == 2; });
        h.stop->store(true);
      };
    }
    h.run(*first, drive);
    EXPECT_EQ(h.events, c.expected);
    EXPECT_EQ(h.heal_connect.calls->load(), c.heal_attempts);
    EXPECT_EQ(capture.texts_starting_with("VELSOR_RTC_MEETING_CONTROL").size(), heals ? 1u : 0u);
    EXPECT_EQ(h.heard(), c.heard);
  }
}

}  // namespace
}  // namespace velsor::managed_run::meeting_test
