// The audio set-up's threads: the cable test's outcomes and what it writes to the settings, the
// preflight's result with its start request, and how outcomes reach the UI thread, with the
// detection, the signal test and the settings file faked.
#include "velsor/workers/audio_setup_workers.hpp"
#include "velsor/test/wait.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fake_ui.hpp"
#include "memory_settings_store.hpp"
#include "velsor/core/log.hpp"
#include "velsor/platform/fake_endpoint_formats.hpp"

namespace velsor::workers {
namespace {

using texts::Notice;
using texts::NoticeKind;

using devices::CableDetection;
using devices::CableStatus;
using devices::audio_setup::AudioSettings;
using Kind = CableStatus::Kind;
using devices::testing::full_disk_save;
using devices::testing::MemoryStore;
using engine_loop::testing::FakeUi;

using velsor::test::kGenerous;

// The id fills the first two fields, and rate and channel count are the same for every device, so
// the fake endpoints differ only in id and direction.
audio::AudioDevice device(std::string id, bool output) {
  return {id, id, 48000, 2, output, false};
}

// Both cables ready on the given endpoints, unless the Hi-Fi Cable is told otherwise.
CableDetection detection(std::string vb = "vb", Kind listen = Kind::ready) {
  // The prefix reaches only the Speak pair: "vb" gives vb_in and vb_out, "vb2" gives vb2_in and
  // vb2_out, while the Hi-Fi ids stay fixed. A second detection with "vb2" therefore stands for
  // one cable replaced during the test.
  CableDetection d;
  d.speak_render_id = vb + "_in";
  d.speak_capture_id = vb + "_out";
  d.listen_render_id = "hifi_in";
  d.listen_capture_id = "hifi_out";
  // The device list has to hold the same four ids as the routes, with the output flag set for the
  // two render ends.
  d.devices = {device(d.speak_capture_id, false),
               device(d.listen_capture_id, false),
               device(d.speak_render_id, true),
               device(d.listen_render_id, true)};
  d.speak_status = CableStatus::of(Kind::ready);
  d.listen_status = CableStatus::of(listen);
  return d;
}

// One run of the cable test against scripted detections and a scripted signal test.
class CableTestRun {
 public:
  CableTestRun(std::vector<devices::DetectResult> detections, devices::CableTestResult test_result,
               bool fail_save = false)
      : detections_(std::move(detections)), test_result_(std::move(test_result)) {
    // The store counts an attempted save even when it fails, which is why the failing cases below
    // expect one save and not zero.
    store->fail_saves = fail_save;
  }

  // The settings hold the detected pair already, as an earlier adoption left them.
  void adopt_detected_pair() {
    // These values are what an adoption would leave, so a run after this call has nothing to
    // adopt. The cases that use it count on that: they expect one save, for the verified pair,
    // instead of two.
    auto adopted = settings->lock();
    adopted->windows_audio = detection().routes();
    adopted->windows_audio_auto = true;
    adopted->listen_source = "meeting-bus";
    adopted->windows_hifi_default_applied = true;
    adopted->windows_meeting_speaker_default_applied = true;
  }

  devices::CableTestResult run() {
    // Each call takes the next scripted detection. One call too many makes at() throw, so a case
    // that scripts a single detection also shows that no second one was asked for. The index is
    // never reset, so the script serves one run per object.
    CableTestDeps deps{[this] { return detections_.at(detects_++); },
                       [this](const devices::WindowsAudioRoutes& r) {
                         // Kept in call order: the length of this list is the number of signal
                         // tests, and its first entry shows which routes were tested.
                         tested.push_back(r);
                         return test_result_;
                       },
                       locked_audio_settings(settings, store),
                       &routes};
    return run_cable_test(deps);
  }

  // These members are public because the tests read them after the run, and the dependencies built
  // in run() point back into this object. That works because run_cable_test returns its result
  // directly, while the object is still alive.
  std::vector<devices::WindowsAudioRoutes> tested;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  // The run and the test share this one guarded object, so what the run leaves in memory can be
  // compared with what reached the store.
  devices::audio_setup::SharedSettings settings =
      std::make_shared<Guarded<AudioSettings>>(AudioSettings{});
  devices::RouteRegistry routes;

