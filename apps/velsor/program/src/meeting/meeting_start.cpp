#include "meeting/meeting_start.hpp"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <utility>
#include <variant>

#include "account/account_actions.hpp"
#include "app/settings_bridge.hpp"
#include "app/window_bridge.hpp"
#include "meeting/meeting_stop.hpp"
#include "velsor/account/start_gate.hpp"
#include "velsor/app/archive_listing.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/app/io_notice.hpp"
#include "velsor/app/rtc_installation.hpp"
#include "velsor/core/log.hpp"
#include "velsor/devices/audio_setup.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/hifi_format.hpp"
#include "velsor/engine_loop/background_job.hpp"
#include "velsor/engine_loop/ready_reporting.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/start/direction_start.hpp"
#include "velsor/workers/audio_setup_workers.hpp"

namespace velsor::program {

namespace {

namespace sources = devices::audio_sources;
namespace audio_setup = devices::audio_setup;

constexpr std::string_view kMeetingBus = "meeting-bus";
bool key_present(const providers::ProviderCredentials& keys, provider_wire::ProviderKind service) {
  switch (service) {
    case provider_wire::ProviderKind::DoubaoAst:
      return keys.doubao.has_value();
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return keys.gemini.has_value();
    case provider_wire::ProviderKind::OpenAiTranslate:
      return keys.openai.has_value();
    case provider_wire::ProviderKind::QwenLiveTranslate:
      return keys.dashscope.has_value();
  }
  return false;
}

std::string native_name(std::string_view code) {
  const auto* info = catalog::find_language(code);
  return std::string(info ? info->native_name : code);
}

// A start that can no longer go on: nothing of it stays busy.
void clear_pending_start(ui::AppWindow& w) {
  w.set_start_pending(false);
  w.set_audio_preparing(false);
  w.set_device_check_running(false);
  w.set_translating(false);
  w.show_session_status_text(Notice(NoticeKind::ready_status));
  w.set_session_state(ui::SessionState::Idle);
}

void refuse_start(ui::AppWindow& w, account::StartRefusal refusal) {
  w.set_translating(false);
  w.show_session_status_text(Notice(NoticeKind::ready_status));
  w.set_session_state(ui::SessionState::Idle);
  w.show_status_notice(account::start_refusal_notice(refusal));
  open_refusal_dialog(w, refusal);
}

}  // namespace

void open_refusal_dialog(ui::AppWindow& w, account::StartRefusal refusal) {
  switch (refusal) {
    case account::StartRefusal::UpgradeRequired:
      w.set_update_dialog_visible(true);
      break;
    case account::StartRefusal::SignInRequired:
      w.set_sign_in_dialog_visible(true);
      w.invoke_refresh_sign_in_options();
      break;
    case account::StartRefusal::InsufficientBalance:
      w.open_account_settings();
      show_account_notice(w, Notice(NoticeKind::top_up_on_web));
      w.invoke_refresh_account();
      break;
    case account::StartRefusal::PersonalKeyRequired:
      // Opens the key dialog on the Qwen workspace in force.
      w.set_active_voice_id(w.get_qwen_workspace_id());
      w.set_prestart_passed(true);
      break;
    case account::StartRefusal::PriceUnavailable:
    case account::StartRefusal::Admitted:
      break;
  }
}

namespace {

// The language tags the transcript puts before each caption's second line (the own captions'
// translation, the other side's original): the codes of the languages this meeting translates
// between, upper-cased, so a tag names the language its line is in whichever languages were
// chosen. In the window's order: speak source, speak target, listen source, listen target.
void show_caption_language_tags(ui::AppWindow& w, const catalog::MeetingLanguages& languages) {
  const auto speak = languages.speak();
  const auto listen = languages.listen();
  QVariantList tags;
  for (const std::string_view code : {speak.source, speak.target, listen.source, listen.target})
    tags.push_back(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())).toUpper());
  w.caption_language_tags_model()->replace(tags);
  w.set_caption_language_tags_shown(true);
}

