#pragma once
// The end of a meeting on the window side: both directions stopped under raised generations,
// the inputs released, the session display reset and the meeting's archive session finished.
// Every operation here may run when nothing runs; each step is then harmless.
#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "meeting/meeting_context.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

inline constexpr std::string_view kElapsedZero = "00:00";

// UI thread. Takes down what the meeting page still shows of the last run: the line under the
// control bar (unless it tells a choice kept unsaved for the run), what ended the run, its
// clock. A start begins from here.
void take_down_last_run(ui::AppWindow& w,
                        std::optional<Clock::Boot::time_point>& session_clock_start);

// UI thread. The meeting page as before any run when none runs now (the run's record stays in
// the history): a new sign-in shows nothing of a run the ended sign-in left behind.
void show_idle_meeting_page(ui::AppWindow& w,
                            std::optional<Clock::Boot::time_point>& session_clock_start);

// UI thread. Drops the Starts owed to both directions, asks both input workers to close their
// inputs (a worker that is missing is skipped; one that refuses is logged) and resets the
// microphone meter when the window still exists.
void release_meeting_inputs(const MeetingContext& mc, const ui::AppWindowWeak& window);

// UI thread. Drops the owed Starts and stops Speak, then Listen, each under a newly raised
// generation; sends no Start. The meeting languages' change notifier.
void stop_meeting_directions(const MeetingDirections& d);

// UI thread. Ends the meeting: a pending start is cancelled, the clock cleared, both directions
// stopped, the inputs released, the display reset to "已停止" and the archive session finished
// (its failure shown in `history_notice`).
void stop_translation(const MeetingContext& mc, const ui::AppWindowWeak& window);

// UI thread. Releases the inputs and finishes the meeting's archive session without sending any
// command; a failure to finish is only logged.
void finish_meeting_session(const MeetingContext& mc, const ui::AppWindowWeak& window);

// UI thread, once at start-up: registers `stop_translation` and `finish_meeting_session`.
void install_meeting_stop(const MeetingContext& mc, ui::AppWindow& window);

}  // namespace velsor::program
