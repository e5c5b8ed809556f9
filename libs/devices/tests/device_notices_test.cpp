// Every notice of the device layer that carries another notice or a device's name reads in one
// language throughout: an English text holds no Chinese words of ours and a Chinese text no
// English sentence of ours, however the notices are nested. The devices' own names pass as they
// are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory_settings_store.hpp"
#include "velsor/devices/audio_setup.hpp"
#include "velsor/devices/audio_sources.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/devices/followers.hpp"
#include "velsor/devices/hifi_format.hpp"
#include "velsor/devices/opening.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/devices/venue_devices.hpp"
#include "velsor/platform/audio_device_tree.hpp"
#include "velsor/platform/fake_endpoint_formats.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {
namespace {

using texts::Notice;
using texts::NoticeKind;
using namespace audio_sources;

// Device names as a server lists them: words of neither language, so that what is left of a
// text without them is the system's own words.
const std::vector<std::string> kNames = {"usb-mic-1",
                                         "usb-mic-2",
                                         "mic-id-3",
                                         "desk-speaker",
                                         "spk-9",
                                         "zoom",
                                         "/usr/bin/meet",
                                         "pa-context-failed"};

// Commands and programs a text tells a person to run, and the settings' keys it names, written as
// they are typed in either language.
const std::vector<std::string> kCommands = {"velsor-driver-setup install",
                                            "velsor-driver-setup remove",
                                            "pactl list short sources",
                                            "pavucontrol",
                                            "speak_render_id",
                                            "listen_capture_id"};

// The text with every device name and command taken out.
std::string without_names(std::string text) {
  std::vector<std::string> taken = kCommands;
  taken.insert(taken.end(), kNames.begin(), kNames.end());
  for (const auto& name : taken) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
      text.erase(at, name.size());
    }
  }
  return text;
}

// The code points of UTF-8 text.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(point);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// A Chinese character or a full-width punctuation mark.
bool chinese(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

bool has_chinese(std::string_view text) {
  for (const char32_t c : code_points(text)) {
    if (chinese(c)) return true;
  }
  return false;
}

// Two English words in a row: a piece of one of our English sentences.
bool has_english_words(std::string_view text) {
  int words = 0;
  std::size_t letters = 0;
  for (const char32_t c : code_points(text)) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) {
      ++letters;
      continue;
    }
    if (letters >= 2) {
      ++words;
    } else if (letters > 0 || (c != ' ' && c != ',')) {
      words = 0;
    }
    letters = 0;
    if (words >= 2) return true;
  }
  return words + (letters >= 2 ? 1 : 0) >= 2;
}

struct Case {
  std::string what;
  Notice notice;
};

// The labels the device lists show, each as the lists make it.
std::vector<Case> labels() {
  std::vector<Case> out;
  for (const MicSource& mic : std::vector<MicSource>{MicOff{},
                                                     MicDeviceByName{"usb-mic-1"},
                                                     MicDevice{"id-1", "usb-mic-1"},
                                                     MicMissingDevice{"id-2", "usb-mic-2"},
                                                     MicMissingDevice{"mic-id-3"}}) {
    out.push_back({"microphone " + mic_source_setting(mic), mic_source_notice(mic)});
  }
  for (const bool recommended : {true, false}) {
    for (const ListenSource& source :
         std::vector<ListenSource>{ListenOff{},
                                   ListenMeetingBus{},
                                   ListenSystem{},
                                   ListenApp{1, "/usr/bin/meet", "zoom", 7},
                                   ListenMissingApp{"/usr/bin/meet"}}) {
      out.push_back(
          {"listen " + listen_source_setting(source), listen_source_notice(source, recommended)});
    }
  }
  const std::vector<DeviceEntry> outputs = {{"spk-1", "desk-speaker", "spk-1", 48000}};
  for (const std::optional<std::string>& default_output :
       {std::optional<std::string>("spk-1"), std::optional<std::string>("gone")}) {
    auto choices = build_output_device_choices(outputs, default_output);
    (void)device_choice_index(choices, "uid:spk-9");
    for (const auto& choice : choices) out.push_back({"output " + choice.value, choice.label});
  }
  OutputStatus served;
  served.device_name = "desk-speaker";
  out.push_back({"output served", output_name_notice(served)});
  out.push_back({"output unavailable", output_name_notice(OutputStatus::unavailable())});
  return out;
}

