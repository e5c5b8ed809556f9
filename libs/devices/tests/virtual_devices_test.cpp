/*
 * Runs the virtual device matcher over a table of names and identifiers, expecting a hit from
 * either field.
 */
#include "velsor/devices/virtual_devices.hpp"

#include <gtest/gtest.h>

namespace velsor::devices {
namespace {

TEST(VirtualDevices, Matcher) {
  struct Case {
    const char* name;
    const char* uid;
    bool is_virtual;
  };
  // The first row matches through its uid alone and the second inside a longer name; the
  // all-lowercase "velsorvirtualmic" must not match.
  const Case cases[] = {
      {"Speakers", "VelsorVirtualMic2ch_UID", true},
      {"x VelsorMeetingBus y", "id", true},
      {"velsorvirtualmic", "id", false},
      {"CABLE Output (VB-Audio Virtual Cable)", "id", true},
      {"Hi-Fi Cable Input", "id", true},
      {"VoiceMeeter Aux", "id", true},
      {"Realtek High Definition Audio", "id", false},
      {"Cable-B Input", "id", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_virtual_device({"id", c.name, c.uid}), c.is_virtual) << c.name;
  }
}

}  // namespace
}  // namespace velsor::devices
