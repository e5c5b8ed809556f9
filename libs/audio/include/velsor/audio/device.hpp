#pragma once
// What the audio engine knows of a device, made from the stream library's device information.
#include <cubeb/cubeb.h>

#include <cstdint>
#include <string>
#include <variant>

#include "velsor/core/result.hpp"

namespace velsor::audio {

// The stream library's back end, asked for when the context is created.
inline constexpr const char* kCubebBackendName = "pulse";

struct AudioDevice {
  std::string id;  // stable identifier, never empty
  std::string name;
  std::uint32_t default_rate = 0;
  std::uint16_t max_channels = 0;
  bool is_output = false;
  bool is_default = false;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

Result<AudioDevice> device_from_cubeb(const cubeb_device_info& info, bool is_output);

// Which device to open: by its stable id, or by its friendly name. Matching is exact.
struct DeviceSelector {
  enum class Kind { id, name };
  Kind kind = Kind::id;
  std::string text;

  static DeviceSelector by_id(std::string id) { return {Kind::id, std::move(id)}; }
  static DeviceSelector by_name(std::string name) { return {Kind::name, std::move(name)}; }

  bool matches(const AudioDevice& device) const {
    return (kind == Kind::id ? device.id : device.name) == text;
  }
  // Id("…") or Name("…"), the text escaped.
  std::string debug_text() const;
};

// The name a stream library error code is shown by.
const char* cubeb_error_name(int code);

}  // namespace velsor::audio
