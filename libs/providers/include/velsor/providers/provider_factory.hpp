#pragma once
// Builds the provider object of one running direction or venue output from the personal keys
// and the direction's route and voice settings.
#include <memory>
#include <optional>
#include <string>

#include "velsor/providers/doubao_voice.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/providers/qwen_session.hpp"
#include "velsor/providers/session_pumps.hpp"

namespace velsor::providers {

// The route and voice settings of one direction or venue output.
struct ProviderOptions {
  std::optional<DoubaoClonedVoice> doubao_clone;
  std::optional<std::string> doubao_voice;  // empty: the service's default voice
  std::optional<std::string> qwen_voice;
  std::optional<QwenCloneRecord> qwen_clone;
  // Replaces the provider's default endpoint of personal-key sessions.
  std::optional<std::string> endpoint_override;
  std::optional<ManagedRoute> managed;
  bool qwen_realtime_clone = false;
  std::optional<QwenRegion> qwen_region;  // nullopt: not selected
};

// The provider of `kind`, built from copies of what it needs: Doubao takes the `doubao` key,
// Gemini `gemini`, OpenAI `openai`, Qwen `dashscope` with the workspace. Nothing is checked here
// and nothing fails: keys, languages and voices are checked by connect (a missing key is
// MissingKey there, unless a managed route is given). `environment` is where the sessions
// connect (trust anchors, proxy environment) and their limits; the default is production's.
Result<std::unique_ptr<TranslationProvider>, EngineError> build_translation_provider(
    provider_wire::ProviderKind kind, const ProviderCredentials& credentials,
    const ProviderOptions& options, const SessionEnvironment& environment = {});

}  // namespace velsor::providers
