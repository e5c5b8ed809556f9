#pragma once
// What the engine loop's notices do to the window, once they have reached the UI thread: the
// connection health line, a started session, a direction that failed while the other goes on,
// the failure of the whole session, the conversation rows, the microphone level, the history
// after a usage bill, and a failed access check. The posting side (EngineWindowAdapter) checks
// that the notice's generations are still current and that the window is still there; the
// functions here only apply. Every function here runs on the UI thread.
//
// A failure's reason decides what happens and its notice what a person reads; its words go to the
// log only, with credentials masked.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_text.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/engine_loop/engine_loop.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

// How long a recovered direction keeps its line, in whole seconds since the recovery.
inline constexpr std::chrono::seconds kRecoveredLineFor{4};

// The connection health line of both directions, whether any of them reports a problem and
// whether one of them is connecting again after a loss.
struct HealthLine {
  Notice notice;  // one line per direction with a status; none when nothing is to be shown
  bool degraded = false;
  bool reconnecting = false;
  friend bool operator==(const HealthLine&, const HealthLine&) = default;
};

// The last instant each direction's input (speak: the microphone, listen: the other side's
// audio) was seen gone while translating (speak, listen); none while it has not been.
using InputsSeenGone = std::array<std::optional<std::chrono::steady_clock::time_point>, 2>;

// The health line of the two records (speak, listen). A record counts only while its generation
// is the carried value of its direction and it has a status. A recovered direction's line stands
// only while its input has not been seen gone since the recovery: a connection back while the
// microphone is away translates nothing, and its line beside the microphone's notice would say
// the direction works again. Pure; any thread.
HealthLine direction_health(const std::array<engine_loop::DirectionStatusRecord, 2>& records,
                            std::array<std::uint64_t, 2> generations,
                            std::chrono::steady_clock::time_point now,
                            const InputsSeenGone& inputs_gone = {});

// While translating, the health line of the records; otherwise an empty line. `inputs_gone`
// first takes the inputs the window now marks unavailable (it is the caller's memory from one
// call to the next). The line is shown again only when it changed, the degraded and reconnecting
// flags always written.
void apply_connection_health(ui::AppWindow& window,
                             const std::array<engine_loop::DirectionStatusRecord, 2>& records,
                             std::array<std::uint64_t, 2> generations,
                             std::chrono::steady_clock::time_point now,
                             InputsSeenGone& inputs_gone);

// The session started: shown only while translating.
void apply_session_started(ui::AppWindow& window);

// One direction failed and the other goes on: its input is released (the window's
// release_direction_input, true for speak), the status says so, and the notice shows the
// failure, or nothing when the service gave the direction up (`unavailable`).
void apply_direction_unavailable(ui::AppWindow& window,
                                 const engine_loop::DirectionFailure& failure,
                                 velsor::Direction direction, bool unavailable);

// The whole session failed: translation is off, the failure notice is raised once for the run
// (its key made of both generations, remembered in `shown_failure`), the notice shows the
// failure and the history lists are rebuilt.
void apply_session_failure(ui::AppWindow& window, const engine_loop::DirectionFailure& failure,
                           std::array<std::uint64_t, 2> generations,
                           const app::SharedHistory& history, std::string& shown_failure);

// The history lists after a usage bill was stored. Nothing without a history.
void apply_history_refresh(ui::AppWindow& window, const app::SharedHistory& history);

// The caption rows the window's two caption lists were last given here, with the lists'
// revisions just after, so that the next rows reach them as the change they make: a full window
// that moves on converts and compares its new row, not its 200. A list written elsewhere in the
// meantime (cleared at a start) has another revision, and then every row is given again.
// UI thread only.
struct ShownCaptionRows {
  std::vector<app::CaptionRow> rows;
  int rows_revision = -1;
  int times_revision = -1;
};

// The conversation rows and their times replace the window's, translating or not;
// `first_time` is the "HH:MM" of the conversation's earliest timed entry, or empty. `shown`
// is what this window's lists were last given (updated here).
void apply_caption_rows(ui::AppWindow& window, ShownCaptionRows& shown,
                        const std::vector<app::CaptionRow>& rows, std::string_view first_time);

// The microphone level, only while translating.
void apply_microphone_level(ui::AppWindow& window, const engine_loop::MicReading& reading);

// Access was refused for the running session: the session is stopped (the window's
// stop_translation), and the status and the notice say why.
void apply_account_check_failure(ui::AppWindow& window, const Notice& notice);

// What the service error card's title blames, for a meeting's or a venue's run alike: a
// connection that was made and could not be restored or that the service ended, the account
// service that stopped the start before the translation service was asked, the Velsor service
// that could not be reached for the run's node, or a connection to the translation service that
// was never made. `had_run`: the run had gone live. Whatever then ends it (the service's own close
// reason, the meeting's control channel closing, a reconnect that failed) ends a connection that
// was made, so the title never says it could not be made.
ui::SessionFailureKind::Value session_failure_kind(providers::FailureReason reason, bool had_run);

// The key of a meeting run's failure notice: "meeting:{speak}:{listen}".
std::string session_failure_key(std::array<std::uint64_t, 2> generations);

// Whether the sign-in page covers the window: nobody is signed in where a sign-in is required.
// It says why a run ended with the sign-in (expired, or signed out), so no translation-stopped
// notice stands beneath it: one there would hold the keyboard the page needs, and come back,
// stale, over the next sign-in. UI thread.
bool sign_in_page_shown(const ui::AppWindow& window);

// Shows the translation-stopped notice for `key` with `notice` as its title and the advice for
// `device` (the audio device the run failed on, or none), unless it was shown for that key
// already (`shown_key`, the caller's memory of the last one: the key names the run for the log
// and is never a window property) or the sign-in page is shown; the key and the failure's words
// go to the log.
void show_session_failure(ui::AppWindow& window, std::string& shown_key, std::string_view key,
                          std::string_view failure_text, Notice notice,
                          ui::DeviceFailure::Value device = ui::DeviceFailure::None);

// `notice` without the refusal of `service`'s key: a line that carries it leaves its list, a
// notice that wraps it (the direction or output that met it) goes with it, and a list left with
// no line is no notice at all.
Notice without_key_refusal(const Notice& notice, provider_wire::ProviderKind service);

// A personal key of `service` was replaced: the failure card's lines and the status line no longer
// say that the key was refused and to check it, since the key they name is gone and a person
// would read them as the new key failing too. The card stays with its title and its Retry, and
// every other line of the failure stays as it was. UI thread.
void forget_refused_key(ui::AppWindow& window, provider_wire::ProviderKind service);

// Posts apply_account_check_failure for the session that `counter` held at `generation`; on the
// UI thread it does nothing once the counter moved or the window is gone. A refused post is
// dropped. Any thread.
void post_account_check_failure(engine_loop::UiPoster& poster, ui::AppWindowWeak window,
                                engine_loop::GenerationCounter counter, std::uint64_t generation,
                                Notice notice);

}  // namespace velsor::program
