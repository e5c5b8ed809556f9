/*
 * Extracts the type of a JSON provider frame and renders voice enrollment errors in two forms:
 * fixed English text for logs and a notice kind with arguments for display. Both renderings switch
 * on the error's kind, and a refused error is resolved further through its problem by one of two
 * parallel tables. A new kind or problem therefore needs a case on both sides.
 */
#include "velsor/providers/runtime_helpers.hpp"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "velsor/core/text.hpp"

namespace velsor::providers {

// Yields a value only for a JSON object whose "type" member is a string. For example
// {"type":"ping"} gives ping, while [1], {"type":5}, {} and an empty frame all give nullopt.
std::optional<std::string> provider_event_type(std::string_view frame) {
  boost::system::error_code ec;
  // The error_code overload reports malformed JSON through ec instead of throwing, so a bad frame
  // ends as nullopt.
  const auto value = boost::json::parse(frame, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto* type = value.get_object().if_contains("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  // Copies the text, since the parsed value that owns it is destroyed on return.
  return std::string(type->get_string());
}

namespace {

// The views point at string literals, so they stay valid after the call. The switch has no
// default, which lets compiler warnings point out an enumerator without a case.
std::string_view problem_log_text(VoiceEnrollmentError::Problem problem) {
  using P = VoiceEnrollmentError::Problem;
  switch (problem) {
    case P::invalid_api_key:
      return "invalid voice enrollment api key";
    case P::invalid_workspace:
      return "invalid qwen voice workspace";
    case P::invalid_voice_id:
      return "invalid qwen cloned voice id";
    case P::voice_model_mismatch:
      return "qwen cloned voice model does not match";
    case P::voice_scope_mismatch:
      return "qwen cloned voice workspace or region does not match";
    case P::reference_not_wav:
      return "voice reference must be a WAV file";
    case P::reference_too_large:
      return "voice reference exceeds upload size limit";
    case P::invalid_qwen_name:
      return "qwen voice name must be 1..16 ASCII letters, digits or underscores";
    case P::invalid_language:
      return "voice reference language must be zh or en";
    case P::invalid_demo_text:
      return "doubao demo text must contain 4..300 characters";
    case P::reference_text_too_long:
      return "voice reference text is too long";
    case P::invalid_url:
      return "invalid voice enrollment url";
    case P::no_random_source:
      return "random source failed";
    case P::invalid_doubao_slot:
      return "invalid doubao clone slot id";
    case P::doubao_not_ready:
      return "doubao clone is not ready for translation";
    case P::doubao_speaker_invalid:
      return "invalid doubao cloned speaker id";
    case P::doubao_slot_mismatch:
      return "doubao cloned speaker does not match its slot";
    case P::doubao_model_unavailable:
      return "doubao voice model is unavailable";
  }
  // Reached only by a value outside the listed enumerators; the log text is then empty.
  return {};
}

// The mapping is written out because the names do not always correspond: invalid_demo_text becomes
// voice_form_preview_text, and invalid_qwen_name becomes voice_form_qwen_prefix.
texts::NoticeKind problem_notice(VoiceEnrollmentError::Problem problem) {
  using P = VoiceEnrollmentError::Problem;
  using texts::NoticeKind;
  switch (problem) {
    case P::invalid_api_key:
      return NoticeKind::voice_enrollment_key_invalid;
    case P::invalid_workspace:
      return NoticeKind::voice_enrollment_workspace_invalid;
    case P::invalid_voice_id:
      return NoticeKind::voice_enrollment_voice_id_invalid;
    case P::voice_model_mismatch:
      return NoticeKind::voice_enrollment_model_mismatch;
    case P::voice_scope_mismatch:
      return NoticeKind::voice_enrollment_scope_mismatch;
    case P::reference_not_wav:
      return NoticeKind::voice_enrollment_not_wav;
    case P::reference_too_large:
      return NoticeKind::voice_enrollment_reference_too_large;
    case P::invalid_qwen_name:
      return NoticeKind::voice_form_qwen_prefix;
    case P::invalid_language:
      return NoticeKind::voice_enrollment_language_invalid;
    case P::invalid_demo_text:
      return NoticeKind::voice_form_preview_text;
    case P::reference_text_too_long:
      return NoticeKind::voice_form_reference_text;
    case P::invalid_url:
      return NoticeKind::voice_enrollment_url_invalid;
    case P::no_random_source:
      return NoticeKind::voice_enrollment_no_random;
    case P::invalid_doubao_slot:
      return NoticeKind::voice_form_doubao_slot;
    case P::doubao_not_ready:
      return NoticeKind::voice_enrollment_doubao_not_ready;
    case P::doubao_speaker_invalid:
      return NoticeKind::voice_enrollment_doubao_speaker_invalid;
    case P::doubao_slot_mismatch:
      return NoticeKind::voice_enrollment_doubao_slot_mismatch;
    case P::doubao_model_unavailable:
      return NoticeKind::voice_enrollment_doubao_model_unavailable;
  }
  return NoticeKind::none;
}

}  // namespace

// Uses only the fields that belong to the kind: problem for a refusal, status and code for a
// rejection. A request's cause is not included, so a log reader sees just its two flags.
std::string VoiceEnrollmentError::to_string() const {
  switch (kind) {
    case Kind::Refused:
      return std::string(problem_log_text(problem));
    case Kind::MissingApiKey:
      return "voice enrollment api key is missing";
    case Kind::Request:
      return fmt::format("voice enrollment request failed (timeout={}, result_unknown={})",
                         timeout,
                         result_unknown);
    case Kind::Rejected:
      // The code is passed on as an optional, so a rejection without one needs no branch here,
      // unlike in notice().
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

// Leaves out result_unknown, which appears only in the log text from to_string().
texts::Notice VoiceEnrollmentError::notice() const {
  using texts::Notice;
  using texts::NoticeKind;
  switch (kind) {
    case Kind::Refused:
      return Notice(problem_notice(problem));
    case Kind::MissingApiKey:
      return Notice(NoticeKind::voice_enrollment_key_missing);
    case Kind::Request:
      // A cause that is already a notice is more specific, so it takes precedence even when
      // timeout is set; the flag decides only when the cause is empty.
      if (!cause.empty()) return cause;
      return Notice(timeout ? NoticeKind::voice_enrollment_timed_out
                            : NoticeKind::voice_enrollment_request_failed);
    case Kind::Rejected:
      // The code may be absent and must be tested before it is dereferenced. Status 400 without a
      // code gives the plain kind with {400}; with code "busy" it gives the _code kind with {400,
      // busy}, so each kind has its own argument count.
      if (!code) return Notice(NoticeKind::voice_enrollment_rejected, {status});
      return Notice(NoticeKind::voice_enrollment_rejected_code, {status, *code});
    case Kind::InvalidResponse:
      return Notice(NoticeKind::voice_enrollment_reply_invalid);
    case Kind::ClientUnavailable:
      return Notice(NoticeKind::voice_enrollment_client_unavailable);
  }
  return {};
}

}  // namespace velsor::providers