// What the venue's device check tells the operator.
std::vector<Case> venue_problems() {
  const std::vector<DeviceEntry> inputs = {{"id-1", "usb-mic-1", "id-1", 48000}};
  const std::vector<DeviceEntry> outputs = {{"spk-1", "desk-speaker", "spk-1", 48000}};
  const auto listed = [](std::vector<DeviceEntry> entries) {
    return [entries]() -> audio::ControlResult<std::vector<DeviceEntry>> { return entries; };
  };
  const venue_session::DeviceLister unlisted =
      []() -> audio::ControlResult<std::vector<DeviceEntry>> {
    return audio::control_fail(audio::ControlFailure::Kind::server_unreachable,
                               "pa-context-failed");
  };
  struct Check {
    std::string input;
    std::vector<venue_session::VenueOutputDevice> speakers;
    bool listable = true;
  };
  std::vector<Case> out;
  for (const Check& check : {Check{"uid:usb-mic-2", {{"spk-1"}}},
                             Check{"uid:id-1", {{"spk-9"}}},
                             Check{"uid:id-1", {{"spk-1"}, {"spk-1"}}},
                             Check{"uid:id-1", {{"spk-1"}}, false}}) {
    auto checked = venue_session::check_devices_with(
        check.input, check.speakers, check.listable ? listed(inputs) : unlisted, listed(outputs));
    if (!checked) out.push_back({"venue " + check.input, checked.error()});
  }
  return out;
}

