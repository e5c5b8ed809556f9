#include "devices/device_controllers.hpp"

#include <fmt/format.h>

#include <QCoreApplication>
#include <algorithm>
#include <variant>

#include "app/settings_bridge.hpp"
#include "devices/audio_catalog.hpp"
#include "velsor/app/io_notice.hpp"
#include "velsor/core/log.hpp"
#include "velsor/devices/audio_setup.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/engine_loop/background_job.hpp"
#include "velsor/program/startup_rules.hpp"
#include "velsor/texts/runtime_text.hpp"

namespace velsor::program {

namespace {

// The worker that detects the cables for the meeting-bus switch.
constexpr std::string_view kMeetingBusDetectionThread = "velsor-meeting-bus-detection";

class ProgramMicrophone final : public MicrophoneFollower {
 public:
  explicit ProgramMicrophone(devices::MicrophoneMonitor& m) : m_(m) {}
  Result<std::uint64_t, Notice> select(std::optional<std::string> selection) override {
    return m_.select(std::move(selection));
  }
  devices::MicrophoneStatus status() const override { return m_.status(); }

 private:
  devices::MicrophoneMonitor& m_;
};

class ProgramOutput final : public OutputFollower {
 public:
  explicit ProgramOutput(devices::OutputMonitor& m) : m_(m) {}
  Result<void, Notice> set_preference(const std::string& preference) override {
    return m_.set_preference(preference);
  }
  devices::OutputStatus status() const override { return m_.status(); }

 private:
  devices::OutputMonitor& m_;
};

class ProgramVirtualMic final : public VirtualMicFollower {
 public:
  explicit ProgramVirtualMic(devices::VirtualMicMonitor& m) : m_(m) {}
  devices::VirtualMicStatus status() const override { return m_.status(); }

 private:
  devices::VirtualMicMonitor& m_;
};

class ProgramSource final : public SourceFollower {
 public:
  explicit ProgramSource(sources::SourceControl& c) : c_(c) {}
  Result<std::uint64_t, Notice> request_source_selection(sources::ListenSource choice) override {
    return c_.request_source_selection(std::move(choice));
  }
  sources::SourceState snapshot() const override { return c_.snapshot(); }

