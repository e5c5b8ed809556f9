// The audio set-up: adopting detected cables into the settings, the status shown in the window,
// the fingerprint, the installer and the set-up callbacks, against in-memory fakes.
#include "velsor/devices/audio_setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "fake_window.hpp"
#include "memory_settings_store.hpp"

namespace velsor::devices::audio_setup {
namespace {

using devices::testing::FakeWindow;
using devices::testing::MemoryStore;
using Kind = CableStatus::Kind;

audio::AudioDevice device(std::string id, std::string name, bool output) {
  return {std::move(id), std::move(name), 48000, 2, output, false};
}

// Both cables found and ready, unless told otherwise.
CableDetection detection(Kind speak = Kind::ready, Kind listen = Kind::ready) {
  // Ids are filled in only for a cable that is ready, so routes() has empty fields for a cable in
  // another state. The vb pair belongs to the speak side and the hifi pair to the listen side.
  CableDetection d;
  d.speak_status = CableStatus::of(speak);
  d.listen_status = CableStatus::of(listen);
  if (speak == Kind::ready) {
    d.speak_render_id = "vb_in";
    d.speak_capture_id = "vb_out";
  }
  if (listen == Kind::ready) {
    d.listen_render_id = "hifi_in";
    d.listen_capture_id = "hifi_out";
  }
  // The four devices are listed whatever the two states are, so a test that varies the states
  // changes nothing else.
  d.devices = {device("vb_out", "CABLE Output", false),
               device("hifi_out", "Hi-Fi Out", false),
               device("vb_in", "CABLE Input", true),
               device("hifi_in", "Hi-Fi In", true)};
  return d;
}

// Cables the program took into its settings and the server no longer has: lost with a restart
// of a server that did not keep them, or unloaded by another program. The notice names what the
// meeting application lost with them.
TEST(AudioSetup, CablesAreGoneWhenTheSettingsKnowThemAndTheServerDoesNot) {
  using texts::NoticeKind;
  const WindowsAudioRoutes both{"vb_in", "vb_out", "hifi_in", "hifi_out"};
  const WindowsAudioRoutes speak_only{"vb_in", "vb_out", "", ""};
  // A cable counts as gone only when its ids are in the settings and its state is not_installed.
  // When both are gone, the notice for the speak cable is the one given; meeting_bus_gone appears
  // only when the listen cable alone is lost.
  struct Case {
    const char* what;
    WindowsAudioRoutes known;
    Kind speak;
    Kind listen;
    NoticeKind notice;  // none: no cable is gone
  } const cases[] = {
      {"both known, both there", both, Kind::ready, Kind::ready, NoticeKind::none},
      {"both known, both gone",
       both,
       Kind::not_installed,
       Kind::not_installed,
       NoticeKind::cables_gone},
      {"the virtual microphone's cable gone",
       both,
       Kind::not_installed,
       Kind::ready,
       NoticeKind::cables_gone},
      {"the meeting bus's cable gone",
       both,
       Kind::ready,
       Kind::not_installed,
       NoticeKind::meeting_bus_gone},
      {"known cables that are there but not ready",
       both,
       Kind::not_ready,
       Kind::not_ready,
       NoticeKind::none},
      {"never installed", {}, Kind::not_installed, Kind::not_installed, NoticeKind::none},
      {"a receive cable never taken in",
       speak_only,
       Kind::ready,
       Kind::not_installed,
       NoticeKind::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioSettings settings;
    settings.windows_audio = c.known;
    const auto d = detection(c.speak, c.listen);
    // The yes-or-no answer and the notice must agree: a notice other than none exactly when a
    // cable is gone.
    EXPECT_EQ(cables_gone(settings, d), c.notice != NoticeKind::none);
    EXPECT_EQ(cables_gone_notice(settings, d).kind(), c.notice);
  }
}

TEST(AudioSetup, HifiSetupRequested) {
  // The flag may stand anywhere in the arguments, but it must be a whole argument in this exact
  // spelling: an appended value or capital letters do not count.
  const std::vector<std::string> yes = {"velsor", "-x", "--hifi-setup"};
  const std::vector<std::string> appended = {"velsor", "--hifi-setup=1"};
  const std::vector<std::string> upper = {"velsor", "--HIFI-SETUP"};
  EXPECT_TRUE(hifi_setup_requested(yes));
  EXPECT_FALSE(hifi_setup_requested(appended));
  EXPECT_FALSE(hifi_setup_requested(upper));
}

TEST(AudioSetup, FirstRunAdoptsBothCablesOnceAndSavesOnce) {
  MemoryStore store;
  AudioSettings settings;
  RouteRegistry routes;
  const auto d = detection();
  // The first detection does everything in one call: it stores the ids, switches the source to the
  // meeting bus, marks the defaults as applied, saves once and registers the routes.
  ASSERT_TRUE(apply_detection(settings, d, store, routes));
  EXPECT_EQ(settings.windows_audio, d.routes());
  EXPECT_TRUE(settings.windows_audio_auto);
  EXPECT_EQ(settings.listen_source, "meeting-bus");
  EXPECT_TRUE(settings.windows_hifi_default_applied);
  EXPECT_TRUE(settings.windows_meeting_speaker_default_applied);
  EXPECT_EQ(store.saves, 1);
  EXPECT_EQ(routes.current_routes().value(), d.routes());
  // The same detection again changes nothing, so the settings are not written a second time.
  ASSERT_TRUE(apply_detection(settings, d, store, routes));
  EXPECT_EQ(store.saves, 1);

  // The user's later choice of system audio stands.
  settings.listen_source = "system";
  // The marks from the first run are still set, so adopting again neither switches the source back
  // to the meeting bus nor saves.
  ASSERT_TRUE(adopt_detected_cables(settings, d, store));
  EXPECT_EQ(settings.listen_source, "system");
  EXPECT_EQ(store.saves, 1);
}

TEST(AudioSetup, UnpluggedHifiFallsBackToSystemAndIsNotRegistered) {
  MemoryStore store;
  AudioSettings settings;
  RouteRegistry routes;
  ASSERT_TRUE(apply_detection(settings, detection(), store, routes));
  const auto unplugged = detection(Kind::ready, Kind::not_installed);
  // Without the coming_back argument a missing receive cable is final: the source moves to system
  // audio, and that change is saved.
  ASSERT_TRUE(apply_detection(settings, unplugged, store, routes));
  EXPECT_EQ(settings.listen_source, "system");
  EXPECT_EQ(store.saved->listen_source, "system");
  EXPECT_EQ(settings.windows_audio.listen_capture_id, "hifi_out");  // kept in the settings
  // The settings and the registry differ on purpose here: the settings still remember hifi_out,
  // while the registry has an empty listen route, so only the speak cable can be used.
  const auto registered = routes.current_routes().value();
  EXPECT_EQ(registered.listen_capture_id, "");
  EXPECT_EQ(registered.speak_render_id, "vb_in");
}

// The audio server came back and has not made the cables again yet (none there, or the meeting
// bus without its endpoints): the person's meeting bus stands and nothing is saved, while the
// missing route is not registered; once the cable is there it is registered again.
TEST(AudioSetup, AMeetingBusNotBackYetAfterTheServerWasAwayKeepsThePersonsSource) {
  MemoryStore store;
  AudioSettings settings;
  RouteRegistry routes;
  ASSERT_TRUE(apply_detection(settings, detection(), store, routes));
  ASSERT_EQ(store.saves, 1);
  // Three ways of not being back yet: nothing detected at all, the receive cable absent, and the
  // receive cable present without usable endpoints.
  for (const CableDetection& not_back : {CableDetection{},
                                         detection(Kind::ready, Kind::not_installed),
                                         detection(Kind::ready, Kind::not_ready)}) {
    // The previous test passes the same not_installed detection and ends on system audio; the
    // coming_back argument alone makes the difference.
    ASSERT_TRUE(apply_detection(settings, not_back, store, routes, MissingCable::coming_back));
    EXPECT_EQ(settings.listen_source, "meeting-bus");
    // The one save is that of the first adoption. A write here would mean that a passing gap had
    // changed what is stored.
    EXPECT_EQ(store.saves, 1);
    EXPECT_EQ(routes.current_routes().value().listen_capture_id, "");
  }
  ASSERT_TRUE(apply_detection(settings, detection(), store, routes, MissingCable::coming_back));
  EXPECT_EQ(settings.listen_source, "meeting-bus");
  EXPECT_EQ(store.saves, 1);
  // The ids never left the settings, so the full routes are registered again without another save.
  EXPECT_EQ(routes.current_routes().value(), detection().routes());
}

TEST(AudioSetup, SaveFailureIsReturnedAndTheChangeKept) {
  MemoryStore store;
  store.fail_saves = true;
  AudioSettings settings;
  // The settings are changed before the save and not rolled back when it fails, so the running
  // program goes on with the meeting bus while the caller receives the error.
  auto adopted = adopt_detected_cables(settings, detection(), store);
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error(), devices::testing::full_disk_save());
  EXPECT_EQ(settings.listen_source, "meeting-bus");
}

// The steps that save the set-up tell a person the file's failure by its kind, in the window's
// language, and never the file layer's sentence.
TEST(AudioSetup, ASaveThatFailsIsToldAsTheFilesFailure) {
  using Step = std::function<std::expected<void, texts::Notice>(
      AudioSettings&, MemoryStore&, RouteRegistry&)>;
  const Step apply = [](AudioSettings& settings, MemoryStore& store, RouteRegistry& routes) {
    return apply_detection(settings, detection(), store, routes);
  };
  // The cables adopted already: choosing the meeting bus adopts nothing new, and its own save
  // is the one that fails.
  const Step select = [](AudioSettings& settings, MemoryStore& store, RouteRegistry& routes) {
    // The first save has to succeed, or the test would see the adoption fail and never reach the
    // save that belongs to the choice itself.
    store.fail_saves = false;
    EXPECT_TRUE(apply_detection(settings, detection(), store, routes));
    store.fail_saves = true;
    const int saves = store.saves;
    auto selected =
        select_meeting_bus(settings, store, routes, [] { return DetectResult(detection()); });
    // The counter also counts saves that fail. Exactly one more shows that the error comes from a
    // single new attempt.
    EXPECT_EQ(store.saves, saves + 1);
    return selected;
  };
  struct Case {
    const char* what;
    const Step* step;
    int error;
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      {"adopting on a full disk",
       &apply,
       ENOSPC,
       "无法写入 /home/u/settings.toml：磁盘已满",
       "Could not write /home/u/settings.toml: The disk is full"},
      {"adopting without permission",
       &apply,
       EACCES,
       "无法写入 /home/u/settings.toml：没有访问权限",
       "Could not write /home/u/settings.toml: Access is denied"},
      {"choosing the meeting bus on a full disk",
       &select,
       ENOSPC,
       "无法写入 /home/u/settings.toml：磁盘已满",
       "Could not write /home/u/settings.toml: The disk is full"},
      {"choosing the meeting bus on a read-only disk",
       &select,
       EROFS,
       "无法写入 /home/u/settings.toml：磁盘或文件夹是只读的",
       "Could not write /home/u/settings.toml: The disk or folder is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStore store;
    store.fail_saves = true;
    // The failure is built from the error number, the operation and the path, so the expected
    // texts can name both the file and the reason.
    store.failure =
        platform::io_error_from_errno(c.error, platform::IoOp::write, "/home/u/settings.toml");
    RouteRegistry routes;
    AudioSettings settings;
    auto done = (*c.step)(settings, store, routes);
    ASSERT_FALSE(done);
    EXPECT_EQ(texts::render(done.error(), false), c.chinese);
    EXPECT_EQ(texts::render(done.error(), true), c.english);
    // The system's own English sentence for the error number must not slip into the Chinese text,
    // where the reason is worded by kind.
    EXPECT_EQ(texts::render(done.error(), false).find(platform::system_error_text(c.error)),
              std::string::npos);
  }
}

TEST(AudioSetup, SelectMeetingBus) {
  MemoryStore store;
  RouteRegistry routes;
  AudioSettings settings;
  // The settings start with the speak pair only, so choosing the meeting bus has to take in the
  // listen pair as well.
  settings.windows_audio.speak_render_id = "vb_in";
  settings.windows_audio.speak_capture_id = "vb_out";
  // The receive cable exists but has no usable endpoints, so the choice is turned down with a
  // notice of its own instead of a detection error.
  auto not_ready = select_meeting_bus(settings, store, routes, [] {
    return DetectResult(detection(Kind::ready, Kind::not_ready));
  });
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error(), texts::Notice(texts::NoticeKind::meeting_bus_not_ready));
  // The ids learned from this detection are saved and registered by the choice itself, with no
  // earlier adoption needed.
  ASSERT_TRUE(
      select_meeting_bus(settings, store, routes, [] { return DetectResult(detection()); }));
  EXPECT_EQ(store.saved->windows_audio.listen_capture_id, "hifi_out");
  EXPECT_EQ(routes.current_routes().value().listen_render_id, "hifi_in");
  // The detector's notice is what the window shows, as the detector made it.
  for (const texts::Notice& why : {texts::Notice(texts::NoticeKind::driver_identities_unreadable),
                                   texts::reason_notice("enumeration failed")}) {
    auto failed = select_meeting_bus(
        settings, store, routes, [&why] { return DetectResult(std::unexpected(why)); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), why);
  }
}

TEST(AudioSetup, CableStatusInTheWindow) {
  // The first four fields are the input and the two maps the expected result. Only the names
  // listed in a map are compared, so each case gives just the entries it is about.
  struct Case {
    Kind speak;
    Kind listen;
    bool english;
    bool verified;
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> flags;
  };
  // The virtual_mic entries follow the speak cable, the virtual_devices and meeting_bus entries
  // the listen cable. In the second case speak is not ready and listen absent, so the first group
  // reads "Not ready" while the second reads "Not installed".
  const std::vector<Case> cases = {
      {Kind::ready,
       Kind::ready,
       false,
       true,
       {{"virtual_mic_status_text", "已就绪"},
        {"virtual_mic_detail", ""},
        {"virtual_devices_detail", "已安装 · 线路信号与隔离检测通过"},
        {"meeting_bus_status_text", "已就绪"}},
       {{"virtual_devices_verified", true},
        {"meeting_bus_ready", true},
        {"virtual_mic_not_installed", false},
        {"meeting_bus_missing", false},
        {"source_is_meeting_bus", true}}},
      {Kind::not_ready,
       Kind::not_installed,
       true,
       false,
       {{"virtual_mic_status_text", "Not ready"},
        // The detail of a fact of Windows reads as its counterpart where the build is Linux.
        {"virtual_mic_detail",
         "On the audio server, endpoints not ready. Detect again or run velsor-driver-setup "
         "install again; system capture remains available."},
        {"virtual_devices_detail", "Not installed"},
        {"meeting_bus_status_text", "Not installed"}},
       {{"virtual_devices_verified", false},
        {"meeting_bus_ready", false},
        {"meeting_bus_missing", true},
        {"device_refresh_after_preflight", false}}},
      {Kind::not_installed,
       Kind::restart_required,
       false,
       false,
       {{"virtual_mic_status_text", "未安装"},
        {"virtual_mic_detail", ""},
        {"virtual_devices_detail",
         "已安装，但音频服务器需要重启后才能使用此线缆。请重启音频服务器，或注销后重新登录。"},
        {"meeting_bus_status_text", "待重启"}},
       {{"virtual_mic_not_installed", true}, {"meeting_bus_missing", false}}},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.flags["english_ui"] = c.english;
    // The flag is set beforehand, so the false expected in the second case shows that the call
    // cleared it.
    window.flags["device_refresh_after_preflight"] = true;
    const auto d = detection(c.speak, c.listen);
    AudioSettings settings;
    settings.windows_audio = d.routes();
    settings.listen_source = "meeting-bus";
    // The key comes from the very detection that is shown, which together with the matching routes
    // makes the cables count as verified.
    if (c.verified) settings.windows_cables_verified = verified_endpoint_key(d);
    show_cable_status(window, settings, d);
    for (const auto& [name, text] : c.texts) EXPECT_EQ(window.texts[name], text) << name;
    for (const auto& [name, value] : c.flags) EXPECT_EQ(window.flags[name], value) << name;
  }
  // Needs attention carries what the detector says to check, in the interface's language.
  for (const bool english : {false, true}) {
    FakeWindow window;
    window.flags["english_ui"] = english;
    auto d = detection();
    // Only the state is replaced; the ids of a ready cable stay, so the text below depends on the
    // state and its notice, not on missing ids.
    d.speak_status =
        CableStatus::attention(texts::Notice(texts::NoticeKind::cable_driver_not_started));
    show_cable_status(window, AudioSettings{}, d);
    // The detail is the heading for attention followed by the detector's notice, both in the same
    // language.
    EXPECT_EQ(window.texts["virtual_mic_detail"],
              english ? "Needs attention: The virtual cable is not running on the audio server; "
                        "run velsor-driver-setup install again"
                      : "需要检查: 虚拟线缆未在音频服务器中运行；请再次运行 velsor-driver-setup "
                        "install");
    EXPECT_EQ(window.texts["virtual_mic_status_text"], english ? "Needs attention" : "异常");
  }
}

TEST(AudioSetup, VerifiedNeedsTheKeyAndTheSameFourIds) {
  const auto d = detection();
  AudioSettings settings;
  settings.windows_audio = d.routes();
  settings.windows_cables_verified = verified_endpoint_key(d);
  EXPECT_TRUE(cables_verified(settings, d));
  // The stored key still matches, but one of the four ids in the settings is now another device,
  // and that alone ends the verification.
  settings.windows_audio.listen_render_id = "other";
  EXPECT_FALSE(cables_verified(settings, d));
  AudioSettings empty;
  // Settings that hold no verification do not count as verified next to a detection that lacks its
  // listen ids.
  EXPECT_FALSE(cables_verified(empty, detection(Kind::ready, Kind::not_ready)));
}

TEST(AudioSetup, Fingerprint) {
  AudioSettings settings;
  // The fingerprint is compact JSON: the four route ids first, then the chosen options in a fixed
  // order. The whole string is compared, so field order and spacing are part of the format.
  EXPECT_EQ(audio_selection_fingerprint(settings),
            R"([{"speak_render_id":"","speak_capture_id":"","listen_render_id":"",)"
            R"("listen_capture_id":""},"system","default","default","doubao","managed","auto"])");
  // A quote inside an id has to be escaped, or the id could end its own string and blur into the
  // next field.
  settings.windows_audio.speak_render_id = "a\"b";
  // The node is the last entry, so "singapore" replaces the "auto" at the end.
  settings.translation_node = "singapore";
  EXPECT_THAT(audio_selection_fingerprint(settings),
              ::testing::AllOf(::testing::StartsWith(R"([{"speak_render_id":"a\"b",)"),
                               ::testing::EndsWith(R"(,"singapore"])")));
  // The provider reads as settings.toml names it.
  settings.provider = provider_wire::ProviderKind::QwenLiveTranslate;
  EXPECT_THAT(audio_selection_fingerprint(settings),
              ::testing::HasSubstr(R"("default","qwen","managed")"));
}

// The installer's world: a detection script, a fake installer run and a clock that the pauses move.
struct InstallerWorld {
  InstallerWorld() {
    // The pid keeps test processes that run side by side apart. Worlds alive together in one
    // process use the same folder.
    folder =
        std::filesystem::temp_directory_path() / ("velsor-installer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The file only has to exist under the installer's name; the fake `run` records the call and
    // never executes it.
    std::ofstream(folder / std::string(kInstallerName)) << "#!/bin/sh\n";
    // These functions hold `this`, so a world has to stay where it was built; a copy would still
    // act on the first object.
    deps.detect = [this] { return DetectResult(next_detection); };
    deps.program_folder = folder;
    deps.run = [this](const std::filesystem::path& program,
                      const std::vector<std::string>& args,
                      std::chrono::seconds) -> std::expected<int, platform::ElevationFailure> {
      // The program and its arguments are put into one flat list, so an empty list means that no
      // run was attempted and a single run with one argument leaves two entries.
      elevated.push_back(program.string());
      elevated.insert(elevated.end(), args.begin(), args.end());
      // A run that failed to start or to end leaves the detection as it was; only a run that gives
      // an exit code, whatever it is, moves on to after_install.
      if (elevation_failure) return std::unexpected(*elevation_failure);
      next_detection = after_install;
      return exit_code;
    };
    deps.store = &store;
    deps.routes = &routes;
    deps.list_all_devices = [this] {
      return audio::ControlResult<std::vector<audio::AudioDevice>>(devices);
    };
    deps.now = [this] { return clock; };
    // The pause takes no real time: it moves the clock forward, so a wait of many seconds runs out
    // at once.
    deps.sleep = [this](std::chrono::milliseconds pause) {
      clock += pause;
      ++pauses;
    };
  }
  ~InstallerWorld() { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  // The speak cable is missing, the state in which the installer is run. By default after_install
  // is the same, which plays an installer that reports success and changes nothing.
  CableDetection next_detection = detection(Kind::not_installed, Kind::ready);
  CableDetection after_install = detection(Kind::not_installed, Kind::ready);
  std::optional<platform::ElevationFailure> elevation_failure;
  int exit_code = 0;
  std::vector<std::string> elevated;
  std::vector<audio::AudioDevice> devices;
  MemoryStore store;
  RouteRegistry routes;
  std::chrono::steady_clock::time_point clock{};
  int pauses = 0;
  InstallerDeps deps;
};

// What the installer says, as a window in `english` shows it.
std::optional<std::string> said(const InstallerDeps& deps, bool english = false) {
  auto notice = install_driver(deps);
  if (!notice) return std::nullopt;
  return texts::render(*notice, english);
}

TEST(InstallDriver, NeverInstallsOverAnExistingCable) {
  // A ready cable gives no notice, and the other three states each give one. Not ready and restart
  // required share their text, since in both the cable is on the server without usable endpoints.
  const std::vector<std::pair<CableStatus, std::optional<std::string>>> cases = {
      {CableStatus::of(Kind::ready), std::nullopt},
      {CableStatus::attention(texts::Notice(texts::NoticeKind::cable_driver_not_started)),
       "VelsorVirtualMic 异常：虚拟线缆未在音频服务器中运行；请再次运行 velsor-driver-setup "
       "install；音频服务器中已有的线缆不会被覆盖"},
      {CableStatus::of(Kind::not_ready),
       "VelsorVirtualMic 已在音频服务器中，但端点尚未就绪，请重新检测；不会重复安装"},
      {CableStatus::of(Kind::restart_required),
       "VelsorVirtualMic 已在音频服务器中，但端点尚未就绪，请重新检测；不会重复安装"},
  };
  for (const auto& [status, message] : cases) {
    InstallerWorld world;
    world.next_detection.speak_status = status;
    EXPECT_EQ(said(world.deps), message);
    // This is the point of the test: whatever is said, an existing cable must not lead to a run of
    // the installer.
    EXPECT_TRUE(world.elevated.empty());
  }
}

TEST(InstallDriver, ExitCodesAndRefusals) {
  struct Case {
    int exit_code;
    std::optional<platform::ElevationFailure> failure;
    std::string chinese;
    std::string english;
  };
  using F = platform::ElevationFailure;
  // The failures win over the exit code of 0 beside them, since the fake returns them first. In
  // the refusals the code is followed by its text, as in "127: Error getting authority", while an
  // empty text leaves just "126" without a colon.
  const std::vector<Case> cases = {
      {kInstallerRestartNeeded,
       std::nullopt,
       "虚拟线缆已安装；请重启音频服务器（或注销后重新登录）后打开 Velsor",
       "The virtual cables are installed. Restart the audio server (or log out and back in) before "
       "opening Velsor."},
      {2,
       std::nullopt,
       "虚拟线缆安装失败（2），请确认音频服务器（PulseAudio 或 PipeWire）正在运行",
       "Virtual cable installation failed (2). Check that the audio server (PulseAudio or "
       "PipeWire) is running."},
      {0,
       F{F::Kind::refused, 127, "Error getting authority"},
       "虚拟线缆安装程序无法启动（127: Error getting authority）",
       "The virtual cable installer could not start (127: Error getting authority)."},
      {0,
       F{F::Kind::refused, 126, ""},
       "虚拟线缆安装程序无法启动（126）",
       "The virtual cable installer could not start (126)."},
      {0,
       F{F::Kind::timed_out, 0, ""},
       "虚拟线缆安装超时未完成，请确认音频服务器（PulseAudio 或 PipeWire）正在运行",
       "The virtual cable installation did not finish in time. Check that the audio server "
       "(PulseAudio or PipeWire) is running."},
  };
  for (const auto& c : cases) {
    InstallerWorld world;
    world.exit_code = c.exit_code;
    world.elevation_failure = c.failure;
    const auto notice = install_driver(world.deps);
    ASSERT_TRUE(notice);
    EXPECT_EQ(texts::render(*notice, false), c.chinese);
    EXPECT_EQ(texts::render(*notice, true), c.english);
    EXPECT_EQ(world.pauses, 0);  // no endpoint wait
    // The installer was run exactly once, by its full path in the program folder and with the one
    // argument "install", in the refused cases as well.
    EXPECT_THAT(
        world.elevated,
        ::testing::ElementsAre((world.folder / std::string(kInstallerName)).string(), "install"));
  }
}

TEST(InstallDriver, OnlyTheInstallerBesideTheProgramIsRun) {
  struct Case {
    const char* name;
    // Each change is made to a world that would otherwise install, so the refusal comes from that
    // change alone.
    std::function<void(InstallerWorld&)> arrange;
  };
  const Case cases[] = {
      {"no installer in the folder",
       [](InstallerWorld& w) { std::filesystem::remove(w.folder / std::string(kInstallerName)); }},
      {"a folder instead of the installer",
       [](InstallerWorld& w) {
         std::filesystem::remove(w.folder / std::string(kInstallerName));
         std::filesystem::create_directory(w.folder / std::string(kInstallerName));
       }},
      {"no program folder", [](InstallerWorld& w) { w.deps.program_folder.clear(); }},
      // Even where the working folder holds an installer: only the program's folder counts.
      {"a relative program folder", [](InstallerWorld& w) { w.deps.program_folder = "."; }},
  };
  const auto working_folder = std::filesystem::current_path();
  for (const auto& c : cases) {
    InstallerWorld world;
    // The working folder now holds a valid installer, so a lookup through "." would succeed if
    // relative program folders were accepted.
    std::filesystem::current_path(world.folder);
    c.arrange(world);
    EXPECT_EQ(said(world.deps, true),
              "The driver installer is missing from this development folder. Use the complete "
              "Velsor installer.")
        << c.name;
    EXPECT_TRUE(world.elevated.empty()) << c.name;
    // The old folder is restored before the world goes out of scope and deletes the folder that is
    // the working folder until here. The checks above use EXPECT, so a failure still reaches this
    // line.
    std::filesystem::current_path(working_folder);
  }
}

// The installer is run as the user who runs the program, with no elevation tool in between.
class RunInstallerAsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("velsor-run-installer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Writes the body as an executable shell script under the installer's name. Each call overwrites
  // the previous script, so a test finishes with one before it asks for the next.
  std::filesystem::path script(const std::string& body) {
    const auto path = folder / std::string(kInstallerName);
    // The temporary stream is closed at the end of this statement. That matters, because the
    // system refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }
  std::filesystem::path folder;
};

TEST_F(RunInstallerAsUser, GivesTheExitCodeOfAProgramRunWithTheCallersIdentity) {
  const auto uid_file = folder / "uid";
  // The script exits with 9 unless its first argument is "install", and with 4 otherwise. The 4
  // expected below therefore shows both that the argument arrived and that the exit code came back
  // unchanged.
  const auto installer =
      script("id -u > '" + uid_file.string() + "'; [ \"$1\" = install ] || exit 9; exit 4");
  auto ran = run_installer_as_user(installer, {"install"}, std::chrono::seconds(30));
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  EXPECT_EQ(*ran, 4);
  std::ifstream in(uid_file);
  uid_t uid = 0;
  in >> uid;
  EXPECT_EQ(uid, ::getuid());
}

TEST_F(RunInstallerAsUser, FailuresToRunOrToEnd) {
  using F = platform::ElevationFailure;
  // A program that does not exist is reported as a refusal, not as an exit code of the installer.
  auto missing = run_installer_as_user(folder / "absent", {"install"}, std::chrono::seconds(30));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, F::Kind::refused);

  auto killed = run_installer_as_user(script("kill -9 $$"), {"install"}, std::chrono::seconds(30));
  ASSERT_FALSE(killed.has_value());
  EXPECT_EQ(killed.error().kind, F::Kind::refused);
  // Death by a signal has no exit code of its own. It is given in the shell's way as 128 plus the
  // signal number, here 137, and counts as a failure, not as a result.
  EXPECT_EQ(killed.error().code, 128 + 9);

  // A run that outlives its time is ended, not left behind.
  const auto pid_file = folder / "pid";
  // The script writes its pid and then replaces itself with the sleep by `exec`, so the pid in the
  // file is that of the process that outlives the one second allowed.
  auto hung = run_installer_as_user(script("echo $$ > '" + pid_file.string() + "'; exec sleep 600"),
                                    {"install"},
                                    std::chrono::seconds(1));
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error().kind, F::Kind::timed_out);
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  // The pid must be positive before it is used: with 0 the probe below would address the test's
  // own process group and succeed.
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists. An ended but unreaped child
  // would still count as existing, so this also shows that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(InstallDriver, WaitsForTheNewEndpoints) {
  InstallerWorld world;
  world.after_install = detection(Kind::ready, Kind::ready);
  // Both endpoints are listed from the start, so the first look finds them and no pause is needed.
  world.devices = {device("vb_in", "CABLE Input (VB-Audio Virtual Cable)", true),
                   device("vb_out", "CABLE Output (VB-Audio Virtual Cable)", false)};
  EXPECT_EQ(install_driver(world.deps), std::nullopt);
  EXPECT_EQ(world.pauses, 0);
  // A finished installation also adopts the new cable and saves it, without a separate detection
  // by the caller.
  EXPECT_EQ(world.store.saved->windows_audio.speak_render_id, "vb_in");

  // This world keeps its defaults: the installer exits with 0, yet no endpoint appears. The exit
  // code alone is not taken as success, so the wait runs to its end and a notice follows.
  InstallerWorld never;
  EXPECT_EQ(
      said(never.deps),
      "虚拟线缆已安装，但尚未出现在音频服务器中；请确认 PulseAudio 或 PipeWire 正在运行后重新打开 "
      "Velsor");
  // One look, then one pause, per try, until 15 s have passed.
  EXPECT_EQ(never.pauses, static_cast<int>(kEndpointWait / kEndpointPause));
}

TEST(AudioSetupCallbacks, RegistersWhatIsGivenAndShowsWhatTheOpenersSay) {
  auto window = std::make_shared<FakeWindow>();
  std::vector<std::string> opened;
  // Both results start as success. The handlers read them by reference, so assigning a failure
  // later changes what the registered callbacks return without registering them again.
  Result<void, texts::Notice> url_result;
  Result<void, texts::Notice> panel_result;
  int panels = 0;
  int confirmed = 0;
  SetupHandlers handlers;
  handlers.confirm_hifi_setup = [&] { ++confirmed; };
  handlers.open_url = [&](std::string_view url) -> Result<void, texts::Notice> {
    opened.emplace_back(url);
    return url_result;
  };
  handlers.open_sound_panel = [&]() -> Result<void, texts::Notice> {
    ++panels;
    return panel_result;
  };
  AudioSettings settings;
  // A recommendation dismissed earlier is expected to show as hifi_setup_confirmed once the
  // callbacks are registered.
  settings.hifi_recommendation_dismissed = true;
  register_callbacks(window, settings, handlers, [] {
    return DetectResult(detection(Kind::not_installed, Kind::ready));
  });
  std::vector<std::string> names;
  for (const auto& [name, fn] : window->callbacks) names.push_back(name);
  // Handlers not given (the start) are left to the module that owns them.
  EXPECT_THAT(names,
              ::testing::UnorderedElementsAre(
                  "open_vb_audio_download", "open_sound_settings", "confirm_hifi_setup"));
  // Registering also runs the detector and shows its result, so the window has a status before
  // anything is pressed.
  EXPECT_EQ(window->texts["virtual_mic_status_text"], "未安装");
  EXPECT_TRUE(window->flags["hifi_setup_confirmed"]);
  window->invoke("confirm_hifi_setup");
  EXPECT_EQ(confirmed, 1);

  window->invoke("open_vb_audio_download");
  EXPECT_EQ(opened, std::vector<std::string>{"https://vb-audio.com/Cable/#DownloadASIOBridge"});
  window->invoke("open_sound_settings");
  EXPECT_EQ(panels, 1);
  // The entry is looked up with count() because indexing the map would create it.
  EXPECT_EQ(window->texts.count("audio_setup_error"), 0u);  // success shows nothing

  // The opener's notice is shown as it came, in the window's language.
  url_result = std::unexpected(texts::Notice(texts::NoticeKind::link_opener_exited, {4}));
  window->invoke("open_vb_audio_download");
  EXPECT_EQ(window->texts["audio_setup_error"], "无法打开浏览器：xdg-open 以退出码 4 结束");
  panel_result = std::unexpected(
      sound_panel_notice({platform::SoundPanelFailure::Kind::not_installed, "pavucontrol"}));
  // The text of the browser failure is still in the window, so this also shows that a newer
  // failure replaces the older one.
  window->invoke("open_sound_settings");
  EXPECT_EQ(window->texts["audio_setup_error"],
            "无法打开声音面板：未安装 pavucontrol，请用系统的软件管理器安装 pavucontrol 后重试");
}

// A sound panel that did not open is told by its kind in the window's language, with the panel's
// name and what to do, or what the system's error number means, also for a refused thread.
TEST(AudioSetupCallbacks, ASoundPanelThatDidNotOpenIsToldByItsKind) {
  using Kind = platform::SoundPanelFailure::Kind;
  struct Case {
    // The text field depends on the kind: it holds the panel's name, except for a refused thread,
    // where it holds the system's sentence. That sentence is not shown; the error number chooses
    // the words.
    platform::SoundPanelFailure failure;
    const char* chinese;
    const char* english;
  };
  // EMFILE and EAGAIN have an explanation in the window's language. E2BIG has none here, so the
  // notice falls back to the bare number, 7.
  const Case cases[] = {
      {{Kind::not_installed, "pavucontrol"},
       "无法打开声音面板：未安装 pavucontrol，请用系统的软件管理器安装 pavucontrol 后重试",
       "The sound panel could not be opened: pavucontrol is not installed; install pavucontrol "
       "with the system's software manager and try again"},
      {{Kind::not_runnable, "pavucontrol"},
       "无法打开声音面板：系统不允许运行 pavucontrol，请确认该文件可以执行",
       "The sound panel could not be opened: The system does not let pavucontrol run; check that "
       "the file is executable"},
      {{Kind::not_started, "pavucontrol", EMFILE},
       "无法打开声音面板：打开的文件过多，请关闭一些程序后重试",
       "The sound panel could not be opened: Too many files are open; close some programs and try "
       "again"},
      {{Kind::not_started, "pavucontrol", E2BIG},
       "无法打开声音面板：系统错误（代码 7）",
       "The sound panel could not be opened: System error (code 7)"},
      {{Kind::thread_refused, "Resource temporarily unavailable", EAGAIN},
       "无法启动后台任务：系统允许的线程或进程数已用完，请关闭一些程序后重试",
       "Could not start a background task: The system's limit on threads and processes has been "
       "reached; close some programs and try again"},

  };
  for (const Case& c : cases) {
    // One notice is rendered in both languages, so it must carry the facts of the failure and not
    // finished text.
    const texts::Notice notice = sound_panel_notice(c.failure);
    EXPECT_EQ(texts::render(notice, false), c.chinese)
        << c.failure.text << " " << c.failure.os_error;
    EXPECT_EQ(texts::render(notice, true), c.english)
        << c.failure.text << " " << c.failure.os_error;
  }
}

}  // namespace
}  // namespace velsor::devices::audio_setup