// The Hi-Fi Cable set-up's failures, each from a set-up run on an in-memory endpoint table. The
// system's words of a refused call are its code alone, as they are for a code the system does not
// describe.
std::vector<Case> hifi_setup_failures() {
  static const platform::ComApi com{[] { return 0; }, [] {}};
  const platform::ComFailure refused{static_cast<platform::HResult>(0x80010106), ""};
  const auto stereo = [](std::uint32_t rate, std::uint16_t channels = 2) {
    platform::WaveFormatBytes bytes(platform::kWaveFormatHeaderBytes, 0);
    const auto block = static_cast<std::uint16_t>(channels * 4);
    platform::write_wave_fields(
        bytes, {platform::kWaveFormatFloat, channels, rate, block * rate, block, 32, 0});
    return bytes;
  };
  struct Run {
    std::string what;
    std::uint16_t capture_channels = 2;
    std::string render_id = "usb-mic-1";
    std::optional<Notice> detect_error;
    std::optional<std::string> expected_render;
    // The detections from the second on find the cable not ready.
    bool changes = false;
    std::function<std::optional<platform::ComFailure>(const std::string&)> fail_when;
  };
  const auto fail_on = [refused](std::string call, int from = 1) {
    return [call, refused, from, n = 0](
               const std::string& c) mutable -> std::optional<platform::ComFailure> {
      if (c == call && ++n >= from) return refused;
      return std::nullopt;
    };
  };
  const std::vector<Run> runs = {
      {"an end missing", 2, "", std::nullopt, std::nullopt, false, {}},
      {"another cable than the one shown", 2, "usb-mic-1", std::nullopt, "usb-mic-2", false, {}},
      {"a mono end", 1, "usb-mic-1", std::nullopt, std::nullopt, false, {}},
      {"the cable changing meanwhile", 2, "usb-mic-1", std::nullopt, std::nullopt, true, {}},
      {"no detection",
       2,
       "usb-mic-1",
       Notice(NoticeKind::driver_identities_unreadable),
       std::nullopt,
       false,
       {}},
      {"a policy refused", 2, "usb-mic-1", std::nullopt, std::nullopt, false, fail_on("policy ")},
      {"a format unreadable",
       2,
       "usb-mic-1",
       std::nullopt,
       std::nullopt,
       false,
       fail_on("get_mix usb-mic-2")},
      {"a write and its restoration refused",
       2,
       "usb-mic-1",
       std::nullopt,
       std::nullopt,
       false,
       [fail = fail_on("set usb-mic-2"),
        again = fail_on("set usb-mic-1", 2)](const std::string& c) mutable {
         if (auto f = fail(c)) return f;
         return again(c);
       }},
  };
  std::vector<Case> out;
  for (const Run& run : runs) {
    platform::FakeEndpointFormats formats;
    formats.endpoints["usb-mic-1"] = {stereo(44100), stereo(44100), {}};
    formats.endpoints["usb-mic-2"] = {
        stereo(44100, run.capture_channels), stereo(44100, run.capture_channels), {}};
    formats.fail_when = run.fail_when;
    int detections = 0;
    HifiSetupEnvironment environment;
    environment.com = &com;
    environment.formats = &formats;
    environment.settle = std::chrono::milliseconds(0);
    environment.prime_run = std::chrono::milliseconds(0);
    environment.detect = [&]() -> DetectResult {
      if (run.detect_error) return std::unexpected(*run.detect_error);
      CableDetection detection;
      detection.listen_render_id = run.render_id;
      detection.listen_capture_id = "usb-mic-2";
      // Both ends listed as the table holds them now.
      for (const auto& [id, endpoint] : formats.endpoints) {
        const auto fields = platform::read_wave_fields(endpoint.device).value();
        detection.devices.push_back(
            {id, id, fields.rate, fields.channels, id == "usb-mic-1", false});
      }
      detection.listen_status =
          CableStatus::of(run.changes && ++detections > 1 ? CableStatus::Kind::not_ready
                                                          : CableStatus::Kind::ready);
      return detection;
    };
    std::optional<CableDetection> expected;
    if (run.expected_render) {
      expected.emplace();
      expected->listen_render_id = *run.expected_render;
      expected->listen_capture_id = "usb-mic-2";
    }
    auto configured = configure_hifi_cable(expected, environment);
    EXPECT_FALSE(configured) << run.what;
    if (!configured) out.push_back({"hifi set-up with " + run.what, configured.error()});
  }
  return out;
}

// What the routes refuse with, inside the notices the window shows them in: no cables
// registered reaches the virtual microphone's and the meeting bus's followers, an end found twice
// the installer's refusal.
std::vector<Case> route_refusals() {
  ControllerRegistry controllers([]() -> audio::ControlResult<audio::AudioController> {
    return audio::control_fail(audio::ControlFailure::Kind::server_unreachable,
                               "pa-context-failed");
  });
  RouteRegistry routes;
  platform::FakeDeviceTree tree;
  RtcAudioRegistry rtc;
  const DeviceContext context{&controllers, &routes, &tree, &rtc, {}};
  std::vector<Case> out;
  out.push_back({"no routes registered", routes.current_routes().error()});
  if (auto opened = open_speak_cable_output(audio::Playback::with_default_policy(480), context);
      !opened) {
    out.push_back({"virtual microphone without routes",
                   Notice(NoticeKind::virtual_mic_unavailable, {opened.error()})});
  }
  if (auto opened = open_meeting_bus_capture([](audio::CaptureChunk) {}, context); !opened) {
    out.push_back(
        {"meeting bus without routes", Notice(NoticeKind::source_unavailable, {opened.error()})});
  }
  const std::string name(kVirtualMicName);
  const std::vector<audio::AudioDevice> twice = {{"spk-1", name, 48000, 2, true, false},
                                                 {"usb-mic-1", name, 48000, 2, false, false},
                                                 {"usb-mic-2", name, 48000, 2, false, false}};
  if (auto found = speak_routes_from_cable_names(twice); !found) {
    out.push_back({"installer finding the Speak cable twice", found.error()});
  }
  return out;
}

