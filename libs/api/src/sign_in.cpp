/*
 * Reads the sign-in, linking and recharge replies by the account reply rule, and supplies the
 * check that the two token fields run while they are read.
 */
#include "velsor/api/sign_in.hpp"

namespace velsor::api {

// One empty token refuses the whole reply. Only emptiness is tested, so a token of a single space
// passes.
Result<void> require_token(const std::string& token) {
  if (token.empty()) return fail(std::string(kEmptyToken));
  return {};
}

ReadResult<TokenResponse> decode_token_response(std::string_view body) {
  return decode_reply<TokenResponse>(body);
}

ReadResult<LoginStart> decode_login_start(std::string_view body) {
  return decode_reply<LoginStart>(body);
}

ReadResult<AuthCapabilities> decode_auth_capabilities(std::string_view body) {
  return decode_reply<AuthCapabilities>(body);
}

ReadResult<SmsSendResponse> decode_sms_send_response(std::string_view body) {
  return decode_reply<SmsSendResponse>(body);
}

ReadResult<BoundResponse> decode_bound_response(std::string_view body) {
  return decode_reply<BoundResponse>(body);
}

ReadResult<RechargeIntent> decode_recharge_intent(std::string_view body) {
  return decode_reply<RechargeIntent>(body);
}

}  // namespace velsor::api
