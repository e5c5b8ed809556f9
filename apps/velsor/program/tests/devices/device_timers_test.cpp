// The recovery timer on the real window with fake followers: the flags it keeps current, the
// messages it shows once, and the owed Start it sends only when the direction's devices are
// ready and no other command overtook it.
#include <gtest/gtest.h>
#include <functional>

#include <variant>

#include "account/route_probe.hpp"
#include "device_fixture.hpp"
#include "devices/audio_catalog.hpp"
#include "devices/device_timers.hpp"
#include "velsor/devices/control_notice.hpp"

namespace velsor::program {
namespace {

using testing::DeviceFixture;
using testing::kDeskMic;
using testing::kHeadsetMic;
using testing::kMeetingApp;
namespace src = devices::audio_sources;

class RecoveryTimer : public DeviceFixture {
 protected:
  void installed() override {
    install_device_controllers(devices_context(p), window());
    memory = RecoveryMemory{};
    stops = 0;
    window().on_stop_translation([this] { ++stops; });
  }
  void tick() { device_recovery_tick(devices_context(p), *services_, memory, &window()); }

  // A meeting with the desk microphone served and the virtual microphone ready.
  void meeting_with_ready_speak_side() {
    window().set_translating(true);
    p.devices.selected_microphone = 1;
    microphone->current.selection = "uid:desk_mic";
    microphone->current.ready = true;
    microphone->current.version = 1;
    virtual_mic->current.ready = true;
    virtual_mic->current.version = 1;
  }
  // The output follower ready on the selected output.
  void output_ready() {
    p.devices.selected_output = 1;
    output->current.preference = "uid:phones";
    output->current.device_name = "Phones";
    output->current.ready = true;
    output->current.version = 1;
  }
  // A started meeting that only listens, on the meeting bus, whose follower has just failed.
  void listening_meeting_loses_its_bus() {
    window().set_translating(true);
    window().set_session_started(true);
    window().set_session_state(ui::SessionState::Started);
    p.command_path->commands.set_meeting_directions(false, true);
    output_ready();
    p.devices.selected_listen = 1;
    source->current = {
        src::ListenMeetingBus{}, Notice(NoticeKind::meeting_bus_endpoint_lost), 1, 0, 1, false};
    tick();
  }
  std::vector<engine_loop::StartCommand> starts(velsor::Direction direction) {
    std::vector<engine_loop::StartCommand> out;
    for (auto& e : sent()) {
      if (auto* s = std::get_if<engine_loop::StartCommand>(&e.command);
          s && s->config.direction == direction) {
        out.push_back(*s);
      }
    }
    return out;
  }

