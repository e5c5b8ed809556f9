// The device-choice handlers on the real window with fake followers: what each choice asks of
// its follower, what it sends to the engine, what it saves and what the window shows.
#include <gtest/gtest.h>

#include <QTimer>
#include <cerrno>
#include <filesystem>
#include <variant>

#include "device_fixture.hpp"
#include "velsor/core/build_platform.hpp"
#include "velsor/devices/cables.hpp"

namespace velsor::program {
namespace {

using testing::DeviceFixture;
using testing::hifi_detection;
using testing::kDeskMic;
using testing::kHeadsetMic;
using testing::kMeetingApp;
namespace src = devices::audio_sources;

// Each test invokes a window callback and then reads the results: the calls the fake followers
// recorded, sent() for engine commands, settings() for the values in memory and saved() for what
// reached the file. Rows are chosen by index, in the fixture's order: microphones 0 off, 1 desk, 2
// headset; outputs 0 default, 1 phones; sources 0 off, 1 meeting bus, 2 system, 3 meeting app.
// Reordering those rows changes what the tests choose.
class DeviceControllers : public DeviceFixture {
 protected:
  // Attaches the handlers under test to the window. A test can still replace one of them
  // afterwards, as the adoption test does with on_source_selected.
  void installed() override { install_device_controllers(devices_context(p), window()); }
  // Looks for the file itself instead of reading saved(), so a handler that wrote unchanged values
  // back would be caught too.
  bool settings_file_written() { return std::filesystem::exists(p.settings_store->file()); }
  // A verified meeting bus that the switch's detection finds ready, not yet among the Listen
  // choices.
  void offer_a_ready_meeting_bus() {
    // The ids hifi_render and hifi_capture that an adoption puts in the settings come from this
    // detection.
    services_->detect = [] {
      return devices::DetectResult(
          hifi_detection(devices::CableStatus::of(devices::CableStatus::Kind::ready)));
    };
    // Two rows without the bus, so an adopted bus becomes the third one; that is why the tests
    // using this helper expect index 2. The flag below has to agree with this list.
    p.devices.listen_choices = {src::ListenOff{}, src::ListenSystem{}};
    p.devices.has_meeting_bus_choice = false;
    window().set_meeting_bus_verified(true);
  }
};

// While idle the follower is handed nullopt, which releases the device, yet the choice is still
// saved. Row 1 chosen while idle records nullopt, makes speaking available and saves
// "uid:desk_mic". Row 2 chosen in a meeting hands over "uid:headset_mic", and speaking is
// unavailable right after the switch.
TEST_F(DeviceControllers, MicrophoneChoiceIsHandedToTheFollowerOnlyWhileAMeetingRuns) {
  struct Case {
    const char* name;
    bool translating;
    // Differs from index in every row, so no case is taken for a repeat of the current choice,
    // which would do nothing.
    std::size_t selected_before;
    int index;
    std::optional<std::string> selection;
    bool speak_available;
    std::string saved;
  };
  const Case cases[] = {
      {"idle device releases the follower", false, 0, 1, std::nullopt, true, "uid:desk_mic"},
      {"idle off", false, 1, 0, std::nullopt, false, "off"},
      {"meeting device by uid", true, 1, 2, "uid:headset_mic", false, "uid:headset_mic"},
      {"meeting off", true, 1, 0, std::nullopt, false, "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is not reset between these cases, so earlier selections have to go before the
    // count of one below can hold.
    microphone->selections.clear();
    p.devices.selected_microphone = c.selected_before;
    window().set_translating(c.translating);
    window().invoke_microphone_selected(c.index);
    // Exactly one request per choice; stopping here also keeps the [0] below from reading an empty
    // vector.
    ASSERT_EQ(microphone->selections.size(), 1U);
    EXPECT_EQ(microphone->selections[0], c.selection);
    EXPECT_EQ(p.devices.selected_microphone, static_cast<std::size_t>(c.index));
    EXPECT_EQ(window().get_speak_available(), c.speak_available);
    EXPECT_EQ(saved().mic_source, c.saved);
    EXPECT_EQ(window().get_microphone_label().toStdString(),
              "输入 " + src::mic_source_label(p.devices.microphone_choices[c.index]));
    // A running speak direction keeps running while the follower switches.
    EXPECT_TRUE(sent().empty());
  }
}

// With the microphone on "default", its row is the device the default resolves to: that row
// picked is the device itself, saved by its id so that it stays when the default moves.
TEST_F(DeviceControllers, TheDefaultsOwnDevicePickedIsSavedByItself) {
  struct Case {
    const char* name;
    bool translating;
    std::optional<std::string> selection;
  };
  // Both rows save the same id; the meeting only decides whether the follower is given the device
  // or told to let go.
  const Case cases[] = {
      {"idle", false, std::nullopt},
      {"meeting", true, "uid:desk_mic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // The precondition that makes this choice count. With "uid:desk_mic" already in the settings,
    // the same row picked again would be a repeat and nothing would be saved.
    ASSERT_EQ(settings().mic_source, "default");
    // The row is already the selected one, so a handler that compared row numbers alone would drop
    // the choice and leave "default" in the file.
    p.devices.selected_microphone = 1;
    window().set_translating(c.translating);
    window().invoke_microphone_selected(1);
    // Comparing the whole vector checks the number of requests as well as the value.
    EXPECT_EQ(microphone->selections, std::vector<std::optional<std::string>>{c.selection});
    EXPECT_EQ(p.devices.selected_microphone, 1U);
    EXPECT_EQ(saved().mic_source, "uid:desk_mic");
    EXPECT_EQ(window().get_microphone_label().toStdString(), "输入 Desk microphone");
  }
}

// The upper cases use the first index past the end: 3 for three microphones, 2 for two outputs, 4
// for four sources. The lower cases use -1, which has to be refused as a signed number, since as a
// std::size_t row it would become a huge value.
TEST_F(DeviceControllers, OutOfRangeAndRepeatedChoicesChangeNothing) {
  p.devices.selected_microphone = 1;
  p.devices.selected_output = 1;
  // The setting has to name the selected row for "same microphone" to be a repeat; were it
  // "default", the choice would be saved. The lock is a temporary that ends with this statement,
  // so the handlers find the settings free.
  p.settings->lock()->mic_source = "uid:desk_mic";
  struct Case {
    const char* name;
    std::function<void(ui::AppWindow&)> act;
  };
  const Case cases[] = {
      {"microphone below", [](ui::AppWindow& w) { w.invoke_microphone_selected(-1); }},
      {"microphone above", [](ui::AppWindow& w) { w.invoke_microphone_selected(3); }},
      {"same microphone", [](ui::AppWindow& w) { w.invoke_microphone_selected(1); }},
      {"output above", [](ui::AppWindow& w) { w.invoke_output_selected(2); }},
      {"same output", [](ui::AppWindow& w) { w.invoke_output_selected(1); }},
      {"source above", [](ui::AppWindow& w) { w.invoke_source_selected(4); }},
      {"source below", [](ui::AppWindow& w) { w.invoke_source_selected(-1); }},
  };
  // No reset between cases: nothing may change, so each case starts from the state set above, and
  // a stray effect would also show in the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.act(window());
    EXPECT_TRUE(microphone->selections.empty());
    EXPECT_TRUE(output->preferences.empty());
    EXPECT_TRUE(source->requests.empty());
    EXPECT_FALSE(settings_file_written());
    EXPECT_EQ(p.devices.selected_microphone, 1U);
    EXPECT_EQ(p.devices.selected_output, 1U);
  }
}

// Covers the two ways a hand-over fails: there is no follower to ask, or the follower answers with
// a refusal. In both the notice appears in the window's language and the choice is in the file all
// the same.
TEST_F(DeviceControllers, AMissingOrRefusingFollowerIsNamedAndTheChoiceIsKept) {
  struct Case {
    const char* name;
    bool missing;
    std::function<void(ui::AppWindow&)> act;
    std::string chinese;
    std::string english;
    // Given saved(), not settings(), so it proves that the choice was written and not merely held
    // in memory.
    std::function<bool(const app::Settings&)> kept;
  };
  const Case cases[] = {
      {"microphone missing",
       true,
       [](ui::AppWindow& w) { w.invoke_microphone_selected(1); },
       "麦克风工作线程不可用",
       "The microphone worker is unavailable",
       [](const app::Settings& s) { return s.mic_source == "uid:desk_mic"; }},
      {"output missing",
       true,
       [](ui::AppWindow& w) { w.invoke_output_selected(1); },
       "译声输出工作线程不可用",
       "The translated-audio output worker is unavailable",
       [](const app::Settings& s) { return s.listen_output == "uid:phones"; }},
      {"source missing",
       true,
       [](ui::AppWindow& w) { w.invoke_source_selected(3); },
       "对方来源工作线程不可用",
       "The incoming-audio worker is unavailable",
       [](const app::Settings& s) { return s.listen_source == "app:/usr/bin/meet"; }},
      {"microphone refuses",
       false,
       [](ui::AppWindow& w) { w.invoke_microphone_selected(2); },
       "麦克风工作线程已关闭",
       "The microphone worker has closed",
       [](const app::Settings& s) { return s.mic_source == "uid:headset_mic"; }},
      {"output refuses",
       false,
       [](ui::AppWindow& w) { w.invoke_output_selected(1); },
       "译声输出设备选择无效",
       "The translated-audio output choice is invalid",
       [](const app::Settings& s) { return s.listen_output == "uid:phones"; }},
      {"source refuses",
       false,
       [](ui::AppWindow& w) { w.invoke_source_selected(2); },
       "对方来源工作线程已关闭",
       "The incoming-audio worker has closed",
       [](const app::Settings& s) { return s.listen_source == "system"; }},
  };
  for (const bool english : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (english ? " (English)" : " (Chinese)"));
      // Brings the followers back and clears the refusals of the case before; without it the
      // "refuses" cases would have no follower to set a refusal on after the "missing" ones.
      reset();
      window().set_english_ui(english);
      if (c.missing) {
        drop_followers();
      } else {
        // What each follower answers when it is gone or the choice names nothing.
        microphone->refusal = Notice(NoticeKind::microphone_worker_closed);
        // All three refuse at once, the output with a notice kind of its own and the two closed
        // workers with one each, so the text shown also tells which follower the handler asked.
        output->refusal = Notice(NoticeKind::output_preference_invalid);
        source->refusal = Notice(NoticeKind::source_worker_closed);
      }
      c.act(window());
      EXPECT_EQ(window().get_status_notice().toStdString(), english ? c.english : c.chinese);
      EXPECT_TRUE(c.kept(saved()));
    }
  }
}

// A device choice whose save fails stays for the run, and the window says it will not outlive
// it; the next choice saved takes the failure down.
TEST_F(DeviceControllers, ADeviceChoiceThatCannotBeSavedIsKeptAndTold) {
  struct Case {
    const char* name;
    std::function<void(ui::AppWindow&)> choose;
    // Chooses a different row from the first, since a repeated choice would return without saving
    // and the failure notice would never be put to the test.
    std::function<void(ui::AppWindow&)> choose_again;
    std::function<std::string(const app::Settings&)> key;
    std::string chosen;
    std::string chosen_again;
  };
  const Case cases[] = {
      {"microphone",
       [](ui::AppWindow& w) { w.invoke_microphone_selected(1); },
       [](ui::AppWindow& w) { w.invoke_microphone_selected(2); },
       [](const app::Settings& s) { return s.mic_source; },
       "uid:desk_mic",
       "uid:headset_mic"},
      {"speakers",
       [](ui::AppWindow& w) { w.invoke_output_selected(1); },
       [](ui::AppWindow& w) { w.invoke_output_selected(0); },
       [](const app::Settings& s) { return s.listen_output; },
       "uid:phones",
       "default"},
      {"other side's audio",
       [](ui::AppWindow& w) { w.invoke_source_selected(3); },
       [](ui::AppWindow& w) { w.invoke_source_selected(2); },
       [](const app::Settings& s) { return s.listen_source; },
       "app:/usr/bin/meet",
       "system"},
  };
  for (const bool english : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (english ? " (English)" : " (Chinese)"));
      reset();
      window().set_english_ui(english);
      // One failed rename only: choose_again saves without the fault being lifted. Failing at the
      // rename means the new contents never take the place of the settings file.
      fs_.fail(platform::FsStep::rename,
               platform::IoError{platform::IoErrorKind::other, "disk full"});
      c.choose(window());
      // Memory and file part ways here: for the microphone, settings() says "uid:desk_mic" while
      // saved() still holds something else.
      EXPECT_EQ(c.key(settings()), c.chosen);
      EXPECT_NE(c.key(saved()), c.chosen);
      EXPECT_EQ(window().shown_status_notice().kind(), NoticeKind::settings_save_failed);
      // Only the opening words are compared, because the reason for the failure follows them.
      EXPECT_TRUE(window().get_status_notice().startsWith(
          english ? QStringLiteral("Could not save settings: ") : QStringLiteral("保存设置失败：")))
          << window().get_status_notice().toStdString();
      // Room again: this choice is saved, and the window no longer says it could not be.
      c.choose_again(window());
      EXPECT_EQ(c.key(saved()), c.chosen_again);
      EXPECT_TRUE(window().get_status_notice().isEmpty())
          << window().get_status_notice().toStdString();
    }
  }
}

