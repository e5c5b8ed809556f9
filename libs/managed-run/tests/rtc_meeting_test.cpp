// A run's shared state and its direction handles: creation, the shared run start, lost
// directions, the preparation check, the small helpers, and the input queue with its
// back-pressure.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "media_fixture.hpp"
#include "velsor/async/time.hpp"
#include "velsor/managed-run/preparation.hpp"
#include "velsor/managed-run/run_codes.hpp"

namespace velsor::managed_run {
namespace {

using namespace testing;

// The defaults describe one matching request: target "en", source "zh", first byte 3, second byte
// 0. Tests change one of them to get a scope that no longer fits the run.
DirectionScope scope(std::uint8_t direction, std::string target = "en",
                     std::optional<std::string> source = "zh", std::uint8_t first = 3) {
  return DirectionScope{std::move(target), std::move(source), first, 0, direction};
}
// Carries over the values a connect presents for comparison with the run's own scope. The
// direction is left out because the handle already has it.
DirectionStartRequest request_of(const DirectionScope& s) {
  return DirectionStartRequest{s.first_text, s.second_text, s.first_byte, s.second_byte};
}

// Blocks until the task has ended and takes off the outer result that block_on adds, so a failure
// of the task itself comes back as a value to check.
template <class T>
T run(async::Task<T> task) {
  auto out = async::block_on(std::move(task));
  EXPECT_TRUE(out.has_value());
  return std::move(*out);
}

std::string text(const Result<void, providers::EngineError>& r) {
  return r ? "ok" : r.error().to_string();
}

// A meeting whose run start is scripted and whose stops and live-run releases are counted.
struct MeetingFixture : AccountFixture {
  // Creation refuses an account without a profile, so the fixture starts signed in.
  MeetingFixture() { sign_in(); }

  // The hooks capture this and the clock is passed as a raw pointer, so the fixture must outlive
  // each meeting made from this setup. The null owner is enough for creation to succeed, and the
  // scripted run start does not touch it.
  RtcMeetingSetup setup() {
    RtcMeetingSetup s{account};
    s.rtc_owner = [] { return rtc::RtcResult<std::shared_ptr<rtc::RtcOwner>>(nullptr); };
    s.voice_for = [](std::uint8_t) {
      return Result<std::optional<std::string>, providers::EngineError>("voice-a");
    };
    s.clock = clock.get();
    // Like the real run start, it may wait for every direction of the run to register first.
    s.hooks.run_start =
        [this](std::shared_ptr<RtcMeeting> m) -> async::Task<Result<void, providers::EngineError>> {
      ++starts;
      // One bit per scope: two scopes give (1 << 2) - 1 = 3, one scope gives 1.
      const auto all = static_cast<std::uint8_t>((1u << m->scopes.size()) - 1);
      // Subscribing before the first look means that a direction registering between the look and
      // the wait still wakes changed().
      auto registered = m->started_directions.subscribe();
      while (wait_for_all && registered.borrow() != all) {
        if (!co_await registered.changed()) break;
      }
      co_return start_result;
    };
    // Audio calls look at run_stop, so the hook sets the flag itself; with the count alone they
    // would go on as if the run were live.
    s.hooks.request_run_stop = [this](RtcMeeting& m) {
      m.run_stop->store(true);
      ++stops;
    };
    s.hooks.announce_direction_lost = [this](providers::EventSender, std::uint32_t d) {
      announced.push_back(d);
    };
    s.hooks.release_live_run = [this] { ++releases; };
    return s;
  }
  std::shared_ptr<RtcMeeting> meeting(std::vector<DirectionScope> scopes = {scope(kSpeak),
                                                                            scope(kListen)}) {
    auto made = create_rtc_meeting(setup(), std::move(scopes));
    EXPECT_TRUE(made) << (made ? std::string() : made.error().to_string());
    return made ? *made : nullptr;
  }
  // A control state with a granted lease and a published input queue of `directions`.
  InputQueueReceiver make_ready(RtcMeeting& m, std::size_t directions = 1) {
    // The control is kept in the fixture as well as in the meeting, so a test can take the lease
    // back later. The caller gets the receiving end, and taking an entry from it is what makes
    // room in a full queue.
    control = granted_control();
    m.connections->lock()->control = control;
    auto [tx, rx] = make_input_queue(directions);
    publish_input_queue(m, std::move(tx));
    return std::move(rx);
  }