  RecoveryMemory memory;
  int stops = 0;
};

TEST_F(RecoveryTimer, TheOwedSpeakStartIsSentOnceTheSpeakSideIsReady) {
  struct Case {
    const char* name;
    bool mic_ready;
    bool virtual_ready;
    bool overtaken;
    int service;
    bool started;
    bool still_owed;
  };
  const Case cases[] = {
      {"ready", true, true, false, 3, true, false},
      {"service out of range is Doubao", true, true, false, 7, true, false},
      {"microphone not serving", false, true, false, 0, false, true},
      {"virtual microphone down", true, false, false, 0, false, true},
      {"another command came first", true, true, true, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    meeting_with_ready_speak_side();
    microphone->current.ready = c.mic_ready;
    virtual_mic->current.ready = c.virtual_ready;
    *p.selected_service->lock() = provider_wire::provider_of_index(c.service);
    p.run_markers[0].arm(generation(velsor::Direction::Speak));
    if (c.overtaken) {
      (void)engine_loop::send_next(p.command_path->commands,
                                   engine_loop::StopCommand{velsor::Direction::Speak});
      (void)sent();
    }
    tick();
    const auto started = starts(velsor::Direction::Speak);
    ASSERT_EQ(started.size(), c.started ? 1U : 0U);
    if (c.started) {
      EXPECT_EQ(started[0].config.provider, provider_wire::provider_of_index(c.service));
      EXPECT_EQ(started[0].config.languages, catalog::MeetingLanguages::zh_en());
    }
    EXPECT_EQ(p.run_markers[0].armed, c.still_owed);
    // Sent at most once.
    tick();
    EXPECT_TRUE(starts(velsor::Direction::Speak).empty());
  }
}

TEST_F(RecoveryTimer, ASourceChangedDuringAMeetingRestartsOnlyWhenTheNewSourceIsReady) {
  meeting_with_ready_speak_side();
  output_ready();
  tick();
  window().invoke_source_selected(3);
  const std::uint64_t stopped_at = generation(velsor::Direction::Listen);
  (void)sent();
  // The worker still reports the previous source.
  source->current = {src::ListenSystem{}, std::nullopt, 1, 0, 1, true};
  tick();
  EXPECT_TRUE(starts(velsor::Direction::Listen).empty());
  EXPECT_FALSE(window().get_listen_available());
  source->current = {kMeetingApp, std::nullopt, 2, 0, 2, true};
  tick();
  EXPECT_EQ(starts(velsor::Direction::Listen).size(), 1U);
  EXPECT_EQ(generation(velsor::Direction::Listen), stopped_at + 1);
  EXPECT_TRUE(window().get_listen_available());
  EXPECT_FALSE(p.run_markers[1].armed);
}

TEST_F(RecoveryTimer, AListenCommandInBetweenCancelsTheOwedRestart) {
  meeting_with_ready_speak_side();
  output_ready();
  tick();
  window().invoke_source_selected(3);
  (void)engine_loop::send_next(p.command_path->commands,
                               engine_loop::StopCommand{velsor::Direction::Listen});
  (void)sent();
  source->current = {kMeetingApp, std::nullopt, 2, 0, 2, true};
  tick();
  EXPECT_TRUE(starts(velsor::Direction::Listen).empty());
  EXPECT_FALSE(p.run_markers[1].armed);
}

TEST_F(RecoveryTimer, AClosedEngineStopsTheMeeting) {
  meeting_with_ready_speak_side();
  p.run_markers[0].arm(generation(velsor::Direction::Speak));
  { auto gone = std::move(p.command_path->receiver); }
  tick();
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(window().get_translating());
  EXPECT_EQ(window().get_status_notice().toStdString(), "音频会话控制线程已关闭");
  EXPECT_FALSE(p.run_markers[0].armed);
}

TEST_F(RecoveryTimer, AFailedSourceStopsTheMeetingUnlessTheMeetingBusRetries) {
  struct Case {
    const char* name;
    src::ListenSource failing;
    std::size_t selected;
    Notice error;
    int stops;
    std::string notice;
    std::string english;
  };
  const Notice exited = texts::reason_notice("host exited");
  const Case cases[] = {
      {"application",
       kMeetingApp,
       3,
       exited,
       1,
       "对方音频来源不可用：host exited",
       "Incoming-audio source unavailable: host exited"},
      {"system",
       src::ListenSystem{},
       2,
       exited,
       1,
       "对方音频来源不可用：host exited",
       "Incoming-audio source unavailable: host exited"},
      {"meeting bus",
       src::ListenMeetingBus{},
       1,
       Notice(NoticeKind::meeting_bus_endpoint_lost),
       0,
       "对方音频来源不可用：会议总线端点已断开，正在重新连接",
       "Incoming-audio source unavailable: meeting bus endpoint lost; reconnecting"},
      {"meeting bus rates",
       src::ListenMeetingBus{},
       1,
       Notice(NoticeKind::receive_cable_rates_differ),
       0,
       "对方音频来源不可用：接收线缆两端采样率不一致；请将两端设为立体声 48 "
       "kHz，或选择系统或应用音频采集",
       "Incoming-audio source unavailable: Receive cable sample rates differ; set both ends to "
       "stereo 48 kHz or select system/app capture"},
      {"an earlier selection", src::ListenSystem{}, 3, exited, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    meeting_with_ready_speak_side();
    p.devices.selected_listen = c.selected;
    p.run_markers[1].arm(generation(velsor::Direction::Listen));
    source->current = {c.failing, c.error, 1, 0, 1, false};
    tick();
    EXPECT_EQ(stops, c.stops);
    EXPECT_EQ(window().get_translating(), c.stops == 0);
    EXPECT_EQ(window().get_status_notice().toStdString(), c.notice);
    EXPECT_FALSE(p.run_markers[1].armed && c.stops == 1);
    // Once stopped the window is idle again, where a chosen source counts as usable.
    EXPECT_EQ(window().get_listen_available(), c.stops == 1);
    // The notice follows a switch of the window's language.
    ASSERT_TRUE(window().select_language(QStringLiteral("en")));
    EXPECT_EQ(window().get_status_notice().toStdString(), c.english);
  }
}

// Start-up opens the chosen source; with no meeting running it is let go once it has shown
// whether it works, and only once for that selection. A meeting keeps its source.
TEST_F(RecoveryTimer, AnIdleProgramLetsGoOfASourceOnceItHasShownItsState) {
  struct Case {
    const char* name;
    src::SourceState state;
    bool translating;
    bool restart_owed;
    bool released;
  };
  const Case cases[] = {
      {"meeting bus ready",
       {src::ListenMeetingBus{}, std::nullopt, 0, 1, 1, true},
       false,
       false,
       true},
      {"application failed",
       {kMeetingApp, texts::reason_notice("host exited"), 0, 1, 1, false},
       false,
       false,
       true},
      {"still opening",
       {src::ListenMeetingBus{}, std::nullopt, 0, 0, 1, false},
       false,
       false,
       false},
      {"already off", {src::ListenOff{}, std::nullopt, 0, 0, 1, true}, false, false, false},
      {"a meeting runs",
       {src::ListenMeetingBus{}, std::nullopt, 0, 1, 1, true},
       true,
       false,
       false},
      {"a start is owed",
       {src::ListenMeetingBus{}, std::nullopt, 0, 1, 1, true},
       false,
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    window().set_translating(c.translating);
    if (c.restart_owed) p.run_markers[1].arm(generation(velsor::Direction::Listen));
    source->current = c.state;
    tick();
    tick();
    const std::size_t offs = static_cast<std::size_t>(std::count_if(
        source->requests.begin(), source->requests.end(), [](const src::ListenSource& r) {
          return std::holds_alternative<src::ListenOff>(r);
        }));
    EXPECT_EQ(offs, c.released ? 1U : 0U);
    EXPECT_EQ(source->requests.size(), offs);
  }
}

TEST_F(RecoveryTimer, TheVirtualMicrophoneRecoveryIsShownOnce) {
  virtual_mic->current = {std::nullopt, 0, 1, 48000, true, {}};
  tick();
  EXPECT_NE(window().get_session_status_text().toStdString(), "虚拟麦克风已恢复");
  virtual_mic->current = {std::nullopt, 1, 2, 48000, true, {}};
  tick();
  EXPECT_EQ(window().get_session_status_text().toStdString(), "虚拟麦克风已恢复");
  window().show_session_status_text(velsor::texts::verbatim_notice("正在翻译"));
  virtual_mic->current = {std::nullopt, 1, 3, 48000, true, {}};
  tick();
  EXPECT_EQ(window().get_session_status_text().toStdString(), "正在翻译");
  virtual_mic->current = {texts::reason_notice("endpoint lost"), 1, 4, 0, false, {}};
  tick();
  EXPECT_EQ(window().get_status_notice().toStdString(), "虚拟麦克风不可用：endpoint lost");
  EXPECT_TRUE(window().get_virtual_devices_missing());
}

// While the audio server is away or has just come back, a virtual microphone or a translated
// output that cannot be opened is the server's news, not the device's: the server brings its
// devices back a moment after it answers again. The notice waits while the server has that time,
// is never heard once the device opens within it, and is shown once that time is over with the
// device still shut.
TEST_F(RecoveryTimer, AFollowersDeviceIsNotSaidMissingWhileTheServerBringsItBack) {
  struct Follower {
    const char* name;
    std::string said;
    RecoveryMemory::FollowerNotice RecoveryMemory::*remembered;
    std::function<void(std::uint64_t version)> open;
    std::function<void(std::uint64_t version, const char* reason)> shut;
  };
  const Follower followers[] = {
      {"virtual microphone",
       "虚拟麦克风不可用：VelsorVirtualMic",
       &RecoveryMemory::virtual_mic_notice,
       [this](std::uint64_t version) {
         virtual_mic->current = {std::nullopt, 0, version, 48000, true, "VelsorVirtualMic"};
       },
       [this](std::uint64_t version, const char* reason) {
         virtual_mic->current = {
             texts::reason_notice(reason), 0, version, 0, false, "VelsorVirtualMic"};
       }},
      {"translated output",
       "译语输出不可用：Phones",
       &RecoveryMemory::output_notice,
       [this](std::uint64_t version) {
         output->current = {"uid:phones", "phones", "Phones", std::nullopt, version, 48000, true};
       },
       [this](std::uint64_t version, const char* reason) {
         output->current = {
             "uid:phones", "phones", {}, texts::reason_notice(reason), version, 0, false};
       }},
  };
  struct Case {
    const char* name;
    bool unreadable;  // the lists could not read the server at all
    bool opens_within;
    bool said_before;  // the device was already said missing before the server went
  };
  for (const Follower& f : followers) {
    for (const Case& c : {Case{"server just back, device opens", false, true, false},
                          Case{"server just back, device stays shut", false, false, false},
                          Case{"lists unreadable, device opens", true, true, false},
                          Case{"said missing before, device opens", false, true, true}}) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.name);
      reset();
      f.open(1);
      tick();
      if (c.said_before) {
        f.shut(2, "unplugged");
        tick();
        ASSERT_EQ(window().get_status_notice().toStdString(), f.said);
        // Said well before the server went: the device's own news, not the outage's.
        auto& told_at = (memory.*f.remembered).told_at;
        ASSERT_TRUE(told_at);
        *told_at -= kServerGoingMoment + std::chrono::seconds(1);
      }
      p.devices.server_absence_seen = std::chrono::steady_clock::now();
      p.devices.devices_unreadable = c.unreadable;
      f.shut(3, "no such device");
      tick();
      f.shut(4, "connection refused");
      tick();
      EXPECT_EQ(window().get_status_notice().toStdString() == f.said, c.said_before);
      p.devices.devices_unreadable = false;
      if (c.opens_within) {
        f.open(5);
        tick();
        p.devices.server_absence_seen = std::chrono::steady_clock::now() - kDeviceRecoveryWindow;
        tick();
        EXPECT_EQ(window().get_status_notice(), QString());
      } else {
        tick();
        EXPECT_NE(window().get_status_notice().toStdString(), f.said);
        p.devices.server_absence_seen = std::chrono::steady_clock::now() - kDeviceRecoveryWindow;
        tick();
        EXPECT_EQ(window().get_status_notice().toStdString(), f.said);
      }
    }
  }
}

// The server going away takes its devices first: a follower can find its device gone, and say so,
// a moment before the device watch sees the server go. That notice was the server's news too: it
// goes from the line, and is said again only if the device is still shut once the server is back
// and has had its time to bring it back; otherwise the lists' failure that replaced it would
// leave a device that never came back with nothing to say so.
TEST_F(RecoveryTimer, AFollowersFailureJustBeforeTheServerIsSeenGoneWaitsForTheServer) {
  struct Follower {
    const char* name;
    std::string said;
    std::function<void(std::uint64_t version)> open;
    std::function<void(std::uint64_t version)> shut;
  };
  const Follower followers[] = {
      {"virtual microphone",
       "虚拟麦克风不可用：VelsorVirtualMic",
       [this](std::uint64_t version) {
         virtual_mic->current = {std::nullopt, 0, version, 48000, true, "VelsorVirtualMic"};
       },
       [this](std::uint64_t version) {
         virtual_mic->current = {
             texts::reason_notice("no such device"), 1, version, 0, false, "VelsorVirtualMic"};
       }},
      {"translated output",
       "译语输出不可用：Phones",
       [this](std::uint64_t version) {
         output->current = {"uid:phones", "phones", "Phones", std::nullopt, version, 48000, true};
       },
       [this](std::uint64_t version) {
         output->current = {
             "uid:phones", "phones", {}, texts::reason_notice("no such device"), version, 0, false};
       }},
  };
  const Notice lists_failed(
      NoticeKind::catalog_refresh_failed,
      {devices::control_notice({audio::ControlFailure::Kind::server_unreachable, "refused"})});
  for (const Follower& f : followers) {
    for (const bool comes_back : {true, false}) {
      SCOPED_TRACE(std::string(f.name) + (comes_back ? ", back with the server" : ", gone"));
      reset();
      f.open(1);
      tick();
      f.shut(2);
      tick();
      // The watch sees the server gone; the lists that fail then say so on the line.
      p.devices.server_absence_seen = std::chrono::steady_clock::now();
      p.devices.devices_unreadable = true;
      tick();
      EXPECT_NE(window().get_status_notice().toStdString(), f.said);
      window().show_status_notice(lists_failed);
      p.devices.catalog_failed_notice = lists_failed;
      tick();
      // The server is back: the lists are read again and their failure goes.
      p.devices.devices_unreadable = false;
      p.devices.server_absence_seen = std::chrono::steady_clock::now();
      p.devices.catalog_failed_notice.reset();
      window().show_status_notice({});
      tick();
      EXPECT_NE(window().get_status_notice().toStdString(), f.said);
      if (comes_back) f.open(3);
      tick();
      p.devices.server_absence_seen = std::chrono::steady_clock::now() - kDeviceRecoveryWindow;
      tick();
      EXPECT_EQ(window().get_status_notice().toStdString(), comes_back ? "" : f.said);
      // The watch, started again, finds the server away once more (one that does not answer
      // holds each start for its whole bound): the notice said after the outage is its own,
      // and stays, never taken down and said again at each of the watch's tries.
      p.devices.server_absence_seen = std::chrono::steady_clock::now();
      tick();
      EXPECT_EQ(window().get_status_notice().toStdString(), comes_back ? "" : f.said);
    }
  }
}

// A follower that is back takes down the notice the timer put up for it, and only that one: a
// notice shown since stays.
TEST_F(RecoveryTimer, AFollowerBackOnItsDeviceTakesDownItsOwnNotice) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another notice came after" : "the follower's notice stands");
    reset();
    std::uint64_t version = 1;
    virtual_mic->current = {texts::reason_notice("endpoint lost"), 1, version++, 0, false, {}};
    output->current.error =
        devices::control_notice({audio::ControlFailure::Kind::device_missing, "phones"});
    output->current.ready = false;
    output->current.version = version++;
    tick();
    EXPECT_EQ(window().get_status_notice().toStdString(), "虚拟麦克风不可用：endpoint lost");
    const QString other = QStringLiteral("声音设置已更改，请重新开始");
    if (replaced) window().show_status_notice(Notice(NoticeKind::audio_settings_changed));
    virtual_mic->current = {std::nullopt, 1, version++, 48000, true, {}};
    output->current.error.reset();
    output->current.ready = true;
    output->current.version = version++;
    tick();
    EXPECT_EQ(window().get_status_notice(), replaced ? other : QString());
  }
}

// The installer's prompt, opened while the cables were missing (the audio server away), closes
// once the virtual microphone is back: it would offer to install cables that are there. While
// the microphone stays away the prompt stays, whatever else its follower reports.
TEST_F(RecoveryTimer, TheInstallersPromptClosesOnceTheVirtualMicrophoneIsBack) {
  const auto away = [](std::uint64_t version) {
    return devices::VirtualMicStatus{
        texts::reason_notice("endpoint lost"), 0, version, 0, false, "VelsorVirtualMic"};
  };
  virtual_mic->current = {std::nullopt, 0, 1, 48000, true, "VelsorVirtualMic"};
  tick();
  virtual_mic->current = away(2);
  tick();
  window().show_install_prompt(true);
  virtual_mic->current = away(3);
  virtual_mic->current.error = texts::reason_notice("server gone");
  tick();
  EXPECT_TRUE(window().get_installing_virtual_devices());
  virtual_mic->current = {std::nullopt, 0, 4, 48000, true, "VelsorVirtualMic"};
  tick();
  EXPECT_FALSE(window().get_installing_virtual_devices());
  EXPECT_FALSE(window().get_virtual_devices_missing());
}

// An installation that failed while the audio server was away ("the devices cannot be read")
// is not said once the virtual microphone is back with the server's cables: the status line,
// and the first-run guide's cable step, would go on saying the installation failed beside
// devices shown ready. While the microphone stays away the failure stays, and a notice put up
// after it is not the timer's to take down.
TEST_F(RecoveryTimer, AnInstallationsFailureGoesOnceTheVirtualMicrophoneIsBack) {
  const Notice failed(NoticeKind::virtual_devices_install_failed,
                      {Notice(NoticeKind::driver_identities_unreadable)});
  const Notice later(NoticeKind::audio_settings_changed);
  struct Case {
    const char* name;
    bool replaced;
    Notice shown;
  };
  for (const Case& c : {Case{"the failure stands", false, Notice()},
                        Case{"another notice came after", true, later}}) {
    SCOPED_TRACE(c.name);
    reset();
    virtual_mic->current = {std::nullopt, 0, 1, 48000, true, "VelsorVirtualMic"};
    tick();
    virtual_mic->current = {
        texts::reason_notice("server gone"), 0, 2, 0, false, "VelsorVirtualMic"};
    tick();
    window().show_status_notice(failed);
    window().show_install_failure_text(failed);
    tick();
    EXPECT_EQ(window().shown_status_notice(), failed);
    EXPECT_EQ(window().shown_install_failure_text(), failed);
    if (c.replaced) window().show_status_notice(later);
    virtual_mic->current = {std::nullopt, 0, 4, 48000, true, "VelsorVirtualMic"};
    tick();
    EXPECT_EQ(window().shown_status_notice(), c.shown);
    EXPECT_TRUE(window().get_install_failure_text().isEmpty());
    EXPECT_FALSE(window().get_virtual_devices_missing());
  }
}

// The followers move when the server's devices do: each move asks the catalogue for the lists
// the server has now, and a tick with nothing moved asks for nothing.
TEST_F(RecoveryTimer, EveryMoveOfAFollowerAsksForFreshDeviceLists) {
  p.audio_catalog.reset();
  auto worker = spawn_audio_catalog_worker(
      [](const CatalogStopped&) { return CatalogResult(AudioCatalog{}); });
  ASSERT_TRUE(worker.has_value()) << worker.error().system_text;
  p.audio_catalog = std::move(*worker);
  tick();
  const std::uint64_t first = p.audio_catalog->current_request();
  tick();
  EXPECT_EQ(p.audio_catalog->current_request(), first);
  struct Move {
    const char* follower;
    std::function<void()> move;
  } const moves[] = {
      {"virtual microphone", [this] { ++virtual_mic->current.version; }},
      {"output", [this] { ++output->current.version; }},
      {"microphone", [this] { ++microphone->current.version; }},
  };
  std::uint64_t expected = first;
  for (const Move& m : moves) {
    m.move();
    tick();
    EXPECT_EQ(p.audio_catalog->current_request(), ++expected) << m.follower;
  }
  // An installation asks for its own lists when it ends.
  window().set_install_requested(true);
  ++virtual_mic->current.version;
  tick();
  EXPECT_EQ(p.audio_catalog->current_request(), expected);
}

TEST_F(RecoveryTimer, TheOutputIsUsableOnlyWhenTheFollowerServesTheSelectedOutput) {
  struct Case {
    const char* name;
    std::string preference;
    bool ready;
    std::optional<texts::Notice> error;
    bool usable;
    std::string notice;
  };
  const texts::Notice busy = devices::control_notice(
      {audio::ControlFailure::Kind::device_refused, "cubeb_stream_init: DeviceUnavailable"});
  const Case cases[] = {
      {"served", "uid:phones", true, std::nullopt, true, ""},
      {"still on the old output", "default", true, std::nullopt, false, ""},
      {"failed",
       "uid:phones",
       false,
       busy,
       false,
       "译语输出不可用：音频设备无法打开，请检查设备或改选其他设备：cubeb_stream_init: "
       "DeviceUnavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    p.devices.selected_output = 1;
    output->current = {c.preference, "phones", "Phones", c.error, 1, 48000, c.ready};
    tick();
    EXPECT_EQ(window().get_output_available(), c.usable);
    EXPECT_EQ(window().get_output_label().toStdString(), "译语输出 Phones");
    EXPECT_EQ(window().get_status_notice().toStdString(), c.notice);
  }
}

// "Switching translated-audio output" lasts as long as the switch: once the follower has
// answered for the new output (served, or failed with its own notice), the status line says what
// it said before; a line something else wrote meanwhile stays.
TEST_F(RecoveryTimer, TheSwitchingLineEndsWithTheSwitch) {
  using texts::NoticeKind;
  struct Case {
    const char* name;
    bool served;
    std::optional<texts::Notice> error;
    bool written_meanwhile;
    NoticeKind shown;
  };
  const texts::Notice busy = devices::control_notice(
      {audio::ControlFailure::Kind::device_refused, "cubeb_stream_init: DeviceUnavailable"});
  const Case cases[] = {
      {"served", true, std::nullopt, false, NoticeKind::session_started},
      {"failed", false, busy, false, NoticeKind::session_started},
      {"stopped meanwhile", true, std::nullopt, true, NoticeKind::stopped_status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    meeting_with_ready_speak_side();
    p.devices.selected_output = 0;
    output->current = {"default", "speakers", "Speakers", std::nullopt, 1, 48000, true};
    tick();
    window().show_session_status_text(texts::Notice(NoticeKind::session_started));
    window().invoke_output_selected(1);
    EXPECT_EQ(window().shown_session_status_text().kind(), NoticeKind::switching_output);
    // The follower has not answered for the new output yet.
    tick();
    EXPECT_EQ(window().shown_session_status_text().kind(), NoticeKind::switching_output);
    if (c.written_meanwhile)
      window().show_session_status_text(texts::Notice(NoticeKind::stopped_status));
    output->current = {"uid:phones", "phones", "Phones", c.error, 2, 48000, c.served};
    tick();
    EXPECT_EQ(window().shown_session_status_text().kind(), c.shown);
    // And no later tick brings the switching line back.
    output->current.version = 3;
    tick();
    EXPECT_EQ(window().shown_session_status_text().kind(), c.shown);
  }
}

TEST_F(RecoveryTimer, TheMicrophoneErrorIsShownOnlyForTheWantedSelection) {
  const src::MicMissingDevice unplugged{"desk_mic"};
  struct Case {
    const char* name;
    src::MicSource chosen;
    std::optional<std::string> selection;
    std::string notice;
    // Two devices answer to the selection (two identical microphones).
    bool ambiguous = false;
    std::string english = "";
    // What the follower says stops it.
    Notice refusal = texts::reason_notice("device busy");
  };
  const Case cases[] = {
      // The follower's refusal is the audio server's own words, shown as they came.
      {"wanted",
       kDeskMic,
       "uid:desk_mic",
       "所选麦克风不可用，正在重试：device busy",
       false,
       "Selected microphone unavailable, retrying: device busy"},
      // The follower found the device gone: its notice reads in the window's language.
      {"wanted and gone",
       kDeskMic,
       "uid:desk_mic",
       "所选麦克风不可用，正在重试：找不到麦克风 desk_mic",
       false,
       "Selected microphone unavailable, retrying: Microphone desk_mic not found",
       Notice(NoticeKind::microphone_not_found, {"desk_mic"})},
      // No retry settles it: the notice names the microphone and says what the person can do,
      // in the window's language, never in the follower's words.
      {"two microphones answer to the choice",
       kDeskMic,
       "uid:desk_mic",
       "两个麦克风同名：Desk microphone。请在设置中重新选择麦克风",
       true,
       "Two microphones share the name Desk microphone. Choose your microphone again in "
       "Settings."},
      // The device lists were built after the unplug and show the device missing before the
      // follower's error arrives: the follower still retries the same microphone.
      {"the unplugged microphone listed as missing",
       unplugged,
       "uid:desk_mic",
       "所选麦克风不可用，正在重试：device busy"},
      {"another selection", kDeskMic, "uid:headset_mic", ""},
      {"a missing microphone the follower does not hold", unplugged, "uid:headset_mic", ""},
      {"the microphone is off", src::MicOff{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    window().set_translating(true);
    p.devices.microphone_choices[1] = c.chosen;
    p.devices.selected_microphone = 1;
    microphone->current = {c.selection, c.refusal, 1, 0, 1, false, c.ambiguous};
    tick();
    EXPECT_EQ(window().get_status_notice().toStdString(), c.notice);
    EXPECT_FALSE(window().get_speak_available());
    if (!c.english.empty()) {
      window().set_english_ui(true);
      EXPECT_EQ(window().get_status_notice().toStdString(), c.english);
      window().set_english_ui(false);
    }
  }
}

// A device of the running meeting that goes: the notice names it (a direction's way out before
// its way in), the session leaves its started state once no running direction has its devices,
// and both are undone once the device is back.
TEST_F(RecoveryTimer, ALostDeviceOfTheRunningMeetingIsNamedUntilItIsBack) {
  struct Case {
    const char* name;
    bool speak;
    bool listen;
    bool virtual_lost;
    bool output_lost;
    bool microphone_lost;
    std::string notice;
    bool nothing_translated;
    // The meeting uses the device: its notice stays in front until the device is back.
    bool kept = true;
  };
  const Case cases[] = {
      {"the virtual microphone",
       true,
       false,
       true,
       false,
       false,
       "虚拟麦克风不可用：CABLE Output",
       true},
      {"the microphone",
       true,
       false,
       false,
       false,
       true,
       "所选麦克风不可用，正在重试：Desk microphone",
       true},
      {"both ends of speak: the way out is named",
       true,
       false,
       true,
       false,
       true,
       "虚拟麦克风不可用：CABLE Output",
       true},
      {"the output while speak goes on",
       true,
       true,
       false,
       true,
       false,
       "译语输出不可用：Phones",
       false},
      {"a device of each direction",
       true,
       true,
       true,
       true,
       false,
       "虚拟麦克风不可用：CABLE Output",
       true},
      {"a device of a direction that does not run",
       false,
       true,
       true,
       false,
       false,
       "虚拟麦克风不可用：CABLE Output",
       false,
       false},
  };
  const devices::VirtualMicStatus mic_ready{std::nullopt, 0, 1, 48000, true, "CABLE Output"};
  const devices::MicrophoneStatus microphone_ready{"uid:desk_mic", std::nullopt, 1, 0, 1, true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    window().set_translating(true);
    window().set_session_started(true);
    window().set_session_state(ui::SessionState::Started);
    p.command_path->commands.set_meeting_directions(c.speak, c.listen);
    p.devices.selected_microphone = 1;
    p.devices.selected_listen = 1;
    virtual_mic->current = mic_ready;
    microphone->current = microphone_ready;
    output_ready();
    tick();
    ASSERT_EQ(window().get_status_notice().toStdString(), "");

    if (c.virtual_lost) {
      virtual_mic->current = {
          Notice(NoticeKind::virtual_mic_endpoint_lost), 1, 2, 0, false, "CABLE Output"};
    }
    if (c.output_lost) {
      output->current = {"uid:phones",
                         "",
                         "",
                         devices::control_notice({audio::ControlFailure::Kind::server_unreachable,
                                                  "cubeb_enumerate_devices: Error"}),
                         2,
                         0,
                         false};
    }
    if (c.microphone_lost) {
      microphone->current = {
          "uid:desk_mic", Notice(NoticeKind::microphone_interrupted), 1, 1, 2, false};
    }
    tick();
    EXPECT_EQ(window().get_status_notice().toStdString(), c.notice);
    // The session runs and waits for its devices (Stop stays Stop); it does not start again.
    EXPECT_EQ(window().get_session_state(),
              c.nothing_translated ? ui::SessionState::AwaitingDevices : ui::SessionState::Started);
    if (c.nothing_translated) {
      EXPECT_EQ(window().shown_session_status_text(), Notice(NoticeKind::waiting_for_devices));
    }
    // Another notice about the same outage does not hide which device is gone.
    window().show_status_notice(Notice(NoticeKind::catalog_refresh_failed, {"x"}));
    tick();
    EXPECT_EQ(window().get_status_notice().toStdString(),
              c.kept ? c.notice : "刷新音频来源失败，保留原选择：x");
    if (!c.kept) continue;

    virtual_mic->current = {std::nullopt, 1, 3, 48000, true, "CABLE Output"};
    microphone->current = {"uid:desk_mic", std::nullopt, 1, 1, 3, true};
    output->current = {"uid:phones", "phones", "Phones", std::nullopt, 3, 48000, true};
    tick();
    EXPECT_EQ(window().get_status_notice().toStdString(), "");
    EXPECT_EQ(window().get_session_state(), ui::SessionState::Started);
  }
}

// A meeting of which one direction already failed waits for its devices and then goes back to
// running partly, not to running whole.
TEST_F(RecoveryTimer, APartlyRunningMeetingWaitsForItsDevicesAndRunsPartlyAgain) {
  reset();
  window().set_translating(true);
  window().set_session_started(true);
  window().set_session_state(ui::SessionState::Partial);
  p.command_path->commands.set_meeting_directions(true, false);
  virtual_mic->current = {std::nullopt, 0, 1, 48000, true, "CABLE Output"};
  tick();
  virtual_mic->current = {
      Notice(NoticeKind::virtual_mic_endpoint_lost), 1, 2, 0, false, "CABLE Output"};
  tick();
  EXPECT_EQ(window().get_session_state(), ui::SessionState::AwaitingDevices);
  virtual_mic->current = {std::nullopt, 1, 3, 48000, true, "CABLE Output"};
  tick();
  EXPECT_EQ(window().get_session_state(), ui::SessionState::Partial);
  EXPECT_EQ(window().shown_session_status_text(), Notice(NoticeKind::partial_running));
}

// The microphone of a running meeting is unplugged: the device lists and the follower's error
// reach the window in either order, and either way the window names the microphone it retries
// until the device is back.
TEST_F(RecoveryTimer, AnUnpluggedMicrophoneIsNamedWhicheverNewsComesFirst) {
  const devices::MicrophoneStatus served{"uid:desk_mic", std::nullopt, 1, 0, 1, true};
  const devices::MicrophoneStatus retrying{
      "uid:desk_mic", Notice(NoticeKind::microphone_not_found, {"desk_mic"}), 1, 1, 2, false};
  const std::string notice = "所选麦克风不可用，正在重试：Desk microphone";
  for (const bool lists_first : {true, false}) {
    SCOPED_TRACE(lists_first ? "the device lists first" : "the follower's error first");
    reset();
    meeting_speaking_from(served);
    tick();
    ASSERT_TRUE(window().get_speak_available());

    auto lists_show_it_missing = [this] {
      p.devices.microphone_choices = {
          src::MicOff{}, kHeadsetMic, src::MicMissingDevice{"desk_mic"}};
      p.devices.selected_microphone = 2;
    };
    if (lists_first) {
      lists_show_it_missing();
      tick();
      microphone->current = retrying;
    } else {
      microphone->current = retrying;
      tick();
      lists_show_it_missing();
    }
    tick();
    EXPECT_EQ(window().get_status_notice().toStdString(), notice);
    EXPECT_FALSE(window().get_speak_available());
    EXPECT_NE(window().get_session_state(), ui::SessionState::Started);

    p.devices.microphone_choices = {src::MicOff{}, kDeskMic, kHeadsetMic};
    p.devices.selected_microphone = 1;
    microphone->current = {"uid:desk_mic", std::nullopt, 1, 1, 3, true};
    tick();
    EXPECT_EQ(window().get_status_notice().toStdString(), "");
    EXPECT_TRUE(window().get_speak_available());
    EXPECT_EQ(window().get_session_state(), ui::SessionState::Started);
  }
}

// The level meter rests while the meeting's microphone is away, instead of standing at the last
// level heard before it went, also when a reading that was on its way comes after the loss; once
// the microphone is back its readings show again.
TEST_F(RecoveryTimer, TheLevelMeterRestsWhileTheMicrophoneIsAway) {
  const devices::MicrophoneStatus served{"uid:desk_mic", std::nullopt, 1, 0, 1, true};
  meeting_speaking_from(served);
  const auto reading_comes = [this](double level) {
    window().set_microphone_level(level);
    window().show_microphone_activity_text(
        Notice(NoticeKind::microphone_input_level, {std::to_string(level)}));
  };
  reading_comes(0.75);
  tick();
  EXPECT_DOUBLE_EQ(window().get_microphone_level(), 0.75);

  microphone->current = {
      "uid:desk_mic", Notice(NoticeKind::microphone_interrupted), 1, 1, 2, false};
  tick();
  EXPECT_DOUBLE_EQ(window().get_microphone_level(), 0.0);
  EXPECT_EQ(window().shown_microphone_activity_text(), Notice(NoticeKind::waiting_for_microphone));
  reading_comes(0.5);
  tick();
  EXPECT_DOUBLE_EQ(window().get_microphone_level(), 0.0);

  microphone->current = {"uid:desk_mic", std::nullopt, 1, 1, 3, true};
  tick();
  reading_comes(0.625);
  tick();
  EXPECT_DOUBLE_EQ(window().get_microphone_level(), 0.625);
}

// A lost device of the running meeting is named in the window's language, also after a switch
// of language: a microphone already missing when the program started (never seen present, so
// named by its placeholder) and the meeting bus.
TEST_F(RecoveryTimer, ALostDeviceIsNamedInTheWindowsLanguage) {
  struct Case {
    const char* name;
    bool speak;
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      {"a microphone missing since start-up",
       true,
       "所选麦克风不可用，正在重试：设备未连接 · 已保存的设备",
       "Selected microphone unavailable, retrying: Device disconnected · Saved device"},
      {"the meeting bus",
       false,
       "对方音频来源不可用：会议扬声器 · VelsorMeetingBus（推荐）",
       "Incoming-audio source unavailable: Meeting speakers · VelsorMeetingBus (recommended)"},
  };
  for (const auto& c : cases) {
    for (const bool english_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (english_first ? ", English first" : ", Chinese first"));
      reset();
      window().set_english_ui(english_first);
      window().set_translating(true);
      window().set_session_started(true);
      window().set_session_state(ui::SessionState::Started);
      p.command_path->commands.set_meeting_directions(c.speak, !c.speak);
      if (c.speak) {
        p.devices.microphone_choices = {src::MicOff{}, src::MicMissingDevice{"desk_mic"}};
        p.devices.selected_microphone = 1;
        virtual_mic->current = {std::nullopt, 0, 1, 48000, true, "CABLE Output"};
        microphone->current = {
            "uid:desk_mic", Notice(NoticeKind::microphone_not_found, {"desk_mic"}), 1, 1, 2, false};
      } else {
        output_ready();
        p.devices.selected_listen = 1;
        source->current = {
            src::ListenMeetingBus{}, Notice(NoticeKind::meeting_bus_endpoint_lost), 1, 0, 1, false};
      }
      tick();
      EXPECT_EQ(window().get_status_notice().toStdString(), english_first ? c.english : c.chinese);
      window().set_english_ui(!english_first);
      EXPECT_EQ(window().get_status_notice().toStdString(), english_first ? c.chinese : c.english);
    }
  }
}

// A person told during a meeting that the meeting bus is unavailable hears that the meeting audio
// is back once its audio comes again, whether its follower reconnected or the source was started
// anew (the device lists chose it again after the audio server restarted), and hears it once.
// Until the audio comes (the source asked for anew, its stream open with no audio handed over
// yet) the bus is still named lost and the meeting still waits for its devices. A ready state
// after that with no outage said before it (the follower's version moving on, the source started
// anew once more) says nothing.
TEST_F(RecoveryTimer, TheMeetingAudioIsSaidBackOnceItsAudioComesAgain) {
  const src::ListenSource bus = src::ListenMeetingBus{};
  struct Case {
    const char* name;
    // The states before the audio comes, then the one in which it does.
    std::vector<src::SourceState> waiting;
    src::SourceState flowing;
  };
  const Case cases[] = {
      {"its follower reconnected, the audio with the stream", {}, {bus, {}, 1, 1, 2, true, true}},
      {"its follower reconnected, the audio after the stream",
       {{bus, {}, 1, 1, 2, true, false}},
       {bus, {}, 1, 2, 3, true, true}},
      {"started anew, open at once",
       {{bus, {}, 2, 0, 2, true, false}},
       {bus, {}, 2, 1, 3, true, true}},
      {"started anew, pending first",
       {{bus, {}, 2, 0, 2, false, false}, {bus, {}, 2, 1, 3, true, false}},
       {bus, {}, 2, 2, 4, true, true}},
      {"started anew, pending, then the audio with the stream",
       {{bus, {}, 2, 0, 2, false, false}},
       {bus, {}, 2, 1, 3, true, true}},
  };
  const std::string lost = "对方音频来源不可用：会议扬声器 · VelsorMeetingBus（推荐）";
  const std::string recovered = "会议音频已恢复";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    listening_meeting_loses_its_bus();
    ASSERT_EQ(window().get_status_notice().toStdString(), lost);

    for (const auto& state : c.waiting) {
      source->current = state;
      tick();
      EXPECT_EQ(window().get_status_notice().toStdString(), lost);
      EXPECT_NE(window().get_session_status_text().toStdString(), recovered);
      EXPECT_EQ(window().get_session_state(), ui::SessionState::AwaitingDevices);
    }
    source->current = c.flowing;
    tick();
    EXPECT_EQ(window().get_session_status_text().toStdString(), recovered);
    EXPECT_EQ(window().get_status_notice().toStdString(), "");
    EXPECT_EQ(window().get_session_state(), ui::SessionState::Started);

    auto later = c.flowing;
    for (const bool anew : {false, true}) {
      SCOPED_TRACE(anew ? "started anew once more" : "the follower's version moved on");
      window().show_session_status_text(Notice(NoticeKind::session_started));
      later.generation += anew ? 1 : 0;
      later.status_revision = anew ? 0 : later.status_revision + 1;
      later.revision += 1;
      source->current = later;
      tick();
      EXPECT_NE(window().get_session_status_text().toStdString(), recovered);
    }
  }
}

// The outage said in a meeting that ended is not told as over in the next one: its source
// opening (asked for, then ready with the follower's first version) is no recovery.
TEST_F(RecoveryTimer, TheNextMeetingDoesNotSayTheAudioOfAnEndedOneRecovered) {
  const src::ListenSource bus = src::ListenMeetingBus{};
  listening_meeting_loses_its_bus();
  window().set_translating(false);
  tick();

  window().set_translating(true);
  window().show_session_status_text(Notice(NoticeKind::session_started));
  for (const src::SourceState& state : {src::SourceState{bus, std::nullopt, 2, 0, 2, false},
                                        src::SourceState{bus, std::nullopt, 2, 1, 3, true, true}}) {
    source->current = state;
    tick();
  }
  EXPECT_EQ(window().shown_session_status_text(), Notice(NoticeKind::session_started));
}

TEST_F(RecoveryTimer, QueueLabelsFollowTheDevices) {
  p.devices.virtual_mic_ready = true;
  p.devices.output_ok = false;
  queue_label_tick(devices_context(p), &window());
  EXPECT_EQ(window().get_speak_status_text().toStdString(), "我说待播：切换中");
  EXPECT_EQ(window().get_listen_status_text().toStdString(), "我听待播：未连接");
  window().set_english_ui(true);
  queue_label_tick(devices_context(p), &window());
  EXPECT_EQ(window().get_speak_status_text().toStdString(), "Speak queued: switching");
  EXPECT_EQ(window().get_listen_status_text().toStdString(), "Listen queued: disconnected");
}

// The route probe timer on a real window with a fake account and a recording job starter.
class RouteProbeTimer : public ::testing::Test {
 protected:
  RouteProbeTimer() {
    ports.probe_access = [this] { return account; };
    ports.known_route_region = [this](provider_wire::ProviderKind service, std::string_view scope) {
      asked.emplace_back(provider_wire::provider_index(service), std::string(scope));
      return region;
    };
    ports.measured_route_age = [this](provider_wire::ProviderKind, std::string_view) {
      return measured_age;
    };
    ports.start_probe = [this](RouteProbeJob job) { jobs.push_back(std::move(job)); };
    window.set_signed_in(true);
    window.set_managed_mode(true);
    window.set_meeting_service_index(ui::ServiceKind::Gemini);
    window.set_venue_service_index(ui::ServiceKind::Qwen);
  }
  void tick(std::chrono::seconds at = std::chrono::seconds{0}) {
    route_probe_tick(ports, state, window.as_weak(), std::chrono::steady_clock::time_point{} + at);
  }
  // The job's completion as far as this timer depends on it.
  void finish_job() { state.job_running->store(false); }

  std::optional<account::AccountScope> account = account::AccountScope{"u-1", 4};
  std::optional<std::string> region;
  // The age of the route measured for the page's service and scope; none: never measured.
  std::optional<std::chrono::steady_clock::duration> measured_age;
  std::vector<std::pair<int, std::string>> asked;
  std::vector<RouteProbeJob> jobs;
  RouteProbePorts ports;
  RouteProbeState state;
  ui::AppWindow window;
};

TEST_F(RouteProbeTimer, WithoutASignedInAccountTheRouteIsAutomaticAndNothingRuns) {
  for (const bool window_signed_in : {false, true}) {
    SCOPED_TRACE(window_signed_in);
    account = window_signed_in ? std::nullopt : account;
    window.set_signed_in(window_signed_in);
    window.set_route_index(2);
    window.set_route_probe_running(true);
    tick();
    EXPECT_EQ(window.get_route_index(), 0);
    EXPECT_FALSE(window.get_route_probe_running());
    EXPECT_TRUE(jobs.empty());
  }
}

TEST_F(RouteProbeTimer, ShowsTheKnownNodeOfThePagesServiceAndScope) {
  struct Case {
    int page;
    int meeting_service;
    std::optional<std::string> region;
    int route;
    std::pair<int, std::string> asked;
  };
  const Case cases[] = {
      {ui::WindowPage::Meeting, ui::ServiceKind::Gemini, "sg-1", 2, {1, "meeting"}},
      {ui::WindowPage::Meeting, ui::ServiceKind::Gemini, "cn-shanghai-1", 1, {1, "meeting"}},
      {ui::WindowPage::Meeting, ui::ServiceKind::Gemini, "us-east-1", 0, {1, "meeting"}},
      {ui::WindowPage::History, ui::ServiceKind::Gemini, std::nullopt, 0, {1, "meeting"}},
      {ui::WindowPage::Venue, ui::ServiceKind::Gemini, "sg-1", 2, {3, "venue"}},
      {ui::WindowPage::Meeting, 7, "sg-1", 2, {0, "meeting"}},
      {ui::WindowPage::Meeting, -1, "sg-1", 2, {0, "meeting"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page * 100 + c.meeting_service);
    asked.clear();
    region = c.region;
    window.set_current_page(c.page);
    window.set_meeting_service_index(c.meeting_service);
    tick();
    EXPECT_EQ(window.get_route_index(), c.route);
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0], c.asked);
  }
}

TEST_F(RouteProbeTimer, ProbesOnlyAnIdleManagedServiceOnTheMeetingOrVenuePage) {
  struct Case {
    bool translating;
    bool venue_running;
    bool managed;
    int page;
    bool probes;
  };
  const Case cases[] = {
      {false, false, true, ui::WindowPage::Meeting, true},
      {false, false, true, ui::WindowPage::Venue, true},
      {true, false, true, ui::WindowPage::Meeting, false},
      {false, true, true, ui::WindowPage::Venue, false},
      {false, false, false, ui::WindowPage::Meeting, false},
      {false, false, true, ui::WindowPage::History, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page * 1000 + c.translating * 100 + c.venue_running * 10 + c.managed);
    state = RouteProbeState{};
    jobs.clear();
    window.set_route_probe_running(false);
    window.set_route_probe_ok(false);
    window.set_translating(c.translating);
    window.set_venue_running(c.venue_running);
    window.set_managed_mode(c.managed);
    window.set_current_page(c.page);
    tick();
    ASSERT_EQ(jobs.size(), c.probes ? 1U : 0U);
    EXPECT_EQ(window.get_route_probe_running(), c.probes);
    EXPECT_EQ(window.get_route_probe_ok(), c.probes);
    EXPECT_EQ(state.job_running->load(), c.probes);
    if (!c.probes) continue;
    const bool venue = c.page == ui::WindowPage::Venue;
    EXPECT_EQ(jobs[0].account, *account);
    EXPECT_EQ(jobs[0].scope, venue ? "venue" : "meeting");
    EXPECT_EQ(jobs[0].service,
              venue ? provider_wire::ProviderKind::QwenLiveTranslate
                    : provider_wire::ProviderKind::GeminiLiveTranslate);
    EXPECT_EQ(jobs[0].venue, venue);
    EXPECT_EQ(jobs[0].running, state.job_running);
  }
}

TEST_F(RouteProbeTimer, OneProbeAtATimeAndARouteMeasuredAgainOnly30SecondsAfterItsMeasurement) {
  using std::chrono::seconds;
  tick();
  ASSERT_EQ(jobs.size(), 1U);
  tick(seconds{40});  // still running: not started again
  EXPECT_EQ(jobs.size(), 1U);
  // It measured the route at 10 s: 35 s after the probe's start it is 25 s old.
  finish_job();
  measured_age = seconds{25};
  tick(seconds{35});
  EXPECT_EQ(jobs.size(), 1U);
  measured_age = seconds{30};
  tick(seconds{40});
  ASSERT_EQ(jobs.size(), 2U);
  // That probe measured nothing (it failed): tried again after the short retry pause, not on
  // the next tick.
  finish_job();
  measured_age.reset();
  tick(seconds{44});
  EXPECT_EQ(jobs.size(), 2U);
  tick(seconds{45});
  ASSERT_EQ(jobs.size(), 3U);
  finish_job();
  window.set_current_page(ui::WindowPage::Venue);  // another scope: at once
  tick(seconds{46});
  ASSERT_EQ(jobs.size(), 4U);
  finish_job();
  account = account::AccountScope{"u-1", 5};  // the account signed in again
  tick(seconds{47});
  EXPECT_EQ(jobs.size(), 5U);
}

TEST_F(RouteProbeTimer, ARouteAManagedStartMeasuredIsNotProbedAgainWhileItIsFresh) {
  measured_age = std::chrono::seconds{3};
  tick();
  EXPECT_TRUE(jobs.empty());
  EXPECT_FALSE(window.get_route_probe_running());
  measured_age = std::chrono::seconds{30};
  tick(std::chrono::seconds{1});
  EXPECT_EQ(jobs.size(), 1U);
}

TEST_F(RouteProbeTimer, WithoutAMeasurementOnlyTheKnownNodeIsShown) {
  ports.start_probe = nullptr;
  region = "cn-shanghai-1";
  tick();
  EXPECT_EQ(window.get_route_index(), 1);
  EXPECT_FALSE(window.get_route_probe_running());
  EXPECT_FALSE(state.job_running->load());
}

}  // namespace
}  // namespace velsor::program
