#pragma once
// Sending account-service requests and reading their replies by one rule.
#include <string>
#include <string_view>

#include "velsor/account/account_state.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/api/service_reply.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

inline constexpr std::string_view kServiceUnreachable = "Velsor 服务端不可达";
inline constexpr std::string_view kCannotResend = "登录请求无法重试";
inline constexpr std::string_view kInvalidReply = "服务返回的数据无效";

// Sends the request; after a failure without a reply, sends the same request (headers, body
// and Idempotency-Key) once more at once. A reply of any status is returned; two failures give
// "Velsor 服务端不可达". A streamed body gives "登录请求无法重试" and sends nothing.
async::Task<Result<HttpReply>> send_account_request(const HttpClient& client, HttpRequest request);

// The words of a refusal with the service's error body: "{code}: {message}"; a phone number that
// another account holds, on linking, reads "IDENTITY_CONFLICT: " and its own sentence.
std::string server_error_message(std::string_view path, api::ServerError error);

// The standard reason phrase of a status, "<unknown status code>" for others.
std::string_view reason_phrase(unsigned status);

// The message of a non-2xx reply: the service's "{code}: {message}", else
// "服务请求失败：{status} {reason}".
std::string refusal_message(const HttpReply& reply);

// A 2xx reply decoded as T with `decode`, else the reply's message.
template <class T, class Decode>
Result<T> read_reply(const HttpReply& reply, Decode decode) {
  if (reply.status < 200 || reply.status > 299) return fail(refusal_message(reply));
  if (!reply.body) return fail(std::string(kInvalidReply));
  auto decoded = decode(*reply.body);
  if (!decoded) return fail(std::string(kInvalidReply));
  return std::move(*decoded);
}

// A fresh Idempotency-Key: a random version-4 UUID, hyphenated lower case.
Result<std::string> new_idempotency_key();

// A POST with a JSON body on the service origin.
Result<HttpRequest> json_post(const url::Url& origin, std::string_view path, std::string body);

}  // namespace velsor::account
