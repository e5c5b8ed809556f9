#include "devices/device_timers.hpp"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QTimer>
#include <variant>

#include "devices/audio_catalog.hpp"
#include "devices/device_controllers.hpp"
#include "velsor/core/log.hpp"
#include "velsor/program/startup_rules.hpp"

namespace velsor::program {

namespace {

namespace src = devices::audio_sources;

void stop_for_closed_engine(ui::AppWindow& window, const Notice& notice) {
  window.invoke_stop_translation();
  window.set_translating(false);
  window.show_status_notice(notice);
}

// Sends the Start owed to `direction` when its devices are ready.
void restart_direction(const DevicesContext& dc, ui::AppWindow& window, velsor::Direction direction,
                       bool ready) {
  engine_loop::PendingStart& marker = dc.run_markers[velsor::index_of(direction)];
  if (!marker.armed || !ready) return;
  std::optional<Notice> closed;
  {
    auto service = dc.selected_service->lock();
    auto languages = dc.languages->lock();
    closed = engine_loop::retry_pending(
                 marker, ready, dc.command_path->commands, direction, *service, *languages)
                 .notice;
  }
  if (closed) stop_for_closed_engine(window, *closed);
}

// Whether the line says the device lists cannot be read (the audio server away, say): every
// follower then fails for that one reason, and its own notice would replace the one that says
// why, a moment after it was heard.
bool catalog_failure_shown(const DeviceView& view, const ui::AppWindow& window) {
  return view.catalog_failed_notice && window.shown_status_notice() == *view.catalog_failed_notice;
}

// Whether the line says the server lost the cables: the virtual microphone's follower then fails
// for that reason, and its notice would replace the one that says why and offers Install.
bool cables_gone_shown(const DeviceView& view, const ui::AppWindow& window) {
  return !view.cables_gone_shown.empty() && window.shown_status_notice() == view.cables_gone_shown;
}

// Puts up a follower's failure notice and remembers it as that follower's. Behind the failure
// of the device lists (or, with `behind_gone_cables`, behind the cables said gone) it is held
// back: the follower's next state after the lists are read again speaks for itself, its failure
// shown then as any other.
void show_follower_notice(const DeviceView& view, ui::AppWindow& window,
                          RecoveryMemory::FollowerNotice& remembered, Notice notice,
                          bool behind_gone_cables = false) {
  remembered.held = catalog_failure_shown(view, window) ||
                    (behind_gone_cables && cables_gone_shown(view, window));
  if (!remembered.held) window.show_status_notice(notice);
  remembered.notice = std::move(notice);
  remembered.awaiting_server = false;
  remembered.told_at.reset();
}

// Whether the line shows the follower's notice as it put it up.
bool own_notice_shown(const ui::AppWindow& window,
                      const RecoveryMemory::FollowerNotice& remembered) {
  return remembered.notice && !remembered.held &&
         window.shown_status_notice() == *remembered.notice;
}

// Tells a follower's failure to open its device. While the server is away or has just come back,
// its absence is the news: it brings its devices (the virtual microphone's cables, the speakers)
// back a moment after it answers, and a notice that the device is missing would be a false alarm
// heard just before it opens. The notice waits, shown by show_overdue_follower_notice once that
// time is over with the device still shut; one said before the server went stays its notice,
// taken down once the device opens. Lists that cannot be read while the server was not seen away
// hold it behind their own failure, as show_follower_notice does: the next state speaks then.
void tell_follower_failure(const DeviceView& view, ui::AppWindow& window,
                           RecoveryMemory::FollowerNotice& remembered, Notice notice,
                           bool behind_gone_cables = false) {
  if (server_recently_away(view, std::chrono::steady_clock::now())) {
    if (!own_notice_shown(window, remembered)) remembered = {std::move(notice), true, true, {}};
  } else {
    show_follower_notice(view, window, remembered, std::move(notice), behind_gone_cables);
    remembered.told_at = std::chrono::steady_clock::now();
  }
}

// A follower's notice held while the server was away or just back is shown once the server has
// had its time to bring its devices back and the follower's device is still shut: it is gone.
void show_overdue_follower_notice(const DeviceView& view, ui::AppWindow& window,
                                  RecoveryMemory::FollowerNotice& remembered, bool ready,
                                  bool behind_gone_cables = false) {
  if (!remembered.awaiting_server || !remembered.notice || ready) return;
  if (audio_server_away(view, std::chrono::steady_clock::now())) return;
  show_follower_notice(view, window, remembered, *remembered.notice, behind_gone_cables);
}

// The server newly seen away or coming back: a follower's notice told within kServerGoingMoment
// before was that outage's news, heard by the follower first. It leaves the line and waits for
// the server as one told after would, shown again by show_overdue_follower_notice if the device
// is still shut once the server has had its time; left standing, the lists' failure would
// replace it, and a device that never came back would have nothing left to say so.
void hold_notices_told_as_the_server_went(const DeviceView& view, ui::AppWindow& window,
                                          RecoveryMemory& memory) {
  if (memory.server_absence_seen == view.server_absence_seen) return;
  memory.server_absence_seen = view.server_absence_seen;
  if (!view.server_absence_seen) return;
  for (RecoveryMemory::FollowerNotice* remembered :
       {&memory.output_notice, &memory.virtual_mic_notice}) {
    if (!remembered->notice || remembered->awaiting_server || !remembered->told_at ||
        *view.server_absence_seen - *remembered->told_at > kServerGoingMoment) {
      continue;
    }
    if (own_notice_shown(window, *remembered)) window.show_status_notice({});
    *remembered = {std::move(remembered->notice), true, true, {}};
  }
}

// Takes down the follower's notice once it is ready again, when no other notice replaced it.
void clear_follower_notice(ui::AppWindow& window, RecoveryMemory::FollowerNotice& remembered) {
  if (own_notice_shown(window, remembered)) window.show_status_notice({});
  remembered = {};
}

// The selection the microphone follower keeps retrying for the chosen entry while a meeting
// runs. Once the device is unplugged a fresh device list shows it as its missing placeholder,
// which keeps the same setting: the follower goes on retrying it, so the placeholder names the
// same lost microphone as the device did (whether the list or the follower's error comes first).
std::optional<std::string> retried_microphone(const src::MicSource& selected) {
  if (!is_microphone_device(selected) && !std::holds_alternative<src::MicMissingDevice>(selected)) {
    return std::nullopt;
  }
  return src::mic_source_setting(selected);
}

// What the window says of a microphone the follower does not serve: it retries one that is away,
// and asks the person to choose again when two devices answer to the choice.
NoticeKind microphone_notice_kind(const devices::MicrophoneStatus& status) {
  return status.ambiguous ? NoticeKind::microphone_ambiguous : NoticeKind::microphone_retrying;
}

// The devices of the running meeting that are gone, named in the notice the window shows while
// it waits for them, and whether every running direction lost one (then nothing is translated).
struct LostDevices {
  std::optional<Notice> notice;
  bool nothing_translated = false;
};

// The way out of each direction comes first in the notice (what the meeting or the user no
// longer hears), then its way in.
LostDevices lost_devices(const DevicesContext& dc, const DeviceServices& s,
                         const RecoveryMemory& memory, ui::AppWindow& window) {
  LostDevices out;
  if (!window.get_translating() || !dc.command_path) return out;
  std::array<bool, 2> running{false, false};
  if (dc.command_path->commands.meeting_directions) {
    auto cell = dc.command_path->commands.meeting_directions->lock();
    if (!cell.was_poisoned() && *cell) running = **cell;
  }
  const DeviceView& view = dc.devices;
  std::array<bool, 2> lost{false, false};
  auto name = [&](NoticeKind kind, texts::NoticeArg device) {
    if (!out.notice) out.notice = Notice(kind, {std::move(device)});
  };
  if (running[0] && s.virtual_mic) {
    const auto status = s.virtual_mic->status();
    if (!status.ready && !status.device_name.empty()) {
      lost[0] = true;
      name(NoticeKind::virtual_mic_unavailable, status.device_name);
    }
  }
  if (running[1] && s.output) {
    const auto status = s.output->status();
    if (!status.ready && status.error && !memory.output_name.empty()) {
      lost[1] = true;
      name(NoticeKind::output_unavailable, memory.output_name);
    }
  }
  if (running[0] && s.microphone && view.selected_microphone < view.microphone_choices.size()) {
    const auto& selected = view.microphone_choices[view.selected_microphone];
    const auto status = s.microphone->status();
    if (const auto retried = retried_microphone(selected);
        retried && status.error && status.selection == retried) {
      lost[0] = true;
      name(microphone_notice_kind(status),
           *retried == memory.microphone_setting ? memory.microphone_name
                                                 : src::mic_source_notice(selected));
    }
  }
  if (running[1] && s.source && view.selected_listen < view.listen_choices.size()) {
    const auto& selected = view.listen_choices[view.selected_listen];
    const auto state = s.source->snapshot();
    // Said lost, the meeting bus stays lost until its audio comes again (the follower clears
    // the memory then): a source started anew or a stream open before any audio reaches it
    // brings nothing to translate yet.
    if (std::holds_alternative<src::ListenMeetingBus>(selected) &&
        ((state.error && state.selection == selected) || memory.source_said_lost == selected)) {
      lost[1] = true;
      name(NoticeKind::source_unavailable, src::listen_source_notice(selected));
    }
  }
  const bool any_running = running[0] || running[1];
  out.nothing_translated = any_running && (!running[0] || lost[0]) && (!running[1] || lost[1]);
  return out;
}

// The line a running meeting's state stands for, as the engine's news writes it with the state.
std::optional<NoticeKind> running_status_text(int state) {
  switch (state) {
    case ui::SessionState::Connecting:
      return NoticeKind::connecting;
    case ui::SessionState::Started:
      return NoticeKind::session_started;
    case ui::SessionState::Partial:
      return NoticeKind::partial_running;
    case ui::SessionState::AwaitingDevices:
      return NoticeKind::waiting_for_devices;
    default:
      return std::nullopt;
  }
}

// Names the lost device of the running meeting and keeps the session out of its started state
// while nothing is translated; undoes both once the devices are back.
void show_lost_devices(const DevicesContext& dc, const DeviceServices& s, RecoveryMemory& memory,
                       ui::AppWindow& window) {
  const LostDevices lost = lost_devices(dc, s, memory, window);
  if (lost.notice) {
    // Kept in front while the device is gone: a follower's or a refresh's own words about the
    // same outage would otherwise replace it.
    if (window.shown_status_notice() != *lost.notice) window.show_status_notice(*lost.notice);
  } else if (memory.lost_notice && window.shown_status_notice() == *memory.lost_notice) {
    window.show_status_notice({});
  }
  memory.lost_notice = lost.notice;

  const auto state = window.get_session_state();
  if (lost.nothing_translated) {
    // The provider sessions stay connected: the session runs and waits for its devices, which
    // the badge and the status say; Stop stays Stop.
    if (state == ui::SessionState::Started || state == ui::SessionState::Partial) {
      memory.state_before_devices = state;
      window.set_session_state(ui::SessionState::AwaitingDevices);
      window.show_session_status_text(Notice(NoticeKind::waiting_for_devices));
    }
  } else if (memory.state_before_devices) {
    const int before = *memory.state_before_devices;
    memory.state_before_devices.reset();
    if (window.get_translating() && state == ui::SessionState::AwaitingDevices) {
      window.set_session_state(before);
      if (window.shown_session_status_text() == Notice(NoticeKind::waiting_for_devices)) {
        window.show_session_status_text(
            Notice(running_status_text(before).value_or(NoticeKind::session_started)));
      }
    }
  }
}

void disarm_if_stale(const DevicesContext& dc, velsor::Direction direction) {
  engine_loop::PendingStart& marker = dc.run_markers[velsor::index_of(direction)];
  if (marker.armed && dc.command_path->commands.counter(direction)->load() != marker.generation) {
    marker.disarm();
  }
}

}  // namespace

namespace {

// Each follower's step of the recovery tick: what its newest state changes in the device view,
// the window's labels and the follower's notice. Each returns whether the follower moved since
// the last tick.

bool follow_output(DeviceView& view, OutputFollower& output, RecoveryMemory& memory,
                   ui::AppWindow& window) {
  const auto status = output.status();
  if (memory.output_version == status.version) return false;
  memory.output_version = status.version;
  view.output_ok = status.ready && view.selected_output < view.output_choices.size() &&
                   view.output_choices[view.selected_output].value == status.preference;
  window.show_output_label(Notice(NoticeKind::output_label, {devices::output_name_notice(status)}));
  const bool served_before = !memory.output_name.empty();
  if (status.ready) memory.output_name = status.device_name;
  if (status.error) {
    // An output that was served is named; one never opened is explained.
    tell_follower_failure(view,
                          window,
                          memory.output_notice,
                          served_before
                              ? Notice(NoticeKind::output_unavailable, {memory.output_name})
                              : Notice(NoticeKind::output_unavailable, {*status.error}));
  } else if (status.ready) {
    clear_follower_notice(window, memory.output_notice);
  }
  // The switch of the output is over once the follower has answered for the new one: ready on
  // it, or failed with its notice. The status line says again what it said before, unless
  // something else was said meanwhile.
  const bool switched = view.output_ok || status.error.has_value();
  if (switched && view.status_before_output_switch) {
    if (window.shown_session_status_text() == Notice(NoticeKind::switching_output))
      window.show_session_status_text(*view.status_before_output_switch);
    view.status_before_output_switch.reset();
  }
  return true;
}

bool follow_virtual_mic(DeviceView& view, VirtualMicFollower& virtual_mic, RecoveryMemory& memory,
                        ui::AppWindow& window) {
  const auto status = virtual_mic.status();
  if (memory.virtual_mic_version == status.version) return false;
  memory.virtual_mic_version = status.version;
  // The installer's prompt asks to install the cables that are missing, and an installation's
  // failure says they could not be made: once the virtual microphone is back (the audio server
  // came back with its cables) neither is true any more. A notice put up since stays.
  if (status.ready && !view.virtual_mic_ready) {
    if (window.get_installing_virtual_devices()) window.show_install_prompt(false);
    window.show_install_failure_text({});
    if (window.shown_status_notice().kind() == NoticeKind::virtual_devices_install_failed) {
      window.show_status_notice({});
    }
  }
  view.virtual_mic_ready = status.ready;
  bool recovered = false;
  if (status.losses != memory.virtual_mic_reconnects) {
    memory.virtual_mic_reconnects = status.losses;
    if (status.ready) {
      window.show_session_status_text(Notice(NoticeKind::virtual_mic_recovered));
      recovered = true;
    }
  }
  if (status.ready) {
    clear_follower_notice(window, memory.virtual_mic_notice);
  } else if (!recovered && status.error) {
    // A virtual microphone that was open is named; one never opened is explained.
    tell_follower_failure(view,
                          window,
                          memory.virtual_mic_notice,
                          status.device_name.empty()
                              ? Notice(NoticeKind::virtual_mic_unavailable, {*status.error})
                              : Notice(NoticeKind::virtual_mic_unavailable, {status.device_name}),
                          true);
  }
  return true;
}

// Whether the follower's state speaks for the chosen source: it is that source's, or the chosen
// source is an application the lists now show by another entry of the same saved application (its
// placeholder once it quit, its new process once it started again) and the state is the capture
// of the process that went. That capture's failure is the chosen source's: read as a state of an
// earlier selection, it would leave a meeting waiting for good on an application that is gone.
bool state_of_chosen_source(const src::ListenSource& state, const src::ListenSource& chosen) {
  return state == chosen ||
         (std::holds_alternative<src::ListenApp>(state) &&
          src::listen_source_setting(state) == src::listen_source_setting(chosen));
}

// Whether a meeting's capture still delivers the chosen application while the lists show it by its
// placeholder alone, as a listing read while its processes change can show it: the capture goes on
// with the process it started on, the other side is still heard, and Listen marked unavailable
// would say it is not. The capture's own failure says when the application went.
bool captures_chosen_application(const src::SourceState& state, const src::ListenSource& chosen) {
  return state.ready && std::holds_alternative<src::ListenMissingApp>(chosen) &&
         std::holds_alternative<src::ListenApp>(state.selection) &&
         src::listen_source_setting(state.selection) == src::listen_source_setting(chosen);
}

// The notice of a source that failed and stopped the meeting stands while no meeting runs
// until the lists offer the chosen source anew, by an entry other than the one chosen when it
// failed: an application that quit and started again is listed under its new process, which can
// be captured, in place of the process that went or its placeholder.
void take_down_source_failure(const src::ListenSource* selected, RecoveryMemory& memory,
                              ui::AppWindow& window) {
  if (!memory.source_failure) return;
  if (window.get_translating()) {
    memory.source_failure.reset();
    return;
  }
  if (!selected || !is_capturable(*selected) || *selected == memory.source_failure->entry) return;
  if (window.shown_status_notice() == memory.source_failure->notice) window.show_status_notice({});
  memory.source_failure.reset();
}

// `translating` is the window's mark when the tick began.
bool follow_source(const DevicesContext& dc, SourceFollower& source, RecoveryMemory& memory,
                   ui::AppWindow& window, bool translating) {
  DeviceView& view = dc.devices;
  const auto state = source.snapshot();
  const src::ListenSource* selected = view.selected_listen < view.listen_choices.size()
                                          ? &view.listen_choices[view.selected_listen]
                                          : nullptr;
  bool moved = false;
  if (!translating) memory.source_said_lost.reset();
  if (memory.source_revision != state.revision) {
    memory.source_revision = state.revision;
    moved = true;
    // A state of an earlier selection changes no message.
    if (translating && selected && state_of_chosen_source(state.selection, *selected)) {
      if (state.error) {
        // The meeting bus's follower keeps retrying by itself; any other source is gone.
        const Notice notice(NoticeKind::source_unavailable, {*state.error});
        if (!std::holds_alternative<src::ListenMeetingBus>(state.selection)) {
          dc.run_markers[velsor::index_of(velsor::Direction::Listen)].disarm();
          window.invoke_stop_translation();
          window.set_translating(false);
          memory.source_failure = RecoveryMemory::SourceFailure{notice, *selected};
        } else {
          memory.source_said_lost = *selected;
        }
        window.show_status_notice(notice);
      } else if (state.ready && state.delivering && memory.source_said_lost == *selected) {
        window.show_session_status_text(Notice(NoticeKind::meeting_audio_recovered));
        memory.source_said_lost.reset();
      }
    }
  }
  bool listen_ok = false;
  if (selected && window.get_translating() && captures_chosen_application(state, *selected)) {
    listen_ok = true;
  } else if (selected && is_capturable(*selected)) {
    const bool usable = idle_listen_usable(view);
    if (!window.get_translating() || !usable) {
      listen_ok = usable;
    } else {
      listen_ok = state.selection == *selected && state.ready;
    }
  }
  view.listen_ok = listen_ok;
  take_down_source_failure(selected, memory, window);
  // A source opened while no meeting runs (start-up's own choice) is let go once it has shown
  // whether it works, as a source chosen while idle is never opened: a meeting's start asks
  // for it again.
  const bool listen_owed = dc.run_markers[velsor::index_of(velsor::Direction::Listen)].armed;
  if (!translating && !listen_owed && !std::holds_alternative<src::ListenOff>(state.selection) &&
      (state.ready || state.error) && memory.released_source_generation != state.generation) {
    memory.released_source_generation = state.generation;
    if (auto released = source.request_source_selection(src::ListenOff{}); !released) {
      log::err("VELSOR_TAP stop failed: {}", texts::log_text(released.error()));
    }
  }
  return moved;
}

bool follow_microphone(DeviceView& view, MicrophoneFollower& microphone, RecoveryMemory& memory,
                       ui::AppWindow& window) {
  const auto status = microphone.status();
  const src::MicSource* selected = view.selected_microphone < view.microphone_choices.size()
                                       ? &view.microphone_choices[view.selected_microphone]
                                       : nullptr;
  bool moved = false;
  if (memory.microphone_version != status.version) {
    memory.microphone_version = status.version;
    moved = true;
    std::optional<std::string> wanted;
    if (selected) wanted = retried_microphone(*selected);
    if (window.get_translating() && wanted && status.selection == wanted && status.error) {
      // Two microphones that answer to the choice are named by it: the person chooses again.
      window.show_status_notice(
          status.ambiguous
              ? Notice(NoticeKind::microphone_ambiguous, {src::mic_source_notice(*selected)})
              : Notice(NoticeKind::microphone_retrying, {*status.error}));
    }
  }
  // The name a placeholder of the same microphone is shown by once the device has gone.
  if (selected && is_microphone_device(*selected)) {
    memory.microphone_setting = src::mic_source_setting(*selected);
    memory.microphone_name = src::mic_source_notice(*selected);
  }
  view.speak_ok = selected && device_matches_selection(*selected, status, window.get_translating());
  // The level comes with the microphone's audio: one that is not open sends none, and the meter
  // would go on showing the last level heard before the microphone went. It rests until the
  // microphone is back, also after a reading that was on its way when it went.
  if (window.get_translating() && !status.ready) {
    window.set_microphone_level(0.0);
    window.show_microphone_activity_text(Notice(NoticeKind::waiting_for_microphone));
  }
  return moved;
}

void show_device_availability(const DeviceView& view, ui::AppWindow& window) {
  window.set_speak_available(view.speak_ok);
  window.set_listen_available(view.listen_ok);
  window.set_output_available(view.output_ok);
  window.set_virtual_devices_missing(!view.virtual_mic_ready);
  window.set_listen_route_ready(listen_route_ready(view));
  show_audio_server_away(window, view);
}

// Fresh lists that move a meeting to another microphone say it connects to it. The speak
// direction runs on while the follower switches, so no news of the engine's comes to replace
// that line: once the follower is ready on the new microphone the line says again how the
// meeting runs, as after an output switch. A line put up meanwhile stays.
void settle_microphone_switch(const DeviceView& view, ui::AppWindow& window) {
  if (!window.get_translating() || !view.speak_ok) return;
  if (window.shown_session_status_text() != Notice(NoticeKind::connecting_microphone)) return;
  if (const auto text = running_status_text(window.get_session_state())) {
    window.show_session_status_text(Notice(*text));
  }
}

}  // namespace

void device_recovery_tick(const DevicesContext& dc, DeviceServices& s, RecoveryMemory& memory,
                          ui::AppWindow* window) {
  if (!window) return;
  DeviceView& view = dc.devices;
  disarm_if_stale(dc, velsor::Direction::Speak);
  const bool translating = window->get_translating();
  bool followers_moved = false;
  hold_notices_told_as_the_server_went(view, *window, memory);
  if (s.output) {
    followers_moved |= follow_output(view, *s.output, memory, *window);
    show_overdue_follower_notice(view, *window, memory.output_notice, view.output_ok);
  }
  if (s.virtual_mic) {
    followers_moved |= follow_virtual_mic(view, *s.virtual_mic, memory, *window);
    show_overdue_follower_notice(
        view, *window, memory.virtual_mic_notice, view.virtual_mic_ready, true);
  }
  if (s.source) followers_moved |= follow_source(dc, *s.source, memory, *window, translating);
  if (s.microphone) followers_moved |= follow_microphone(view, *s.microphone, memory, *window);

  restart_direction(dc, *window, velsor::Direction::Speak, view.virtual_mic_ready && view.speak_ok);
  disarm_if_stale(dc, velsor::Direction::Listen);
  restart_direction(dc, *window, velsor::Direction::Listen, view.output_ok && view.listen_ok);

  show_device_availability(view, *window);
  show_lost_devices(dc, s, memory, *window);
  settle_microphone_switch(view, *window);
  // The lists follow the server: a newer request supersedes one still being built, so the
  // lists applied last are built after the last move. An installation asks for its own.
  if (followers_moved && dc.audio_catalog && !window->get_install_requested()) {
    (void)dc.audio_catalog->request();
  }
}

void queue_label_tick(const DevicesContext& dc, ui::AppWindow* window) {
  if (!window) return;
  const auto& playbacks = dc.playbacks;
  auto queued = [&](velsor::Direction d) -> std::optional<std::uint64_t> {
    const auto& playback = playbacks[velsor::index_of(d)];
    return playback ? playback->queued_ms() : std::nullopt;
  };
  window->show_speak_status_text(direction_queue_label(
      velsor::Direction::Speak, dc.devices.virtual_mic_ready, queued(velsor::Direction::Speak)));
  window->show_listen_status_text(direction_queue_label(
      velsor::Direction::Listen, dc.devices.output_ok, queued(velsor::Direction::Listen)));
}

void install_device_timers(const DevicesContext& dc, ui::AppWindow& window,
                           std::optional<RouteProbePorts> route_probe) {
  if (!dc.device_services) dc.device_services = program_device_services(dc);
  const ui::AppWindowWeak weak = window.as_weak();
  auto* recovery = new QTimer(QCoreApplication::instance());
  QObject::connect(
      recovery, &QTimer::timeout, [dc, weak, memory = std::make_shared<RecoveryMemory>()] {
        device_recovery_tick(dc, *dc.device_services, *memory, weak.upgrade());
      });
  recovery->start(kDeviceRecoveryPeriod);
  auto* labels = new QTimer(QCoreApplication::instance());
  QObject::connect(labels, &QTimer::timeout, [dc, weak] { queue_label_tick(dc, weak.upgrade()); });
  labels->start(kQueueLabelPeriod);
  if (route_probe) {
    auto* probe = new QTimer(QCoreApplication::instance());
    QObject::connect(
        probe,
        &QTimer::timeout,
        [weak, ports = std::move(*route_probe), state = std::make_shared<RouteProbeState>()] {
          route_probe_tick(ports, *state, weak, std::chrono::steady_clock::now());
        });
    probe->start(kRouteProbePeriod);
  }
}

}  // namespace velsor::program
