// settings.toml through the core TOML reader and writer, driven by the record declarations
// in settings.hpp and voice_records.hpp.
#include "velsor/app/settings_toml.hpp"

#include "velsor/core/toml.hpp"

namespace velsor::app {

Result<Settings> read_settings_toml(std::string_view text) {
  return toml::read<Settings>(text);
}

Result<std::set<std::string>> settings_toml_keys(std::string_view text) {
  auto root = toml::parse(text);
  if (!root) return std::unexpected(root.error());
  std::set<std::string> keys;
  for (const auto& entry : root->entries) keys.insert(entry.key);
  return keys;
}

Result<std::string> write_settings_toml(const Settings& settings) {
  return toml::write(settings, toml::Layout::dotted_keys);
}

std::string write_venue_toml(const VenueSettings& venue) {
  // A venue holds no integer, the only thing the writer can refuse.
  return toml::write(venue, toml::Layout::dotted_keys).value();
}

}  // namespace velsor::app