  std::atomic<int> starts{0}, stops{0}, releases{0};
  bool wait_for_all = false;
  Result<void, providers::EngineError> start_result;
  std::vector<std::uint32_t> announced;
  std::shared_ptr<providers::RtcControl> control;
};

// create_rtc_meeting takes on the duty to release the live run as soon as it is called: a refusal
// releases it at once, a success when the meeting goes.
TEST(RtcMeeting, CreationRefusalsGiveTheLiveRunTokenBack) {
  struct Case {
    const char* what;
    std::function<void(MeetingFixture&, RtcMeetingSetup&, std::vector<DirectionScope>&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no scope", [](auto&, auto&, auto& scopes) { scopes.clear(); }, "RTC_DIRECTION_SCOPE"},
      {"first bytes differ",
       [](auto&, auto&, auto& scopes) { scopes[1].first_byte = 4; },
       "RTC_START_SCOPE_CHANGED"},
      {"signed out",
       [](MeetingFixture& f, auto&, auto&) { f.account.state()->lock()->profile.reset(); },
       logged(texts::NoticeKind::sign_in_first)},
      {"no RTC installation",
       [](auto&, RtcMeetingSetup& s, auto&) {
         s.rtc_owner = [] {
           return rtc::RtcResult<std::shared_ptr<rtc::RtcOwner>>(
               rtc::rtc_fail("RTC_NOT_CONFIGURED"));
         };
       },
       "RTC_NOT_CONFIGURED"},
      {"voice check refuses",
       [](auto&, RtcMeetingSetup& s, auto&) {
         s.voice_for = [](std::uint8_t) {
           return Result<std::optional<std::string>, providers::EngineError>(
               std::unexpected(run_code_error("RTC_PROVIDER_UNSUPPORTED")));
         };
       },
       "RTC_PROVIDER_UNSUPPORTED"},
  };
  for (const Case& c : cases) {
    // A new fixture per case starts releases at zero, so the count of 1 belongs to this refusal
    // alone.
    MeetingFixture f;
    auto setup = f.setup();
    std::vector<DirectionScope> scopes{scope(kSpeak), scope(kListen)};
    c.change(f, setup, scopes);
    auto made = create_rtc_meeting(std::move(setup), std::move(scopes));
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error().to_string(), c.error) << c.what;
    EXPECT_EQ(f.releases, 1) << c.what;
  }

  MeetingFixture f;
  auto m = f.meeting();
  EXPECT_EQ(m->voice, "voice-a");
  // The form of a version 4 UUID in lower case: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      m->request_id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The second meeting is a temporary that dies at the end of this statement and gives its own
  // release; m is still held and has given none yet.
  EXPECT_NE(m->request_id, f.meeting()->request_id);
  EXPECT_EQ(f.releases, 1);  // the second meeting above is gone
  m.reset();
  EXPECT_EQ(f.releases, 2);
}

TEST(RtcMeeting, BothDirectionsShareOneRunStart) {
  for (bool succeed : {true, false}) {
    MeetingFixture f;
    // The start now returns only when both bits are set. Each connect must therefore register its
    // direction before it waits for the shared start, or the start and the connects would wait for
    // each other.
    f.wait_for_all = true;
    if (!succeed)
      f.start_result = std::unexpected(providers::EngineError::protocol("RTC_CREATE_FAILED"));
    auto m = f.meeting();
    RtcDirectionHandle speak(m, kSpeak), listen(m, kListen);
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(4);
    // The coroutine lambda has a name so that its captures live until run has returned; the
    // coroutine reads them after its suspensions.
    auto both = [&]() -> async::Task<std::pair<std::string, std::string>> {
      auto ex = co_await boost::asio::this_coro::executor;
      // Both connects are spawned before either is joined. Joining the first before spawning the
      // second would hang, because the start waits for the second direction to register.
      auto first = async::spawn(ex, speak.connect(request_of(scope(kSpeak)), tx));
      auto second = async::spawn(ex, listen.connect(request_of(scope(kListen)), tx));
      auto a = co_await first.join();
      auto b = co_await second.join();
      co_return std::pair{text(*a), text(*b)};
    };
    auto [a, b] = run(both());
    const std::string expected = succeed ? "ok" : "RTC_CREATE_FAILED";
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    EXPECT_EQ(f.starts, 1);
    // Both connects report the failure, yet the run is stopped and released once, not once per
    // direction. The handles are still alive here, so this comes from the failed start and not
    // from their destruction.
    EXPECT_EQ(f.stops, succeed ? 0 : 1);
    EXPECT_EQ(f.releases, succeed ? 0 : 1);
    // Both direction bits, 1 | 2 = 3; a failed start does not clear them.
    EXPECT_EQ(m->started_directions.borrow(), 3);
  }
}

TEST(RtcMeeting, ConnectRefusals) {
  MeetingFixture f;
  auto m = f.meeting();
  auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(4);
  RtcDirectionHandle speak(m, kSpeak);
  auto other = scope(kSpeak, "fr");
  // A refused scope does not use the handle up: the same speak handle connects further down.
  EXPECT_EQ(text(run(speak.connect(request_of(other), tx))), "RTC_START_SCOPE_CHANGED");
  // A missing source counts as different from "zh", not as a match for whatever the run has.
  auto unknown_source = scope(kSpeak, "en", std::nullopt);
  RtcDirectionHandle speak2(m, kSpeak);
  EXPECT_EQ(text(run(speak2.connect(request_of(unknown_source), tx))), "RTC_START_SCOPE_CHANGED");

  EXPECT_EQ(text(run(speak.connect(request_of(scope(kSpeak)), tx))), "ok");
  // A started handle never connects again; reconnect stops the run first.
  EXPECT_EQ(text(run(speak.connect(request_of(scope(kSpeak)), tx))), "RTC_START_CANCELLED");
  // The direction is taken, not just the handle: a new handle with the right scope is refused as
  // well.
  RtcDirectionHandle speak3(m, kSpeak);
  EXPECT_EQ(text(run(speak3.connect(request_of(scope(kSpeak)), tx))),
            "RTC_DIRECTION_ALREADY_STARTED");
  EXPECT_EQ(text(run(speak.reconnect(request_of(scope(kSpeak)), tx))), "RTC_START_CANCELLED");
  EXPECT_EQ(f.stops, 1);
  RtcDirectionHandle listen(m, kListen);
  // Listen had not started, but the stop holds for the whole run. starts stays at 1, so a connect
  // after the stop does not begin another run start.
  EXPECT_EQ(text(run(listen.connect(request_of(scope(kListen)), tx))), "RTC_START_CANCELLED");
  EXPECT_EQ(f.starts, 1);
}

TEST(RtcMeeting, ALostDirectionFailsItsConnectAndCannotStopTheRun) {
  MeetingFixture f;
  auto m = f.meeting();
  m->unavailable->fetch_or(direction_bit(kListen));
  auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(4);
  // Held by pointer so that the test can destroy the handles one at a time and see what each
  // destruction does to the run.
  auto speak = std::make_unique<RtcDirectionHandle>(m, kSpeak);
  auto listen = std::make_unique<RtcDirectionHandle>(m, kListen);
  EXPECT_EQ(text(run(speak->connect(request_of(scope(kSpeak)), tx))), "ok");
  auto lost = run(listen->connect(request_of(scope(kListen)), tx));
  EXPECT_EQ(text(lost), "RTC_LISTEN_UNAVAILABLE");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().reason(), providers::FailureReason::listen_unavailable);
  // Listen is lost already, so the end of its handle leaves speak running. Speak is the direction
  // that remains: the end of its handle stops the run and releases it, although m still holds the
  // meeting.
  listen.reset();
  EXPECT_EQ(f.stops, 0);
  EXPECT_EQ(f.releases, 0);
  speak.reset();
  EXPECT_EQ(f.stops, 1);
  EXPECT_EQ(f.releases, 1);
  m.reset();
  EXPECT_EQ(f.releases, 1);  // exactly once over the run's life
}

TEST(RtcMeeting, LostDirections) {
  AccountFixture a;
  auto make_entries = [] {
    std::vector<RunningEntry> entries;
    for (std::uint32_t d : {kSpeak, kListen}) {
      // Only the sender is kept and its receiver goes at once, so nothing can be read from an
      // entry; the test sees announcements through the context's hook.
      entries.push_back(
          RunningEntry{d, {}, async::chan::bounded<providers::ProviderEvent>(1).first});
    }
    return entries;
  };
  std::vector<std::uint32_t> announced;
  LostDirectionContext context{
      std::make_shared<std::atomic<std::uint8_t>>(0),
      std::make_shared<Guarded<ConnectionList>>(),
      {0, 1},
      [&](providers::EventSender, std::uint32_t d) { announced.push_back(d); },
      nullptr};
  auto entries = make_entries();
  // Direction 2 is not among the context's {0, 1}. The refusal leaves the entries alone: one of
  // the two is still there after speak is removed below.
  EXPECT_EQ(mark_direction_lost(entries, context, 2).error().to_string(), "RTC_OUTPUT_SCOPE");
  ASSERT_TRUE(mark_direction_lost(entries, context, kSpeak));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].direction, kListen);
  EXPECT_EQ(context.unavailable->load(), 1);
  // Again: nothing to do, no second announcement.
  EXPECT_TRUE(mark_direction_lost(entries, context, kSpeak));
  EXPECT_EQ(announced, std::vector<std::uint32_t>{kSpeak});

  // A direction that never ran and was not lost before is out of scope.
  std::vector<RunningEntry> none;
  LostDirectionContext fresh{std::make_shared<std::atomic<std::uint8_t>>(0),
                             std::make_shared<Guarded<ConnectionList>>(),
                             {0, 1},
                             {},
                             nullptr};
  // The bit makes the difference to the repeated call above: there speak's bit was set, so a
  // missing entry was fine; here listen's bit is clear and the missing entry is an error. The
  // announce hook is empty, so this path must not call it.
  EXPECT_EQ(mark_direction_lost(none, fresh, kListen).error().to_string(), "RTC_OUTPUT_SCOPE");

  // Polling applies the bits; with none left the run is over.
  EXPECT_TRUE(poll_direction_leases(entries, context));
  context.unavailable->fetch_or(direction_bit(kListen));
  EXPECT_EQ(poll_direction_leases(entries, context).error().to_string(),
            "RTC_ALL_DIRECTIONS_UNAVAILABLE");
  EXPECT_EQ(announced, (std::vector<std::uint32_t>{kSpeak, kListen}));
}

