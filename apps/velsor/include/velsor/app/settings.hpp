#pragma once
// The settings record: every choice the user makes in the window, as kept in settings.toml,
// with its declarations for the TOML reader and writer (at the end of this file).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/app/voice_records.hpp"
#include "velsor/provider-wire/provider_kind.hpp"

namespace velsor::app {

struct VenueOutputSettings {
  std::string output;
  std::string target_language;
  bool operator==(const VenueOutputSettings&) const = default;
};

struct VenueSettings {
  std::string input = "default";
  std::string output = "default";
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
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
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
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

// The access mode: the managed service (`access_mode` "managed") or the user's own provider key
// ("personal_key"). Pure; any thread.
inline constexpr std::string_view kManagedAccessMode = "managed";
inline constexpr std::string_view kPersonalKeyAccessMode = "personal_key";
// The settings name the user's own key, whoever chose it: the mode a start-up begins in.
bool names_personal_key(const Settings& settings);
// The user chose their own key in the window: the mode the account panel and a start follow.
bool personal_key_chosen(const Settings& settings);
// The mode a start runs in: the user's choice when the account is known, else the mode in force.
bool personal_mode_for_start(const Settings& settings, bool account_known, bool in_force);
// The user's choice in the window.
void choose_access_mode(Settings& settings, bool personal);

}  // namespace velsor::app

// ---- TOML declarations ----
// Every key of these records may be missing and takes its default; unknown keys are skipped.

template <>
struct velsor::RecordInfo<velsor::app::VenueOutputSettings> {
  using T = velsor::app::VenueOutputSettings;
  static constexpr std::string_view name = "VenueOutputSettings";
  static constexpr auto fields =
      std::tuple{required("output", &T::output), required("target_language", &T::target_language)};
};
template <>
struct velsor::RecordInfo<velsor::app::VenueSettings> {
  using T = velsor::app::VenueSettings;
  static constexpr std::string_view name = "VenueSettings";
  static constexpr auto fields = std::tuple{
      defaulted("input", &T::input),
      defaulted("output", &T::output),
      defaulted("provider", &T::provider),
      defaulted("source_language", &T::source_language),
      defaulted("target_language", &T::target_language),
      defaulted("multi_output", &T::multi_output),
      defaulted("additional_outputs", &T::additional_outputs),
      defaulted("qwen_voice", &T::qwen_voice),
      defaulted("qwen_realtime_clone", &T::qwen_realtime_clone),
      defaulted("selected_qwen_clone", &T::selected_qwen_clone),
      defaulted("doubao_voice", &T::doubao_voice),
      defaulted("selected_doubao_clone", &T::selected_doubao_clone),
  };
};
template <>
struct velsor::EnumInfo<velsor::app::NodePreference> {
  using enum velsor::app::NodePreference;
  static constexpr std::string_view name = "NodePreference";
  static constexpr bool empty_array_unit = true;
  static constexpr std::array values = {std::pair{Auto, std::string_view{"auto"}},
                                        std::pair{Shanghai, std::string_view{"shanghai"}},
                                        std::pair{Singapore, std::string_view{"singapore"}}};
};
template <>
struct velsor::RecordInfo<velsor::app::QwenMeetingLanguages> {
  using T = velsor::app::QwenMeetingLanguages;
  static constexpr std::string_view name = "QwenMeetingLanguages";
  static constexpr auto fields = std::tuple{defaulted("speak_input", &T::speak_input),
                                            defaulted("speak_output", &T::speak_output),
                                            defaulted("listen_input", &T::listen_input),
                                            defaulted("listen_output", &T::listen_output)};
};
template <>
struct velsor::RecordInfo<velsor::app::WindowsAudioRoutes> {
  using T = velsor::app::WindowsAudioRoutes;
  static constexpr std::string_view name = "WindowsAudioRoutes";
  static constexpr auto fields = std::tuple{defaulted("speak_render_id", &T::speak_render_id),
                                            defaulted("speak_capture_id", &T::speak_capture_id),
                                            defaulted("listen_render_id", &T::listen_render_id),
                                            defaulted("listen_capture_id", &T::listen_capture_id)};
};
namespace velsor::app {
// The window's two languages, as `ui_language` names them: "zh" or "en"; any other text does not
// read, and the value goes back to its default.
Result<void> check_ui_language(const std::string& language);
}  // namespace velsor::app

template <>
struct velsor::RecordInfo<velsor::app::Settings> {
  using T = velsor::app::Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::tuple{
      defaulted("venue", &T::venue),
      defaulted("direction", &T::direction),
      optional("qwen_meeting_languages", &T::qwen_meeting_languages),
      defaulted("provider", &T::provider),
      defaulted("access_mode", &T::access_mode),
      defaulted("translation_node", &T::translation_node),
      defaulted("access_mode_user_selected", &T::access_mode_user_selected),
      defaulted("qwen_region", &T::qwen_region),
      defaulted("qwen_workspace_id", &T::qwen_workspace_id),
      defaulted("qwen_voice", &T::qwen_voice),
      defaulted("qwen_realtime_clone", &T::qwen_realtime_clone),
      defaulted("doubao_voice", &T::doubao_voice),
      defaulted("qwen_clones", &T::qwen_clones),
      defaulted("doubao_clones", &T::doubao_clones),
      defaulted("voice_creations", &T::voice_creations),
      defaulted("selected_qwen_clone", &T::selected_qwen_clone),
      defaulted("selected_doubao_clone", &T::selected_doubao_clone),
      defaulted("mic_source", &T::mic_source),
      defaulted("listen_source", &T::listen_source),
      defaulted("listen_output", &T::listen_output),
      // Any integer is taken and clamped into a percentage.
      defaulted("speaker_volume", &T::speaker_volume).clamp(0, 100),
      defaulted("listen_source_user_selected", &T::listen_source_user_selected),
      defaulted("hifi_recommendation_dismissed", &T::hifi_recommendation_dismissed),
      defaulted("windows_hifi_default_applied", &T::windows_hifi_default_applied),
      defaulted("windows_meeting_speaker_default_applied",
                &T::windows_meeting_speaker_default_applied),
      defaulted("windows_cables_verified", &T::windows_cables_verified),
      defaulted("speak_monitor_enabled", &T::speak_monitor_enabled),
      defaulted("speak_monitor_volume", &T::speak_monitor_volume),
      defaulted("ui_language", &T::ui_language).check(velsor::app::check_ui_language),
      defaulted("dark_mode", &T::dark_mode),
      defaulted("onboarding_complete", &T::onboarding_complete),
      defaulted("configuration_coach_complete", &T::configuration_coach_complete),
      defaulted("windows_audio", &T::windows_audio),
      defaulted("windows_audio_auto", &T::windows_audio_auto),
  };
};
