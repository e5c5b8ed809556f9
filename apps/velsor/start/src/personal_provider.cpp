#include "velsor/start/personal_provider.hpp"

namespace velsor::start {

Result<std::unique_ptr<TranslationProvider>, EngineError> build_personal_provider(
    provider_wire::ProviderKind kind, const ProviderCredentials& credentials,
    const ProviderOptions& options, const std::optional<ProviderRedirect>& redirect) {
  if (!redirect) return build_translation_provider(kind, credentials, options);
  ProviderOptions redirected = options;
  redirected.endpoint_override = redirect->endpoint;
  SessionEnvironment environment;
  environment.context.root_bundle = redirect->root_bundle;
  return build_translation_provider(kind, credentials, redirected, environment);
}

}  // namespace velsor::start
