#pragma once
// Where the account service is, and the addresses built on it. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"
#include "velsor/provider-wire/provider_kind.hpp"

namespace velsor::account {

inline constexpr std::string_view kServerUrlVariable = "VELSOR_SERVER_URL";

// The service origin as the environment settles it.
struct ConfiguredOrigin {
  url::Url origin;  // "https://host/": lower case, default port dropped, path "/"
  // No origin was configured: the regional bootstrap may replace the default.
  bool bootstrap = false;
};

// Reads VELSOR_SERVER_URL (unset or empty: the official international origin, with bootstrap).
// A configured value must be one of the two official origins, exactly: https, port 443, path
// "/", no user, query or fragment. There is no switch that admits any other origin.
AccountResult<ConfiguredOrigin> configured_service_origin(const Env& env);

// The origin's ASCII form for the log line: no trailing "/", a port only when not 443.
std::string origin_text(const url::Url& origin);

// `path` (absolute) on the service origin, or "服务地址无效".
AccountResult<url::Url> service_url(const url::Url& origin, std::string_view path);

// wss (or ws) URL of the provider proxy of `provider`, named by its wire key.
AccountResult<std::string> provider_proxy_url(const url::Url& origin,
                                              provider_wire::ProviderKind provider);

// The API-keys guide page with lang=en|zh and an optional fragment, or "服务网页地址无效".
AccountResult<std::string> api_keys_guide_url(const url::Url& origin, bool english,
                                              std::optional<std::string_view> anchor);

}  // namespace velsor::account