// What the route rules and the resolution refuse with, each as the routes make it, alone (the
// status line of a refused detection or cable test) and inside the follower's notice of the route
// it stopped: the virtual microphone's for the Speak route, the meeting bus's for the Listen
// route.
std::vector<Case> route_rules() {
  const std::vector<audio::AudioDevice> inputs = {
      {"usb-mic-1", "usb-mic-1", 48000, 2, false, false},
      {"usb-mic-2", "usb-mic-2", 48000, 2, false, false},
      {"usb-mic-2", "usb-mic-2", 48000, 2, false, false}};
  const std::vector<audio::AudioDevice> outputs = {{"spk-1", "spk-1", 48000, 2, true, false},
                                                   {"spk-9", "spk-9", 48000, 2, true, false},
                                                   {"spk-9", "spk-9", 48000, 2, true, false}};
  struct Refused {
    std::string what;
    RouteResult<ResolvedRoute> got;
  };
  const std::vector<Refused> speak = {
      {"no pair", resolve_speak_route({"spk-1", "", "", ""}, inputs, outputs)},
      {"half a pair",
       resolve_speak_route({"spk-1", "usb-mic-1", "", "usb-mic-2"}, inputs, outputs)},
      {"a padded id", resolve_speak_route({" spk-1", "usb-mic-1", "", ""}, inputs, outputs)},
      {"an id used twice", resolve_speak_route({"spk-1", "spk-1", "", ""}, inputs, outputs)},
      {"no Speak route", resolve_speak_route({"", "", "spk-1", "usb-mic-1"}, inputs, outputs)},
      {"a render end gone", resolve_speak_route({"gone", "usb-mic-1", "", ""}, inputs, outputs)},
      {"a render end twice", resolve_speak_route({"spk-9", "usb-mic-1", "", ""}, inputs, outputs)},
  };
  const std::vector<Refused> listen = {
      {"no Listen route", resolve_listen_route({"spk-1", "usb-mic-1", "", ""}, inputs, outputs)},
      {"a capture end gone", resolve_listen_route({"", "", "spk-1", "mic-id-3"}, inputs, outputs)},
      {"a capture end twice",
       resolve_listen_route({"", "", "spk-1", "usb-mic-2"}, inputs, outputs)},
      {"a padded capture id",
       resolve_listen_route({"", "", "spk-1", "usb-mic-1\t"}, inputs, outputs)},
  };
  std::vector<Case> out;
  for (const auto& [refused, carrier] : {std::pair(&speak, NoticeKind::virtual_mic_unavailable),
                                         std::pair(&listen, NoticeKind::source_unavailable)}) {
    for (const Refused& r : *refused) {
      EXPECT_FALSE(r.got) << r.what;
      if (r.got) continue;
      out.push_back({"route with " + r.what, r.got.error()});
      out.push_back({texts::log_text(Notice(carrier)) + " of a route with " + r.what,
                     Notice(carrier, {r.got.error()})});
    }
  }
  // Settings that name one endpoint for both ends of the Speak cable: the detection applied is
  // refused as the registry refuses them.
  audio_setup::AudioSettings settings;
  settings.windows_audio = {"spk-1", "spk-1", "", ""};
  testing::MemoryStore store;
  RouteRegistry routes;
  if (auto applied = audio_setup::apply_detection(settings, CableDetection{}, store, routes);
      !applied) {
    out.push_back({"detection applied to settings naming an endpoint twice", applied.error()});
  }
  return out;
}

