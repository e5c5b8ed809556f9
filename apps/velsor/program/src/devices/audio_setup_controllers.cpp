#include "devices/audio_setup_controllers.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "app/settings_bridge.hpp"
#include "app/window_bridge.hpp"
#include "velsor/app/link_notice.hpp"
#include "velsor/core/log.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/hifi_format.hpp"
#include "velsor/platform/elevation.hpp"
#include "velsor/platform/links.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/workers/audio_setup_workers.hpp"

namespace velsor::program {
namespace {

namespace setup = devices::audio_setup;

// The audio set-up's store while the caller holds the program's settings lock: a save writes
// the locked record with the audio keys merged in and, once written (or when refused saves are
// kept, keep_for_run), makes that the current record. The thread that holds the lock.
class LockedAudioStore final : public setup::SettingsStore {
 public:
  LockedAudioStore(app::Settings& locked, const app::SettingsStore& file,
                   RefusedSave refused = RefusedSave::dropped)
      : locked_(locked), file_(file), refused_(refused) {}
  setup::AudioSettings load() override { return audio_settings_of(locked_); }
  platform::IoResult<void> save(const setup::AudioSettings& settings) override {
    app::Settings copy = locked_;
    merge_audio_settings(copy, settings);
    if (refused_ == RefusedSave::kept) {
      written_ = keep_for_run(locked_, std::move(copy), [this](const app::Settings& record) {
        return file_.save(record);
      });
      return {};
    }
    if (auto saved = file_.save(copy); !saved) return saved;
    locked_ = std::move(copy);
    return {};
  }
  // What settings.toml answered the last kept save; none before one.
  const std::optional<platform::IoResult<void>>& written() const { return written_; }

