#include "velsor/providers/runtime_helpers.hpp"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace velsor {
namespace {

// The code as a debugging form: None, or Some("…") with quotes, backslashes and controls
// escaped.
std::string debug_code(const std::optional<std::string>& code) {
  if (!code) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *code) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\")";
  return out;
}

}  // namespace

std::optional<std::string> provider_event_type(std::string_view frame) {
  boost::system::error_code ec;
  const auto value = boost::json::parse(frame, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto* type = value.get_object().if_contains("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  return std::string(type->get_string());
}

std::string VoiceEnrollmentError::to_string() const {
  switch (kind) {
    case Kind::Message: return std::string(text);
    case Kind::MissingApiKey: return "voice enrollment api key is missing";
    case Kind::Request:
      return fmt::format("voice enrollment request failed (timeout={}, result_unknown={})", timeout,
                         result_unknown);
    case Kind::Rejected:
      return fmt::format("voice enrollment rejected (HTTP {}, code={}, result_unknown={})", status,
                         debug_code(code), result_unknown);
    case Kind::InvalidResponse:
      return fmt::format("invalid voice enrollment response (result_unknown={})", result_unknown);
  }
  return {};
}

}  // namespace velsor
