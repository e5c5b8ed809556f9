// The control session against a scripted in-memory channel and a real lease.
#include <gtest/gtest.h>

#include <atomic>

#include "control_fixture.hpp"
#include "velsor/core/log.hpp"

namespace velsor::managed_run::testing {
namespace {

using Kind = providers::SocketRead::Kind;

constexpr std::uint64_t kEpoch = 7;  // the server binds at the attach's expected epoch + 1
// With kEpoch at 7 the scripted frames are bound at 8, so a case that uses kBoundEpoch + 1 speaks
// of 9, an epoch its first channel was not bound to.
constexpr std::uint64_t kBoundEpoch = kEpoch + 1;

// A test scripts a wire, calls run_session and then checks what the session wrote, logged,
// published and handed over. The checks come after the session has ended, so they do not race with
// it.
class ControlSession : public ::testing::Test {
 protected:
  // The defaults give a session with both sinks, no cursors, no recovery and a live stop sender.
  // Tests name the members they change, and designated initializers must follow the declaration
  // order, so reordering these members breaks the callers.
  struct Options {
    std::optional<std::uint64_t> input_cursor{};
    std::optional<std::uint64_t> output_cursor{};
    bool receipts_sink = true;
    bool outputs_sink = true;
    // Both sinks get this capacity, and nothing drains them while the session runs. With 1, the
    // first page or batch fills the sink and the second meets a full one.
    std::size_t sink_capacity = 8;
    bool recovery_allowed = false;
    ControlRecovery recover{};
    bool keep_stop_sender = true;
    std::shared_ptr<const std::atomic<bool>> run_stop{};
    // Not owned: a test that passes its own clock must keep it alive until run_session returns.
    const Clock* clock = &system_clock();
  };

  // Runs a whole session on `wire` and returns when it has ended; `heard` is what the run's
  // direction heard of its healing, by the notices' names.
  void run_session(std::shared_ptr<FakeWire> wire, Options options) {
    // The direction's sender is handed over before the session starts, so that notices of the very
    // first failure have somewhere to go. They wait in the channel, which has room for 8, until
    // the session is over.
    auto healing = std::make_shared<ChannelHealing>();
    auto [direction_tx, direction_rx] = async::chan::bounded<providers::ProviderEvent>(8);
    healing->tell({std::move(direction_tx)});
    // There is room for one stop request, which is why the tests queue at most one per run.
    auto [stop_tx, stop_rx] = async::chan::bounded<ControlStopRequest>(1);
    auto [receipts_tx, receipts_rx] =
        async::chan::bounded<api::InputSubmissionBatch>(options.sink_capacity);
    auto [outputs_tx, outputs_rx] =
        async::chan::bounded<api::OutputEventPage>(options.sink_capacity);
    // The attach parameters and the lease binding must name the same expected epoch. Both take
    // kEpoch, 7, and the scripted bound frame then answers with 8.
    ControlSessionInputs inputs{
        .channel = std::make_unique<FakeChannel>(wire),
        .attach = ControlAttachParams{.identity = run_identity(),
                                      .expected_control_epoch = kEpoch,
                                      .input_cursor = options.input_cursor,
                                      .output_cursor = options.output_cursor},
        .binding = rig.attach(kEpoch),
        .control = rig.control,
        .publish_signal = rig.publisher(),
        .receipts = std::nullopt,
        .outputs = std::nullopt,
        .stop_requests = std::move(stop_rx),
        .recover = options.recover,
        .recovery_allowed = options.recovery_allowed,
        .run_stop = options.run_stop,
        .healing = healing,
    };
    inputs.clock = options.clock;
    // A sink that is switched off stays nullopt rather than becoming a closed channel: the session
    // then has nowhere to put a page or a batch, even if a cursor was sent.
    if (options.receipts_sink) inputs.receipts = receipts_tx;
    if (options.outputs_sink) inputs.outputs = outputs_tx;
    for (auto& request : queued_stops) (void)stop_tx.try_send(std::move(request));
    // The requests were moved out above. Emptying the list keeps their shells from being sent
    // again by a later run in the same test.
    queued_stops.clear();
    // This copy keeps the stop channel open during the run and lets a read hook send a stop in the
    // middle of it. Without it the session finds the channel closed, since the local sender is
    // dropped before the run.
    stop_sender.emplace(stop_tx);
    if (!options.keep_stop_sender) stop_sender.reset();
    {
      // The test's own sender copies go before the run, so only the session holds them.
      auto drop_tx = std::move(stop_tx);
      auto drop_receipts = std::move(receipts_tx);
      auto drop_outputs = std::move(outputs_tx);
    }
    // The loop has returned before the sinks and notices are drained, so try_recv sees everything
    // that was delivered and an empty channel means there was no more.
    run_bounded(control_session_loop(std::move(inputs)));
    while (auto page = outputs_rx.try_recv()) pages.push_back(std::move(*page));
    while (auto batch = receipts_rx.try_recv()) batches.push_back(std::move(*batch));
    // Notices are replaced on each run, while pages and batches add up over several runs until the
    // test clears them.
    heard.clear();
    // Each event is read as a Notice without a check first, so this helper suits sessions that
    // send the direction nothing else.
    while (auto event = direction_rx.try_recv()) {
      heard.emplace_back(
          providers::provider_notice_name(event->as<providers::ProviderEvent::Notice>().kind));
    }
  }

