#include "velsor/run_voice/run_voice.hpp"

#include <algorithm>

#include "velsor/provider-wire/qwen.hpp"
#include "velsor/providers/qwen_session.hpp"

namespace velsor::run_voice {
namespace {

// Whether a saved Qwen voice can be used with the configured workspace and region; what the
// first failed check tells a person otherwise. The session's own check, so the picker and the
// session never disagree. No network access.
std::optional<texts::Notice> saved_qwen_voice_error(const app::QwenClonedVoice& voice,
                                                    std::string_view workspace_id, bool beijing) {
  const auto region_of = [](app::QwenRegion region) {
    return region == app::QwenRegion::beijing ? providers::QwenRegion::beijing
                                              : providers::QwenRegion::intl;
  };
  providers::QwenCloneRecord clone;
  clone.voice = providers::QwenClonedVoice{voice.voice_id, voice.target_model, voice.created_at};
  clone.scope = providers::QwenVoiceScope{region_of(voice.scope.region), voice.scope.workspace_id};
  const providers::QwenVoiceScope configured{
      beijing ? providers::QwenRegion::beijing : providers::QwenRegion::intl,
      std::string(workspace_id)};
  if (auto error = providers::qwen::validate_cloned_voice(clone, configured))
    return error->notice();
  return std::nullopt;
}

}  // namespace

bool is_builtin_doubao_voice(std::string_view id) {
  return id == kDoubaoVoiceVv || id == kDoubaoVoiceJingqiang;
}

std::string_view qwen_system_voice(std::string_view stored) {
  return provider_wire::qwen::is_builtin_voice(stored) ? stored : kQwenDefaultVoice;
}

namespace {

// A chosen saved clone speaks in place of the built-in voice; one that is gone, or a postpaid
// one whose billed first use was never confirmed, stops the run rather than speaking with
// another voice than the user chose.
std::expected<ProviderVoice, providers::EngineError> doubao_voice(const app::Settings& settings) {
  ProviderVoice voice;
  if (settings.selected_doubao_clone.empty()) {
    if (is_builtin_doubao_voice(settings.doubao_voice))
      voice.doubao_speaker = settings.doubao_voice;
    return voice;
  }
  const auto* saved =
      app::find_doubao_clone(settings.doubao_clones, settings.selected_doubao_clone);
  if (saved == nullptr)
    return std::unexpected(
        providers::EngineError::noticed(texts::Notice(texts::NoticeKind::doubao_clone_missing)));
  if (app::awaits_first_use_confirmation(*saved))
    return std::unexpected(providers::EngineError::noticed(
        texts::Notice(texts::NoticeKind::voice_manager_needs_confirmation)));
  voice.doubao_clone = saved->voice;
  return voice;
}

}  // namespace

std::expected<ProviderVoice, providers::EngineError> resolve_provider_voice(
    provider_wire::ProviderKind provider, const app::Settings& settings,
    std::optional<std::string_view> qwen_workspace_id) {
  ProviderVoice voice;
  switch (provider) {
    case provider_wire::ProviderKind::DoubaoAst:
      return doubao_voice(settings);
    case provider_wire::ProviderKind::QwenLiveTranslate:
      break;
    case provider_wire::ProviderKind::GeminiLiveTranslate:
    case provider_wire::ProviderKind::OpenAiTranslate:
      return voice;
  }
  voice.qwen_beijing = settings.qwen_region != "intl";
  voice.qwen_voice = std::string(qwen_system_voice(settings.qwen_voice));
  voice.qwen_realtime_clone = settings.qwen_realtime_clone;
  if (settings.selected_qwen_clone.empty()) return voice;
  if (settings.qwen_realtime_clone)
    return std::unexpected(providers::EngineError::noticed(
        texts::Notice(texts::NoticeKind::qwen_voice_modes_combined)));
  const auto saved = std::find_if(
      settings.qwen_clones.begin(), settings.qwen_clones.end(), [&](const app::SavedQwenVoice& v) {
        return v.voice.voice_id == settings.selected_qwen_clone;
      });
  if (saved == settings.qwen_clones.end())
    return std::unexpected(
        providers::EngineError::noticed(texts::Notice(texts::NoticeKind::qwen_clone_missing)));
  if (auto error =
          saved_qwen_voice_error(saved->voice, qwen_workspace_id.value_or(""), voice.qwen_beijing))
    return std::unexpected(providers::EngineError::noticed(std::move(*error)));
  voice.qwen_clone = saved->voice;
  return voice;
}

}  // namespace velsor::run_voice
