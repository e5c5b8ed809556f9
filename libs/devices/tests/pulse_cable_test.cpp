// The cable sound check on a private PulseAudio daemon with both cables loaded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "velsor/devices/cable_test.hpp"
#include "velsor/platform/virtual_cables.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::devices {
namespace {

using platform::VirtualCable;
using velsor::testing::PulseServer;

const char* const kFailed =
    "Cable signal/isolation test failed. Check both cables, sample rates and Windows 'Listen to "
    "this device'";

class PulseCableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(server->add_null_sink("speakers", "Speakers"));
    for (auto cable : {VirtualCable::vb_cable, VirtualCable::hifi_cable}) {
      for (const auto& load : platform::cable_modules(cable)) {
        auto index = server->load_module(load.module, load.args);
        ASSERT_TRUE(index) << index.error();
      }
      // A silent keep-alive, so that a new stream on the idle sink starts at once.
      const std::string sink = platform::cable_names(cable).sink_name;
      ASSERT_TRUE(server->load_module(
          "module-null-source", {"source_name=" + sink + "_quiet", "rate=48000", "channels=2"}));
      ASSERT_TRUE(server->load_module(
          "module-loopback", {"source=" + sink + "_quiet", "sink=" + sink, "latency_msec=20"}));
    }
    context = DeviceContext{&controllers, &routes, &platform::pulse_device_tree(), &rtc, {}};
  }

  std::unique_ptr<PulseServer> server;
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  DeviceContext context;
  // A new stream on the private daemon can take over a second to start; settle longer than a
  // real cable needs, so that the checks judge the audio and not the start-up.
  const CableTestWaits waits{std::chrono::milliseconds(2500),
                             std::chrono::milliseconds(350),
                             std::chrono::milliseconds(1800)};
  const WindowsAudioRoutes both{
      "vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"};
};

TEST_F(PulseCableTest, CleanCablesPass) {
  auto result = test_cable_pair(both, context, waits);
  EXPECT_TRUE(result) << result.error();
}

TEST_F(PulseCableTest, SomethingPlayingIntoACableMakesItBusy) {
  ASSERT_TRUE(server->load_module("module-sine", {"sink=hifi_cable_input", "frequency=440"}));
  EXPECT_EQ(test_cable_pair(both, context, waits).error(),
            "Cable is busy or capture is unavailable. Stop meeting audio and disable Windows "
            "'Listen to this device', then retry");
}

TEST_F(PulseCableTest, ALoopbackFromOneCableToTheOtherFailsIsolation) {
  ASSERT_TRUE(server->load_module(
      "module-loopback", {"source=vb_cable_output", "sink=hifi_cable_input", "latency_msec=20"}));
  EXPECT_EQ(test_cable_pair(both, context, waits).error(), kFailed);
}

TEST_F(PulseCableTest, AMissingListenRouteFailsBeforeOpeningAnything) {
  EXPECT_EQ(test_cable_pair({"vb_cable_input", "vb_cable_output", "", ""}, context).error(),
            "Windows Listen cable is not configured");
}

// Cables exactly as the installer makes them, on a server that suspends idle devices as a stock
// one does, with nothing playing into them and the check's own waits: their capture ends start
// slowly, and that is no reason to call them busy.
TEST(PulseCableTestAsInstalled, IdleCablesPass) {
  auto started = PulseServer::start();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE((*started)->load_module("module-suspend-on-idle", {}));
  const std::string setup = VELSOR_DRIVER_SETUP;
  ASSERT_EQ(std::system((setup + " install").c_str()), 0);
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  const DeviceContext context{&controllers, &routes, &platform::pulse_device_tree(), &rtc, {}};
  auto result = test_cable_pair(
      {"vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"}, context);
  EXPECT_TRUE(result) << result.error();
}

}  // namespace
}  // namespace velsor::devices
