// The venue input gate and the two wrappers of a venue output's provider session.
#include "velsor/engine/venue.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "drive_harness.hpp"

namespace velsor::engine::test {
namespace {

using namespace std::chrono_literals;
using Instant = VenueInputGate::Instant;

// Test instants are offsets from the clock's zero point, so the gate tests run on invented times
// and never wait for real ones.
Instant at_ms(int ms) {
  return Instant{} + std::chrono::milliseconds(ms);
}

TEST(VenueInputGate, ZeroOutputsIsRefused) {
  // Zero is refused through the error value, not by an exception; one output is the smallest count
  // that works.
  auto gate = VenueInputGate::create(0);
  ASSERT_FALSE(gate.has_value());
  EXPECT_EQ(gate.error(), "venue input gate requires an output");
  ASSERT_TRUE(VenueInputGate::create(1).has_value());
}

// One gate walked through a sequence of steps; after each, the ready count (for a ready step)
// and whether the gate is open at a few instants.
TEST(VenueInputGate, OpensAtFirstReadyAndClosesWithLast) {
  auto gate = *VenueInputGate::create(3);
  const auto t1 = at_ms(100), t2 = at_ms(200), t3 = at_ms(300);
  EXPECT_FALSE(gate->is_open(t3));

  // Output indices start at 0, so with three outputs this marks the middle one. The return value
  // is the number of outputs ready after the call.
  EXPECT_EQ(gate->mark_output_ready(1, t1), 1u);
  // The opening instant itself is included: one nanosecond before 100 ms the gate is closed, at
  // exactly 100 ms it is open.
  EXPECT_FALSE(gate->is_open(t1 - 1ns));
  EXPECT_TRUE(gate->is_open(t1));

  // A second output keeps the earlier opening instant.
  EXPECT_EQ(gate->mark_output_ready(2, t2), 2u);
  EXPECT_TRUE(gate->is_open(t1));

  // Marking an output ready twice counts it once.
  EXPECT_EQ(gate->mark_output_ready(2, t3), 2u);

  // Output 1 set the opening instant, but output 2 is still ready, so the gate stays open from 100
  // ms and does not move to 200 ms.
  gate->mark_output_unready(1);
  EXPECT_TRUE(gate->is_open(t1));
  gate->mark_output_unready(2);
  EXPECT_FALSE(gate->is_open(t3));

  // Reopening records the new instant.
  EXPECT_EQ(gate->mark_output_ready(0, t3), 1u);
  // Had the first opening at 100 ms survived the close, the gate would count as open at 200 ms.
  EXPECT_FALSE(gate->is_open(t2));
  EXPECT_TRUE(gate->is_open(t3));
}

TEST(VenueInputGate, IndexBeyondOutputsChangesNothing) {
  auto gate = *VenueInputGate::create(2);
  // With two outputs the valid indices are 0 and 1, so 2 is the first one out of range. The ready
  // count comes back unchanged, here 0.
  EXPECT_EQ(gate->mark_output_ready(2, at_ms(1)), 0u);
  EXPECT_FALSE(gate->is_open(at_ms(5)));
  EXPECT_EQ(gate->mark_output_ready(0, at_ms(1)), 1u);
  // Output 0 is the only ready one, so the gate would close here if an index out of range lowered
  // the count.
  gate->mark_output_unready(7);
  EXPECT_TRUE(gate->is_open(at_ms(5)));
}

// Each thread works on an output of its own, so the final state is known however the threads
// interleave; only the shared ready count is contended.
TEST(VenueInputGate, ManyOutputTasksAtOnceCountEachOutputOnce) {
  constexpr std::size_t kOutputs = 32;
  auto gate = *VenueInputGate::create(kOutputs);
  std::vector<std::jthread> tasks;
  for (std::size_t i = 0; i < kOutputs; ++i) {
    tasks.emplace_back([&gate, i] {
      for (int round = 0; round < 200; ++round) {
        gate->mark_output_ready(i, at_ms(static_cast<int>(i)));
        // Even rounds end unready and odd rounds end ready, so from round 2 on each even round
        // marks an output that is already ready. A count that grew on repeats would end far above
        // 32.
        if (round % 2 == 0) gate->mark_output_unready(i);
      }
      gate->mark_output_ready(i, at_ms(static_cast<int>(i)));
    });
  }
  // Destroying a jthread joins it, so the marks of all the tasks are in place before the count is
  // read.
  tasks.clear();
  // Output 0 is already ready, so this call adds nothing and serves to read the count, which must
  // be 32.
  EXPECT_EQ(gate->mark_output_ready(0, at_ms(1000)), kOutputs);
  for (std::size_t i = 0; i < kOutputs; ++i) gate->mark_output_unready(i);
  EXPECT_FALSE(gate->is_open(at_ms(1000)));
}

SetupScript failing_setup() {
  return SetupScript{std::unexpected(providers::EngineError::network("refused")), nullptr, {}};
}

// One connect (or reconnect) with a fresh request and event channel; the arguments are built
// apart from the co_await.
async::Task<providers::SetupResult> attempt(providers::TranslationProvider& provider,
                                            bool reconnect = false) {
  // Only the sending end of the channel is kept; the other end goes with the temporary pair, so
  // these attempts cannot look at provider events.
  providers::SessionRequest request{"en", "zh", false};
  providers::EventSender events = async::chan::bounded<providers::ProviderEvent>(4).first;
  auto pending = reconnect ? provider.reconnect(std::move(request), std::move(events))
                           : provider.connect(std::move(request), std::move(events));
  auto result = co_await std::move(pending);
  co_return result;
}

async::Task<bool> sent(providers::TranslationProvider& provider) {
  auto pcm = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 0});
  auto pending = provider.send_audio(providers::AudioChunk{pcm, 16000, 1});
  auto result = co_await std::move(pending);
  co_return result.has_value();
}