TEST(RtcMeeting, PreparationCheck) {
  using api::Server;
  auto error = [](std::string code) { return MeetingEvent(Server(api::server::Error{code})); };
  auto preparing = MeetingEvent(Server(api::server::Preparing{}));
  struct Case {
    const char* what;
    std::vector<MeetingEvent> items;
    bool close;
    std::string outcome;
  };
  // An empty queue is no failure while the sender lives. Once the sender has gone, the check first
  // reads what is queued and then reports the closing, so the last row gets past its preparing
  // record.
  const std::vector<Case> cases = {
      {"nothing yet", {}, false, "ok"},
      {"preparing", {preparing, preparing}, false, "ok"},
      {"stopped",
       {preparing, MeetingEvent(Server(api::server::Stopped{}))},
       false,
       "RTC_PREPARATION_STOPPED"},
      {"plain code", {error("NODE_BUSY_2")}, false, "NODE_BUSY_2"},
      {"64-character code", {error(std::string(64, 'A'))}, false, std::string(64, 'A')},
      {"65-character code", {error(std::string(65, 'A'))}, false, "RTC_PREPARATION_FAILED"},
      {"lower-case code", {error("Node_busy")}, false, "RTC_PREPARATION_FAILED"},
      {"output buffer",
       {MeetingEvent(Server(api::server::OutputBuffer{}))},
       false,
       "RTC_PREPARATION_FAILED"},
      {"the socket task's error",
       {MeetingEvent(std::unexpected(providers::EngineError::network("RTC_MEDIA_CONNECT")))},
       false,
       "RTC_MEDIA_CONNECT"},
      {"closed", {}, true, "RTC_CONTROL_CLOSED"},
      {"closed after preparing", {preparing}, true, "RTC_CONTROL_CLOSED"},
  };
  for (const Case& c : cases) {
    auto [tx, rx] = async::chan::bounded<MeetingEvent>(kMeetingEventsCapacity);
    for (const auto& item : c.items) ASSERT_EQ(tx.try_send(item), chan::SendStatus::sent);
    if (c.close) {
      auto gone = std::move(tx);
    }
    auto checked = check_preparation(rx);
    EXPECT_EQ(checked ? "ok" : checked.error().to_string(), c.outcome) << c.what;
  }

  // The meeting task's failure comes out as it went in: its kind and reason decide what follows.
  {
    const auto lost =
        providers::EngineError::network("socket reset", providers::FailureReason::connection_lost);
    auto [tx, rx] = async::chan::bounded<MeetingEvent>(kMeetingEventsCapacity);
    ASSERT_EQ(tx.try_send(MeetingEvent(std::unexpected(lost))), chan::SendStatus::sent);
    EXPECT_EQ(check_preparation(rx).error(), lost);
  }

  // Sixteen preparing records at most per check; the rest stays queued.
  auto [tx, rx] = async::chan::bounded<MeetingEvent>(kMeetingEventsCapacity);
  // 18 preparing records and one stop make 19. The first check takes 16 and succeeds without
  // seeing the stop, which leaves 3; the second takes the last two preparing records and meets the
  // stop.
  for (int i = 0; i < 18; ++i) ASSERT_EQ(tx.try_send(preparing), chan::SendStatus::sent);
  ASSERT_EQ(tx.try_send(MeetingEvent(Server(api::server::Stopped{}))), chan::SendStatus::sent);
  EXPECT_TRUE(check_preparation(rx));
  EXPECT_EQ(rx.len(), 3u);
  EXPECT_EQ(check_preparation(rx).error(), run_code_error(kPreparationStopped));
}

