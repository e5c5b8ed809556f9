/*
 * Builds translation providers for sessions on a person's own keys or through the managed proxy,
 * optionally sending them to a redirect's peer. Without a redirect, the caller's options, route
 * and environment pass through unchanged. With one, the endpoint is replaced first and the connect
 * context rebuilt from the redirect, then the provider is built. The token-renewing variant wraps
 * the proxied build in a callable, so each build carries the token it is given.
 */
#include "velsor/start/personal_provider.hpp"

#include "velsor/account/proxy_session.hpp"
#include "velsor/core/url.hpp"

namespace velsor::start {

Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
build_personal_provider(provider_wire::ProviderKind kind,
                        const providers::ProviderCredentials& credentials,
                        const providers::ProviderOptions& options,
                        const std::optional<ProviderRedirect>& redirect) {
  if (!redirect) return providers::build_translation_provider(kind, credentials, options);
  providers::ProviderOptions redirected = options;
  const bool own_qwen =
      kind == provider_wire::ProviderKind::QwenLiveTranslate && !redirect->qwen_endpoint.empty();
  // The redirect's URL is used whole here, path included, whereas the proxied build keeps the
  // proxy's path.
  redirected.endpoint_override = own_qwen ? redirect->qwen_endpoint : redirect->endpoint;
  providers::SessionEnvironment environment;
  environment.context = redirected_context(*redirect);
  return providers::build_translation_provider(kind, credentials, redirected, environment);
}

providers::ConnectContext redirected_context(const ProviderRedirect& redirect) {
  providers::ConnectContext context;
  context.root_bundle = redirect.root_bundle;
  if (!redirect.lookup_failure) return context;
  // `host` is taken by value so it lives in the coroutine frame; `fails` stays in the closure,
  // which must outlive the running task.
  context.name_lookup = [fails = redirect.lookup_failure](
                            std::string host) -> providers::Task<Result<std::vector<std::string>>> {
    if (auto why = fails(host)) co_return std::unexpected(std::move(*why));
    co_return std::vector<std::string>{std::move(host)};
  };
  return context;
}

namespace {

// The origin the redirect gives the sessions of `kind`: Qwen's own peer when there is one.
const std::string& peer_of(const ProviderRedirect& redirect, provider_wire::ProviderKind kind) {
  const bool own_qwen =
      kind == provider_wire::ProviderKind::QwenLiveTranslate && !redirect.qwen_endpoint.empty();
  // The result refers into `redirect`, which must outlive its use.
  return own_qwen ? redirect.qwen_endpoint : redirect.endpoint;
}

}  // namespace

Result<std::string, providers::EngineError> redirected_proxy_url(const ProviderRedirect& redirect,
                                                                 provider_wire::ProviderKind kind,
                                                                 const std::string& proxy_url) {
  return account::moved_to_peer(proxy_url, peer_of(redirect, kind));
}

account::ManagedSessionRedirect managed_session_redirect(const ProviderRedirect& redirect,
                                                         provider_wire::ProviderKind kind) {
  // The peer is handed on unparsed, so a bad address is not reported here.
  return account::ManagedSessionRedirect{peer_of(redirect, kind), redirected_context(redirect)};
}

Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
build_proxied_provider(provider_wire::ProviderKind kind,
                       const providers::ProviderCredentials& credentials,
                       const providers::ProviderOptions& options, account::ManagedPreferences route,
                       const std::optional<ProviderRedirect>& redirect,
                       providers::SessionEnvironment environment) {
  if (redirect) {
    auto redirected = redirected_proxy_url(*redirect, kind, route.endpoint);
    if (!redirected) return std::unexpected(std::move(redirected.error()));
    route.endpoint = std::move(*redirected);
    // The rebuilt context holds only the redirect's settings, so the caller's observer is taken
    // out first and put back; otherwise created tasks would go unreported.
    auto observer = std::move(environment.context.creation_observer);
    environment.context = redirected_context(*redirect);
    environment.context.creation_observer = std::move(observer);
  }
  return providers::build_translation_provider(
      kind, credentials, account::managed_provider_options(options, route), environment);
}

Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
build_token_renewing_provider(const account::AccountService& account,
                              provider_wire::ProviderKind kind,
                              const providers::ProviderCredentials& credentials,
                              const providers::ProviderOptions& options,
                              account::ManagedPreferences route,
                              const std::optional<ProviderRedirect>& redirect,
                              providers::SessionEnvironment environment) {
  // Everything is captured by copy, so the callable can run again after this function returns.
  // `route` is copied per call because the capture is const: one build may present "token-1" and a
  // later one "token-2".
  auto build = [=](const std::string& token) {
    account::ManagedPreferences presented = route;
    presented.access_token = token;
    return build_proxied_provider(kind, credentials, options, presented, redirect, environment);
  };
  return std::make_unique<account::ProxySessionProvider>(account, std::move(build));
}

}  // namespace velsor::start