 private:
  app::Settings& locked_;
  const app::SettingsStore& file_;
  RefusedSave refused_;
  std::optional<platform::IoResult<void>> written_;
};

// Runs a step of the audio set-up on the program's one settings cell, locked for the whole step.
// What the step changes stays in memory also when its save failed, as every settings change of
// the window does. Any thread.
workers::WithLockedSettings with_program_settings(SharedSettings cell,
                                                  std::shared_ptr<const app::SettingsStore> file) {
  return [cell = std::move(cell), file = std::move(file)](const workers::AudioSettingsStep& step) {
    // A poisoned lock is used as it is: the steps write whole fields.
    auto locked = cell->lock();
    setup::AudioSettings audio = audio_settings_of(*locked);
    LockedAudioStore store(*locked, *file);
    workers::SettingsStepResult result = step(audio, store);
    merge_audio_settings(*locked, audio);
    return result;
  };
}

// What the handlers and completions share; created once at start-up.
struct SetupContext {
  SharedSettings settings;
  std::shared_ptr<const app::SettingsStore> file;
  std::shared_ptr<engine_loop::UiPoster> poster;
  ui::AppWindowWeak window;
  std::shared_ptr<devices::WindowPort> port;
  AudioSetupDeps deps;
};
using Context = std::shared_ptr<const SetupContext>;

platform::IoResult<void> save_locked(SettingsCell::Guard& locked, const app::SettingsStore& file) {
  return file.save(*locked);
}

void show_thread_refused(ui::AppWindow& window, const ThreadRefusal& refusal) {
  log::err("VELSOR_AUDIO_SETUP thread refused: {}", refusal.system_text);
  window.show_status_notice(thread_refused_notice(refusal));
}

// Runs `work` on a thread of its own and posts `apply` with its outcome to the UI thread, where
// it is dropped when the event loop has ended. A failure that escapes `work` is its outcome too,
// so that the completion always clears the action's busy marks. When the system refuses the
// thread nothing runs: `undo` clears the action's busy marks at once and the window says why.
template <class T>
void start_in_background(const Context& ctx, ui::AppWindow& window, std::string_view name,
                         std::function<std::expected<T, Notice>()> work,
                         void (*apply)(const SetupContext&, std::expected<T, Notice>),
                         const std::function<void()>& undo) {
  using Outcome = std::expected<T, Notice>;
  auto started = workers::spawn_setup_worker<Outcome>(
      ctx->poster,
      std::string(name),
      std::move(work),
      [apply, ctx](Outcome outcome) { apply(*ctx, std::move(outcome)); },
      workers::failed_setup_work<T>(),
      ctx->deps.spawn);
  if (!started) {
    undo();
    show_thread_refused(window, started.error());
  }
}

void confirm_hifi_setup(const SetupContext& ctx) {
  platform::IoResult<void> saved;
  {
    auto locked = ctx.settings->lock();
    locked->hifi_recommendation_dismissed = true;
    // Without a window the choice stays in memory, unsaved.
    if (ctx.window.upgrade() == nullptr) return;
    saved = save_locked(locked, *ctx.file);
  }
  auto* w = ctx.window.upgrade();
  if (w == nullptr) return;
  // Told as every whole-record save is, so that any later save that writes the file takes the
  // word down, and this one takes down the word of an earlier refusal.
  show_settings_save(*w, saved);
  if (saved) w->set_hifi_setup_confirmed(true);
}

void apply_hifi_configuration(const SetupContext& ctx, devices::HifiSetupResult detection) {
  auto* w = ctx.window.upgrade();
  if (w == nullptr) return;
  w->set_audio_preparing(false);
  w->set_device_check_running(false);
  Notice error;
  if (detection) {
    // The cables configured are in force for the run whether or not settings.toml takes them, as
    // a Start's preparation is: a refused save is told as one, never as a configuration that
    // failed, which would send the person to close the applications on a cable that is ready.
    std::optional<setup::AudioSettings> adopted;
    std::optional<platform::IoResult<void>> written;
    std::expected<void, Notice> applied;
    {
      auto locked = ctx.settings->lock();
      setup::AudioSettings settings = audio_settings_of(*locked);
      LockedAudioStore store(*locked, *ctx.file, RefusedSave::kept);
      settings.windows_cables_verified.clear();
      applied = setup::apply_detection(settings, *detection, store, *ctx.deps.routes);
      if (applied) {
        (void)store.save(settings);
        adopted = settings;
      }
      // What the steps changed stays in memory also when a step failed, as for every step of
      // the audio set-up.
      merge_audio_settings(*locked, settings);
      written = store.written();
    }
    if (applied) {
      setup::show_cable_status(*ctx.port, *adopted, *detection);
      show_audio_saves(*w, written);
      w->set_device_refresh_after_preflight(true);
      w->invoke_refresh_audio_devices();
      return;
    }
    error = std::move(applied.error());
  } else {
    error = std::move(detection.error());
  }
  // The detail goes to the log; the window shows what the user can do.
  log::err("VELSOR_HIFI automatic_configuration_failed error={}", texts::log_text(error));
  w->show_audio_setup_error(Notice(NoticeKind::hifi_setup_failed));
}

void run_hifi_configuration(const Context& ctx) {
  auto* w = ctx->window.upgrade();
  if (w == nullptr) return;
  if (w->get_translating() || w->get_venue_running() || w->get_audio_preparing() ||
      w->get_audio_refreshing()) {
    return;
  }
  w->set_audio_preparing(true);
  w->set_device_check_running(true);
  w->set_device_refresh_after_preflight(false);
  w->show_audio_setup_error({});
  w->set_virtual_devices_verified(false);
  start_in_background<devices::CableDetection>(ctx,
                                               *w,
                                               workers::kHifiSetupThread,
                                               ctx->deps.configure_hifi_cable,
                                               &apply_hifi_configuration,
                                               [w] {
                                                 w->set_audio_preparing(false);
                                                 w->set_device_check_running(false);
                                               });
}

void apply_cable_test(const SetupContext& ctx, devices::CableTestResult outcome) {
  auto* w = ctx.window.upgrade();
  if (w == nullptr) return;
  w->set_audio_preparing(false);
  if (outcome) {
    w->set_virtual_devices_verified(true);
    w->show_status_notice({});
    w->show_virtual_devices_detail(Notice(NoticeKind::cables_passed));
  } else {
    w->set_virtual_devices_verified(false);
    w->show_status_notice(outcome.error());
  }
  w->invoke_refresh_audio_devices();
}

void test_virtual_cables(const Context& ctx) {
  auto* w = ctx->window.upgrade();
  if (w == nullptr) return;
  // A device-list refresh does not hold the test back.
  if (w->get_translating() || w->get_venue_running() || w->get_audio_preparing()) return;
  w->set_audio_preparing(true);
  w->set_virtual_devices_verified(false);
  platform::IoResult<void> saved;
  {
    // The pair counts as verified only after a test that passed since.
    auto locked = ctx->settings->lock();
    locked->windows_cables_verified.clear();
    saved = save_locked(locked, *ctx->file);
  }
  show_settings_save(*w, saved);
  if (!saved) {
    w->set_audio_preparing(false);
    return;
  }
  start_in_background<void>(
      ctx, *w, workers::kCableTestThread, ctx->deps.test_cables, &apply_cable_test, [w] {
        w->set_audio_preparing(false);
      });
}

void apply_driver_install(const SetupContext& ctx, std::expected<void, Notice> outcome) {
  auto* w = ctx.window.upgrade();
  if (w == nullptr) return;
  w->set_install_requested(false);
  if (outcome) {
    log::out("VELSOR_DRIVERS installed_on_startup=true");
    w->show_install_failure_text({});
    w->set_virtual_devices_missing(false);
    w->show_status_notice({});
    w->show_session_status_text(Notice(NoticeKind::virtual_devices_installed));
    w->set_session_state(ui::SessionState::Idle);
    w->invoke_refresh_audio_devices();
    return;
  }
  log::err("VELSOR_DRIVERS install unavailable: {}", texts::log_text(outcome.error()));
  w->set_virtual_devices_missing(true);
  // The first-run guide covers the status line: its cable step says the failure too.
  const Notice failed(NoticeKind::virtual_devices_install_failed, {std::move(outcome.error())});
  w->show_install_failure_text(failed);
  w->show_status_notice(failed);
}

void install_virtual_devices(const Context& ctx) {
  auto* w = ctx->window.upgrade();
  if (w == nullptr) return;
  // One installation at a time.
  if (w->get_install_requested()) return;
  const Notice status_before = w->shown_session_status_text();
  const int state_before = w->get_session_state();
  w->set_install_requested(true);
  w->set_installing_virtual_devices(false);
  w->show_install_failure_text({});
  w->show_session_status_text(Notice(NoticeKind::installing_virtual_devices));
  w->set_session_state(ui::SessionState::Idle);
  start_in_background<void>(ctx,
                            *w,
                            workers::kCableInstallThread,
                            ctx->deps.install_cables,
                            &apply_driver_install,
                            [w, status_before, state_before] {
                              w->set_install_requested(false);
                              w->show_session_status_text(status_before);
                              w->set_session_state(state_before);
                            });
}

// A panel whose reaper thread the system refused says so as every action's thread does; true
// then.
bool says_thread_refused(ui::AppWindow& window, const platform::SoundPanelFailure& failure) {
  if (failure.kind != platform::SoundPanelFailure::Kind::thread_refused) return false;
  show_thread_refused(window, ThreadRefusal{failure.os_error, failure.text});
  return true;
}

void open_sound_settings(const SetupContext& ctx) {
  auto opened = ctx.deps.open_sound_panel(ctx.deps.spawn);
  if (opened) return;
  auto* w = ctx.window.upgrade();
  if (w == nullptr || says_thread_refused(*w, opened.error())) return;
  w->show_audio_setup_error(setup::sound_panel_notice(opened.error()));
}

void open_microphone_privacy(const SetupContext& ctx) {
  auto opened = ctx.deps.open_microphone_settings(ctx.deps.spawn);
  if (opened) return;
  auto* w = ctx.window.upgrade();
  if (w == nullptr || says_thread_refused(*w, opened.error())) return;
  w->show_toast_text(Notice(NoticeKind::microphone_permission_hint));
}

Result<std::filesystem::path> own_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return exe.parent_path();
}

}  // namespace

