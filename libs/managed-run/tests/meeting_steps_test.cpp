// The small steps of the meeting socket's task: reading one message, one wait step, writing a
// client message, applying a direction status, and the failure of a native call.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <optional>

#include "meeting_fixture.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/core/log.hpp"
#include "velsor/managed-run/meeting_stop_race.hpp"
#include "velsor/test/wait_async.hpp"

namespace velsor::managed_run::meeting_test {
namespace {

namespace status = api::direction_status;

template <class T>
T run(async::Task<T> task) {
  auto outcome = async::block_on(std::move(task));
  EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
  return std::move(*outcome);
}

providers::SocketRead read_of(providers::SocketRead::Kind kind, std::string data = {}) {
  providers::SocketRead read;
  read.kind = kind;
  read.data = std::move(data);
  return read;
}

// An error record padded to exactly `size` bytes.
std::string record_of_size(std::size_t size) {
  const std::string empty = error_text("");
  return error_text(std::string(size - empty.size(), 'E'));
}

std::string code_of(const std::expected<api::Server, providers::EngineError>& read) {
  return read ? std::string("record") : read.error().to_string();
}

TEST(MeetingMessage, TextUpToTheLimitIsARecordAndEverythingElseIsFrameOrClosed) {
  struct Case {
    const char* name;
    providers::SocketRead read;
    const char* expected;
  };
  const Case cases[] = {
      {"exactly the limit",
       read_of(providers::SocketRead::Kind::text, record_of_size(kMeetingMessageLimit)),
       "record"},
      {"one byte more",
       read_of(providers::SocketRead::Kind::text, record_of_size(kMeetingMessageLimit + 1)),
       "RTC_CONTROL_FRAME"},
      {"not a record",
       read_of(providers::SocketRead::Kind::text, R"({"type":"nonsense"})"),
       "RTC_CONTROL_FRAME"},
      {"binary", read_of(providers::SocketRead::Kind::binary, active_text()), "RTC_CONTROL_FRAME"},
      {"close", read_of(providers::SocketRead::Kind::close), "RTC_CONTROL_CLOSED"},
      {"end of stream", read_of(providers::SocketRead::Kind::end_of_stream), "RTC_CONTROL_CLOSED"},
      {"read error",
       read_of(providers::SocketRead::Kind::error, "broken pipe"),
       "RTC_CONTROL_CLOSED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(rtc_run::read_meeting_message(c.read)), c.expected);
  }
}

// The four sources of a wait step, fed by hand.
struct Sources {
  std::optional<async::chan::Sender<providers::SocketRead>> frames_tx;
  async::chan::Receiver<providers::SocketRead> frames;
  std::optional<async::chan::Sender<api::ClientMessage>> queue_tx;
  async::chan::Receiver<api::ClientMessage> queue;
  // Far from its first tick unless a test makes one due.
  async::Interval heartbeat{1h, async::MissedTick::burst, std::chrono::steady_clock::now() + 1h};

  Sources()
      : Sources(async::chan::bounded<providers::SocketRead>(4),
                async::chan::bounded<api::ClientMessage>(1)) {}

  rtc_run::WaitResult step(rtc_run::WaitSources enabled, async::Duration pause = 1h) {
    return run(rtc_run::meeting_wait_step(frames, queue, heartbeat, pause, enabled));
  }

 private:
  Sources(
      std::pair<async::chan::Sender<providers::SocketRead>,
                async::chan::Receiver<providers::SocketRead>>
          f,
      std::pair<async::chan::Sender<api::ClientMessage>, async::chan::Receiver<api::ClientMessage>>
          q)
      : frames_tx(std::move(f.first)),
        frames(std::move(f.second)),
        queue_tx(std::move(q.first)),
        queue(std::move(q.second)) {}
};

TEST(MeetingWaitStep, EachSourceGivesItsResult) {
  {
    Sources s;
    EXPECT_TRUE(std::holds_alternative<rtc_run::wait_result::NoSource>(
        s.step({.channel = false, .queue = false, .heartbeat = false, .pause = false})));
  }
  {
    Sources s;
    EXPECT_TRUE(std::holds_alternative<rtc_run::wait_result::PauseElapsed>(
        s.step({.channel = true, .queue = true, .heartbeat = true, .pause = true}, 20ms)));
  }
  {
    Sources s;
    ASSERT_EQ(s.frames_tx->try_send(read_of(providers::SocketRead::Kind::text, stopped_text())),
              chan::SendStatus::sent);
    auto got = s.step({});
    ASSERT_TRUE(std::holds_alternative<rtc_run::wait_result::Record>(got));
    EXPECT_TRUE(std::holds_alternative<api::server::Stopped>(
        std::get<rtc_run::wait_result::Record>(got).record));
  }
  {
    Sources s;
    s.frames_tx.reset();
    auto got = s.step({});
    ASSERT_TRUE(std::holds_alternative<rtc_run::wait_result::Failure>(got));
    EXPECT_EQ(std::get<rtc_run::wait_result::Failure>(got).error.to_string(), "RTC_CONTROL_CLOSED");
  }
  {
    Sources s;
    ASSERT_EQ(s.queue_tx->try_send(api::client_message::Heartbeat{9}), chan::SendStatus::sent);
    auto got = s.step({});
    ASSERT_TRUE(std::holds_alternative<rtc_run::wait_result::Outgoing>(got));
    s.queue_tx.reset();
    EXPECT_TRUE(std::holds_alternative<rtc_run::wait_result::QueueClosed>(s.step({})));
  }
  {
    Sources s;
    s.heartbeat = async::Interval(1h, async::MissedTick::burst, std::chrono::steady_clock::now());
    EXPECT_TRUE(std::holds_alternative<rtc_run::wait_result::Tick>(s.step({})));
  }
}

TEST(MeetingWaitStep, ADisabledSourceIsNotTakenFromAndALosingSourceKeepsItsItem) {
  Sources s;
  ASSERT_EQ(s.queue_tx->try_send(api::client_message::Heartbeat{1}), chan::SendStatus::sent);
  ASSERT_EQ(s.frames_tx->try_send(read_of(providers::SocketRead::Kind::text, active_text())),
            chan::SendStatus::sent);
  // Only the pause takes part: the queued message and the read message stay.
  auto first = s.step({.channel = false, .queue = false, .heartbeat = false, .pause = true}, 20ms);
  ASSERT_TRUE(std::holds_alternative<rtc_run::wait_result::PauseElapsed>(first));
  // Both ready in turn, whichever the random start picks first: nothing is lost.
  int records = 0;
  int outgoing = 0;
  for (int i = 0; i < 2; ++i) {
    auto got = s.step({.channel = true, .queue = true, .heartbeat = false, .pause = false});
    records += std::holds_alternative<rtc_run::wait_result::Record>(got);
    outgoing += std::holds_alternative<rtc_run::wait_result::Outgoing>(got);
  }
  EXPECT_EQ(records, 1);
  EXPECT_EQ(outgoing, 1);
}

// A writer that takes `delay` to write, or fails at once.
struct FakeWriter final : MeetingWriter {
  async::Duration delay{};
  bool refuse = false;
  std::vector<std::string> written;
  async::Task<Result<void>> write_text(std::string text) override {
    if (refuse) co_return std::unexpected(std::string("closed by peer"));
    co_await async::sleep_for(delay);
    written.push_back(std::move(text));
    co_return Result<void>{};
  }
};

TEST(ClientMessageWrite, DoneInTimeIsSuccessLateIsTimeOutRefusedIsWriteFailure) {
  struct Case {
    const char* name;
    async::Duration delay;
    bool refuse;
    async::Duration limit;
    const char* expected;
  };
  const Case cases[] = {
      {"within the limit", 100ms, false, 2s, ""},
      {"past the limit", 2s, false, 200ms, "RTC_CONTROL_TIMEOUT"},
      // A long limit: a refused write must not wait for it to pass.
      {"refused", 0ms, true, 1h, "RTC_CONTROL_WRITE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = std::make_shared<FakeWriter>();
    writer->delay = c.delay;
    writer->refuse = c.refuse;
    auto result =
        run(rtc_run::send_client_message(writer, api::client_message::Heartbeat{4}, c.limit));
    EXPECT_EQ(result ? std::string() : result.error().to_string(), c.expected);
    if (result) {
      EXPECT_EQ(writer->written, std::vector{client_heartbeat_text(4)});
    }
  }
}

TEST(ClientMessageWrite, EveryMessageKindGoesOutAsOneTextMessage) {
  auto peer = meeting_peer({peers::PeerAction::pushed()});
  const std::vector<api::ClientMessage> messages{
      api::client_message::Heartbeat{1},
      api::client_message::MobileReady{{Direction::Speak}, true},
      api::client_message::BeginTurn{Direction::Listen, 2, 10},
      api::client_message::FinishTurn{Direction::Listen, 2, 30},
      api::client_message::Ready{{Direction::Speak, Direction::Listen}},
      api::client_message::Progress{},
  };
  run([&]() -> async::Task<int> {
    PeerConnect connect;
    connect.peers = {peer.get()};
    auto connecting = connect.connect()(meeting_url(*peer), {});
    auto connected = co_await std::move(connecting);
    EXPECT_TRUE(connected.has_value());
    if (!connected) co_return 0;
    const auto strand = co_await boost::asio::this_coro::executor;
    auto socket = MeetingSocket::start(std::move(connected->stream), strand);
    for (const auto& message : messages) {
      auto sending = rtc_run::send_client_message(socket, message);
      auto sent = co_await std::move(sending);
      EXPECT_TRUE(sent.has_value());
    }
    co_return 0;
  }());
  ASSERT_TRUE(peer->wait_for_messages(messages.size()));
  std::vector<std::string> expected;
  for (const auto& message : messages) expected.push_back(api::encode_client_message(message));
  EXPECT_EQ(peer->messages(), expected);
}

// A reporter of both directions with channels of one slot, reports carried as notices.
struct Reporting {
  std::array<std::optional<async::chan::Receiver<providers::ProviderEvent>>, 2> engines;
  rtc_run::DirectionStatusReporter reporter;
  rtc_run::StatusRevisions last{};

  explicit Reporting(std::vector<Direction> directions = {Direction::Speak, Direction::Listen}) {
    reporter.unavailable = std::make_shared<std::atomic<std::uint8_t>>(0);
    reporter.status_event = [](const api::DirectionStatus& s) {
      return providers::ProviderEvent{providers::ProviderEvent::DirectionStatus{s}};
    };
    for (auto d : directions) {
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(1);
      reporter.directions.push_back({d, std::move(tx)});
      engines[index_of(d)].emplace(std::move(rx));
    }
  }
  std::string apply(Direction d, std::uint64_t revision, api::DirectionStatus s) {
    auto applied = rtc_run::apply_direction_status(reporter, last, d, revision, s);
    return applied ? std::string() : applied.error().to_string();
  }
  // The notices the direction's engine has received so far.
  std::vector<std::string> received(Direction d) {
    std::vector<std::string> out;
    while (auto event = engines[index_of(d)]->try_recv()) {
      out.push_back(fmt::format(
          "status:{}", event->as<providers::ProviderEvent::DirectionStatus>().status.index()));
    }
    return out;
  }
};

TEST(DirectionStatus, ReportsOutsideTheNegotiatedScopeAreRefused) {
  struct Case {
    const char* name;
    Direction direction;
    std::uint64_t revision;
    api::DirectionStatus status;
  };
  const Case cases[] = {
      {"a direction not taking part", Direction::Listen, 1, status::Recovered{}},
      {"revision 0", Direction::Speak, 0, status::Recovered{}},
      {"attempt 4 of 3", Direction::Speak, 1, status::Retrying{4, 3}},
      {"attempt 0 of 3", Direction::Speak, 1, status::Retrying{0, 3}},
      {"attempt 2 of 4", Direction::Speak, 1, status::Retrying{2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reporting r({Direction::Speak});
    EXPECT_EQ(r.apply(c.direction, c.revision, c.status), "RTC_STATUS_SCOPE");
    EXPECT_TRUE(r.received(Direction::Speak).empty());
  }
  Reporting r({Direction::Speak});
  EXPECT_EQ(r.apply(Direction::Speak, 1, status::Retrying{3, 3}), "");
  EXPECT_EQ(r.received(Direction::Speak), std::vector<std::string>{"status:0"});
}

TEST(DirectionStatus, OnlyNewerRevisionsApplyAndALostDirectionStaysLost) {
  Reporting r;
  EXPECT_EQ(r.apply(Direction::Speak, 5, status::Retrying{1, 3}), "");
  EXPECT_EQ(r.received(Direction::Speak), std::vector<std::string>{"status:0"});
  EXPECT_EQ(r.apply(Direction::Speak, 4, status::Recovered{}), "") << "older: ignored";
  EXPECT_EQ(r.apply(Direction::Speak, 5, status::Recovered{}), "") << "same: ignored";
  EXPECT_TRUE(r.received(Direction::Speak).empty());
  EXPECT_EQ(r.apply(Direction::Speak, 6, status::Recovered{}), "");
  EXPECT_EQ(r.received(Direction::Speak), std::vector<std::string>{"status:1"});

  // Revisions are counted per direction.
  EXPECT_EQ(r.apply(Direction::Listen, 2, status::Unavailable{}), "");
  EXPECT_EQ(r.reporter.unavailable->load(), 0b10);
  EXPECT_EQ(r.received(Direction::Listen), std::vector<std::string>{"status:2"});
  EXPECT_EQ(r.apply(Direction::Listen, 3, status::Recovered{}), "");
  EXPECT_TRUE(r.received(Direction::Listen).empty()) << "a lost direction stays lost";
  EXPECT_EQ(r.apply(Direction::Listen, 4, status::Retrying{1, 3}), "");
  EXPECT_TRUE(r.received(Direction::Listen).empty());
  EXPECT_EQ(r.reporter.unavailable->load(), 0b10);
}

TEST(DirectionStatus, AFullEngineChannelLosesTheReportButNotTheLostBit) {
  Reporting r;
  EXPECT_EQ(r.apply(Direction::Speak, 1, status::Retrying{1, 3}), "");
  EXPECT_EQ(r.apply(Direction::Speak, 2, status::Unavailable{}), "") << "the channel is full";
  EXPECT_EQ(r.reporter.unavailable->load(), 0b01);
  EXPECT_EQ(r.received(Direction::Speak), std::vector<std::string>{"status:0"});
  r.engines[0].reset();  // the engine is gone
  EXPECT_EQ(r.apply(Direction::Speak, 3, status::Unavailable{}), "");
}

TEST(NativeOperationFailure, LogsTheCauseAndCarriesOnlyTheOperation) {
  log::LogCapture capture;
  ManualClock clock(ManualClock::Wall::time_point{std::chrono::milliseconds{1'700'000'123'456}});
  const providers::EngineError error = rtc_run::native_operation_failure("RTC_SEND", "-17", clock);
  EXPECT_EQ(error.to_string(), "RTC_SEND");
  EXPECT_EQ(capture.texts(),
            std::vector<std::string>{
                "VELSOR_RTC_NATIVE_OPERATION unix_ms=1700000123456 operation=RTC_SEND cause=-17"});
}

TEST(DirectionLost, TheEngineIsToldWhichDirectionWasGivenUp) {
  for (auto d : kDirections) {
    SCOPED_TRACE(direction_name(d));
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(1);
    run([&]() -> async::Task<int> {
      auto announcing = rtc_run::announce_direction_lost(tx, d);
      co_await std::move(announcing);
      co_return 0;
    }());
    auto event = rx.try_recv();
    ASSERT_TRUE(event.has_value());
    const auto& failed = event->as<providers::ProviderEvent::Failed>();
    EXPECT_EQ(failed.code,
              d == Direction::Speak ? "RTC_SPEAK_UNAVAILABLE" : "RTC_LISTEN_UNAVAILABLE");
  }
  // A full channel is waited for only up to the limit.
  auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(1);
  ASSERT_EQ(tx.try_send(providers::ProviderEvent{providers::ProviderEvent::Closed{}}),
            chan::SendStatus::sent);
  run([&]() -> async::Task<int> {
    auto announcing = rtc_run::announce_direction_lost(tx, Direction::Speak, 50ms);
    co_await std::move(announcing);
    co_return 0;
  }());
  EXPECT_TRUE(rx.try_recv()->is<providers::ProviderEvent::Closed>());
  EXPECT_FALSE(rx.try_recv().has_value());
}

// A stop branch that answers after `delay`: confirmed, not confirmed, or by failing.
enum class Answer { confirmed, unconfirmed, fails };
async::Task<bool> stop_branch(async::Duration delay, Answer answer,
                              std::shared_ptr<std::atomic<bool>> unwound = {}) {
  struct OnUnwind {
    std::shared_ptr<std::atomic<bool>> flag;
    ~OnUnwind() {
      if (flag) flag->store(true);
    }
  } on_unwind{std::move(unwound)};
  co_await async::sleep_for(delay);
  if (answer == Answer::fails) throw std::runtime_error("stop request failed");
  co_return answer == Answer::confirmed;
}

TEST(StopRace, EachBranchIsReportedOnceInTheOrderTheyFinish) {
  struct Case {
    const char* name;
    async::Duration control_delay;
    Answer control;
    async::Duration http_delay;
    Answer http;
    std::vector<StopFinish> expected;
  };
  const Case cases[] = {
      {"control first",
       0ms,
       Answer::confirmed,
       300ms,
       Answer::unconfirmed,
       {{StopBranch::control, true}, {StopBranch::http, false}}},
      {"http first",
       300ms,
       Answer::confirmed,
       0ms,
       Answer::unconfirmed,
       {{StopBranch::http, false}, {StopBranch::control, true}}},
      {"a failed branch is unconfirmed",
       0ms,
       Answer::fails,
       300ms,
       Answer::confirmed,
       {{StopBranch::control, false}, {StopBranch::http, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run([&]() -> async::Task<std::vector<StopFinish>> {
      const auto executor = async::unstranded(co_await boost::asio::this_coro::executor);
      StopRace race(
          executor, stop_branch(c.control_delay, c.control), stop_branch(c.http_delay, c.http));
      // One more call than there are branches: it must say that both were reported.
      std::vector<StopFinish> out;
      for (int call = 0; call < 3; ++call) {
        auto finishing = race.next();
        auto finish = co_await std::move(finishing);
        if (!finish) break;
        out.push_back(*finish);
      }
      co_return out;
    }());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(StopRace, DroppingTheRaceAbortsTheBranchStillRunning) {
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  const bool aborted = run([&]() -> async::Task<bool> {
    const auto executor = async::unstranded(co_await boost::asio::this_coro::executor);
    {
      StopRace race(executor,
                    stop_branch(1h, Answer::confirmed, unwound),
                    stop_branch(0ms, Answer::confirmed));
      auto finishing = race.next();
      auto first = co_await std::move(finishing);
      EXPECT_EQ(first, (StopFinish{StopBranch::http, true}));
    }
    auto waiting = velsor::test::wait_until_async([unwound] { return unwound->load(); });
    co_return co_await std::move(waiting);
  }());
  EXPECT_TRUE(aborted);
}

}  // namespace
}  // namespace velsor::managed_run::meeting_test
