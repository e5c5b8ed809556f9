// The cable sound check on a private audio server with both cables as the installer makes them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "velsor/audio/capture.hpp"
#include "velsor/devices/cable_test.hpp"
#include "velsor/devices/opening.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::devices {
namespace {

using velsor::testing::PulseServer;

// The level at which a capture end is taken to carry a tone played into its cable.
constexpr double kToneHeard = 0.05;

// Whether the capture end of the listen cable of `routes` carries a tone, waiting for it within
// the bound of a loaded machine.
bool listen_cable_carries_a_tone(const WindowsAudioRoutes& routes, const DeviceContext& context) {
  auto controller = audio_controller(context);
  if (!controller) return false;
  auto inputs = controller->enumerate_devices(false);
  auto outputs = controller->enumerate_devices(true);
  if (!inputs || !outputs) return false;
  auto listen = resolve_listen_route(routes, *inputs, *outputs);
  if (!listen) return false;
  audio::CableTestMeter meter;
  auto hearing = controller->open_stream(
      audio::DeviceSelector::by_id(listen->second.id), false, meter.callback(), nullptr, nullptr);
  if (!hearing) return false;
  return velsor::test::wait_until(
      [&] {
        const audio::MeterTotals totals = meter.totals();
        return totals.samples > 0 &&
               std::sqrt(totals.sum_squares / static_cast<double>(totals.samples)) > kToneHeard;
      },
      velsor::test::kGenerous);
}

const texts::Notice kFailed(texts::NoticeKind::cable_test_failed);

class PulseCableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(server->add_null_sink("speakers", "Speakers"));
    ASSERT_TRUE(server->install_cables()) << server->log();
    context = DeviceContext{&controllers, &routes, &platform::pulse_device_tree(), &rtc, {}};
  }

  std::unique_ptr<PulseServer> server;
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  DeviceContext context;
  // A new stream on the private server can take over a second to start; settle longer than a
  // real cable needs, so that the checks judge the audio and not the start-up.
  const CableTestWaits waits{std::chrono::milliseconds(2500),
                             std::chrono::milliseconds(350),
                             std::chrono::milliseconds(1800)};
  const WindowsAudioRoutes both{
      "vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"};
};

TEST_F(PulseCableTest, CleanCablesPass) {
  auto result = test_cable_pair(both, context, waits);
  EXPECT_TRUE(result) << texts::log_text(result.error());
}

TEST_F(PulseCableTest, CablesWhoseCapturesAreHeldUpAsTheSilenceEndsStillPass) {
  // No silence window at all: the captures have taken nothing since the meters were zeroed, as
  // when a loaded machine holds them up while the output opens.
  const CableTestWaits none_yet{
      std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(1800)};
  auto result = test_cable_pair(both, context, none_yet);
  EXPECT_TRUE(result) << texts::log_text(result.error());
}

// The first pass's tone reaches its capture end late, as when a loaded machine holds the capture
// up (here a loopback with a long latency between the cable's two ends stands for that): the
// tail of its own tone, still arriving during the second pass, must not make the idle cable look
// busy. The check runs with the waits a user's check has.
TEST_F(PulseCableTest, ALateTailOfTheFirstTonePassesAsTheCableItIs) {
  // Late enough that the tail reaches into the second pass's silence window (2.1 s after the
  // tone starts), early enough that the first pass hears the tone within its own 1.8 s.
  constexpr int kTailLateMs = 1250;
  ASSERT_TRUE(server->add_null_sink("slow_cable_input", "SlowCableInput"));
  ASSERT_TRUE(server->add_null_sink("slow_cable_bed", "SlowCableBed"));
  ASSERT_TRUE(server->load_module("module-loopback",
                                  {"source=slow_cable_input.monitor",
                                   "sink=slow_cable_bed",
                                   "latency_msec=" + std::to_string(kTailLateMs)}));
  ASSERT_TRUE(
      server->add_remap_source("slow_cable_output", "slow_cable_bed.monitor", "SlowCableOutput"));
  const WindowsAudioRoutes slow{
      "slow_cable_input", "slow_cable_output", "hifi_cable_input", "hifi_cable_output"};
  auto result = test_cable_pair(slow, context);
  EXPECT_TRUE(result) << texts::log_text(result.error());
}

TEST_F(PulseCableTest, SomethingPlayingIntoACableMakesItBusy) {
  // A meeting application playing a tone into the receive cable, for longer than the check runs.
  auto playback = audio::Playback::with_default_policy(48000 * 30);
  std::vector<float> tone(48000 * 30);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000));
  }
  ASSERT_EQ(playback->push(tone, playback->generation()).count, tone.size());
  ControllerRegistry others;
  const DeviceContext meeting{&others, &routes, &platform::pulse_device_tree(), &rtc, {}};
  auto playing = open_output_stream("hifi_cable_input", playback, nullptr, meeting);
  ASSERT_TRUE(playing) << texts::log_text(playing.error());
  // The check begins once the meeting is heard in the cable, as a user's check meets it: a
  // loaded machine can start the meeting's stream after the check's first pass found both
  // cables quiet, and the check then rightly hears the tone in the other cable as a leak.
  ASSERT_TRUE(listen_cable_carries_a_tone(both, meeting));
  EXPECT_EQ(test_cable_pair(both, context, waits).error(),
            texts::Notice(texts::NoticeKind::cable_busy));
}

TEST_F(PulseCableTest, ALoopbackFromOneCableToTheOtherFailsIsolation) {
  ASSERT_TRUE(server->load_module(
      "module-loopback", {"source=vb_cable_output", "sink=hifi_cable_input", "latency_msec=20"}));
  EXPECT_EQ(test_cable_pair(both, context, waits).error(), kFailed);
}

TEST_F(PulseCableTest, AMissingListenRouteFailsBeforeOpeningAnything) {
  EXPECT_EQ(test_cable_pair({"vb_cable_input", "vb_cable_output", "", ""}, context).error(),
            texts::Notice(texts::NoticeKind::listen_cable_not_configured));
}

// On a server that suspends idle devices as a stock one does, with nothing playing into them and
// the check's own waits: their capture ends start slowly, and that is no reason to call them busy.
TEST(PulseCableTestAsInstalled, IdleCablesPass) {
  auto started = PulseServer::start();
  ASSERT_TRUE(started) << started.error();
  // PipeWire's session manager suspends idle devices by itself.
  if ((*started)->kind() == velsor::testing::AudioServerKind::pulseaudio) {
    ASSERT_TRUE((*started)->load_module("module-suspend-on-idle", {}));
  }
  ASSERT_TRUE((*started)->install_cables()) << (*started)->log();
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  const DeviceContext context{&controllers, &routes, &platform::pulse_device_tree(), &rtc, {}};
  auto result = test_cable_pair(
      {"vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"}, context);
  EXPECT_TRUE(result) << texts::log_text(result.error());
}

}  // namespace
}  // namespace velsor::devices