TEST(DeviceNotices, EveryLabelAndEveryNoticeThatCarriesOneReadsInOneLanguage) {
  std::vector<Case> cases = labels();
  const auto problems = venue_problems();
  EXPECT_EQ(problems.size(), 4u);
  cases.insert(cases.end(), problems.begin(), problems.end());
  // The notices a device label or another notice is passed into.
  const std::size_t labels_only = cases.size();
  for (std::size_t i = 0; i < labels_only; ++i) {
    for (const NoticeKind carrier : {NoticeKind::input_label,
                                     NoticeKind::output_label,
                                     NoticeKind::microphone_retrying,
                                     NoticeKind::output_unavailable,
                                     NoticeKind::source_unavailable}) {
      cases.push_back({std::string(texts::log_text(Notice(carrier))) + " of " + cases[i].what,
                       Notice(carrier, {cases[i].notice})});
    }
  }
  // What the cable detector says to check, inside the set-up page's detail and the installer's
  // refusal, as the detector hands it on.
  for (const Notice& check : {Notice(NoticeKind::cable_duplicate_drivers),
                              Notice(NoticeKind::cable_driver_not_started),
                              Notice(NoticeKind::cable_endpoints_ambiguous),
                              Notice(NoticeKind::cable_rates_differ, {44100, 48000})}) {
    const CableStatus status = CableStatus::attention(check);
    cases.push_back(
        {"cable detail " + texts::log_text(check), audio_setup::detail_status_notice(status)});
    cases.push_back({"installer refusal " + texts::log_text(check),
                     Notice(NoticeKind::install_cable_attention, {status.check})});
  }
  // What stops the microphone follower, inside the retry notice the window shows: the device
  // found twice or not at all as the follower's opening finds it, and a lost stream.
  const std::vector<DeviceEntry> twins = {{"usb-mic-1", "usb-mic-1", "usb-mic-1", 48000},
                                          {"usb-mic-1", "usb-mic-1", "usb-mic-1", 48000}};
  std::vector<Notice> refusals = {Notice(NoticeKind::microphone_interrupted)};
  for (const std::string selection : {"usb-mic-1", "uid:usb-mic-1", "uid:usb-mic-2", "mic-id-3"}) {
    if (auto refused = resolve_speak_input(selection, twins); !refused) {
      refusals.push_back(refused.error().notice);
    }
  }
  EXPECT_EQ(refusals.size(), 5u);
  for (const Notice& refusal : refusals) {
    cases.push_back({"microphone retrying after " + texts::log_text(refusal),
                     Notice(NoticeKind::microphone_retrying, {refusal})});
  }
  // Why no catalogue or detection was made, inside the notices the window shows it in.
  for (const Notice& why : {Notice(NoticeKind::driver_identities_unreadable),
                            Notice(NoticeKind::catalog_build_stopped),
                            Notice(NoticeKind::microphone_not_found, {"usb-mic-1"})}) {
    for (const NoticeKind carrier : {NoticeKind::catalog_refresh_failed,
                                     NoticeKind::detection_failed,
                                     NoticeKind::audio_setup_unavailable}) {
      cases.push_back({texts::log_text(Notice(carrier)) + " of " + texts::log_text(why),
                       Notice(carrier, {why})});
    }
  }
  // The Hi-Fi Cable set-up's failures as its callers log them, and the routes' refusals.
  const auto hifi = hifi_setup_failures();
  EXPECT_EQ(hifi.size(), 8u);
  cases.insert(cases.end(), hifi.begin(), hifi.end());
  const auto refusals_of_routes = route_refusals();
  EXPECT_EQ(refusals_of_routes.size(), 4u);
  cases.insert(cases.end(), refusals_of_routes.begin(), refusals_of_routes.end());
  const auto rules = route_rules();
  EXPECT_EQ(rules.size(), 23u);
  cases.insert(cases.end(), rules.begin(), rules.end());
  for (const std::string& name : {std::string("desk-speaker"), std::string("usb-mic-1")}) {
    cases.push_back(
        {"device disconnected " + name, Notice(NoticeKind::device_disconnected, {name})});
    cases.push_back({"output unavailable " + name, Notice(NoticeKind::output_unavailable, {name})});
    cases.push_back(
        {"virtual microphone " + name, Notice(NoticeKind::virtual_mic_unavailable, {name})});
  }
  // Why a listen source did not start, told by its kind whatever the lower layer said.
  using Start = audio_host::ListenStartFailure::Kind;
  for (const Start kind : {Start::process_unconfirmed,
                           Start::helper_not_started,
                           Start::helper_exited,
                           Start::audio_server_lost,
                           Start::meeting_bus_unavailable,
                           Start::meeting_bus_not_started}) {
    const Notice notice = listen_start_notice({kind, "capture helper exited during startup"});
    cases.push_back({"listen source not started: " + texts::log_text(notice), notice});
  }
  using List = audio_host::ProcessListFailure::Kind;
  for (const List kind : {List::too_long, List::unreadable, List::ended}) {
    const Notice notice = process_list_notice({kind, "audio process list ended"});
    cases.push_back({"application list: " + texts::log_text(notice), notice});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string english = texts::render(c.notice, true);
    const std::string chinese = texts::render(c.notice, false);
    EXPECT_FALSE(english.empty());
    EXPECT_FALSE(has_chinese(without_names(english))) << english;
    EXPECT_FALSE(has_english_words(without_names(chinese))) << chinese;
  }
}

