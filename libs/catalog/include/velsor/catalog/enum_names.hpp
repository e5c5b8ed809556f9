#pragma once
// Display names of the system's enums in diagnostics. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/provider-wire/provider_kind.hpp"

namespace velsor::catalog {

// Display names by stored number: ProviderKind 0–3, Direction 0 Speak / 1 Listen, RouteMode
// 0 Loopback / 1 Live.
std::string_view provider_display_name(ProviderKind kind);
std::string_view direction_display_name(std::uint8_t direction);
std::string_view route_mode_display_name(std::uint8_t mode);
// "None", or "Some(" the direction's name ")".
std::string optional_direction_display(std::optional<std::uint8_t> direction);

}  // namespace velsor::catalog