// Four attempts run in a fixed order: connect succeeds, connect fails, reconnect succeeds,
// reconnect fails. The scripts are queued in the same order.
TEST(VenueTimedProvider, RecordsTheLastSuccessfulConnectOnly) {
  run([]() -> async::Task<void> {
    auto log = std::make_shared<ProviderLog>();
    auto inner = std::make_unique<ScriptedProvider>(log);
    // The wrapper takes ownership of the inner provider below, so the scripts are queued through
    // this plain pointer, which is valid as long as the wrapper lives.
    auto* scripted = inner.get();
    scripted->connects.push_back(SetupScript{format_16k_100ms(), nullptr, {}});
    scripted->connects.push_back(failing_setup());
    scripted->reconnects.push_back(SetupScript{format_16k_100ms(), nullptr, {}});
    scripted->reconnects.push_back(failing_setup());
    ManualClock clock;
    clock.advance(5s);
    auto stamp = std::make_shared<ConnectedAt>();
    VenueTimedProvider timed(std::move(inner), stamp, clock);

    auto first = co_await attempt(timed);
    CO_ASSERT_TRUE(first.has_value());
    CO_ASSERT_TRUE(stamp->get().has_value());
    EXPECT_EQ(*stamp->get(), clock.now());

    // A failed connect leaves no instant, even though an earlier connect had succeeded.
    clock.advance(1s);
    auto second = co_await attempt(timed);
    EXPECT_FALSE(second.has_value());
    EXPECT_FALSE(stamp->get().has_value());

    // The clock moves on before the reconnect, so an instant left from the first connect could not
    // pass for the new one.
    clock.advance(1s);
    auto third = co_await attempt(timed, true);
    CO_ASSERT_TRUE(third.has_value());
    EXPECT_EQ(stamp->get(), std::optional(clock.now()));

    auto fourth = co_await attempt(timed, true);
    EXPECT_FALSE(fourth.has_value());
    EXPECT_FALSE(stamp->get().has_value());
    // The failed attempts count too: the wrapper passes each attempt on to the inner provider.
    EXPECT_EQ(log->connects, 2);
    EXPECT_EQ(log->reconnects, 2);
  });
}

