// The audio catalogue worker's request protocol with a builder the test holds back, and what
// the window takes from a finished or failed catalogue.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "app/program_contexts.hpp"
#include "app/settings_bridge.hpp"
#include "device_fixture.hpp"
#include "devices/audio_catalog.hpp"
#include "devices/device_controllers.hpp"
#include "devices/device_timers.hpp"
#include "heard_on_the_window.hpp"
#include "meeting/capture_bridge.hpp"
#include "meeting/capture_notices.hpp"
#include "meeting/meeting_stop.hpp"
#include "velsor/core/log.hpp"
#include "velsor/devices/audio_setup.hpp"
#include "velsor/devices/control_notice.hpp"
#include "velsor/engine/capture_sender.hpp"
#include "waiting_poster.hpp"

namespace velsor::program {
namespace {

using testing::DeviceFixture;
using testing::HeardOnTheWindow;
using testing::kDeskMic;
using testing::kHeadsetMic;
using testing::kMeetingApp;
namespace src = devices::audio_sources;

constexpr auto kBound = std::chrono::seconds(20);

// A builder whose builds the test lets through one at a time.
class HeldBuilder {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int released = 0;
    CatalogResult result = AudioCatalog{};
  };

  AudioCatalogBuilder builder() {
    return [s = state_](const CatalogStopped&) -> CatalogResult {
      std::unique_lock lock(s->mutex);
      const int mine = ++s->started;
      s->changed.notify_all();
      // Bounded, so that a worker that asks for more builds than the test lets through still
      // ends.
      s->changed.wait_for(lock, kBound, [&] { return s->released >= mine; });
      return s->result;
    };
  }
  HeldBuilder() = default;
  HeldBuilder(const HeldBuilder&) = delete;
  HeldBuilder& operator=(const HeldBuilder&) = delete;
  // Lets every build through, so that a worker still building can be joined.
  ~HeldBuilder() {
    std::lock_guard lock(state_->mutex);
    state_->released = std::numeric_limits<int>::max();
    state_->changed.notify_all();
  }

  bool wait_started(int n) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kBound, [&] { return state_->started >= n; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    ++state_->released;
    state_->changed.notify_all();
  }
  int started() {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits until the worker owes no catalogue; false when the bound passed.
bool wait_answered(const AudioCatalogWorker& worker) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (worker.build_owed()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(AudioCatalogWorker, RequestsDuringABuildCoalesceIntoOneMoreAnsweredWithTheNewestId) {
  // Declared first: the worker is joined after the builder let every build through.
  Result<std::shared_ptr<AudioCatalogWorker>, ThreadRefusal> worker =
      std::unexpected(ThreadRefusal{});
  HeldBuilder held;
  worker = spawn_audio_catalog_worker(held.builder());
  ASSERT_TRUE(worker.has_value()) << worker.error().system_text;
  auto& w = **worker;
  ASSERT_EQ(w.request(), 1U);
  ASSERT_TRUE(held.wait_started(1));
  EXPECT_EQ(w.request(), 2U);
  EXPECT_EQ(w.request(), 3U);
  EXPECT_EQ(w.request(), 4U);
  held.release();
  ASSERT_TRUE(held.wait_started(2));
  held.release();
  ASSERT_TRUE(wait_answered(w));
  auto taken = w.take_latest();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->request, 4U);
  EXPECT_EQ(held.started(), 2);
  EXPECT_FALSE(w.take_latest().has_value());
}

TEST(AudioCatalogWorker, AResultOvertakenAfterItArrivedIsNeverApplied) {
  // Declared first: the worker is joined after the builder let every build through.
  Result<std::shared_ptr<AudioCatalogWorker>, ThreadRefusal> worker =
      std::unexpected(ThreadRefusal{});
  HeldBuilder held;
  worker = spawn_audio_catalog_worker(held.builder());
  ASSERT_TRUE(worker.has_value()) << worker.error().system_text;
  auto& w = **worker;
  ASSERT_TRUE(w.request().has_value());
  held.release();
  ASSERT_TRUE(wait_answered(w));
  ASSERT_TRUE(w.request().has_value());
  EXPECT_FALSE(w.take_latest().has_value());
  ASSERT_TRUE(held.wait_started(2));
  held.release();
}

TEST(AudioCatalogWorker, DroppingTheWorkerEndsABuildAfterTheStepUnderWay) {
  // The first step runs until the handle's drop has asked the worker to stop.
  std::promise<void> in_first;
  auto first_running = in_first.get_future();
  CatalogStopped stopped_now;
  std::atomic<int> later_steps{0};
  std::promise<CatalogResult> built;
  auto result = built.get_future();
  const std::vector<CatalogStep> steps{
      [&](AudioCatalog&) -> std::expected<void, Notice> {
        in_first.set_value();
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (!stopped_now() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
      },
      [&](AudioCatalog&) -> std::expected<void, Notice> {
        ++later_steps;
        return {};
      },
  };
  auto worker = spawn_audio_catalog_worker([&](const CatalogStopped& stopped) -> CatalogResult {
    stopped_now = stopped;
    auto catalog = build_catalog(steps, stopped);
    built.set_value(catalog);
    return catalog;
  });
  ASSERT_TRUE(worker.has_value()) << worker.error().system_text;
  ASSERT_TRUE((*worker)->request().has_value());
  ASSERT_EQ(first_running.wait_for(kBound), std::future_status::ready);
  worker->reset();  // stops the worker and waits for it
  ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto catalog = result.get();
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error(), Notice(NoticeKind::catalog_build_stopped));
  EXPECT_EQ(later_steps.load(), 0);
}

TEST(AudioCatalogWorker, ARequestToAWorkerThatEndedFailsButCounts) {
  auto [wake, gone] = chan::bounded<AudioCatalogWorker::Wake>(1);
  { auto dropped = std::move(gone); }
  AudioCatalogWorker w(std::make_shared<AudioCatalogWorker::Shared>(),
                       std::move(wake),
                       chan::unbounded<AudioCatalogMessage>().second,
                       JoinHandle{});
  auto closed = w.request();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), Notice(NoticeKind::catalog_worker_closed));
  EXPECT_EQ(w.current_request(), 1U);
}

// Reads that give the parts of `c`.
CatalogReads reads_of(const AudioCatalog& c) {
  return CatalogReads{
      .detect = [c] { return devices::DetectResult(c.detection); },
      .microphones =
          [c] { return audio::ControlResult<std::vector<src::MicSource>>(c.microphones); },
      .default_microphone =
          [c] { return audio::ControlResult<std::optional<std::string>>(c.default_microphone); },
      .listen_sources =
          [c] {
            return Result<std::vector<src::ListenSource>, devices::audio_host::ProcessListFailure>(
                c.listen_sources);
          },
      .outputs = [c] { return audio::ControlResult<std::vector<devices::DeviceEntry>>(c.outputs); },
      .default_output =
          [c] { return audio::ControlResult<std::optional<std::string>>(c.default_output); },
  };
}

// A default device whose own listing failed fails the catalogue with that failure, as a failed
// list of the devices does: "no default" would show the default missing and move a meeting off it.
TEST(DeviceCatalogBuilder, ADefaultDeviceWhoseListingFailsFailsTheCatalogue) {
  const audio::ControlFailure away{audio::ControlFailure::Kind::server_unreachable, "away"};
  const auto failing = [away]() -> audio::ControlResult<std::optional<std::string>> {
    return std::unexpected(away);
  };
  AudioCatalog listed;
  listed.microphones = {src::MicOff{}, kDeskMic};
  listed.outputs = {devices::DeviceEntry{"phones", "Phones", "phones", 48000}};
  listed.default_microphone = "desk_mic";
  listed.default_output = "phones";
  struct Case {
    const char* name;
    std::function<void(CatalogReads&)> fail;
  };
  const Case cases[] = {
      {"the default microphone", [&](CatalogReads& r) { r.default_microphone = failing; }},
      {"the default output", [&](CatalogReads& r) { r.default_output = failing; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogReads reads = reads_of(listed);
    c.fail(reads);
    const CatalogResult built = device_catalog_builder(std::move(reads))({});
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), devices::control_notice(away));
  }
  const CatalogResult built = device_catalog_builder(reads_of(listed))({});
  ASSERT_TRUE(built.has_value()) << texts::log_text(built.error());
  EXPECT_EQ(built->default_microphone, std::optional<std::string>("desk_mic"));
  EXPECT_EQ(built->default_output, std::optional<std::string>("phones"));
  EXPECT_EQ(built->microphones.size(), 2U);
}

class CatalogWindow : public DeviceFixture {
 protected:
  // Runs the worker once over `catalog` and applies its result to the window.
  void deliver(CatalogResult catalog) {
    p.audio_catalog.reset();
    auto worker = spawn_audio_catalog_worker(
        [catalog = std::move(catalog)](const CatalogStopped&) { return catalog; });
    ASSERT_TRUE(worker.has_value()) << worker.error().system_text;
    p.audio_catalog = std::move(*worker);
    ASSERT_TRUE(p.audio_catalog->request().has_value());
    ASSERT_TRUE(wait_answered(*p.audio_catalog));
    apply_audio_catalog(devices_context(p), *services_, &window());
  }

  static devices::CableDetection detection(bool listen_ready) {
    return testing::hifi_detection(devices::CableStatus::of(
        listen_ready ? devices::CableStatus::Kind::ready : devices::CableStatus::Kind::not_ready));
  }

  // A meeting whose other side comes from the application (the fourth listen choice) and is
  // heard on a ready output, nothing spoken. With `start_owed` as the start leaves the Listen
  // direction (stopped, its Start owed, its source asked for and not yet delivering); otherwise
  // Listen runs on the application's capture.
  void meeting_on_the_application(bool start_owed) {
    {
      auto settings = p.settings->lock();
      settings->listen_source = src::listen_source_setting(kMeetingApp);
      settings->listen_output = "default";
      settings->mic_source = src::mic_source_setting(src::MicOff{});
    }
    p.devices.selected_listen = 3;
    output->current = {"default", "phones", "Phones", std::nullopt, 1, 48000, true};
    window().set_translating(true);
    if (start_owed) {
      const auto stop = engine_loop::send_next(p.command_path->commands,
                                               engine_loop::StopCommand{velsor::Direction::Listen});
      p.run_markers[velsor::index_of(velsor::Direction::Listen)].arm(stop.generation);
      source->current = {kMeetingApp, std::nullopt, 1, 0, 1, false};
      return;
    }
    window().set_session_started(true);
    window().set_session_state(ui::SessionState::Started);
    p.command_path->commands.set_meeting_directions(false, true);
    source->current = {kMeetingApp, std::nullopt, 1, 0, 1, true};
  }

