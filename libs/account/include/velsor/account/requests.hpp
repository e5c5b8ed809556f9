#pragma once
// Sending account-service requests and reading their replies by one rule.
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/api/service_reply.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::account {

// Sends the request; after a failure without a reply, sends the same request (headers, body
// and Idempotency-Key) once more at once. A reply of any status is returned; two failures give
// the second's unreached_error. A proxy's refusal is not sent again: it would only offer the
// office's proxy the refused credential once more. A streamed body gives request_cannot_resend
// and sends nothing.
async::Task<AccountResult<HttpReply>> send_account_request(const HttpClient& client,
                                                           HttpRequest request);

// What a person reads of a request that had no reply: the notice the failure carries (what the
// HTTP proxy answered, which they can act on), else service_unreachable.
AccountError unreached_error(const HttpFailure& failure);

// A refusal with the service's error body: its code and its own words; a phone number that
// another account holds, on linking, shows the phone_taken notice.
AccountError server_refusal(std::string_view path, api::ServerError error);

// The standard reason phrase of a status, "<unknown status code>" for others.
std::string_view reason_phrase(unsigned status);

// The failure of a non-2xx reply: the service's refusal, else service_request_failed with the
// status and its reason phrase.
AccountError refusal_error(const HttpReply& reply);

// Whether the reply is the service's own word: the service answers in JSON or with no body. A
// page in its place is a network's own sign-in page (a hotel's, a station's) answering every
// request, whatever its status, and says nothing of the account.
bool service_own_reply(const HttpReply& reply);

// A 2xx reply decoded as T with `decode`, else the reply's failure.
template <class T, class Decode>
AccountResult<T> read_reply(const HttpReply& reply, Decode decode) {
  if (reply.status < 200 || reply.status > 299) return fail(refusal_error(reply));
  if (!reply.body) return fail(texts::NoticeKind::service_reply_invalid);
  auto decoded = decode(*reply.body);
  if (!decoded) return fail(texts::NoticeKind::service_reply_invalid);
  return std::move(*decoded);
}

// A fresh Idempotency-Key: a random version-4 UUID, hyphenated lower case.
AccountResult<std::string> new_idempotency_key();

// A POST with a JSON body on the service origin.
AccountResult<HttpRequest> json_post(const url::Url& origin, std::string_view path,
                                     std::string body);

}  // namespace velsor::account
