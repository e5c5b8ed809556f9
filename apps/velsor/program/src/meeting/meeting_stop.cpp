#include "meeting/meeting_stop.hpp"

#include <fmt/format.h>

#include "app/window_bridge.hpp"
#include "app/window_text.hpp"
#include "history/history_controllers.hpp"
#include "velsor/app/io_notice.hpp"
#include "velsor/core/log.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/start/direction_start.hpp"

namespace velsor::program {

namespace {

namespace sources = devices::audio_sources;

void disarm_markers(std::array<engine_loop::PendingStart, 2>& markers) {
  for (auto& marker : markers) marker.disarm();
}

// Finishes the history's open session unless it belongs to the venue and reads the window's
// lists under one lock, then writes them with the lock released. The venue controller finishes
// its own sessions.
platform::IoResult<void> finish_meeting_archive(const app::SharedHistory& history,
                                                ui::AppWindow& window) {
  const HistoryShown shown = history_shown(window);
  platform::IoResult<void> finished;
  HistorySnapshot snapshot;
  {
    auto archive = app::lock_shared_history(history);
    const auto& current = archive->current();
    const app::Session* open = current ? archive->find(*current) : nullptr;
    if (!open || open->mode != app::SessionMode::venue) finished = archive->finish_current();
    snapshot = history_snapshot(*archive, shown);
  }
  apply_history_snapshot(window, snapshot);
  return finished;
}

}  // namespace

void take_down_last_run(ui::AppWindow& w,
                        std::optional<Clock::Boot::time_point>& session_clock_start) {
  // A choice in force for this run that settings.toml refused is still unsaved after a Start
  // or a page change: its notice stays until a save writes the file.
  if (w.shown_status_notice().kind() != NoticeKind::settings_save_failed) w.show_status_notice({});
  w.set_session_failure_kind(ui::SessionFailureKind::NotConnected);
  session_clock_start.reset();
  w.set_session_started(false);
  w.set_session_elapsed_text(qtext(kElapsedZero));
}

void show_idle_meeting_page(ui::AppWindow& w,
                            std::optional<Clock::Boot::time_point>& session_clock_start) {
  if (w.get_translating() || w.get_start_pending()) return;
  take_down_last_run(w, session_clock_start);
  w.show_session_status_text(Notice(NoticeKind::ready_status));
  w.set_session_state(ui::SessionState::Idle);
}

void release_meeting_inputs(const MeetingContext& mc, const ui::AppWindowWeak& window) {
  disarm_markers(mc.run_markers);
  if (mc.microphone) {
    if (auto stopped = mc.microphone->select(std::nullopt); !stopped) {
      log::err("VELSOR_MIC stop failed: {}", texts::log_text(stopped.error()));
    }
  }
  if (mc.source_control) {
    if (auto stopped = mc.source_control->request_source_selection(sources::ListenOff{});
        !stopped) {
      log::err("VELSOR_TAP stop failed: {}", texts::log_text(stopped.error()));
    }
  }
  if (auto* w = window.upgrade()) {
    w->set_microphone_level(0.0);
    w->show_microphone_activity_text(Notice(NoticeKind::waiting_for_microphone));
  }
}

void stop_meeting_directions(const MeetingDirections& d) {
  disarm_markers(d.run_markers);
  if (!d.command_path) return;
  {
    // No managed run of the stopped meeting enters its admission afterwards. A poisoned cell
    // still holds a whole pointer: marking it stopped is always safe.
    auto admission = d.command_path->commands.start_admission->lock();
    if (*admission) (*admission)->mark_stopped();
  }
  // A Stop the channel refuses is dropped: the raised generation alone supersedes the run.
  for (auto direction : velsor::kDirections)
    (void)engine_loop::send_next(d.command_path->commands, engine_loop::StopCommand{direction});
}

void stop_translation(const MeetingContext& mc, const ui::AppWindowWeak& window) {
  if (auto* w = window.upgrade()) {
    w->show_connection_health_text({});
    w->cancel_pending_start();
  }
  mc.session_clock_start.reset();
  stop_meeting_directions(mc.directions());
  release_meeting_inputs(mc, window);
  auto* w = window.upgrade();
  if (!w) return;
  w->set_session_started(false);
  w->set_session_elapsed_text(qtext(kElapsedZero));
  w->show_session_status_text(Notice(NoticeKind::stopped_status));
  w->set_session_state(ui::SessionState::Stopped);
  if (!mc.history) return;
  if (auto finished = finish_meeting_archive(mc.history, *w); !finished) {
    w->show_history_notice(
        Notice(NoticeKind::session_save_failed, {app::io_error_notice(finished.error())}));
  }
}

void finish_meeting_session(const MeetingContext& mc, const ui::AppWindowWeak& window) {
  release_meeting_inputs(mc, window);
  auto* w = window.upgrade();
  if (!w || !mc.history) return;
  if (auto finished = finish_meeting_archive(mc.history, *w); !finished) {
    log::err("VELSOR_ARCHIVE session finish failed: {}",
             provider_wire::redact_credentials(finished.error().message));
  }
}

void install_meeting_stop(const MeetingContext& mc, ui::AppWindow& window) {
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_stop_translation([mc, weak] { stop_translation(mc, weak); });
  // The window raises this when a meeting ends on its side.
  window.on_refresh_history([mc, weak] { finish_meeting_session(mc, weak); });
}

}  // namespace velsor::program
