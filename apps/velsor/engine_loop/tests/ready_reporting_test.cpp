/*
 * Checks the wrapper that reports a provider's connect and the two relays that sit between
 * channels. The wrapper tests put a scripted provider inside the wrapper, connect it inside a
 * blocking coroutine run, and then look at the log line, the notice channel and the recorder for
 * what was reported. With a status watch, events pass through a forwarder that splits statuses
 * from the rest; without one they go straight to the engine's channel. The generation relay tests
 * change a shared counter while items are in flight, and the last test pins the start mark's
 * arithmetic.
 */
#include "velsor/engine_loop/ready_reporting.hpp"

#include <gtest/gtest.h>

#include "scripted_provider.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/test/wait_async.hpp"

namespace velsor::engine_loop {
namespace {

using engine::test::ProviderLog;
using engine::test::ScriptedProvider;

using velsor::test::kGenerous;

// Polls the condition until it holds or the generous bound passes; the awaited bool tells which,
// so callers must check it.
async::Task<bool> eventually(std::function<bool()> done) {
  return velsor::test::wait_until_async(std::move(done), kGenerous);
}

// Calls the body for its task and blocks until that ends. The body stays alive as a parameter for
// the whole wait, which keeps the lambda's captures valid while the coroutine uses them. A failed
// ASSERT here leaves only this helper, not the calling test. Bodies use EXPECT and co_return,
// since ASSERT's plain return does not compile in a coroutine.
template <class F>
void run(F body) {
  auto outcome = async::block_on(body());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
}

// Keeps a list rather than a flag, so a repeated report would show as a second entry.
struct Recorder : ReadyEventRecorder {
  std::vector<Direction> ready;
  void translation_ready(Direction d) override { ready.push_back(d); }
};

// The wrapper's test for what counts as a status: a value goes to the watch, nullopt sends the
// event on downstream.
std::optional<api::DirectionStatus> status_of_event(const providers::ProviderEvent& event) {
  if (!event.is<providers::ProviderEvent::DirectionStatus>()) return std::nullopt;
  return event.as<providers::ProviderEvent::DirectionStatus>().status;
}

providers::ProviderEvent status_event(api::DirectionStatus status) {
  return {providers::ProviderEvent::DirectionStatus{std::move(status)}};
}

// An event the engine reads besides the statuses.
providers::ProviderEvent caption(std::string text) {
  return {providers::ProviderEvent::Caption{
      std::move(text), false, provider_wire::CaptionKind::fragment}};
}

// Holds the wrapper together with the far ends of what it was given, so a test can script the
// inner session and read what came out. The raw inner pointer owns nothing: the session belongs to
// the provider member and is usable only as long as that keeps it.
struct Wrapped {
  std::shared_ptr<ProviderLog> log = std::make_shared<ProviderLog>();
  ScriptedProvider* inner = nullptr;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::optional<async::chan::Receiver<ProviderReadyNotice>> ready;
  std::shared_ptr<StatusWatch> status;
  std::optional<async::watch::Receiver<StatusValue>> status_rx;
  std::optional<ReadyReportingProvider> provider;

