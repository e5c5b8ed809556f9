// The pumps of a JSON session over a real wss connection to a scripted peer: packets, silence,
// stop, the reader's event order, close frames, the drain, failure masking; and the timed write
// against sinks that succeed, fail, hang or are stopped.
#include <gtest/gtest.h>

#include <thread>

#include "session_harness.hpp"
#include "velsor/async/time.hpp"
#include "velsor/providers/connection_loss.hpp"
#include "velsor/providers/session_pumps.hpp"

namespace velsor::providers {
namespace {

using peers::PeerAction;
using peers::WsPeer;
using test::describe_all;
using Strings = std::vector<std::string>;

constexpr std::string_view kFinishFrameText = R"({"type":"session.finish"})";

// "data:<size>" or "silence:<size>", so the peer's record shows what each packet was.
std::string test_encoder(std::span<const std::uint8_t> pcm) {
  const bool silent = std::all_of(pcm.begin(), pcm.end(), [](std::uint8_t b) { return b == 0; });
  return (silent ? "silence:" : "data:") + std::to_string(pcm.size());
}

ServerEvent test_classifier(std::string_view text) {
  if (text == "u") {
    provider_wire::TokenUsage usage;
    usage.total_tokens = 5;
    return {ServerEvent::Usage{usage, "r1"}};
  }
  if (text == "a") return {ServerEvent::Audio{{1, 2, 3, 4}}};
  if (text == "c")
    return {ServerEvent::Caption{"hello", true, provider_wire::CaptionKind::completed}};
  if (text == R"({"c":1})")
    return {ServerEvent::Caption{"json", false, provider_wire::CaptionKind::fragment}};
  if (text == "n") return {ServerEvent::Notice{ProviderNotice::usage_unavailable}};
  if (text == "end") return {ServerEvent::Closed{}};
  if (text.starts_with("err:")) return {ServerEvent::Failure{std::string(text.substr(4))}};
  return {ServerEvent::Ignore{}};
}

PcmChunk pcm_bytes(std::size_t n, std::uint8_t value = 7) {
  return std::make_shared<const std::vector<std::uint8_t>>(n, value);
}

class PumpTest : public ::testing::Test {
 protected:
  // Opens a wss connection to `peer` and wraps it for the pumps of a session that presented
  // `credential`.
  std::shared_ptr<SessionConnection> open(const WsPeer& peer, std::string credential = {},
                                          ConnectContext context = {}) {
    context.root_bundle = test::session_pki().ca_cert;
    auto connected =
        loop.run(connect_provider_websocket(context,
                                            std::nullopt,
                                            std::nullopt,
                                            "wss://127.0.0.1:" + std::to_string(peer.port()) + "/",
                                            {}));
    EXPECT_TRUE(connected) << connected.error().to_string();
    strand = loop.strand();
    return SessionConnection::start(std::move(connected->stream), strand, std::move(credential));
  }

  // Starts the writer with `tick`; returns the PCM sender.
  async::chan::Sender<PcmChunk> start_writer(std::shared_ptr<SessionConnection> connection,
                                             async::Duration tick, EventSender events,
                                             PumpTimings timings = {},
                                             AudioEncoder encoder = test_encoder) {
    auto [tx, rx] = async::chan::bounded<PcmChunk>(kPcmChannelCapacity);
    WriterSetup setup;
    setup.timings = timings;
    setup.connection = std::move(connection);
    setup.close_text = std::string(kFinishFrameText);
    setup.tick = tick;
    setup.closed = closed;
    setup.encoder = std::move(encoder);
    setup.events = std::move(events);
    setup.packet_size = 3200;
    boost::asio::co_spawn(
        strand, provider_writer_loop(std::move(setup), std::move(rx)), boost::asio::detached);
    return std::move(tx);
  }

