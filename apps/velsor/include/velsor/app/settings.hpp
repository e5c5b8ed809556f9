#pragma once
// The settings record: every choice the user makes in the window, as kept in settings.toml.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/app/voice_records.hpp"

namespace velsor::app {

struct VenueOutputSettings {
  std::string output;
  std::string target_language;
  bool operator==(const VenueOutputSettings&) const = default;
};

struct VenueSettings {
  std::string input = "default";
  std::string output = "default";
  std::string provider = "doubao";
  std::string source_language = "zh";
  std::string target_language = "en";
  bool multi_output = false;
  std::vector<VenueOutputSettings> additional_outputs;
  std::string qwen_voice = "Tina";
  bool qwen_realtime_clone = true;
  std::string selected_qwen_clone;
  std::string doubao_voice;
  std::string selected_doubao_clone;

  bool operator==(const VenueSettings&) const = default;
};

// The venue's outputs: the main one, then the additional ones when multi-output is on.
std::vector<VenueOutputSettings> venue_outputs(const VenueSettings& venue);

enum class NodePreference : std::uint8_t { Auto, Shanghai, Singapore };

std::string_view node_preference_text(NodePreference node);
std::optional<NodePreference> node_preference_from_text(std::string_view text);

struct QwenMeetingLanguages {
  std::string speak_input = "zh";
  std::string speak_output = "en";
  std::string listen_input = "en";
  std::string listen_output = "zh";

  // Every code that the Qwen lists do not hold replaced by its fixed fallback.
  QwenMeetingLanguages normalized() const;
  bool operator==(const QwenMeetingLanguages&) const = default;
};

// The Qwen language codes, compared byte for byte.
bool is_qwen_input_language(std::string_view code);
bool is_qwen_output_language(std::string_view code);

struct WindowsAudioRoutes {
  std::string speak_render_id;
  std::string speak_capture_id;
  std::string listen_render_id;
  std::string listen_capture_id;
  bool operator==(const WindowsAudioRoutes&) const = default;
};

// The routes as compact JSON, keys in declaration order: the first element of the audio
// selection's fingerprint.
std::string windows_audio_routes_json(const WindowsAudioRoutes& routes);

struct Settings {
  VenueSettings venue;
  std::string direction = "zh-en";
  std::optional<QwenMeetingLanguages> qwen_meeting_languages;
  std::string provider = "doubao";
  std::string access_mode = "managed";
  NodePreference translation_node = NodePreference::Auto;
  bool access_mode_user_selected = false;
  std::string qwen_region = "beijing";
  std::string qwen_workspace_id;
  std::string qwen_voice = "Tina";
  bool qwen_realtime_clone = true;
  std::string doubao_voice;
  std::vector<SavedQwenVoice> qwen_clones;
  std::vector<SavedDoubaoVoice> doubao_clones;
  std::vector<CreationReceipt> voice_creations;
  std::string selected_qwen_clone;
  std::string selected_doubao_clone;
  std::string mic_source = "default";
  std::string listen_source = "system";
  std::string listen_output = "default";
  std::uint32_t speaker_volume = 100;
  bool listen_source_user_selected = false;
  bool hifi_recommendation_dismissed = false;
  bool windows_hifi_default_applied = false;
  bool windows_meeting_speaker_default_applied = false;
  std::string windows_cables_verified;
  bool speak_monitor_enabled = true;
  std::uint8_t speak_monitor_volume = 15;
  std::string ui_language = "en";
  bool dark_mode = false;
  bool onboarding_complete = false;
  bool configuration_coach_complete = false;
  WindowsAudioRoutes windows_audio;
  bool windows_audio_auto = false;

  bool operator==(const Settings&) const = default;
};

}  // namespace velsor::app
