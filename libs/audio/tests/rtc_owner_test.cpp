// Outputs opened through an RTC owner: handle, format, renderer slot and release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording_monitor.hpp"
#include "velsor/testing/fake_rtc_owner.hpp"

namespace velsor::audio {
namespace {

using testing::RecordingMonitor;
using velsor::testing::FakeRtcOwner;

TEST(RtcOutput, HandleOwnsTheRenderersLife) {
  auto owner = FakeRtcOwner::create();
  auto monitor = std::make_shared<RecordingMonitor>();
  auto playback = Playback::create(48000, 0, 0);
  {
    // The handle lives in an inner scope, so that its destruction can be observed after the
    // closing brace.
    auto handle = owner->open_output(DeviceSelector::by_id("rtc-speakers"), playback, monitor);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(handle->rate, 48000u);
    EXPECT_EQ(handle->channels, 2);
    EXPECT_FALSE(handle->has_ended());
    EXPECT_EQ(handle->status->state.load(), static_cast<std::uint8_t>(StreamState::started));
    EXPECT_EQ(output_latency(*handle).error(), "native output latency unavailable");
    auto format = playback->format();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->rate, 48000u);
    EXPECT_EQ(format->channels, 2);
    // The order matters: the monitor learns the format before it is told that it is ready.
    EXPECT_EQ(monitor->events,
              (std::vector<std::string>{"configure 48000 2", "mix 48000 2", "ready"}));

    // The playout plays the ring with the monitor mixed on top.
    playback->push(std::vector<float>{0.25f}, playback->generation());
    std::vector<float> out(4);
    owner->play(out.data(), 2);
    // The one mono sample, 0.25, goes to both channels of the first frame and the monitor adds
    // 1.0. The ring is empty for the second frame, so the monitor is heard alone. The sum is not
    // clamped to 1.0.
    EXPECT_THAT(out, ::testing::ElementsAre(1.25f, 1.25f, 1.0f, 1.0f));
    // Two frames were played, but only the one that came from the ring counts.
    EXPECT_EQ(handle->status->played_frames.load(), 1u);
  }
  // Nothing was closed by hand: dropping the handle took the renderer off the owner and told the
  // monitor.
  EXPECT_FALSE(owner->has_renderer());
  EXPECT_EQ(monitor->events.back(), "not ready");
}

TEST(RtcOutput, RenewalAndErrors) {
  auto owner = FakeRtcOwner::create();
  // A running owner is handed back as it is; a new one is made only once it has stopped.
  auto same = owner->renewed();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->get(), owner.get());
  owner->running = false;
  auto fresh = owner->renewed();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->get(), owner.get());
  const RtcRefusal not_restarted{RtcRefusal::Kind::restart_failed, -1, "RTC_BRIDGE_LOAD:-1"};
  // The owner is still stopped, so renewing has to restart, and the refusal must reach the caller
  // whole, with its kind, result and words.
  owner->restart_error = not_restarted;
  EXPECT_EQ(owner->renewed().error(), not_restarted);
  const RtcRefusal closed{RtcRefusal::Kind::owner_closed, std::nullopt, {}};
  owner->open_error = closed;
  EXPECT_EQ(
      owner->open_output(DeviceSelector::by_id("x"), Playback::create(10, 0, 0), nullptr).error(),
      closed);
}

// The log's text of a refusal keeps the kind's code, the library's result and the words.
TEST(RtcRefusal, TheLogKeepsTheCodeTheResultAndTheWords) {
  using Kind = RtcRefusal::Kind;
  struct Case {
    RtcRefusal refusal;
    const char* text;
  };
  // The result follows the code after a colon and the words follow in brackets, and each part is
  // left out when absent. A failed restart with -3 and "RTC_CREATE:-3" therefore shows both the
  // outer code and the cause.
  const Case cases[] = {
      {{Kind::owner_closed, std::nullopt, {}}, "RTC_OWNER_CLOSED"},
      {{Kind::device_switch_failed, -3, {}}, "RTC_IO:-3"},
      {{Kind::device_select_failed, -9, {}}, "RTC_SELECT:-9"},
      {{Kind::device_list_failed, -5, "RTC_DEVICE"}, "RTC_DEVICE_LIST:-5 (RTC_DEVICE)"},
      {{Kind::capture_not_started, std::nullopt, "no memory"}, "RTC_CAPTURE_WORKER (no memory)"},
      {{Kind::restart_failed, -3, "RTC_CREATE:-3"}, "RTC_OWNER_RESTART:-3 (RTC_CREATE:-3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.refusal.text(), c.text);
}

}  // namespace
}  // namespace velsor::audio
