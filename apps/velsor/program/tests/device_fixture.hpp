#pragma once
// A program for the device controllers without devices: the settings in a private folder, the
// engine command path with its receiving end kept here, the real window (no QML), and fake
// followers that record what they are asked and answer what a test scripts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application_end.hpp"
#include "app/program_contexts.hpp"
#include "devices/device_controllers.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/platform/file_system.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program::testing {

namespace src = devices::audio_sources;

// What the cable detection finds with both cables installed: the speak pair ready, the listen
// (Hi-Fi Cable) pair in `listen`.
inline devices::CableDetection hifi_detection(devices::CableStatus listen) {
  devices::CableDetection d;
  d.speak_render_id = "vb_render";
  d.speak_capture_id = "vb_capture";
  d.listen_render_id = "hifi_render";
  d.listen_capture_id = "hifi_capture";
  d.speak_status = devices::CableStatus::of(devices::CableStatus::Kind::ready);
  d.listen_status = listen;
  return d;
}

// The window's loop for the controllers' workers: each answer is kept until the test applies it.
struct HeldPoster final : engine_loop::UiPoster {
  std::vector<std::move_only_function<void()>> posted;
  bool post(std::move_only_function<void()> fn) override {
    posted.push_back(std::move(fn));
    return true;
  }
};

struct FakeMicrophone final : MicrophoneFollower {
  std::vector<std::optional<std::string>> selections;
  std::optional<Notice> refusal;
  devices::MicrophoneStatus current;
  Result<std::uint64_t, Notice> select(std::optional<std::string> selection) override {
    selections.push_back(std::move(selection));
    if (refusal) return std::unexpected(*refusal);
    return selections.size();
  }
  devices::MicrophoneStatus status() const override { return current; }
};

struct FakeOutput final : OutputFollower {
  std::vector<std::string> preferences;
  std::optional<Notice> refusal;
  devices::OutputStatus current;
  Result<void, Notice> set_preference(const std::string& preference) override {
    preferences.push_back(preference);
    if (refusal) return std::unexpected(*refusal);
    return {};
  }
  devices::OutputStatus status() const override { return current; }
};

struct FakeVirtualMic final : VirtualMicFollower {
  devices::VirtualMicStatus current;
  devices::VirtualMicStatus status() const override { return current; }
};

struct FakeSource final : SourceFollower {
  std::vector<src::ListenSource> requests;
  std::optional<Notice> refusal;
  src::SourceState current;
  Result<std::uint64_t, Notice> request_source_selection(src::ListenSource choice) override {
    requests.push_back(std::move(choice));
    if (refusal) return std::unexpected(*refusal);
    return requests.size();
  }
  src::SourceState snapshot() const override { return current; }
};

inline const src::ListenApp kMeetingApp{std::nullopt, "/usr/bin/meet", "Meet", 4242};
inline const src::MicDevice kDeskMic{"desk_mic", "Desk microphone"};
inline const src::MicDevice kHeadsetMic{"headset_mic", "Headset"};

class DeviceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!QCoreApplication::instance()) {
      app_ = std::make_unique<QGuiApplication>(argc_, argv_.data());
    }
    reset();
  }

  void TearDown() override {
    window_.reset();
    p.audio_catalog.reset();
    deliver_what_ended_windows_posted();
    app_.reset();
  }

  // A fresh program, window and followers, for one case of a table.
  void reset() {
    window_.reset();
    p.audio_catalog.reset();
    fs_.clear();
    store_ = std::make_shared<app::SettingsStore>(dir_.path(), fs_);
    std::filesystem::remove(store_->file());
    window_ = std::make_unique<ui::AppWindow>();
    p.settings_store = store_;
    p.settings = std::make_shared<SettingsCell>(app::Settings{});
    for (auto& playback : p.playbacks) playback = audio::Playback::create(48'000, 100, 100);
    p.command_path = engine_loop::make_command_path(p.playbacks, nullptr);
    p.languages =
        std::make_shared<Guarded<catalog::MeetingLanguages>>(catalog::MeetingLanguages::zh_en());
    p.selected_service = std::make_shared<Guarded<provider_wire::ProviderKind>>(
        provider_wire::ProviderKind::DoubaoAst);
    p.run_markers = {};
    microphone = std::make_shared<FakeMicrophone>();
    output = std::make_shared<FakeOutput>();
    virtual_mic = std::make_shared<FakeVirtualMic>();
    source = std::make_shared<FakeSource>();
    services_ = std::make_shared<DeviceServices>();
    services_->microphone = microphone;
    services_->output = output;
    services_->virtual_mic = virtual_mic;
    services_->source = source;
    services_->routes = &routes_;
    workers.clear();
    posted = std::make_shared<HeldPoster>();
    services_->poster = posted;
    // A worker is run when the test says, or at once with its answer applied before the action
    // returns, as though it had taken no time.
    services_->spawn_detached =
        [this](std::move_only_function<void()> body) -> Result<void, ThreadRefusal> {
      if (refuse_workers)
        return std::unexpected(ThreadRefusal{EAGAIN, "Resource temporarily unavailable"});
      workers.push_back(std::move(body));
      if (!hold_workers) finish_workers();
      return {};
    };
    p.device_services = services_;
    p.devices = DeviceView{};
    p.devices.microphone_choices = {src::MicOff{}, kDeskMic, kHeadsetMic};
    p.devices.listen_choices = {
        src::ListenOff{}, src::ListenMeetingBus{}, src::ListenSystem{}, kMeetingApp};
    p.devices.output_choices = {
        {"default", texts::Notice(texts::NoticeKind::system_default_device, {"Speakers"})},
        {"uid:phones", texts::verbatim_notice("Phones")}};
    p.devices.has_meeting_bus_choice = true;
    installed();
  }

  // A meeting that speaks from the desk microphone (the second choice) into the virtual
  // microphone, with the microphone's follower reporting `served`.
  void meeting_speaking_from(const devices::MicrophoneStatus& served) {
    window().set_translating(true);
    window().set_session_started(true);
    window().set_session_state(ui::SessionState::Started);
    p.command_path->commands.set_meeting_directions(true, false);
    p.devices.selected_microphone = 1;
    virtual_mic->current = {std::nullopt, 0, 1, 48000, true, "CABLE Output"};
    microphone->current = served;
  }

  // What a test family registers on each fresh window.
  virtual void installed() {}

  ui::AppWindow& window() { return *window_; }
  app::Settings settings() { return *p.settings->lock(); }
  app::Settings saved() { return store_->load(); }

  // Every envelope the controllers sent, in order.
  std::vector<engine_loop::CommandEnvelope> sent() {
    std::vector<engine_loop::CommandEnvelope> out;
    while (auto envelope = p.command_path->receiver.try_recv()) out.push_back(std::move(*envelope));
    return out;
  }
  std::uint64_t generation(velsor::Direction d) {
    return p.command_path->commands.counter(d)->load();
  }

  // Runs the workers started so far, then applies what they posted, in that order.
  void finish_workers() {
    auto bodies = std::move(workers);
    workers.clear();
    for (auto& body : bodies) body();
    apply_posted();
  }
  void apply_posted() {
    auto answers = std::move(posted->posted);
    posted->posted.clear();
    for (auto& answer : answers) answer();
  }

  // Without the followers start-up could not start.
  void drop_followers() {
    services_->microphone.reset();
    services_->output.reset();
    services_->virtual_mic.reset();
    services_->source.reset();
  }

  Program p;
  std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
  std::shared_ptr<FakeOutput> output = std::make_shared<FakeOutput>();
  std::shared_ptr<FakeVirtualMic> virtual_mic = std::make_shared<FakeVirtualMic>();
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<DeviceServices> services_;
  std::shared_ptr<HeldPoster> posted;
  std::vector<std::move_only_function<void()>> workers;
  bool hold_workers = false;
  bool refuse_workers = false;
  devices::RouteRegistry routes_;
  platform::FaultInjectingFileSystem fs_;

 private:
  int argc_ = 1;
  std::string arg0_ = "device_tests";
  std::vector<char*> argv_{arg0_.data(), nullptr};
  std::unique_ptr<QGuiApplication> app_;
  test::TempDir dir_;
  std::shared_ptr<app::SettingsStore> store_;
  std::unique_ptr<ui::AppWindow> window_;
};

}  // namespace velsor::program::testing
