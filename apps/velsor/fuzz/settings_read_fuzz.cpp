// Any bytes: the settings reader returns a record or an error, never crashes; a record it
// returns is written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velsor/app/settings_toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = velsor::app::read_settings_toml(text);
  if (!settings) return 0;
  auto written = velsor::app::write_settings_toml(*settings);
  if (!written) std::abort();
  auto again = velsor::app::read_settings_toml(*written);
  if (!again || !(*again == *settings)) std::abort();
  return 0;
}