  void start_reader(std::shared_ptr<SessionConnection> connection, EventSender events,
                    bool redact_markers = false) {
    ReaderSetup setup;
    setup.connection = std::move(connection);
    setup.closed = closed;
    setup.events = std::move(events);
    setup.classify = test_classifier;
    setup.redact_markers = redact_markers;
    setup.timings.drain = std::chrono::milliseconds(200);
    boost::asio::co_spawn(strand, provider_reader_loop(std::move(setup)), boost::asio::detached);
  }

  test::Loop loop;
  async::Executor strand;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};

Strings without_silence(const Strings& messages) {
  Strings out;
  for (const auto& m : messages) {
    if (!m.starts_with("silence:")) out.push_back(m);
  }
  return out;
}

TEST_F(PumpTest, WriterCutsChunksIntoWholePackets) {
  WsPeer peer(test::wss_peer({}));
  test::EventLog log(loop);
  auto pcm = start_writer(open(peer), std::chrono::milliseconds(200), log.take_sender());
  // 1000 bytes send nothing; 2200 more complete one packet; 7000 make two and leave 600.
  ASSERT_EQ(pcm.try_send(pcm_bytes(1000)), chan::SendStatus::sent);
  ASSERT_EQ(pcm.try_send(pcm_bytes(2200)), chan::SendStatus::sent);
  ASSERT_EQ(pcm.try_send(pcm_bytes(7000)), chan::SendStatus::sent);
  ASSERT_TRUE(peer.wait_for_messages(3));
  closed->store(true);
  ASSERT_TRUE(log.wait_closed());
  const Strings sent = without_silence(peer.messages());
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(Strings(sent.begin(), sent.begin() + 3),
            (Strings{"data:3200", "data:3200", "data:3200"}));
  EXPECT_TRUE(log.events().empty());
}

TEST_F(PumpTest, StopBetweenWritesSendsTheCloseTextAndNoEvent) {
  WsPeer peer(test::wss_peer({}));
  test::EventLog log(loop);
  // Raised before the first tick: no write is under way when the writer notices it.
  closed->store(true);
  auto pcm = start_writer(open(peer), std::chrono::milliseconds(150), log.take_sender());
  ASSERT_TRUE(log.wait_closed());
  ASSERT_TRUE(peer.wait_for_messages(1));
  EXPECT_EQ(peer.messages(), Strings{std::string(kFinishFrameText)});
  EXPECT_TRUE(log.events().empty());
}

TEST_F(PumpTest, WriterKeepsTheServiceFedWithSilenceWhileNoAudioComes) {
  WsPeer peer(test::wss_peer({}));
  test::EventLog log(loop);
  auto pcm = start_writer(open(peer), std::chrono::milliseconds(30), log.take_sender());
  ASSERT_TRUE(peer.wait_for_messages(3));
  const Strings all = peer.messages();
  const Strings first(all.begin(), all.begin() + 3);
  EXPECT_EQ(first, (Strings{"silence:3200", "silence:3200", "silence:3200"}));
  closed->store(true);
  EXPECT_TRUE(log.wait_closed());
}

// The machine moves to another network while nobody speaks: the peer takes nothing more and
// says nothing, no reset and no close. The silence the writer keeps sending is never taken, and
// the connection is lost within the bound on untaken data, well before the system's send buffer
// would fill at the pace of silence (minutes) and make a write wait.
TEST_F(PumpTest, AConnectionWhosePathIsGoneIsLostWhileOnlySilenceGoesOut) {
  constexpr auto kSilenceTick = std::chrono::milliseconds(100);  // a session's own pace
  WsPeer peer(test::wss_peer({PeerAction::pushed()}));
  test::EventLog log(loop);
  ConnectContext context;
  context.unacknowledged_limit = std::chrono::seconds(1);
  auto connection = open(peer, {}, context);
  EventSender events = log.take_sender();
  start_reader(connection, events);
  // Each packet goes out as large as it is, as a provider's audio message does.
  auto whole_packet = [](std::span<const std::uint8_t> pcm) {
    return std::string(pcm.size(), 's');
  };
  auto pcm = start_writer(connection, kSilenceTick, std::move(events), {}, whole_packet);
  connection.reset();
  ASSERT_TRUE(peer.wait_for_messages(2));
  peer.black_hole_serving();
  ASSERT_TRUE(log.wait_for(1)) << "the lost path went unnoticed";
  const auto first = log.events().front();
  ASSERT_TRUE(first.is<ProviderEvent::Failed>()) << describe_all({first}).front();
  const auto& failed = first.as<ProviderEvent::Failed>();
  const std::string text = failed.text.value_or("");
  EXPECT_TRUE(is_connection_loss(EngineError::protocol(text, failed.reason))) << text;
  closed->store(true);
}

TEST_F(PumpTest, WriterEndsWhenItsPcmChannelClosesSoTheConnectionIsReleased) {
  WsPeer peer(test::wss_peer({}));
  test::EventLog log(loop);
  auto connection = open(peer);
  {
    auto pcm = start_writer(connection, std::chrono::seconds(5), log.take_sender());
    ASSERT_EQ(pcm.try_send(pcm_bytes(3200)), chan::SendStatus::sent);
    ASSERT_TRUE(peer.wait_for_messages(1));
  }  // the audio input goes: its sender closes the PCM channel
  connection.reset();
  ASSERT_TRUE(log.wait_closed());
  ASSERT_TRUE(peer.wait_for_messages(2));
  EXPECT_EQ(peer.messages().back(), kFinishFrameText);
  EXPECT_TRUE(closed->load());
}

TEST_F(PumpTest, ReaderForwardsEventsInOrderAndStopsAtTheServicesEnd) {
  WsPeer peer(test::wss_peer({PeerAction::text("u"),
                              PeerAction::text("x"),
                              PeerAction::text("a"),
                              PeerAction::binary(R"({"c":1})"),
                              PeerAction::text("c"),
                              PeerAction::text("n"),
                              PeerAction::text("end"),
                              PeerAction::text("c")}));
  test::EventLog log(loop);
  start_reader(open(peer), log.take_sender());
  ASSERT_TRUE(log.wait_closed());
  EXPECT_EQ(describe_all(log.events()),
            (Strings{"usage:r1",
                     "audio:4@24000",
                     "caption:s0:json",
                     "caption:t2:hello",
                     "notice:usage_unavailable",
                     "closed"}));
}

struct CloseCase {
  const char* name;
  bool stopped_first;
  Strings expected;
};

class ReaderCloseTest : public PumpTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ReaderCloseTest, CloseFrameFailsOnlyAnUnstoppedSession) {
  // The peer closes once the client has written one message; the test raises the flag (or
  // not) before writing it.
  WsPeer peer(test::wss_peer({PeerAction::expect(), PeerAction::close_with(4000, "bye")}));
  test::EventLog log(loop);
  auto connection = open(peer);
  start_reader(connection, log.take_sender());
  if (GetParam().stopped_first) closed->store(true);
  // The connection is used on its own strand only.
  ASSERT_TRUE(loop.run(connection->write_text("go"), strand));
  connection.reset();
  ASSERT_TRUE(log.wait_closed());
  EXPECT_EQ(describe_all(log.events()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderCloseTest,
    ::testing::Values(
        CloseCase{"Running", false, {"failed:" + close_frame_message(CloseFrame{4000, "bye"})}},
        CloseCase{"Stopped", true, {}}),
    [](const auto& info) { return info.param.name; });

// The peer ends the session with 1011 while the writer is busy, then resets the connection once
// the client has answered its close (no TLS close_notify). Whatever the writer and the reader
// run into after that, the close is what the session reports, once. The race is short, so the
// session runs several times.
TEST_F(PumpTest, ACloseFrameFollowedByAResetIsReportedAsTheClose) {
  constexpr int kRounds = 10;
  const Strings expected{"failed:" + close_frame_message(CloseFrame{1011, "overloaded"})};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    closed = std::make_shared<std::atomic<bool>>(false);
    WsPeer peer(
        test::wss_peer({PeerAction::expect(), PeerAction::close_then_reset(1011, "overloaded")}));
    test::EventLog log(loop);
    auto connection = open(peer);
    EventSender events = log.take_sender();
    start_reader(connection, events);
    auto pcm = start_writer(connection, std::chrono::milliseconds(2), std::move(events));
    connection.reset();
    ASSERT_TRUE(log.wait_closed());
    EXPECT_EQ(describe_all(log.events()), expected);
  }
}

// A write that fails once the peer has closed the session reports the peer's close, not its own
// failure, and raises the flag; when the close was reported already (claimed here by the test,
// as the reader does), it reports nothing.
TEST_F(PumpTest, AFailedWriteAfterThePeersCloseReportsTheClose) {
  for (const bool reported_first : {false, true}) {
    SCOPED_TRACE(reported_first);
    closed = std::make_shared<std::atomic<bool>>(false);
    WsPeer peer(test::wss_peer({PeerAction::close_then_reset(1011, "overloaded")}));
    test::EventLog log(loop);
    auto connection = open(peer);
    // No reader takes the close frame; the reading task has read it all the same.
    auto close = loop.run(connection->peer_close(test::kBound), strand);
    ASSERT_TRUE(close && close->frame);
    EXPECT_EQ(close->frame->code, 1011);
    // Nothing else uses the connection now, so the test may claim from its own thread.
    if (reported_first) {
      ASSERT_TRUE(connection->claim_report());
    }
    auto fail_write = [&](EventSender events) -> async::Task<bool> {
      const auto failure = EngineError::network(std::string(kWriteFailedText));
      co_await report_write_failure(*connection, *closed, events, failure, PumpTimings{});
      co_return true;
    };
    loop.run(fail_write(log.take_sender()), strand);
    EXPECT_TRUE(closed->load());
    ASSERT_TRUE(log.wait_closed());
    EXPECT_EQ(describe_all(log.events()),
              reported_first
                  ? Strings{}
                  : Strings{"failed:" + close_frame_message(CloseFrame{1011, "overloaded"})});
  }
}

// A failed write raises the session's closed flag before its report of the loss reaches the
// engine (held here: the engine has not yet taken the event before it). Audio the engine hands
// over in between is refused as a lost connection, which the engine restores, not as a fault
// that ends the session.
TEST_F(PumpTest, AudioHandedOverBeforeAFailedWriteIsReportedIsRefusedAsALostConnection) {
  constexpr auto kPushPoll = std::chrono::milliseconds(5);
  WsPeer peer(test::wss_peer({PeerAction::drop_connection()}));
  auto [events, engine_end] = async::chan::bounded<ProviderEvent>(1);
  ASSERT_EQ(events.try_send(ProviderEvent{ProviderEvent::Ignored{}}), chan::SendStatus::sent);
  PumpTimings timings;
  timings.failure_report = test::kBound;
  ProviderAudioInput input(closed);
  input.attach_writer(
      start_writer(open(peer), std::chrono::milliseconds(20), std::move(events), timings));
  Result<void, EngineError> pushed;
  const auto until = std::chrono::steady_clock::now() + test::kBound;
  while (pushed && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kPushPoll);
    pushed = input.push(pcm_bytes(320));
  }
  ASSERT_FALSE(pushed) << "the writer never failed";
  EXPECT_TRUE(is_connection_loss(pushed.error())) << pushed.error().to_string();
  EXPECT_EQ(pushed.error().to_string(), "provider session already closed");
  // The writer's own report was still on its way: it comes once the engine takes the first.
  auto first = loop.run(engine_end.recv(), strand);
  ASSERT_TRUE(first && first->is<ProviderEvent::Ignored>());
  auto report = loop.run(engine_end.recv(), strand);
  ASSERT_TRUE(report);
  EXPECT_EQ(describe_all({*report}), Strings{"failed:provider write failed"});
}

TEST_F(PumpTest, ReaderMasksTheCredentialInAServiceError) {
  WsPeer peer(test::wss_peer({PeerAction::text(
      R"(err:{"message":"bad key sk-live-123","h":"Authorization: Bearer tok-9"})")}));
  test::EventLog log(loop);
  start_reader(open(peer, "sk-live-123"), log.take_sender(), true);
  ASSERT_TRUE(log.wait_closed());
  const Strings events = describe_all(log.events());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].find("sk-live-123"), std::string::npos) << events[0];
  EXPECT_EQ(events[0].find("tok-9"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("bad key <redacted>"), std::string::npos) << events[0];
}

