// A failure of the audio controller reaches the person as its kind's notice, in the reader's
// language, from the fault in the stream library up: the lower layer's words are a value, and no
// sentence of the controller's log is shown.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "velsor/core/log.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/control_notice.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/devices/opening.hpp"
#include "velsor/platform/audio_device_tree.hpp"
#include "velsor/testing/fake_cubeb.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {
namespace {

using audio::fake::FakeCubeb;
using audio::fake::FakeDevice;
using Fault = audio::ControlFailure::Kind;

FakeDevice speaker(std::string id, std::string name) {
  FakeDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}

// The English the controller's log speaks: none of it may reach a Chinese window.
const std::vector<std::string> kLogSentences = {"audio controller",
                                                "did not answer",
                                                "not responding",
                                                "audio server unreachable",
                                                "selected device unavailable",
                                                "ambiguous device selection",
                                                "device refused",
                                                "cubeb context",
                                                "output queue missing",
                                                "audio control thread"};

// A device context on the scripted stream library, its controller started on first use.
struct ScriptedAudio {
  ScriptedAudio() {
    FakeCubeb::com_result() = 0;
    FakeCubeb::com_throws() = false;
  }
  audio::AudioBackend backend() const {
    audio::AudioBackend b;
    b.cubeb = &FakeCubeb::api();
    b.com = &FakeCubeb::com();
    b.start_watch = nullptr;
    return b;
  }

  FakeCubeb cubeb;
  ControllerRegistry controllers{[this] { return audio::AudioController::spawn_with(backend()); }};
  RouteRegistry routes;
  platform::FakeDeviceTree tree;
  RtcAudioRegistry rtc;
  DeviceContext context{&controllers, &routes, &tree, &rtc, {}};
};

TEST(ControlNotice, EachFaultOfTheControllerIsToldByItsKindInBothLanguages) {
  struct Case {
    const char* fault;
    // Scripts the stream library and names the output to open, or none for no playback queue.
    std::function<void(FakeCubeb&)> script;
    std::string output;
    bool with_playback;
    Fault kind;
    std::string chinese;
    std::string english;
  };
  const std::vector<Case> cases = {
      {"the stream library reaches no server",
       [](FakeCubeb& c) { c.init_result = CUBEB_ERROR; },
       "spk",
       true,
       Fault::server_unreachable,
       "无法连接音频服务器，请确认系统的声音服务正在运行：cubeb_init: Error",
       "The audio server cannot be reached; check that the system's sound service is running: "
       "cubeb_init: Error"},
      {"the server lists no device of that id",
       [](FakeCubeb&) {},
       "usb-headset-7",
       true,
       Fault::device_missing,
       "找不到所选音频设备，请检查连接或重新选择：usb-headset-7",
       "The chosen audio device is not there; check that it is connected or choose it again: "
       "usb-headset-7"},
      {"two devices under one id",
       [](FakeCubeb& c) {
         c.set_devices({}, {speaker("twin", "Twin A"), speaker("twin", "B")});
       },
       "twin",
       true,
       Fault::device_ambiguous,
       "有多个音频设备符合所选设备，请重新选择：twin",
       "More than one audio device matches this choice; choose the device again: twin"},
      {"the device refuses its stream",
       [](FakeCubeb& c) { c.stream_init_result = CUBEB_ERROR_DEVICE_UNAVAILABLE; },
       "spk",
       true,
       Fault::device_refused,
       "音频设备无法打开，请检查设备或改选其他设备：cubeb_stream_init: DeviceUnavailable",
       "The audio device could not be opened; check it or choose another: cubeb_stream_init: "
       "DeviceUnavailable"},
      {"the device does not start",
       [](FakeCubeb& c) { c.start_result = CUBEB_ERROR; },
       "spk",
       true,
       Fault::device_refused,
       "音频设备无法打开，请检查设备或改选其他设备：cubeb_stream_start: Error",
       "The audio device could not be opened; check it or choose another: cubeb_stream_start: "
       "Error"},
      {"an output without its queue, a fault of the program",
       [](FakeCubeb&) {},
       "spk",
       false,
       Fault::other,
       "Velsor 的音频部分出错，请重新启动 Velsor",
       "Velsor's audio failed; restart Velsor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScriptedAudio audio;
    audio.cubeb.set_devices({}, {speaker("spk", "Speakers")});
    c.script(audio.cubeb);
    log::LogCapture logs;
    auto opened =
        open_output_stream(c.output,
                           c.with_playback ? audio::Playback::with_default_policy(4800) : nullptr,
                           nullptr,
                           audio.context);
    ASSERT_FALSE(opened);
    const std::string chinese = texts::render(opened.error(), false);
    EXPECT_EQ(chinese, c.chinese);
    EXPECT_EQ(texts::render(opened.error(), true), c.english);
    for (const std::string& sentence : kLogSentences) {
      EXPECT_EQ(chinese.find(sentence), std::string::npos) << sentence << " in " << chinese;
    }
    // The log still has what the notice leaves out.
    if (c.kind == Fault::other) {
      EXPECT_EQ(logs.texts_starting_with("VELSOR_AUDIO failed: output queue missing").size(), 1u);
    }
  }
}

// A server that holds the stream library's start past the controller's limit: the open fails at
// once as the server not answering, and says so in the reader's language.
TEST(ControlNotice, AServerThatDoesNotAnswerIsToldWithoutTheControllersWords) {
  ScriptedAudio audio;
  std::promise<void> answers;
  std::shared_future<void> answered = answers.get_future().share();
  audio.cubeb.before_init = [answered] { answered.wait(); };
  audio.cubeb.set_devices({}, {speaker("spk", "Speakers")});
  auto opened =
      open_output_stream("spk", audio::Playback::with_default_policy(4800), nullptr, audio.context);
  answers.set_value();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), texts::Notice(texts::NoticeKind::audio_server_not_answering));
  EXPECT_EQ(texts::render(opened.error(), false), "音频服务器没有响应，请稍后再试");
  EXPECT_EQ(texts::render(opened.error(), true),
            "The audio server is not responding; try again shortly");
}

