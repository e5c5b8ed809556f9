#include "velsor/start/personal_provider.hpp"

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
  redirected.endpoint_override = own_qwen ? redirect->qwen_endpoint : redirect->endpoint;
  providers::SessionEnvironment environment;
  environment.context.root_bundle = redirect->root_bundle;
  return providers::build_translation_provider(kind, credentials, redirected, environment);
}

}  // namespace velsor::start
