#pragma once
// The signed-in account's profile (GET /v1/me) and the client-update notice
// (GET /v1/client-update, also carried by the profile). Read by the account reply rule
// (service_reply.hpp): unknown keys skipped, except in Release, which refuses them.
//
// Money: every `_micro` amount and per-minute price is a signed 64-bit count of millionths of
// one unit of its currency (the wallet's, the price's own, or the yuan for
// `cny_micro_per_minute_per_stream`); `usd_cny_rate_micro` counts millionths of a yuan per dollar.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velsor/api/service_reply.hpp"
#include "velsor/api/service_url.hpp"

namespace velsor::api {

struct Release {
  std::string version;      // a semantic version
  std::uint64_t build = 0;  // orders two builds of one version
  friend bool operator==(const Release&, const Release&) = default;
};

// A client update the service offers.
struct Notice {
  std::string id;
  Release latest;
  std::string title;
  std::string message;
  ServiceUrl download_url;  // opened only as an HttpsUrl
  bool required = false;
  friend bool operator==(const Notice&, const Notice&) = default;
};

struct User {
  std::string id;
  std::string display_name;
  std::optional<std::string> email;
  std::optional<std::string> phone_masked;
  std::vector<std::string> login_methods;  // "google", "sms"; others carried and ignored
  friend bool operator==(const User&, const User&) = default;
};

struct Wallet {
  std::string currency;
  std::int64_t balance_micro = 0;
  std::int64_t reserved_micro = 0;
  std::int64_t debt_micro = 0;
  std::int64_t available_micro = 0;
  friend bool operator==(const Wallet&, const Wallet&) = default;
};

struct Price {
  std::string currency;
  std::string version;
  std::int64_t micro_per_minute_per_stream = 0;
  std::optional<std::string> fx_version;
  std::optional<std::int64_t> cny_micro_per_minute_per_stream;
  std::optional<std::int64_t> usd_cny_rate_micro;
  friend bool operator==(const Price&, const Price&) = default;
};

// The reply of GET /v1/me. Copying a Profile copies everything in it.
struct Profile {
  std::optional<Notice> client_update;
  std::string billing_unit;
  std::int64_t session_reserved_micro = 0;
  std::uint32_t api_version = 0;
  std::string minimum_client_version;
  std::int64_t reserve_window_ms = 0;
  User user;
  std::string device_session_id;
  Wallet wallet;
  Price service_price;
  std::map<std::string, Price> model_prices;  // by provider key; a repeated key keeps the last
  friend bool operator==(const Profile&, const Profile&) = default;
};

ReadResult<Profile> decode_profile(std::string_view body);
// The update-check reply: the literal null (with white space around it) is no update; anything
// else must be a Notice.
ReadResult<std::optional<Notice>> decode_update_notice(std::string_view body);

}  // namespace velsor::api

template <>
struct velsor::RecordInfo<velsor::api::Release> {
  using T = velsor::api::Release;
  static constexpr std::string_view name = "Release";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{required("version", &T::version), defaulted("build", &T::build)};
};

template <>
struct velsor::RecordInfo<velsor::api::Notice> {
  using T = velsor::api::Notice;
  static constexpr std::string_view name = "Notice";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("latest", &T::latest),
      required("title", &T::title),
      required("message", &T::message),
      required("download_url", &T::download_url),
      required("required", &T::required),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::User> {
  using T = velsor::api::User;
  static constexpr std::string_view name = "User";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("display_name", &T::display_name),
      optional("email", &T::email),
      optional("phone_masked", &T::phone_masked),
      defaulted("login_methods", &T::login_methods),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::Wallet> {
  using T = velsor::api::Wallet;
  static constexpr std::string_view name = "Wallet";
  static constexpr auto fields = std::tuple{
      required("currency", &T::currency),
      required("balance_micro", &T::balance_micro),
      required("reserved_micro", &T::reserved_micro),
      required("debt_micro", &T::debt_micro),
      required("available_micro", &T::available_micro),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::Price> {
  using T = velsor::api::Price;
  static constexpr std::string_view name = "Price";
  static constexpr auto fields = std::tuple{
      required("currency", &T::currency),
      required("version", &T::version),
      required("micro_per_minute_per_stream", &T::micro_per_minute_per_stream),
      optional("fx_version", &T::fx_version),
      optional("cny_micro_per_minute_per_stream", &T::cny_micro_per_minute_per_stream),
      optional("usd_cny_rate_micro", &T::usd_cny_rate_micro),
  };
};

template <>
struct velsor::RecordInfo<velsor::api::Profile> {
  using T = velsor::api::Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields = std::tuple{
      optional("client_update", &T::client_update),
      defaulted("billing_unit", &T::billing_unit),
      defaulted("session_reserved_micro", &T::session_reserved_micro),
      required("api_version", &T::api_version),
      required("minimum_client_version", &T::minimum_client_version),
      required("reserve_window_ms", &T::reserve_window_ms),
      required("user", &T::user),
      required("device_session_id", &T::device_session_id),
      required("wallet", &T::wallet),
      required("service_price", &T::service_price),
      defaulted("model_prices", &T::model_prices),
  };
};
