/*
 * Reads the service's error body and decides which addresses may become an HttpsUrl.
 */
#include "velsor/api/service_reply.hpp"

#include "velsor/api/service_url.hpp"
#include "velsor/core/url.hpp"

namespace velsor::api {

ReadResult<ServerError> decode_server_error(std::string_view body) {
  return decode_reply<ServerError>(body);
}

Result<HttpsUrl> HttpsUrl::parse(std::string_view text) {
  auto parsed = url::parse(text);
  // The failed parse is tested first, since the other tests read through the result.
  if (!parsed || parsed->scheme != "https" || parsed->host.empty() || parsed->has_user_info)
    return fail(std::string(kNotAnHttpsUrl));
  // Keeps the serialised form, which may differ from the input.
  return HttpsUrl(parsed->serialize());
}

}  // namespace velsor::api
