/*
 * Translates between lines of text and host events. Reading first compares the line with one fixed
 * text that means missing permission, and treats anything else as a JSON object; writing covers
 * the two events that have a JSON form.
 */
#include "velsor/platform/audio_host_events.hpp"

#include <array>

#include "velsor/core/json_read.hpp"
#include "velsor/core/json_write.hpp"

namespace velsor::platform {
namespace {

// The events written as JSON objects, told apart by their "event" member.
using JsonHostEvent = std::variant<HostFormatEvent, HostErrorEvent>;

}  // namespace
}  // namespace velsor::platform

// Each name stands at the position of its alternative in JsonHostEvent, so a reordering there
// needs the same one here.
template <>
struct velsor::VariantInfo<velsor::platform::JsonHostEvent> {
  static constexpr std::string_view name = "HostEvent";
  static constexpr std::string_view tag = "event";
  static constexpr std::array<std::string_view, 2> names = {"format", "error"};
};

namespace velsor::platform {

std::optional<HostEvent> read_host_event(std::string_view line) {
  if (line == kHostNoPermissionLine) return HostEvent(HostNoPermission{});
  auto event = json::read<JsonHostEvent>(line);
  // A line that does not parse gives an empty result, without the reason.
  if (!event) return std::nullopt;
  return std::visit([](auto& e) { return HostEvent(std::move(e)); }, *event);
}

std::string host_event_line(const HostFormatEvent& event) {
  return json::to_json(JsonHostEvent(event), json::Style::compact, json::KeyOrder::sorted) + "\n";
}

std::string host_event_line(const HostErrorEvent& event) {
  return json::to_json(JsonHostEvent(event), json::Style::compact, json::KeyOrder::sorted) + "\n";
}

}  // namespace velsor::platform
