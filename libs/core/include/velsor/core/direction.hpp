#pragma once
// The two directions of a meeting translation: Speak carries the user's speech to the other side,
// Listen the other side's speech to the user. The one type for a direction everywhere; the
// number is the index into every two-element per-direction array.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velsor {

enum class Direction : std::uint8_t { Speak = 0, Listen = 1 };

inline constexpr std::array<Direction, 2> kDirections{Direction::Speak, Direction::Listen};

constexpr std::size_t index_of(Direction d) {
  return static_cast<std::size_t>(d);
}
constexpr Direction other(Direction d) {
  return d == Direction::Speak ? Direction::Listen : Direction::Speak;
}
// "Speak" or "Listen", as the log lines write it.
constexpr std::string_view direction_name(Direction d) {
  return d == Direction::Speak ? "Speak" : "Listen";
}

}  // namespace velsor