  std::vector<std::string> failure_lines() const {
    // The full text of each matching line is returned. Comparing it with a list of one line
    // therefore also proves that no second failure was logged.
    return capture.texts_starting_with("VELSOR_RTC_CONTROL_FAILURE");
  }

  // A stop request for the run, and the receiver of its reply.
  async::oneshot::Receiver<StopReply> queue_stop(std::string stop_id,
                                                 std::chrono::milliseconds within) {
    // The request is only stored here: run_session puts it into the stop channel, or the stop
    // table hands it straight to the exchange. Its deadline counts real time from this call, not
    // from the start of the session.
    auto [reply_tx, reply_rx] = async::oneshot::channel<StopReply>();
    queued_stops.push_back(ControlStopRequest{
        .operation =
            api::ControlOperationRequest{.scope = api::Scope{run_identity(), kBoundEpoch},
                                         .operation = api::operation::Stop{opaque(stop_id)}},
        .deadline = std::chrono::steady_clock::now() + within,
        .reply = std::move(reply_tx)});
    return std::move(reply_rx);
  }

  // Collects over the whole test, so a test that runs several sessions clears it between them to
  // compare the lines of one session.
  log::LogCapture capture;
  // Tests that need an unused lease per case swap its control for that of a fresh rig and keep the
  // rest, such as the record of published values.
  ControlRig rig;
  // Requests waiting for the next run, which moves them out and empties the list.
  std::vector<ControlStopRequest> queued_stops;
  // Set by run_session before the loop starts, so a read hook may use it during the run unless the
  // options dropped it.
  std::optional<async::chan::Sender<ControlStopRequest>> stop_sender;
  std::vector<api::OutputEventPage> pages;
  std::vector<std::string> heard;
  std::vector<api::InputSubmissionBatch> batches;
};

// The result has to equal the logged text in full, since the tests compare whole lines and not
// parts of them.
std::string line(std::string_view code) {
  return fmt::format("VELSOR_RTC_CONTROL_FAILURE code={}", code);
}

// The plain path: the attach is written, the challenge is answered with a renew, the renewal is
// taken and the stream ends. A stop channel that is closed from the start must not be mistaken for
// a stop or end the reading.
TEST_F(ControlSession, AttachesRenewsPublishesAndDisconnectsAtTheEnd) {
  auto wire = wire_with({text(bound_json(kBoundEpoch)),
                         text(challenge_json(kBoundEpoch, 1)),
                         text(renewed_json(kBoundEpoch, 1)),
                         message(Kind::end_of_stream)});
  // The stop path has gone: the session reads on.
  run_session(wire, Options{.output_cursor = 3, .keep_stop_sender = false});

  const auto writes = wire->writes();
  ASSERT_EQ(writes.size(), 2u);
  // Only the cursor that was set is sent: with output cursor 3 and no input cursor the attach has
  // output_after_sequence 3 and no key for the input. The text is compared whole, so the order of
  // the keys counts too.
  EXPECT_EQ(writes[0],
            fmt::format(R"({{"protocol_version":1,"identity":{},"expected_control_epoch":{},)"
                        R"("output_after_sequence":3}})",
                        identity_json(),
                        kEpoch));
  // The renew carries the bound epoch, 8, in its scope and repeats the sequence number of the
  // challenge, 1. The renewed frame that follows confirms that same number.
  EXPECT_EQ(writes[1],
            fmt::format(R"({{"protocol_version":1,"scope":{},"operation":{{"type":"renew",)"
                        R"("challenge_seq":1,"intent":true,"foreground":true}}}})",
                        scope_json(kBoundEpoch)));
  EXPECT_EQ(rig.published(), (std::vector<std::uint8_t>{1, 2, 3}));
  // The end of the stream counts as a failure because nobody had asked for a stop.
  EXPECT_EQ(failure_lines(), std::vector<std::string>{line(kControlEof)});
  EXPECT_TRUE(wire->closed);
  // The lease is no longer held once the session has closed.
  EXPECT_FALSE(rig.control->current_lease().has_value());
}

// One row of the frame table: what is read after the common start, which cursors and sinks the
// session has, and what it must leave behind. Rows fill the members by position, so their order is
// tied to frame_cases.
struct FrameCase {
  std::string name;
  std::vector<providers::SocketRead> after_binding;  // read after bound, challenge and renewed
  std::optional<std::uint64_t> input_cursor;
  std::optional<std::uint64_t> output_cursor;
  // Switches both sinks together, so a row without sinks can have a cursor and still have nowhere
  // to deliver to.
  bool sinks = true;
  std::size_t sink_capacity = 8;
  std::string_view code;
  // How many pages reach the sink before the session ends. A rejected page does not count, but one
  // that reports a gap does, because it is handed over before the session fails.
  std::size_t pages = 0;
  std::size_t batches = 0;
};

std::vector<providers::SocketRead> repeated(const providers::SocketRead& read, int times) {
  return std::vector<providers::SocketRead>(static_cast<std::size_t>(times), read);
}

// A page or batch must start at the session's cursor, which then moves to its end. From cursor 0,
// pages 0 to 2 and 2 to 5 continue each other, while a first page 1 to 2 leaves a hole and fails
// with the cursor code.
std::vector<FrameCase> frame_cases() {
  // Ends the rows whose frames are all accepted. The other rows need no end of stream, since their
  // last frame is itself the failure.
  const auto eof = message(Kind::end_of_stream);
  // Several rows break one rule while satisfying those checked before it. The page that runs
  // backwards starts at 2 with the cursor at 2, for example, so that only its end, 1, can be the
  // reason for the code.
  std::vector<FrameCase> cases = {
      {"page without output cursor",
       {text(page_json(kBoundEpoch, 0, 1))},
       0,
       {},
       true,
       8,
       kControlUnexpectedOutput},
      {"page without sink",
       {text(page_json(kBoundEpoch, 0, 1))},
       {},
       0,
       false,
       8,
       kControlUnexpectedOutput},
      {"page running backwards",
       {text(page_json(kBoundEpoch, 2, 1))},
       {},
       2,
       true,
       8,
       kControlBadOutput},
      {"page of another epoch",
       {text(page_json(kBoundEpoch + 1, 0, 1))},
       {},
       0,
       true,
       8,
       kControlOutputScope},
      {"page naming another runtime",
       {text(page_json(kBoundEpoch, 0, 1, false, "rt-other"))},
       {},
       0,
       true,
       8,
       kControlOutputCursor},
      {"page not continuing the cursor",
       {text(page_json(kBoundEpoch, 1, 2))},
       {},
       0,
       true,
       8,
       kControlOutputCursor},
      {"pages in sequence",
       {text(page_json(kBoundEpoch, 0, 2)), text(page_json(kBoundEpoch, 2, 5)), eof},
       {},
       0,
       true,
       8,
       kControlEof,
       2},
      {"full outputs sink",
       {text(page_json(kBoundEpoch, 0, 2)), text(page_json(kBoundEpoch, 2, 5))},
       {},
       0,
       true,
       1,
       kControlOutputBackpressure,
       1},
      {"snapshot page is handed over first",
       {text(page_json(kBoundEpoch, 0, 2)), text(page_json(kBoundEpoch, 2, 9, true))},
       {},
       0,
       true,
       8,
       kControlOutputGap,
       2},
      {"receipts without input cursor",
       {text(receipts_json(kBoundEpoch, 0, 1))},
       {},
       0,
       true,
       8,
       kControlUnexpectedReceipt},
      {"receipts without sink",
       {text(receipts_json(kBoundEpoch, 0, 1))},
       0,
       {},
       false,
       8,
       kControlUnexpectedReceipt},
      {"receipts running backwards",
       {text(receipts_json(kBoundEpoch, 3, 1))},
       3,
       {},
       true,
       8,
       kControlBadReceipt},
      {"receipts of another epoch",
       {text(receipts_json(kBoundEpoch + 1, 0, 1))},
       0,
       {},
       true,
       8,
       kControlReceiptScope},
      {"receipts not continuing the cursor",
       {text(receipts_json(kBoundEpoch, 4, 5))},
       0,
       {},
       true,
       8,
       kControlReceiptCursor},
      {"full receipts sink",
       {text(receipts_json(kBoundEpoch, 0, 1)), text(receipts_json(kBoundEpoch, 1, 2))},
       0,
       {},
       true,
       1,
       kControlReceiptBackpressure,
       0,
       1},
      {"receipt gap",
       {text(receipts_json(kBoundEpoch, 0, 4, true))},
       0,
       {},
       true,
       8,
       kControlReceiptGap,
       0,
       1},
      {"second bound", {text(bound_json(kBoundEpoch))}, {}, {}, true, 8, kControlBound},
      {"renewal of an unknown challenge",
       {text(renewed_json(kBoundEpoch, 5))},
       {},
       {},
       true,
       8,
       kControlRenew},
      {"challenge of another epoch",
       {text(challenge_json(kBoundEpoch + 1, 2))},
       {},
       {},
       true,
       8,
       kControlChallenge},
      {"stopped frame", {text(stopped_json("stop-1"))}, {}, {}, true, 8, kControlRemoteEnded},
      {"error frame", {text(error_json("RUN_GONE"))}, {}, {}, true, 8, kControlRemoteEnded},
      {"epoch mismatch without recovery",
       {text(error_json("CONTROL_EPOCH_MISMATCH"))},
       {},
       {},
       true,
       8,
       kControlEpochMismatch},
      {"binary message", {message(Kind::binary, "x")}, {}, {}, true, 8, kControlFrame},
      {"undecodable text", {text(R"({"type":"nope"})")}, {}, {}, true, 8, kControlFrame},
      {"close message", {message(Kind::close)}, {}, {}, true, 8, kControlClosed},
      {"read error", {message(Kind::error, "reset")}, {}, {}, true, 8, kControlReceiveFailed},
  };
  // Without cursors 16 messages fit in one second: bound, challenge, renewed and 13 renewals
  // more; the 17th ends the session. With a cursor the limit is 256.
  auto sixteen = repeated(text(renewed_json(kBoundEpoch, 1)), 13);
  // The end of stream is a read but not a message: 3 + 13 = 16 messages pass and the next read
  // ends the session normally. Renewals of challenge 1 may repeat, so these frames cause no
  // failure of their own.
  sixteen.push_back(eof);
  cases.push_back({"16 messages without cursors", sixteen, {}, {}, true, 8, kControlEof});
  // 3 + 14 = 17, one message over. No end of stream follows, because the last renewal must already
  // have ended the session.
  cases.push_back({"17 messages without cursors",
                   repeated(text(renewed_json(kBoundEpoch, 1)), 14),
                   {},
                   {},
                   true,
                   8,
                   kControlRateLimit});
  // 3 + 253 = 256 messages. The input cursor alone is enough to raise the limit.
  auto many = repeated(text(renewed_json(kBoundEpoch, 1)), 253);
  many.push_back(eof);
  cases.push_back({"256 messages with a cursor", many, 0, {}, true, 8, kControlEof});
  // 3 + 254 = 257, again one over, with the same cursor as the row before.
  cases.push_back({"257 messages with a cursor",
                   repeated(text(renewed_json(kBoundEpoch, 1)), 254),
                   0,
                   {},
                   true,
                   8,
                   kControlRateLimit});
  return cases;
}

TEST_F(ControlSession, EachFrameRuleEndsTheSessionWithItsCode) {
  for (const FrameCase& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    ControlRig fresh;
    // Each case gets a control that no earlier case has attached. The used one moves into `fresh`
    // and is given up at the end of the iteration.
    std::swap(rig.control, fresh.control);
    capture.clear();
    pages.clear();
    batches.clear();
    // The common start takes the session through binding and its first renewal, so the first frame
    // of the row meets a bound session that has answered challenge 1.
    std::vector<providers::SocketRead> script = {text(bound_json(kBoundEpoch)),
                                                 text(challenge_json(kBoundEpoch, 1)),
                                                 text(renewed_json(kBoundEpoch, 1))};
    script.insert(script.end(), c.after_binding.begin(), c.after_binding.end());
    auto wire = wire_with(script);
    run_session(wire,
                Options{.input_cursor = c.input_cursor,
                        .output_cursor = c.output_cursor,
                        .receipts_sink = c.sinks,
                        .outputs_sink = c.sinks,
                        .sink_capacity = c.sink_capacity});
    // Exactly one line with the code of the row: a failure is neither lost nor logged twice.
    EXPECT_EQ(failure_lines(), std::vector<std::string>{line(c.code)});
    EXPECT_EQ(pages.size(), c.pages);
    EXPECT_EQ(batches.size(), c.batches);
    // The channel is closed by the session whatever the reason for its end.
    EXPECT_TRUE(wire->closed);
  }
}

TEST_F(ControlSession, AFailedAttachOrRenewWriteEndsTheSession) {
  // Writes are counted from zero. Failing from 0 refuses the attach; failing from 1 lets the
  // attach through and refuses the renew that answers the challenge.
  for (std::size_t failing : {0u, 1u}) {
    SCOPED_TRACE(failing);
    capture.clear();
    auto wire = wire_with({text(bound_json(kBoundEpoch)), text(challenge_json(kBoundEpoch, 1))});
    wire->fail_writes_from = failing;
    run_session(wire, Options{});
    EXPECT_EQ(failure_lines(), std::vector<std::string>{line(kControlSendFailed)});
  }
}

TEST_F(ControlSession, AStopQueuedBeforeTheStartIsServedRightAfterTheAttach) {
  auto reply = queue_stop("stop-1", std::chrono::seconds(10));
  // The bound frame is never read: the stop comes first.
  auto wire = wire_with({text(stopped_json("stop-1")), text(bound_json(kBoundEpoch))});
  run_session(wire, Options{});

  const auto writes = wire->writes();
  // The attach and the stop. There is no renew, since the session read no challenge before it
  // served the stop.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[1].find(R"("operation":{"type":"stop","stop_id":"stop-1"})"), std::string::npos);
  auto got = reply.try_recv();
  // Two layers are checked: the optional says that a reply has arrived at all, the result inside
  // it whether the stop was confirmed.
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value()) << got->error();
  EXPECT_EQ((*got)->stop_id, opaque("stop-1"));
  // A confirmed stop is a regular end, so no failure line is written for it.
  EXPECT_TRUE(failure_lines().empty());
  // The session that reads its bound frame and renews publishes 1, 2 and 3. This one ends before
  // reading the bound frame, and only the 3 remains.
  EXPECT_EQ(rig.published(), std::vector<std::uint8_t>{3});
}

TEST_F(ControlSession, AStopQueuedAfterAFailureIsServedAndTheFailureIsNotLogged) {
  auto wire = wire_with({text(bound_json(kBoundEpoch)), message(Kind::close)});
  std::optional<async::oneshot::Receiver<StopReply>> reply;
  // Reads are counted from zero, so this runs just before the close message is handed out. The
  // stop is then already waiting when the session notices that its channel has failed.
  wire->before_read[1] = [&] {
    auto [reply_tx, reply_rx] = async::oneshot::channel<StopReply>();
    reply.emplace(std::move(reply_rx));
    (void)stop_sender->try_send(ControlStopRequest{
        .operation =
            api::ControlOperationRequest{.scope = api::Scope{run_identity(), kBoundEpoch},
                                         .operation = api::operation::Stop{opaque("stop-2")}},
        .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10),
        .reply = std::move(reply_tx)});
  };
  run_session(wire, Options{});

