// Failure texts of the device layer that need no audio server, one row per situation.
#include <gtest/gtest.h>

#include <stdexcept>

#include "velsor/core/log.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/devices/followers.hpp"
#include "velsor/devices/opening.hpp"
#include "velsor/testing/fake_rtc_owner.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {
namespace {

// A device context whose audio control thread fails to start: with `text` (a fault of the
// program's own), or by throwing, which also poisons the registry's lock.
struct BrokenContext {
  // The starter is handed to the registry and runs when a controller is first asked for, not here:
  // the lock-poisoning row builds the object outside its try block and catches the throw from
  // audio_controller.
  explicit BrokenContext(std::optional<std::string> text = std::nullopt)
      : controllers([text]() -> audio::ControlResult<audio::AudioController> {
          // Kind::other lets the given words through unchanged, so a row expects exactly the text
          // it passed in.
          if (text) return audio::control_fail(audio::ControlFailure::Kind::other, *text);
          throw std::runtime_error("control thread start threw");
        }) {
    // The context holds the addresses of this object's own members. A copied or moved
    // BrokenContext would still point at the members of the object it came from, so build it in
    // place and keep it alive as long as its context is used.
    context = DeviceContext{&controllers, &routes, &tree, &rtc, {}};
  }
  ControllerRegistry controllers;
  RouteRegistry routes;
  platform::FakeDeviceTree tree;
  RtcAudioRegistry rtc;
  // Declared last, so it is destroyed before the members it points to.
  DeviceContext context;
};

// Being no template, this overload wins over the Result<T> one below when the result is void.
std::string text_of(const Result<void>& r) {
  return r ? "ok" : r.error();
}
template <class T>
std::string text_of(const Result<T>& r) {
  return r ? "ok" : r.error();
}
template <class T>
std::string text_of(const audio::ControlResult<T>& r) {
  return r ? "ok" : r.error().text();
}
// A refusal that no retry settles says so after its words.
template <class T>
std::string text_of(const std::expected<T, SpeakInputRefusal>& r) {
  if (r) return "ok";
  // Rendered with the English flag false, which is why the rows for notices expect Chinese text.
  const std::string text = texts::render(r.error().notice, false);
  // The suffix puts the flag into the compared string, so a row checks both the words and whether
  // a retry is pointless.
  return r.error().ambiguous ? text + " [ambiguous]" : text;
}
template <class T>
std::string text_of(const std::expected<T, texts::Notice>& r) {
  return r ? "ok" : texts::render(r.error(), false);
}

// The first two ids are the Speak route's pair, the last two the Listen route's. A route is left
// out by giving empty ids, as the row with only the Speak route does.
const WindowsAudioRoutes kBothRoutes{
    "vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"};

TEST(DeviceErrorTexts, Table) {
  struct Row {
    const char* situation;
    // Kept as a function so that a row builds its own context when it runs; a registry poisoned or
    // an owner installed by one row cannot reach the next.
    std::function<std::string()> run;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"control thread cannot start",
       [] {
         BrokenContext broken("audio control thread: Resource temporarily unavailable");
         return text_of(audio_controller(broken.context));
       },
       "audio control thread: Resource temporarily unavailable"},
      {"registry lock poisoned by a start that failed while holding it",
       [] {
         // With no text the starter throws while the registry holds its lock.
         BrokenContext broken;
         try {
           (void)audio_controller(broken.context);
         } catch (const std::runtime_error&) {}
         // The second request goes through another function and gets an error value: the starter
         // is not run again, or its exception would escape here.
         return text_of(list_all_devices(broken.context));
       },
       "audio controller registry poisoned"},
      {"owner installed after the devices were asked for",
       [] {
         // The listing fails, yet having asked for it is enough to make the later installation
         // refused.
         BrokenContext broken("no");
         (void)enumerate(true, broken.context);
         return text_of(install_rtc_audio(velsor::testing::FakeRtcOwner::create(), broken.context));
       },
       "audio backend already initialized"},
      {"second owner",
       [] {
         // Here no device was asked for before the first installation, so the refusal names the
         // owner already there and not the backend.
         BrokenContext broken("no");
         (void)install_rtc_audio(velsor::testing::FakeRtcOwner::create(), broken.context);
         return text_of(install_rtc_audio(velsor::testing::FakeRtcOwner::create(), broken.context));
       },
       "RTC audio already initialized"},
      {"listen output preference in another case",
       [] { return text_of(validate_output_preference("DEFAULT")); },
       "invalid listen output preference"},
      {"speak input named twice",
       [] {
         // A bare name is matched against device names, and two different ids carry this one.
         return text_of(resolve_speak_input(
             "USB Mic", {{"a", "USB Mic", "a", 48000}, {"b", "USB Mic", "b", 48000}}));
       },
       "有不止一个设备对应 USB Mic，请重新选择麦克风 [ambiguous]"},
      // Two identical microphones: the audio server lists both under one id.
      {"speak input id listed twice",
       [] {
         return text_of(resolve_speak_input(
             "uid:desk_mic",
             {{"desk_mic", "Mic", "desk_mic", 48000}, {"desk_mic", "Mic", "desk_mic", 48000}}));
       },
       "有不止一个设备对应 uid:desk_mic，请重新选择麦克风 [ambiguous]"},
      {"speak input name gone",
       [] {
         // "USB Mic" contains "Mic" but does not match it: names are not matched by a shared part.
         // No suffix is expected, since a missing device may come back.
         return text_of(resolve_speak_input("USB Mic", {{"a", "Mic", "a", 48000}}));
       },
       "找不到麦克风 USB Mic"},
      {"speak input id gone",
       [] {
         // The notice for a missing id drops the "uid:" prefix, whereas the one for an ambiguous
         // id keeps the selection as given.
         return text_of(resolve_speak_input("uid:gone", {{"a", "Mic", "a", 48000}}));
       },
       "找不到麦克风 gone"},
      {"nothing registered",
       [] {
         // The starter's "no" does not appear in the expected text: the missing routes are what
         // gets reported.
         BrokenContext broken("no");
         return text_of(
             open_speak_cable_output(audio::Playback::with_default_policy(480), broken.context));
       },
       "请打开“设置 > 音频设备”检测 VelsorVirtualMic，并按 VelsorMeetingBus 设置引导操作；仍可使用"
       "系统或应用音频采集"},
      {"meeting bus with nothing registered",
       [] {
         BrokenContext broken("no");
         return text_of(open_meeting_bus_capture([](audio::CaptureChunk) {}, broken.context));
       },
       "请打开“设置 > 音频设备”检测 VelsorVirtualMic，并按 VelsorMeetingBus 设置引导操作；仍可使用"
       "系统或应用音频采集"},
      {"meeting bus with only the Speak route",
       [] {
         // A registered Speak route does not serve the meeting bus, but it changes the refusal
         // from nothing set up to the bus not being ready.
         BrokenContext broken("no");
         (void)broken.routes.register_routes({"vb_cable_input", "vb_cable_output", "", ""});
         return text_of(open_meeting_bus_capture([](audio::CaptureChunk) {}, broken.context));
       },
       "VelsorMeetingBus 尚未就绪。请打开“设置 > 音频设备 > 设置引导”并重新检测；或选择系统或应用"
       "音频采集"},
      {"output follower ends in its first pass",
       [] {
         // The starter throws inside the follower. The caller of start gets an error value and not
         // the exception.
         BrokenContext broken;
         return text_of(OutputMonitor::start(
             "default", audio::Playback::with_default_policy(480), nullptr, broken.context));
       },
       "output monitor exited during initialization"},
      {"virtual-microphone follower ends in its first pass",
       [] {
         // Both routes are registered so that the missing-route refusal does not come first and
         // the throwing starter is what ends the follower.
         BrokenContext broken;
         (void)broken.routes.register_routes(kBothRoutes);
         return text_of(VirtualMicMonitor::start(
             audio::Playback::with_default_policy(480), broken.context, nullptr));
       },
       "virtual microphone monitor exited during initialization"},
      {"meeting-bus follower ends in its first pass",
       [] {
         BrokenContext broken;
         (void)broken.routes.register_routes(kBothRoutes);
         // The receiving end is unused but stays in scope, so it outlives the start call.
         auto [tx, rx] = chan::bounded<audio::CaptureChunk>(4);
         // The counter starts at 0 and the target below carries 0, so the two agree when the
         // follower starts.
         auto selection = std::make_shared<std::atomic<std::uint64_t>>(0);
         return text_of(MeetingBusMonitor::start(std::make_shared<std::atomic<std::uint64_t>>(0),
                                                 MeetingBusTarget{tx, {selection, 0}},
                                                 broken.context));
       },
       "meeting bus monitor exited during initialization"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.run(), row.text) << row.situation;
}

TEST(DeviceErrorTexts, LoggedFailures) {
  // Must exist before the calls whose log lines are checked; it also serves the RTC part further
  // down.
  log::LogCapture logs;
  BrokenContext broken("audio control thread: no memory");
  EXPECT_TRUE(physical_inputs_logged(broken.context).empty());
  EXPECT_TRUE(physical_outputs_logged(broken.context).empty());
  // One line for each of the two listings: a repeated failure is logged again, not merged with the
  // first.
  EXPECT_EQ(logs.texts_starting_with("VELSOR_DEVICES"),
            (std::vector<std::string>{"VELSOR_DEVICES audio control thread: no memory",
                                      "VELSOR_DEVICES audio control thread: no memory"}));

  // An owner whose thread stopped and cannot be started again: the old one is kept.
  BrokenContext owned("no");
  auto owner = velsor::testing::FakeRtcOwner::create();
  ASSERT_TRUE(install_rtc_audio(owner, owned.context));
  // A stopped owner makes the next rtc_audio_owner call try to replace it; restart_error decides
  // whether that attempt fails.
  owner->running = false;
  owner->restart_error =
      audio::RtcRefusal{audio::RtcRefusal::Kind::restart_failed, std::nullopt, "RTC_THREAD_START"};
  EXPECT_EQ(rtc_audio_owner(owned.context), owner);
  // The line joins the refusal's code with the failing layer's words in brackets. The library
  // result is nullopt here, so no number appears.
  EXPECT_EQ(logs.texts_starting_with("VELSOR_RTC_AUDIO"),
            std::vector<std::string>{
                "VELSOR_RTC_AUDIO idle_rebuild_failed=RTC_OWNER_RESTART (RTC_THREAD_START)"});
  // Once it can be started again, the new owner takes its place.
  owner->restart_error.reset();
  auto renewed = rtc_audio_owner(owned.context);
  ASSERT_NE(renewed, nullptr);
  EXPECT_NE(renewed, owner);
  // The renewed owner is running, so asking again returns the same one and does not build another.
  EXPECT_EQ(rtc_audio_owner(owned.context), renewed);
}

}  // namespace
}  // namespace velsor::devices