TEST(RtcMeeting, EndpointAndRequestDirections) {
  // https becomes wss and http becomes ws, the port and path are kept, and an empty path becomes
  // "/". An address that is wss already is refused like any other scheme.
  const std::pair<const char*, const char*> endpoints[] = {
      {"https://node.example:8443/base/path", "wss://node.example:8443/base/path"},
      {"http://127.0.0.1:9000/", "ws://127.0.0.1:9000/"},
      {"https://node.example", "wss://node.example/"},
      {"ftp://node.example/", "RTC_ENDPOINT"},
      {"wss://node.example/", "RTC_ENDPOINT"},
      {"not an address", "RTC_ENDPOINT"},
  };
  for (const auto& [base, expected] : endpoints) {
    auto got = endpoint_from_node(base);
    EXPECT_EQ(got ? *got : got.error(), expected) << base;
  }

  const std::vector<DirectionScope> scopes{scope(kListen, "ja", "en"),
                                           scope(kSpeak, "en", std::nullopt)};
  EXPECT_EQ(create_request_directions(scopes, std::nullopt).error(),
            run_code_error(kSourceLanguage));
  // The text "venue" is not in the result: giving it lets a missing source through, which then
  // goes out as "auto". Listen keeps its own source "en", and the order of the scopes is kept.
  EXPECT_EQ(*create_request_directions(scopes, std::string("venue")),
            (std::vector<RequestDirection>{{kListen, "ja", "en"}, {kSpeak, "en", "auto"}}));
}

