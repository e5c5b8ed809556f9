#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <string>
#include <vector>

#include "drive_harness.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/core/log.hpp"
#include "velsor/engine/caption_sink.hpp"

namespace velsor::engine {
namespace {

std::vector<std::string> quality_lines(const log::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) out.push_back(line.text);
  return out;
}

TEST(CaptionSink, DropsWhenFullOrTooLongAndLogsAtPowersOfTwo) {
  log::LogCapture capture;
  auto outcome = async::block_on([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // A target that never has room, and no suspension between the offers: the sink's channel
    // holds 64 captions and refuses the rest.
    auto [ctx, crx] = async::chan::bounded<CaptionEntry>(1);
    (void)ctx.try_send(CaptionEntry{});
    auto [stop_tx, stop_rx] = async::watch::channel(false);
    CaptionSink sink(ex, ctx, stop_rx);
    for (int i = 0; i < 64; ++i)
      sink.offer(Direction::Speak, {"queued", true, provider_wire::CaptionKind::fragment});
    EXPECT_EQ(sink.dropped_events(), 0u);
    for (int i = 0; i < 8; ++i)
      sink.offer(Direction::Listen, {"over", false, provider_wire::CaptionKind::snapshot});
    EXPECT_EQ(sink.dropped_events(), 8u);
    stop_tx.send(true);
    co_await sink.close(std::chrono::milliseconds(50));
  }());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(quality_lines(capture),
            (std::vector<std::string>{"VELSOR_CAPTION_QUALITY dropped_events=1",
                                      "VELSOR_CAPTION_QUALITY dropped_events=2",
                                      "VELSOR_CAPTION_QUALITY dropped_events=4",
                                      "VELSOR_CAPTION_QUALITY dropped_events=8"}));
}

TEST(CaptionSink, TextsAboveTheLimitAreDroppedAndTheLimitItselfPasses) {
  log::LogCapture capture;
  std::vector<CaptionEntry> delivered;
  std::uint64_t dropped = 0;
  auto outcome = async::block_on([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [ctx, crx] = async::chan::bounded<CaptionEntry>(8);
    auto [stop_tx, stop_rx] = async::watch::channel(false);
    CaptionSink sink(ex, std::move(ctx), stop_rx);
    sink.offer(
        Direction::Speak,
        {std::string(kCaptionMaxBytes + 1, 'x'), true, provider_wire::CaptionKind::fragment});
    sink.offer(Direction::Speak,
               {std::string(kCaptionMaxBytes, 'y'), true, provider_wire::CaptionKind::completed});
    sink.offer(Direction::Listen, {"", false, provider_wire::CaptionKind::fragment});
    dropped = sink.dropped_events();
    co_await sink.close();
    while (auto c = co_await crx.recv()) delivered.push_back(std::move(*c));
  }());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(dropped, 1u);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].text.size(), kCaptionMaxBytes);
  EXPECT_EQ(delivered[0].kind, provider_wire::CaptionKind::completed);
  EXPECT_EQ(delivered[1],
            (CaptionEntry{Direction::Listen, "", false, provider_wire::CaptionKind::fragment}));
}

TEST(CaptionSink, AfterTheTargetClosesEveryOfferIsADrop) {
  log::LogCapture capture;
  std::uint64_t dropped = 0;
  auto outcome = async::block_on([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [ctx, crx] = async::chan::bounded<CaptionEntry>(8);
    auto [stop_tx, stop_rx] = async::watch::channel(false);
    CaptionSink sink(ex, std::move(ctx), stop_rx);
    { auto gone = std::move(crx); }
    sink.offer(Direction::Speak, {"in hand", true, provider_wire::CaptionKind::fragment});
    // The task finds the target closed and ends; its receiving end goes with it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sink.forwarding_ended() && std::chrono::steady_clock::now() < until) {
      co_await async::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(sink.forwarding_ended());
    for (int i = 0; i < 3; ++i)
      sink.offer(Direction::Speak, {"late", true, provider_wire::CaptionKind::fragment});
    dropped = sink.dropped_events();
    co_await sink.close();
  }());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(dropped, 3u);
}

