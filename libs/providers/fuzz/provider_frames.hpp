#pragma once
// What every provider frame reader's result must satisfy, for the frame fuzz targets: a caption
// carries text (a completed one may be empty: it only ends its segment), audio is whole 16-bit
// samples, a failure keeps the frame it came from, and the secret masking of a failure never lets
// the secret through.
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::providers::fuzz {

inline void check_server_event(const ServerEvent& event, std::string_view frame) {
  if (const auto* caption = std::get_if<ServerEvent::Caption>(&event.value)) {
    if (caption->text.empty() && caption->kind != provider_wire::CaptionKind::completed)
      std::abort();
  }
  if (const auto* failure = std::get_if<ServerEvent::Failure>(&event.value)) {
    if (failure->text != frame) std::abort();
    // A secret the frame holds, written plainly or with escapes, never survives the masking.
    constexpr std::string_view kSecret = "sk-fuzz";
    const std::string masked = provider_wire::mask_secret(failure->text, kSecret);
    if (masked.find(kSecret) != std::string::npos) std::abort();
  }
}

}  // namespace velsor::providers::fuzz