TEST(RtcInputQueue, RefusalsBeforeTheQueue) {
  struct Case {
    const char* what;
    std::function<void(MeetingFixture&, RtcMeeting&)> arrange;
    std::function<providers::AudioChunk()> block;
    const char* error;
  };
  // The first rows build the state up: no control, then control without a queue, then a ready run
  // with one thing taken away. The format rows arrange nothing, so a wrong format is reported
  // ahead of the missing control state.
  const Case cases[] = {
      {"no control state yet", [](auto&, auto&) {}, [] { return input_block(); }, "RTC_NOT_READY"},
      {"no queue yet",
       [](MeetingFixture& f, RtcMeeting& m) {
         m.connections->lock()->control = f.granted_control();
       },
       [] { return input_block(); },
       "RTC_NOT_READY"},
      {"lease taken back",
       [](MeetingFixture& f, RtcMeeting& m) {
         f.make_ready(m);
         (*f.control->state().lock())->revoke();
       },
       [] { return input_block(); },
       "RTC_INPUT_REVOKED"},
      {"direction lost",
       [](MeetingFixture& f, RtcMeeting& m) {
         f.make_ready(m);
         m.unavailable->fetch_or(direction_bit(kSpeak));
       },
       [] { return input_block(); },
       "RTC_SPEAK_UNAVAILABLE"},
      {"run stopped",
       [](MeetingFixture& f, RtcMeeting& m) {
         f.make_ready(m);
         m.run_stop->store(true);
       },
       [] { return input_block(); },
       "RTC_INPUT_CLOSED"},
      {"stereo",
       [](auto&, auto&) {},
       [] { return input_block(640, kInputRate, 2); },
       "RTC_INPUT_FORMAT"},
      {"48 kHz", [](auto&, auto&) {}, [] { return input_block(320, 48000); }, "RTC_INPUT_FORMAT"},
  };
  for (const Case& c : cases) {
    // Both ways in must refuse alike. A send comes back here without a clock change, because none
    // of these refusals is one that waiting for room could cure.
    for (bool wait : {false, true}) {
      MeetingFixture f;
      auto m = f.meeting();
      std::optional<InputQueueReceiver> keep;
      c.arrange(f, *m);
      RtcDirectionHandle speak(m, kSpeak);
      auto r = wait ? run(speak.send_audio(c.block())) : speak.push_audio(c.block());
      EXPECT_EQ(text(r), c.error) << c.what << (wait ? " (send)" : " (push)");
      // Only the lost direction carries the reason that leaves the other one translating.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().reason() == providers::FailureReason::speak_unavailable,
                std::string_view(c.error) == "RTC_SPEAK_UNAVAILABLE")
          << c.what;
    }
  }

  log::LogCapture logs;
  MeetingFixture f;
  auto m = f.meeting();
  auto rx = f.make_ready(*m);
  RtcDirectionHandle speak(m, kSpeak);
  // The run is ready and the rate and channel count are right, so the size of 640 bytes is what
  // gets this block refused; the log line gives all three values.
  EXPECT_EQ(text(speak.push_audio(input_block(640))), "RTC_INPUT_FORMAT");
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_INPUT_FORMAT"),
            std::vector<std::string>{"VELSOR_RTC_INPUT_FORMAT rate=16000 channels=1 bytes=640"});
  EXPECT_EQ(rx.len(), 0u);
}

