// The venue status timer: new device catalogues, the page refresh when its inputs change, the
// shared status copied into the window, and the venue's archive record kept in step with the run.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <utility>

#include "account/account_timers.hpp"
#include "app/window_bridge.hpp"
#include "app/window_text.hpp"
#include "history/history_controllers.hpp"
#include "meeting/engine_completions.hpp"
#include "velsor/app/io_notice.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/program/startup_rules.hpp"
#include "velsor/ui/app_window.hpp"
#include "venue/venue_internal.hpp"

namespace velsor::program {

namespace {

bool stage_running(venue::VenueStage stage) {
  return stage == venue::VenueStage::Starting || stage == venue::VenueStage::Live ||
         stage == venue::VenueStage::Draining;
}

// The audio device a run failed on, which the window tells apart from a failure of the network
// or the service: the capture device missing, refused or gone, a speaker missing, refused, gone
// or shared, the real-time library's audio devices (which a managed venue takes) refusing, or
// the audio server out of reach as the devices open or gone away with all of them.
ui::DeviceFailure::Value venue_device_failure(const Notice& notice) {
  switch (notice.kind()) {
    case NoticeKind::venue_microphone_unavailable:
    case NoticeKind::venue_microphone_open_failed:
    case NoticeKind::venue_capture_stopped:
      return ui::DeviceFailure::Capture;
    case NoticeKind::venue_speaker_unavailable:
    case NoticeKind::venue_speaker_open_failed:
    case NoticeKind::venue_speaker_interrupted:
    case NoticeKind::venue_speaker_lost:
    case NoticeKind::venue_speakers_shared:
      return ui::DeviceFailure::Speaker;
    case NoticeKind::rtc_audio_closed:
    case NoticeKind::rtc_audio_failed:
    case NoticeKind::rtc_playout_broken:
    case NoticeKind::rtc_devices_in_use:
    case NoticeKind::rtc_input_already_open:
    case NoticeKind::rtc_output_already_open:
    case NoticeKind::rtc_device_missing:
    case NoticeKind::rtc_device_list_failed:
    case NoticeKind::rtc_device_select_failed:
    case NoticeKind::rtc_device_switch_failed:
    case NoticeKind::rtc_capture_not_started:
    case NoticeKind::rtc_audio_not_restarted:
      return ui::DeviceFailure::AudioDevices;
    case NoticeKind::venue_audio_server_lost:
    case NoticeKind::audio_server_unreachable:
    case NoticeKind::audio_server_not_answering:
      return ui::DeviceFailure::AudioServer;
    default:
      return ui::DeviceFailure::None;
  }
}

// The input level the meter shows: the chunk's RMS scaled so that speech fills it.
constexpr float kVenueLevelScale = 10.0F;
// Characters of the first row's time shown as the output summary.
constexpr std::size_t kSummaryChars = 5;

// Takes every catalogue the worker posted since the last tick; true when one came.
bool drain_catalogs(VenueController& c) {
  if (!c.catalog) return false;
  bool changed = false;
  while (auto snapshot = c.catalog->snapshots().try_recv()) {
    changed = true;
    if (*snapshot) {
      c.view.catalog = std::move(**snapshot);
      c.view.catalog_error.reset();
    } else {
      c.view.catalog_error = snapshot->error();
    }
  }
  return changed;
}

// The device a failed run failed on; none while it has not failed.
ui::DeviceFailure::Value device_failure_of(const venue::VenueStatus& status) {
  return status.stage == venue::VenueStage::Failed ? venue_device_failure(status.notice)
                                                   : ui::DeviceFailure::None;
}

// Whether the run that ended had gone live: its live period was closed with some length.
bool had_gone_live(const venue::VenueStatus& status) {
  return status.last_run_duration > decltype(status.last_run_duration)::zero();
}

// The run's stage in the window, the device a failure came from first: the page takes a failed
// stage without a device for the service's failure and builds its error card for it.
void show_run_stage(ui::AppWindow& w, const venue::VenueStatus& status) {
  w.set_venue_device_failure(device_failure_of(status));
  w.set_venue_failure_kind(
      status.stage == venue::VenueStage::Failed
          ? session_failure_kind(status.failure_reason, status.live_since || had_gone_live(status))
          : ui::SessionFailureKind::NotConnected);
  pickers::show_venue_state(w, static_cast<std::uint8_t>(status.stage));
}

std::vector<app::CaptionRow> archive_rows_of(const venue::VenueTranscript& transcript) {
  std::vector<app::CaptionRow> rows;
  rows.reserve(transcript.archive_rows.size());
  for (const auto& row : transcript.archive_rows)
    rows.push_back({row.original, row.translation, row.mine});
  return rows;
}

}  // namespace

platform::IoResult<void> sync_venue_archive(VenueArchiveLink& link,
                                            const venue::VenueStatus& status,
                                            app::SessionArchive& archive) {
  if (!link.session) return {};
  const bool ours = archive.current() == link.session;
  if (status.transcript_revision != link.revision) {
    if (ours) {
      const auto rows = archive_rows_of(venue::assemble_transcript(status));
      if (auto updated = archive.update_captions(rows); !updated) return updated;
    }
    link.revision = status.transcript_revision;
  }
  if (stage_running(status.stage) || link.finished) return {};
  if (ours) {
    if (auto finished = archive.finish_current(); !finished) return finished;
  }
  link.finished = true;
  return {};
}

namespace venue_detail {

void show_venue_stage(const VenueController& c, ui::AppWindow& w) {
  // A start that waits for its devices is shown starting, its Stop there to end the wait.
  if (c.view.start_waits_since) {
    w.set_venue_device_failure(ui::DeviceFailure::None);
    pickers::show_venue_state(w, static_cast<std::uint8_t>(venue::VenueStage::Starting));
    return;
  }
  show_run_stage(w, c.worker ? c.worker->status_snapshot() : venue::VenueStatus{});
}

platform::IoResult<void> mirror_archive(const VenueContext& vc, VenueController& c) {
  if (!vc.history || !c.worker) return {};
  const auto snapshot = c.worker->status_snapshot();
  auto archive = app::lock_shared_history(vc.history);
  return sync_venue_archive(c.view.archive, snapshot, *archive);
}

}  // namespace venue_detail

namespace {

// Once the run is over the page names the devices its choices resolve to now; whether it was.
bool let_go_of_run_devices(VenueController& c) {
  if (!c.view.run_devices || venue_detail::venue_busy(c)) return false;
  c.view.run_devices.reset();
  return true;
}

// A refused start says why until a start would no longer be refused for it (the prices came,
// the balance was topped up, the key was saved, the account's sync brought an access token, or
// the venue left the managed service): past then it would be a wrong statement.
void take_down_answered_refusal(const VenueContext& vc, VenueController& c, bool personal,
                                const app::Settings& settings,
                                const providers::ProviderCredentials& keys) {
  if (c.view.notice.empty()) return;
  if (c.view.notice.kind() == NoticeKind::account_syncing) {
    if (personal || (vc.account && vc.account->valid_access_token())) c.view.notice = {};
    return;
  }
  const auto view = vc.account ? vc.account->account_view() : std::nullopt;
  const auto now = venue_detail::venue_admission(view, personal, settings, keys);
  if (account::refusal_no_longer_stands(c.view.notice, now)) c.view.notice = {};
}

// The run's notice without the refusal of a key the person replaced since the run started: it
// names a key no longer in force, and would read as the new key refused too.
Notice without_replaced_keys(Notice notice, const providers::ProviderCredentials& run_keys,
                             const providers::ProviderCredentials& keys) {
  for (const provider_wire::ProviderKind service : provider_wire::kProviderKinds) {
    if (key_of(run_keys, service) != key_of(keys, service))
      notice = without_key_refusal(notice, service);
  }
  return notice;
}

// What the page's notice line says. While no run is under way, the page's own notice answers
// the person's latest act (a choice that could not be saved, for one) and comes before the
// words of the run that ended: behind them it would go unsaid, and the choice would snap back
// without a word. A run under way speaks first; what keeps a start from being made, last.
Notice page_notice(const Notice& own, const Notice& run, bool running, bool waiting,
                   const std::optional<Notice>& problem) {
  if (!own.empty() && !running) return own;
  if (!run.empty()) return run;
  if (!own.empty()) return own;
  if (!running && !waiting && problem) return *problem;
  return {};
}

}  // namespace

void venue_status_tick(const VenueContext& vc, ui::AppWindow& w) {
  if (!vc.venue || !vc.venue->worker) return;
  VenueController& c = *vc.venue;
  const bool catalog_changed = drain_catalogs(c);

  // Copies: nothing below runs with the settings or the keys locked.
  const app::Settings settings = *vc.settings->lock();
  const providers::ProviderCredentials keys = *vc.effective_keys->lock();
  const bool managed = venue_detail::managed_now(vc);
  std::string signature = venue_settings_signature(settings, managed, w.get_english_ui());
  const bool run_over = let_go_of_run_devices(c);
  if (signature != c.view.settings_signature || catalog_changed || run_over) {
    c.view.settings_signature = std::move(signature);
    refresh_venue_view(w, c.view, settings, managed);
  }

  const venue::VenueStatus status = c.worker->status_snapshot();
  const std::pair caption_mark{status.generation, status.transcript_revision};
  const bool captions_changed = c.view.caption_marker != caption_mark;
  const std::pair stage_mark{status.stage, status.generation};
  const bool stage_changed = c.view.last_shown != stage_mark;
  const ui::DeviceFailure::Value device_failure = device_failure_of(status);
  if (stage_changed && status.stage == venue::VenueStage::Failed) {
    show_session_failure(w,
                         c.view.failure_shown,
                         fmt::format("venue:{}", status.generation),
                         status.message,
                         status.notice,
                         device_failure);
  }

  if (vc.history) {
    const bool list_changed = captions_changed || stage_changed;
    const HistoryShown shown = list_changed ? history_shown(w) : HistoryShown{};
    std::optional<HistorySnapshot> snapshot;
    {
      auto archive = app::lock_shared_history(vc.history);
      if (auto synced = sync_venue_archive(c.view.archive, status, *archive); !synced) {
        c.view.notice =
            Notice(NoticeKind::venue_record_save_failed, {app::io_error_notice(synced.error())});
      }
      if (list_changed) snapshot = history_snapshot(*archive, shown);
    }
    if (snapshot) apply_history_snapshot(w, *snapshot);
  }

  if (stage_changed) {
    c.view.last_shown = stage_mark;
    log::out("VELSOR_VENUE generation={} stage={} captured_frames={} played_frames={} output={}",
             status.generation,
             venue::venue_stage_name(status.stage),
             status.captured_frames,
             status.played_frames,
             status.output_labels);
  }

  const bool running = stage_running(status.stage);
  // A run that ended on its own (failed, or its outputs all gone) takes its check with it.
  if (!running) c.account_check.reset();
  // A run that ended on its microphone or a speaker is not the service's failure: the window
  // says which device it was and does not offer the service's error card for it.
  venue_detail::show_venue_stage(c, w);
  w.set_venue_reconnecting(running && status.reconnecting);
  w.set_venue_input_level(std::clamp(status.input_level * kVenueLevelScale, 0.0F, 1.0F));

  std::chrono::seconds elapsed{0};
  if (status.live_since) {
    elapsed = std::chrono::duration_cast<std::chrono::seconds>(system_clock().boot_now() -
                                                               *status.live_since);
  } else {
    elapsed = std::chrono::duration_cast<std::chrono::seconds>(status.last_run_duration);
  }
  w.set_venue_elapsed_text(qtext(session_clock_text(elapsed)));

  const venue::VenueTranscript transcript = venue::assemble_transcript(status);
  w.set_venue_status_detail(qtext(transcript.heads));
  w.set_venue_status_text(qtext(transcript.texts));
  if (captions_changed) {
    c.view.caption_marker = caption_mark;
    QVariantList rows;
    QVariantList times;
    for (std::size_t i = 0; i < transcript.caption_rows.size(); ++i) {
      const auto& row = transcript.caption_rows[i];
      rows.push_back(QVariantMap{{"original", qtext(row.original)},
                                 {"translation", qtext(row.translation)},
                                 {"mine", row.mine},
                                 {"awaiting_translation", row.awaiting_translation},
                                 {"output", static_cast<int>(transcript.caption_row_outputs[i])}});
    }
    for (const auto& time : transcript.caption_row_extras) times.push_back(qtext(time));
    w.venue_caption_rows_model()->replace(rows);
    w.venue_output_rows_model()->replace(times);
    const std::string first = transcript.caption_row_extras.empty()
                                  ? std::string()
                                  : transcript.caption_row_extras.front();
    w.set_venue_output_summary(qtext(text::take_chars(first, kSummaryChars)));
  }

  const auto problem = validate_venue({settings.venue,
                                       settings,
                                       keys,
                                       c.view.catalog,
                                       c.view.catalog_error,
                                       managed,
                                       w.get_voice_choice_kind()});
  // A start that waits for its devices goes on or gives up as the lists stand now.
  if (c.view.start_waits_since) venue_detail::look_for_venue_devices(vc, c, w, problem);
  const bool waiting = c.view.start_waits_since.has_value();
  take_down_answered_refusal(vc, c, !managed, settings, keys);
  const Notice run = without_replaced_keys(status.notice, c.view.run_keys, keys);
  Notice record = page_notice(c.view.notice, run, running, waiting, problem);
  if (w.shown_venue_record_text() != record) w.show_venue_record_text(std::move(record));
  w.set_venue_service_ready(managed ||
                            venue_detail::venue_key_ready(keys, settings.venue.provider));
  w.set_venue_start_allowed(!running && !waiting && w.get_signed_in() && !problem);
}

}  // namespace velsor::program
