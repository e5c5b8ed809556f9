#pragma once
// The voice part of a run configuration: which voice a direction's session speaks with, resolved
// from the voice settings, or the refusal that stops the run from starting. The start path and
// the window's voice pickers both decide with it. Pure; any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/app/settings.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::run_voice {

// The Qwen value that stands for real-time cloning of the speaker's voice.
inline constexpr std::string_view kQwenRealtimeVoice = "@realtime";
// The two built-in Doubao speakers (the empty value is the service default).
inline constexpr std::string_view kDoubaoVoiceVv = "zh_female_vv_uranus_bigtts";
inline constexpr std::string_view kDoubaoVoiceJingqiang = "zh_male_jingqiangkanye_emo_mars_bigtts";

bool is_builtin_doubao_voice(std::string_view id);

// The Qwen system voice a run speaks with when the saved name is none of the system voices.
inline constexpr std::string_view kQwenDefaultVoice = "Tina";
// The Qwen system voice in effect for the saved name `stored`: the name itself when it is one
// of the system voices, else the default voice. The picker shows this voice and the run sends
// it, so a name an older release saved, a hand edit or an empty text neither shows one voice
// while sending another nor stops the start.
std::string_view qwen_system_voice(std::string_view stored);

struct ProviderVoice {
  std::optional<std::string> doubao_speaker;  // none: the service's default voice
  // The saved Doubao clone chosen for the run; it replaces any built-in speaker.
  std::optional<app::DoubaoClonedVoice> doubao_clone;
  std::optional<std::string> qwen_voice;  // the system voice
  bool qwen_realtime_clone = false;
  bool qwen_beijing = false;
  std::optional<app::QwenClonedVoice> qwen_clone;
  bool operator==(const ProviderVoice&) const = default;
};

// The voice part for a run of `provider`, or the refusal that stops the run from starting.
std::expected<ProviderVoice, providers::EngineError> resolve_provider_voice(
    provider_wire::ProviderKind provider, const app::Settings& settings,
    std::optional<std::string_view> qwen_workspace_id);

}  // namespace velsor::run_voice
