/*
 * Checks how a sink's module argument string is read: carries_hardware_id tells whether its
 * property list sets a given property, and property_value returns the value of one. Both get
 * literal strings here, so no audio server is needed.
 */
#include "linux/module_arguments.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velsor/platform/audio_device_tree.hpp"

namespace velsor::platform {
namespace {

// The same text can also stand inside another property's quoted value, as the sink's name or as
// the tail of a longer key. A plain text search would accept those three.
TEST(ModuleArguments, HardwareIdCountsOnlyAsThePropertyOfTheSink) {
  struct Case {
    const char* name;
    std::string argument;
    bool ours;
  };
  const Case cases[] = {
      {"the driver set-up's sink",
       "sink_name=vb_cable_input format=float32le rate=48000 channels=2 "
       "sink_properties=\"device.description='CABLE Input (VB-Audio Virtual Cable)' "
       "velsor.hardware_id=VBAudioVACWDM velsor.form_factor=speaker priority.session=1000\"",
       true},
      {"the property alone, unquoted", "sink_name=a sink_properties=velsor.hardware_id=X", true},
      {"a description that quotes the property",
       "sink_name=a sink_properties=\"device.description='velsor.hardware_id=X'\"",
       false},
      {"a sink name that holds the text", "sink_name=velsor.hardware_id=X", false},
      {"a property of a longer name",
       "sink_name=a sink_properties=\"other.velsor.hardware_id=X\"",
       false},
      {"an empty id", "sink_name=a sink_properties=\"velsor.hardware_id= a=b\"", false},
      {"a quoted id", "sink_name=a sink_properties=\"velsor.hardware_id='X Y'\"", true},
      {"no properties", "sink_name=a format=float32le", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(carries_hardware_id(c.argument, kHardwareIdProperty), c.ours);
  }
}

TEST(ModuleArguments, PropertyValueIsReadWithoutItsQuotes) {
  const std::string argument =
      "sink_name=a sink_properties=\"device.description='Two Words' velsor.hardware_id=X\"";
  EXPECT_EQ(property_value(argument, "sink_properties", "device.description"), "Two Words");
  EXPECT_EQ(property_value(argument, "sink_properties", "velsor.hardware_id"), "X");
  // The string has only sink_properties, so a list that is absent gives nullopt, not an empty
  // value.
  EXPECT_EQ(property_value(argument, "source_properties", "velsor.hardware_id"), std::nullopt);
}

}  // namespace
}  // namespace velsor::platform
