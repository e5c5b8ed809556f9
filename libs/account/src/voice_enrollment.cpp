/*
 * Sends voice enrollment requests to the provider and sorts the replies into a JSON value or a
 * typed error. The request builder checks the key, address and request id before anything is sent,
 * then hands over to the exchange, which judges transport, status, body and the reply's own code
 * in that order. Each error from the exchange also says whether the outcome is unknown, meaning
 * the provider may have acted although no usable answer came back.
 */
#include "velsor/account/voice_enrollment.hpp"

#include "velsor/account/requests.hpp"
#include "velsor/core/json_read.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {

namespace {

using Problem = providers::VoiceEnrollmentError::Problem;

providers::VoiceEnrollmentError invalid_reply(bool result_unknown) {
  providers::VoiceEnrollmentError e;
  e.kind = providers::VoiceEnrollmentError::Kind::InvalidResponse;
  e.result_unknown = result_unknown;
  return e;
}

providers::VoiceEnrollmentError rejected(unsigned status, std::optional<std::string> code,
                                         bool unknown) {
  providers::VoiceEnrollmentError e;
  e.kind = providers::VoiceEnrollmentError::Kind::Rejected;
  // Clamped before narrowing, since a plain cast would wrap: 65736 would turn into 200.
  e.status = static_cast<std::uint16_t>(std::min(status, 65535u));
  e.code = std::move(code);
  e.result_unknown = unknown;
  return e;
}

bool client_error(unsigned status) {
  return status >= 400 && status <= 499;
}

// Decides whether a 2xx reply really reports success. A missing code counts as success, and so do
// the numbers 0 and 20000000; any other type is refused, even the string "0". Both integer
// alternatives are tried because the JSON value can hold either.
bool code_accepts(const json::Value* code) {
  if (code == nullptr) return true;
  const auto& v = code->storage();
  if (auto u = std::get_if<std::uint64_t>(&v)) return *u == 0 || *u == 20000000;
  if (auto i = std::get_if<std::int64_t>(&v)) return *i == 0 || *i == 20000000;
  return false;
}

// The API key as a header value: trimmed, not empty, without control characters but tab.
std::expected<std::string, providers::VoiceEnrollmentError> parse_api_key(std::string_view key) {
  const std::string trimmed(text::trim(key));
  if (trimmed.empty()) {
    providers::VoiceEnrollmentError e;
    e.kind = providers::VoiceEnrollmentError::Kind::MissingApiKey;
    return std::unexpected(e);
  }
  // Read as unsigned char so that bytes from 0x80 up are not negative; as signed values they would
  // fall below 0x20 and be refused as control characters.
  for (unsigned char c : trimmed) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return std::unexpected(providers::VoiceEnrollmentError::refused(Problem::invalid_api_key));
    }
  }
  return trimmed;
}

}  // namespace

// Turns the provider's code into text fit to keep in an error. Numbers become decimal; anything
// empty, too long or with characters beyond letters, digits, "-", "." and "_" gives no code at all
// rather than a shortened one.
std::optional<std::string> enrollment_code_text(const json::Value* code, std::string_view api_key) {
  if (code == nullptr) return std::nullopt;
  std::string out;
  const auto& v = code->storage();
  if (auto u = std::get_if<std::uint64_t>(&v)) {
    out = std::to_string(*u);
  } else if (auto i = std::get_if<std::int64_t>(&v)) {
    out = std::to_string(*i);
  } else if (auto s = std::get_if<std::string>(&v)) {
    out = *s;
  } else {
    return std::nullopt;
  }
  if (out.empty() || out.size() > kMaxEnrollmentCode) return std::nullopt;
  for (char c : out) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return std::nullopt;
  }
  // The empty check matters because find with an empty string matches at position 0, which would
  // drop every code.
  if (!api_key.empty() && out.find(api_key) != std::string::npos) return std::nullopt;
  return out;
}

// may_change_state tells whether the request could alter something at the provider; when it is
// false, no error is marked unknown. When it is true, a 503 leaves the result unknown, a 404 does
// not, and neither does a 200 whose code is refused, since the provider has then given its answer.
async::Task<EnrollmentResult> exchange_enrollment_request(const HttpClient& client,
                                                          HttpRequest request, std::string api_key,
                                                          bool may_change_state) {
  request.max_body = kMaxEnrollmentReply;
  auto reply = co_await client.send(std::move(request));
  if (!reply) {
    providers::VoiceEnrollmentError e;
    e.kind = providers::VoiceEnrollmentError::Kind::Request;
    e.timeout = reply.error().timeout;
    e.cause = reply.error().refusal;
    // Nothing reached the service when the connection was never made.
    e.result_unknown = may_change_state && reply.error().connected;
    co_return std::unexpected(e);
  }
  const unsigned status = reply->status;
  const bool success = status >= 200 && status <= 299;
  // From the status line on, a 4xx means the provider did not act, whatever the body did.
  if (!reply->body) {
    // A 200 with a broken body is unknown for a state-changing request: the provider may have
    // finished the work before the reply was lost.
    co_return std::unexpected(invalid_reply(may_change_state && !client_error(status)));
  }
  auto parsed = json::read<json::Value>(*reply->body);
  if (!parsed) {
    // Unreadable JSON under a 2xx is an invalid response, while under any other status the status
    // alone is enough to call it a rejection, without a code.
    if (success) co_return std::unexpected(invalid_reply(may_change_state));
    co_return std::unexpected(
        rejected(status, std::nullopt, may_change_state && !client_error(status)));
  }
  // Points into parsed, so it must not be used once parsed has been moved from. It stays null when
  // the reply is not an object or has no "code", and a 2xx reply is then accepted.
  const json::Value* code = nullptr;
  if (auto object = std::get_if<json::Object>(&parsed->storage())) {
    if (auto it = object->find("code"); it != object->end()) code = &it->second;
  }
  if (success && code_accepts(code)) co_return std::move(*parsed);
  co_return std::unexpected(rejected(status,
                                     enrollment_code_text(code, api_key),
                                     may_change_state && !success && !client_error(status)));
}

async::Task<EnrollmentResult> doubao_enrollment_request(const HttpClient& client, std::string base,
                                                        std::string path, std::string api_key,
                                                        std::string body, bool may_change_state) {
  auto key = parse_api_key(api_key);
  if (!key) co_return std::unexpected(key.error());
  // The slash is added here, so base is expected without a trailing one and path without a leading
  // one.
  auto target = url::parse(base + "/" + path);
  if (!target)
    co_return std::unexpected(providers::VoiceEnrollmentError::refused(Problem::invalid_url));
  // Each call gets a new id, so a repeated call is a separate request to the provider.
  auto request_id = new_idempotency_key();
  if (!request_id)
    co_return std::unexpected(providers::VoiceEnrollmentError::refused(Problem::no_random_source));
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(*target);
  request.headers.emplace_back("X-Api-Key", *key);
  request.headers.emplace_back("X-Api-Request-Id", std::move(*request_id));
  request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(body);
  co_return co_await exchange_enrollment_request(
      client, std::move(request), std::move(api_key), may_change_state);
}

}  // namespace velsor::account