// Opens the meeting's archive session and points the engine commands at it; a session that
// cannot be opened is reported and the meeting goes on without one.
void begin_archive_session(const MeetingContext& mc, ui::AppWindow& w,
                           const catalog::MeetingLanguages& langs, bool personal,
                           provider_wire::ProviderKind service) {
  const auto& commands = mc.command_path->commands;
  commands.set_archive_context(std::nullopt);
  if (!mc.history) return;
  const auto service_text = session_service_text(personal, service);
  const auto language_text = session_language_text(langs, service, w.get_english_ui());
  const auto speak = langs.speak();
  const auto listen = langs.listen();
  platform::IoResult<void> begun;
  std::optional<std::string> current;
  {
    auto archive = app::lock_shared_history(mc.history);
    if (service == provider_wire::ProviderKind::QwenLiveTranslate) {
      begun =
          archive->begin_meeting_with_listen(service_text,
                                             language_text,
                                             app::QwenMeetingLanguages{std::string(speak.source),
                                                                       std::string(speak.target),
                                                                       std::string(listen.source),
                                                                       std::string(listen.target)});
    } else {
      begun = archive->begin_meeting(
          service_text, language_text, std::string(speak.source), std::string(speak.target));
    }
    if (begun) current = archive->current();
  }
  // The window is told with the archive's lock released.
  if (!begun) {
    log::err("VELSOR_ARCHIVE begin failed: {}",
             provider_wire::redact_credentials(begun.error().message));
    w.show_history_notice(
        Notice(NoticeKind::session_save_failed, {app::io_error_notice(begun.error())}));
    return;
  }
  commands.set_archive_context(std::move(current));
  // The meeting is in the history from its start.
  refresh_history_list(w, mc.history);
}

// Asks the direction's input worker to (re)open its input; what the window shows when it
// cannot.
std::optional<Notice> reopen_input(const MeetingContext& mc, velsor::Direction d,
                                   const std::optional<std::string>& microphone,
                                   const sources::ListenSource& listen) {
  if (d == velsor::Direction::Speak) {
    if (!mc.microphone) return Notice(NoticeKind::microphone_worker_missing);
    if (auto selected = mc.microphone->select(microphone); !selected) return selected.error();
    return std::nullopt;
  }
  if (!mc.source_control) return Notice(NoticeKind::source_worker_missing);
  if (auto selected = mc.source_control->request_source_selection(listen); !selected) {
    return selected.error();
  }
  return std::nullopt;
}

// Whether a meeting that starts while its microphone is away (unplugged, or not listed by the
// server yet) still takes the person's voice: the speak direction is then armed as for a
// microphone that opens slowly, and starts once the microphone follower reports the device
// ready, instead of the meeting staying without it until a Stop and a Start. Not when the person
// turned the microphone off, when the virtual microphone is missing (the meeting could not hear
// the translation), nor on the managed meeting transport, whose one meeting is created with the
// directions of its start. A virtual microphone reopening just after the audio server came back
// (the start's own audio preparation can make it reopen once more) is not missing: the direction
// waits for it as for the microphone.
bool speak_waits_for_microphone(const DeviceView& view, const std::string& mic_setting,
                                bool shared_meeting) {
  const bool virtual_mic_coming =
      view.virtual_mic_ready || server_recently_away(view, std::chrono::steady_clock::now());
  const bool speak_ready = view.virtual_mic_ready && view.speak_ok;
  return virtual_mic_coming && !speak_ready && !shared_meeting &&
         mic_setting != sources::mic_source_setting(sources::MicOff{});
}

// The microphone a waiting speak direction asks the follower for: the chosen device that is
// listed but not open yet (the audio server has just come back, and the lists show it before
// the follower has reopened it: no later list changes the choice, so nothing else would ask for
// it), or the saved device that is away, which the follower retries until it is back (the window
// names it meanwhile); none while the system has no default microphone, whose choice the device
// lists make once one appears.
std::optional<std::string> awaited_microphone(const DeviceView& view) {
  if (auto listed = current_mic_selection(view)) return listed;
  if (view.selected_microphone >= view.microphone_choices.size()) return std::nullopt;
  const auto& chosen = view.microphone_choices[view.selected_microphone];
  if (!std::holds_alternative<sources::MicMissingDevice>(chosen)) return std::nullopt;
  return sources::mic_source_setting(chosen);
}