TEST(RtcInputQueue, PushNeverWaits) {
  log::LogCapture logs;
  MeetingFixture f;
  auto m = f.meeting({scope(kSpeak)});
  auto rx = f.make_ready(*m);
  RtcDirectionHandle speak(m, kSpeak);
  const auto block = input_block();
  // Fills the queue of a one-direction run to its last place: 20 blocks, the capacity that the
  // waiting log line reports further down.
  for (std::size_t i = 0; i < kInputBlocksPerDirection; ++i) {
    ASSERT_EQ(text(speak.push_audio(block)), "ok") << i;
  }
  // One block more is refused at once. The refusal is also recorded as the run's reason, but it
  // writes no queue line; those come from a send that waits.
  EXPECT_EQ(text(speak.push_audio(block)), "RTC_INPUT_BACKPRESSURE");
  EXPECT_TRUE(logs.texts_starting_with("VELSOR_RTC_INPUT_QUEUE").empty());
  // The entry carries the caller's buffer, its direction and a current lease ticket.
  auto entry = rx.try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->block, block.pcm);
  EXPECT_EQ(entry->direction, kSpeak);
  EXPECT_TRUE(lease::ClientLease::is_current(entry->lease, f.clock->now()));
  // The recorded reason alone refuses nothing, but a stopped run reports it.
  EXPECT_EQ(text(speak.push_audio(block)), "ok");
  // A stopped run with nothing recorded answers RTC_INPUT_CLOSED, as in the refusal table above;
  // here the back-pressure recorded earlier takes its place.
  m->run_stop->store(true);
  EXPECT_EQ(text(speak.push_audio(block)), "RTC_INPUT_BACKPRESSURE");
}