 private:
  std::vector<devices::DetectResult> detections_;
  devices::CableTestResult test_result_;
  std::size_t detects_ = 0;
};

TEST(CableTest, OutcomesAndWhatTheyLeaveInTheSettings) {
  // The key is computed from the same detection the passing cases use. It must not be empty,
  // because an empty string is what the failing cases expect: with an empty key, a passed test
  // could not be told from one that recorded nothing.
  const auto key = devices::verified_endpoint_key(detection());
  ASSERT_FALSE(key.empty());
  struct Case {
    const char* what;
    // In the order they are handed out: the first is read before the signal test, the second after
    // it. Cases that must stop early script only the first.
    std::vector<devices::DetectResult> detections;
    // A default value is a passed signal test, so {} also serves the cases that end before the
    // signal test is reached.
    devices::CableTestResult test_result;
    bool fail_save;
    bool adopted_before;  // the settings already hold the detected pair
    // No value means the run must succeed; otherwise the notice must match exactly.
    std::optional<Notice> error;
    int signal_tests;
    std::string verified;  // windows_cables_verified afterwards
    // Counts attempts, including failed ones. A pass with a new pair gives 2, one for the adoption
    // and one for the verified pair; a pass with the pair already adopted gives 1.
    int saves;
  };
  const Case cases[] = {
      {"first detection fails",
       {std::unexpected(texts::reason_notice("no audio server"))},
       {},
       false,
       false,
       texts::reason_notice("no audio server"),
       0,
       "",
       0},
      {"one cable not ready",
       {detection("vb", Kind::not_ready)},
       {},
       false,
       false,
       Notice(NoticeKind::cables_not_ready_for_test),
       0,
       "",
       0},
      {"signal test fails",
       {detection()},
       std::unexpected(Notice(NoticeKind::cable_test_failed)),
       false,
       false,
       Notice(NoticeKind::cable_test_failed),
       1,
       "",
       0},
      {"second detection fails",
       {detection(), std::unexpected(texts::reason_notice("enumeration failed"))},
       {},
       false,
       false,
       texts::reason_notice("enumeration failed"),
       1,
       "",
       0},
      {"devices changed during the test",
       {detection(), detection("vb2")},
       {},
       false,
       false,
       Notice(NoticeKind::devices_changed_during_test),
       1,
       "",
       0},
      {"cable no longer ready afterwards",
       {detection(), detection("vb", Kind::not_ready)},
       {},
       false,
       false,
       Notice(NoticeKind::devices_changed_during_test),
       1,
       "",
       0},
      {"adoption cannot save",
       {detection(), detection()},
       {},
       true,
       false,
       devices::audio_setup::save_failure_notice(full_disk_save()),
       1,
       "",
       1},
      {"verified pair cannot be saved",
       {detection(), detection()},
       {},
       true,
       true,
       devices::audio_setup::save_failure_notice(full_disk_save()),
       1,
       "",
       1},
      {"passed", {detection(), detection()}, {}, false, false, std::nullopt, 1, key, 2},
      {"passed again", {detection(), detection()}, {}, false, true, std::nullopt, 1, key, 1},
  };
  // A fresh run per case starts the detection index, the signal tests and the save count from
  // zero.
  for (const Case& c : cases) {
    CableTestRun run(c.detections, c.test_result, c.fail_save);
    if (c.adopted_before) {
      run.adopt_detected_pair();
      // An older record is planted so that it cannot be mistaken for an untouched default. It must
      // give way to the new key when the test passes, and be empty, not still the old text, when
      // the save fails.
      run.settings->lock()->windows_cables_verified = "an older pair";
    }
    auto outcome = run.run();
    if (c.error) {
      // This has to stop the test: reading error() from an outcome that holds a success is
      // undefined.
      ASSERT_FALSE(outcome) << c.what;
      EXPECT_EQ(outcome.error(), *c.error) << c.what;
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not read
      // from a successful outcome.
      EXPECT_TRUE(outcome) << c.what << ": " << texts::log_text(outcome.error());
    }
    EXPECT_EQ(int(run.tested.size()), c.signal_tests) << c.what;
    EXPECT_EQ(run.settings->lock()->windows_cables_verified, c.verified) << c.what;
    // Adopting a new pair saves once and the verified pair once more; nothing is saved before
    // both detections agree.
    EXPECT_EQ(run.store->saves, c.saves) << c.what;
    // Skips the cases that never reached the signal test, where the list is empty and has no first
    // entry.
    if (c.signal_tests == 1) {
      EXPECT_EQ(run.tested[0], detection().routes()) << c.what;
    }
  }
}

// A settings file that cannot be written is told as the file's failure, by its kind, in the
// window's language: the file layer's own sentence stays in the log.
TEST(CableTest, ASaveThatFailsIsToldAsTheFilesFailureInTheWindowsLanguage) {
  struct Case {
    const char* what;
    // Chooses which save meets the error: with false the adoption's save comes first and fails,
    // with true the adoption is skipped and the verified pair's save is the first.
    bool adopted_before;  // the adoption saves nothing, the verified pair's save fails
    // An errno value. Different values may share a sentence: ENOSPC and EDQUOT are both told as a
    // full disk.
    int error;
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      {"a full disk while adopting the pair",
       false,
       ENOSPC,
       "无法写入 /home/u/settings.toml：磁盘已满",
       "Could not write /home/u/settings.toml: The disk is full"},
      {"a refused permission while adopting the pair",
       false,
       EACCES,
       "无法写入 /home/u/settings.toml：没有访问权限",
       "Could not write /home/u/settings.toml: Access is denied"},
      {"a full disk while recording the verified pair",
       true,
       EDQUOT,
       "无法写入 /home/u/settings.toml：磁盘已满",
       "Could not write /home/u/settings.toml: The disk is full"},
      {"a read-only disk while recording the verified pair",
       true,
       EROFS,
       "无法写入 /home/u/settings.toml：磁盘或文件夹是只读的",
       "Could not write /home/u/settings.toml: The disk or folder is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CableTestRun run({detection(), detection()}, {}, true);
    // Replaces the store's failure with one built from the case's errno. The run was constructed
    // with failing saves, so this is the error its first save returns.
    run.store->failure =
        platform::io_error_from_errno(c.error, platform::IoOp::write, "/home/u/settings.toml");
    if (c.adopted_before) run.adopt_detected_pair();
    auto outcome = run.run();
    ASSERT_FALSE(outcome);
    // The second argument picks the language: false renders Chinese, true English.
    EXPECT_EQ(texts::render(outcome.error(), false), c.chinese);
    EXPECT_EQ(texts::render(outcome.error(), true), c.english);
    // The system's sentence and the file layer's log text are not what a person reads.
    EXPECT_EQ(texts::render(outcome.error(), false).find(platform::system_error_text(c.error)),
              std::string::npos);
    // One attempt only: the failed save ends the run, with no retry and no second save after it.
    EXPECT_EQ(run.store->saves, 1);
  }
}

TEST(CableTest, APassedTestRecordsTheVerifiedPairAndRegistersTheRoutes) {
  CableTestRun run({detection(), detection()}, {});
  // The user's own Speak routes give way to the tested pair.
  run.settings->lock()->windows_audio = {"old_in", "old_out", "", ""};
  ASSERT_TRUE(run.run());
  // value() throws if nothing was saved, so a run that skipped the store fails here instead of
  // comparing defaults.
  const AudioSettings& saved = run.store->saved.value();
  EXPECT_EQ(saved.windows_audio, detection().routes());
  EXPECT_TRUE(saved.windows_audio_auto);
  EXPECT_EQ(saved.windows_cables_verified, devices::verified_endpoint_key(detection()));
  // Memory and file must agree after a pass, in every field and not only in those checked above.
  EXPECT_EQ(*run.settings->lock(), saved);
  // The registry is updated along with the settings, so code that asks it for the current routes
  // gets the tested pair.
  EXPECT_EQ(run.routes.current_routes().value(), detection().routes());
}

TEST(CableTest, TheOutcomeReachesTheUiThreadOrIsDroppedWithTheLoop) {
  auto ui = std::make_shared<FakeUi>();
  auto store = std::make_shared<MemoryStore>();
  devices::RouteRegistry routes;
  // A function, because each spawn consumes its own dependencies and this test spawns twice. The
  // Hi-Fi Cable is not ready, so the worker finishes after one detection.
  auto deps = [&] {
    return CableTestDeps{
        [] { return devices::DetectResult(detection("vb", Kind::not_ready)); },
        [](const devices::WindowsAudioRoutes&) { return devices::CableTestResult(); },
        locked_audio_settings(std::make_shared<Guarded<AudioSettings>>(AudioSettings{}), store),
        &routes};
  };
  const auto ui_thread = std::this_thread::get_id();
  // Written without a lock: the completion runs inside drain(), on this thread, as the check of
  // ran_on below confirms.
  std::optional<devices::CableTestResult> got;
  std::thread::id ran_on;
  ASSERT_TRUE(spawn_cable_test(ui, deps(), [&](devices::CableTestResult outcome) {
    ran_on = std::this_thread::get_id();
    got = std::move(outcome);
  }));
  ASSERT_TRUE(ui->drain(1) == 1);
  EXPECT_EQ(ran_on, ui_thread);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->error(), Notice(NoticeKind::cables_not_ready_for_test));

  // After the loop has ended the outcome is released on the worker's thread, unapplied.
  ui->end_loop();
  auto released = std::make_shared<std::atomic<bool>>(false);
  struct Flag {
    std::shared_ptr<std::atomic<bool>> released;
    ~Flag() {
      if (released) released->store(true);
    }
  };
  bool applied = false;
  ASSERT_TRUE(spawn_cable_test(
      ui, deps(), [&applied, flag = Flag{released}](devices::CableTestResult) { applied = true; }));
  const auto until = std::chrono::steady_clock::now() + kGenerous;
  while (!released->load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(released->load());
  EXPECT_FALSE(applied);
}

TEST(CableTest, AWorkerThatFailsAbnormallyStillCompletesWithTheFailure) {
  auto ui = std::make_shared<FakeUi>();
  devices::RouteRegistry routes;
  CableTestDeps deps{
      []() -> devices::DetectResult { throw std::runtime_error("device tree walk failed"); },
      [](const devices::WindowsAudioRoutes&) { return devices::CableTestResult(); },
      locked_audio_settings(std::make_shared<Guarded<AudioSettings>>(AudioSettings{}),
                            std::make_shared<MemoryStore>()),
      &routes};
  std::optional<devices::CableTestResult> got;
  // In place before the worker starts, so a line logged from the worker's thread cannot be missed.
  log::LogCapture logs;
  ASSERT_TRUE(spawn_cable_test(
      ui, std::move(deps), [&](devices::CableTestResult outcome) { got = std::move(outcome); }));
  // The exception must not cost the completion: one call still arrives, carrying a failure, so a
  // page waiting for the outcome is not left waiting.
  ASSERT_EQ(ui->drain(1), 1);
  ASSERT_TRUE(got.has_value());
  // A person reads that the set-up stopped, in the window's language; what escaped the work is
  // the log's.
  EXPECT_EQ(got->error(), texts::Notice(texts::NoticeKind::audio_setup_stopped));
  EXPECT_EQ(texts::render(got->error(), false), "音频设置意外停止，请重试");
  // Comparing the whole list also shows that the failure is logged once, with the exception's own
  // text after the prefix.
  EXPECT_EQ(logs.texts_starting_with("VELSOR_AUDIO_SETUP"),
            std::vector<std::string>{
                "VELSOR_AUDIO_SETUP work ended abnormally: device tree walk failed"});
}

// ---- A thread the system refuses ----

// The set-up's threads come from the given spawner, which refuses them or starts threads that
// the test joins.
TEST(SetupWorker, ARefusedThreadRunsNothingCompletesNothingAndHandsBackTheReason) {
  // The same body runs both ways. The started run shows that the work and the completion do fire
  // when a thread exists, which gives their absence in the refused run its meaning.
  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "started");
    auto ui = std::make_shared<FakeUi>();
    std::vector<std::string> names;
    std::optional<std::thread> thread;
    const SpawnDetached spawn =
        [&](std::string name, std::move_only_function<void()> body) -> Result<void, ThreadRefusal> {
      // Recorded before the refusal, so the thread's name is checked in both runs.
      names.push_back(std::move(name));
      // The body is destroyed here without being called, as happens when the system has no thread
      // to give.
      if (refuse) return std::unexpected(ThreadRefusal{EAGAIN, "Resource temporarily unavailable"});
      thread.emplace(std::move(body));
      return {};
    };
    bool worked = false;
    bool failed = false;
    std::optional<Result<void>> got;
    auto started = spawn_setup_worker<Result<void>>(
        ui,
        std::string(kCableTestThread),
        [&]() -> Result<void> {
          worked = true;
          // An ordinary failure returned by the work, not an exception: it must reach the
          // completion as it is, and the handler for abnormal ends must stay unused.
          return fail("no signal on CABLE Output");
        },
        [&](Result<void> outcome) { got = std::move(outcome); },
        [&](std::string text) -> Result<void> {
          failed = true;
          return fail(std::move(text));
        },
        spawn);
    // Joining makes it certain that the work has run and its outcome has been posted before the
    // mark is, and lets this thread read `worked` without a lock.
    if (thread) thread->join();
    EXPECT_EQ(names, std::vector<std::string>{std::string(kCableTestThread)});
    // Whatever the worker posted comes before this mark.
    ASSERT_TRUE(ui->post([] {}));
    // In the refused run the mark is all there is to take; in the started run the outcome was
    // queued ahead of it. Either way `got` is settled from here on.
    ASSERT_EQ(ui->drain(1), 1);
    EXPECT_FALSE(failed);
    if (refuse) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), (ThreadRefusal{EAGAIN, "Resource temporarily unavailable"}));
      EXPECT_FALSE(worked);
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(started);
      EXPECT_TRUE(worked);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, Result<void>(fail("no signal on CABLE Output")));
    }
  }
}

