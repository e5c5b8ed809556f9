#pragma once
// The session of a meeting direction or a venue output translated with the user's own keys: at
// the provider's own endpoint, or where a test's run redirects personal-key sessions; and where
// that redirect sends a managed session on the service's proxy.
#include <memory>
#include <optional>
#include <string>

#include "velsor/account/managed_node_provider.hpp"
#include "velsor/providers/provider_factory.hpp"
#include "velsor/start/direction_start.hpp"

namespace velsor::start {

// The provider of `kind` with the personal keys and `options`; with a redirect, its sessions
// connect to the redirect's endpoint and trust its root bundle. Any thread.
Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
build_personal_provider(provider_wire::ProviderKind kind,
                        const providers::ProviderCredentials& credentials,
                        const providers::ProviderOptions& options,
                        const std::optional<ProviderRedirect>& redirect);

// What the sessions of a redirect connect with: its root bundle, and its stand-in name lookup
// when it has one. Any thread.
providers::ConnectContext redirected_context(const ProviderRedirect& redirect);

// Where a managed WebSocket session of `kind` on the service's proxy at `proxy_url` connects
// under a test's redirect: the proxy's own path and query at the origin the redirect gives that
// provider (Qwen's own endpoint when there is one), so the peer there hears the route the start
// chose and its token. Any thread.
Result<std::string, providers::EngineError> redirected_proxy_url(const ProviderRedirect& redirect,
                                                                 provider_wire::ProviderKind kind,
                                                                 const std::string& proxy_url);

// The same redirect for the sessions of `kind` that a managed run builds once it knows its
// node: they reach the redirect's peer at their node proxy's own path, in redirected_context.
// Any thread.
account::ManagedSessionRedirect managed_session_redirect(const ProviderRedirect& redirect,
                                                         provider_wire::ProviderKind kind);

// The provider of `kind` whose sessions go to the service's proxy along `route` (its address and
// token) with `environment`; under a test's redirect they connect to the redirect's peer at the
// proxy's own path (redirected_proxy_url) and trust its root bundle, the environment's creation
// observer kept. Any thread.
Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
build_proxied_provider(provider_wire::ProviderKind kind,
                       const providers::ProviderCredentials& credentials,
                       const providers::ProviderOptions& options, account::ManagedPreferences route,
                       const std::optional<ProviderRedirect>& redirect,
                       providers::SessionEnvironment environment = {});

// The same provider with a session built afresh for each of its connections, the route's token
// replaced by the access token of `account` valid as it connects (renewed when the held one has
// lapsed): a meeting or a venue may outlast a token, or start after one lapsed. Any thread.
Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
build_token_renewing_provider(const account::AccountService& account,
                              provider_wire::ProviderKind kind,
                              const providers::ProviderCredentials& credentials,
                              const providers::ProviderOptions& options,
                              account::ManagedPreferences route,
                              const std::optional<ProviderRedirect>& redirect,
                              providers::SessionEnvironment environment = {});

}  // namespace velsor::start
