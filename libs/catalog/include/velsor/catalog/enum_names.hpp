#pragma once
// Display names of the system's enums in diagnostics. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/core/direction.hpp"
#include "velsor/provider-wire/provider_kind.hpp"

namespace velsor::catalog {

// Display names: a provider's kind, a direction ("Speak" or "Listen", as the log lines write
// it), and a route mode by its stored number (0 Loopback / 1 Live).
std::string_view provider_display_name(provider_wire::ProviderKind kind);
std::string_view direction_display_name(Direction direction);
std::string_view route_mode_display_name(std::uint8_t mode);
// "None", or "Some(" the direction's name ")".
std::string optional_direction_display(std::optional<Direction> direction);

}  // namespace velsor::catalog
