#pragma once
// The replies to the sign-in, account-linking and recharge requests. Read by the account reply
// rule (service_reply.hpp): unknown keys skipped; a key with a default still refuses null.
#include <cstdint>
#include <string>

#include "velsor/api/service_reply.hpp"
#include "velsor/api/service_url.hpp"

namespace velsor::api {

// POST /v1/auth/refresh, /v1/auth/sms/verify, /v1/auth/exchange. Both tokens are secrets: they
// go into the protected sign-in store and the Authorization header, never into a log.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in_seconds = 0;
  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

// POST /v1/auth/google/start.
struct LoginStart {
  ServiceUrl authorization_url;  // opened only as an HttpsUrl
  friend bool operator==(const LoginStart&, const LoginStart&) = default;
};

// GET /v1/auth/capabilities.
struct AuthCapabilities {
  bool google = false;
  bool sms = false;
  friend bool operator==(const AuthCapabilities&, const AuthCapabilities&) = default;
};

// POST /v1/auth/sms/send and /v1/auth/bind/sms/send.
struct SmsSendResponse {
  std::string challenge_id;
  std::string phone_masked;
  std::uint64_t expires_in_seconds = 0;
  std::uint64_t resend_after_seconds = 0;
  std::string send_state;  // "unknown": delivery not confirmed; anything else counts as sent
  friend bool operator==(const SmsSendResponse&, const SmsSendResponse&) = default;
};

// POST /v1/auth/bind/sms/verify.
struct BoundResponse {
  bool bound = false;
  friend bool operator==(const BoundResponse&, const BoundResponse&) = default;
};

// POST /v1/auth/recharge-intent.
struct RechargeIntent {
  ServiceUrl url;  // opened only as an HttpsUrl
  std::int64_t expires_at_ms = 0;
  friend bool operator==(const RechargeIntent&, const RechargeIntent&) = default;
};

// A token reply's access and refresh tokens are never empty: an empty refresh token kept in the
// sign-in store could never be renewed, and the next start would find nobody signed in.
inline constexpr std::string_view kEmptyToken = "empty token";
Result<void> require_token(const std::string& token);

ReadResult<TokenResponse> decode_token_response(std::string_view body);
ReadResult<LoginStart> decode_login_start(std::string_view body);
ReadResult<AuthCapabilities> decode_auth_capabilities(std::string_view body);
ReadResult<SmsSendResponse> decode_sms_send_response(std::string_view body);
ReadResult<BoundResponse> decode_bound_response(std::string_view body);
ReadResult<RechargeIntent> decode_recharge_intent(std::string_view body);

}  // namespace velsor::api

template <>
struct velsor::RecordInfo<velsor::api::TokenResponse> {
  using T = velsor::api::TokenResponse;
  static constexpr std::string_view name = "TokenResponse";
  static constexpr auto fields = std::tuple{
      required("access_token", &T::access_token).check(&velsor::api::require_token),
      required("refresh_token", &T::refresh_token).check(&velsor::api::require_token),
      required("expires_in_seconds", &T::expires_in_seconds),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::LoginStart> {
  using T = velsor::api::LoginStart;
  static constexpr std::string_view name = "LoginStart";
  static constexpr auto fields = std::tuple{required("authorization_url", &T::authorization_url)};
};

template <>
struct velsor::RecordInfo<velsor::api::AuthCapabilities> {
  using T = velsor::api::AuthCapabilities;
  static constexpr std::string_view name = "AuthCapabilities";
  static constexpr auto fields =
      std::tuple{defaulted("google", &T::google), defaulted("sms", &T::sms)};
};

template <>
struct velsor::RecordInfo<velsor::api::SmsSendResponse> {
  using T = velsor::api::SmsSendResponse;
  static constexpr std::string_view name = "SmsSendResponse";
  static constexpr auto fields = std::tuple{
      required("challenge_id", &T::challenge_id),
      required("phone_masked", &T::phone_masked),
      defaulted("expires_in_seconds", &T::expires_in_seconds),
      defaulted("resend_after_seconds", &T::resend_after_seconds),
      defaulted("send_state", &T::send_state),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::BoundResponse> {
  using T = velsor::api::BoundResponse;
  static constexpr std::string_view name = "BoundResponse";
  static constexpr auto fields = std::tuple{required("bound", &T::bound)};
};

template <>
struct velsor::RecordInfo<velsor::api::RechargeIntent> {
  using T = velsor::api::RechargeIntent;
  static constexpr std::string_view name = "RechargeIntent";
  static constexpr auto fields =
      std::tuple{required("url", &T::url), defaulted("expires_at_ms", &T::expires_at_ms)};
};