 private:
  sources::SourceControl& c_;
};

QVariantList text_rows(const std::vector<std::string>& labels) {
  QVariantList rows;
  rows.reserve(static_cast<qsizetype>(labels.size()));
  for (const auto& label : labels) rows.push_back(qtext(label));
  return rows;
}

// What names a listen choice's row from one list to the next: an application by its process
// (an application started again is another entry), every other choice by its saved value.
QString listen_choice_key(const sources::ListenSource& choice) {
  if (const auto* app = std::get_if<sources::ListenApp>(&choice)) {
    return QString::fromStdString(
        fmt::format("pid:{}:{}", app->pid, app->start_time ? *app->start_time : 0));
  }
  return QString::fromStdString(sources::listen_source_setting(choice));
}

bool valid_index(int index, std::size_t size) {
  return index >= 0 && static_cast<std::size_t>(index) < size;
}

// The window's flags after a change of one of the three choices.
void show_route_flags(ui::AppWindow& window, const DeviceView& view) {
  window.set_speak_available(view.speak_ok);
  window.set_listen_available(view.listen_ok);
  window.set_listen_route_ready(listen_route_ready(view));
}

}  // namespace

std::shared_ptr<DeviceServices> program_device_services(
    const DevicesContext& dc, std::shared_ptr<engine_loop::UiPoster> poster) {
  auto s = std::make_shared<DeviceServices>();
  if (dc.microphone) s->microphone = std::make_shared<ProgramMicrophone>(*dc.microphone);
  if (dc.output) s->output = std::make_shared<ProgramOutput>(*dc.output);
  if (dc.virtual_mic) s->virtual_mic = std::make_shared<ProgramVirtualMic>(*dc.virtual_mic);
  if (dc.source_control) s->source = std::make_shared<ProgramSource>(*dc.source_control);
  s->detect = [] { return devices::detect(); };
  s->poster = std::move(poster);
  s->spawn_detached = [](std::move_only_function<void()> body) {
    return engine_loop::spawn_detached(std::string(kMeetingBusDetectionThread), std::move(body));
  };
  s->routes = devices::DeviceContext::process().routes;
  return s;
}

platform::IoResult<void> save_settings_logged(const DevicesContext& dc,
                                              const app::Settings& settings) {
  auto saved = dc.settings_store->save(settings);
  if (!saved) log::err("VELSOR_SETTINGS save failed: {}", saved.error().message);
  return saved;
}

bool is_microphone_device(const sources::MicSource& choice) {
  return std::holds_alternative<sources::MicDevice>(choice);
}

bool is_capturable(const sources::ListenSource& choice) {
  return std::holds_alternative<sources::ListenApp>(choice) ||
         std::holds_alternative<sources::ListenMeetingBus>(choice) ||
         std::holds_alternative<sources::ListenSystem>(choice);
}

bool idle_listen_usable(const DeviceView& view) {
  // Every source, the system's own output as well, is captured through the audio server.
  if (view.devices_unreadable || view.selected_listen >= view.listen_choices.size()) return false;
  const auto& chosen = view.listen_choices[view.selected_listen];
  return is_capturable(chosen) && (!std::holds_alternative<sources::ListenMeetingBus>(chosen) ||
                                   view.has_meeting_bus_choice);
}

std::string listen_choice_label(const sources::ListenSource& choice, bool english,
                                bool meeting_bus_recommended) {
  return texts::render(sources::listen_source_notice(choice, meeting_bus_recommended), english);
}

void refresh_audio_device_lists(ui::AppWindow& window, const DeviceView& view) {
  const bool english = window.get_english_ui();
  // Devices are plugged in and pulled out, and applications start and quit, while a list is
  // open: each row is named by its choice, so that the rows that stay stay where the keyboard is.
  std::vector<std::string> labels;
  QStringList keys;
  for (const auto& m : view.microphone_choices) {
    labels.push_back(texts::render(sources::mic_source_notice(m), english));
    keys.push_back(QString::fromStdString(sources::mic_source_setting(m)));
  }
  window.microphone_options_model()->replace_with_keys(text_rows(labels), keys);
  labels.clear();
  keys.clear();
  for (const auto& s : view.listen_choices) {
    labels.push_back(listen_choice_label(s, english, view.has_meeting_bus_choice));
    keys.push_back(listen_choice_key(s));
  }
  window.source_options_model()->replace_with_keys(text_rows(labels), keys);
  labels.clear();
  keys.clear();
  for (const auto& o : view.output_choices) {
    labels.push_back(texts::render(o.label, english));
    keys.push_back(QString::fromStdString(o.value));
  }
  window.output_options_model()->replace_with_keys(text_rows(labels), keys);
  window.set_microphone_index(static_cast<int>(view.selected_microphone));
  window.set_source_index(static_cast<int>(view.selected_listen));
  window.set_output_index(static_cast<int>(view.selected_output));
  window.set_speak_available(view.speak_ok);
  window.set_listen_available(view.listen_ok);
  window.set_output_available(view.output_ok);
  show_audio_server_away(window, view);
}

void show_audio_server_away(ui::AppWindow& window, const DeviceView& view) {
  const bool away = audio_server_away(view, std::chrono::steady_clock::now());
  window.set_audio_server_away(away);
  if (away && window.get_installing_virtual_devices()) window.show_install_prompt(false);
}

Notice virtual_device_name(const std::string& id,
                           const std::vector<std::pair<std::string, std::string>>& devices,
                           const texts::ListedDeviceNames& listed) {
  if (id.empty()) return Notice(NoticeKind::not_configured);
  for (const auto& [device_id, name] : devices) {
    if (device_id == id) return texts::verbatim_notice(name);
  }
  return texts::disconnected_device_notice(listed, id);
}

void remember_present_devices(DeviceView& view, const std::vector<audio::AudioDevice>& devices) {
  view.present_devices.clear();
  view.present_devices.reserve(devices.size());
  for (const auto& d : devices) view.present_devices.emplace_back(d.id, d.name);
  texts::remember_device_names(view.listed_device_names, devices);
}

void show_virtual_device_names(ui::AppWindow& window, const DeviceView& view,
                               const app::WindowsAudioRoutes& routes) {
  const auto& present = view.present_devices;
  const auto& listed = view.listed_device_names;
  window.show_virtual_mic_name(virtual_device_name(routes.speak_capture_id, present, listed));
  if (!routes.listen_render_id.empty() && window.get_source_is_meeting_bus()) {
    window.show_meeting_bus_name(virtual_device_name(routes.listen_render_id, present, listed));
  } else {
    window.show_meeting_bus_name(Notice(NoticeKind::headphones_capture));
  }
}

void set_idle_status_text(ui::AppWindow& window, Notice text) {
  // A start that prepares the audio or waits for the devices says so until it goes on; one that
  // waits for the lists being applied is answered by them (it goes on, or is dropped and the
  // line says what the lists did).
  if (window.get_translating() ||
      (window.get_start_pending() && !window.get_start_after_refresh())) {
    return;
  }
  // An outcome the user must still see stays until a meeting starts again.
  switch (window.get_session_state()) {
    case ui::SessionState::Stopped:
    case ui::SessionState::Failed:
    case ui::SessionState::ConfigError:
    case ui::SessionState::AccessFailed:
      return;
    default:
      break;
  }
  window.show_session_status_text(std::move(text));
}

bool device_matches_selection(const sources::MicSource& choice,
                              const devices::MicrophoneStatus& status, bool translating) {
  const auto* device = std::get_if<sources::MicDevice>(&choice);
  if (!translating || !device) return device != nullptr;
  return status.selection == sources::mic_source_setting(choice) && status.ready;
}

std::size_t append_meeting_bus_choice(DeviceView& view) {
  view.listen_choices.emplace_back(sources::ListenMeetingBus{});
  return view.listen_choices.size() - 1;
}

void microphone_selected(const DevicesContext& dc, DeviceServices& s, ui::AppWindow* window,
                         int index) {
  DeviceView& view = dc.devices;
  if (!valid_index(index, view.microphone_choices.size())) return;
  const auto next = view.microphone_choices[static_cast<std::size_t>(index)];
  // A saved "default" is shown on the row of the device it resolves to: that row picked names
  // the device itself, which stays chosen when the system's default moves later. Only the row
  // already chosen under the setting already saved is no change.
  const bool saved_already = dc.settings->lock()->mic_source == sources::mic_source_setting(next);
  if (saved_already && view.selected_microphone == static_cast<std::size_t>(index)) return;
  const bool translating = window && window->get_translating();
  const bool device = is_microphone_device(next);
  std::optional<Notice> error;
  if (s.microphone) {
    // While idle the follower holds no explicit selection: the start path opens the device.
    std::optional<std::string> selection;
    if (translating && device) selection = sources::mic_source_setting(next);
    if (auto selected = s.microphone->select(std::move(selection)); !selected) {
      error = selected.error();
    }
  } else {
    error = Notice(NoticeKind::microphone_worker_missing);
  }
  view.selected_microphone = static_cast<std::size_t>(index);
  // A running speak direction keeps running while the follower switches devices; the recovery
  // timer marks the side usable once the follower reports the new device.
  view.speak_ok = !translating && device && s.microphone != nullptr;
  platform::IoResult<void> saved;
  {
    auto settings = dc.settings->lock();
    settings->mic_source = sources::mic_source_setting(next);
    saved = save_settings_logged(dc, *settings);
  }
  if (!window) return;
  // The follower's refusal, the more pressing, is the one left standing.
  show_settings_save(*window, saved);
  if (error) window->show_status_notice(std::move(*error));
  window->show_microphone_label(
      Notice(NoticeKind::input_label, {sources::mic_source_notice(next)}));
  show_route_flags(*window, view);
}

void output_selected(const DevicesContext& dc, DeviceServices& s, ui::AppWindow* window,
                     int index) {
  DeviceView& view = dc.devices;
  if (!valid_index(index, view.output_choices.size())) return;
  const auto next = view.output_choices[static_cast<std::size_t>(index)];
  if (view.selected_output < view.output_choices.size() &&
      view.output_choices[view.selected_output].value == next.value) {
    return;
  }
  std::optional<Notice> error;
  if (s.output) {
    if (auto set = s.output->set_preference(next.value); !set) {
      error = set.error();
    }
  } else {
    error = Notice(NoticeKind::output_worker_missing);
  }
  view.selected_output = static_cast<std::size_t>(index);
  // Usable again once the recovery timer sees the follower ready on the new output.
  view.output_ok = false;
  platform::IoResult<void> saved;
  {
    auto settings = dc.settings->lock();
    settings->listen_output = next.value;
    saved = save_settings_logged(dc, *settings);
  }
  if (!window) return;
  window->set_output_available(false);
  window->set_listen_route_ready(listen_route_ready(view));
  show_settings_save(*window, saved);
  if (error) {
    window->show_status_notice(std::move(*error));
  } else {
    // A switch during another one keeps the line from before the first.
    if (window->shown_session_status_text() != Notice(NoticeKind::switching_output))
      view.status_before_output_switch = window->shown_session_status_text();
    window->show_session_status_text(Notice(NoticeKind::switching_output));
  }
}

void source_selected(const DevicesContext& dc, DeviceServices& s, ui::AppWindow* window,
                     int index) {
  DeviceView& view = dc.devices;
  if (window && window->get_audio_preparing()) {
    window->set_source_index(static_cast<int>(view.selected_listen));
    return;
  }
  if (!valid_index(index, view.listen_choices.size())) return;
  const sources::ListenSource next = view.listen_choices[static_cast<std::size_t>(index)];
  const auto& commands = dc.command_path->commands;

  // The running listen direction ends at once; the recovery timer restarts it under this
  // generation once the new source is ready, unless another command overtakes it.
  const std::uint64_t generation = commands.counter(velsor::Direction::Listen)->fetch_add(1) + 1;
  (void)engine_loop::send(commands,
                          engine_loop::StopCommand{velsor::Direction::Listen},
                          velsor::Direction::Listen,
                          generation);

  const bool translating = window && window->get_translating();
  const bool capturable = is_capturable(next);
  engine_loop::PendingStart& marker = dc.run_markers[velsor::index_of(velsor::Direction::Listen)];
  marker.generation = generation;
  marker.armed = translating && capturable && view.output_ok;

  std::optional<Notice> error;
  if (s.source) {
    // While idle, and while no restart can follow, the source is released rather than opened.
    auto requested = s.source->request_source_selection(marker.armed ? next : sources::ListenOff{});
    if (!requested) {
      error = requested.error();
      marker.disarm();
    }
  } else {
    error = Notice(NoticeKind::source_worker_missing);
    marker.disarm();
  }

  view.selected_listen = static_cast<std::size_t>(index);
  const bool is_meeting_bus = std::holds_alternative<sources::ListenMeetingBus>(next);
  view.listen_ok = s.source != nullptr && !translating && idle_listen_usable(view);

  app::WindowsAudioRoutes routes;
  platform::IoResult<void> saved;
  {
    auto settings = dc.settings->lock();
    settings->listen_source = sources::listen_source_setting(next);
    settings->listen_source_user_selected = true;
    settings->windows_hifi_default_applied = true;
    settings->windows_meeting_speaker_default_applied = true;
    routes = settings->windows_audio;
    saved = save_settings_logged(dc, *settings);
  }
  // An application chosen keeps its list followed; another source lets it go once the picker
  // closes.
  follow_application_need(dc);
  if (!window) return;
  window->set_source_is_meeting_bus(is_meeting_bus);
  show_virtual_device_names(*window, view, routes);
  window->set_listen_available(view.listen_ok);
  if (view.virtual_mic_ready && view.speak_ok) {
    window->set_listen_route_ready(true);
  } else {
    const bool ready = view.output_ok && view.listen_ok;
    window->set_listen_route_ready(ready);
    if (!ready && !dc.run_markers[0].armed && !dc.run_markers[1].armed) {
      window->set_translating(false);
    }
  }
  show_settings_save(*window, saved);
  if (error) {
    window->show_status_notice(std::move(*error));
  } else if (translating && capturable) {
    window->show_session_status_text(Notice(NoticeKind::connecting_source));
  }
}

void volume_changed(const DevicesContext& dc, ui::AppWindow* window, int percent) {
  const auto volume = static_cast<std::uint32_t>(std::clamp(percent, 0, 100));
  // The volume takes effect at once, saved or not.
  if (dc.playbacks[velsor::index_of(velsor::Direction::Listen)]) {
    dc.playbacks[velsor::index_of(velsor::Direction::Listen)]->set_volume(volume);
  }
  std::optional<platform::IoError> error;
  {
    auto settings = dc.settings->lock();
    settings->speaker_volume = volume;
    if (auto saved = dc.settings_store->save(*settings); !saved) error = saved.error();
  }
  if (!window) return;
  std::optional<Notice> failure;
  if (error) failure = app::io_error_notice(*error);
  show_save_outcome(*window, NoticeKind::volume_save_failed, std::move(failure));
}

void use_system_audio(const DevicesContext& dc, ui::AppWindow& window) {
  if (window.get_translating() || window.get_venue_running() || window.get_audio_preparing() ||
      !window.get_source_is_meeting_bus()) {
    return;
  }
  const auto& choices = dc.devices.listen_choices;
  const auto found = std::find_if(choices.begin(), choices.end(), [](const auto& c) {
    return std::holds_alternative<sources::ListenSystem>(c);
  });
  if (found == choices.end()) return;
  const int index = static_cast<int>(found - choices.begin());
  window.set_source_index(index);
  window.invoke_source_selected(index);
}

namespace {

bool meeting_bus_switch_allowed(ui::AppWindow& window) {
  return !window.get_translating() && !window.get_venue_running() &&
         !window.get_audio_preparing() && window.get_meeting_bus_verified();
}

void show_meeting_bus_failure(ui::AppWindow& window, const Notice& notice) {
  window.show_audio_setup_error(notice);
  window.show_status_notice(notice);
}

}  // namespace

void use_meeting_bus(const DevicesContext& dc, DeviceServices& s, ui::AppWindow& window) {
  if (!meeting_bus_switch_allowed(window)) return;
  if (!s.routes || !s.detect || !s.poster || !s.spawn_detached) {
    show_meeting_bus_failure(window, Notice(NoticeKind::audio_routes_unavailable));
    return;
  }
  // Newer than every answer still on its way: those are dropped when they come.
  const std::uint64_t request = ++dc.devices.meeting_bus_request;
  auto started = s.spawn_detached([detect = s.detect,
                                   poster = s.poster,
                                   dc,
                                   services = std::weak_ptr<DeviceServices>(dc.device_services),
                                   weak = window.as_weak(),
                                   request]() mutable {
    devices::DetectResult detection = detect();
    (void)poster->post([dc, services, weak, request, detection = std::move(detection)]() mutable {
      auto* w = weak.upgrade();
      auto s = services.lock();
      if (w == nullptr || !s) return;
      adopt_meeting_bus(dc, *s, *w, request, std::move(detection));
    });
  });
  if (!started) show_meeting_bus_failure(window, thread_refused_notice(started.error()));
}

void adopt_meeting_bus(const DevicesContext& dc, DeviceServices& s, ui::AppWindow& window,
                       std::uint64_t request, devices::DetectResult detection) {
  if (request != dc.devices.meeting_bus_request || !meeting_bus_switch_allowed(window)) return;
  // The store takes the settings lock for each read and save only: nothing of it is held when
  // the source handler below takes it again. The meeting bus chosen is in force for the run
  // whether or not settings.toml takes it, as the source picker's choices are: refused, it is
  // said unsaved until a save writes the file.
  AudioSettingsStore store(dc.settings, dc.settings_store, RefusedSave::kept);
  auto audio = store.load();
  const std::expected<void, Notice> adopted = devices::audio_setup::select_meeting_bus(
      audio, store, *s.routes, [&detection] { return detection; });
  if (!adopted) {
    show_meeting_bus_failure(window, adopted.error());
    return;
  }
  show_audio_saves(window, store.written());
  DeviceView& view = dc.devices;
  view.has_meeting_bus_choice = true;
  const auto found =
      std::find_if(view.listen_choices.begin(), view.listen_choices.end(), [](const auto& c) {
        return std::holds_alternative<sources::ListenMeetingBus>(c);
      });
  const std::size_t index = found != view.listen_choices.end()
                                ? static_cast<std::size_t>(found - view.listen_choices.begin())
                                : append_meeting_bus_choice(view);
  refresh_audio_device_lists(window, view);
  window.set_source_index(static_cast<int>(index));
  window.invoke_source_selected(static_cast<int>(index));
}

void refresh_audio_devices(const DevicesContext& dc, ui::AppWindow& window) {
  // A press while the refresh asked for before is still being built (a double click, the key
  // pressed twice) joins it: a second request would drop that build's lists and ask the audio
  // server for every device again, and the lists would come only after both. A device that
  // changes meanwhile is followed by its follower's own request.
  if (window.get_audio_refreshing() && dc.audio_catalog && dc.audio_catalog->build_owed()) return;
  std::expected<std::uint64_t, Notice> requested =
      std::unexpected(Notice(NoticeKind::catalog_worker_missing));
  if (dc.audio_catalog) {
    if (auto sent = request_audio_catalog(*dc.audio_catalog); sent) {
      requested = *sent;
    } else {
      requested = std::unexpected(sent.error());
    }
  }
  if (requested) {
    window.set_audio_refreshing(true);
    window.show_audio_setup_error({});
    set_idle_status_text(window, Notice(NoticeKind::refreshing_devices));
    return;
  }
  const Notice& error = requested.error();
  window.set_audio_refreshing(false);
  window.set_catalog_refresh_requested(false);
  window.show_catalog_error_text(error);
  window.show_audio_setup_error(error);
  window.show_status_notice(error);
}

void release_direction_input(const DevicesContext& dc, DeviceServices& s, ui::AppWindow* window,
                             bool speak_side) {
  if (speak_side) {
    dc.run_markers[velsor::index_of(velsor::Direction::Speak)].disarm();
    if (s.microphone) (void)s.microphone->select(std::nullopt);
    if (window) window->set_microphone_level(0.0F);
    return;
  }
  dc.run_markers[velsor::index_of(velsor::Direction::Listen)].disarm();
  if (s.source) (void)s.source->request_source_selection(sources::ListenOff{});
}

void install_device_controllers(const DevicesContext& dc, ui::AppWindow& window) {
  if (!dc.device_services) dc.device_services = program_device_services(dc);
  std::shared_ptr<DeviceServices> services = dc.device_services;
  const ui::AppWindowWeak weak = window.as_weak();
  window.on_microphone_selected([dc, services, weak](int index) {
    microphone_selected(dc, *services, weak.upgrade(), index);
  });
  window.on_output_selected(
      [dc, services, weak](int index) { output_selected(dc, *services, weak.upgrade(), index); });
  window.on_source_selected(
      [dc, services, weak](int index) { source_selected(dc, *services, weak.upgrade(), index); });
  window.on_output_volume_changed(
      [dc, weak](int percent) { volume_changed(dc, weak.upgrade(), percent); });
  window.on_use_hifi_cable_source([dc, weak] {
    if (auto* w = weak.upgrade()) use_system_audio(dc, *w);
  });
  window.on_select_meeting_bus_source([dc, services, weak] {
    if (auto* w = weak.upgrade()) use_meeting_bus(dc, *services, *w);
  });
  window.on_refresh_audio_devices([dc, weak] {
    if (auto* w = weak.upgrade()) refresh_audio_devices(dc, *w);
  });
  window.on_input_monitoring_changed([dc, services, weak](bool speak_side) {
    release_direction_input(dc, *services, weak.upgrade(), speak_side);
  });
  window.on_quit_application([] { QCoreApplication::quit(); });
}

}  // namespace velsor::program