  static AudioCatalog catalog(bool listen_ready = true) {
    AudioCatalog c;
    c.microphones = {src::MicOff{}, kDeskMic, kHeadsetMic};
    c.listen_sources = {src::ListenOff{}, src::ListenSystem{}, kMeetingApp};
    c.outputs = {devices::DeviceEntry{"phones", "Phones", "phones", 48000}};
    c.detection = detection(listen_ready);
    c.default_microphone = "desk_mic";
    c.default_output = "phones";
    return c;
  }

  // The window's catalogue built by a worker over `held`, each build catalog(); false when the
  // worker did not start.
  bool build_on(HeldBuilder& held) {
    held.state_->result = catalog();
    auto worker = spawn_audio_catalog_worker(held.builder());
    if (!worker) return false;
    p.audio_catalog = std::move(*worker);
    return true;
  }
};

TEST_F(CatalogWindow, ARefreshSlowerThanItsPeriodStillDeliversItsCatalogue) {
  HeldBuilder held;
  ASSERT_TRUE(build_on(held));
  window().set_virtual_devices_missing(true);
  catalog_refresh_tick(devices_context(p), &window());
  ASSERT_TRUE(held.wait_started(1));
  // The build takes longer than several refresh periods.
  for (int tick = 0; tick < 5; ++tick) catalog_refresh_tick(devices_context(p), &window());
  EXPECT_EQ(p.audio_catalog->current_request(), 1U);
  held.release();
  ASSERT_TRUE(wait_answered(*p.audio_catalog));
  apply_audio_catalog(devices_context(p), *services_, &window());
  EXPECT_EQ(window().source_options_model()->count(), 4);  // the meeting bus joined the list
  EXPECT_EQ(held.started(), 1);
}

// "Refresh devices" pressed again while its refresh is still being built joins it: the audio
// server is asked for the devices once and the lists come when that build ends. A press after
// it asks again.
TEST_F(CatalogWindow, ARefreshPressedWhileOneIsBuiltJoinsIt) {
  HeldBuilder held;
  ASSERT_TRUE(build_on(held));
  refresh_audio_devices(devices_context(p), window());
  ASSERT_TRUE(held.wait_started(1));
  refresh_audio_devices(devices_context(p), window());
  EXPECT_EQ(p.audio_catalog->current_request(), 1U);
  EXPECT_TRUE(window().get_audio_refreshing());
  held.release();
  ASSERT_TRUE(wait_answered(*p.audio_catalog));
  apply_audio_catalog(devices_context(p), *services_, &window());
  EXPECT_FALSE(window().get_audio_refreshing());
  EXPECT_EQ(held.started(), 1);

  refresh_audio_devices(devices_context(p), window());
  EXPECT_EQ(p.audio_catalog->current_request(), 2U);
  ASSERT_TRUE(held.wait_started(2));
  held.release();
  ASSERT_TRUE(wait_answered(*p.audio_catalog));
}

TEST_F(CatalogWindow, RefreshAsksOnlyWhileTheVirtualDevicesAreMissingAndFollowTheDetection) {
  struct Case {
    const char* name;
    bool missing;
    bool install_requested;
    bool configured;
    bool automatic;
    bool asks;
  };
  const Case cases[] = {
      {"missing, unconfigured", true, false, false, false, true},
      {"missing, automatic", true, false, true, true, true},
      {"present", false, false, false, false, false},
      {"installing", true, true, false, false, false},
      {"configured by hand", true, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    auto worker = spawn_audio_catalog_worker(
        [](const CatalogStopped&) { return CatalogResult(AudioCatalog{}); });
    ASSERT_TRUE(worker.has_value());
    p.audio_catalog = std::move(*worker);
    {
      auto s = p.settings->lock();
      if (c.configured) s->windows_audio.speak_capture_id = "vb_capture";
      s->windows_audio_auto = c.automatic;
    }
    window().set_virtual_devices_missing(c.missing);
    window().set_install_requested(c.install_requested);
    catalog_refresh_tick(devices_context(p), &window());
    EXPECT_EQ(p.audio_catalog->current_request(), c.asks ? 1U : 0U);
  }
}

// The window's loop as the application list's reader thread reaches it.
struct CountingPoster final : engine_loop::UiPoster {
  std::mutex mutex;
  std::condition_variable changed;
  int posted = 0;
  bool post(std::move_only_function<void()>) override {
    std::lock_guard lock(mutex);
    ++posted;
    changed.notify_all();
    return true;
  }
  bool wait_posted(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kBound, [&] { return posted >= n; });
  }
};

// The applications are followed, by one helper, while the source picker is open or an
// application is the chosen source, and by none otherwise; each list it writes asks the window
// for a new catalogue.
TEST_F(CatalogWindow, TheApplicationsAreFollowedWhileThePickerIsOpenOrOneIsTheSource) {
  const std::string list =
      R"([{"id":"pid:10","label":"zoom","exe":"/opt/zoom","start_time":5,"active":false}])"
      "\n";
  std::string script = "out:";
  for (const unsigned char c : list) script += fmt::format("{:02x}", c);
  ::setenv("VELSOR_FAKE_HOST_SCRIPT", (script + ";sleep:600000").c_str(), 1);
  p.host_path = VELSOR_FAKE_AUDIO_HOST;
  auto poster = std::make_shared<CountingPoster>();
  install_application_follower(devices_context(p), window(), poster);
  ASSERT_TRUE(p.applications);
  const auto source = [&](const char* saved) {
    p.settings->lock()->listen_source = saved;
    catalog_refresh_tick(devices_context(p), &window());
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool follows;
  };
  const Step steps[] = {
      {"the meeting bus is the source", [&] { source("meeting-bus"); }, false},
      {"the picker opens", [&] { window().invoke_source_picker_shown(true); }, true},
      {"the picker closes", [&] { window().invoke_source_picker_shown(false); }, false},
      {"an application is the source", [&] { source("app:/opt/zoom"); }, true},
      {"the picker opens over it", [&] { window().invoke_source_picker_shown(true); }, true},
      {"and closes", [&] { window().invoke_source_picker_shown(false); }, true},
      {"all system audio is the source", [&] { source("system"); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(p.applications->following(), step.follows);
    const auto rows = p.applications->rows(kBound);
    ASSERT_TRUE(rows.has_value()) << rows.error().words;
    EXPECT_EQ(rows->size(), step.follows ? 1U : 0U);
  }
  // Two helpers were started, and each one's list asked for a catalogue.
  EXPECT_TRUE(poster->wait_posted(2));
  ::unsetenv("VELSOR_FAKE_HOST_SCRIPT");
}

TEST_F(CatalogWindow, AFailedCatalogueKeepsTheChoicesAndCancelsAWaitingStart) {
  p.devices.selected_microphone = 2;
  refresh_audio_device_lists(window(), p.devices);
  window().set_audio_refreshing(true);
  window().set_catalog_refresh_requested(true);
  window().set_start_pending(true);
  window().set_start_after_refresh(true);
  // The failing step's own notice reaches each place the window shows it in the window's
  // language. A list of applications that cannot be read says nothing of the devices.
  deliver(std::unexpected(Notice(NoticeKind::application_list_unreadable)));
  EXPECT_EQ(window().get_status_notice().toStdString(),
            "刷新音频来源失败，保留原选择：无法读取应用列表，请稍后重试");
  EXPECT_EQ(window().get_catalog_error_text().toStdString(),
            "检测失败: 无法读取应用列表，请稍后重试");
  EXPECT_EQ(window().get_audio_setup_error().toStdString(), "无法读取应用列表，请稍后重试");
  EXPECT_FALSE(window().get_audio_refreshing());
  EXPECT_FALSE(window().get_catalog_refresh_requested());
  EXPECT_FALSE(window().get_start_pending());
  EXPECT_EQ(window().get_microphone_index(), 2);
  EXPECT_EQ(p.devices.microphone_choices.size(), 3U);
  EXPECT_TRUE(microphone->selections.empty());
}

std::vector<std::string> model_rows(const ui::ListModel* model) {
  std::vector<std::string> out;
  for (const QVariant& row : model->rows()) out.push_back(row.toString().toStdString());
  return out;
}

// Lists that cannot be read because the audio server is away, or does not answer, while no
// meeting runs: the chosen microphone and output stay chosen, each shown as not connected by the
// name it was last listed with, the microphone no longer marked usable, and no device listed as
// if it were there; the next lists the server gives show them again, chosen as before. The other
// side's sources are not the server's and stay. A meeting keeps its lists.
TEST_F(CatalogWindow, ListsTheServerCannotGiveShowTheChosenDevicesNotConnectedUntilItDoes) {
  struct Chosen {
    std::string saved;
    std::string device;  // the microphone the saved choice names
    std::string name;
    int listed_at;
  };
  const std::vector<std::string> listed_microphones{"关闭", "Desk microphone", "Headset"};
  const std::vector<std::string> listed_outputs{"系统默认 · Phones", "Phones"};
  // The server's default microphone is named by the device it was: with no server there is no
  // default, and the row would say the microphone is off.
  const std::string kBusRecommended = "会议扬声器 · VelsorMeetingBus（推荐）";
  const std::string kBusNotReady = "会议扬声器 · VelsorMeetingBus（未就绪）";
  const Chosen chosen[] = {{"uid:headset_mic", "uid:headset_mic", "Headset", 2},
                           {"default", "uid:desk_mic", "Desk microphone", 1}};
  for (const Notice& why : {Notice(NoticeKind::driver_identities_unreadable),
                            Notice(NoticeKind::audio_server_unreachable, {"Connection refused"}),
                            Notice(NoticeKind::audio_server_not_answering)}) {
    for (const Chosen& mic : chosen) {
      for (const bool meeting : {false, true}) {
        SCOPED_TRACE(texts::log_text(why) + ", " + mic.saved + (meeting ? ", in a meeting" : ""));
        reset();
        RecoveryMemory memory;
        auto tick = [&] {
          device_recovery_tick(devices_context(p), *services_, memory, &window());
        };
        {
          auto settings = p.settings->lock();
          settings->mic_source = mic.saved;
          settings->listen_output = "uid:phones";
        }
        deliver(catalog());
        window().set_translating(meeting);
        microphone->current = {mic.device, std::nullopt, 1, 0, 1, true};
        output->current = {"uid:phones", "phones", "Phones", std::nullopt, 1, 48000, true};
        tick();
        ASSERT_EQ(model_rows(window().microphone_options_model()), listed_microphones);
        ASSERT_TRUE(window().get_speak_available());
        const std::vector<std::string> sources = model_rows(window().source_options_model());
        ASSERT_EQ(p.settings->lock()->listen_source, "meeting-bus");
        ASSERT_EQ(sources.at(window().get_source_index()), kBusRecommended);
        ASSERT_TRUE(meeting || window().get_listen_available());
        microphone->selections.clear();

        deliver(std::unexpected(why));
        if (!meeting) output->current = {"uid:phones", "", "", why, 2, 0, false};
        tick();
        if (meeting) {
          EXPECT_EQ(model_rows(window().microphone_options_model()), listed_microphones);
          EXPECT_EQ(model_rows(window().output_options_model()), listed_outputs);
          EXPECT_TRUE(microphone->selections.empty());
          continue;
        }
        const std::string gone = "设备未连接 · " + mic.name;
        EXPECT_EQ(model_rows(window().microphone_options_model()),
                  (std::vector<std::string>{"关闭", gone}));
        EXPECT_EQ(window().get_microphone_index(), 1);
        EXPECT_EQ(window().get_microphone_label().toStdString(), "输入 " + gone);
        EXPECT_FALSE(window().get_speak_available());
        EXPECT_EQ(model_rows(window().output_options_model()),
                  (std::vector<std::string>{"系统默认（未找到扬声器）", "设备未连接 · Phones"}));
        EXPECT_EQ(window().get_output_index(), 1);
        // The meeting bus is the server's too: still chosen, but not ready.
        std::vector<std::string> bus_not_ready = sources;
        bus_not_ready.at(window().get_source_index()) = kBusNotReady;
        EXPECT_EQ(model_rows(window().source_options_model()), bus_not_ready);
        EXPECT_FALSE(window().get_listen_available());
        tick();
        EXPECT_FALSE(window().get_listen_available());
        EXPECT_EQ(p.settings->lock()->mic_source, mic.saved);
        EXPECT_EQ(p.settings->lock()->listen_output, "uid:phones");
        EXPECT_EQ(p.settings->lock()->listen_source, "meeting-bus");
        EXPECT_TRUE(microphone->selections.empty());  // an idle follower holds none

        deliver(catalog());
        // Usable before the next tick: a start that waited for the server goes on with them,
        // also the microphone listed again under the setting its placeholder had.
        EXPECT_EQ(model_rows(window().microphone_options_model()), listed_microphones);
        EXPECT_EQ(window().get_microphone_index(), mic.listed_at);
        EXPECT_EQ(window().get_microphone_label().toStdString(), "输入 " + mic.name);
        EXPECT_TRUE(window().get_speak_available());
        EXPECT_TRUE(p.devices.speak_ok);
        EXPECT_TRUE(window().get_listen_available());
        tick();
        EXPECT_TRUE(window().get_speak_available());
        EXPECT_EQ(model_rows(window().output_options_model()), listed_outputs);
        EXPECT_EQ(window().get_output_index(), 1);
        EXPECT_EQ(model_rows(window().source_options_model()), sources);
        EXPECT_TRUE(window().get_listen_available());
        EXPECT_EQ(window().get_status_notice().toStdString(), "");
        EXPECT_EQ(p.settings->lock()->mic_source, mic.saved);
      }
    }
  }
}

// Every other-side source is captured through the audio server: while its devices cannot be
// read, the system's sound and an application are no more usable than the meeting bus, and the
// next lists that can be read make them usable again.
TEST_F(CatalogWindow, NoSourceIsUsableWhileTheServersDevicesCannotBeRead) {
  for (const std::string saved : {"system", "app:/usr/bin/meet"}) {
    SCOPED_TRACE(saved);
    reset();
    RecoveryMemory memory;
    auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
    {
      // The person's own choice, which no detection of the cables moves.
      auto settings = p.settings->lock();
      settings->listen_source = saved;
      settings->listen_source_user_selected = true;
      settings->windows_hifi_default_applied = true;
      settings->windows_meeting_speaker_default_applied = true;
    }
    deliver(catalog());
    tick();
    ASSERT_TRUE(window().get_listen_available());

    deliver(std::unexpected(Notice(NoticeKind::audio_server_unreachable, {"Connection refused"})));
    EXPECT_FALSE(window().get_listen_available());
    tick();
    EXPECT_FALSE(window().get_listen_available());
    EXPECT_FALSE(p.devices.listen_ok);
    EXPECT_EQ(p.settings->lock()->listen_source, saved);
    // Picked again meanwhile, it is still not usable.
    source_selected(devices_context(p), *services_, &window(), window().get_source_index());
    EXPECT_FALSE(window().get_listen_available());

    deliver(catalog());
    EXPECT_TRUE(window().get_listen_available());
    tick();
    EXPECT_TRUE(window().get_listen_available());
  }
}

// The window is told the audio server is away while its devices cannot be read, and for the
// moment after it came back while its devices are on their way back: the person's choices
// stand, and the start control says it waits instead of asking for a choice. Lists that can be
// read once that moment has passed, or a server that was never away, tell nothing of the kind.
TEST_F(CatalogWindow, TheWindowKnowsWhileTheAudioServerIsAway) {
  RecoveryMemory memory;
  auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
  deliver(catalog());
  tick();
  EXPECT_FALSE(window().get_audio_server_away());

  deliver(std::unexpected(Notice(NoticeKind::audio_server_unreachable, {"Connection refused"})));
  EXPECT_TRUE(window().get_audio_server_away());
  tick();
  EXPECT_TRUE(window().get_audio_server_away());

  // The device watch heard it come back, and its lists can be read again.
  p.devices.server_absence_seen = std::chrono::steady_clock::now();
  deliver(catalog());
  EXPECT_TRUE(window().get_audio_server_away());
  tick();
  EXPECT_TRUE(window().get_audio_server_away());

  p.devices.server_absence_seen =
      std::chrono::steady_clock::now() - kDeviceRecoveryWindow - std::chrono::seconds(1);
  tick();
  EXPECT_FALSE(window().get_audio_server_away());

  // A list of the applications that cannot be read says nothing of the server.
  deliver(std::unexpected(Notice(NoticeKind::application_list_unreadable)));
  tick();
  EXPECT_FALSE(window().get_audio_server_away());
}

// The installer's prompt, open when the audio server goes away, closes: its Install could only
// fail to reach the server, whose devices come back with it. News that says nothing of the
// server leaves the prompt open.
TEST_F(CatalogWindow, TheInstallersPromptClosesWhenTheAudioServerGoesAway) {
  struct Case {
    const char* name;
    std::function<void()> news;
    bool stays_open;
  };
  RecoveryMemory memory;
  auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
  const Case cases[] = {
      {"its devices cannot be read",
       [&] {
         deliver(
             std::unexpected(Notice(NoticeKind::audio_server_unreachable, {"Connection refused"})));
       },
       false},
      {"the device watch saw it go",
       [&] {
         p.devices.server_absence_seen = std::chrono::steady_clock::now();
         tick();
       },
       false},
      {"the list of applications cannot be read",
       [&] {
         deliver(std::unexpected(Notice(NoticeKind::application_list_unreadable)));
         tick();
       },
       true},
      {"fresh lists", [&] { deliver(catalog()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.devices.server_absence_seen.reset();
    deliver(catalog());
    tick();
    ASSERT_FALSE(window().get_audio_server_away());
    window().show_install_prompt(true);
    c.news();
    EXPECT_EQ(window().get_installing_virtual_devices(), c.stays_open);
  }
}

// A program started at login before the audio server lists nothing, and its first lists fail:
// the rows keep the person's choices, none said to be off, and the server's first lists show
// them again, usable, the settings untouched.
TEST_F(CatalogWindow, AProgramStartedBeforeItsServerShowsTheSavedChoicesOnceTheServerIsUp) {
  struct Chosen {
    std::string mic;
    std::string output;
    std::string mic_away;
    std::string output_away;
    int mic_listed_at;
    int output_listed_at;
  };
  const Chosen chosen[] = {
      {"default", "default", "系统默认 · 未找到设备", "系统默认（未找到扬声器）", 1, 0},
      {"uid:desk_mic",
       "uid:phones",
       "设备未连接 · 已保存的设备",
       "设备未连接 · 已保存的设备",
       1,
       1},
  };
  for (const Chosen& c : chosen) {
    SCOPED_TRACE(c.mic + ", " + c.output);
    reset();
    RecoveryMemory memory;
    auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
    {
      auto settings = p.settings->lock();
      settings->mic_source = c.mic;
      settings->listen_output = c.output;
      settings->listen_source = "meeting-bus";
    }
    // The start's own lists, with no server to name a device or a default.
    p.devices.microphone_choices = src::microphone_choices_from({});
    p.devices.selected_microphone =
        src::mic_source_choice_index(p.devices.microphone_choices, c.mic, std::nullopt);
    p.devices.output_choices = src::build_output_device_choices({}, std::nullopt);
    p.devices.selected_output = src::device_choice_index(p.devices.output_choices, c.output);
    p.devices.listen_choices = src::listen_source_choices_from({}, 1, false);
    p.devices.selected_listen =
        src::listen_source_choice_index(p.devices.listen_choices, "meeting-bus");
    p.devices.has_meeting_bus_choice = false;
    p.devices.speak_ok = false;
    p.devices.output_ok = false;
    output->current = {c.output, "", "", std::nullopt, 1, 0, false};

    deliver(std::unexpected(Notice(NoticeKind::audio_server_unreachable, {"Connection refused"})));
    tick();
    const auto mics = model_rows(window().microphone_options_model());
    ASSERT_LT(window().get_microphone_index(), static_cast<int>(mics.size()));
    EXPECT_EQ(mics.at(window().get_microphone_index()), c.mic_away);
    EXPECT_EQ(window().get_microphone_label().toStdString(), "输入 " + c.mic_away);
    EXPECT_FALSE(window().get_speak_available());
    const auto outputs = model_rows(window().output_options_model());
    ASSERT_LT(window().get_output_index(), static_cast<int>(outputs.size()));
    EXPECT_EQ(outputs.at(window().get_output_index()), c.output_away);
    EXPECT_FALSE(window().get_listen_available());
    EXPECT_TRUE(microphone->selections.empty());  // an idle follower holds none

    deliver(catalog());
    output->current = {c.output, "phones", "Phones", std::nullopt, 2, 48000, true};
    tick();
    EXPECT_EQ(window().get_microphone_index(), c.mic_listed_at);
    EXPECT_EQ(window().get_microphone_label().toStdString(), "输入 Desk microphone");
    EXPECT_TRUE(window().get_speak_available());
    EXPECT_EQ(window().get_output_index(), c.output_listed_at);
    EXPECT_EQ(model_rows(window().source_options_model()).at(window().get_source_index()),
              "会议扬声器 · VelsorMeetingBus（推荐）");
    EXPECT_TRUE(window().get_listen_available());
    EXPECT_EQ(p.settings->lock()->mic_source, c.mic);
    EXPECT_EQ(p.settings->lock()->listen_output, c.output);
    EXPECT_EQ(p.settings->lock()->listen_source, "meeting-bus");
  }
}

// A step's notice is shown as it was made, never looked up again by its words: also one whose
// words the runtime text table does not match, in both languages and after a switch.
TEST_F(CatalogWindow, AFailedStepsNoticeReadsInTheWindowsLanguage) {
  struct Case {
    Notice why;
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      {Notice(NoticeKind::driver_identities_unreadable),
       "无法读取音频服务器中的设备",
       "Cannot read the devices of the audio server"},
      {Notice(NoticeKind::microphone_not_found, {"desk_mic"}),
       "找不到麦克风 desk_mic",
       "Microphone desk_mic not found"},
  };
  for (const Case& c : cases) {
    for (const bool english : {false, true}) {
      SCOPED_TRACE(c.english + (english ? ", English first" : ", Chinese first"));
      reset();
      window().set_english_ui(english);
      window().set_audio_refreshing(true);
      window().set_catalog_refresh_requested(true);
      deliver(std::unexpected(c.why));
      for (const bool shown_in : {english, !english}) {
        window().set_english_ui(shown_in);
        const std::string& why = shown_in ? c.english : c.chinese;
        EXPECT_EQ(window().get_status_notice().toStdString(),
                  (shown_in ? "Could not refresh audio sources. Previous selection retained: "
                            : "刷新音频来源失败，保留原选择：") +
                      why);
        EXPECT_EQ(window().get_catalog_error_text().toStdString(),
                  (shown_in ? "Detection failed: " : "检测失败: ") + why);
        EXPECT_EQ(window().get_audio_setup_error().toStdString(), why);
      }
    }
  }
}

// A catalogue that failed while the server was away says so until one is built again.
TEST_F(CatalogWindow, AFailureNoticeGoesWithTheNextCatalogue) {
  deliver(std::unexpected(Notice(NoticeKind::driver_identities_unreadable)));
  EXPECT_EQ(window().get_status_notice().toStdString(),
            "刷新音频来源失败，保留原选择：无法读取音频服务器中的设备");
  deliver(catalog());
  EXPECT_TRUE(window().get_status_notice().isEmpty());
  deliver(std::unexpected(Notice(NoticeKind::driver_identities_unreadable)));
  window().show_status_notice(Notice(NoticeKind::audio_settings_changed));
  deliver(catalog());
  EXPECT_EQ(window().get_status_notice().toStdString(), "声音设置已更改，请重新开始");
}

// A refresh the person asked for that failed while the server was away (the cable test asks
// for one when it ends) puts its failure in the audio set-up's error line, which the Hi-Fi Cable
// guide shows: the next catalogue built takes it down, or the guide would go on saying the
// devices cannot be read beside the devices it shows ready. An error put up since stays.
TEST_F(CatalogWindow, ARefreshsFailureInTheSetUpErrorGoesWithTheNextCatalogue) {
  const Notice away(NoticeKind::driver_identities_unreadable);
  const Notice later(NoticeKind::hifi_setup_failed);
  struct Case {
    const char* name;
    bool replaced;
    Notice shown;
  };
  for (const Case& c : {Case{"the failure stands", false, Notice()},
                        Case{"another error came after", true, later}}) {
    SCOPED_TRACE(c.name);
    reset();
    window().set_audio_refreshing(true);
    deliver(std::unexpected(away));
    ASSERT_EQ(window().shown_audio_setup_error(), away);
    if (c.replaced) window().show_audio_setup_error(later);
    deliver(catalog());
    EXPECT_EQ(window().shown_audio_setup_error(), c.shown);
  }
}

// A catalogue that cannot be built (the audio server away) leaves the cables' cards saying they
// are not ready, not the "Ready" of the catalogue before it, beside the line naming the lost
// virtual microphone; the next catalogue says again what they are.
TEST_F(CatalogWindow, TheCablesAreNotReadyWhileNoCatalogueCanBeBuilt) {
  const Notice ready(NoticeKind::cable_ready);
  const Notice not_ready(NoticeKind::cable_not_ready);
  deliver(catalog());
  ASSERT_EQ(window().shown_virtual_mic_status_text(), ready);
  ASSERT_EQ(window().shown_meeting_bus_status_text(), ready);
  deliver(std::unexpected(Notice(NoticeKind::driver_identities_unreadable)));
  EXPECT_EQ(window().shown_virtual_mic_status_text(), not_ready);
  EXPECT_EQ(window().shown_meeting_bus_status_text(), not_ready);
  deliver(catalog());
  EXPECT_EQ(window().shown_virtual_mic_status_text(), ready);
  EXPECT_EQ(window().shown_meeting_bus_status_text(), ready);
}

// While the server stays away each refresh fails the same way: the failure said once does not
// take the status line back from what was put up since (the running meeting's lost device named
// in front), which would flip the line, and the reader with it, every refresh. A new failure, a
// refresh the person asked for, and the first failure after a catalogue was built again are
// shown.
TEST_F(CatalogWindow, AFailureThatGoesOnLeavesTheNoticePutUpSince) {
  const Notice away(NoticeKind::driver_identities_unreadable);
  const Notice lost(NoticeKind::virtual_mic_unavailable, {"VelsorVirtualMic"});
  const Notice refresh_failed(NoticeKind::catalog_refresh_failed, {away});
  struct Case {
    const char* name;
    Notice next;
    bool asked = false;
    bool built_between = false;
    Notice shown;
  };
  const std::vector<Case> cases{
      {"the same failure", away, false, false, lost},
      {"another failure",
       Notice(NoticeKind::microphone_not_found, {"desk_mic"}),
       false,
       false,
       Notice(NoticeKind::catalog_refresh_failed,
              {Notice(NoticeKind::microphone_not_found, {"desk_mic"})})},
      {"the same failure of a refresh asked for", away, true, false, refresh_failed},
      {"the same failure after a catalogue", away, false, true, refresh_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    deliver(std::unexpected(away));
    ASSERT_EQ(window().shown_status_notice(), refresh_failed);
    if (c.built_between) deliver(catalog());
    window().show_status_notice(lost);
    window().set_audio_refreshing(c.asked);
    deliver(std::unexpected(c.next));
    EXPECT_EQ(window().shown_status_notice(), c.shown);
  }
}

// The audio server went away and came back: its first catalogues, before it has made the cables
// again, leave the Listen source on the meeting bus (in the settings and in their file), where
// a cable unplugged while the server stays up still moves it to system sound.
TEST_F(CatalogWindow, AServerThatWasAwayLeavesTheListenSourceOnTheMeetingBus) {
  const auto saved_source = [this] { return p.settings_store->load().listen_source; };
  deliver(catalog());
  ASSERT_EQ(p.settings->lock()->listen_source, "meeting-bus");
  deliver(std::unexpected(Notice(NoticeKind::driver_identities_unreadable)));
  AudioCatalog bare = catalog();
  bare.detection = devices::CableDetection{};
  for (const AudioCatalog& not_back : {bare, catalog(false)}) {
    deliver(not_back);
    EXPECT_EQ(p.settings->lock()->listen_source, "meeting-bus");
    EXPECT_EQ(saved_source(), "meeting-bus");
  }
  deliver(catalog());
  EXPECT_EQ(p.settings->lock()->listen_source, "meeting-bus");

  deliver(catalog(false));
  EXPECT_EQ(p.settings->lock()->listen_source, "system");
  EXPECT_EQ(saved_source(), "system");
}

// The cables a catalogue finds are in force for the run though settings.toml refuses them: their
// routes are registered, the status line says the settings were not saved, a later pass that has
// nothing new to adopt neither writes nor tells it again, and the word goes with the pass that
// writes the file once it takes saves again.
TEST_F(CatalogWindow, CablesSettingsTomlRefusesAreInForceAndSaidUnsavedUntilWritten) {
  const platform::IoError refused{platform::IoErrorKind::permission_denied, "Access is denied"};
  fs_.fail_always(platform::FsStep::open_write, refused);
  log::LogCapture log;
  deliver(catalog());
  EXPECT_EQ(p.settings->lock()->listen_source, "meeting-bus");
  EXPECT_TRUE(routes_.contains("hifi_capture"));
  EXPECT_TRUE(routes_.contains("vb_render"));
  EXPECT_EQ(window().shown_status_notice().kind(), NoticeKind::settings_save_failed);
  EXPECT_EQ(log.texts_starting_with("VELSOR_SETTINGS audio save failed").size(), 1U);

  struct Pass {
    const char* name;
    bool writable;
    bool listen_ready;
    NoticeKind shown;
    std::string saved_source;
  };
  const Pass passes[] = {
      {"nothing new, file still refusing", false, true, NoticeKind::settings_save_failed, ""},
      {"nothing new, file writable", true, true, NoticeKind::settings_save_failed, ""},
      {"the meeting bus unplugged, written", true, false, NoticeKind::none, "system"},
  };
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.name);
    if (pass.writable) fs_.clear();
    deliver(catalog(pass.listen_ready));
    EXPECT_EQ(window().shown_status_notice().kind(), pass.shown);
    EXPECT_EQ(log.texts_starting_with("VELSOR_SETTINGS audio save failed").size(), 1U);
    if (!pass.saved_source.empty()) {
      EXPECT_EQ(p.settings_store->load().listen_source, pass.saved_source);
    }
  }
}

// Start-up's detection adopts the cables found and registers their routes whether or not
// settings.toml takes them, the file's answer kept for the window to tell: a refusal neither
// leaves the routes unregistered nor stands for a fault of the virtual devices.
TEST_F(CatalogWindow, StartupCablesAreInForceWhetherOrNotSettingsTomlTakesThem) {
  const platform::IoError refused{platform::IoErrorKind::permission_denied, "Access is denied"};
  struct Case {
    const char* name;
    bool writable;
    std::string saved_source;
  };
  const Case cases[] = {
      {"settings.toml refusing", false, "system"},
      {"settings.toml writable", true, "meeting-bus"},
  };
  app::Settings before = *p.settings->lock();
  before.listen_source = "system";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.clear();
    *p.settings->lock() = before;
    ASSERT_TRUE(p.settings_store->save(before));
    ASSERT_TRUE(routes_.register_routes({}).has_value());
    if (!c.writable) fs_.fail_always(platform::FsStep::open_write, refused);
    const KeptDetection kept =
        apply_detection_kept(p.settings, p.settings_store, detection(true), routes_);
    ASSERT_TRUE(kept.applied.has_value()) << texts::log_text(kept.applied.error());
    EXPECT_EQ(p.settings->lock()->listen_source, "meeting-bus");
    EXPECT_EQ(kept.audio.listen_source, "meeting-bus");
    EXPECT_TRUE(routes_.contains("hifi_capture"));
    EXPECT_TRUE(routes_.contains("vb_render"));
    ASSERT_TRUE(kept.written.has_value());
    EXPECT_EQ(kept.written->has_value(), c.writable);
    fs_.clear();
    EXPECT_EQ(p.settings_store->load().listen_source, c.saved_source);
  }
}

// A device watch whose connection to the server the test cuts.
struct CutWatch final : platform::DeviceWatch {
  std::shared_ptr<std::atomic<bool>> hears;
  bool connected() const override { return hears->load(); }
};

// The audio server restarted at once, between meetings: the device watch lost it, and the
// first list of the server back, before its cables are made again, leaves the Listen source on
// the meeting bus (in the settings and in their file), though no list failed in between.
TEST_F(CatalogWindow, AServerRestartedAtOnceLeavesTheListenSourceOnTheMeetingBus) {
  deliver(catalog());
  ASSERT_EQ(p.settings->lock()->listen_source, "meeting-bus");
  auto poster = std::make_shared<testing::WaitingPoster>(kBound);
  auto hears = std::make_shared<std::atomic<bool>>(true);
  auto told = std::make_shared<std::function<void()>>();
  install_device_list_watch(
      devices_context(p),
      window(),
      poster,
      [hears,
       told](std::function<void()> on_change) -> Result<std::unique_ptr<platform::DeviceWatch>> {
        *told = std::move(on_change);
        auto watch = std::make_unique<CutWatch>();
        watch->hears = hears;
        return watch;
      });
  // The started watch is handed to the window's thread.
  ASSERT_TRUE(poster->run_one());
  ASSERT_TRUE(*told);
  hears->store(false);
  (*told)();
  ASSERT_TRUE(poster->run_one());
  AudioCatalog bare = catalog();
  bare.detection = devices::CableDetection{};
  deliver(bare);
  EXPECT_EQ(p.settings->lock()->listen_source, "meeting-bus");
  EXPECT_EQ(p.settings_store->load().listen_source, "meeting-bus");
}

// The device watch tells the window when the audio server was seen away: a watch that loses it,
// and one that cannot reach it; a watch that hears the server from its start tells nothing.
TEST_F(CatalogWindow, TheDeviceWatchTellsWhenTheServerWasSeenAway) {
  struct Case {
    const char* name;
    bool reaches;  // the watch's start reaches the server
    bool loses;    // the started watch then loses it
    bool seen_away;
  };
  const Case cases[] = {
      {"heard from the start", true, false, false},
      {"lost", true, true, true},
      {"never reached", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p.devices.server_absence_seen.reset();
    auto poster = std::make_shared<testing::WaitingPoster>(kBound);
    auto hears = std::make_shared<std::atomic<bool>>(true);
    auto told = std::make_shared<std::function<void()>>();
    const auto before = std::chrono::steady_clock::now();
    install_device_list_watch(devices_context(p),
                              window(),
                              poster,
                              [hears, told, reaches = c.reaches](std::function<void()> on_change)
                                  -> Result<std::unique_ptr<platform::DeviceWatch>> {
                                if (!reaches) return fail("Connection refused");
                                *told = std::move(on_change);
                                auto watch = std::make_unique<CutWatch>();
                                watch->hears = hears;
                                return watch;
                              });
    ASSERT_TRUE(poster->run_one());
    if (c.loses) {
      hears->store(false);
      (*told)();
      ASSERT_TRUE(poster->run_one());
    }
    ASSERT_EQ(p.devices.server_absence_seen.has_value(), c.seen_away);
    if (c.seen_away) {
      EXPECT_GE(*p.devices.server_absence_seen, before);
    }
  }
}

// The program started before its audio server: the lists that came while the server started up
// showed no microphone yet, and the device watch that reaches the server at its next try heard
// nothing of what came since. That watch asks for fresh lists, which name the system default
// microphone again; a watch that heard the server from its start asks for none.
TEST_F(CatalogWindow, AWatchThatReachesTheServerAgainAsksForFreshLists) {
  {
    auto settings = p.settings->lock();
    settings->mic_source = "default";
  }
  AudioCatalog starting_up = catalog();
  starting_up.microphones = {src::MicOff{}};
  starting_up.default_microphone = std::nullopt;
  deliver(starting_up);
  ASSERT_EQ(window().get_microphone_label().toStdString(), "输入 系统默认 · 未找到设备");
  const std::uint64_t asked = p.audio_catalog->current_request();
  auto poster = std::make_shared<testing::WaitingPoster>(kBound);
  auto starts = std::make_shared<std::atomic<int>>(0);
  install_device_list_watch(
      devices_context(p),
      window(),
      poster,
      [starts](std::function<void()>) -> Result<std::unique_ptr<platform::DeviceWatch>> {
        if (starts->fetch_add(1) == 0) return fail("Connection refused");
        auto watch = std::make_unique<CutWatch>();
        watch->hears = std::make_shared<std::atomic<bool>>(true);
        return watch;
      });
  ASSERT_TRUE(poster->run_one());
  EXPECT_EQ(p.audio_catalog->current_request(), asked);
  // The watch tries again on its timer.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (starts->load() < 2 && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_EQ(starts->load(), 2);
  ASSERT_TRUE(poster->run_one());  // the watch handed over
  ASSERT_TRUE(poster->run_one());  // the lists it asks for
  EXPECT_EQ(p.audio_catalog->current_request(), asked + 1);

  // The lists the server now gives show the default microphone chosen, not Off.
  deliver(catalog());
  EXPECT_EQ(window().get_microphone_index(), 1);
  EXPECT_EQ(window().get_microphone_label().toStdString(), "输入 Desk microphone");
  EXPECT_EQ(p.settings->lock()->mic_source, "default");

  // A watch that hears the server from its start asks for nothing.
  const std::uint64_t now_asked = p.audio_catalog->current_request();
  auto heard = std::make_shared<testing::WaitingPoster>(kBound);
  install_device_list_watch(
      devices_context(p),
      window(),
      heard,
      [](std::function<void()>) -> Result<std::unique_ptr<platform::DeviceWatch>> {
        auto watch = std::make_unique<CutWatch>();
        watch->hears = std::make_shared<std::atomic<bool>>(true);
        return watch;
      });
  ASSERT_TRUE(heard->run_one());  // the watch handed over, which posts its asking at once
  EXPECT_EQ(heard->waiting(), 0U);
  EXPECT_EQ(p.audio_catalog->current_request(), now_asked);
}

// A start that waits for the devices to come back after the server went away goes on waiting
// through the lists that fail while the server is away and those that come once it is back, and
// the status line goes on saying it prepares the audio; one that waits for these lists ends.
TEST_F(CatalogWindow, AStartWaitingForTheDevicesOutlastsTheListsOfTheServersReturn) {
  const auto preparing = velsor::texts::Notice(NoticeKind::preparing_audio);
  window().set_start_pending(true);
  window().show_session_status_text(preparing);
  deliver(std::unexpected(Notice(NoticeKind::driver_identities_unreadable)));
  EXPECT_TRUE(window().get_start_pending());
  EXPECT_EQ(window().shown_session_status_text(), preparing);
  deliver(catalog());
  EXPECT_TRUE(window().get_start_pending());
  EXPECT_EQ(window().shown_session_status_text(), preparing);

  window().set_start_after_refresh(true);
  deliver(std::unexpected(Notice(NoticeKind::driver_identities_unreadable)));
  EXPECT_FALSE(window().get_start_pending());
}

// The server lost the cables the settings know (it restarted without them, say): the window says
// so, while its virtual-devices row offers Install, and takes its notice down once they are back.
TEST_F(CatalogWindow, CablesTheServerLostAreSaidGoneUntilTheyAreBack) {
  const std::string gone =
      "虚拟线缆已不在音频服务器中（音频服务器可能重启过），会议应用因此没有了麦克风。请点击“安装”重"
      "新创建"
      "虚拟线缆。";
  {
    auto s = p.settings->lock();
    s->windows_audio = {"vb_render", "vb_capture", "hifi_render", "hifi_capture"};
  }
  AudioCatalog lost = catalog();
  lost.detection = devices::CableDetection{};  // both not installed, nothing found
  deliver(lost);
  EXPECT_EQ(window().get_status_notice().toStdString(), gone);
  EXPECT_TRUE(window().get_virtual_mic_not_installed());
  deliver(catalog());
  EXPECT_TRUE(window().get_status_notice().isEmpty());
  EXPECT_FALSE(window().get_virtual_mic_not_installed());

  // The meeting bus's cable alone gone (another program unloaded it): the notice names the
  // meeting application's speaker, and goes once the cable is back.
  AudioCatalog bus_lost = catalog();
  bus_lost.detection =
      testing::hifi_detection(devices::CableStatus::of(devices::CableStatus::Kind::not_installed));
  bus_lost.detection.listen_render_id.clear();
  bus_lost.detection.listen_capture_id.clear();
  deliver(bus_lost);
  EXPECT_EQ(window().get_status_notice().toStdString(),
            "会议扬声器的虚拟线缆已不在音频服务器中（音频服务器可能重启过），会议应用因此没有了扬声"
            "器，Velsor 听不到对方。请点击“安装”重新创建虚拟线缆。");
  deliver(catalog());
  EXPECT_TRUE(window().get_status_notice().isEmpty());

  // A notice put up meanwhile is not the program's to take down.
  deliver(lost);
  window().show_status_notice(Notice(NoticeKind::microphone_retrying, {"gone"}));
  deliver(catalog());
  EXPECT_EQ(window().get_status_notice().toStdString(), "所选麦克风不可用，正在重试：gone");

  // Cables never taken into the settings are not missed.
  reset();
  deliver(lost);
  EXPECT_TRUE(window().get_status_notice().isEmpty());
}

// While the cables stay gone the lists are rebuilt every 2 s: the cables said gone once do not
// take the status line back from the notice put up since (the running meeting's lost virtual
// microphone named in front), which would flip the line, and the reader with it, at every
// rebuild. A refresh the person asked for is answered, and cables lost again after they came
// back are said gone again.
TEST_F(CatalogWindow, CablesThatStayGoneLeaveTheNoticePutUpSince) {
  const Notice lost_mic(NoticeKind::virtual_mic_unavailable, {"VelsorVirtualMic"});
  AudioCatalog lost = catalog();
  lost.detection = devices::CableDetection{};
  struct Case {
    const char* name;
    bool asked = false;
    bool back_between = false;
    bool gone_shown = false;
  };
  const Case cases[] = {
      {"the lists rebuilt", false, false, false},
      {"a refresh asked for", true, false, true},
      {"lost again after they came back", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    {
      auto s = p.settings->lock();
      s->windows_audio = {"vb_render", "vb_capture", "hifi_render", "hifi_capture"};
    }
    deliver(lost);
    const Notice gone = window().shown_status_notice();
    ASSERT_FALSE(gone.empty());
    if (c.back_between) deliver(catalog());
    window().show_status_notice(lost_mic);
    window().set_audio_refreshing(c.asked);
    deliver(lost);
    EXPECT_EQ(window().shown_status_notice(), c.gone_shown ? gone : lost_mic);
  }
}

// The cables' names come from the catalogue's own listing, built on its worker: each catalogue
// names them as its listing found them, one it no longer finds by the name an earlier listing
// gave it, and a later source choice or language switch names them from the same listings
// without asking the server on the window's thread.
TEST_F(CatalogWindow, TheCablesAreNamedFromTheLastCataloguesListing) {
  {
    auto s = p.settings->lock();
    s->windows_audio = {"vb_render", "vb_capture", "hifi_render", "hifi_capture"};
  }
  window().set_source_is_meeting_bus(true);
  AudioCatalog named = catalog();
  named.detection.devices = {
      audio::AudioDevice{.id = "vb_capture", .name = "VelsorVirtualMic"},
      audio::AudioDevice{.id = "hifi_render", .name = "VelsorMeetingBus", .is_output = true}};
  struct Case {
    const char* name;
    AudioCatalog delivered;
    std::string mic_name;
    std::string bus_name;
  };
  AudioCatalog mic_gone = named;
  mic_gone.detection.devices.erase(mic_gone.detection.devices.begin());
  AudioCatalog gone = named;
  gone.detection.devices.clear();
  const Case cases[] = {
      {"both listed", named, "VelsorVirtualMic", "VelsorMeetingBus"},
      {"the microphone's end gone", mic_gone, "设备未连接 · VelsorVirtualMic", "VelsorMeetingBus"},
      {"both gone", gone, "设备未连接 · VelsorVirtualMic", "设备未连接 · VelsorMeetingBus"},
      {"listed again", named, "VelsorVirtualMic", "VelsorMeetingBus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    deliver(c.delivered);
    EXPECT_EQ(window().get_virtual_mic_name().toStdString(), c.mic_name);
    EXPECT_EQ(window().get_meeting_bus_name().toStdString(), c.bus_name);
    // Named again later from the same listing.
    show_virtual_device_names(window(), p.devices, p.settings->lock()->windows_audio);
    EXPECT_EQ(window().get_virtual_mic_name().toStdString(), c.mic_name);
  }
}

TEST_F(CatalogWindow, TheVerifiedConfiguredMeetingBusIsListedRightAfterOff) {
  struct Case {
    const char* name;
    bool listen_ready;
    bool listed;
  };
  const Case cases[] = {{"verified", true, true}, {"not ready", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    {
      auto s = p.settings->lock();
      s->windows_audio.listen_render_id = "hifi_render";
      s->windows_audio.listen_capture_id = "hifi_capture";
    }
    deliver(catalog(c.listen_ready));
    ASSERT_GE(p.devices.listen_choices.size(), 2U);
    EXPECT_EQ(std::holds_alternative<src::ListenMeetingBus>(p.devices.listen_choices[1]), c.listed);
    EXPECT_EQ(p.devices.has_meeting_bus_choice, c.listed);
  }
}

TEST_F(CatalogWindow, ANewCatalogueMovesTheFollowersToTheSavedChoices) {
  struct Case {
    const char* name;
    bool translating;
    std::string saved_mic;
    std::optional<std::string> selection;
    bool speak_ok;
    std::size_t microphone_count;
    std::string status;
  };
  const Case cases[] = {
      {"idle device", false, "uid:headset_mic", std::nullopt, true, 3, "音频设备已刷新"},
      {"meeting device",
       true,
       "uid:headset_mic",
       "uid:headset_mic",
       false,
       3,
       "正在连接所选麦克风"},
      {"missing device keeps its placeholder",
       false,
       "uid:unplugged",
       std::nullopt,
       false,
       4,
       "音频设备已刷新"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    p.settings->lock()->mic_source = c.saved_mic;
    p.devices.selected_microphone = 1;
    p.devices.output_choices = {{"default", texts::verbatim_notice("x")}};
    window().set_translating(c.translating);
    window().show_session_status_text(velsor::texts::verbatim_notice("空闲"));
    deliver(catalog());
    ASSERT_EQ(microphone->selections.size(), 1U);
    EXPECT_EQ(microphone->selections[0], c.selection);
    EXPECT_EQ(p.devices.speak_ok, c.speak_ok);
    EXPECT_EQ(p.devices.microphone_choices.size(), c.microphone_count);
    EXPECT_EQ(src::mic_source_setting(p.devices.microphone_choices[p.devices.selected_microphone]),
              c.saved_mic);
    EXPECT_EQ(window().get_session_status_text().toStdString(), c.status);
    // The saved output "default" replaces the old view's only entry; the follower stays.
    EXPECT_TRUE(output->preferences.empty());
  }
}

// Fresh lists move a running meeting to the saved microphone: the line says it connects to it
// while the follower switches, and says again how the meeting runs once the follower is ready on
// it (the speak direction runs on, so no news of the engine's comes to replace the line). A line
// put up meanwhile stays.
TEST_F(CatalogWindow, TheLineSaysHowTheMeetingRunsOnceTheMicrophoneItMovedToIsReady) {
  struct Case {
    const char* name;
    int state;
    bool ready;
    std::optional<Notice> said_meanwhile;
    std::string line;
  };
  const Case cases[] = {
      {"started", ui::SessionState::Started, true, std::nullopt, "会话已开始"},
      {"one direction only",
       ui::SessionState::Partial,
       true,
       std::nullopt,
       "部分翻译不可用，另一方向继续运行"},
      {"still switching", ui::SessionState::Started, false, std::nullopt, "正在连接所选麦克风"},
      {"another line since",
       ui::SessionState::Started,
       true,
       Notice(NoticeKind::virtual_mic_recovered),
       "虚拟麦克风已恢复"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    RecoveryMemory memory;
    auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
    meeting_speaking_from({"uid:desk_mic", std::nullopt, 1, 0, 1, true});
    window().set_session_state(c.state);
    tick();
    p.settings->lock()->mic_source = "uid:headset_mic";
    deliver(catalog());
    tick();
    ASSERT_EQ(window().get_session_status_text().toStdString(), "正在连接所选麦克风");

    if (c.said_meanwhile) window().show_session_status_text(*c.said_meanwhile);
    microphone->current = {"uid:headset_mic", std::nullopt, 2, 0, 2, c.ready};
    tick();
    EXPECT_EQ(window().get_session_status_text().toStdString(), c.line);
    EXPECT_EQ(window().get_speak_available(), c.ready);
    EXPECT_EQ(window().get_session_state(), c.state);
  }
}

// A meeting runs on the microphone the server names its default, and it is unplugged: the server
// names another source its default at once, and the fresh device lists built after the unplug
// may reach the window before the follower reports the loss, or after. Either way the meeting
// stays on its own microphone, which the follower retries and the window names, and never moves
// to the server's new default (a source nobody chose, perhaps silent).
TEST_F(CatalogWindow, AMeetingOnTheDefaultMicrophoneRetriesItWhicheverNewsComesFirst) {
  const devices::MicrophoneStatus served{"uid:desk_mic", std::nullopt, 1, 0, 1, true};
  const devices::MicrophoneStatus retrying{
      "uid:desk_mic", Notice(NoticeKind::microphone_not_found, {"desk_mic"}), 1, 1, 2, false};
  AudioCatalog unplugged = catalog();
  unplugged.microphones = {src::MicOff{}, kHeadsetMic};
  unplugged.default_microphone = "headset_mic";
  for (const bool lists_first : {true, false}) {
    SCOPED_TRACE(lists_first ? "the device lists first" : "the follower's loss first");
    reset();
    RecoveryMemory memory;
    auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
    p.settings->lock()->mic_source = "default";
    meeting_speaking_from(served);
    tick();
    ASSERT_TRUE(window().get_speak_available());

    if (lists_first) {
      deliver(unplugged);
      tick();
      microphone->current = retrying;
    } else {
      microphone->current = retrying;
      tick();
      deliver(unplugged);
    }
    tick();
    for (const auto& selection : microphone->selections) {
      EXPECT_EQ(selection, std::optional<std::string>("uid:desk_mic"));
    }
    EXPECT_EQ(window().get_status_notice().toStdString(),
              "所选麦克风不可用，正在重试：Desk microphone");
    EXPECT_FALSE(window().get_speak_available());
    EXPECT_NE(window().get_session_state(), ui::SessionState::Started);

    // Plugged in again: the server's default is the desk microphone again.
    deliver(catalog());
    microphone->current = {"uid:desk_mic", std::nullopt, 1, 1, 3, true};
    tick();
    EXPECT_EQ(window().get_status_notice().toStdString(), "");
    EXPECT_TRUE(window().get_speak_available());
    EXPECT_EQ(window().get_session_state(), ui::SessionState::Started);
  }
}

// The server away for a moment (a device pulled out) as the default microphone is read, the lists
// read a moment before: the running meeting stays on the default microphone it runs on, the
// picker still shows it, and the status line says why the lists could not be read. Before, that
// pass read "no default", so the picker said the default was missing and the meeting let its
// microphone go until the next pass.
TEST_F(CatalogWindow, AMeetingOnTheDefaultMicrophoneOutlastsAPassThatCannotReadTheDefault) {
  const audio::ControlFailure away{audio::ControlFailure::Kind::server_unreachable,
                                   "Connection refused"};
  RecoveryMemory memory;
  auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
  p.settings->lock()->mic_source = "default";
  meeting_speaking_from({"uid:desk_mic", std::nullopt, 1, 0, 1, true});
  deliver(catalog());
  tick();
  microphone->selections.clear();
  const auto rows = model_rows(window().microphone_options_model());
  const int chosen = window().get_microphone_index();
  ASSERT_TRUE(window().get_speak_available());

  CatalogReads reads = reads_of(catalog());
  reads.default_microphone = [away]() -> audio::ControlResult<std::optional<std::string>> {
    return std::unexpected(away);
  };
  deliver(device_catalog_builder(std::move(reads))({}));
  tick();
  EXPECT_TRUE(microphone->selections.empty());
  EXPECT_EQ(model_rows(window().microphone_options_model()), rows);
  EXPECT_EQ(window().get_microphone_index(), chosen);
  EXPECT_TRUE(window().get_speak_available());
  EXPECT_EQ(window().get_status_notice().toStdString(),
            "刷新音频来源失败，保留原选择：无法连接音频服务器，请确认系统的声音服务正在运行："
            "Connection refused");

  deliver(catalog());
  EXPECT_TRUE(microphone->selections.empty());
  EXPECT_TRUE(window().get_status_notice().isEmpty());
}

TEST_F(CatalogWindow, AStartWaitingForTheCatalogueRunsOnlyWhenNothingChanged) {
  struct Case {
    const char* name;
    bool signed_in;
    int page;
    int service;
    bool managed;
    bool same_audio;
    bool started;
    std::string status;
  };
  const Case cases[] = {
      {"unchanged", true, 0, 0, true, true, true, "正在连接"},
      {"audio changed", true, 0, 0, true, false, false, "声音设置已更改，请重新开始"},
      {"signed out", false, 0, 0, true, true, false, "音频设备已刷新"},
      {"history page", true, 1, 0, true, true, false, "音频设备已刷新"},
      {"service changed", true, 0, 3, true, true, false, "音频设备已刷新"},
      {"mode changed", true, 0, 0, false, true, false, "音频设备已刷新"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    int starts = 0;
    window().on_start_translation([&] { ++starts; });
    window().show_session_status_text(velsor::texts::verbatim_notice("空闲"));
    // As the audio's preparation leaves the start it holds.
    window().set_session_state(ui::SessionState::Idle);
    window().set_start_pending(true);
    window().set_start_after_refresh(true);
    window().set_audio_preparing(true);
    window().set_signed_in(c.signed_in);
    window().set_current_page(c.page);
    window().set_pending_start_service(0);
    window().set_meeting_service_index(c.service);
    window().set_pending_start_managed_mode(true);
    window().set_managed_mode(c.managed);
    // The fingerprint recorded at the click, from the settings the catalogue will leave.
    {
      AudioSettingsStore store(p.settings, p.settings_store);
      auto audio = store.load();
      ASSERT_TRUE(devices::audio_setup::apply_detection(audio, detection(true), store, routes_));
    }
    std::string fingerprint =
        devices::audio_setup::audio_selection_fingerprint(audio_settings_of(settings()));
    if (!c.same_audio) fingerprint += "x";
    window().set_pending_start_source(qtext(fingerprint));
    deliver(catalog());
    EXPECT_EQ(starts, c.started ? 1 : 0);
    EXPECT_EQ(window().get_translating(), c.started);
    EXPECT_FALSE(window().get_start_pending());
    EXPECT_FALSE(window().get_start_after_refresh());
    EXPECT_FALSE(window().get_audio_preparing());
    EXPECT_EQ(window().get_session_status_text().toStdString(), c.status);
    // The start that goes on connects until its session starts; the page and the reader say so.
    EXPECT_EQ(window().get_session_state(),
              c.started ? ui::SessionState::Connecting : ui::SessionState::Idle);
  }
}

// A meeting starts on the application that carries the other side, and while the start waits
// for its capture the application is started again: the fresh lists name it under its new
// process. The start asks for that process, and the direction starts once it delivers, instead
// of waiting for good on the process that is gone while the window says it connects.
TEST_F(CatalogWindow, AStartWaitingForAnApplicationFollowsItToItsNewProcess) {
  const src::ListenApp restarted{std::nullopt, "/usr/bin/meet", "Meet", 4343};
  RecoveryMemory memory;
  auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
  meeting_on_the_application(true);
  tick();
  (void)sent();

  AudioCatalog relisted = catalog();
  relisted.listen_sources = {src::ListenOff{}, src::ListenSystem{}, restarted};
  deliver(relisted);
  ASSERT_FALSE(source->requests.empty());
  EXPECT_EQ(source->requests.back(), src::ListenSource(restarted));
  EXPECT_EQ(window().get_session_status_text().toStdString(), "正在连接对方音频来源");

  source->current = {restarted, std::nullopt, 2, 0, 2, true};
  tick();
  const auto envelopes = sent();
  ASSERT_EQ(envelopes.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<engine_loop::StartCommand>(envelopes[0].command));
  EXPECT_EQ(engine_loop::command_direction(envelopes[0].command), velsor::Direction::Listen);
  EXPECT_TRUE(window().get_listen_available());
}

// The application that carries the other side goes while a meeting needs it: it quits (the lists
// show its placeholder) or starts again (the lists show its new process) before its capture's
// failure reaches the window. That failure is the chosen source's, whichever news comes first: the
// meeting stops and says why, as for any source that fails, instead of waiting for good while the
// window says it connects, or running on with Listen unavailable.
TEST_F(CatalogWindow, AMeetingWhoseApplicationGoesStopsAndSaysWhyWhicheverNewsComesFirst) {
  const src::ListenApp restarted{std::nullopt, "/usr/bin/meet", "Meet", 4343};
  struct Case {
    const char* name;
    bool start_owed;  // the Listen start still waits for the application
    std::vector<src::ListenSource> relisted;
  };
  const Case cases[] = {
      {"quits during the start", true, {src::ListenOff{}, src::ListenSystem{}}},
      {"quits during the meeting", false, {src::ListenOff{}, src::ListenSystem{}}},
      {"starts again during the meeting",
       false,
       {src::ListenOff{}, src::ListenSystem{}, restarted}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    int stops = 0;
    window().on_stop_translation([&stops] { ++stops; });
    RecoveryMemory memory;
    auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
    meeting_on_the_application(c.start_owed);
    tick();
    (void)sent();

    AudioCatalog relisted = catalog();
    relisted.listen_sources = c.relisted;
    deliver(relisted);
    // The capture of the process that went fails.
    source->current = {kMeetingApp, devices::audio_sources::kHelperFailed, 1, 1, 2, false};
    tick();

    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(window().get_translating());
    EXPECT_FALSE(p.run_markers[velsor::index_of(velsor::Direction::Listen)].armed);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(window().get_status_notice().toStdString(),
              "对方音频来源不可用：对方音频采集已中断；请重新选择来源或检查权限");
    ASSERT_TRUE(window().select_language(QStringLiteral("en")));
    EXPECT_EQ(window().get_status_notice().toStdString(),
              "Incoming-audio source unavailable: Incoming-audio capture was interrupted. Select "
              "the source again or check permissions.");
  }
}

// Lists that leave out the application that carries the other side during a meeting, and show
// its placeholder, while the capture goes on with the process the meeting started on (a listing
// read as its processes change). The meeting still hears the other side: Listen stays available
// and nothing says the source connects or went.
TEST_F(CatalogWindow, ListsThatLeaveOutTheCapturedApplicationLeaveTheMeetingHearingIt) {
  int stops = 0;
  window().on_stop_translation([&stops] { ++stops; });
  RecoveryMemory memory;
  auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
  meeting_on_the_application(false);
  tick();
  ASSERT_TRUE(window().get_listen_available());
  const std::string status = window().get_session_status_text().toStdString();

  AudioCatalog relisted = catalog();
  relisted.listen_sources = {src::ListenOff{}, src::ListenSystem{}};
  deliver(relisted);
  tick();

  EXPECT_TRUE(std::holds_alternative<src::ListenMissingApp>(
      p.devices.listen_choices[p.devices.selected_listen]));
  EXPECT_TRUE(window().get_listen_available());
  EXPECT_TRUE(window().get_translating());
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(window().get_status_notice().toStdString(), "");
  EXPECT_EQ(window().get_session_status_text().toStdString(), status);
}

// Fresh lists during a meeting whose other side is not heard say the meeting connects to its
// source only while the listen follower still asks for one: a listen direction that ended alone
// let its source go, and nothing connects to it any more.
TEST_F(CatalogWindow, FreshListsSayTheSourceConnectsOnlyWhileTheMeetingStillAsksForIt) {
  struct Case {
    const char* name;
    src::ListenSource asked;
    std::string line;
  };
  const Case cases[] = {
      {"the source asked for and not yet heard", kMeetingApp, "正在连接对方音频来源"},
      {"the source let go by the direction that ended",
       src::ListenOff{},
       "部分翻译不可用，另一方向继续运行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    meeting_on_the_application(false);
    window().set_session_state(ui::SessionState::Partial);
    window().show_session_status_text(Notice(NoticeKind::partial_running));
    source->current = {c.asked, std::nullopt, 2, 0, 2, false};
    p.devices.listen_ok = false;

    deliver(catalog());

    EXPECT_EQ(window().get_session_status_text().toStdString(), c.line);
  }
}

// The application that carries the other side quits during a meeting, which stops and says why.
// While no meeting runs that notice stands as long as the lists offer nothing new for the saved
// application (the process that went, its placeholder), and goes once they list it under its new
// process: the application is back, and Start would capture it. A notice put up since stays.
TEST_F(CatalogWindow, TheNoticeOfAnApplicationThatQuitGoesOnceTheListsShowItBack) {
  const src::ListenApp restarted{std::nullopt, "/usr/bin/meet", "Meet", 4343};
  const std::string unavailable =
      "对方音频来源不可用：对方音频采集已中断；请重新选择来源或检查权限";
  struct Case {
    const char* name;
    std::vector<std::vector<src::ListenSource>> lists;  // delivered one after the other
    bool replaced;  // another notice is put up before the lists come
    bool notice_stays;
  };
  const std::vector<src::ListenSource> quit{src::ListenOff{}, src::ListenSystem{}};
  const std::vector<src::ListenSource> same{src::ListenOff{}, src::ListenSystem{}, kMeetingApp};
  const std::vector<src::ListenSource> back{src::ListenOff{}, src::ListenSystem{}, restarted};
  const Case cases[] = {
      {"the lists still show the process that went", {same}, false, true},
      {"the lists show the placeholder", {quit}, false, true},
      {"the application is back", {quit, back}, false, false},
      {"the application is back at once", {back}, false, false},
      {"another notice stands", {quit, back}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    window().on_stop_translation([] {});
    RecoveryMemory memory;
    auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
    meeting_on_the_application(false);
    tick();
    source->current = {kMeetingApp, devices::audio_sources::kHelperFailed, 1, 1, 2, false};
    tick();
    ASSERT_FALSE(window().get_translating());
    ASSERT_EQ(window().get_status_notice().toStdString(), unavailable);
    tick();
    if (c.replaced) window().show_status_notice(Notice(NoticeKind::capture_failed));
    const std::string standing = window().get_status_notice().toStdString();
    for (const auto& listed : c.lists) {
      AudioCatalog lists = catalog();
      lists.listen_sources = listed;
      deliver(lists);
      tick();
    }
    EXPECT_EQ(window().get_status_notice().toStdString(), c.notice_stays ? standing : "");
  }
}

// The application that carries the other side quits during a meeting: its capture host says the
// process exited and its stream ends, and a moment later the recovery tick stops the meeting. A
// screen reader hears that once, in the window's words: the meeting stopped, and why.
TEST_F(CatalogWindow, AnApplicationThatQuitsIsHeardOnceAsTheMeetingStoppingAndWhy) {
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Chinese");
    reset();
    if (english) {
      ASSERT_TRUE(window().select_language(QStringLiteral("en")));
    }
    install_meeting_stop(meeting_context(p), window());
    auto [capture, capture_end] = engine::CaptureSender::create(8);
    ProgramTapSink sink(std::move(capture),
                        p.command_path->commands,
                        posted,
                        window_capture_notices(window().as_weak()));
    auto selection = std::make_shared<std::atomic<std::uint64_t>>(1);
    sink.set_selection_counter(selection);
    RecoveryMemory memory;
    auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
    meeting_on_the_application(false);
    tick();
    HeardOnTheWindow heard(window());

    sink.notice_capture_failed(1, "selected process exited");
    sink.notice_capture_interrupted(1);
    for (auto& post : std::exchange(posted->posted, {})) post();
    heard.listen();
    source->current = {kMeetingApp, devices::audio_sources::kHelperFailed, 1, 1, 2, false};
    tick();
    heard.listen();

    EXPECT_FALSE(window().get_translating());
    EXPECT_EQ(
        heard.texts.join(QStringLiteral(" | ")).toStdString(),
        (window().get_session_status_text() + QStringLiteral("\n") + window().get_status_notice())
            .toStdString());
    EXPECT_EQ(window().get_status_notice().toStdString(),
              english ? "Incoming-audio source unavailable: Incoming-audio capture was "
                        "interrupted. Select the source again or check permissions."
                      : "对方音频来源不可用：对方音频采集已中断；请重新选择来源或检查权限");
  }
}

// The server loses the cables while no meeting runs (another program unloaded them): the lists
// say so, and the virtual microphone's follower, which fails for that very reason a moment
// later, does not replace the notice that says why and offers Install; the reader hears it once.
// The output's follower fails for reasons of its own, and says so.
TEST_F(CatalogWindow, CablesSaidGoneAreNotReplacedByTheVirtualMicrophonesOwnNotice) {
  AudioCatalog lost = catalog();
  lost.detection = devices::CableDetection{};
  const Notice gone_words =
      devices::control_notice({audio::ControlFailure::Kind::server_unreachable, "no such device"});
  struct Case {
    const char* follower;
    bool replaces;
  };
  for (const Case c : {Case{"the virtual microphone", false}, Case{"the output", true}}) {
    SCOPED_TRACE(c.follower);
    reset();
    {
      auto s = p.settings->lock();
      s->windows_audio = {"vb_render", "vb_capture", "hifi_render", "hifi_capture"};
    }
    RecoveryMemory memory;
    auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
    virtual_mic->current = {std::nullopt, 0, 1, 48000U, true, "VelsorVirtualMic"};
    output->current = {"default", "phones", "Phones", std::nullopt, 1, 48000U, true};
    tick();
    HeardOnTheWindow heard(window());
    deliver(lost);
    const Notice gone = window().shown_status_notice();
    ASSERT_FALSE(gone.empty());
    if (c.replaces) {
      output->current = {"default", "", "", gone_words, 2, 0U, false};
    } else {
      virtual_mic->current = {gone_words, 0, 2, 0U, false, "VelsorVirtualMic"};
    }
    tick();
    heard.listen();
    if (c.replaces) {
      EXPECT_EQ(window().shown_status_notice(), Notice(NoticeKind::output_unavailable, {"Phones"}));
    } else {
      EXPECT_EQ(window().shown_status_notice(), gone);
      EXPECT_EQ(heard.texts.join(QStringLiteral(" | ")).toStdString(), texts::render(gone, false));
    }
  }
}

// The audio server goes away while no meeting runs: the device lists cannot be read, and each
// follower loses its device a moment before or after. A screen reader hears why once, and the
// line keeps saying it: a follower failing after it does not replace it, nor does a follower's
// notice stand once the server is back. A follower that fails later, the lists read, says so.
TEST_F(CatalogWindow, TheAudioServerAwayIsHeardOnceAsTheListsThatCannotBeRead) {
  const Notice away(NoticeKind::driver_identities_unreadable);
  const Notice server_gone = devices::control_notice(
      {audio::ControlFailure::Kind::server_unreachable, "cubeb_enumerate_devices: Error"});
  struct Case {
    const char* follower;
    std::function<void(std::uint64_t version, bool ready)> set;
    Notice own;
  };
  const std::vector<Case> cases{
      {"the virtual microphone",
       [&](std::uint64_t version, bool ready) {
         virtual_mic->current = {ready ? std::nullopt : std::optional(server_gone),
                                 0,
                                 version,
                                 ready ? 48000U : 0U,
                                 ready,
                                 "VelsorVirtualMic"};
       },
       Notice(NoticeKind::virtual_mic_unavailable, {"VelsorVirtualMic"})},
      {"the output",
       [&](std::uint64_t version, bool ready) {
         output->current = {"default",
                            ready ? "phones" : "",
                            ready ? "Phones" : "",
                            ready ? std::nullopt : std::optional(server_gone),
                            version,
                            ready ? 48000U : 0U,
                            ready};
       },
       Notice(NoticeKind::output_unavailable, {"Phones"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.follower);
    reset();
    RecoveryMemory memory;
    auto tick = [&] { device_recovery_tick(devices_context(p), *services_, memory, &window()); };
    c.set(1, true);
    tick();
    HeardOnTheWindow heard(window());

    deliver(std::unexpected(away));
    const QString why = window().get_status_notice();
    c.set(2, false);
    tick();
    heard.listen();
    EXPECT_EQ(window().shown_status_notice(), Notice(NoticeKind::catalog_refresh_failed, {away}));
    EXPECT_EQ(heard.texts.join(QStringLiteral(" | ")).toStdString(), why.toStdString());

    c.set(3, true);
    tick();
    deliver(catalog());
    tick();
    EXPECT_TRUE(window().get_status_notice().isEmpty());

    c.set(4, false);
    tick();
    EXPECT_EQ(window().get_status_notice().toStdString(), texts::render(c.own, false));
  }
}

// While the audio server stays away every refresh of the device lists fails the same way. The
// failure is heard when it is first met; after that a refresh nobody asked for says nothing new,
// and each refresh the person asks for is heard answered, by the same failure, once a press.
TEST_F(CatalogWindow, EachRefreshAskedForWhileTheServerIsAwayIsHeardAnswered) {
  const Notice away(NoticeKind::driver_identities_unreadable);
  HeardOnTheWindow heard(window());
  deliver(std::unexpected(away));
  heard.listen();
  const QString why = window().get_status_notice();
  ASSERT_FALSE(why.isEmpty());
  struct Refresh {
    const char* name;
    bool asked;
  };
  const Refresh refreshes[] = {
      {"the timed refresh", false},
      {"a refresh asked for", true},
      {"the timed refresh again", false},
      {"a second refresh asked for", true},
      {"a third refresh asked for", true},
  };
  QStringList expected{why};
  for (const Refresh& r : refreshes) {
    SCOPED_TRACE(r.name);
    if (r.asked) refresh_audio_devices(devices_context(p), window());
    deliver(std::unexpected(away));
    heard.listen();
    if (r.asked) expected.push_back(why);
    EXPECT_EQ(heard.texts.join(QStringLiteral(" | ")).toStdString(),
              expected.join(QStringLiteral(" | ")).toStdString());
    EXPECT_EQ(window().get_status_notice(), why);
  }
}

}  // namespace
}  // namespace velsor::program