  // Without a status watch, both status and status_rx stay empty and the wrapper gets a null
  // watch. The default generation 5 is what the notices in the tests below carry.
  explicit Wrapped(bool with_status, Direction d = Direction::Listen, std::uint64_t g = 5) {
    auto owned = std::make_unique<ScriptedProvider>(log);
    // The address has to be taken before the session is moved into the wrapper below.
    inner = owned.get();
    auto [tx, rx] = async::chan::unbounded<ProviderReadyNotice>();
    ready.emplace(std::move(rx));
    if (with_status) {
      // The watch starts with no value, so a test can tell "no status yet" from a status that was
      // written.
      auto [stx, srx] = async::watch::channel<StatusValue>(std::nullopt);
      status = std::make_shared<StatusWatch>(std::move(stx));
      status_rx.emplace(std::move(srx));
    }
    provider.emplace(std::move(owned), std::move(tx), recorder, g, status, d, status_of_event);
  }
};

TEST(ReadyReportingTest, SuccessfulConnectReportsOnceAndFailedConnectNotAtAll) {
  struct Case {
    const char* name;
    bool succeeds;
    bool with_status;
  };
  for (const auto& c : {Case{"success, no status watch", true, false},
                        Case{"success, with status watch", true, true},
                        Case{"failure", false, true}}) {
    SCOPED_TRACE(c.name);
    log::LogCapture lines;
    Wrapped w(c.with_status);
    if (!c.succeeds) {
      // Only the failure is scripted: with nothing queued, the scripted session's connect
      // succeeds.
      w.inner->connects.push_back(
          {std::unexpected(providers::EngineError::network("refused")), nullptr, {}});
    }
    run([&]() -> async::Task<void> {
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(8);
      auto connecting = w.provider->connect(providers::SessionRequest{}, std::move(tx));
      auto result = co_await std::move(connecting);
      EXPECT_EQ(result.has_value(), c.succeeds);
      if (c.succeeds) {
        // Events reach the engine's channel, directly or through the forwarder.
        EXPECT_TRUE(w.log->emit(caption("hello")));
        auto got = co_await rx.recv();
        EXPECT_TRUE(got && got->is<providers::ProviderEvent::Caption>());
      }
    });
    // The capture was opened before the connect, so a ready line written during it is included.
    const auto ready_lines = lines.texts_starting_with("VELSOR_START phase=ready");
    // Takes the one expected notice out of the channel, so that the last check of the loop would
    // find a second one.
    auto notice_got = w.ready->try_recv();
    if (c.succeeds) {
      ASSERT_EQ(ready_lines.size(), 1U);
      EXPECT_TRUE(
          ready_lines[0].starts_with("VELSOR_START phase=ready direction=Listen elapsed_ms="));
      EXPECT_NE(ready_lines[0].find(" mark_ms="), std::string::npos);
      ASSERT_TRUE(notice_got);
      EXPECT_EQ(*notice_got, (ProviderReadyNotice{5, Direction::Listen}));
      EXPECT_EQ(w.recorder->ready, std::vector<Direction>{Direction::Listen});
    } else {
      EXPECT_TRUE(ready_lines.empty());
      EXPECT_FALSE(notice_got);
      EXPECT_TRUE(w.recorder->ready.empty());
    }
    EXPECT_FALSE(w.ready->try_recv()) << "one notice per connect";
  }
}

// The engine pushes each packet in its own turn only to a session that says it sends at once:
// the report around a session must not hide that.
TEST(ReadyReportingTest, SendsAtOnceExactlyWhenItsSessionDoes) {
  for (const bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "a session that sends at once" : "a session whose sends wait");
    Wrapped w(false);
    w.inner->at_once = at_once;
    EXPECT_EQ(w.provider->sends_at_once(), at_once);
  }
}

// The reports are counted after both calls: one line and one notice are the connect's, so the
// reconnect added none.
TEST(ReadyReportingTest, ReconnectReportsNothing) {
  log::LogCapture lines;
  Wrapped w(true);
  run([&]() -> async::Task<void> {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(8);
    auto connecting = w.provider->connect(providers::SessionRequest{}, tx);
    (void)co_await std::move(connecting);
    auto reconnecting = w.provider->reconnect(providers::SessionRequest{}, tx);
    (void)co_await std::move(reconnecting);
  });
  EXPECT_EQ(lines.texts_starting_with("VELSOR_START phase=ready").size(), 1U);
  EXPECT_TRUE(w.ready->try_recv());
  EXPECT_FALSE(w.ready->try_recv());
  // Shows that the reconnect did reach the inner session, so the silence is not from a call that
  // went nowhere.
  EXPECT_EQ(w.log->reconnects, 1);
}

TEST(ReadyReportingTest, ClosedReadyChannelIsNotAnError) {
  Wrapped w(false);
  // Dropping the receiver before the connect makes the notice undeliverable; the connect must
  // still succeed.
  w.ready.reset();
  run([&]() -> async::Task<void> {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(8);
    auto connecting = w.provider->connect(providers::SessionRequest{}, std::move(tx));
    auto result = co_await std::move(connecting);
    EXPECT_TRUE(result.has_value());
  });
}

TEST(EngineForwarderTest, StatusEventsGoToTheWatchAndTheRestDownstreamInOrder) {
  Wrapped w(true, Direction::Speak, 9);
  run([&]() -> async::Task<void> {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(8);
    auto connecting = w.provider->connect(providers::SessionRequest{}, std::move(tx));
    (void)co_await std::move(connecting);
    for (const providers::ProviderEvent& event :
         {caption("one"),
          status_event(api::direction_status::Retrying{1, 3}),
          status_event(api::direction_status::Unavailable{}),
          caption("two")}) {
      // The upstream channel holds one event: wait for room as the provider's reader would.
      auto waited = eventually([&] { return w.log->emit(event); });
      EXPECT_TRUE(co_await std::move(waited));
    }
    std::vector<std::string> downstream;
    // The caption "two" was emitted after both statuses, so once it has come through the forwarder
    // has dealt with them, and the watch can be read below without waiting.
    for (int i = 0; i < 2; ++i) {
      auto got = co_await rx.recv();
      if (got) downstream.push_back(got->as<providers::ProviderEvent::Caption>().text);
    }
    EXPECT_EQ(downstream, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(rx.try_recv()) << "no status event reaches the engine's channel";
    // Two status events in a row: only the second is left, tagged with the run's generation.
    const auto value = w.status_rx->borrow();
    EXPECT_TRUE(value);
    // EXPECT does not stop the body, and the next lines dereference the value.
    if (!value) co_return;
    EXPECT_EQ(value->first, 9U);
    EXPECT_TRUE(std::holds_alternative<api::direction_status::Unavailable>(value->second));
  });
}

TEST(EngineForwarderTest, EndsWhenTheEnginesReceiverGoesWhileTheProviderIsIdle) {
  Wrapped w(true);
  run([&]() -> async::Task<void> {
    {
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(8);
      auto connecting = w.provider->connect(providers::SessionRequest{}, std::move(tx));
      (void)co_await std::move(connecting);
    }  // the engine's receiver is gone; the provider has sent nothing
    // The closing has to travel upstream by itself: with no event to forward, the forwarder cannot
    // learn of it from a failed send. The log's sender is looked at under the log's mutex.
    auto waited = eventually([&] {
      std::lock_guard lock(w.log->mutex);
      return w.log->events->is_closed();
    });
    EXPECT_TRUE(co_await std::move(waited));
  });
}

TEST(EngineForwarderTest, WithoutAStatusWatchNoTaskIsInterposed) {
  run([&]() -> async::Task<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(8);
    // With a null watch the very sender passed in comes back, so events take no extra hop.
    auto given = spawn_engine_forwarder(executor, 1, nullptr, tx);
    EXPECT_TRUE(given.same_channel(tx));
  });
}

TEST(GenerationRelayTest, PassesItemsOnlyWhileTheGenerationHolds) {
  run([&]() -> async::Task<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(3);
    auto [target, out] = async::chan::bounded<std::pair<std::uint64_t, int>>(128);
    std::function<std::pair<std::uint64_t, int>(int)> tag = [](int v) {
      return std::pair<std::uint64_t, int>{3, v};
    };
    // Items sent to the returned channel are tagged and put on the target as long as the counter
    // equals 3, so item 1 arrives as {3, 1}.
    auto relay = spawn_generation_relay<int, std::pair<std::uint64_t, int>>(
        executor, target, counter, 3, std::move(tag));
    EXPECT_EQ(relay.try_send(1), async::chan::SendStatus::sent);
    // Waiting for the first item before the counter changes ensures that it was judged under
    // generation 3.
    auto first = co_await out.recv();
    EXPECT_EQ(first, (std::pair<std::uint64_t, int>{3, 1}));
    // Queued after the direction moved on: never delivered.
    counter->store(4);
    // The relay's channel still accepts these eight items; they are dropped on the way to the
    // target, not refused at the send.
    for (int i = 2; i < 10; ++i) EXPECT_EQ(relay.try_send(i), async::chan::SendStatus::sent);
    // An empty queue means the relay has taken the stale items rather than left them waiting.
    auto waited = eventually([&] { return relay.len() == 0; });
    EXPECT_TRUE(co_await std::move(waited));
    EXPECT_FALSE(out.try_recv());
    // The target closes: the relay ends and its channel refuses.
    { auto gone = std::move(out); }
    // Back at 3, item 10 is no longer stale, so the generation cannot be what stops it. Its send
    // result is ignored because the relay may already have closed by then.
    counter->store(3);
    (void)relay.try_send(10);
    auto closed = eventually([&] { return relay.is_closed(); });
    EXPECT_TRUE(co_await std::move(closed));
  });
}