// Whether a meeting that starts while the person's headphones are away (unplugged, or still
// being opened) still plays the other side to them: the listen direction is then armed with its
// source opened, and starts once the output follower reports the chosen output ready, instead
// of the meeting staying without that side until a Stop and a Start. Only for a source that can
// be heard (not Off, nor an application that is not running), and not on the managed meeting
// transport, whose one meeting is created with the directions of its start.
bool listen_waits_for_output(const DeviceView& view, bool shared_meeting) {
  return !view.output_ok && view.listen_ok && !shared_meeting &&
         view.selected_listen < view.listen_choices.size();
}

}  // namespace

std::optional<std::string> current_mic_selection(const DeviceView& view) {
  if (view.selected_microphone >= view.microphone_choices.size()) return std::nullopt;
  const auto* device =
      std::get_if<sources::MicDevice>(&view.microphone_choices[view.selected_microphone]);
  if (!device) return std::nullopt;
  return fmt::format("uid:{}", device->id);
}

app::ArchivedService session_service_text(bool personal, provider_wire::ProviderKind service) {
  return app::archived_service(
      app::SessionMode::meeting,
      personal ? app::ServiceAccess::personal : app::ServiceAccess::managed,
      service);
}

std::string session_language_text(const catalog::MeetingLanguages& languages,
                                  provider_wire::ProviderKind service, bool english) {
  const auto speak = languages.speak();
  if (service == provider_wire::ProviderKind::QwenLiveTranslate) {
    const auto listen = languages.listen();
    return app::separate_languages_text(
        speak.source, speak.target, listen.source, listen.target, english);
  }
  return fmt::format("{} ⇄ {}", native_name(speak.source), native_name(speak.target));
}

MeetingStartServices real_meeting_start_services(std::shared_ptr<engine_loop::UiPoster> poster,
                                                 ui::AppWindowWeak window) {
  MeetingStartServices services;
  services.poster = poster;
  services.spawn_detached = [](std::move_only_function<void()> body) {
    return engine_loop::spawn_detached(std::string(workers::kAudioPreflightThread),
                                       std::move(body));
  };
  services.prepare_audio = [] { return devices::configure_hifi_cable(std::nullopt); };
  services.run_later = [](std::chrono::milliseconds delay, std::function<void()> body) {
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(body));
  };
  services.start_prefetch = [poster, window](const account::AccountService& service,
                                             std::shared_ptr<account::MeetingStartContext>
                                                 start,
                                             bool probe_node,
                                             provider_wire::ProviderKind provider) {
    engine_loop::JobRequest<bool> request =
        [service,
         start = std::move(start),
         probe_node,
         provider]() -> async::Task<engine_loop::JobResult<bool>> {
      auto prefetch = account::prefetch_session_route(
          service, start, probe_node, provider, app::rtc_meeting_transport_enabled());
      auto done = co_await std::move(prefetch);
      (void)done;  // the start itself reads the account again
      co_return true;
    };
    engine_loop::spawn_background_job<bool>(
        poster, window, std::move(request), [](ui::AppWindow&, engine_loop::JobResult<bool>) {});
  };
  return services;
}

