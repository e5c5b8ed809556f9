#pragma once
// The shared exchange of the voice-enrollment clients (the user's own Qwen or Doubao key), and
// the preparation of a Doubao request. Errors say whether the outcome on the service side is
// unknown, so that a state-changing call is not blindly repeated; no error carries the key.
// Runs in a task on the caller's event loop.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <chrono>

#include "velsor/account/http_client.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/json_value.hpp"
#include "velsor/providers/runtime_helpers.hpp"

namespace velsor::account {

inline constexpr std::size_t kMaxEnrollmentReply = 1u << 20;
// How long an enrollment request may take to reach the provider, inside its 60 s deadline.
inline constexpr std::chrono::seconds kEnrollmentConnectTimeout{10};
inline constexpr std::size_t kMaxEnrollmentCode = 80;

using EnrollmentResult = std::expected<json::Value, providers::VoiceEnrollmentError>;

// The reply's "code" as a text fit for an error: a number in decimal or a string unchanged,
// 1 to 80 of ASCII letters, digits, "-", "." and "_", not containing the key; else none.
std::optional<std::string> enrollment_code_text(const json::Value* code, std::string_view api_key);

// Sends the prepared request and reads the reply (at most 1 MiB): accepted when the status is
// 2xx and "code" is absent, 0 or 20000000.
async::Task<EnrollmentResult> exchange_enrollment_request(const HttpClient& client,
                                                          HttpRequest request, std::string api_key,
                                                          bool may_change_state);

// POST "{base}/{path}" with X-Api-Key and a fresh X-Api-Request-Id; a missing or invalid key
// fails before anything is sent.
async::Task<EnrollmentResult> doubao_enrollment_request(const HttpClient& client, std::string base,
                                                        std::string path, std::string api_key,
                                                        std::string body, bool may_change_state);

}  // namespace velsor::account