// Fills the queue, then starts send audio on a runtime; the test drives the clock.
struct Waiting : MeetingFixture {
  // Members are initialised in the order they are declared, so m must stay ahead of rx, whose
  // queue is published into it, and of speak.
  Waiting() : m(meeting({scope(kSpeak)})), rx(make_ready(*m)), speak(m, kSpeak) {
    for (std::size_t i = 0; i < kInputBlocksPerDirection; ++i) {
      EXPECT_TRUE(speak.push_audio(input_block()));
    }
  }
  async::JoinHandle<Result<void, providers::EngineError>> send() {
    // The send runs on the runtime and uses this fixture's handle, so a test should take its
    // outcome before the fixture goes.
    return runtime.spawn(speak.send_audio(input_block()));
  }
  std::string outcome(async::JoinHandle<Result<void, providers::EngineError>>& handle) {
    // Three layers lie over the send's own result: block_on, the timeout and the join. The first
    // two both come out as "did not end", and the bound keeps a stuck send from hanging the test.
    auto joined = async::block_on(async::timeout(kBound, handle.join()));
    if (!joined || !*joined) return "did not end";
    if (!**joined) return "join failed";
    return text(***joined);
  }
  // Whether a send is in its back-pressure wait: it reads the clock on every pass.
  bool waiting() {
    // Twelve reads beyond the present count mean that the send keeps looping. This is how a test
    // recognises a later wait of the same run, which writes no log line.
    const auto base = clock->reads.load();
    return velsor::test::wait_until([&] { return clock->reads.load() >= base + 12; }, kBound);
  }
  bool logged(const log::LogCapture& logs, std::size_t lines) {
    return velsor::test::wait_until(
        [&] { return logs.texts_starting_with("VELSOR_RTC_INPUT_QUEUE").size() >= lines; }, kBound);
  }

  std::shared_ptr<RtcMeeting> m;
  InputQueueReceiver rx;
  RtcDirectionHandle speak;
  // Declared last, so it is destroyed first, while the handle, queue and meeting that its tasks
  // use still exist.
  async::Runtime runtime = std::move(*async::Runtime::start("input-test", 1));
};

TEST(RtcInputQueue, SendWaitsForRoomAndLogsOnlyTheRunsFirstWait) {
  log::LogCapture logs;
  Waiting f;
  auto first = f.send();
  // The waiting line shows that the send has noted its start time. If the clock moved before that,
  // the wait would begin later and waited_ms would come out too small.
  ASSERT_TRUE(f.logged(logs, 1));
  // The clock moves before room is made; the other way round, the send could resume with less than
  // 1500 ms on record. 1500 ms also stays under the two-second limit.
  f.clock->advance(1500ms);
  ASSERT_TRUE(f.rx.try_recv());
  EXPECT_EQ(f.outcome(first), "ok");
  const auto lines = logs.texts_starting_with("VELSOR_RTC_INPUT_QUEUE");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "VELSOR_RTC_INPUT_QUEUE state=waiting unix_ms=1700001000000 capacity_blocks=20");
  EXPECT_EQ(lines[1], "VELSOR_RTC_INPUT_QUEUE state=resumed unix_ms=1700001001500 waited_ms=1500");
  // A later episode of the same run waits as long but writes nothing.
  auto second = f.send();
  // There is no line to wait for this time, so the clock reads tell when the second send is
  // waiting. The first send's block filled the queue again, so this one has to wait.
  ASSERT_TRUE(f.waiting());
  f.clock->advance(1000ms);
  ASSERT_TRUE(f.rx.try_recv());
  EXPECT_EQ(f.outcome(second), "ok");
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_INPUT_QUEUE").size(), 2u);
}

