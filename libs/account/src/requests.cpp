/*
 * Shared steps for talking to the account service: building a JSON POST, sending it with one
 * resend, and turning failures into an AccountError. Failures fall into two groups.
 * unreached_error handles a request that got no reply, while refusal_error handles a reply that
 * says no, taking the service's own error from the body if it can be decoded and the HTTP status
 * otherwise.
 */
#include "velsor/account/requests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "velsor/account/account_error.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/core/json_read.hpp"
#include "velsor/core/json_value.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {
namespace {

// The service's code of a phone number that another account already holds.
constexpr std::string_view kIdentityConflictCode = "IDENTITY_CONFLICT";
// The service's code of a verification code it did not take (wrong, or no longer valid).
constexpr std::string_view kInvalidCode = "INVALID_CODE";

// Whether `code` is `wanted` in either case: a service that writes its codes in lower case is
// still read.
bool same_code(std::string_view code, std::string_view wanted) {
  // Only the service's side is raised to upper case, so the wanted code must already be in upper
  // case: "invalid_code" matches "INVALID_CODE". Texts of different length are never equal.
  return std::ranges::equal(code, wanted, [](char c, char w) {
    return (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == w;
  });
}

}  // namespace

async::Task<AccountResult<HttpReply>> send_account_request(const HttpClient& client,
                                                           HttpRequest request) {
  // Refused before anything is sent, since the resend below needs a body that can be sent again.
  if (request.streamed_body) co_return fail(texts::NoticeKind::request_cannot_resend);
  // The first send consumes the request, so the copy has to be made before it.
  HttpRequest copy = request;
  auto first = co_await client.send(std::move(request));
  // Any reply ends the exchange, even one with status 500; only a send without a reply is
  // repeated. The service can thus receive the same request twice if the first reply was lost on
  // the way.
  if (first) co_return std::move(*first);
  // A proxy's refusal is reported at once, without the second send.
  if (first.error().proxy_refused) co_return fail(unreached_error(first.error()));
  auto second = co_await client.send(std::move(copy));
  if (second) co_return std::move(*second);
  co_return fail(unreached_error(second.error()));
}

AccountError unreached_error(const HttpFailure& failure) {
  // A failure that brings its own refusal keeps it. All others become service_unreachable, the
  // kind session_access_token singles out as a network error.
  if (failure.proxy_refused || !failure.refusal.empty()) return AccountError(failure.refusal);
  return AccountError(texts::NoticeKind::service_unreachable);
}

// The code and message are passed on in every case; only the notice depends on the code. The tests
// have to run before the code is moved into the result.
AccountError server_refusal(std::string_view path, api::ServerError error) {
  // On linking, the window tells a number that another account holds by a notice of its own.
  texts::Notice shown;
  // The same code on any other path leaves the notice at its default. This comparison is
  // case-sensitive, unlike the one for a rejected code.
  if (error.code == kIdentityConflictCode &&
      (path == "/v1/auth/bind/sms/send" || path == "/v1/auth/bind/sms/verify")) {
    shown = texts::Notice(texts::NoticeKind::phone_taken);
  }
  // A code the person typed that the service refused: said in the window's language.
  if (same_code(error.code, kInvalidCode)) shown = texts::Notice(texts::NoticeKind::code_rejected);
  return AccountError::refused(std::move(error.code), std::move(error.message), std::move(shown));
}

std::string_view reason_phrase(unsigned status) {
  // Every registered status with its standard phrase, in status order.
  static constexpr std::pair<unsigned, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The binary search needs the table in ascending order, so a new status must go in its place.
  // For 306 it stops at 307, which the equality test rejects; for 600 it stops at the end, which
  // must be tested before the entry is read.
  const auto* found = std::lower_bound(
      std::begin(kPhrases), std::end(kPhrases), status, [](const auto& entry, unsigned wanted) {
        return entry.first < wanted;
      });
  if (found == std::end(kPhrases) || found->first != status) return "<unknown status code>";
  return found->second;
}

AccountError refusal_error(const HttpReply& reply) {
  if (reply.body) {
    if (auto error = api::decode_server_error(*reply.body)) {
      return server_refusal(reply.path, std::move(*error));
    }
  }
  // Reached when there is no body or it is not a service error: a 502 with an HTML page is
  // reported as 502 and "Bad Gateway".
  return AccountError(texts::NoticeKind::service_request_failed,
                      {reply.status, std::string(reason_phrase(reply.status))});
}

// Tells a reply in the service's own form from, say, an HTML page. A blank body or any valid JSON
// value counts, whatever the status; an absent body does not.
bool service_own_reply(const HttpReply& reply) {
  if (!reply.body) return false;
  const std::string_view body = text::trim(*reply.body);
  return body.empty() || json::read<json::Value>(body).has_value();
}

// Each call gives a different key. One placed in a request before send_account_request is the same
// on both sends, because the whole request is copied.
AccountResult<std::string> new_idempotency_key() {
  auto uuid = text::Uuid::new_v4();
  if (!uuid) return fail(AccountError(texts::NoticeKind::random_source_failed, {uuid.error()}));
  return uuid->hyphenated();
}

// The body must already be JSON text, as it is not checked. It is set as a plain body, not a
// streamed one, so send_account_request accepts the result; authorization and timeout are left to
// the caller.
AccountResult<HttpRequest> json_post(const url::Url& origin, std::string_view path,
                                     std::string body) {
  auto target = service_url(origin, path);
  if (!target) return fail(target.error());
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(*target);
  request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(body);
  return request;
}

}  // namespace velsor::account
