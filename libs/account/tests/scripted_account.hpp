#pragma once
// What the account tests share about the scripted service: its reply bodies, and a signed-in
// account as a finished sign-in leaves it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "velsor/account/account_state.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/api/profile.hpp"

namespace velsor::account::testing {

inline std::string token_body(std::string access, std::string refresh,
                              std::uint64_t expires = 600) {
  return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
         R"(","expires_in_seconds":)" + std::to_string(expires) + "}";
}

inline std::string profile_body(std::string user = "u1", std::string minimum = "0.1.0",
                                int api_version = 1, std::string methods = R"(["phone"])") {
  return R"({"api_version":)" + std::to_string(api_version) + R"(,"minimum_client_version":")" +
         minimum + R"(","reserve_window_ms":60000,"device_session_id":"d",)" + R"("user":{"id":")" +
         user + R"(","display_name":"U","login_methods":)" + methods +
         R"(},"wallet":{"currency":"USD","balance_micro":1,"reserved_micro":0,"debt_micro":0,)" +
         R"("available_micro":1},"service_price":{"currency":"USD","version":"v",)" +
         R"("micro_per_minute_per_stream":5}})";
}

// Signed in as `user` with a valid access token "a-SECRET-0" and refresh token "r-SECRET-0".
inline void sign_in_directly(const AccountService& service, const std::string& user) {
  ASSERT_TRUE(apply_token_response(service, {"a-SECRET-0", "r-SECRET-0", 600}));
  auto s = service.state()->lock();
  s->generation += 1;
  s->profile = *api::decode_profile(profile_body(user));
}

}  // namespace velsor::account::testing
