#include "velsor/account/requests.hpp"

#include <fmt/format.h>

#include "velsor/account/service_origin.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {

async::Task<Result<HttpReply>> send_account_request(const HttpClient& client, HttpRequest request) {
  if (request.streamed_body) co_return fail(std::string(kCannotResend));
  HttpRequest copy = request;
  auto first = co_await client.send(std::move(request));
  if (first) co_return std::move(*first);
  auto second = co_await client.send(std::move(copy));
  if (second) co_return std::move(*second);
  co_return fail(std::string(kServiceUnreachable));
}

std::string server_error_message(std::string_view path, api::ServerError error) {
  // The code stays in front: the window reads it to tell a number that is taken.
  if (error.code == "IDENTITY_CONFLICT" &&
      (path == "/v1/auth/bind/sms/send" || path == "/v1/auth/bind/sms/verify")) {
    return "IDENTITY_CONFLICT: 此手机号码已属于另外一个账号。请使用未注册的手机号码绑定。";
  }
  return fmt::format("{}: {}", error.code, error.message);
}

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    default:
      return "<unknown status code>";
  }
}

std::string refusal_message(const HttpReply& reply) {
  if (reply.body) {
    if (auto error = api::decode_server_error(*reply.body)) {
      return server_error_message(reply.path, std::move(*error));
    }
  }
  return fmt::format("服务请求失败：{} {}", reply.status, reason_phrase(reply.status));
}

Result<std::string> new_idempotency_key() {
  auto uuid = text::Uuid::new_v4();
  if (!uuid) return fail(uuid.error());
  return uuid->hyphenated();
}

Result<HttpRequest> json_post(const url::Url& origin, std::string_view path, std::string body) {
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
