/*
 * Each spawn function packs one blocking device job into a closure that owns or copies what it
 * needs, and hands it to spawn_setup_worker with a handler that turns an escaped exception into an
 * outcome of the same type. The cable test is the one job here that writes settings directly: it
 * detects, tests and detects again without the lock, then enters with_settings for one step that
 * adopts, saves and registers. The format set-up and the preflight share configure_hifi_cable and
 * differ in the endpoints they expect.
 */
#include "velsor/workers/audio_setup_workers.hpp"

#include "velsor/core/log.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/devices/cable_test.hpp"

namespace velsor::workers {
namespace {

namespace setup = devices::audio_setup;

}  // namespace

texts::Notice setup_stopped_notice(std::string_view words) {
  log::err("VELSOR_AUDIO_SETUP work ended abnormally: {}", words);
  return texts::Notice(texts::NoticeKind::audio_setup_stopped);
}

WithLockedSettings locked_audio_settings(setup::SharedSettings settings,
                                         std::shared_ptr<setup::SettingsStore> store) {
  // The closure shares ownership of both objects, so they outlive the caller that built it. The
  // lock lasts until `step` has returned, so a step must use the settings it is handed and not
  // lock them again.
  return [settings = std::move(settings), store = std::move(store)](const AudioSettingsStep& step) {
    // A lock poisoned by an earlier failure is used as it is: every field the steps write is
    // written whole.
    auto locked = settings->lock();
    return step(*locked, *store);
  };
}

CableTestDeps cable_test_deps(WithLockedSettings with_settings,
                              const devices::DeviceContext& context) {
  // The detection and test closures copy `context`, because they run later on another thread, when
  // the caller's reference may be gone.
  return CableTestDeps{
      [context] { return devices::detect(context); },
      [context](const devices::WindowsAudioRoutes& routes) {
        return devices::test_cable_pair(routes, context);
      },
      std::move(with_settings),
      context.routes,
  };
}

devices::CableTestResult run_cable_test(const CableTestDeps& deps) {
  using texts::Notice;
  using texts::NoticeKind;
  auto first = deps.detect();
  if (!first) return std::unexpected(std::move(first.error()));
  // This key stands for the pair during the whole run: empty ends it before any sound plays, and
  // the second detection must give the same key.
  const std::string key = devices::verified_endpoint_key(*first);
  if (key.empty()) return std::unexpected(Notice(NoticeKind::cables_not_ready_for_test));
  if (auto tested = deps.test_pair(first->routes()); !tested) return tested;
  auto second = deps.detect();
  if (!second) return std::unexpected(std::move(second.error()));
  // A pair replugged or changed during the test is not the pair that passed it.
  if (devices::verified_endpoint_key(*second) != key) {
    return std::unexpected(Notice(NoticeKind::devices_changed_during_test));
  }

  return deps.with_settings(
      [&](setup::AudioSettings& settings, setup::SettingsStore& store) -> SettingsStepResult {
        if (auto adopted = setup::adopt_detected_cables(settings, *second, store); !adopted) {
          return std::unexpected(setup::save_failure_notice(adopted.error()));
        }
        settings.windows_audio = second->routes();
        settings.windows_audio_auto = true;
        // The key goes in before the save because the save writes this object; on failure only the
        // copy in memory has to be taken back.
        settings.windows_cables_verified = key;
        if (auto saved = store.save(settings); !saved) {
          settings.windows_cables_verified.clear();
          return std::unexpected(setup::save_failure_notice(saved.error()));
        }
        // Registration comes last, so a failed save returns before this call. `deps.routes` is
        // dereferenced here and is null by default, so the caller must have set it.
        return setup::apply_detection(settings, *second, store, *deps.routes);
      });
}

Result<void, ThreadRefusal> spawn_cable_test(std::shared_ptr<engine_loop::UiPoster> poster,
                                             CableTestDeps deps,
                                             SetupCompletion<devices::CableTestResult> done) {
  return spawn_setup_worker<devices::CableTestResult>(
      std::move(poster),
      std::string(kCableTestThread),
      [deps = std::move(deps)] { return run_cable_test(deps); },
      std::move(done),
      failed_setup_work<void>());
}

Result<void, ThreadRefusal> spawn_hifi_format_setup(std::shared_ptr<engine_loop::UiPoster> poster,
                                                    SetupCompletion<devices::HifiSetupResult> done,
                                                    devices::HifiSetupEnvironment environment) {
  return spawn_setup_worker<devices::HifiSetupResult>(
      std::move(poster),
      std::string(kHifiSetupThread),
      [environment = std::move(environment)] {
        return devices::configure_hifi_cable(std::nullopt, environment);
      },
      std::move(done),
      failed_setup_work<devices::CableDetection>());
}

devices::HifiSetupResult run_audio_preflight(const std::optional<devices::CableDetection>& expected,
                                             const devices::HifiSetupEnvironment& environment) {
  // The steady clock keeps a change of the system time out of the measurement. The cast drops
  // fractions: 1234.9 ms is logged as 1234.
  const auto started = std::chrono::steady_clock::now();
  auto result = devices::configure_hifi_cable(expected, environment);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  log::err("VELSOR_START phase=audio_preflight elapsed_ms={}", elapsed.count());
  return result;
}

Result<void, ThreadRefusal> spawn_driver_installer(
    std::shared_ptr<engine_loop::UiPoster> poster, std::shared_ptr<setup::SettingsStore> store,
    std::filesystem::path program_folder, SetupCompletion<std::optional<texts::Notice>> done,
    const devices::DeviceContext& context) {
  return spawn_setup_worker<std::optional<texts::Notice>>(
      std::move(poster),
      std::string(kCableInstallThread),
      [store = std::move(store), folder = std::move(program_folder), context] {
        // The captured shared pointer keeps the store alive while the installer works through the
        // plain reference.
        return setup::install_driver(setup::installer_deps(*store, folder, context));
      },
      std::move(done),
      [](std::string words) -> std::optional<texts::Notice> {
        // The outcome here is an optional notice, not an expected, so failed_setup_work does not
        // fit. The notice must be returned, since an empty optional would report a usable cable.
        return setup_stopped_notice(words);
      });
}

}  // namespace velsor::workers
