/*
 * Asks the service with a GET which sign-in capabilities it has and decodes the reply, passing on
 * a failure to build the address or to send.
 */
#include "velsor/account/sign_in_capabilities.hpp"

#include "velsor/account/account_error.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/service_origin.hpp"

namespace velsor::account {

async::Task<AccountResult<api::AuthCapabilities>> auth_capabilities_job(AccountService service) {
  auto target = service_url(service.origin(), "/v1/auth/capabilities");
  if (!target) co_return fail(target.error());
  // Carries no access token, so it can be asked before anyone has signed in.
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(*target);
  auto sending = send_account_request(*service.client(), std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(reply.error());
  co_return read_reply<api::AuthCapabilities>(
      *reply, [](std::string_view body) { return api::decode_auth_capabilities(body); });
}

}  // namespace velsor::account
