#pragma once
// The two virtual cables as our own PulseAudio modules: each cable is a null sink (its render
// end, carrying the driver's hardware id) and a source remapping that sink's monitor (its capture
// end). A loaded module counts as a started driver.
#include <cstdint>
#include <string>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::platform {

enum class VirtualCable { vb_cable, hifi_cable };

struct CableNames {
  const char* hardware_id;
  const char* sink_name;    // the render end's id
  const char* source_name;  // the capture end's id
  const char* render_name;  // friendly names
  const char* capture_name;
};

const CableNames& cable_names(VirtualCable cable);

struct ModuleLoad {
  std::string module;
  std::vector<std::string> args;
};

// The sink's module, then the source's module, at the given format. `sample_format` is a
// PulseAudio format name ("float32le", "s16le", …).
std::vector<ModuleLoad> cable_modules(VirtualCable cable, std::uint32_t rate = 48000,
                                      std::uint16_t channels = 2,
                                      const std::string& sample_format = "float32le");

}  // namespace velsor::platform
