#pragma once
// The audio set-up's slow work, off the UI thread: the two-cable signal test, the Hi-Fi Cable
// format set-up, the audio preflight of a start and the virtual-device installer. Each runs on a
// named thread of its own, started by its window action, and hands its outcome to the action's
// completion, which runs on the UI thread through the window's poster. A completion holds only
// what its action gave it (a weak window handle among it) and applies the outcome to the window;
// when the window's event loop is not running the outcome is dropped. When the system refuses
// the thread nothing runs and no completion comes: the action gets the system's reason back, so
// that it clears its busy marks at once and says why.
//
// The sound control panel needs no worker of its own: platform::launch_sound_panel starts the
// desktop's fixed panel program and reaps it on a thread of its own when it closes.
#include <chrono>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velsor/core/result.hpp"
#include "velsor/devices/audio_setup.hpp"
#include "velsor/devices/cable_test.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/hifi_format.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/engine_loop/background_job.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/platform/elevation.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::workers {

// Runs once on the UI thread with the outcome of its worker.
template <class Outcome>
using SetupCompletion = std::move_only_function<void(Outcome)>;

// Starts `body` on a thread of its own named `name`, which runs on by itself; the system's
// refusal when it refuses the thread. The sound panel's reaper comes from such a spawner too.
using SpawnDetached = platform::SpawnThread;

// The names of the set-up's threads.
inline constexpr std::string_view kCableTestThread = "velsor-cable-test";
inline constexpr std::string_view kHifiSetupThread = "velsor-hifi-setup";
inline constexpr std::string_view kAudioPreflightThread = "velsor-audio-preflight";
inline constexpr std::string_view kCableInstallThread = "velsor-cable-install";

// What a person reads of a worker whose work ended abnormally: the set-up stopped. The words of
// what escaped the work go to the log ("VELSOR_AUDIO_SETUP work ended abnormally: {}"). Any
// thread.
texts::Notice setup_stopped_notice(std::string_view words);

// The failure of such a worker as its outcome.
template <class T>
std::move_only_function<std::expected<T, texts::Notice>(std::string)> failed_setup_work() {
  return [](std::string words) -> std::expected<T, texts::Notice> {
    return std::unexpected(setup_stopped_notice(words));
  };
}

// Any thread (the actions run on the UI thread). Runs `work` on a new thread named `name`,
// started by `spawn`, and posts `done(outcome)` to the UI thread. When `work` ends abnormally (an
// escaping exception), `done` receives `failed(the text of the failure)`, so that the action's
// completion can undo what the action showed. A post that is refused drops the outcome. When the
// system refuses the thread, nothing runs, `done` is never called and the refusal comes back.
template <class Outcome>
[[nodiscard]] Result<void, ThreadRefusal> spawn_setup_worker(
    std::shared_ptr<engine_loop::UiPoster> poster, std::string name,
    std::move_only_function<Outcome()> work, SetupCompletion<Outcome> done,
    std::move_only_function<Outcome(std::string)> failed,
    const SpawnDetached& spawn = &engine_loop::spawn_detached) {
  return spawn(
      std::move(name),
      [poster = std::move(poster),
       work = std::move(work),
       done = std::move(done),
       failed = std::move(failed)]() mutable {
        Outcome outcome = [&]() -> Outcome {
          try {
            return work();
          } catch (const std::exception& e) {
            return failed(e.what());
          }
        }();
        (void)poster->post([done = std::move(done), outcome = std::move(outcome)]() mutable {
          done(std::move(outcome));
        });
      });
}

// ---- Cable test ----

// Runs `step` with the application settings locked, handing it the locked settings and the
// store their saves go to; what `step` returns, a save's failure as its own words (a reason). Any
// thread.
using SettingsStepResult = std::expected<void, texts::Notice>;
using AudioSettingsStep = std::function<SettingsStepResult(devices::audio_setup::AudioSettings&,
                                                           devices::audio_setup::SettingsStore&)>;
using WithLockedSettings = std::function<SettingsStepResult(const AudioSettingsStep& step)>;

// `settings` locked, their saves going to `store`.
WithLockedSettings locked_audio_settings(
    devices::audio_setup::SharedSettings settings,
    std::shared_ptr<devices::audio_setup::SettingsStore> store);