// A completed text the sink cannot carry still ends its segment: the transcript pairs a
// direction's n-th sentence with its n-th translation, so a lost end stood every later translation
// beside the sentence after its own. The end goes on, empty, ahead of the next caption that finds
// room.
TEST(CaptionSink, ACompletedTextItCannotCarryStillEndsItsSegment) {
  using provider_wire::CaptionKind;
  struct Case {
    const char* name;
    // Captions of the other direction that fill the channel before the second sentence's end.
    int fillers;
    std::string second;
  };
  const std::vector<Case> cases{
      {"no room", static_cast<int>(kCaptionQueueCapacity) - 2, "Two."},
      {"too long", 0, std::string(kCaptionMaxBytes + 1, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture capture;
    std::vector<CaptionEntry> delivered;
    std::uint64_t dropped = 0;
    auto outcome = async::block_on([&]() -> async::Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto [ctx, crx] = async::chan::bounded<CaptionEntry>(2 * kCaptionQueueCapacity);
      auto [stop_tx, stop_rx] = async::watch::channel(false);
      CaptionSink sink(ex, std::move(ctx), stop_rx);
      // No suspension between these offers: the forwarding task takes nothing meanwhile.
      sink.offer(Direction::Speak, {"One.", false, CaptionKind::completed});
      sink.offer(Direction::Speak, {"一。", true, CaptionKind::completed});
      for (int i = 0; i < c.fillers; ++i)
        sink.offer(Direction::Listen, {"filler", false, CaptionKind::fragment});
      sink.offer(Direction::Speak, {c.second, false, CaptionKind::completed});
      dropped = sink.dropped_events();
      // The channel is emptied into the target; the translation then finds room.
      for (int i = 0; i < c.fillers + 2; ++i) {
        if (auto taken = co_await crx.recv()) delivered.push_back(std::move(*taken));
      }
      sink.offer(Direction::Speak, {"二。", true, CaptionKind::completed});
      co_await sink.close();
      while (auto taken = co_await crx.recv()) delivered.push_back(std::move(*taken));
    }());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(dropped, 1u);
    // The speak captions as (side, completed or not, text).
    std::vector<std::string> speak;
    for (const CaptionEntry& e : delivered) {
      if (e.direction != Direction::Speak) continue;
      speak.push_back(std::string(e.translated ? "translation" : "said") +
                      (e.kind == CaptionKind::completed ? " ends: " : ": ") + e.text);
    }
    EXPECT_EQ(
        speak,
        (std::vector<std::string>{
            "said ends: One.", "translation ends: 一。", "said ends: ", "translation ends: 二。"}));
  }
}

// A reconnection reaches the transcript at once for each direction the session carried, as an
// empty fragment of the new connection: a sentence the old connection left untranslated stood as
// "Translating" until the side spoke again, which a quiet side may not do for minutes.
TEST(CaptionSink, AReconnectionIsHandedOnForEachDirectionItCarried) {
  using provider_wire::CaptionKind;
  std::vector<CaptionEntry> delivered;
  auto outcome = async::block_on([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [ctx, crx] = async::chan::bounded<CaptionEntry>(kCaptionQueueCapacity);
    auto [stop_tx, stop_rx] = async::watch::channel(false);
    CaptionSink sink(ex, std::move(ctx), stop_rx);
    sink.offer(Direction::Speak, {"Two.", false, CaptionKind::completed});
    sink.next_connection();
    sink.offer(Direction::Speak, {"Three.", false, CaptionKind::fragment});
    co_await sink.close();
    while (auto taken = co_await crx.recv()) delivered.push_back(std::move(*taken));
  }());
  ASSERT_TRUE(outcome.has_value());
  // (direction, connection, text) of what reached the target; the listen side, never carried,
  // is handed nothing.
  std::vector<std::string> got;
  for (const CaptionEntry& e : delivered) {
    got.push_back(std::string(e.direction == Direction::Speak ? "speak " : "listen ") +
                  std::to_string(e.connection) + ": " + e.text);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"speak 0: Two.", "speak 1: ", "speak 1: Three."}));
}

}  // namespace
}  // namespace velsor::engine