// Once the generation moved on, the items the relay's choice accepts still pass (a stopped
// run's last words, which the loop then judges), the others do not.
TEST(GenerationRelayTest, PassesChosenItemsAfterTheGenerationMovedOn) {
  run([&]() -> async::Task<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(3);
    auto [target, out] = async::chan::bounded<int>(128);
    std::function<int(int)> same = [](int v) { return v; };
    std::function<bool(const int&)> even = [](const int& v) { return v % 2 == 0; };
    // The optional last argument is the choice applied to stale items; the test above gives none,
    // and there all of them are dropped.
    auto relay = spawn_generation_relay<int, int>(executor, target, counter, 3, same, even);
    counter->store(4);
    // The counter already reads 4, so each item depends on the choice alone: 1 and 3 are dropped,
    // 2 and 4 pass in their order.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(relay.try_send(i), async::chan::SendStatus::sent);
    EXPECT_EQ(co_await out.recv(), 2);
    EXPECT_EQ(co_await out.recv(), 4);
    // Item 4 was the last one sent, so nothing can still be on its way when this looks.
    EXPECT_FALSE(out.try_recv());
  });
}

TEST(StartMarkTest, CountsFromTheFirstReading) {
  const auto first = start_mark();
  EXPECT_EQ(start_mark(), first);
  EXPECT_GE(whole_ms_since(first), 0U);
  // A mark in the future gives 0 instead of a negative span turned into a huge unsigned number.
  EXPECT_EQ(whole_ms_since(std::chrono::steady_clock::now() + std::chrono::hours(1)), 0U);
  // Dividing by 100 leaves room for time passing between the two clock readings: 1500 to 1599 ms
  // all give 15.
  EXPECT_EQ(
      whole_ms_since(std::chrono::steady_clock::now() - std::chrono::milliseconds(1500)) / 100,
      15U);
}

}  // namespace
}  // namespace velsor::engine_loop
