#include "devices/audio_catalog.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <variant>

#include "app/settings_bridge.hpp"
#include "app/window_bridge.hpp"
#include "devices/device_controllers.hpp"
#include "velsor/core/log.hpp"
#include "velsor/devices/audio_setup.hpp"
#include "velsor/devices/control_notice.hpp"
#include "velsor/engine_loop/background_job.hpp"
#include "velsor/program/startup_rules.hpp"

namespace velsor::program {

namespace {

void worker_loop(std::shared_ptr<AudioCatalogWorker::Shared> shared,
                 chan::Receiver<AudioCatalogWorker::Wake> wake,
                 chan::Sender<AudioCatalogMessage> results, AudioCatalogBuilder build) {
  std::uint64_t last = 0;
  for (;;) {
    if (!wake.recv() || shared->stop.load()) return;
    const std::uint64_t id = shared->request_counter.load();
    // A wake-up for a request that was answered already.
    if (id == last) continue;
    last = id;
    auto built = build([&shared] { return shared->stop.load(); });
    if (shared->stop.load()) continue;
    // A newer request came while this one was built: its wake-up is queued, so the loop
    // builds again at once and this result is never sent.
    if (shared->request_counter.load() != id) continue;
    if (results.try_send(AudioCatalogMessage{std::move(built), id}) == chan::SendStatus::closed) {
      return;
    }
    shared->answered.store(id);
  }
}

}  // namespace

CatalogResult build_catalog(const std::vector<CatalogStep>& steps, const CatalogStopped& stopped) {
  AudioCatalog c;
  for (const auto& step : steps) {
    if (stopped && stopped()) return std::unexpected(Notice(NoticeKind::catalog_build_stopped));
    if (auto done = step(c); !done) return std::unexpected(std::move(done.error()));
  }
  return c;
}

AudioCatalogBuilder device_catalog_builder(CatalogReads reads) {
  using StepResult = std::expected<void, Notice>;
  // The failures are told by kind; the application list's helper's words go to the log.
  auto refused = [](const devices::audio_host::ProcessListFailure& failure) {
    log::err("VELSOR_SOURCES {}", failure.words);
    return std::unexpected(devices::audio_sources::process_list_notice(failure));
  };
  auto unlisted = [](const audio::ControlFailure& failure) {
    return std::unexpected(devices::control_notice(failure));
  };
  // A part read from the server's controller: its failure fails the build.
  auto listed = [unlisted](auto read, auto AudioCatalog::*part) -> CatalogStep {
    return [unlisted, read = std::move(read), part](AudioCatalog& c) -> StepResult {
      auto value = read();
      if (!value) return unlisted(value.error());
      c.*part = std::move(*value);
      return {};
    };
  };
  std::vector<CatalogStep> steps{
      [detect = std::move(reads.detect)](AudioCatalog& c) -> StepResult {
        auto detection = detect();
        if (!detection) return std::unexpected(std::move(detection.error()));
        c.detection = std::move(*detection);
        return {};
      },
      listed(std::move(reads.microphones), &AudioCatalog::microphones),
      listed(std::move(reads.default_microphone), &AudioCatalog::default_microphone),
      [refused, listen = std::move(reads.listen_sources)](AudioCatalog& c) -> StepResult {
        auto sources = listen();
        if (!sources) return refused(sources.error());
        c.listen_sources = std::move(*sources);
        return {};
      },
      listed(std::move(reads.outputs), &AudioCatalog::outputs),
      listed(std::move(reads.default_output), &AudioCatalog::default_output),
  };
  return [steps = std::move(steps)](const CatalogStopped& stopped) {
    return build_catalog(steps, stopped);
  };
}

AudioCatalogBuilder device_catalog_builder(
    std::shared_ptr<const devices::audio_host::ApplicationList> applications,
    std::uint32_t own_pid) {
  return device_catalog_builder(CatalogReads{
      .detect = [] { return devices::detect(); },
      .microphones = [] { return devices::audio_sources::build_microphone_choices(); },
      .default_microphone = [] { return devices::listed_default_microphone_id(); },
      // A helper the window just started gets its time for its first list.
      .listen_sources =
          [applications = std::move(applications), own_pid] {
            return devices::audio_sources::listen_source_choices(
                *applications, own_pid, devices::audio_host::kListTimeout);
          },
      .outputs = [] { return devices::list_physical_outputs(); },
      .default_output = [] { return devices::listed_default_listen_output(); },
  });
}

AudioCatalogWorker::~AudioCatalogWorker() {
  shared_->stop.store(true);
  wake_.reset();  // the last sender: the worker's wait ends
  (void)thread_.join();
}

Result<std::uint64_t, Notice> AudioCatalogWorker::request() {
  // The counter moves first, even when the worker is gone.
  const std::uint64_t id = shared_->request_counter.fetch_add(1) + 1;
  // A full channel already holds a wake-up that will make the worker read the counter.
  if (!wake_ || wake_->try_send(Wake{}) == chan::SendStatus::closed) {
    return std::unexpected(Notice(NoticeKind::catalog_worker_closed));
  }
  if (request_hook_) request_hook_();
  return id;
}

std::optional<AudioCatalogMessage> AudioCatalogWorker::take_latest() {
  std::optional<AudioCatalogMessage> kept;
  while (auto message = results_.try_recv()) {
    if (message->request == shared_->request_counter.load()) kept = std::move(*message);
  }
  return kept;
}

bool AudioCatalogWorker::build_owed() const {
  return shared_->answered.load() != shared_->request_counter.load();
}

std::uint64_t AudioCatalogWorker::current_request() const {
  return shared_->request_counter.load();
}

Result<std::shared_ptr<AudioCatalogWorker>, ThreadRefusal> spawn_audio_catalog_worker(
    AudioCatalogBuilder build) {
  auto shared = std::make_shared<AudioCatalogWorker::Shared>();
  auto [wake_tx, wake_rx] = chan::bounded<AudioCatalogWorker::Wake>(1);
  auto [results_tx, results_rx] = chan::unbounded<AudioCatalogMessage>();
  auto thread = spawn_named(
      std::string(kCatalogWorkerName),
      [shared,
       wake = std::move(wake_rx),
       results = std::move(results_tx),
       build = std::move(build)]() mutable {
        worker_loop(std::move(shared), std::move(wake), std::move(results), std::move(build));
      });
  if (!thread) return std::unexpected(std::move(thread.error()));
  return std::make_shared<AudioCatalogWorker>(
      std::move(shared), std::move(wake_tx), std::move(results_rx), std::move(*thread));
}

void follow_application_need(const DevicesContext& dc) {
  if (!dc.applications) return;
  bool needed = dc.devices.source_picker_shown;
  if (!needed)
    needed = devices::audio_sources::names_application(dc.settings->lock()->listen_source);
  if (auto followed = dc.applications->need(needed); !followed) {
    log::err("VELSOR_SOURCES {}", followed.error());
  }
}

void catalog_refresh_tick(const DevicesContext& dc, ui::AppWindow* window) {
  // Also a helper that ended by itself is started again while its list is needed.
  follow_application_need(dc);
  if (!window) return;
  bool follows_detection = false;
  {
    auto settings = dc.settings->lock();
    const auto& r = settings->windows_audio;
    follows_detection =
        settings->windows_audio_auto || (r.speak_render_id.empty() && r.speak_capture_id.empty() &&
                                         r.listen_render_id.empty() && r.listen_capture_id.empty());
  }
  if (!follows_detection || !window->get_virtual_devices_missing() ||
      window->get_install_requested() || !dc.audio_catalog) {
    return;
  }
  // A build slower than this period would otherwise be overtaken by every tick and never
  // delivered: the refresh waits until the owed catalogue has arrived.
  if (dc.audio_catalog->build_owed()) return;
  (void)dc.audio_catalog->request();
}

namespace {

void apply_failed_catalog(DeviceView& view, const Notice& error, std::uint64_t request,
                          ui::AppWindow* window) {
  log::err("VELSOR_CATALOG failed request={} error={}", request, texts::log_text(error));
  view.cables_coming_back = true;
  if (!window) return;
  // The cables' words came from the last catalogue: without one (the server away) the cards
  // would go on saying "Ready" beside a line that names the virtual microphone lost. The next
  // catalogue says again what they are.
  const Notice not_ready(NoticeKind::cable_not_ready);
  window->show_virtual_mic_status_text(not_ready);
  window->show_meeting_bus_status_text(not_ready);
  const bool asked = window->get_audio_refreshing() || window->get_catalog_refresh_requested();
  if (window->get_audio_refreshing() && !window->get_device_check_running()) {
    window->show_audio_setup_error(error);
    view.catalog_failed_setup_error = error;
  }
  window->set_audio_refreshing(false);
  if (window->get_catalog_refresh_requested()) {
    window->set_catalog_refresh_requested(false);
    window->show_catalog_error_text(Notice(NoticeKind::detection_failed, {error}));
  }
  Notice notice(NoticeKind::catalog_refresh_failed, {error});
  // The same failure again (the server still away) is nothing new: a notice that took the line
  // since, the running meeting's lost device named in front, stays. A refresh the person asked
  // for is answered all the same, put up anew so that the screen reader hears the answer.
  if (asked) window->show_status_notice({});
  if (asked || view.catalog_failed_notice != notice) window->show_status_notice(notice);
  view.catalog_failed_notice = std::move(notice);
  // A start that waits for these lists cannot go on without them. One that waits for the
  // devices to come back after the server went away goes on waiting: lists that fail while the
  // server is away are part of what it waits out.
  if (window->get_start_after_refresh() || window->get_audio_preparing()) {
    window->cancel_pending_start();
  }
}

void run_deferred_start(const app::Settings& copy, ui::AppWindow& window) {
  if (!window.get_start_after_refresh() || !window.get_start_pending()) return;
  window.set_start_after_refresh(false);
  window.set_start_pending(false);
  window.set_audio_preparing(false);
  // A start whose service, mode, page or sign-in changed meanwhile is dropped silently.
  if (!window.get_signed_in() || window.get_current_page() != 0 ||
      window.get_meeting_service_index() != window.get_pending_start_service() ||
      window.get_managed_mode() != window.get_pending_start_managed_mode()) {
    return;
  }
  const std::string fingerprint =
      devices::audio_setup::audio_selection_fingerprint(audio_settings_of(copy));
  if (qtext(fingerprint) != window.get_pending_start_source()) {
    window.show_session_status_text(Notice(NoticeKind::audio_settings_changed));
    return;
  }
  // It connects until its session starts, as a start without the audio's preparation does: the
  // preparation left the state idle.
  window.show_session_status_text(Notice(NoticeKind::connecting));
  window.set_session_state(ui::SessionState::Connecting);
  window.set_translating(true);
  window.invoke_start_translation();
}

// The cable set-up a new catalogue brings: its detection applied to the settings and routes
// while nothing runs, the cable status, the notice of cables the server lost, and the answer to
// a detection the user asked for.
void apply_catalog_cables(const DevicesContext& dc, DeviceServices& s, const AudioCatalog& c,
                          ui::AppWindow& window, bool asked) {
  // The cables found are in force for the run whether or not settings.toml takes them: dropped,
  // their routes stayed unregistered and every pass adopted them again, telling the file's
  // refusal anew, and nothing took it down once the file was writable again.
  AudioSettingsStore store(dc.settings, dc.settings_store, RefusedSave::kept);
  auto audio = store.load();
  const Notice gone_notice = devices::audio_setup::cables_gone_notice(audio, c.detection);
  if (c.detection.listen_status.is_ready()) dc.devices.cables_coming_back = false;
  // After the server was away, its first catalogues may come before the server has made the
  // cables again: the person's Listen source is not moved off the meeting bus for them.
  const auto missing = dc.devices.cables_coming_back
                           ? devices::audio_setup::MissingCable::coming_back
                           : devices::audio_setup::MissingCable::gone;
  if (!window.get_translating() && !window.get_venue_running() && !window.get_audio_preparing() &&
      s.routes) {
    if (auto applied =
            devices::audio_setup::apply_detection(audio, c.detection, store, *s.routes, missing);
        !applied) {
      window.show_status_notice(std::move(applied.error()));
    } else {
      show_audio_saves(window, store.written());
    }
  }
  WindowPortAdapter port(window.as_weak(), nullptr);
  devices::audio_setup::show_cable_status(port, audio, c.detection);
  // Cables the settings know but the server lost: the window says so while the virtual-devices
  // row offers Install, and takes its own notice down once they are back (a notice put up
  // since stays). Lists rebuilt while they stay gone say nothing new: the notice put up since,
  // the running meeting's lost device named in front, keeps the line; put back at each rebuild
  // (every 2 s while the devices are missing), the two took turns and a screen reader heard
  // both every two seconds. A refresh the person asked for is answered all the same.
  if (!gone_notice.empty()) {
    if (asked) window.show_status_notice({});
    if (asked || gone_notice != dc.devices.cables_gone_shown)
      window.show_status_notice(gone_notice);
  } else if (!dc.devices.cables_gone_shown.empty() &&
             window.shown_status_notice() == dc.devices.cables_gone_shown) {
    window.show_status_notice({});
  }
  dc.devices.cables_gone_shown = gone_notice;
  if (window.get_catalog_refresh_requested()) {
    window.set_catalog_refresh_requested(false);
    window.show_catalog_error_text(
        Notice(NoticeKind::detection_complete, {window.shown_virtual_devices_detail()}));
  }
}

// The device view a catalogue gives, and what must change for it: computed from the catalogue,
// the settings and the view in force, without touching a follower or the window.
struct CatalogView {
  DeviceView view;
  devices::audio_sources::MicSource mic;
  devices::audio_sources::ListenSource listen;
  // The microphone follower's new selection, when the choice changed (none: let go).
  bool mic_changed = false;
  std::optional<std::string> mic_selection = std::nullopt;
  // The output follower's new preference, when the choice changed.
  std::optional<std::string> output_preference = std::nullopt;
};

// The microphone choice the lists are resolved for. While a meeting runs on the server's default
// microphone and that device goes, the server at once names another source its default; the
// meeting keeps its own microphone instead (shown missing, which the follower retries, and taken
// again once it is back), as it would for a microphone chosen by name: otherwise the lists
// would carry the meeting onto a source nobody chose and the follower's loss of the microphone
// would belong to a selection no longer wanted, so that the window never said it retries.
std::string microphone_choice_for_lists(
    const std::string& saved, const DeviceView& old,
    const std::vector<devices::audio_sources::MicSource>& listed, bool translating) {
  namespace src = devices::audio_sources;
  if (!translating || saved != "default" ||
      old.selected_microphone >= old.microphone_choices.size()) {
    return saved;
  }
  const auto& in_use = old.microphone_choices[old.selected_microphone];
  if (std::holds_alternative<src::MicMissingDevice>(in_use)) return src::mic_source_setting(in_use);
  const auto* device = std::get_if<src::MicDevice>(&in_use);
  if (device == nullptr) return saved;
  const bool still_listed = std::ranges::any_of(listed, [&](const src::MicSource& m) {
    const auto* d = std::get_if<src::MicDevice>(&m);
    return d != nullptr && d->id == device->id;
  });
  return still_listed ? saved : src::mic_source_setting(in_use);
}

CatalogView catalog_view(AudioCatalog& c, const app::Settings& copy, const DeviceView& old,
                         bool translating, bool has_microphone) {
  namespace src = devices::audio_sources;
  const auto is_bus = [](const auto& x) {
    return std::holds_alternative<src::ListenMeetingBus>(x);
  };
  // The meeting bus is offered when the verified listen cable is the configured one, even
  // when the worker's list left it out.
  const auto& d = c.detection;
  const bool has_bus = std::any_of(c.listen_sources.begin(), c.listen_sources.end(), is_bus);
  if (d.listen_status.is_ready() && !d.listen_capture_id.empty() &&
      copy.windows_audio.listen_render_id == d.listen_render_id &&
      copy.windows_audio.listen_capture_id == d.listen_capture_id && !has_bus) {
    const auto at =
        c.listen_sources.empty() ? c.listen_sources.end() : c.listen_sources.begin() + 1;
    c.listen_sources.insert(at, src::ListenMeetingBus{});
  }

  // New selection; the helpers append a placeholder for a saved choice that is missing.
  const std::size_t mic_index = src::mic_source_choice_index(
      c.microphones,
      microphone_choice_for_lists(copy.mic_source, old, c.microphones, translating),
      c.default_microphone,
      old.microphone_choices);
  const std::size_t listen_index =
      src::listen_source_choice_index(c.listen_sources, copy.listen_source);
  auto output_choices = src::build_output_device_choices(c.outputs, c.default_output);
  const std::size_t output_index =
      src::device_choice_index(output_choices, copy.listen_output, old.output_choices);

  CatalogView next{
      .view = old, .mic = c.microphones.at(mic_index), .listen = c.listen_sources.at(listen_index)};
  std::optional<std::string> old_mic;
  if (old.selected_microphone < old.microphone_choices.size()) {
    old_mic = src::mic_source_setting(old.microphone_choices[old.selected_microphone]);
  }
  std::optional<std::string> old_output;
  if (old.selected_output < old.output_choices.size()) {
    old_output = old.output_choices[old.selected_output].value;
  }
  const std::string new_output = output_choices.at(output_index).value;

  next.mic_changed = old_mic != src::mic_source_setting(next.mic);
  const bool device = is_microphone_device(next.mic);
  if (next.mic_changed && translating) {
    next.view.speak_ok = false;
    if (device) next.mic_selection = src::mic_source_setting(next.mic);
  }
  // Idle, the microphone's use follows the lists whether or not its setting changed: a device
  // shown not connected while the server was away is listed again under the same setting, and a
  // start before the next tick (one that waited for the server's return) must find it usable.
  if (!translating) next.view.speak_ok = device && has_microphone;
  if (old_output != new_output) {
    next.output_preference = new_output;
    next.view.output_ok = false;
  }

  next.view.has_meeting_bus_choice =
      std::any_of(c.listen_sources.begin(), c.listen_sources.end(), is_bus);
  remember_present_devices(next.view, c.detection.devices);
  next.view.microphone_choices = std::move(c.microphones);
  next.view.listen_choices = std::move(c.listen_sources);
  next.view.output_choices = std::move(output_choices);
  next.view.selected_microphone = mic_index;
  next.view.selected_listen = listen_index;
  next.view.selected_output = output_index;
  next.view.devices_unreadable = false;
  // Idle, the source's use follows the lists, as the recovery tick's does: a start that comes
  // before the next tick (one that waited for the server's return) finds the meeting bus as
  // the lists offer it. A meeting's follower says whether its source is heard.
  if (!translating) next.view.listen_ok = idle_listen_usable(next.view);
  return next;
}

// The window's device state after a catalogue was applied. `listen_let_go`: the meeting's
// listen follower was asked for no source (the direction ended alone and its input was let go),
// so nothing connects to the chosen source however the lists show it.
void show_catalog_view(ui::AppWindow& window, const CatalogView& next, const app::Settings& copy,
                       bool translating, bool listen_let_go) {
  const DeviceView& view = next.view;
  set_idle_status_text(window, Notice(NoticeKind::devices_refreshed));
  refresh_audio_device_lists(window, view);
  show_virtual_device_names(window, view, copy.windows_audio);
  window.set_virtual_devices_missing(!view.virtual_mic_ready);
  window.show_microphone_label(
      Notice(NoticeKind::input_label, {devices::audio_sources::mic_source_notice(next.mic)}));
  window.set_listen_route_ready(listen_route_ready(view));
  if (translating) {
    if (next.mic_changed && is_microphone_device(next.mic) && !view.speak_ok) {
      window.show_session_status_text(Notice(NoticeKind::connecting_microphone));
    } else if (is_capturable(next.listen) && !view.listen_ok && !listen_let_go) {
      window.show_session_status_text(Notice(NoticeKind::connecting_source));
    }
  }
}

// The Listen start still owed waits for the entry the source follower was asked for. When the
// fresh lists name the same saved source by another entry (an application started again, under
// a new process), the follower is asked for that entry: the start would otherwise wait for good
// on a process that is gone, with no state of the chosen entry ever coming to end the wait.
void follow_awaited_listen_choice(const DevicesContext& dc, DeviceServices& s, bool translating) {
  namespace src = devices::audio_sources;
  const DeviceView& view = dc.devices;
  if (!translating || !s.source ||
      !dc.run_markers[velsor::index_of(velsor::Direction::Listen)].armed ||
      view.selected_listen >= view.listen_choices.size()) {
    return;
  }
  const src::ListenSource& chosen = view.listen_choices[view.selected_listen];
  const src::ListenSource asked = s.source->snapshot().selection;
  if (!is_capturable(chosen) || asked == chosen ||
      src::listen_source_setting(asked) != src::listen_source_setting(chosen)) {
    return;
  }
  if (auto requested = s.source->request_source_selection(chosen); !requested) {
    log::err("VELSOR_TAP {}", texts::log_text(requested.error()));
  }
}

}  // namespace

bool devices_unreadable(const Notice& error) {
  switch (error.kind()) {
    case NoticeKind::driver_identities_unreadable:
    case NoticeKind::audio_server_unreachable:
    case NoticeKind::audio_server_not_answering:
      return true;
    default:
      return false;
  }
}

namespace {

// While no meeting runs, lists the server's devices cannot be read for show none of them: the
// chosen microphone and output stay chosen, shown by the names they were last listed with as not
// connected (so the microphone is not marked usable beside speakers that are not), and the next
// lists that can be read show them again, chosen as before. The other side's sources stay as
// listed, but the meeting bus is one of the server's devices: it is shown not ready, and not
// usable, until lists that can be read offer it again. A meeting keeps its lists: its followers
// say what they hear.
void show_devices_unreadable(const DevicesContext& dc, DeviceServices& s, ui::AppWindow& window) {
  if (window.get_translating()) return;
  AudioCatalog none;
  none.microphones = {devices::audio_sources::MicOff{}};
  none.listen_sources = dc.devices.listen_choices;
  app::Settings copy = *dc.settings->lock();
  // The server's default microphone is named by the device it was, as a meeting names it when it
  // goes: with no server there is no default, and the row would say the microphone is off.
  copy.mic_source =
      microphone_choice_for_lists(copy.mic_source, dc.devices, none.microphones, true);
  CatalogView next = catalog_view(none, copy, dc.devices, false, s.microphone != nullptr);
  next.view.has_meeting_bus_choice = false;
  next.view.devices_unreadable = true;
  next.view.listen_ok = idle_listen_usable(next.view);
  // An idle follower holds no microphone; a saved "default" that no longer resolves leaves it so.
  if (next.mic_changed && s.microphone) {
    if (auto selected = s.microphone->select(next.mic_selection); !selected) {
      log::err("VELSOR_MIC {}", texts::log_text(selected.error()));
    }
  }
  dc.devices = next.view;
  refresh_audio_device_lists(window, dc.devices);
  window.show_microphone_label(
      Notice(NoticeKind::input_label, {devices::audio_sources::mic_source_notice(next.mic)}));
}

}  // namespace

void apply_audio_catalog(const DevicesContext& dc, DeviceServices& s, ui::AppWindow* window) {
  if (!dc.audio_catalog) return;
  auto message = dc.audio_catalog->take_latest();
  if (!message) return;
  if (!message->catalog) {
    apply_failed_catalog(dc.devices, message->catalog.error(), message->request, window);
    if (window && devices_unreadable(message->catalog.error())) {
      show_devices_unreadable(dc, s, *window);
    }
    return;
  }
  AudioCatalog& c = *message->catalog;
  // Whether the person asked for these lists (a refresh or a detection), before it is answered.
  const bool asked =
      window && (window->get_audio_refreshing() || window->get_catalog_refresh_requested());
  if (window) window->set_audio_refreshing(false);
  // A failure shown earlier (the server was away, say) is over: its notice goes, unless another
  // took its place.
  if (auto failed = std::exchange(dc.devices.catalog_failed_notice, std::nullopt);
      failed && window && window->shown_status_notice() == *failed) {
    window->show_status_notice({});
  }
  // So is the audio set-up's error it put up: the Hi-Fi Cable guide would go on saying the
  // devices cannot be read beside the devices it shows ready.
  if (auto failed = std::exchange(dc.devices.catalog_failed_setup_error, std::nullopt);
      failed && window && window->shown_audio_setup_error() == *failed) {
    window->show_audio_setup_error({});
  }
  if (window) apply_catalog_cables(dc, s, c, *window, asked);

  const app::Settings copy = *dc.settings->lock();
  const bool translating = window && window->get_translating();
  CatalogView next = catalog_view(c, copy, dc.devices, translating, s.microphone != nullptr);
  if (next.mic_changed && s.microphone) {
    if (auto selected = s.microphone->select(next.mic_selection); !selected) {
      log::err("VELSOR_MIC {}", texts::log_text(selected.error()));
    }
  }
  if (next.output_preference && s.output) {
    if (auto set = s.output->set_preference(*next.output_preference); !set) {
      log::err("VELSOR_OUTPUT {}", texts::log_text(set.error()));
    }
  }
  dc.devices = next.view;
  follow_awaited_listen_choice(dc, s, translating);
  const bool listen_let_go = s.source && std::holds_alternative<devices::audio_sources::ListenOff>(
                                             s.source->snapshot().selection);
  if (window) show_catalog_view(*window, next, copy, translating, listen_let_go);
  log::err("VELSOR_CATALOG applied request={}", message->request);
  if (window) run_deferred_start(copy, *window);
}

void install_audio_catalog(const DevicesContext& dc, ui::AppWindow& window,
                           AudioCatalogBuilder build) {
  if (!dc.device_services) dc.device_services = program_device_services(dc);
  if (auto worker = spawn_audio_catalog_worker(std::move(build)); worker) {
    dc.audio_catalog = std::move(*worker);
  } else {
    // The window runs without a worker: refreshes report the missing worker.
    log::err("VELSOR_CATALOG audio catalog worker: {}", worker.error().system_text);
    window.set_audio_refreshing(false);
    window.show_status_notice(thread_refused_notice(worker.error()));
  }
  const ui::AppWindowWeak weak = window.as_weak();
  // The results timer runs only while a catalogue is owed: a request starts it, and the tick
  // that finds nothing owed any more (its result, sent before the worker marks it answered, was
  // taken in that tick) stops it.
  QPointer<QTimer> results = new QTimer(QCoreApplication::instance());
  results->setInterval(kCatalogResultsPeriod);
  QObject::connect(results, &QTimer::timeout, [dc, weak, results] {
    const bool owed = dc.audio_catalog && dc.audio_catalog->build_owed();
    apply_audio_catalog(dc, *dc.device_services, weak.upgrade());
    if (!owed && results) results->stop();
  });
  if (dc.audio_catalog) {
    dc.audio_catalog->set_request_hook([results] {
      if (results && !results->isActive()) results->start();
    });
  }
  results->start();
  auto* refresh = new QTimer(QCoreApplication::instance());
  QObject::connect(
      refresh, &QTimer::timeout, [dc, weak] { catalog_refresh_tick(dc, weak.upgrade()); });
  refresh->start(kCatalogRefreshPeriod);
}

void install_audio_catalog(const DevicesContext& dc, ui::AppWindow& window) {
  if (!dc.applications) {
    dc.applications = std::make_shared<devices::audio_host::ApplicationList>(dc.host_path);
  }
  install_audio_catalog(
      dc, window, device_catalog_builder(dc.applications, static_cast<std::uint32_t>(getpid())));
}

void install_application_follower(const DevicesContext& dc, ui::AppWindow& window,
                                  std::shared_ptr<engine_loop::UiPoster> poster) {
  if (!dc.applications) {
    dc.applications = std::make_shared<devices::audio_host::ApplicationList>(dc.host_path);
  }
  // Each new list of the applications is a new catalogue; an installation asks for its own.
  const ui::AppWindowWeak weak = window.as_weak();
  dc.applications->set_on_change([dc, weak, poster = std::move(poster)] {
    (void)poster->post([dc, weak] {
      auto* w = weak.upgrade();
      if (w && dc.audio_catalog && !w->get_install_requested()) (void)dc.audio_catalog->request();
    });
  });
  window.on_source_picker_shown([dc](bool shown) {
    dc.devices.source_picker_shown = shown;
    follow_application_need(dc);
  });
  follow_application_need(dc);
}

namespace {

// The thread that starts the device-list watch.
constexpr std::string_view kDeviceListWatchThread = "velsor-device-list-watch";

// The watch on the server's devices and whether a start of it is under way. UI thread.
struct DeviceListWatch {
  std::unique_ptr<platform::DeviceWatch> watch;
  bool starting = false;
  // A watch lost the server, or a start of one could not reach it: the next watch that starts
  // hears it come back.
  bool server_lost = false;
};

// Starts the watch on a thread of its own unless one hears the server or is being started; the
// started watch is handed to the window's thread. A start that cannot reach the server, and one
// that reaches it again after it was lost, tell `view` when the server was seen away; the one
// that reaches it again also asks for fresh lists, as a change does: what the server made before
// the watch heard it (a microphone added after the lists that came while it started up) was
// heard by nobody, and those lists would stay as they were.
void start_device_list_watch(const std::shared_ptr<DeviceListWatch>& state, DeviceView& view,
                             const std::shared_ptr<engine_loop::UiPoster>& poster,
                             const platform::DeviceWatchStarter& starter,
                             std::function<void()> on_change) {
  if (state->starting || (state->watch && state->watch->connected())) return;
  if (state->watch) state->server_lost = true;
  state->starting = true;
  auto body = [state, &view, poster, starter, on_change = std::move(on_change)]() mutable {
    auto started = starter(on_change);
    // A watch the window never takes (the window has gone) stops here.
    (void)poster->post([state, &view, started = std::move(started), on_change]() mutable {
      state->starting = false;
      if (!started) {
        log::err("VELSOR_CATALOG {}", started.error());
        state->server_lost = true;
        view.server_absence_seen = std::chrono::steady_clock::now();
        return;
      }
      const bool back = std::exchange(state->server_lost, false);
      if (back) view.server_absence_seen = std::chrono::steady_clock::now();
      state->watch = std::move(*started);
      if (back) on_change();
    });
  };
  if (auto spawned =
          engine_loop::spawn_detached(std::string(kDeviceListWatchThread), std::move(body));
      !spawned) {
    state->starting = false;
    log::err("VELSOR_CATALOG device watch: {}", spawned.error().system_text);
  }
}

}  // namespace

void install_device_list_watch(const DevicesContext& dc, ui::AppWindow& window,
                               std::shared_ptr<engine_loop::UiPoster> poster,
                               platform::DeviceWatchStarter starter) {
  const ui::AppWindowWeak weak = window.as_weak();
  auto state = std::make_shared<DeviceListWatch>();
  // The watch's thread. Also while a meeting runs: lists that come before a follower's loss keep
  // the meeting's microphone as lists that come after it do. An installation asks for its own
  // catalogue.
  auto on_change = [dc, weak, poster, watched = std::weak_ptr<DeviceListWatch>(state)] {
    (void)poster->post([dc, weak, watched] {
      // A watch that no longer hears the server saw it go. A server restarted at once answers
      // the next list before it has made its cables again, and no list failed in between: that
      // list is read as the cables coming back, never as the person unplugging them.
      if (auto s = watched.lock(); s && s->watch && !s->watch->connected()) {
        dc.devices.cables_coming_back = true;
        dc.devices.server_absence_seen = std::chrono::steady_clock::now();
      }
      auto* w = weak.upgrade();
      if (w && dc.audio_catalog && !w->get_install_requested()) {
        (void)dc.audio_catalog->request();
      }
    });
  };
  start_device_list_watch(state, dc.devices, poster, starter, on_change);
  auto* again = new QTimer(QCoreApplication::instance());
  QObject::connect(
      again, &QTimer::timeout, [state, &view = dc.devices, poster, starter, on_change] {
        start_device_list_watch(state, view, poster, starter, on_change);
      });
  again->start(kCatalogRefreshPeriod);
}

}  // namespace velsor::program
