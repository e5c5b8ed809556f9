// Previewing a reference clip on the listen output and starting a recording, on a private
// PulseAudio daemon with one speaker and microphones.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "velsor/devices/devices.hpp"
#include "velsor/devices/reference_io.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::devices::reference_io {
namespace {

using namespace std::chrono_literals;
using velsor::testing::PulseServer;
constexpr auto kBound = 30s;  // a new stream on a fresh server can stall for seconds

// Builds a 440 Hz sine at 24 kHz, so 100ms gives 24000 * 100 / 1000 = 2400 samples and 20s gives
// 480000. The peak of 8000 stays well inside the 16-bit range.
std::shared_ptr<const audio::ReferenceAudio> tone_clip(std::chrono::milliseconds length) {
  constexpr std::uint32_t kRate = 24000;
  std::vector<std::int16_t> samples(kRate * length.count() / 1000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / kRate));
  }
  auto clip = audio::reference::encode_reference_wav(kRate, samples);
  EXPECT_TRUE(clip.has_value());
  return std::make_shared<const audio::ReferenceAudio>(std::move(*clip));
}

class PulseReferenceIo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(server->add_null_sink("speakers", "Speakers"));
    ASSERT_TRUE(server->pactl({"set-default-sink", "speakers"}));
    // The microphones below are remapped from this second sink's monitor, not from the speakers,
    // so they do not carry what a preview plays.
    ASSERT_TRUE(server->add_null_sink("feed", "Feed"));
    ASSERT_TRUE(server->add_remap_source("desk", "feed.monitor", "Desk", 1));
    // Two sources with different ids share the description "Twin", which gives StartFailures a
    // name that fits more than one device.
    ASSERT_TRUE(server->add_remap_source("twin_a", "feed.monitor", "Twin", 1));
    ASSERT_TRUE(server->add_remap_source("twin_b", "feed.monitor", "Twin", 1));
    context = DeviceContext{
        &controllers, &routes, &platform::pulse_device_tree(), &rtc, [](const DeviceEntry& e) {
          return e.id.ends_with(".monitor") || e.id.ends_with("_keepalive");
        }};
  }

  // Waits until the preview's thread has ended.
  ReferencePreviewStatus wait_end(const ReferencePreview& preview) {
    // Polls every 10ms and returns the last snapshot. On a timeout that snapshot still has active
    // set, so callers check active before trusting the code.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    auto status = preview.status();
    while (status.active && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      status = preview.status();
    }
    return status;
  }

  // Members are destroyed in reverse order: context, which holds raw pointers to the three
  // registries, goes first and the server last.
  std::unique_ptr<PulseServer> server;
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  DeviceContext context;
};

TEST_F(PulseReferenceIo, AShortClipPlaysToItsEndAndDrains) {
  const auto clip = tone_clip(100ms);
  auto preview = ReferencePreview::start(clip, "default", context);
  ASSERT_TRUE(preview.has_value()) << int(preview.error());
  // The clip is at 24 kHz but the preview reports 48 kHz, the rate by which StopEndsAtTheNextTurn
  // measures fed samples.
  EXPECT_EQ((*preview)->status().rate, 48000u);
  const auto status = wait_end(**preview);
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.code, kPreviewDone);
  EXPECT_GT(status.fed_samples, 0u);
}

TEST_F(PulseReferenceIo, StopEndsAtTheNextTurn) {
  auto preview = ReferencePreview::start(tone_clip(20s), "default", context);
  ASSERT_TRUE(preview.has_value()) << int(preview.error());
  // Waits until some samples have been fed, so that stop() interrupts a running playback and not
  // one that is still starting.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while ((*preview)->status().fed_samples == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  (*preview)->stop();
  const auto status = wait_end(**preview);
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.code, kPreviewDone);
  // The whole clip would be 20 * 48000 = 960000 samples. A stopped preview ends with the same code
  // as a finished one, so only this count tells them apart.
  EXPECT_LT(status.fed_samples, 20u * 48000u);  // the rest of the clip was never fed
}

TEST_F(PulseReferenceIo, StartFailures) {
  auto missing = ReferencePreview::start(tone_clip(100ms), "uid:no-such-speaker", context);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kPreviewOutputFailed);

  // "Twin" fits two sources and the other two selections fit none. Both kinds of failure give the
  // same error code.
  for (const char* selection : {"Twin", "uid:no-such-mic", "Nothing"}) {
    auto recording = start_recording(selection, context);
    ASSERT_FALSE(recording.has_value()) << selection;
    EXPECT_EQ(recording.error(), kRecordingStartFailed) << selection;
  }
  // A description that fits exactly one source is accepted, which shows that the refusals above
  // come from the selection and not from the setup.
  auto recording = start_recording("Desk", context);
  EXPECT_TRUE(recording.has_value());
}

}  // namespace
}  // namespace velsor::devices::reference_io