// A connection let go while its reading waits for the service's next frame: the read is
// abandoned then, and the socket with it, so the service sees the connection end although it
// sent nothing more and no pump drained or closed the session.
TEST_F(PumpTest, AConnectionLetGoMidReadEndsItsReadingAndItsSocket) {
  WsPeer peer(test::wss_peer({PeerAction::text("first")}));
  auto connection = open(peer);
  // The first frame taken: the reading has gone on to wait for the next one.
  auto first = loop.run(connection->next(test::kBound), strand);
  ASSERT_TRUE(first && first->kind == SocketRead::Kind::text);
  EXPECT_EQ(first->data, "first");
  EXPECT_EQ(peer.ended(), 0);
  connection.reset();
  EXPECT_TRUE(peer.wait_for_ended(1));
}

TEST_F(PumpTest, ReaderOfASilentServiceEndsAfterTheDrain) {
  WsPeer peer(test::wss_peer({}));
  test::EventLog log(loop);
  auto connection = open(peer);
  start_reader(connection, log.take_sender());
  connection.reset();
  closed->store(true);
  ASSERT_TRUE(log.wait_closed());
  EXPECT_TRUE(log.events().empty());
}

// The timed write against sinks of every behaviour.
struct SinkCase {
  const char* name;
  enum class Sink { ok, fails, hangs, stopped } sink;
  std::optional<std::string> expected_error;
};

