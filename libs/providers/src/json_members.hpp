#pragma once
// Reading one member of a provider's JSON text frame without a record type for the frame.
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velsor::providers::detail {

// A string member of a JSON object frame; nullopt when absent, not text, or not JSON.
inline std::optional<std::string> string_member(std::string_view frame, std::string_view key) {
  boost::system::error_code ec;
  auto v = boost::json::parse(frame, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* m = v.as_object().if_contains(key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return std::string(m->as_string());
}

}  // namespace velsor::providers::detail