// ---- Preflight ----

const platform::ComApi kComReady{[]() -> std::int32_t { return 0; }, [] {}};

// The unique_ptr makes the request impossible to copy, so this test compiles only if the preflight
// moves the request all the way to the completion.
struct StartRequest {
  std::uint64_t serial = 0;
  std::unique_ptr<int> only_movable;
};

TEST(AudioPreflight, PostsItsResultWithItsStartRequestAndAlwaysLogsItsTime) {
  platform::FakeEndpointFormats formats;
  for (const char* id : {"hifi_in", "hifi_out"}) {
    platform::WaveFormatBytes stereo48(platform::kWaveFormatHeaderBytes, 0);
    // The numbers have to fit together: 2 channels of 32 bits are 8 bytes a frame, and 8 × 48000 =
    // 384000 bytes a second.
    platform::write_wave_fields(stereo48,
                                {platform::kWaveFormatFloat, 2, 48000, 8 * 48000, 8, 32, 0});
    // Only the Hi-Fi Cable's two ends get formats, and both get the same one, so the preflight
    // finds them already matching.
    formats.endpoints[id] = {stereo48, stereo48, {}};
  }
  struct Case {
    const char* what;
    devices::DetectResult detected;
    std::optional<CableDetection> expected;
    std::optional<texts::Notice> error;
  };
  CableDetection other = detection();
  // One differing id is enough: the expected cable ends in hifi_in_2 where the detection reports
  // hifi_in, and the preflight must refuse it.
  other.listen_render_id = "hifi_in_2";
  const Case cases[] = {
      {"the prepared endpoints", detection(), detection(), std::nullopt},
      {"detection fails",
       std::unexpected(texts::reason_notice("no audio server")),
       detection(),
       texts::reason_notice("no audio server")},
      {"another Hi-Fi Cable",
       detection(),
       other,
       texts::Notice(texts::NoticeKind::hifi_expected_changed)},
  };
  for (const Case& c : cases) {
    auto ui = std::make_shared<FakeUi>();
    devices::HifiSetupEnvironment environment;
    environment.com = &kComReady;
    environment.formats = &formats;
    // Refers to the case by reference, which holds because the loop waits for the result before
    // moving to the next case.
    environment.detect = [&c] { return c.detected; };
    // No waiting for a device to settle or for priming, since nothing real is behind the
    // endpoints.
    environment.settle = std::chrono::milliseconds(0);
    environment.prime_run = std::chrono::milliseconds(0);
    log::LogCapture logs;
    std::optional<devices::HifiSetupResult> got;
    std::optional<StartRequest> got_request;
    auto started = spawn_audio_preflight<StartRequest>(
        ui,
        c.expected,
        StartRequest{7, std::make_unique<int>(1)},
        [&](devices::HifiSetupResult result, StartRequest request) {
          got = std::move(result);
          got_request = std::move(request);
        },
        environment);
    ASSERT_TRUE(started) << c.what;
    ASSERT_TRUE(ui->drain(1) == 1) << c.what;
    ASSERT_TRUE(got_request.has_value()) << c.what;
    // The request comes back with the result, also when the preflight fails, so the caller can
    // tell which start the answer belongs to.
    EXPECT_EQ(got_request->serial, 7u) << c.what;
    EXPECT_NE(got_request->only_movable, nullptr) << c.what;
    ASSERT_TRUE(got.has_value());
    if (c.error) {
      ASSERT_FALSE(*got) << c.what;
      EXPECT_EQ(got->error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(*got) << c.what << ": " << texts::log_text(got->error());
    }
    // Matched by prefix because the measured time varies. Exactly one line is expected for each
    // case, the failing ones included.
    const auto lines = logs.texts_starting_with("VELSOR_START phase=audio_preflight elapsed_ms=");
    EXPECT_EQ(lines.size(), 1u) << c.what;
  }
}

}  // namespace
}  // namespace velsor::workers