// What the cable test works with. The settings are the shared application settings, the same
// cell the UI thread takes for its own settings changes.
struct CableTestDeps {
  devices::audio_setup::Detect detect;
  std::function<devices::CableTestResult(const devices::WindowsAudioRoutes&)> test_pair;
  WithLockedSettings with_settings;
  // The process-wide registry the applied routes go into.
  devices::RouteRegistry* routes = nullptr;
};

// The real detection, signal test and route registry of `context`.
CableTestDeps cable_test_deps(
    WithLockedSettings with_settings,
    const devices::DeviceContext& context = devices::DeviceContext::process());

// Any thread; blocking (the test plays for a few seconds). Detects the cables, tests the pair,
// detects again and, only when both detections name the same ready pair, records the pair as
// verified in the settings, saves them and registers the routes. The settings lock is held for that
// last part only. A failed save leaves `windows_cables_verified` empty, so the pair counts as
// untested. The failure is what the window shows: the detection's or the signal test's notice,
// the cables not ready or changed during the test, or a save's own words as a reason.
devices::CableTestResult run_cable_test(const CableTestDeps& deps);

// The cable test action's thread; the system's reason when it refuses the thread. A test that
// ends abnormally completes with the set-up stopped.
[[nodiscard]] Result<void, ThreadRefusal> spawn_cable_test(
    std::shared_ptr<engine_loop::UiPoster> poster, CableTestDeps deps,
    SetupCompletion<devices::CableTestResult> done);

// ---- Hi-Fi Cable format, audio preflight ----

// The Hi-Fi set-up action's thread: sets both Hi-Fi Cable endpoints to stereo 48 kHz, expecting
// no particular endpoints. The system's reason when it refuses the thread.
[[nodiscard]] Result<void, ThreadRefusal> spawn_hifi_format_setup(
    std::shared_ptr<engine_loop::UiPoster> poster, SetupCompletion<devices::HifiSetupResult> done,
    devices::HifiSetupEnvironment environment = {});

// Any thread; blocking. The Hi-Fi Cable format set-up with the endpoints a start was prepared for
// as the expected ones, then "VELSOR_START phase=audio_preflight elapsed_ms={}" on standard error,
// whatever the set-up's result.
devices::HifiSetupResult run_audio_preflight(const std::optional<devices::CableDetection>& expected,
                                             const devices::HifiSetupEnvironment& environment = {});

// The start click's preflight thread: its result is posted together with the start request it
// belongs to, so that the completion goes on with that start or abandons it. `expected` is the
// detection the start was prepared for (its Hi-Fi Cable endpoints). The system's reason when it
// refuses the thread; the request is dropped with it.
template <class StartRequest>
[[nodiscard]] Result<void, ThreadRefusal> spawn_audio_preflight(
    std::shared_ptr<engine_loop::UiPoster> poster, std::optional<devices::CableDetection> expected,
    StartRequest request,
    std::move_only_function<void(devices::HifiSetupResult, StartRequest)> done,
    devices::HifiSetupEnvironment environment = {}) {
  // The request rides with the completion and comes back with the result, also when the work
  // fails.
  return spawn_setup_worker<devices::HifiSetupResult>(
      std::move(poster),
      std::string(kAudioPreflightThread),
      [expected = std::move(expected), environment] {
        return run_audio_preflight(expected, environment);
      },
      [done = std::move(done), request = std::move(request)](
          devices::HifiSetupResult result) mutable { done(std::move(result), std::move(request)); },
      failed_setup_work<devices::CableDetection>());
}

// ---- Virtual-device installer ----

// The install action's thread: runs the installer of `program_folder`, waits for it and for the
// new endpoints, and posts what the window says, or none when the Speak cable is usable.
// The thread shares `store`; the route registry of `context` lives as long as the process. The
// system's reason when it refuses the thread.
[[nodiscard]] Result<void, ThreadRefusal> spawn_driver_installer(
    std::shared_ptr<engine_loop::UiPoster> poster,
    std::shared_ptr<devices::audio_setup::SettingsStore> store,
    std::filesystem::path program_folder, SetupCompletion<std::optional<texts::Notice>> done,
    const devices::DeviceContext& context = devices::DeviceContext::process());

}  // namespace velsor::workers
