#include "velsor/providers/runtime_helpers.hpp"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "velsor/core/text.hpp"

namespace velsor::providers {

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
    case Kind::Message:
      return std::string(text);
    case Kind::MissingApiKey:
      return "voice enrollment api key is missing";
    case Kind::Request:
      return fmt::format("voice enrollment request failed (timeout={}, result_unknown={})",
                         timeout,
                         result_unknown);
    case Kind::Rejected:
      return fmt::format("voice enrollment rejected (HTTP {}, code={}, result_unknown={})",
                         status,
                         text::debug_option(code),
                         result_unknown);
    case Kind::InvalidResponse:
      return fmt::format("invalid voice enrollment response (result_unknown={})", result_unknown);
    case Kind::ClientUnavailable:
      return "cannot initialize voice enrollment client";
  }
  return {};
}

}  // namespace velsor::providers
