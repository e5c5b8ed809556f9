#pragma once
// The languages of the two meeting directions, kept the same in three places: the settings
// (`direction`, and `qwen_meeting_languages` for Qwen), the languages the next Start carries
// (the meeting context's `languages`) and the window's language pickers. The handlers of the
// direction and language pickers change the settings; `apply_from_window` reconciles the three,
// from a 100 ms timer, after each picker change and, forced, before a meeting starts. UI thread
// only.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/settings_bridge.hpp"
#include "app/window_text.hpp"
#include "meeting/meeting_context.hpp"
#include "velsor/app/settings.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

inline constexpr std::chrono::milliseconds kLanguageReconcilePeriod{100};

// What every entry point shares; made once at start-up.
struct MeetingLanguageContext {
  ui::AppWindowWeak window;
  SharedSettings settings;
  // The languages in force: every Start carries a copy.
  std::shared_ptr<Guarded<catalog::MeetingLanguages>> active;
  SettingsSaver save;
  // Called, with the settings and `active` locked, when the languages in force change: it ends
  // the running directions and touches nothing but the engine commands and the run markers.
  std::function<void()> changed;
  // What the pickers were last built from (empty: never built).
  std::string last_signature;
};

namespace meeting_languages {

// Reconciles settings, languages in force and pickers; unforced while a meeting runs it keeps
// the meeting's languages. A fix that settings.toml refuses is in force for the run all the
// same, and told as not saved. False when the window is gone.
bool apply_from_window(MeetingLanguageContext& context, bool force);

// The language picked on one side (0 mine, 1 theirs) from row `row` of `meeting_language_rows`.
void pick(MeetingLanguageContext& context, int side, int row);

// One of Qwen's four slots (speak input, speak output, listen input, listen output) set to
// entry `index` of Qwen's input list (slots 0, 2) or output list (slots 1, 3).
void qwen_language_selected(MeetingLanguageContext& context, int slot, int index);

// The fixed Chinese/English direction (1 en-zh, anything else zh-en); always ends the meeting.
void direction_selected(MeetingLanguageContext& context, int value);

// The pair `provider` translates both ways that is nearest to `route`'s speak pair (the
// provider's own language first, then English, then Chinese, then its first entry).
catalog::MeetingLanguages resolve_pair(provider_wire::ProviderKind provider,
                                       const std::optional<catalog::MeetingLanguages>& route);

// The four Qwen codes of the settings: the stored ones, else derived from `direction`,
// normalised to Qwen's lists.
app::QwenMeetingLanguages current_qwen_languages(const app::Settings& settings);

}  // namespace meeting_languages

// Makes the context over the program's settings and languages, registers
// `direction_selected`, `qwen_meeting_language_selected`, `meeting_language_selected` and
// `apply_meeting_language_slot`, sets the context's `apply_meeting_languages_forced`, reconciles
// once and starts the 100 ms reconcile timer (a child of the application). UI thread, once. `save`
// and `changed` default to the program's settings store and `stop_meeting_directions`.
std::shared_ptr<MeetingLanguageContext> install_meeting_languages(
    const MeetingContext& mc, ui::AppWindow& window, SettingsSaver save = {},
    std::function<void()> changed = {});

}  // namespace velsor::program
