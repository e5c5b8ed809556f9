#pragma once
// The voice pickers of Qwen and Doubao, and the voice part of a run configuration resolved
// from the voice settings.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/app/settings.hpp"
#include "velsor/providers/engine_error.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::pickers {

// The Qwen value that stands for real-time cloning of the speaker's voice.
inline constexpr std::string_view kQwenRealtimeVoice = "@realtime";
// The two built-in Doubao speakers (the empty value is the service default).
inline constexpr std::string_view kDoubaoVoiceVv = "zh_female_vv_uranus_bigtts";
inline constexpr std::string_view kDoubaoVoiceJingqiang = "zh_male_jingqiangkanye_emo_mars_bigtts";

bool is_builtin_doubao_voice(std::string_view id);

// Position of a Qwen system voice: Tina 0, Serena 1, Cindy 2, Ethan 3, Raymond 4, Harvey 5; any
// other name 0.
int qwen_voice_index(std::string_view name);

struct VoiceOptions {
  std::vector<std::string> qwen_labels;
  std::vector<std::string> qwen_values;
  std::int32_t qwen_index = -1;  // -1: the selected saved voice no longer exists
  bool qwen_realtime = false;
  std::vector<std::string> doubao_labels;
  std::vector<std::string> doubao_values;
  std::int32_t doubao_index = 0;
  bool doubao_service_default = true;
};

// The voice part of a run configuration.
struct ProviderVoice {
  std::optional<std::string> doubao_speaker;  // none: the service's default voice
  std::optional<std::string> qwen_voice;      // the system voice
  bool qwen_realtime_clone = false;
  bool qwen_beijing = false;
  std::optional<app::QwenClonedVoice> qwen_clone;
  bool operator==(const ProviderVoice&) const = default;
};

namespace voice_options {
// Both pickers' lists and selections in the interface language. Never fails.
VoiceOptions build(const app::Settings& settings, bool english);
// Writes the pickers into the window (UI thread), after a voice choice is saved.
void refresh(ui::AppWindow& window, const app::Settings& settings);
}  // namespace voice_options

// The voice part for a run of `provider`, or the refusal that stops the run from starting.
std::expected<ProviderVoice, EngineError> resolve_provider_voice(
    ProviderKind provider, const app::Settings& settings,
    std::optional<std::string_view> qwen_workspace_id);

}  // namespace velsor::pickers