// Each refusal of the RTC owner is told by a notice of its own, in the reader's language; the
// owner's code, the library's result and the failing layer's words never reach it.
TEST(DeviceNotices, EveryRtcRefusalHasANoticeOfItsOwn) {
  using Kind = audio::RtcRefusal::Kind;
  const std::pair<Kind, NoticeKind> cases[] = {
      {Kind::owner_closed, NoticeKind::rtc_audio_closed},
      {Kind::owner_failed, NoticeKind::rtc_audio_failed},
      {Kind::render_state, NoticeKind::rtc_playout_broken},
      {Kind::device_owner_busy, NoticeKind::rtc_devices_in_use},
      {Kind::input_already_open, NoticeKind::rtc_input_already_open},
      {Kind::output_already_open, NoticeKind::rtc_output_already_open},
      {Kind::device_missing, NoticeKind::rtc_device_missing},
      {Kind::device_list_failed, NoticeKind::rtc_device_list_failed},
      {Kind::device_select_failed, NoticeKind::rtc_device_select_failed},
      {Kind::device_switch_failed, NoticeKind::rtc_device_switch_failed},
      {Kind::capture_not_started, NoticeKind::rtc_capture_not_started},
      {Kind::restart_failed, NoticeKind::rtc_audio_not_restarted},
  };
  std::vector<std::string> shown;
  for (const auto& [kind, expected] : cases) {
    const audio::RtcRefusal refusal{kind, -7, "capture worker: no memory"};
    SCOPED_TRACE(refusal.text());
    const Notice notice = rtc_refusal_notice(refusal);
    EXPECT_EQ(notice, Notice(expected));
    const std::string english = texts::render(notice, true);
    const std::string chinese = texts::render(notice, false);
    EXPECT_FALSE(english.empty());
    EXPECT_FALSE(has_chinese(english)) << english;
    EXPECT_FALSE(chinese.empty());
    EXPECT_FALSE(has_english_words(chinese)) << chinese;
    for (const std::string& text : {english, chinese}) {
      EXPECT_EQ(text.find(audio::refusal_code(kind)), std::string::npos) << text;
      EXPECT_EQ(text.find("-7"), std::string::npos) << text;
      EXPECT_EQ(text.find("no memory"), std::string::npos) << text;
      shown.push_back(text);
    }
  }
  // No two kinds read alike.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
}

// The detectors themselves: what they must find and what they must let pass.
TEST(DeviceNotices, TheLanguageDetectorsFindAFragmentOfTheOtherLanguage) {
  EXPECT_TRUE(has_chinese("Selected microphone unavailable, retrying: 设备未连接 · "));
  EXPECT_TRUE(has_chinese("System default（speaker not found）"));
  EXPECT_FALSE(has_chinese("Device disconnected · "));
  EXPECT_TRUE(has_english_words("所选麦克风不可用，正在重试：Device disconnected · "));
  EXPECT_TRUE(has_english_words("系统默认 · speaker not found"));
  EXPECT_FALSE(has_english_words("系统默认 · VelsorMeetingBus（推荐）"));
  EXPECT_FALSE(has_english_words("设备未连接 · "));
}

}  // namespace
}  // namespace velsor::devices
