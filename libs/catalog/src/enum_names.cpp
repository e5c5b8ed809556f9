#include "velsor/catalog/enum_names.hpp"

#include <fmt/format.h>

namespace velsor::catalog {

std::string_view provider_display_name(provider_wire::ProviderKind kind) {
  return provider_wire::provider_kind_name(kind);
}

std::string_view direction_display_name(Direction direction) {
  return direction_name(direction);
}

std::string_view route_mode_display_name(std::uint8_t mode) {
  return mode == 1 ? "Live" : "Loopback";
}

std::string optional_direction_display(std::optional<Direction> direction) {
  if (!direction) return "None";
  return fmt::format("Some({})", direction_display_name(*direction));
}

}  // namespace velsor::catalog