AudioSetupDeps audio_setup_deps(const DevicesContext& dc, std::filesystem::path program_folder) {
  const devices::DeviceContext& context = devices::DeviceContext::process();
  AudioSetupDeps deps;
  deps.spawn = &engine_loop::spawn_detached;
  deps.configure_hifi_cable = [] { return devices::configure_hifi_cable(std::nullopt); };
  deps.test_cables = [test = workers::cable_test_deps(
                          with_program_settings(dc.settings, dc.settings_store), context)] {
    return workers::run_cable_test(test);
  };
  deps.install_cables = [store =
                             std::make_shared<AudioSettingsStore>(dc.settings, dc.settings_store),
                         folder = std::move(program_folder),
                         context]() -> std::expected<void, Notice> {
    if (auto said = setup::install_driver(setup::installer_deps(*store, folder, context))) {
      return std::unexpected(std::move(*said));
    }
    return {};
  };
  deps.detect = [context] { return devices::detect(context); };
  deps.routes = context.routes;
  deps.open_url = &platform::open_in_browser;
  deps.open_sound_panel = [](const workers::SpawnDetached& spawn) {
    return platform::launch_sound_panel(spawn);
  };
  deps.open_microphone_settings = deps.open_sound_panel;
  return deps;
}

void install_audio_setup(const DevicesContext& dc, ui::AppWindow& window,
                         std::shared_ptr<engine_loop::UiPoster> poster,
                         devices::DetectResult found) {
  auto folder = own_folder();
  if (!folder) log::err("VELSOR_DRIVERS program folder unknown: {}", folder.error());
  install_audio_setup(dc,
                      window,
                      std::move(poster),
                      audio_setup_deps(dc, folder.value_or(std::filesystem::path())),
                      [found = std::move(found)] { return found; });
}