  ASSERT_TRUE(reply.has_value());
  auto got = reply->try_recv();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  // The failed channel has ended: the exchange reports that to the requester.
  EXPECT_EQ(got->error(), kControlEof);
  // The requester was told of the lost channel in the reply, so the close that came before it is
  // not logged as well.
  EXPECT_TRUE(failure_lines().empty());
}

// How long a stop of the table waits for its answer. A case that the scripted frames end has all
// the time a loaded machine needs to read them, as a stop has in the program; only the case of
// the deadline itself waits a short time for an answer that never comes.
constexpr std::chrono::milliseconds kStopAnsweredWithin{10'000};
constexpr std::chrono::milliseconds kStopUnansweredWithin{300};

// One row of the stop table: the frames read after the stop was written and the error the
// requester must receive.
struct StopCase {
  std::string name;
  std::vector<providers::SocketRead> replies;
  std::string_view code;  // empty: confirmed
  // The stop is the first write on this channel, as there is no attach, so failing from write 0
  // refuses the stop itself.
  bool write_fails = false;
  std::chrono::milliseconds within = kStopAnsweredWithin;
};

// The exchange is called directly on a channel, without a session or a lease around it. A stopped
// frame confirms the stop only if it is marked as recorded and carries the same stop id and
// generation.
TEST_F(ControlSession, TheStopExchangeConfirmsOnlyItsOwnRecordedStop) {
  // Challenges and pages that arrive first are passed over. The over-long text is one character
  // past the limit and consists of spaces: its code differs from that of undecodable text, so the
  // length is judged before the text is decoded.
  const std::vector<StopCase> cases = {
      {"other frames first",
       {text(challenge_json(kBoundEpoch, 3)),
        text(page_json(kBoundEpoch, 0, 1)),
        text(stopped_json("stop-1"))},
       {}},
      {"not recorded", {text(stopped_json("stop-1", false))}, kControlStopScope},
      {"another stop", {text(stopped_json("stop-9"))}, kControlStopScope},
      {"another generation",
       {text(stopped_json("stop-1", true, kGeneration + 1))},
       kControlStopScope},
      {"binary", {message(Kind::binary, "x")}, kControlStopUnconfirmed},
      {"close", {message(Kind::close)}, kControlStopUnconfirmed},
      {"over-long text",
       {text(std::string(kStopConfirmationMaxText + 1, ' '))},
       kControlStopUnconfirmed},
      {"undecodable text", {text("{")}, kControlFrame},
      {"error frame", {text(error_json("X"))}, kControlRemoteEnded},
      {"end of stream", {message(Kind::end_of_stream)}, kControlEof},
      {"read error", {message(Kind::error, "reset")}, kControlReceiveFailed},
      {"refused write", {}, kControlSendFailed, true},
      {"no answer before the deadline", {}, kControlStopTimeout, false, kStopUnansweredWithin},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = queue_stop("stop-1", c.within);
    auto wire = wire_with(c.replies);
    if (c.write_fails) wire->fail_writes_from = 0;
    FakeChannel channel(wire);
    run_bounded(serve_stop_request(channel, std::move(queued_stops.front())));
    // The request was moved out but its shell is still in the list. It has to go, or front() would
    // return it for the next case.
    queued_stops.clear();
    auto got = reply.try_recv();
    // The requester gets a reply in each row, even where the stop could not be written or no
    // answer came.
    ASSERT_TRUE(got.has_value());
    if (c.code.empty()) {
      EXPECT_TRUE(got->has_value());
    } else {
      ASSERT_FALSE(got->has_value());
      EXPECT_EQ(got->error(), c.code);
    }
  }
}

// A recovery that hands out new scripted channels, reattaching the lease as the real one does.
struct FakeRecovery {
  std::shared_ptr<providers::RtcControl> control;
  // One channel per recovery, in order: the first call takes wires[0], the second wires[1].
  std::vector<std::shared_ptr<FakeWire>> wires{};
  // Each call is recorded before it can hang or be refused, so the size counts attempts and not
  // successes.
  std::vector<std::optional<std::uint64_t>> epochs{};
  // Waits an hour, far longer than any grant used here, so that the session has to cut the
  // recovery off itself.
  bool hang = false;
  std::optional<std::string_view> refuse{};
  // Must be the clock that the session and the lease use, or the reattach would judge the expiry
  // by a different time.
  const Clock* clock = &system_clock();

  ControlRecovery as_function() {
    // The closure points at this object, which must therefore stay in place until the session is
    // over. The coroutine reaches it through the closure, so the returned function must also live
    // as long as a pending task.
    return [this](std::optional<std::uint64_t> epoch,
                  async::Instant) -> async::Task<Result<RecoveredControl, std::string_view>> {
      epochs.push_back(epoch);
      if (hang) co_await async::sleep_for(std::chrono::hours(1));
      if (refuse) co_return std::unexpected(*refuse);
      // Taken after the last point where the coroutine can suspend, so the lease is not locked
      // while a recovery waits.
      auto guard = control->state().lock();
      auto attach = (*guard)->reattach(clock->now(), epoch.value_or(0));
      // The current call is already counted in epochs. A call for which no wire was scripted fails
      // here instead of reading past the end of the list.
      if (!attach || wires.size() < epochs.size()) co_return std::unexpected(kControlEnded);
      co_return RecoveredControl{std::make_unique<FakeChannel>(wires[epochs.size() - 1]), *attach};
    };
  }
};

// The first channel binds and renews the lease, which the run start then makes valid; the
// failure in `ending` follows.
std::shared_ptr<FakeWire> bound_wire(ControlRig& rig, providers::SocketRead ending,
                                     std::uint64_t remaining_ms = 6000) {
  auto wire = wire_with({text(bound_json(kBoundEpoch, remaining_ms)),
                         text(challenge_json(kBoundEpoch, 1)),
                         text(renewed_json(kBoundEpoch, 1, remaining_ms)),
                         std::move(ending)});
  // Reads 0 to 2 are bound, challenge and renewed; read 3 is the ending. The lease is thus
  // activated after its renewal and before the failure arrives, and the session meets the failure
  // with a valid lease.
  wire->before_read[3] = [&rig] { rig.activate(); };
  return wire;
}

TEST_F(ControlSession, RecoverableFailuresReconnectAndAttachWithTheBoundEpoch) {
  struct Case {
    std::string name;
    providers::SocketRead failure;
    bool recovered;
  };
  // A lost channel and an epoch mismatch can be healed. Another error from the far side or a frame
  // that breaks the protocol ends the session without an attempt.
  const std::vector<Case> cases = {
      {"end of stream", message(Kind::end_of_stream), true},
      {"close", message(Kind::close), true},
      {"read error", message(Kind::error, "reset"), true},
      {"epoch mismatch", text(error_json("CONTROL_EPOCH_MISMATCH")), true},
      {"other error", text(error_json("RUN_GONE")), false},
      {"bad frame", message(Kind::binary, "x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlRig fresh;
    std::swap(rig.control, fresh.control);
    capture.clear();
    // Built after the swap because it copies the control: otherwise it would reattach the lease of
    // the case before.
    FakeRecovery recovery{.control = rig.control};
    // Nobody asked for this stop, so the frame ends the recovered session with
    // kControlRemoteEnded. That code differs from those of the first failures and shows that the
    // line comes from the second channel.
    recovery.wires.push_back(wire_with({text(stopped_json("stop-1"))}));
    run_session(bound_wire(rig, c.failure),
                Options{.recovery_allowed = true, .recover = recovery.as_function()});
    if (c.recovered) {
      EXPECT_EQ(recovery.epochs, std::vector<std::optional<std::uint64_t>>{kBoundEpoch});
      const auto writes = recovery.wires[0]->writes();
      // The attach is the single write, and it expects 8, the epoch the first channel was bound
      // at, no longer the 7 the session started with.
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_NE(writes[0].find(fmt::format(R"("expected_control_epoch":{})", kBoundEpoch)),
                std::string::npos);
      EXPECT_EQ(failure_lines(), std::vector<std::string>{line(kControlRemoteEnded)});
      EXPECT_EQ(heard, (std::vector<std::string>{"healing", "healed"}));
    } else {
      EXPECT_TRUE(recovery.epochs.empty());
      EXPECT_TRUE(heard.empty());
    }
  }
}

// The run was asked to stop and the channel went before the stop request reached the session
// (the node closing as the stop arrives): neither healed nor logged as a failure.
TEST_F(ControlSession, AChannelLostAfterTheRunsStopIsNeitherHealedNorAFailure) {
  // The run with false is the counterpart: the same lost channel is healed when no stop was asked
  // for, so the flag alone makes the difference.
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping);
    ControlRig fresh;
    std::swap(rig.control, fresh.control);
    capture.clear();
    FakeRecovery recovery{.control = rig.control};
    recovery.wires.push_back(wire_with({text(stopped_json("stop-1"))}));
    run_session(bound_wire(rig, message(Kind::end_of_stream)),
                Options{.recovery_allowed = true,
                        .recover = recovery.as_function(),
                        .run_stop = std::make_shared<std::atomic<bool>>(stopping)});
    EXPECT_EQ(recovery.epochs.size(), stopping ? 0u : 1u);
    // Without the stop one failure remains, from the unrequested stopped frame on the second
    // channel.
    EXPECT_EQ(failure_lines().empty(), stopping);
  }
}

// A recovery function is supplied and the failure is of a kind that can be healed, yet without the
// flag the first failure is logged as it is.
TEST_F(ControlSession, RecoveryNeedsItsFlag) {
  FakeRecovery recovery{.control = rig.control};
  run_session(bound_wire(rig, message(Kind::end_of_stream)),
              Options{.recovery_allowed = false, .recover = recovery.as_function()});
  EXPECT_TRUE(recovery.epochs.empty());
  EXPECT_EQ(failure_lines(), std::vector<std::string>{line(kControlEof)});
}

TEST_F(ControlSession, ThreeRecoveriesInARowAreAllowedAndTheFourthFailureIsLogged) {
  FakeRecovery recovery{.control = rig.control};
  // After a reattach the lease is no longer observed as held, so the count is not reset.
  for (int i = 0; i < 3; ++i) recovery.wires.push_back(wire_with({message(Kind::end_of_stream)}));
  run_session(bound_wire(rig, message(Kind::end_of_stream)),
              Options{.recovery_allowed = true, .recover = recovery.as_function()});
  // The first channel and the three recovered ones make four failures. A fourth attempt would have
  // been recorded even without a wire for it, so 3 proves that none was made.
  EXPECT_EQ(recovery.epochs.size(), 3u);
  EXPECT_EQ(failure_lines(), std::vector<std::string>{line(kControlEof)});
}

TEST_F(ControlSession, ALeaseHeldAgainAtTheNextFailureStartsTheCountAfresh) {
  FakeRecovery recovery{.control = rig.control};
  // The first recovered channel binds and renews again: its failure resets the count, so three
  // more recoveries follow.
  recovery.wires.push_back(wire_with({text(bound_json(kBoundEpoch + 1)),
                                      text(challenge_json(kBoundEpoch + 1, 1)),
                                      text(renewed_json(kBoundEpoch + 1, 1)),
                                      message(Kind::end_of_stream)}));
  for (int i = 0; i < 3; ++i) recovery.wires.push_back(wire_with({message(Kind::end_of_stream)}));
  run_session(bound_wire(rig, message(Kind::end_of_stream)),
              Options{.recovery_allowed = true, .recover = recovery.as_function()});
  // One recovery before the count is reset and three after it; the fifth failure is the one that
  // is logged.
  ASSERT_EQ(recovery.epochs.size(), 4u);
  // The recovered channel was bound at 9, and the next recovery has to ask with that epoch instead
  // of the earlier 8.
  EXPECT_EQ(recovery.epochs[1], kBoundEpoch + 1);
  EXPECT_EQ(failure_lines(), std::vector<std::string>{line(kControlEof)});
}

TEST_F(ControlSession, AFailedOrExpiredRecoveryLogsTheRecoveryFailure) {
  for (bool hang : {false, true}) {
    SCOPED_TRACE(hang);
    ControlRig fresh;
    std::swap(rig.control, fresh.control);
    capture.clear();
    FakeRecovery recovery{.control = rig.control, .hang = hang};
    // The refusal has its own code, but the log must show kControlRecoveryFailed, the same as for
    // the recovery that ran out of time.
    if (!hang) recovery.refuse = kControlConnectFailed;
    // A short grant: the hanging recovery is cut off by the lease's expiry.
    run_session(bound_wire(rig, message(Kind::end_of_stream), 300),
                Options{.recovery_allowed = true, .recover = recovery.as_function()});
    // A refused recovery is not tried again, although three in a row would be allowed.
    EXPECT_EQ(recovery.epochs.size(), 1u);
    EXPECT_EQ(failure_lines(), std::vector<std::string>{line(kControlRecoveryFailed)});
    EXPECT_EQ(heard, std::vector<std::string>{"healing"}) << "never healed";
    // A refusal comes back before the grant's end: the lease still reads as run out, so the
    // run takes the meeting on anew rather than ending it as refused by the service.
    EXPECT_TRUE((*rig.control->lease_cell())->lapsed(system_clock().now()));
  }
}

// The lid closed: the monotonic clock stood still, the service's lease went on running out.
TEST_F(ControlSession, ASleepOfTheMachineIsTakenOffTheLeaseBeforeItsChannelIsAskedForAgain) {
  struct Case {
    const char* name;
    std::chrono::seconds slept;
    bool recovered;
  };
  const Case cases[] = {
      {"asleep past the lease", std::chrono::seconds(20), false},
      {"asleep within the lease", std::chrono::seconds(2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    ControlRig sleeping(clock);
    // The swapped control reads the manual clock. The rig, the recovery and the session are given
    // the same clock, since a lease granted on one and judged on another would make the expiry
    // meaningless.
    std::swap(rig.control, sleeping.control);
    rig.clock = &clock;
    capture.clear();
    FakeRecovery recovery{.control = rig.control, .clock = &clock};
    recovery.wires.push_back(wire_with({text(stopped_json("stop-1"))}));
    // The lease is granted 6 s at 0 s; the lid is closed as the channel goes, which the far
    // side let go while the machine slept.
    auto wire = bound_wire(rig, message(Kind::end_of_stream));
    // The activation comes before the sleep, so the lease is valid when the machine falls asleep
    // and the sleep alone decides whether it is still valid afterwards.
    wire->before_read[3] = [&rig = rig, &clock, slept = c.slept] {
      rig.activate();
      clock.sleep(slept);
    };
    run_session(
        wire,
        Options{.recovery_allowed = true, .recover = recovery.as_function(), .clock = &clock});
    const auto expiry = (*rig.control->state().lock())->expiry();
    if (c.recovered) {
      EXPECT_EQ(recovery.epochs.size(), 1u);
      // A grant of 6 s less 2 s asleep leaves 4 s. The monotonic clock did not move, so without
      // the correction the expiry would still read 6 s.
      EXPECT_EQ(expiry - lease::Instant{}, std::chrono::seconds(4)) << "the sleep taken off";
      EXPECT_EQ(failure_lines(), std::vector<std::string>{line(kControlRemoteEnded)});
    } else {
      EXPECT_TRUE(recovery.epochs.empty()) << "never attached again under a lapsed lease";
      EXPECT_TRUE((*rig.control->lease_cell())->lapsed(clock.now()));
      // After 20 s asleep the 6 s grant is gone: the expiry is reported instead of the end of the
      // stream, and the direction hears nothing of a healing.
      EXPECT_EQ(failure_lines(), std::vector<std::string>{line(kControlExpired)});
      EXPECT_TRUE(heard.empty());
    }
    // The manual clock ends with this iteration, so the rig must not go on pointing at it.
    rig.clock = &system_clock();
  }
}

}  // namespace
}  // namespace velsor::managed_run::testing