// The cables are found by reading the server's device tree before its devices are listed: a tree
// the server does not give is told as the stream library's failure of the same kind, so one
// outage reads the same whichever read met it first.
TEST(ControlNotice, ATreeTheServerDoesNotGiveIsToldAsTheControllersFailureOfItsKind) {
  using Tree = platform::DeviceTreeFailure::Kind;
  struct Case {
    Tree tree;
    Fault controller;
    std::string chinese;
    std::string english;
  };
  const std::vector<Case> cases = {
      {Tree::unreachable,
       Fault::server_unreachable,
       "无法连接音频服务器，请确认系统的声音服务正在运行：Connection refused",
       "The audio server cannot be reached; check that the system's sound service is running: "
       "Connection refused"},
      {Tree::not_answering,
       Fault::not_answering,
       "音频服务器没有响应，请稍后再试",
       "The audio server is not responding; try again shortly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    ScriptedAudio audio;
    audio.cubeb.set_devices({}, {speaker("spk", "Speakers")});
    audio.tree.error = platform::DeviceTreeFailure{c.tree, "Connection refused"};
    auto detected = detect(audio.context);
    ASSERT_FALSE(detected);
    EXPECT_EQ(detected.error(), control_notice({c.controller, "Connection refused"}));
    EXPECT_EQ(texts::render(detected.error(), false), c.chinese);
    EXPECT_EQ(texts::render(detected.error(), true), c.english);
  }
}

// The pickers' lists and the default look-ups tell a person's own devices from a sink's monitor
// by the device tree. A tree the server does not give once it has listed its devices (it went
// away in between, as in a restart) fails them as the server's failure of its kind, as the
// cable detection does: never a list that offers the speakers' monitor as a microphone, or names
// it the default microphone because the server marks it its default.
TEST(ControlNotice, ListsReadWhileTheTreeIsNotGivenFailAsTheServerDoes) {
  using Tree = platform::DeviceTreeFailure::Kind;
  ScriptedAudio audio;
  FakeDevice monitor = speaker("speakers.monitor", "Monitor of Speakers");
  monitor.preferred = CUBEB_DEVICE_PREF_ALL;
  FakeDevice speakers = speaker("speakers", "Speakers");
  speakers.preferred = CUBEB_DEVICE_PREF_ALL;
  audio.cubeb.set_devices({speaker("desk_mic", "Microphone"), monitor}, {speakers});
  audio.tree.tree.monitors = {"speakers.monitor"};
  // With the tree the monitor is left out, and the microphone is the one left.
  auto given = list_physical_inputs(audio.context);
  ASSERT_TRUE(given) << given.error();
  ASSERT_EQ(given->size(), 1U);
  EXPECT_EQ(given->front().id, "desk_mic");
  for (const auto& [tree, fault] : {std::pair{Tree::unreachable, Fault::server_unreachable},
                                    std::pair{Tree::not_answering, Fault::not_answering}}) {
    SCOPED_TRACE(std::string(audio::kind_name(fault)));
    audio.tree.error = platform::DeviceTreeFailure{tree, "Connection refused"};
    const auto inputs = list_physical_inputs(audio.context);
    ASSERT_FALSE(inputs) << inputs->size() << " inputs, the first " << inputs->front().id;
    EXPECT_EQ(inputs.error().kind, fault);
    const auto microphone = listed_default_microphone_id(audio.context);
    ASSERT_FALSE(microphone) << microphone->value_or("none");
    EXPECT_EQ(microphone.error().kind, fault);
    const auto outputs = list_physical_outputs(audio.context);
    ASSERT_FALSE(outputs);
    EXPECT_EQ(outputs.error().kind, fault);
    const auto output = resolve_listen_output("default", audio.context);
    ASSERT_FALSE(output) << output->id;
    EXPECT_EQ(output.error(), control_notice({fault, "Connection refused"}));
  }
}

// Every kind has its own notice: a caller that branches on the notice's kind tells them apart.
TEST(ControlNotice, EveryKindHasANoticeOfItsOwn) {
  using texts::NoticeKind;
  const std::vector<std::pair<Fault, NoticeKind>> kinds = {
      {Fault::not_answering, NoticeKind::audio_server_not_answering},
      {Fault::server_unreachable, NoticeKind::audio_server_unreachable},
      {Fault::device_missing, NoticeKind::audio_device_missing},
      {Fault::device_ambiguous, NoticeKind::audio_device_ambiguous},
      {Fault::device_refused, NoticeKind::audio_device_refused},
      {Fault::other, NoticeKind::audio_control_failed},
  };
  for (const auto& [kind, notice] : kinds) {
    SCOPED_TRACE(std::string(audio::kind_name(kind)));
    EXPECT_EQ(control_notice({kind, "x"}).kind(), notice);
  }
}

}  // namespace
}  // namespace velsor::devices