void install_audio_setup(const DevicesContext& dc, ui::AppWindow& window,
                         std::shared_ptr<engine_loop::UiPoster> poster, AudioSetupDeps deps,
                         const setup::Detect& first_detect) {
  const ui::AppWindowWeak weak = window.as_weak();
  auto port = std::make_shared<WindowPortAdapter>(weak, poster);
  auto ctx = std::make_shared<const SetupContext>(
      SetupContext{dc.settings, dc.settings_store, std::move(poster), weak, port, std::move(deps)});

  setup::SetupHandlers handlers;
  handlers.confirm_hifi_setup = [ctx] { confirm_hifi_setup(*ctx); };
  handlers.configure_hifi_cable = [ctx] { run_hifi_configuration(ctx); };
  handlers.test_virtual_cables = [ctx] { test_virtual_cables(ctx); };
  if (ctx->deps.open_url) {
    handlers.open_url = [open = ctx->deps.open_url](std::string_view url) -> Result<void, Notice> {
      if (auto opened = open(url); !opened)
        return std::unexpected(app::link_failure_notice(opened.error()));
      return {};
    };
  }
  handlers.open_sound_panel = nullptr;  // registered below, with the refused thread's notice
  const setup::AudioSettings first = audio_settings_of(*dc.settings->lock());
  setup::register_callbacks(
      port, first, std::move(handlers), first_detect ? first_detect : ctx->deps.detect);

  window.on_install_virtual_devices([ctx] { install_virtual_devices(ctx); });
  window.on_open_sound_settings([ctx] { open_sound_settings(*ctx); });
  window.on_open_microphone_privacy_settings([ctx] { open_microphone_privacy(*ctx); });
}

}  // namespace velsor::program