namespace {

void begin_start(const MeetingContext& mc, ui::AppWindow& w, const MeetingStartServices& services);

// Whether the devices this start needs are still coming back after the audio server went away.
bool start_waits_for_devices(const MeetingContext& mc, const MeetingStartServices& services) {
  const bool on_meeting_bus = mc.settings->lock()->listen_source == kMeetingBus;
  return devices_recovering(mc.devices, on_meeting_bus, services.now());
}

// One look of a start that waits for its devices: it goes on once they are back or its wait is
// over (then it fails with the words of a start without them), and ends silently once the
// window's Stop moved the serial on or took the start down, or the person left the meeting page
// or signed out meanwhile.
void look_for_devices(const MeetingContext& mc, const ui::AppWindowWeak& window,
                      const MeetingStartServices& services, int serial,
                      std::chrono::steady_clock::time_point pressed) {
  auto* w = window.upgrade();
  if (!w || !w->get_start_pending() || w->get_start_request_serial() != serial) return;
  const auto waited = services.now() - pressed;
  if (start_waits_for_devices(mc, services) && waited < kStartWaitForDevices) {
    services.run_later(kStartDeviceLookPeriod, [mc, window, services, serial, pressed] {
      look_for_devices(mc, window, services, serial, pressed);
    });
    return;
  }
  w->set_start_pending(false);
  if (!w->get_signed_in() || w->get_current_page() != ui::WindowPage::Meeting) {
    clear_pending_start(*w);
    return;
  }
  log::err("VELSOR_START phase=waited_for_devices elapsed_ms={}",
           std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
  // As the start control left it at the click.
  w->set_translating(true);
  w->show_session_status_text(Notice(NoticeKind::connecting));
  w->set_session_state(ui::SessionState::Connecting);
  begin_start(mc, *w, services);
}

// A start pressed while the devices come back holds, the page saying it prepares the audio; the
// serial it holds under is what the window's Stop moves on.
void wait_for_devices(const MeetingContext& mc, ui::AppWindow& w,
                      const MeetingStartServices& services) {
  log::err("VELSOR_START phase=waits_for_devices");
  w.set_translating(false);
  const int serial = w.get_start_request_serial() + 1;
  w.set_start_request_serial(serial);
  w.set_start_pending(true);
  w.show_status_notice({});
  w.show_session_status_text(Notice(NoticeKind::preparing_audio));
  w.set_session_state(ui::SessionState::Idle);
  services.run_later(kStartDeviceLookPeriod,
                     [mc, window = w.as_weak(), services, serial, pressed = services.now()] {
                       look_for_devices(mc, window, services, serial, pressed);
                     });
}

}  // namespace

void start_clicked(const MeetingContext& mc, ui::AppWindow& w,
                   const MeetingStartServices& services) {
  if (w.get_audio_preparing() || w.get_audio_setup_open() || w.get_venue_running()) {
    w.set_translating(false);
    return;
  }
  if (services.run_later && start_waits_for_devices(mc, services)) {
    wait_for_devices(mc, w, services);
    return;
  }
  begin_start(mc, w, services);
}

namespace {

void begin_start(const MeetingContext& mc, ui::AppWindow& w, const MeetingStartServices& services) {
  const auto clicked_at = mc.account ? mc.account->now() : account::Instant{};
  w.show_connection_health_text({});
  log::err("VELSOR_START phase=click mark_ms={}",
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 engine_loop::start_mark())
               .count());

  // The admission rides on every command of this start; a failure to open it is no reason to
  // refuse the start.
  const auto& commands = mc.command_path->commands;
  std::shared_ptr<start::StartAdmission> admission;
  if (mc.account && w.get_signed_in()) {
    if (auto begun = account::meeting_start::begin_client_event(*mc.account, clicked_at); begun) {
      admission = std::make_shared<start::StartAdmission>(*begun);
      if (services.start_prefetch) {
        services.start_prefetch(*mc.account,
                                *begun,
                                w.get_managed_mode() && w.get_node_index() == 0,
                                provider_wire::provider_of_index(w.get_meeting_service_index()));
      }
    }
  }
  commands.set_start_admission(std::move(admission));

  const app::Settings settings = *mc.settings->lock();
  if (settings.listen_source != kMeetingBus || !w.get_signed_in() || w.get_balance_insufficient()) {
    w.invoke_start_translation();
    return;
  }

  w.set_translating(false);
  const int serial = w.get_start_request_serial() + 1;
  w.set_start_request_serial(serial);
  w.set_start_pending(true);
  w.set_pending_start_service(w.get_meeting_service_index());
  w.set_pending_start_managed_mode(w.get_managed_mode());
  w.set_pending_start_source(
      qtext(audio_setup::audio_selection_fingerprint(audio_settings_of(settings))));
  w.set_audio_preparing(true);
  w.set_device_check_running(true);
  w.show_audio_setup_error({});
  w.show_session_status_text(Notice(NoticeKind::preparing_audio));
  w.set_session_state(ui::SessionState::Idle);