// The instant is cleared when the attempt begins, not when it ends: while a reconnect is under
// way the venue run must not see the previous connection's instant.
TEST(VenueTimedProvider, InstantIsAbsentWhileAnAttemptRuns) {
  run([]() -> async::Task<void> {
    auto log = std::make_shared<ProviderLog>();
    auto inner = std::make_unique<ScriptedProvider>(log);
    auto stamp = std::make_shared<ConnectedAt>();
    // The outer optional tells whether the callback ran at all, the inner one what the stamp held
    // at that moment. With a single optional, a callback that never ran would look like an absent
    // instant.
    std::optional<std::optional<Instant>> seen_during;
    inner->reconnects.push_back(
        SetupScript{format_16k_100ms(), nullptr, [&] { seen_during = stamp->get(); }});
    VenueTimedProvider timed(std::move(inner), stamp);
    {
      auto r = co_await attempt(timed);
      CO_ASSERT_TRUE(r.has_value());
    }
    // Without an instant from the first connect, finding none during the reconnect would prove
    // nothing.
    CO_ASSERT_TRUE(stamp->get().has_value());
    {
      auto r = co_await attempt(timed, true);
      CO_ASSERT_TRUE(r.has_value());
    }
    CO_ASSERT_TRUE(seen_during.has_value());
    EXPECT_FALSE(seen_during->has_value());
  });
}

TEST(VenueTimedProvider, AudioAndStopReachTheInnerSession) {
  run([]() -> async::Task<void> {
    auto log = std::make_shared<ProviderLog>();
    VenueTimedProvider timed(std::make_unique<ScriptedProvider>(log),
                             std::make_shared<ConnectedAt>());
    const bool was_sent = co_await sent(timed);
    EXPECT_TRUE(was_sent);
    auto pcm = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 0});
    EXPECT_TRUE(timed.push_audio(providers::AudioChunk{pcm, 16000, 1}).has_value());
    timed.request_stop();
    // One chunk went through the awaited send_audio and one through the direct push_audio, and the
    // inner session's log counts both.
    EXPECT_EQ(log->sent_count(), 2u);
    EXPECT_EQ(log->stop_requests, 1);
  });
}

TEST(VenueStopOnceProvider, StopsTheInnerSessionOncePerConnect) {
  run([]() -> async::Task<void> {
    auto log = std::make_shared<ProviderLog>();
    VenueStopOnceProvider once(std::make_unique<ScriptedProvider>(log));
    {
      auto r = co_await attempt(once);
      CO_ASSERT_TRUE(r.has_value());
    }
    // The first stop is forwarded and the second swallowed, so the log shows 1.
    once.request_stop();
    once.request_stop();
    EXPECT_EQ(log->stop_requests, 1);

    // A reconnect does not arm it again.
    {
      auto r = co_await attempt(once, true);
      CO_ASSERT_TRUE(r.has_value());
    }
    once.request_stop();
    EXPECT_EQ(log->stop_requests, 1);

    // A new connect does.
    {
      auto r = co_await attempt(once);
      CO_ASSERT_TRUE(r.has_value());
    }
    once.request_stop();
    once.request_stop();
    EXPECT_EQ(log->stop_requests, 2);
  });
}

// No connect comes first, so this also shows that a new wrapper is ready to forward its first
// stop.
TEST(VenueStopOnceProvider, ConcurrentStopRequestsForwardExactlyOne) {
  auto log = std::make_shared<ProviderLog>();
  VenueStopOnceProvider once(std::make_unique<ScriptedProvider>(log));
  {
    // The inner block ends by joining the 16 callers, so the count is read only after the last
    // request has returned.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 16; ++i) callers.emplace_back([&] { once.request_stop(); });
  }
  EXPECT_EQ(log->stop_requests, 1);
}

TEST(VenueStopOnceProvider, AudioReachesTheInnerSession) {
  run([]() -> async::Task<void> {
    auto log = std::make_shared<ProviderLog>();
    VenueStopOnceProvider once(std::make_unique<ScriptedProvider>(log));
    const bool was_sent = co_await sent(once);
    EXPECT_TRUE(was_sent);
    auto pcm = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 0});
    EXPECT_TRUE(once.push_audio(providers::AudioChunk{pcm, 16000, 1}).has_value());
    EXPECT_EQ(log->sent_count(), 2u);
  });
}

}  // namespace
}  // namespace velsor::engine::test
