#pragma once
// The program's shared state as start-up builds it, without devices or an engine: the real
// window, the settings in a temporary folder, the command path whose receiving end the test
// reads (or drops, for an engine that is gone), an archive, and input workers whose devices
// never open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/program_contexts.hpp"
#include "meeting/meeting_start.hpp"
#include "meeting/meeting_stop.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/devices/audio_sources.hpp"
#include "velsor/devices/microphone.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/platform/file_system.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program::testing {

namespace sources = devices::audio_sources;

// Collects what is posted; the test runs it.
class QueuePoster final : public engine_loop::UiPoster {
 public:
  bool post(std::move_only_function<void()> fn) override {
    posted.push_back(std::move(fn));
    return true;
  }
  void run_all() {
    auto jobs = std::move(posted);
    posted.clear();
    for (auto& job : jobs) job();
  }
  std::vector<std::move_only_function<void()>> posted;
};

// One envelope as the engine would receive it.
struct Sent {
  bool start = false;
  velsor::Direction direction = velsor::Direction::Speak;
  std::uint64_t generation = 0;
  std::optional<std::string> archive_session_id;
  std::array<bool, 2> directions{};
};

// A failure while the harness is built ends the test program: nothing after it would mean much.
inline void must(bool ok, std::string_view what) {
  if (!ok) {
    ADD_FAILURE() << what;
    std::abort();
  }
}

// One fresh program state and window; tables build one per case.
class MeetingHarness {
 public:
  MeetingHarness() {
    p.settings_store = std::make_shared<app::SettingsStore>(dir.path());
    p.settings = std::make_shared<SettingsCell>(app::Settings{});
    auto path = engine_loop::make_command_path({nullptr, nullptr}, nullptr);
    engine.emplace(std::move(path.receiver));
    p.command_path.emplace(std::move(path));
    p.languages =
        std::make_shared<Guarded<catalog::MeetingLanguages>>(catalog::MeetingLanguages::zh_en());
    p.personal_mode = std::make_shared<Guarded<bool>>(false);
    p.selected_service = std::make_shared<Guarded<provider_wire::ProviderKind>>(
        provider_wire::ProviderKind::DoubaoAst);
    p.effective_keys = std::make_shared<Guarded<providers::ProviderCredentials>>();
    open_archive();
  }

  void open_archive(platform::FileSystem* fs = nullptr,
                    std::shared_ptr<app::ArchiveWriter> writer = nullptr) {
    app::SessionArchive::Deps deps;
    if (fs) deps.fs = fs;
    deps.writer = std::move(writer);
    auto archive = app::SessionArchive::open(dir.path() / "sessions", deps);
    must(archive.has_value(), "archive");
    p.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*archive));
  }

  // Input workers whose devices never open: a microphone follower whose opener always fails and
  // a source control whose meeting bus cannot start.
  void start_input_workers() {
    auto mic = devices::MicrophoneMonitor::start(
        audio::ChunkTrySend([](audio::CaptureChunk&&) { return chan::SendStatus::sent; }),
        [](const std::string& id, audio::ChunkOutput)
            -> std::expected<audio::AudioStreamHandle, devices::SpeakInputRefusal> {
          return audio::control_fail(audio::ControlFailure::Kind::device_missing, id);
        });
    must(mic.has_value(), "microphone follower");
    p.microphone = std::move(*mic);
    sources::SourceControlContext context;
    context.start_meeting_bus =
        [](audio::SharedCounter,
           std::uint64_t) -> Result<std::unique_ptr<devices::audio_host::ListenBusFollower>> {
      return std::unexpected(std::string("no meeting bus here"));
    };
    auto control = sources::SourceControl::spawn(std::move(context), sources::ListenOff{});
    must(control.has_value(), "source control");
    p.source_control = std::move(*control);
  }

  // Both routes ready: a microphone with a stable id, the meeting bus, both outputs.
  void make_routes(bool speak, bool listen) {
    p.devices.microphone_choices = {sources::MicOff{}, sources::MicDevice{"desk", "Desk mic"}};
    p.devices.selected_microphone = 1;
    p.devices.listen_choices = {sources::ListenOff{}, sources::ListenMeetingBus{}};
    p.devices.selected_listen = 1;
    p.devices.virtual_mic_ready = speak;
    p.devices.speak_ok = speak;
    p.devices.output_ok = listen;
    p.devices.listen_ok = listen;
  }

  void set_generations(std::uint64_t speak, std::uint64_t listen) {
    p.command_path->commands.generations[0]->store(speak);
    p.command_path->commands.generations[1]->store(listen);
  }
  std::array<std::uint64_t, 2> generations() const {
    return {p.command_path->commands.generations[0]->load(),
            p.command_path->commands.generations[1]->load()};
  }

  std::vector<Sent> drain() {
    std::vector<Sent> out;
    if (!engine) return out;
    while (auto e = engine->try_recv()) {
      Sent s;
      s.start = std::holds_alternative<engine_loop::StartCommand>(e->command);
      s.direction = engine_loop::command_direction(e->command);
      s.generation = e->generation;
      s.archive_session_id = e->archive_session_id;
      s.directions = e->directions;
      out.push_back(std::move(s));
    }
    return out;
  }

  std::optional<std::array<bool, 2>> meeting_directions() const {
    return *p.command_path->commands.meeting_directions->lock();
  }

  std::optional<std::string> current_session() const {
    return app::lock_shared_history(p.history)->current();
  }

  // A signed-in account whose profile the test shapes.
  void sign_in() {
    if (!p.account)
      p.account.emplace(*url::parse("https://api.velsor.app/"), nullptr, store, clock);
    auto state = p.account->state()->lock();
    state->generation = 3;
    state->profile.emplace();
    state->profile->user.id = "u1";
    state->access_token = "token-1";
    state->access_expires_at = clock->now() + std::chrono::hours(1);
    window.set_signed_in(true);
  }
  void shape_profile(const std::function<void(api::Profile&)>& shape) {
    auto state = p.account->state()->lock();
    shape(*state->profile);
  }

  // Declared first: released last.
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<account::SignInStore> store = std::make_shared<account::SignInStore>(
      dir.path() / "account", std::make_shared<platform::FakeDataProtector>());
  Program p;
  ui::AppWindow window;
  std::optional<engine_loop::CommandReceiver> engine;
};

}  // namespace velsor::program::testing
