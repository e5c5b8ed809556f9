/*
 * Downloads the support image and turns each way the download can fail into a notice for the user.
 * The address is built from one of two official origins, a one-off client with its own timeout and
 * size limit fetches it, and the reply is checked by status, declared length and body before it is
 * decoded.
 */
#include "velsor/account/support_image.hpp"

#include <fmt/format.h>

#include <charconv>

#include "velsor/account/account_error.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/core/log.hpp"

namespace velsor::account {

namespace {

constexpr unsigned kFirstRefusal = 400;
constexpr unsigned kLastRefusal = 599;

// The declared body length, when the reply declares a readable one.
std::optional<std::size_t> declared_length(const HttpReply& reply) {
  auto text = reply.header("content-length");
  if (!text) return std::nullopt;
  std::size_t value = 0;
  // The whole value must be digits: for "12abc" parsing stops at the "a", end falls short of the
  // text's end, and the length counts as unreadable.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // An unreadable or out-of-range length counts as larger than any limit.
  if (error != std::errc{} || end != text->data() + text->size()) return SIZE_MAX;
  return value;
}

}  // namespace

// The service origin only chooses between the two constants: anything other than the China origin
// gets the international one, so the image is never requested from a custom origin.
AccountResult<url::Url> support_image_url(const url::Url& service_origin) {
  const std::string_view origin = service_origin.origin() == official_china_origin()
                                      ? official_china_origin()
                                      : official_international_origin();
  // A fresh key in the query makes each address unique, so a cache keyed by URL cannot answer with
  // an old image.
  auto refresh = new_idempotency_key();
  if (!refresh) return fail(refresh.error());
  auto address = url::parse(fmt::format("{}{}?refresh={}", origin, kSupportImagePath, *refresh));
  if (!address) {
    // Made of our own constants and a fresh key, so never expected; the parser's words are the
    // log's.
    log::err("VELSOR_SUPPORT_IMAGE address not made: {}", address.error());
    return fail(texts::NoticeKind::support_image_origin_invalid);
  }
  return std::move(*address);
}

HttpClientOptions support_image_client_options() {
  HttpClientOptions options;
  options.timeout = kSupportImageTimeout;
  options.max_body = kSupportImageMaxBytes;
  return options;
}

// Owns the client for the length of the download. fetch_support_image takes it by reference, so it
// has to be awaited here, while this frame still holds the client.
async::Task<AccountResult<RgbaImage>> support_image_job(url::Url address) {
  auto client = HttpClient::create(support_image_client_options());
  if (!client) co_return fail(client.error());
  auto fetch = fetch_support_image(**client, std::move(address));
  co_return co_await std::move(fetch);
}

async::Task<AccountResult<RgbaImage>> fetch_support_image(const HttpClient& client,
                                                          url::Url address) {
  HttpRequest request;
  request.url = std::move(address);
  request.headers.emplace_back("cache-control", "no-cache, no-store");
  request.max_body = kSupportImageMaxBytes;
  auto sent = client.send(std::move(request));
  auto reply = co_await std::move(sent);
  if (!reply) {
    // How the request failed (a refused connection, a reset) is the log's.
    log::err("VELSOR_SUPPORT_IMAGE request failed: {}", reply.error().text);
    // Only a timeout has a notice of its own; other transport failures share the general one.
    co_return fail(reply.error().timeout ? texts::NoticeKind::support_image_timed_out
                                         : texts::NoticeKind::support_image_request_failed);
  }
  // Statuses 400 to 599 carry their number and reason phrase into the notice. What is left outside
  // 200 to 299, such as a 304, is an invalid image instead.
  if (reply->status >= kFirstRefusal && reply->status <= kLastRefusal) {
    co_return fail(AccountError(texts::NoticeKind::service_request_failed,
                                {reply->status, std::string(reason_phrase(reply->status))}));
  }
  if (reply->status < 200 || reply->status > 299)
    co_return fail(texts::NoticeKind::support_image_invalid);
  // A missing length passes, and so does one exactly at the limit. A declared length over it is
  // reported as invalid, while a body that itself ran over the limit is reported below as too
  // large.
  if (auto length = declared_length(*reply); length && *length > kSupportImageMaxBytes) {
    co_return fail(texts::NoticeKind::support_image_invalid);
  }
  if (!reply->body) {
    if (reply->body.error() == BodyError::too_large) {
      co_return fail(texts::NoticeKind::support_image_too_large);
    }
    // The status line arrived but the body did not arrive whole, so there is nothing to decode.
    co_return fail(texts::NoticeKind::support_image_cut_off);
  }
  co_return decode_support_image(*reply->body);
}

}  // namespace velsor::account
