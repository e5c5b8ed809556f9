/*
 * Turns a provider kind plus the caller's credentials and options into one configured translation
 * provider. Each case builds its own class with the matching key and the endpoint override,
 * applies the remaining settings through setters and hands the object over as the base type. The
 * setters run before the return, so a later connect sees the full configuration.
 */
#include "velsor/providers/provider_factory.hpp"

#include "velsor/providers/doubao_session.hpp"
#include "velsor/providers/gemini_session.hpp"
#include "velsor/providers/openai_session.hpp"

namespace velsor::providers {

Result<std::unique_ptr<TranslationProvider>, EngineError> build_translation_provider(
    provider_wire::ProviderKind kind, const ProviderCredentials& credentials,
    const ProviderOptions& options, const SessionEnvironment& environment) {
  switch (kind) {
    case provider_wire::ProviderKind::DoubaoAst: {
      // Doubao gets its voice and its cloned voice through separate setters; no choice between the
      // two is made here.
      auto p = std::make_unique<DoubaoProvider>(credentials.doubao, options.endpoint_override);
      p->set_voice(options.doubao_voice);
      p->set_cloned_voice(options.doubao_clone);
      p->set_managed(options.managed);
      p->set_environment(environment);
      return p;
    }
    case provider_wire::ProviderKind::GeminiLiveTranslate: {
      auto p = std::make_unique<GeminiProvider>(credentials.gemini, options.endpoint_override);
      p->set_managed(options.managed);
      p->set_environment(environment);
      return p;
    }
    case provider_wire::ProviderKind::OpenAiTranslate: {
      auto p = std::make_unique<OpenAiProvider>(credentials.openai, options.endpoint_override);
      p->set_managed(options.managed);
      p->set_environment(environment);
      return p;
    }
    case provider_wire::ProviderKind::QwenLiveTranslate: {
      // Workspace and region choose the host, so they go to the constructor. A cloned voice
      // combined with realtime cloning is not settled here; connect_session refuses it.
      auto p = std::make_unique<QwenProvider>(credentials.dashscope,
                                              credentials.qwen_workspace_id,
                                              options.qwen_region,
                                              options.qwen_voice,
                                              options.endpoint_override);
      p->set_cloned_voice(options.qwen_clone);
      p->set_managed(options.managed);
      p->set_realtime_clone(options.qwen_realtime_clone);
      p->set_environment(environment);
      return p;
    }
  }
  // Every kind is handled above; an out-of-range value is the default kind, as a key text that
  // names no provider is.
  return build_translation_provider(
      provider_wire::ProviderKind::DoubaoAst, credentials, options, environment);
}

}  // namespace velsor::providers
