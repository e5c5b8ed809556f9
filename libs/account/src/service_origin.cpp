/*
 * Decides which service origin is used and builds the addresses that hang off it.
 * configured_service_origin accepts only the bare https origin of an official host. The proxy and
 * guide addresses are both joined by service_url and then adjusted in scheme, query or fragment
 * before being written out as text.
 */
#include "velsor/account/service_origin.hpp"

#include "velsor/account/account_error.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {

namespace {

bool valid_utf8(std::string_view text) {
  return text::is_valid_utf8(text);
}

}  // namespace

AccountResult<ConfiguredOrigin> configured_service_origin(const Env& env) {
  // Unset, blank and invalid UTF-8 values all end up empty, which picks the international origin
  // and sets bootstrap. Naming that same origin in the variable leaves bootstrap false, so
  // init_account_service_with does not run its job.
  std::string raw = env.get(kServerUrlVariable).value_or("");
  if (!valid_utf8(raw)) raw.clear();
  const std::string trimmed(text::trim(raw));
  const bool bootstrap = trimmed.empty();
  const std::string text = bootstrap ? std::string(official_international_origin()) : trimmed;
  auto parsed = url::parse(text);
  if (!parsed) return fail(texts::NoticeKind::server_url_invalid);
  // Built with a fixed scheme and no port, so this compares the host alone; the condition below
  // tests the scheme and port separately.
  const std::string host_origin = "https://" + parsed->host;
  const bool official =
      host_origin == official_international_origin() || host_origin == official_china_origin();
  if (parsed->scheme != "https" || !official || parsed->has_user_info || parsed->query ||
      parsed->fragment || parsed->effective_port() != 443 || parsed->path != "/") {
    return fail(texts::NoticeKind::only_official_origins);
  }
  return ConfiguredOrigin{std::move(*parsed), bootstrap};
}

std::string origin_text(const url::Url& origin) {
  return origin.origin();
}

AccountResult<url::Url> service_url(const url::Url& origin, std::string_view path) {
  if (path.empty() || path.front() != '/') return fail(texts::NoticeKind::service_url_invalid);
  auto joined = url::parse(origin.origin() + std::string(path));
  if (!joined) return fail(texts::NoticeKind::service_url_invalid);
  return std::move(*joined);
}

AccountResult<std::string> provider_proxy_url(const url::Url& origin,
                                              provider_wire::ProviderKind provider) {
  auto resolved = service_url(
      origin, "/v1/proxy/" + std::string(provider_wire::provider_key(provider)) + "/realtime");
  if (!resolved) return fail(resolved.error());
  // The proxy is reached over a WebSocket: https becomes wss, any other scheme ws.
  resolved->scheme = resolved->scheme == "https" ? "wss" : "ws";
  return resolved->serialize();
}

AccountResult<std::string> api_keys_guide_url(const url::Url& origin, bool english,
                                              std::optional<std::string_view> anchor) {
  auto page = service_url(origin, "/guides/api-keys");
  if (!page) return fail(texts::NoticeKind::service_page_invalid);
  page->query = english ? "lang=en" : "lang=zh";
  if (anchor) page->fragment = std::string(*anchor);
  return page->serialize();
}

}  // namespace velsor::account