async::Task<bool> scripted_sink(SinkCase::Sink sink, std::shared_ptr<std::atomic<bool>> closed,
                                std::atomic<int>& starts) {
  ++starts;
  if (sink == SinkCase::Sink::stopped) closed->store(true);
  if (sink == SinkCase::Sink::hangs || sink == SinkCase::Sink::stopped) {
    co_await async::sleep_for(std::chrono::seconds(30));
  }
  co_return sink == SinkCase::Sink::ok;
}

class SendWithDeadlineTest : public ::testing::TestWithParam<SinkCase> {};

TEST_P(SendWithDeadlineTest, ReportsTheSinksOutcome) {
  test::Loop loop;
  auto closed = std::make_shared<std::atomic<bool>>(false);
  const auto sink = GetParam().sink;
  std::atomic<int> starts = 0;
  PumpTimings timings;
  timings.write_deadline = std::chrono::milliseconds(150);
  auto result = loop.run(send_with_deadline(scripted_sink(sink, closed, starts), closed, timings));
  EXPECT_EQ(starts, 1);
  if (GetParam().expected_error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), *GetParam().expected_error);
    EXPECT_TRUE(result.error().is_network());
  } else {
    EXPECT_TRUE(result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, SendWithDeadlineTest,
    ::testing::Values(SinkCase{"Ok", SinkCase::Sink::ok, std::nullopt},
                      SinkCase{"Fails", SinkCase::Sink::fails, "provider write failed"},
                      SinkCase{"Hangs", SinkCase::Sink::hangs, "provider write timed out"},
                      SinkCase{"Stopped", SinkCase::Sink::stopped, "provider session closed"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velsor::providers