  // The thread holds shared handles only; its result is applied on the UI thread.
  auto body = [prepare = services.prepare_audio,
               poster = services.poster,
               window = w.as_weak(),
               cell = mc.settings,
               store = mc.settings_store,
               routes = settings.windows_audio,
               serial]() mutable {
    const auto t = std::chrono::steady_clock::now();
    auto result = prepare();
    log::err(
        "VELSOR_START phase=audio_preflight elapsed_ms={}",
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
    AudioPreflight preflight{
        std::move(routes), std::move(result), static_cast<std::uint64_t>(serial)};
    (void)poster->post([window, cell, store, poster, preflight = std::move(preflight)]() mutable {
      if (auto* strong = window.upgrade()) {
        apply_audio_preflight(*strong, std::move(preflight), cell, store, poster);
      }
    });
  };
  if (auto started = services.spawn_detached(std::move(body)); !started) {
    clear_pending_start(w);
    w.show_status_notice(thread_refused_notice(started.error()));
  }
}

}  // namespace

void apply_audio_preflight(ui::AppWindow& w, AudioPreflight preflight,
                           const SharedSettings& settings,
                           const std::shared_ptr<const app::SettingsStore>& store,
                           const std::shared_ptr<engine_loop::UiPoster>& poster) {
  w.set_device_check_running(false);
  if (!w.get_start_pending() ||
      static_cast<std::uint64_t>(w.get_start_request_serial()) != preflight.serial) {
    w.set_audio_preparing(false);
    return;
  }

  // Why the preparation failed, for the log: the window says what the user can do.
  std::optional<Notice> failure;
  // What the preparation found holds for the run even when settings.toml refuses it: nothing in
  // the file is needed by the meeting, which reads the settings in force and the routes just
  // registered, so a refused save is told as one and the Start goes on.
  AudioSettingsStore audio_store(settings, store, RefusedSave::kept);
  if (!preflight.result) {
    failure = std::move(preflight.result.error());
  } else {
    std::optional<audio_setup::AudioSettings> adopted;
    {
      auto current = settings->lock();
      const bool unchanged =
          current->listen_source == kMeetingBus && current->windows_audio == preflight.routes;
      const bool same_start = w.get_signed_in() && w.get_current_page() == 0 &&
                              w.get_meeting_service_index() == w.get_pending_start_service() &&
                              w.get_managed_mode() == w.get_pending_start_managed_mode();
      if (unchanged && same_start) {
        adopted = audio_settings_of(*current);
        adopted->windows_cables_verified.clear();
      }
    }
    if (!adopted) {
      failure = Notice(NoticeKind::start_selection_changed);
    } else {
      auto& routes = *devices::DeviceContext::process().routes;
      if (auto applied =
              audio_setup::apply_detection(*adopted, *preflight.result, audio_store, routes);
          !applied) {
        failure = std::move(applied.error());
      } else {
        (void)audio_store.save(*adopted);
        WindowPortAdapter port(w.as_weak(), poster);
        audio_setup::show_cable_status(port, *adopted, *preflight.result);
      }
    }
  }

  if (!failure) {
    show_audio_saves(w, audio_store.written());
    w.set_device_refresh_after_preflight(true);
    w.set_start_after_refresh(true);
    w.invoke_refresh_audio_devices();
    return;
  }
  log::err("VELSOR_HIFI start_preflight_failed error={}",
           provider_wire::redact_credentials(texts::log_text(*failure)));
  w.set_start_pending(false);
  w.set_audio_preparing(false);
  w.show_session_status_text(Notice(NoticeKind::ready_status));
  w.set_session_state(ui::SessionState::Idle);
  w.show_audio_setup_error(Notice(NoticeKind::audio_preparation_failed));
  w.show_status_notice(Notice(NoticeKind::audio_preparation_failed));
}

void start_translation(const MeetingContext& mc, ui::AppWindow& w) {
  if (w.get_audio_preparing() || w.get_audio_setup_open()) {
    w.set_translating(false);
    return;
  }
  if (w.get_venue_running()) {
    w.set_translating(false);
    w.show_status_notice(Notice(NoticeKind::stop_venue_first));
    return;
  }
  if (mc.apply_meeting_languages_forced && !mc.apply_meeting_languages_forced(w)) {
    w.set_translating(false);
    return;
  }

  const provider_wire::ProviderKind service = *mc.selected_service->lock();
  const bool has_key = key_present(*mc.effective_keys->lock(), service);
  const auto view = mc.account ? mc.account->account_view() : std::nullopt;
  const bool in_force = *mc.personal_mode->lock();
  const app::Settings settings = *mc.settings->lock();
  const bool personal = app::personal_mode_for_start(settings, view.has_value(), in_force);
  *mc.personal_mode->lock() = personal;
  w.set_managed_mode(!personal);

  const auto refusal =
      account::check_start_admission(view ? &*view : nullptr, {personal, service, has_key});
  if (refusal != account::StartRefusal::Admitted) {
    refuse_start(w, refusal);
    return;
  }

  take_down_last_run(w, mc.session_clock_start);
  // The line under the control bar says what is newest: the answer of the person's last account
  // action (the recharge page that did not open) goes with the page's own notice. The Account
  // tab keeps a link that did not open under words of its own.
  if (mc.account_actions) take_back_action_answer(*mc.account_actions, w);
  // A person who starts a meeting has gone past the set-up tips offered to them: the card,
  // hidden while the meeting runs, does not come back over the page after its Stop. The tips
  // link still opens it.
  w.set_configuration_guide_visible(false);

  const catalog::MeetingLanguages languages = *mc.languages->lock();
  const auto& view_of_devices = mc.devices;
  const bool speak_ready = view_of_devices.virtual_mic_ready && view_of_devices.speak_ok;
  const bool listen_ready = view_of_devices.output_ok && view_of_devices.listen_ok &&
                            view_of_devices.selected_listen < view_of_devices.listen_choices.size();
  // Only beside a direction that runs: a meeting with nothing ready is not started at all.
  const bool speak_waits =
      !speak_ready && listen_ready &&
      speak_waits_for_microphone(
          view_of_devices, settings.mic_source, !personal && app::rtc_meeting_transport_enabled());
  const bool listen_waits =
      !listen_ready && speak_ready &&
      listen_waits_for_output(view_of_devices, !personal && app::rtc_meeting_transport_enabled());
  const auto microphone =
      speak_waits ? awaited_microphone(view_of_devices) : current_mic_selection(view_of_devices);
  const sources::ListenSource listen =
      listen_ready || listen_waits ? view_of_devices.listen_choices[view_of_devices.selected_listen]
                                   : sources::ListenSource{sources::ListenOff{}};

  const auto& commands = mc.command_path->commands;
  commands.set_meeting_directions(speak_ready || speak_waits, listen_ready || listen_waits);
  if (speak_ready || listen_ready) {
    begin_archive_session(mc, w, languages, personal, service);
    show_caption_language_tags(w, languages);
    w.caption_rows_model()->replace({});
    w.caption_live_rows_model()->replace({});  // the rows' times
    w.set_caption_live_text(QString());        // the conversation's start time
  }

  for (auto d : velsor::kDirections) {
    const bool ready =
        d == velsor::Direction::Speak ? speak_ready || speak_waits : listen_ready || listen_waits;
    if (!ready) continue;
    // The Stop ends whatever ran; the Start owed under its generation follows once the input
    // reports ready again.
    const auto stop = engine_loop::send_next(commands, engine_loop::StopCommand{d});
    mc.run_markers[velsor::index_of(d)].arm(stop.generation);
    (d == velsor::Direction::Speak ? mc.devices.speak_ok : mc.devices.listen_ok) = false;
    if (auto error = reopen_input(mc, d, microphone, listen)) {
      w.invoke_stop_translation();
      w.set_translating(false);
      w.show_status_notice(std::move(*error));
      return;
    }
  }
}

void install_meeting_start(const MeetingContext& mc, ui::AppWindow& window,
                           MeetingStartServices services) {
  const ui::AppWindowWeak weak = window.as_weak();
  // The start shortcut asks before it tells the person to check the audio devices: a start that
  // would wait for them goes the button's way.
  window.on_look_at_start_devices([mc, weak, services] {
    if (auto* w = weak.upgrade()) {
      w->set_start_waits_for_devices(services.run_later && start_waits_for_devices(mc, services));
    }
  });
  // The start control's click.
  window.on_request_start([mc, weak, services = std::move(services)] {
    if (auto* w = weak.upgrade()) start_clicked(mc, *w, services);
  });
  window.on_start_translation([mc, weak] {
    if (auto* w = weak.upgrade()) start_translation(mc, *w);
  });
}

}  // namespace velsor::program
