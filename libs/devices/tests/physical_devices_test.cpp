// Which of the server's devices are a person's own: the lists the microphone and speaker
// pickers offer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velsor/devices/devices.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/platform/audio_device_tree.hpp"

namespace velsor::devices {
namespace {

TEST(PhysicalDevices, MonitorsVirtualDevicesAndCableEndsAreLeftOut) {
  RouteRegistry routes;
  ASSERT_TRUE(routes.register_routes({"vb_cable_input", "vb_cable_output", "", ""}));
  platform::FakeDeviceTree tree;
  tree.tree.monitors = {"speakers.monitor", "headphones.monitor"};
  DeviceContext context{nullptr, &routes, &tree, nullptr, [](const DeviceEntry& entry) {
                          return entry.name == "Other Maker Virtual Device";
                        }};
  const std::vector<audio::AudioDevice> inputs = {
      {.id = "desk_mic", .name = "Microphone"},
      {.id = "speakers.monitor", .name = "Monitor of Speakers"},
      {.id = "vb_cable_output", .name = "CABLE Output"},
      {.id = "headphones.monitor", .name = "Monitor of Headphones"},
      {.id = "maker_virtual", .name = "Other Maker Virtual Device"},
      {.id = "usb_mic", .name = "USB Microphone"},
  };
  std::vector<std::string> kept;
  for (const auto& device : physical_only(inputs, context)) kept.push_back(device.id);
  EXPECT_EQ(kept, (std::vector<std::string>{"desk_mic", "usb_mic"}));

  // Without a device tree only the registered routes mark what is left out.
  tree.error = platform::DeviceTreeFailure{platform::DeviceTreeFailure::Kind::unreachable,
                                           "Connection refused"};
  kept.clear();
  for (const auto& device : physical_only(inputs, context)) kept.push_back(device.id);
  EXPECT_EQ(kept.size(), 4U);
}

// The default devices' lookups list the devices afresh: a listing that fails there (the audio
// server away for a moment, say while a device is pulled out) is told as that failure, never as
// a person without a microphone or a speaker.
TEST(PhysicalDevices, ADefaultLookupWhoseListingFailsSaysSo) {
  ControllerRegistry unreachable([]() -> audio::ControlResult<audio::AudioController> {
    return audio::control_fail(audio::ControlFailure::Kind::server_unreachable, "away");
  });
  RouteRegistry routes;
  platform::FakeDeviceTree tree;
  const DeviceContext context{&unreachable, &routes, &tree, nullptr, nullptr};
  const audio::ControlFailure away{audio::ControlFailure::Kind::server_unreachable, "away"};
  const auto microphone = listed_default_microphone_id(context);
  ASSERT_FALSE(microphone) << microphone->value_or("none");
  EXPECT_EQ(microphone.error(), away);
  const auto speaker = listed_default_listen_output(context);
  ASSERT_FALSE(speaker) << speaker->value_or("none");
  EXPECT_EQ(speaker.error(), away);
}

}  // namespace
}  // namespace velsor::devices
