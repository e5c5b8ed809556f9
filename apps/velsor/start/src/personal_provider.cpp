#include "velsor/start/personal_provider.hpp"

namespace velsor::start {

Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>
build_personal_provider(provider_wire::ProviderKind kind,
                        const providers::ProviderCredentials& credentials,
                        const providers::ProviderOptions& options,
                        const std::optional<ProviderRedirect>& redirect) {
  if (!redirect) return providers::build_translation_provider(kind, credentials, options);
  providers::ProviderOptions redirected = options;
  redirected.endpoint_override = redirect->endpoint;
  providers::SessionEnvironment environment;
  environment.context.root_bundle = redirect->root_bundle;
  return providers::build_translation_provider(kind, credentials, redirected, environment);
}

}  // namespace velsor::start
