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
    EXPECT_EQ(monitor->events,
              (std::vector<std::string>{"configure 48000 2", "mix 48000 2", "ready"}));

    // The playout plays the ring with the monitor mixed on top.
    playback->push(std::vector<float>{0.25f}, playback->generation());
    std::vector<float> out(4);
    owner->play(out.data(), 2);
    EXPECT_THAT(out, ::testing::ElementsAre(1.25f, 1.25f, 1.0f, 1.0f));
    EXPECT_EQ(handle->status->played_frames.load(), 1u);
  }
  EXPECT_FALSE(owner->has_renderer());
  EXPECT_EQ(monitor->events.back(), "not ready");
}

TEST(RtcOutput, RenewalAndErrors) {
  auto owner = FakeRtcOwner::create();
  auto same = owner->renewed();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->get(), owner.get());
  owner->running = false;
  auto fresh = owner->renewed();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->get(), owner.get());
  owner->restart_error = "RTC_LOAD_FAILED";
  EXPECT_EQ(owner->renewed().error(), "RTC_LOAD_FAILED");
  owner->open_error = "RTC_OWNER_CLOSED";
  EXPECT_EQ(
      owner->open_output(DeviceSelector::by_id("x"), Playback::create(10, 0, 0), nullptr).error(),
      "RTC_OWNER_CLOSED");
}

}  // namespace
}  // namespace velsor::audio