TEST(RtcInputQueue, SendGivesUpAfterTwoSeconds) {
  log::LogCapture logs;
  Waiting f;
  auto waiting = f.send();
  ASSERT_TRUE(f.logged(logs, 1));
  // The two steps add up to exactly 2000 ms, so the send gives up on reaching the limit, not only
  // after passing it.
  f.clock->advance(1999ms);
  f.clock->advance(1ms);
  EXPECT_EQ(f.outcome(waiting), "RTC_INPUT_BACKPRESSURE");
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_INPUT_QUEUE").back(),
            "VELSOR_RTC_INPUT_QUEUE state=timeout unix_ms=1700001002000 waited_ms=2000");
  // Every later refusal reports the recorded reason; a drained queue takes blocks again.
  EXPECT_EQ(text(f.speak.push_audio(input_block())), "RTC_INPUT_BACKPRESSURE");
  // Makes room for one block. The push that follows succeeds although the time-out is still
  // recorded, since the run was not stopped.
  ASSERT_TRUE(f.rx.try_recv());
  EXPECT_EQ(text(f.speak.push_audio(input_block())), "ok");
}

TEST(RtcInputQueue, AWaitEndsWhenTheRunChanges) {
  struct Case {
    const char* what;
    std::function<void(Waiting&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"run stopped", [](Waiting& f) { f.m->run_stop->store(true); }, "RTC_INPUT_CLOSED"},
      {"direction lost",
       [](Waiting& f) { f.m->unavailable->fetch_or(direction_bit(kSpeak)); },
       "RTC_SPEAK_UNAVAILABLE"},
      {"account switched",
       [](Waiting& f) { f.sign_in("u2"); },
       logged(texts::NoticeKind::binding_account_switched)},
      {"lease taken back",
       [](Waiting& f) { (*f.control->state().lock())->revoke(); },
       "RTC_INPUT_REVOKED"},
  };
  for (const Case& c : cases) {
    log::LogCapture logs;
    Waiting f;
    auto waiting = f.send();
    // The change must come while the send is waiting; made earlier, it would be caught by the
    // checks before the queue, which another test covers.
    ASSERT_TRUE(f.logged(logs, 1)) << c.what;
    c.change(f);
    // The clock stands still and nobody takes from the queue, so neither the time limit nor free
    // room can end this wait; the send has to look at the run's state again on its own.
    EXPECT_EQ(f.outcome(waiting), c.error) << c.what;
  }
}

// The run ends on its own next turn as a lost connection, which both directions go on from; a
// block refused before that would end its direction's session alone.
TEST(RtcInputQueue, ABlockOfferedUnderALeaseThatRanOutIsDroppedNotRefused) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "send" : "push");
    MeetingFixture f;
    auto m = f.meeting({scope(kSpeak)});
    auto rx = f.make_ready(*m);
    RtcDirectionHandle speak(m, kSpeak);
    // Seven seconds is past the end of the granted lease. Unlike a lease taken back, which gives
    // RTC_INPUT_REVOKED, one that ran out by the clock is no error for the caller.
    f.clock->advance(7s);
    auto r = wait ? run(speak.send_audio(input_block())) : speak.push_audio(input_block());
    EXPECT_EQ(text(r), "ok");
    // The "ok" does not mean that the block was queued: it was dropped, and the queue is still
    // empty.
    EXPECT_EQ(rx.len(), 0u);
  }
  // A send waiting for room when the lease runs out.
  log::LogCapture logs;
  Waiting f;
  auto waiting = f.send();
  ASSERT_TRUE(f.logged(logs, 1));
  // This passes both the lease's end and the two-second limit in one step. The "ok" shows that the
  // lease is looked at before the time-out, which would give RTC_INPUT_BACKPRESSURE.
  f.clock->advance(6001ms);
  EXPECT_EQ(f.outcome(waiting), "ok");
  // The queue holds just the blocks put in at the start, so the waiting block was dropped and did
  // not push out an older one.
  EXPECT_EQ(f.rx.len(), kInputBlocksPerDirection);
}

}  // namespace
}  // namespace velsor::managed_run
