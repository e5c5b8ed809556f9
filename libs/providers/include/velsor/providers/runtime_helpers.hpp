#pragma once
// Small helpers the provider sessions share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velsor::providers {

// The "type" string of a JSON event frame; nullopt when the frame is not a JSON object with a
// string "type". Never fails, never logs.
std::optional<std::string> provider_event_type(std::string_view frame);

// The error of the voice-enrollment client and of the saved-voice checks.
struct VoiceEnrollmentError {
  // ClientUnavailable: the client itself could not be made or run, so nothing was asked.
  enum class Kind { Message, MissingApiKey, Request, Rejected, InvalidResponse, ClientUnavailable };

  static VoiceEnrollmentError message(std::string_view text) {
    VoiceEnrollmentError e;
    e.kind = Kind::Message;
    e.text = text;
    return e;
  }

  static VoiceEnrollmentError client_unavailable() {
    VoiceEnrollmentError e;
    e.kind = Kind::ClientUnavailable;
    return e;
  }

  Kind kind = Kind::Message;
  std::string_view text;            // Message: a static text
  bool timeout = false;             // Request
  bool result_unknown = false;      // Request, Rejected, InvalidResponse
  std::optional<std::string> code;  // Rejected
  std::uint16_t status = 0;         // Rejected

  std::string to_string() const;
};

}  // namespace velsor::providers
