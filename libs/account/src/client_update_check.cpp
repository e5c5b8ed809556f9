/*
 * Asks the account service for a client update notice and lets one through only after validation.
 * client_update_job sends one request, sorts the reply by status, decodes and validates the body,
 * then has is_service_download_address check the notice's download address. An empty optional is a
 * success that means no notice; transport, status and body problems come back as errors.
 */
#include "velsor/account/client_update_check.hpp"

#include "velsor/account/account_error.hpp"
#include "velsor/account/client_update.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/service_origin.hpp"

namespace velsor::account {

namespace {

constexpr unsigned kNotFound = 404;
constexpr unsigned kMethodNotAllowed = 405;

}  // namespace

bool is_service_download_address(std::string_view address, const url::Url& service_origin) {
  auto parsed = url::parse(address);
  // An address that does not parse ends the test here, before anything is read through parsed.
  return parsed && parsed->scheme == "https" && !parsed->has_user_info &&
         parsed->origin() == service_origin.origin();
}

async::Task<AccountResult<std::optional<api::Notice>>> client_update_job(AccountService service) {
  auto target = service_url(service.origin(), kClientUpdatePath);
  if (!target) co_return fail(target.error());
  HttpRequest request;
  request.url = std::move(*target);
  auto sent = service.client()->send(std::move(request));
  auto reply = co_await std::move(sent);
  if (!reply) co_return fail(texts::NoticeKind::client_update_unreachable);
  // These two statuses mean that there is no notice. They must be tested before the range check
  // below, which would turn a 404 into an error.
  if (reply->status == kNotFound || reply->status == kMethodNotAllowed) {
    co_return std::optional<api::Notice>{};
  }
  if (reply->status < 200 || reply->status > 299) co_return fail(refusal_error(*reply));
  if (!reply->body) co_return fail(texts::NoticeKind::service_reply_invalid);
  auto decoded = api::decode_update_notice(*reply->body);
  if (!decoded) co_return fail(texts::NoticeKind::service_reply_invalid);
  auto notice = validate_notice(std::move(*decoded), service.origin());
  if (!notice) co_return fail(notice.error());
  // Only an address on the service origin is ever offered for opening.
  if (*notice && !is_service_download_address((*notice)->download_url.text(), service.origin())) {
    co_return fail(texts::NoticeKind::client_update_invalid);
  }
  co_return std::move(*notice);
}

}  // namespace velsor::account
