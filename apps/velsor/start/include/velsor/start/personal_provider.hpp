#pragma once
// The session of a meeting direction or a venue output translated with the user's own keys: at
// the provider's own endpoint, or where a test's run redirects personal-key sessions.
#include <memory>
#include <optional>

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

}  // namespace velsor::start
