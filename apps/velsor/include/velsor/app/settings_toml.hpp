#pragma once
// settings.toml as text: the reader and the ordered writer of the settings record.
//
// Reading: every top-level key optional (missing keys keep Settings{} values), unknown keys of
// a record skipped, unknown keys inside a variant's field table refused, speaker_volume
// clamped into 0..100, any other wrong type or range an error of the whole document.
// Writing: every key in declaration order (an absent qwen_meeting_languages left out), nested
// records as dotted keys, lists as arrays of inline tables, variants as inline tables.
#include <set>
#include <string>
#include <string_view>

#include "velsor/app/settings.hpp"
#include "velsor/core/result.hpp"

namespace velsor::app {

Result<Settings> read_settings_toml(std::string_view text);

// The top-level keys a document holds (the migrations at load look at their presence).
Result<std::set<std::string>> settings_toml_keys(std::string_view text);

// Fails only for an integer that TOML cannot hold (above 9223372036854775807).
Result<std::string> write_settings_toml(const Settings& settings);

// The venue record alone, as the venue page compares configurations: equal records give
// equal text.
std::string write_venue_toml(const VenueSettings& venue);

}  // namespace velsor::app