// The handler itself marks the output as not ready, before the follower has reported anything, so
// nothing counts on the old device during the switch. No engine command is sent: changing the
// playback device does not stop a direction.
TEST_F(DeviceControllers, OutputChoiceWaitsForTheFollower) {
  // Starts as true so that the false below can only come from the handler.
  p.devices.output_ok = true;
  window().invoke_output_selected(1);
  EXPECT_EQ(output->preferences, std::vector<std::string>{"uid:phones"});
  EXPECT_FALSE(p.devices.output_ok);
  EXPECT_FALSE(window().get_output_available());
  EXPECT_EQ(window().get_session_status_text().toStdString(), "正在切换译声播放设备");
  EXPECT_EQ(saved().listen_output, "uid:phones");
  EXPECT_TRUE(sent().empty());
}

// Each choice sends one stop for the Listen direction. A restart is owed only when a meeting runs,
// the output is ready and the choice is not off: row 3 with all of these arms the marker and
// requests the meeting app, while the same row without an output arms nothing and requests
// ListenOff. When idle the source is saved but released, so the request is ListenOff there too.
TEST_F(DeviceControllers, SourceChoiceStopsTheListenDirectionAndOwesARestartOnlyWhenOneCanFollow) {
  struct Case {
    const char* name;
    bool translating;
    bool output_ok;
    int index;
    bool armed;
    src::ListenSource requested;
    // After a choice in a meeting this is false, as the new source has yet to connect. When idle,
    // having chosen a source other than off is enough.
    bool listen_available;
    std::string status;
  };
  const Case cases[] = {
      {"meeting app", true, true, 3, true, kMeetingApp, false, "正在连接对方音频来源"},
      {"meeting system", true, true, 2, true, src::ListenSystem{}, false, "正在连接对方音频来源"},
      {"meeting without output",
       true,
       false,
       3,
       false,
       src::ListenOff{},
       false,
       "正在连接对方音频来源"},
      {"meeting off", true, true, 0, false, src::ListenOff{}, false, "空闲"},
      {"idle app is released", false, true, 3, false, src::ListenOff{}, true, "空闲"},
      {"idle meeting bus", false, true, 1, false, src::ListenOff{}, true, "空闲"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // A known text to start from: the first three cases expect it replaced by the connecting text,
    // the last three expect to read it after the choice.
    window().show_session_status_text(velsor::texts::verbatim_notice("空闲"));
    p.devices.output_ok = c.output_ok;
    // The speak side keeps the meeting going, so the translation flag stays.
    p.devices.virtual_mic_ready = true;
    p.devices.speak_ok = true;
    window().set_translating(c.translating);
    window().invoke_source_selected(c.index);

    const auto envelopes = sent();
    // Stops the test before envelopes[0] is read if nothing was sent, and catches a second
    // command, such as a start sent too early.
    ASSERT_EQ(envelopes.size(), 1U);
    ASSERT_TRUE(std::holds_alternative<engine_loop::StopCommand>(envelopes[0].command));
    EXPECT_EQ(engine_loop::command_direction(envelopes[0].command), velsor::Direction::Listen);
    const std::uint64_t stop_generation = envelopes[0].generation;
    // The stop carries the Listen direction's current generation and an armed marker records the
    // same number, which ties the owed restart to this very stop and not to an earlier one.
    EXPECT_EQ(stop_generation, generation(velsor::Direction::Listen));
    const auto& marker = p.run_markers[1];
    EXPECT_EQ(marker.armed, c.armed);
    // The generation means something only while the marker is armed, so the other cases leave it
    // unchecked.
    if (c.armed) {
      EXPECT_EQ(marker.generation, stop_generation);
    }
    EXPECT_EQ(source->requests, std::vector<src::ListenSource>{c.requested});
    EXPECT_EQ(window().get_listen_available(), c.listen_available);
    EXPECT_EQ(window().get_session_status_text().toStdString(), c.status);
    EXPECT_EQ(window().get_source_is_meeting_bus(), c.index == 1);
    // Holds for every case, off and idle ones included: having chosen at all is what is recorded,
    // not which source was chosen.
    EXPECT_TRUE(saved().listen_source_user_selected);
  }
}

// Turning the source off ends the meeting only if the speak side cannot carry it on. Either a
// ready speak side or an owed speak restart is enough: the second row has only the first, the
// third row only the second, and both keep the flag.
TEST_F(DeviceControllers, SourceOffWithNoDirectionLeftEndsTheMeetingFlag) {
  struct Case {
    const char* name;
    bool speak_ready;
    bool speak_marker;
    bool translating_after;
  };
  const Case cases[] = {
      {"nothing left", false, false, false},
      {"speak side ready", true, false, true},
      {"speak restart owed", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    p.devices.virtual_mic_ready = c.speak_ready;
    p.devices.speak_ok = c.speak_ready;
    // The output is ready in every row, so it is the source turned off, and not a missing output,
    // that takes the Listen side away.
    p.devices.output_ok = true;
    // Marker 0 is the speak side's, marker 1 the Listen side's. What counts here is that it is
    // armed; the generation 0 plays no part in the checks.
    if (c.speak_marker) p.run_markers[0].arm(0);
    window().set_translating(true);
    window().invoke_source_selected(0);
    EXPECT_EQ(window().get_translating(), c.translating_after);
  }
}

// During preparation the choice is refused, but the picker has already moved, so the handler has
// to set it back to the selected row or the window would show a source that is not in use.
TEST_F(DeviceControllers, SourceChoiceDuringAudioPreparationOnlyResetsThePicker) {
  p.devices.selected_listen = 2;
  window().set_audio_preparing(true);
  // Stands for the picker having moved to row 3 while the selected source is still row 2.
  window().set_source_index(3);
  window().invoke_source_selected(3);
  EXPECT_EQ(window().get_source_index(), 2);
  EXPECT_EQ(p.devices.selected_listen, 2U);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(source->requests.empty());
  EXPECT_FALSE(settings_file_written());
}

// The clamp has to come before the change to an unsigned number: -5 gives 0, whereas as a
// std::uint32_t it would wrap to 4294967291 and then be cut to 100, full volume in place of
// silence.
TEST_F(DeviceControllers, VolumeIsClampedAppliedAtOnceAndSaved) {
  const std::pair<int, std::uint32_t> cases[] = {{-5, 0}, {40, 40}, {100, 100}, {150, 100}};
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    window().invoke_output_volume_changed(given);
    EXPECT_EQ(p.playbacks[1]->volume(), expected);
    EXPECT_EQ(saved().speaker_volume, expected);
  }
  EXPECT_TRUE(window().get_status_notice().isEmpty());
}

// The playback and the settings in memory take the new volume whether or not the file does, so a
// full disk never makes the slider useless. The notice has its own words for volume, unlike the
// one for a device choice.
TEST_F(DeviceControllers, VolumeThatCannotBeSavedStillPlaysAndSaysSo) {
  fs_.fail(platform::FsStep::rename, platform::IoError{platform::IoErrorKind::other, "disk full"});
  window().invoke_output_volume_changed(30);
  EXPECT_EQ(p.playbacks[1]->volume(), 30U);
  EXPECT_EQ(settings().speaker_volume, 30U);
  EXPECT_TRUE(window().get_status_notice().startsWith(QStringLiteral("音量保存失败：")))
      << window().get_status_notice().toStdString();
  // Room again: the next change is saved, and the window no longer says it could not be.
  window().invoke_output_volume_changed(35);
  EXPECT_EQ(saved().speaker_volume, 35U);
  EXPECT_TRUE(window().get_status_notice().isEmpty()) << window().get_status_notice().toStdString();
}

// A successful save may take down only the word of a failed one. A handler that emptied the notice
// on every save would pass the test above and fail here.
TEST_F(DeviceControllers, AVolumeSavedLeavesAnotherNoticeStanding) {
  window().show_status_notice(Notice(NoticeKind::stop_before_mode_change));
  window().invoke_output_volume_changed(35);
  EXPECT_EQ(window().shown_status_notice().kind(), NoticeKind::stop_before_mode_change);
}

// Three things have to hold for the switch: the source is the meeting bus, no translation runs and
// the list has a system entry. Each of the last three rows breaks just one of them.
TEST_F(DeviceControllers, SystemAudioReplacesTheMeetingBusOnlyWhenIdle) {
  struct Case {
    const char* name;
    bool meeting_bus;
    bool busy;
    bool has_system;
    bool switched;
  };
  const Case cases[] = {
      {"switches", true, false, true, true},
      {"not on the meeting bus", false, false, true, false},
      {"while translating", true, true, true, false},
      {"no system entry", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (!c.has_system) {
      // Row 2 is now the meeting app, so a handler that took the system entry by its usual
      // position instead of looking for it would select the wrong source.
      p.devices.listen_choices = {src::ListenOff{}, src::ListenMeetingBus{}, kMeetingApp};
    }
    p.devices.selected_listen = 1;
    // Set apart from the selected row, which stays 1 in every case: the second case shows that
    // this flag decides, not the row.
    window().set_source_is_meeting_bus(c.meeting_bus);
    window().set_translating(c.busy);
    window().invoke_use_hifi_cable_source();
    EXPECT_EQ(p.devices.selected_listen, c.switched ? 2U : 1U);
    // A case that does not switch has to leave the default value of a fresh Settings.
    EXPECT_EQ(settings().listen_source, c.switched ? "system" : app::Settings{}.listen_source);
  }
}

TEST_F(DeviceControllers, MeetingBusAdoptionSelectsItWithoutHoldingTheSettings) {
  offer_a_ready_meeting_bus();
  // The source handler takes the settings lock: it must be free when it runs.
  std::optional<int> selected;
  // False from the start, so the check below also fails if the callback never runs.
  bool settings_free = false;
  // Replaces the real source handler, so this test sees only the index it would be given and
  // whether the lock is free. try_lock comes back empty if the caller still holds the settings;
  // the real handler would then have to wait for a lock its own caller keeps.
  window().on_source_selected([&](int index) {
    selected = index;
    settings_free = p.settings->try_lock().has_value();
  });
  // Workers are not held here, so the detection has been answered and the bus adopted by the time
  // this returns.
  window().invoke_select_meeting_bus_source();
  ASSERT_EQ(selected, 2);
  EXPECT_TRUE(settings_free);
  EXPECT_TRUE(p.devices.has_meeting_bus_choice);
  // The bus is appended after off and system, so the index handed to the source handler, the
  // picker and the list all have to agree on row 2.
  EXPECT_TRUE(std::holds_alternative<src::ListenMeetingBus>(p.devices.listen_choices.at(2)));
  EXPECT_EQ(window().get_source_index(), 2);
  EXPECT_EQ(settings().windows_audio.listen_render_id, "hifi_render");
  EXPECT_EQ(settings().windows_audio.listen_capture_id, "hifi_capture");
  EXPECT_EQ(saved().windows_audio.listen_capture_id, "hifi_capture");
}

// The meeting bus chosen is the Listen source for the run though settings.toml refuses it: its
// routes are registered and the status line says the settings were not saved, where a choice the
// file takes says nothing and takes down that word of an earlier refusal.
TEST_F(DeviceControllers, AMeetingBusSettingsTomlRefusesIsChosenForTheRunAndSaidUnsaved) {
  // Stands for the notice left by an earlier save that failed; the second case shows it first and
  // expects the adoption to take it down.
  const texts::Notice unsaved(texts::NoticeKind::settings_save_failed,
                              {texts::verbatim_notice("read-only")});
  struct Case {
    const char* name;
    bool writable;
    bool told_before;
    texts::NoticeKind shown;
  };
  const Case cases[] = {
      {"file refuses", false, false, texts::NoticeKind::settings_save_failed},
      {"file takes it after an unsaved choice", true, true, texts::NoticeKind::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (!c.writable) {
      // Refuses every write and not just the first, so a later save in the same switch cannot
      // succeed and take the notice down.
      fs_.fail_always(
          platform::FsStep::open_write,
          platform::IoError{platform::IoErrorKind::permission_denied, "Access is denied"});
    }
    offer_a_ready_meeting_bus();
    if (c.told_before) window().show_status_notice(unsaved);
    window().invoke_select_meeting_bus_source();
    EXPECT_TRUE(p.devices.has_meeting_bus_choice);
    EXPECT_EQ(window().get_source_index(), 2);
    EXPECT_EQ(settings().windows_audio.listen_capture_id, "hifi_capture");
    // The route has to be registered from the values in memory, as the file never received them.
    EXPECT_TRUE(routes_.contains("hifi_capture"));
    // An unsaved choice belongs in the status notice only; the setup error stays empty because the
    // bus itself works.
    EXPECT_EQ(window().get_audio_setup_error(), QString());
    EXPECT_EQ(window().shown_status_notice().kind(), c.shown);
  }
}

// The meeting-bus switch detects the cables on a worker: the window adopts the answer of its
// newest request only, and only while no meeting or audio action has started since.
TEST_F(DeviceControllers, OnlyTheNewestMeetingBusAnswerIsAdoptedWhileNothingRuns) {
  using Kind = devices::CableStatus::Kind;
  struct Case {
    const char* name;
    // What each switch's detection finds, in the order the switches are made.
    std::vector<Kind> answers;
    // Whether a meeting begins after the switch was asked for and before the worker answers.
    bool translating_meanwhile;
    bool adopted;
    std::string notice;
  };
  // Rendered from the notice instead of written out, since the cable's name in it depends on the
  // build.
  const std::string not_ready =
      texts::render(texts::Notice(texts::NoticeKind::meeting_bus_not_ready), false);
  // In the second row the first answer is not_ready and the second ready: the bus is adopted and
  // the notice stays empty, so the older answer is not even reported. The third row is the
  // reverse: the older ready answer must not be adopted.
  const Case cases[] = {
      {"one switch", {Kind::ready}, false, true, ""},
      {"an older answer is dropped", {Kind::not_ready, Kind::ready}, false, true, ""},
      {"the newest answer stands", {Kind::ready, Kind::not_ready}, false, false, not_ready},
      {"a meeting started meanwhile", {Kind::ready}, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Keeps the answers back until finish_workers(), which leaves room to make several requests,
    // or start a meeting, before any answer comes in.
    hold_workers = true;
    std::size_t asked = 0;
    // Hands out the answers in the order the detections run. Capturing by reference works because
    // finish_workers() runs them within this same pass of the loop, while c and asked still exist.
    services_->detect = [&c, &asked] {
      return devices::DetectResult(hifi_detection(devices::CableStatus::of(c.answers.at(asked++))));
    };
    p.devices.listen_choices = {src::ListenOff{}, src::ListenSystem{}};
    p.devices.has_meeting_bus_choice = false;
    window().set_meeting_bus_verified(true);
    for (std::size_t i = 0; i < c.answers.size(); ++i) window().invoke_select_meeting_bus_source();
    // Nothing is decided before the worker answers.
    EXPECT_FALSE(p.devices.has_meeting_bus_choice);
    EXPECT_EQ(settings().windows_audio.listen_capture_id, "");
    // Has to come after the requests and before the answers: the handler must look at the state
    // again when the answer arrives, not only when the switch is made.
    window().set_translating(c.translating_meanwhile);
    finish_workers();
    // Every detection did run, so an answer that left no trace was dropped on arrival and not
    // skipped beforehand.
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_EQ(settings().windows_audio.listen_capture_id, c.adopted ? "hifi_capture" : "");
    EXPECT_EQ(p.devices.has_meeting_bus_choice, c.adopted);
    // An answer dropped because a meeting has started is dropped without a word, so that row
    // expects an empty notice.
    EXPECT_EQ(window().get_status_notice().toStdString(), c.notice);
  }
}

TEST_F(DeviceControllers, AMeetingBusSwitchWhoseWorkerIsRefusedSaysWhy) {
  refuse_workers = true;
  // The detection would find the bus ready, so only the refused worker can keep it from being
  // adopted.
  services_->detect = [] {
    return devices::DetectResult(
        hifi_detection(devices::CableStatus::of(devices::CableStatus::Kind::ready)));
  };
  p.devices.has_meeting_bus_choice = false;
  window().set_meeting_bus_verified(true);
  window().invoke_select_meeting_bus_source();
  EXPECT_EQ(window().get_status_notice().toStdString(),
            "无法启动后台任务：系统允许的线程或进程数已用完，请关闭一些程序后重试");
  EXPECT_FALSE(p.devices.has_meeting_bus_choice);
}

// The reason appears both by the audio setup and in the status notice. The second pass runs on the
// same window without a reset, so the English text has to replace the Chinese one in both places.
TEST_F(DeviceControllers, AMeetingBusSwitchWithoutAudioRoutesSaysSoInTheWindowsLanguage) {
  services_->routes = nullptr;
  p.devices.has_meeting_bus_choice = false;
  window().set_meeting_bus_verified(true);
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    window().set_english_ui(english);
    window().invoke_select_meeting_bus_source();
    const std::string text = english ? "Audio routes are unavailable" : "音频路由不可用";
    EXPECT_EQ(window().get_audio_setup_error().toStdString(), text);
    EXPECT_EQ(window().get_status_notice().toStdString(), text);
  }
  EXPECT_FALSE(p.devices.has_meeting_bus_choice);
}

TEST_F(DeviceControllers, MeetingBusThatIsNotReadyIsReportedAndNothingChanges) {
  services_->detect = [] {
    return devices::DetectResult(
        hifi_detection(devices::CableStatus::of(devices::CableStatus::Kind::not_ready)));
  };
  window().set_meeting_bus_verified(true);
  // The cable named as this build names it, in the window's language.
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    window().set_english_ui(english);
    window().invoke_select_meeting_bus_source();
    const std::string text =
        texts::render(texts::Notice(texts::NoticeKind::meeting_bus_not_ready), english);
    EXPECT_EQ(window().get_audio_setup_error().toStdString(), text);
    EXPECT_EQ(window().get_status_notice().toStdString(), text);
    // The full wording is checked only where the cable bears this name; on other platforms the
    // comparison with the rendered notice above has to do.
    if constexpr (platform::kBuildPlatform == platform::BuildPlatform::gnu_linux) {
      EXPECT_EQ(text,
                english ? "VelsorMeetingBus is not ready. Detect again and follow the setup guide."
                        : "VelsorMeetingBus 尚未就绪，请重新检测并按设置引导操作");
    }
  }
  EXPECT_TRUE(sent().empty());
  // A bus that is not ready must leave no id behind, or a later start would use a route that was
  // never accepted.
  EXPECT_TRUE(settings().windows_audio.listen_capture_id.empty());
}

TEST_F(DeviceControllers, RefreshWithoutACatalogueWorkerSaysSo) {
  // Both flags are raised first, so that the checks below show the handler lowering them; left up,
  // the window would go on showing a refresh that nothing will finish.
  window().set_audio_refreshing(true);
  window().set_catalog_refresh_requested(true);
  window().invoke_refresh_audio_devices();
  EXPECT_FALSE(window().get_audio_refreshing());
  EXPECT_FALSE(window().get_catalog_refresh_requested());
  for (const QString& shown : {window().get_catalog_error_text(),
                               window().get_audio_setup_error(),
                               window().get_status_notice()}) {
    EXPECT_EQ(shown.toStdString(), "音频列表工作线程不可用");
  }
}

// The flag names the direction: true is speak, with marker 0 and the microphone, false is Listen,
// with marker 1 and the source. Both markers are armed in each pass, so the checks also show that
// the other direction's owed start survives.
TEST_F(DeviceControllers, ReleasingAStoppedDirectionsInputForgetsItsOwedStart) {
  for (const bool speak : {true, false}) {
    SCOPED_TRACE(speak);
    p.run_markers[0].arm(3);
    p.run_markers[1].arm(4);
    // Above zero, so that the 0 below can only come from the release; a level left standing would
    // look like a microphone still open.
    window().set_microphone_level(0.5F);
    window().invoke_input_monitoring_changed(speak);
    EXPECT_EQ(p.run_markers[0].armed, !speak);
    EXPECT_EQ(p.run_markers[1].armed, speak);
    if (speak) {
      ASSERT_EQ(microphone->selections.size(), 1U);
      EXPECT_EQ(microphone->selections[0], std::nullopt);
      EXPECT_EQ(window().get_microphone_level(), 0.0F);
    } else {
      EXPECT_EQ(source->requests, std::vector<src::ListenSource>{src::ListenOff{}});
    }
  }
}

TEST_F(DeviceControllers, QuitEndsTheEventLoop) {
  // Posted with a timer because a quit asked for before exec() has no effect; the timer fires once
  // the loop is running.
  QTimer::singleShot(0, [this] { window().invoke_quit_application(); });
  // A second timer would end the loop with another code if the quit did nothing.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

// Decided on the session's state, never on the words the status line shows: an access failure
// stays as a stopped, failed or misconfigured session does, in either interface language.
TEST_F(DeviceControllers, IdleStatusNeverHidesAnOutcomeOrARunningMeeting) {
  using texts::NoticeKind;
  struct Case {
    ui::SessionState::Value state;
    NoticeKind shown;
    bool translating;
    NoticeKind after;
  };
  // Only the idle row gives way to refreshing_devices; the other four keep the notice they had.
  // The last one also has translating set, as a running meeting does.
  const Case cases[] = {
      {ui::SessionState::Idle, NoticeKind::idle_status, false, NoticeKind::refreshing_devices},
      {ui::SessionState::Stopped, NoticeKind::stopped_status, false, NoticeKind::stopped_status},
      {ui::SessionState::Failed,
       NoticeKind::connection_failed,
       false,
       NoticeKind::connection_failed},
      {ui::SessionState::AccessFailed,
       NoticeKind::access_check_failed,
       false,
       NoticeKind::access_check_failed},
      {ui::SessionState::Started, NoticeKind::connecting, true, NoticeKind::connecting},
  };
  for (bool english : {false, true}) {
    ASSERT_TRUE(window().select_language(english ? QStringLiteral("en") : QString()));
    for (const auto& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.state));
      window().set_translating(c.translating);
      window().set_session_state(c.state);
      window().show_session_status_text(texts::Notice(c.shown));
      set_idle_status_text(window(), texts::Notice(NoticeKind::refreshing_devices));
      // Comparing the kind of notice and not its text keeps the expectation the same in both
      // languages.
      EXPECT_EQ(window().shown_session_status_text().kind(), c.after);
    }
  }
}

// A name is found in three steps: an empty id is not configured, an id among the present devices
// shows that device's name, and any other id is a saved device that is disconnected. The bus name
// has one more rule: with the source not on the meeting bus it is the headphones text, even though
// hifi_render is present, as in the "unset" row.
TEST_F(DeviceControllers, VirtualDeviceNamesFollowTheRoutesAndTheSource) {
  p.devices.present_devices = {{"vb_capture", "VelsorVirtualMic"},
                               {"hifi_render", "VelsorMeetingBus"}};
  struct Case {
    const char* name;
    std::string speak_capture;
    std::string listen_render;
    bool meeting_bus;
    bool english;
    std::string mic_name;
    std::string bus_name;
  };
  const Case cases[] = {
      {"both present",
       "vb_capture",
       "hifi_render",
       true,
       false,
       "VelsorVirtualMic",
       "VelsorMeetingBus"},
      {"unset", "", "hifi_render", false, false, "未配置", "你的耳机 · 在 Velsor 中采集会议应用"},
      {"unset english",
       "",
       "",
       true,
       true,
       "Not configured",
       "Your headphones · capture meeting app in Velsor"},
      {"missing",
       "gone_mic",
       "gone_bus",
       true,
       false,
       "设备未连接 · 已保存的设备",
       "设备未连接 · 已保存的设备"},
      {"missing english",
       "gone_mic",
       "hifi_render",
       true,
       true,
       "Device disconnected · Saved device",
       "VelsorMeetingBus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window().set_source_is_meeting_bus(c.meeting_bus);
    app::WindowsAudioRoutes routes;
    routes.speak_capture_id = c.speak_capture;
    routes.listen_render_id = c.listen_render;
    // Has to be set before the call below, which writes the names as text in the language of that
    // moment.
    window().set_english_ui(c.english);
    show_virtual_device_names(window(), p.devices, routes);
    EXPECT_EQ(window().get_virtual_mic_name().toStdString(), c.mic_name);
    EXPECT_EQ(window().get_meeting_bus_name().toStdString(), c.bus_name);
  }
}

TEST(DeviceLabels, ListenChoicesInBothLanguages) {
  struct Case {
    src::ListenSource choice;
    // Matters for the meeting bus alone, where true adds the recommended mark and false says it is
    // not ready; the off row passes true and gets no suffix.
    bool recommended;
    std::string zh;
    std::string en;
  };
  const Case cases[] = {
      {src::ListenOff{}, true, "关闭", "Off"},
      // The meeting bus under the name this build's installer gives it.
      {src::ListenMeetingBus{},
       true,
       "会议扬声器 · VelsorMeetingBus（推荐）",
       "Meeting speakers · VelsorMeetingBus (recommended)"},
      {src::ListenMeetingBus{},
       false,
       "会议扬声器 · VelsorMeetingBus（未就绪）",
       "Meeting speakers · VelsorMeetingBus (not ready)"},
      {src::ListenSystem{}, false, "系统声音（所有应用）", "System audio (all apps)"},
      {kMeetingApp,
       false,
       src::listen_source_label(kMeetingApp),
       src::listen_source_label(kMeetingApp)},
      {src::ListenMissingApp{"/usr/bin/gone"},
       false,
       src::listen_source_label(src::ListenMissingApp{"/usr/bin/gone"}),
       "App not running · /usr/bin/gone"},
  };
  for (const auto& c : cases) {
    // The second argument is the English flag and the third the recommended one. Both are bool, so
    // swapping them would compile without complaint.
    EXPECT_EQ(listen_choice_label(c.choice, false, c.recommended), c.zh);
    EXPECT_EQ(listen_choice_label(c.choice, true, c.recommended), c.en);
  }
}

// When idle any real device matches and the status is ignored, so the desk microphone passes even
// while the status names the headset. In a meeting the follower has to be ready and serving that
// same id. A placeholder for a missing device never matches there, even if its id is the one being
// served.
TEST(DeviceLabels, TheMicrophoneMatchesItsSelectionOnlyWhenTheFollowerServesIt) {
  devices::MicrophoneStatus serving;
  serving.selection = "uid:desk_mic";
  serving.ready = true;
  // This status and the next each differ from serving in one field, so a failing row points
  // straight at readiness or at the selection.
  devices::MicrophoneStatus opening = serving;
  opening.ready = false;
  devices::MicrophoneStatus other = serving;
  other.selection = "uid:headset_mic";
  struct Case {
    const char* name;
    src::MicSource choice;
    devices::MicrophoneStatus status;
    bool translating;
    bool matches;
  };
  const Case cases[] = {
      {"idle device", kDeskMic, other, false, true},
      {"idle off", src::MicOff{}, serving, false, false},
      {"meeting served", kDeskMic, serving, true, true},
      {"meeting opening", kDeskMic, opening, true, false},
      {"meeting other device", kDeskMic, other, true, false},
      {"meeting placeholder", src::MicMissingDevice{"desk_mic"}, serving, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_matches_selection(c.choice, c.status, c.translating), c.matches);
  }
}

}  // namespace
}  // namespace velsor::program
