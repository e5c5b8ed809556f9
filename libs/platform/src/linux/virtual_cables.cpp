/*
 * Maps each virtual cable to a fixed set of names and builds from them the two PulseAudio modules
 * that imitate it. A null sink takes what programs play, and a remapped source offers that sink's
 * monitor as a microphone. Nothing is loaded here: the caller gets the module names and arguments,
 * in the order they have to be loaded.
 */
#include "velsor/platform/virtual_cables.hpp"

#include <fmt/format.h>

#include "velsor/platform/audio_device_tree.hpp"

namespace velsor::platform {

const CableNames& cable_names(VirtualCable cable) {
  static const CableNames vb{"VBAudioVACWDM",
                             "vb_cable_input",
                             "vb_cable_output",
                             "CABLE Input (VB-Audio Virtual Cable)",
                             "CABLE Output (VB-Audio Virtual Cable)"};
  static const CableNames hifi{"VBAudioHFVAIO",
                               "hifi_cable_input",
                               "hifi_cable_output",
                               "Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)",
                               "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)"};
  // Any value but vb_cable gets the second set. The reference stays valid for the rest of the run,
  // since both sets are static.
  return cable == VirtualCable::vb_cable ? vb : hifi;
}

std::vector<ModuleLoad> cable_modules(VirtualCable cable, std::uint32_t rate,
                                      std::uint16_t channels, const std::string& sample_format) {
  const CableNames& names = cable_names(cable);
  ModuleLoad sink{"module-null-sink",
                  {fmt::format("sink_name={}", names.sink_name),
                   fmt::format("format={}", sample_format),
                   fmt::format("rate={}", rate),
                   fmt::format("channels={}", channels),
                   fmt::format("sink_properties=\"device.description='{}' {}={} "
                               "device.form_factor=speaker\"",
                               names.render_name,
                               kHardwareIdProperty,
                               names.hardware_id)}};
  // The master is the monitor of the sink above, for example "vb_cable_input.monitor", so this
  // module can load only once that sink exists. Format, rate and channels repeat the sink's.
  ModuleLoad source{"module-remap-source",
                    {fmt::format("source_name={}", names.source_name),
                     fmt::format("master={}.monitor", names.sink_name),
                     fmt::format("format={}", sample_format),
                     fmt::format("rate={}", rate),
                     fmt::format("channels={}", channels),
                     fmt::format("source_properties=\"device.description='{}' "
                                 "device.form_factor=microphone\"",
                                 names.capture_name)}};
  return {std::move(sink), std::move(source)};
}

}  // namespace velsor::platform
