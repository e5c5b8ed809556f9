// Connection slots: capacity, stale leaves, restarts, renewals, sends and received audio.
#include <gtest/gtest.h>

#include "lease_fixture.hpp"
#include "stand_in_fixture.hpp"
#include "velsor/core/log.hpp"

namespace velsor::rtc {
namespace {

using namespace std::chrono_literals;
using testing::kOwnerBound;
using testing::LiveLease;
using testing::StandInOwner;
using testing::wait_until;

struct ClockedOwner : StandInOwner {
  ClockedOwner() { owner = started(RtcOwnerOptions{clock_handle}); }
  void pump_after(std::chrono::milliseconds by) {
    const auto ticks = lib.count("tick");
    clock.advance(by);
    ASSERT_TRUE(wait_until([&] { return lib.count("tick") > ticks; }, kOwnerBound));
  }
  std::vector<std::string> calls_since(std::size_t from) const {
    auto all = lib.calls();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  // Owner threads read the clock until they end, which may be after the fixture.
  std::shared_ptr<ManualClock> clock_handle = std::make_shared<ManualClock>();
  ManualClock& clock = *clock_handle;
  std::shared_ptr<RtcOwner> owner;
};

RtcAudioBlock numbered_block(std::uint64_t n) {
  auto block = peers::RtcStandIn::block(1, [](std::size_t) { return std::int16_t{1}; });
  block.header0 = n;
  return block;
}

TEST(RtcSlots, VenueCapacityAndDirectionRange) {
  ClockedOwner f;
  std::vector<std::shared_ptr<RtcConnection>> outputs;
  for (int i = 0; i < 32; ++i) {
    auto joined = f.owner->join_venue_output("venue", "tok", 10, 20);
    ASSERT_TRUE(joined) << joined.error().text();
    EXPECT_EQ((*joined)->slot(), static_cast<std::uint32_t>(2 + i));
    outputs.push_back(*joined);
  }
  EXPECT_EQ(f.owner->join_venue_output("venue", "tok", 10, 20).error().text(),
            "RTC_VENUE_CAPACITY");
  // Slot 34 is refused before it reaches the owner thread.
  const auto calls = f.lib.call_count();
  EXPECT_EQ(f.owner->join_direction(34, "c", "t", 1, 2).error().text(), "RTC_DIRECTION");
  EXPECT_EQ(f.owner->take_received(34).error(), "RTC_DIRECTION");
  EXPECT_EQ(f.lib.call_count(), calls);
  // A freed slot is the next one given.
  outputs[4].reset();
  auto again = f.owner->join_venue_output("venue", "tok", 10, 20);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ((*again)->slot(), 6u);
}

TEST(RtcSlots, AStaleLeaveChangesNothing) {
  ClockedOwner f;
  auto first = f.owner->join_direction(5, "chan", "tok-1", 1, 2);
  ASSERT_TRUE(first) << first.error().text();
  auto second = f.owner->join_direction(5, "chan", "tok-2", 1, 2);  // takes the slot over
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_GT((*second)->generation(), (*first)->generation());
  const auto mark = f.lib.call_count();
  (*first)->leave();
  (*first)->leave();
  EXPECT_TRUE(f.calls_since(mark).empty());
  EXPECT_EQ(f.owner->connection_status(5), true);
  (*second)->leave();
  EXPECT_EQ(f.calls_since(mark), std::vector<std::string>{"leave 5"});
  EXPECT_EQ(f.owner->connection_status(5), false);
}

TEST(RtcSlots, TheJoinAfterTheLastLeaveMakesTheInstanceAnew) {
  ClockedOwner f;
  f.lib.add_device(0, "spk", "Speakers");
  f.lib.add_device(1, "mic-x", "Mic X");
  f.lib.add_device(1, "mic", "Mic");
  auto output = f.owner->open_meeting_output(
      audio::DeviceSelector::by_id("spk"), audio::Playback::create(4800, 0, 0), nullptr);
  ASSERT_TRUE(output) << output.error();
  auto input = f.owner->open_input(
      audio::DeviceSelector::by_name("Mic"), [](audio::CaptureChunk) {}, false);
  ASSERT_TRUE(input) << input.error();
  auto joined = f.owner->join_direction(0, "chan", "tok", 1, 2);
  ASSERT_TRUE(joined) << joined.error().text();
  (*joined)->leave();
  const auto mark = f.lib.call_count();
  auto rejoined = f.owner->join_direction(1, "chan", "tok", 1, 2);
  ASSERT_TRUE(rejoined) << rejoined.error().text();
  const auto sdk = std::filesystem::canonical(f.sdk).string();
  EXPECT_EQ(f.calls_since(mark),
            (std::vector<std::string>{"destroy",
                                      "create " + sdk + " " + testing::kAppId,
                                      "select 1 1",
                                      "select 0 0",
                                      "io 1 1",
                                      "join 1 chan tok 1 2"}));
  // Only after the last leave.
  const auto mark2 = f.lib.call_count();
  auto third = f.owner->join_direction(0, "chan", "tok", 1, 2);
  ASSERT_TRUE(third);
  EXPECT_EQ(f.calls_since(mark2), std::vector<std::string>{"join 0 chan tok 1 2"});
}

TEST(RtcSlots, AFailedRestartIsTriedAgainByTheNextJoin) {
  ClockedOwner f;
  auto joined = f.owner->join_direction(0, "chan", "tok", 1, 2);
  ASSERT_TRUE(joined);
  (*joined)->leave();
  f.lib.set_result("create", -4);
  EXPECT_EQ(f.owner->join_direction(0, "chan", "tok", 1, 2).error().text(), "RTC_RESTART:-4");
  // Without an instance the pump leaves the library alone.
  const auto ticks = f.lib.count("tick");
  f.clock.advance(10ms);
  ASSERT_TRUE(f.owner->connection_status(0));
  ASSERT_TRUE(f.owner->connection_status(0));
  EXPECT_EQ(f.lib.count("tick"), ticks);
  f.lib.clear_result("create");
  auto again = f.owner->join_direction(0, "chan", "tok", 1, 2);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(f.lib.count("create"), 3u);
}

TEST(RtcSlots, ReceivedBlocksQueueUpToOneSecondAndDropsAreLoggedAtPowersOfTwo) {
  log::LogCapture logs;
  ClockedOwner f;
  auto joined = f.owner->join_direction(1, "chan", "tok", 1, 2);
  ASSERT_TRUE(joined) << joined.error().text();
  constexpr std::uint64_t kBlocks = 108;  // 8 over the queue's 100
  for (std::uint64_t n = 0; n < kBlocks; ++n) f.lib.queue_block(2, numbered_block(n));
  while (f.lib.pending_polls(2) > 0) f.pump_after(10ms);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_QUALITY"),
            (std::vector<std::string>{"VELSOR_RTC_QUALITY direction=1 dropped_handoff_blocks=1",
                                      "VELSOR_RTC_QUALITY direction=1 dropped_handoff_blocks=2",
                                      "VELSOR_RTC_QUALITY direction=1 dropped_handoff_blocks=4",
                                      "VELSOR_RTC_QUALITY direction=1 dropped_handoff_blocks=8"}));
  for (std::uint64_t n = 8; n < kBlocks; ++n) {
    auto block = f.owner->take_received(1);
    ASSERT_TRUE(block) << block.error();
    ASSERT_TRUE(*block);
    EXPECT_EQ((*block)->header0, n);
  }
  auto none = f.owner->take_received(1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(RtcSlots, TakeReceivedDrainsAtOnceAndAPeerFailureStaysUntilTheNextJoin) {
  log::LogCapture logs;
  ClockedOwner f;
  auto joined = f.owner->join_direction(0, "chan", "tok", 1, 2);
  ASSERT_TRUE(joined);
  f.lib.queue_block(1, numbered_block(42));
  auto block = f.owner->take_received(0);  // no pump needed
  ASSERT_TRUE(block && *block);
  EXPECT_EQ((*block)->header0, 42u);

  // Found by take_received itself: answered, not kept.
  f.lib.queue_poll_result(1, -6);
  EXPECT_EQ(f.owner->take_received(0).error(), "RTC_POLL:-6");
  EXPECT_TRUE(f.owner->take_received(0));

  // Found by the pump: kept on the slot and logged; the owner goes on.
  f.lib.queue_block(1, numbered_block(1));
  f.lib.queue_poll_result(1, -5);
  f.pump_after(10ms);
  EXPECT_EQ(
      logs.texts_starting_with("VELSOR_RTC_PEER_FAILURE"),
      std::vector<std::string>{"VELSOR_RTC_PEER_FAILURE direction=0 code=RTC_POLL native=-5"});
  EXPECT_EQ(f.owner->take_received(0).error(), "RTC_POLL:-5");
  EXPECT_EQ(f.owner->take_received(0).error(), "RTC_POLL:-5");
  EXPECT_FALSE(f.owner->thread_ended());
  auto rejoined = f.owner->join_direction(0, "chan", "tok", 1, 2);
  ASSERT_TRUE(rejoined);
  auto clean = f.owner->take_received(0);
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_FALSE(*clean);
}

TEST(RtcSlots, SendRenewAndStatus) {
  ClockedOwner f;
  LiveLease live(f.clock);
  const LeaseView none{};
  auto joined = f.owner->join_direction(0, "chan", "tok", 1, 2);
  ASSERT_TRUE(joined);

  EXPECT_EQ(f.owner->send(0, std::vector<std::int16_t>(160, 3), 16000, 1000, live.view), true);
  EXPECT_EQ(f.lib.calls().back(), "send 0 160 16000 1000 3");
  EXPECT_EQ(f.owner->send(1, std::vector<std::int16_t>(160, 3), 16000, 1000, live.view), false);
  EXPECT_EQ(f.owner->send(0, std::vector<std::int16_t>(481), 16000, 1000, live.view).error(),
            "RTC_SEND_LENGTH:-1");
  EXPECT_EQ(f.owner->send(0, std::vector<std::int16_t>(160), 16000, 1000, none).error(),
            "RTC_INPUT_REVOKED");
  f.lib.set_result("send", -3);
  EXPECT_EQ(f.owner->send(0, std::vector<std::int16_t>(160), 16000, 1000, live.view).error(),
            "RTC_SEND:-3");
  f.lib.clear_result("send");

  // Preparation frames need no lease but must be silent.
  EXPECT_EQ(f.owner->send_preparation(0, std::vector<std::int16_t>(160), 16000, 1010), true);
  const auto calls = f.lib.call_count();
  std::vector<std::int16_t> loud(160);
  loud[80] = 1;
  EXPECT_EQ(f.owner->send_preparation(0, loud, 16000, 1020).error(), "RTC_PREPARATION_NOT_SILENT");
  EXPECT_EQ(f.lib.call_count(), calls);

  struct RenewCase {
    std::uint32_t slot;
    std::string token;
    bool lease;
    std::string error;  // empty: renewed
  };
  const RenewCase renewals[] = {
      {0, "fresh", true, ""},
      {0, std::string(4096, 't'), true, ""},
      {0, std::string(4097, 't'), true, "RTC_TOKEN:-1"},
      {0, "", true, "RTC_TOKEN:-1"},
      {0, std::string("a\0b", 3), true, "RTC_STRING:-1"},
      {1, "fresh", true, "RTC_RENEW_REVOKED"},
      {0, "fresh", false, "RTC_RENEW_REVOKED"},
  };
  for (const auto& c : renewals) {
    SCOPED_TRACE(c.error + " " + std::to_string(c.token.size()));
    auto renewed = f.owner->renew(c.slot, c.token, c.lease ? live.view : none);
    if (c.error.empty()) {
      EXPECT_TRUE(renewed) << renewed.error();
    } else {
      ASSERT_FALSE(renewed);
      EXPECT_EQ(renewed.error(), c.error);
    }
  }
  f.lib.set_result("renew", -8);
  EXPECT_EQ(f.owner->renew(0, "fresh", live.view).error(), "RTC_RENEW:-8");

  // A lease that ran out.
  f.clock.advance(7s);
  EXPECT_EQ(f.owner->send(0, std::vector<std::int16_t>(160), 16000, 1000, live.view).error(),
            "RTC_INPUT_REVOKED");

  struct StatusCase {
    std::int32_t native;
    std::string outcome;
  };
  const StatusCase statuses[] = {{0, "false"}, {1, "true"}, {2, "false"}, {7, "RTC_STATUS:7"}};
  for (const auto& c : statuses) {
    f.lib.set_status(9, c.native);
    auto status = f.owner->connection_status(9);
    EXPECT_EQ(status ? (*status ? "true" : "false") : status.error(), c.outcome);
  }
}

TEST(RtcSlots, JoinFailures) {
  ClockedOwner f;
  f.lib.set_result("join", -5);
  EXPECT_EQ(f.owner->join_direction(0, "chan", "tok", 1, 2).error().text(), "RTC_JOIN:-5");
  f.lib.clear_result("join");
  EXPECT_EQ(f.owner->join_direction(0, std::string("c\0h", 3), "tok", 1, 2).error().text(),
            "RTC_STRING:-1");
  // Each attempt took a generation, also the failed ones.
  auto joined = f.owner->join_direction(0, "chan", "tok", 1, 2);
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)->generation(), 3u);
}

}  // namespace
}  // namespace velsor::rtc
