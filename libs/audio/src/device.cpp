#include "velsor/audio/device.hpp"

#include "velsor/core/text.hpp"

namespace velsor::audio {

Result<AudioDevice> device_from_cubeb(const cubeb_device_info& info, bool is_output) {
  if (info.device_id == nullptr) return fail("device has no stable identifier");
  AudioDevice device;
  device.id = velsor::text::utf8_lossy(info.device_id);
  if (device.id.empty()) return fail("device has no stable identifier");
  if (info.friendly_name != nullptr) device.name = velsor::text::utf8_lossy(info.friendly_name);
  if (info.max_channels > 65535) return fail("invalid channel count");
  device.max_channels = static_cast<std::uint16_t>(info.max_channels);
  device.default_rate = info.default_rate;
  device.is_output = is_output;
  device.is_default = (info.preferred & CUBEB_DEVICE_PREF_MULTIMEDIA) != 0;
  return device;
}

std::string DeviceSelector::debug_text() const {
  return (kind == Kind::id ? "Id(" : "Name(") + velsor::text::debug_quote(text) + ")";
}

const char* cubeb_error_name(int code) {
  switch (code) {
    case CUBEB_ERROR_INVALID_FORMAT:
      return "InvalidFormat";
    case CUBEB_ERROR_INVALID_PARAMETER:
      return "InvalidParameter";
    case CUBEB_ERROR_NOT_SUPPORTED:
      return "NotSupported";
    case CUBEB_ERROR_DEVICE_UNAVAILABLE:
      return "DeviceUnavailable";
    default:
      return "Error";
  }
}

}  // namespace velsor::audio
