#pragma once
// Small helpers the provider sessions share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/texts/notice.hpp"

namespace velsor::providers {

// The "type" string of a JSON event frame; nullopt when the frame is not a JSON object with a
// string "type". Never fails, never logs.
std::optional<std::string> provider_event_type(std::string_view frame);

// The error of the voice-enrollment client and of the saved-voice checks. A person reads
// notice(), made from the kind and the service's own values; to_string() is for the log.
struct VoiceEnrollmentError {
  // Refused: a check of the client refused the request's own values (or a saved voice) before
  // anything was asked. ClientUnavailable: the client itself could not be made or run, so
  // nothing was asked.
  enum class Kind { Refused, MissingApiKey, Request, Rejected, InvalidResponse, ClientUnavailable };
  // What a Refused check found.
  enum class Problem : std::uint8_t {
    invalid_api_key,       // a control character other than tab in the key
    invalid_workspace,     // a Qwen workspace id that is no id
    invalid_voice_id,      // a Qwen cloned voice id that cannot be one
    voice_model_mismatch,  // a Qwen cloned voice made for another model
    voice_scope_mismatch,  // a Qwen cloned voice of another workspace or region
    reference_not_wav,     // a reference that is no RIFF/WAVE file
    reference_too_large,   // a reference above the upload limit
    invalid_qwen_name,     // a Qwen name prefix out of its 1 to 16 letters, digits or '_'
    invalid_language,      // a reference language other than zh or en
    invalid_demo_text,     // a Doubao demo text out of its 4 to 300 characters
    reference_text_too_long,
    invalid_url,          // an enrollment address that does not parse
    no_random_source,     // no request id could be drawn
    invalid_doubao_slot,  // a Doubao slot id or custom name that the slot check refuses
    doubao_not_ready,     // a Doubao voice not Ready or Active with the translation model
    doubao_speaker_invalid,
    doubao_slot_mismatch,      // a prepaid Doubao voice whose speaker is not its slot
    doubao_model_unavailable,  // a Doubao answer without the voice's model
  };

  static VoiceEnrollmentError refused(Problem problem) {
    VoiceEnrollmentError e;
    e.kind = Kind::Refused;
    e.problem = problem;
    return e;
  }

  static VoiceEnrollmentError client_unavailable() {
    VoiceEnrollmentError e;
    e.kind = Kind::ClientUnavailable;
    return e;
  }

  Kind kind = Kind::Refused;
  Problem problem = Problem::invalid_api_key;  // Refused
  bool timeout = false;                        // Request
  bool result_unknown = false;                 // Request, Rejected, InvalidResponse
  std::optional<std::string> code;             // Rejected
  std::uint16_t status = 0;                    // Rejected
  // Request: what a person reads of why it had no reply when the request knew (what the HTTP
  // proxy answered); none for a lost connection.
  texts::Notice cause = {};

  // As the log keeps it, in English. Any thread.
  std::string to_string() const;
  // What a person reads of it: the check's refusal, or what the service did with its HTTP
  // status and its own code as values. Whether the service may have acted is not said here: the
  // caller knows what that means for its request. Any thread.
  texts::Notice notice() const;

  bool operator==(const VoiceEnrollmentError&) const = default;
};

}  // namespace velsor::providers
