#pragma once
// The voice library panel: its saved-voice list, the labels of the selected voices, the choice
// of a saved Qwen or Doubao voice, and the Doubao slot status query with the 100 ms timer that
// applies its answer. Every handler and the timer run on the UI thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/settings_bridge.hpp"
#include "app/window_text.hpp"
#include "velsor/voices/library.hpp"
#include "voices/voices_context.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::program {

inline constexpr std::chrono::milliseconds kVoiceQueryPeriod{100};

// UI thread only; each handler or tick has it to itself.
struct VoiceManagerState {
  struct Query {
    voices::RunningQuery running;
    std::uint64_t generation = 0;
  };
  std::optional<Query> query;
  // Raised by every opening and cancel: an answer started under an older one is dropped.
  std::uint64_t generation = 0;
  voices::VoiceQueryStatus status = voices::query_status::Idle{};
  bool english = false;
};

struct VoiceManagerServices {
  SettingsSaver save;
  // Where the status query goes (the providers' public hosts unless overridden).
  voices::EnrollmentConnection connection;
};

// The list of the page the window shows, then the selected labels. Locks the settings, then
// the keys. UI thread.
void refresh_saved_voices(const VoicesContext& c, ui::AppWindow& window);
// The selected voices' labels and the voice pickers. The caller holds the settings. UI thread.
void show_selected_clone_names(ui::AppWindow& window, const app::Settings& settings);

// UI thread, once at start-up: shows the selected labels, registers the panel's callbacks and
// starts the query timer.
std::shared_ptr<VoiceManagerState> install_voice_manager(const VoicesContext& c,
                                                         ui::AppWindow& window,
                                                         VoiceManagerServices services);
void install_voice_manager(const VoicesContext& c, ui::AppWindow& window);

// The handlers and the timer's tick (tests call them directly).
void voice_manager_toggled(const VoicesContext& c, VoiceManagerState& state, ui::AppWindow& window,
                           bool closing);
// `confirmed`: the user has just confirmed the first-use cost of a postpaid Doubao voice.
void use_saved_voice(const VoicesContext& c, VoiceManagerState& state, const SettingsSaver& save,
                     ui::AppWindow& window, const std::string& voice_id, bool confirmed);
void reset_voice_manager(const VoicesContext& c, VoiceManagerState& state, ui::AppWindow& window);
void query_voices(const VoicesContext& c, VoiceManagerState& state,
                  const VoiceManagerServices& services, ui::AppWindow& window);
void voice_query_tick(const VoicesContext& c, VoiceManagerState& state, const SettingsSaver& save,
                      ui::AppWindow* window);

}  // namespace velsor::program
