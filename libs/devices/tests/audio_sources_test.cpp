// Listen-source, microphone and output choices, and the source-control worker against the
// scripted stand-in host.
#include "velsor/devices/audio_sources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "velsor/core/log.hpp"

namespace velsor::devices::audio_sources {
namespace {

using namespace std::chrono_literals;
using audio_host::ProcessRow;
constexpr auto kBound = 20s;

std::vector<std::string> settings_of(const std::vector<ListenSource>& choices) {
  std::vector<std::string> out;
  for (const auto& c : choices) out.push_back(listen_source_setting(c));
  return out;
}

TEST(ListenChoices, FromProcessList) {
  const std::vector<ProcessRow> rows = {
      {"pid:10", "zoom", "/opt/Zoom/zoom", 5, true},
      {"pid:11", "Browser", "/usr/bin/browser", std::nullopt, false},
      {"pid:12", "BROWSER", "/usr/bin/BROWSER", 7, false},  // another program: paths keep case
      {"pid:99", "self", "/opt/velsor", 1, false},          // the own process
      {"pid:-3", "neg", "/bin/neg", 1, false},
      {"pid:0", "zero", "/bin/zero", 1, false},
      {"pid:x", "bad", "/bin/bad", 1, false},
      {"pid:4294967296", "big", "/bin/big", 1, false},
      {"tid:13", "other", "/bin/other", 1, false},
      {"pid:+14", "Alpha", "/bin/alpha", 1, false},
  };
  const auto choices = listen_source_choices_from(rows, 99, true);
  EXPECT_THAT(settings_of(choices),
              ::testing::ElementsAre("off",
                                     "meeting-bus",
                                     "system",
                                     "app:/bin/alpha",
                                     "app:/usr/bin/browser",
                                     "app:/usr/bin/BROWSER",
                                     "app:/opt/Zoom/zoom"));
  EXPECT_EQ(listen_source_label(choices[3]), "Alpha (14)");
  EXPECT_EQ(std::get<ListenApp>(choices[6]), (ListenApp{5, "/opt/Zoom/zoom", "zoom", 10}));
  EXPECT_THAT(settings_of(listen_source_choices_from({}, 1, false)),
              ::testing::ElementsAre("off", "system"));
}

// A program running as several processes (opened twice, or a parent and its helpers) is one
// choice, the process that started first, whichever order the list gives them in: the saved
// value names the program, so the program is offered and captured, never left out as if it
// were not running.
TEST(ListenChoices, AProgramRunningTwiceIsOfferedOnceByItsFirstProcess) {
  struct Case {
    std::string what;
    std::vector<ProcessRow> rows;
    std::uint32_t pid;
  };
  const std::vector<Case> cases = {
      {"the later process listed first",
       {{"pid:30", "meet", "/opt/meet", 900, false}, {"pid:31", "meet", "/opt/meet", 100, false}},
       31},
      {"the earlier process listed first",
       {{"pid:31", "meet", "/opt/meet", 100, false}, {"pid:30", "meet", "/opt/meet", 900, false}},
       31},
      {"three processes",
       {{"pid:40", "meet", "/opt/meet", 500, false},
        {"pid:41", "meet", "/opt/meet", 300, false},
        {"pid:42", "meet", "/opt/meet", 400, false}},
       41},
      {"started in the same tick: the lower id",
       {{"pid:52", "meet", "/opt/meet", 100, false}, {"pid:51", "meet", "/opt/meet", 100, false}},
       51},
      {"one start unknown: the one that can be captured",
       {{"pid:60", "meet", "/opt/meet", std::nullopt, false},
        {"pid:61", "meet", "/opt/meet", 900, false}},
       61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = c.rows;
    rows.push_back({"pid:20", "zoom", "/opt/Zoom/zoom", 5, false});
    auto choices = listen_source_choices_from(rows, 1, false);
    EXPECT_THAT(settings_of(choices),
                ::testing::ElementsAre("off", "system", "app:/opt/meet", "app:/opt/Zoom/zoom"));
    ASSERT_TRUE(std::holds_alternative<ListenApp>(choices[2]));
    EXPECT_EQ(std::get<ListenApp>(choices[2]).pid, c.pid);
    EXPECT_EQ(listen_source_choice_index(choices, "app:/opt/meet"), 2u);
    EXPECT_EQ(choices.size(), 4u);  // no placeholder beside it
  }
}

// Without the audio host there is nothing to list an application with, nor to capture the whole
// system: the choices are the ones that need no host, every time, never a failure.
TEST(ListenChoices, WithoutTheHostOnlyWhatNeedsNoHost) {
  RouteRegistry routes;  // no cable routes: no meeting bus either
  DeviceContext context;
  context.routes = &routes;
  // A file that is there but cannot be run counts as missing.
  const auto plain =
      std::filesystem::temp_directory_path() / ("velsor-plain-host-" + std::to_string(::getpid()));
  std::ofstream(plain) << "#!/bin/sh\n";
  std::filesystem::permissions(
      plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const std::string& host :
       {std::string(), std::string("/nowhere/velsor-audio-host"), plain.string()}) {
    SCOPED_TRACE(host);
    const audio_host::ApplicationList applications(host);
    auto choices = listen_source_choices(applications, 1, std::chrono::milliseconds(0), context);
    ASSERT_TRUE(choices.has_value()) << choices.error().words;
    EXPECT_THAT(settings_of(*choices), ::testing::ElementsAre("off"));
  }
  std::filesystem::remove(plain);
}

TEST(ListenChoices, IndexOfSavedValue) {
  struct Case {
    std::string saved;
    bool bus_listed;
    std::size_t index;
    std::optional<std::string> appended_label;
  };
  const std::vector<Case> cases = {
      {"system", true, 2, std::nullopt},
      {"app:/opt/Zoom/zoom", true, 3, std::nullopt},
      {"app:/usr/bin/browser", true, 4, "应用未运行 · /usr/bin/browser"},
      {"app:", true, 4, "应用未运行 · "},
      {"meeting-bus", false, 3, "会议扬声器 · VelsorMeetingBus（推荐）"},
      {"whatever", true, 1, std::nullopt},
      {"whatever", false, 1, std::nullopt},  // System, second in a list without the bus
      {"off", true, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto choices = listen_source_choices_from(
        {{"pid:10", "zoom", "/opt/Zoom/zoom", 5, true}}, 1, c.bus_listed);
    const std::size_t before = choices.size();
    EXPECT_EQ(listen_source_choice_index(choices, c.saved), c.index) << c.saved;
    if (c.appended_label) {
      ASSERT_EQ(choices.size(), before + 1) << c.saved;
      EXPECT_EQ(listen_source_label(choices.back()), *c.appended_label);
    } else {
      EXPECT_EQ(choices.size(), before) << c.saved;
    }
  }
}

TEST(MicChoices, IndexOfSavedValue) {
  const std::vector<DeviceEntry> inputs = {
      {"a", "Desk mic", "a", 48000}, {"b", "Twin", "b", 48000}, {"c", "Twin", "c", 48000}};
  struct Case {
    std::string saved;
    std::optional<std::string> default_id;
    std::size_t index;
    std::optional<std::string> appended_label;
  };
  const std::vector<Case> cases = {
      {"off", "a", 0, std::nullopt},
      {"default", "b", 2, std::nullopt},
      {"default", std::nullopt, 4, "系统默认 · 未找到设备"},
      {"default", "gone", 4, "系统默认 · 未找到设备"},
      {"uid:c", std::nullopt, 3, std::nullopt},
      {"uid:zz", std::nullopt, 4, "设备未连接 · 已保存的设备"},
      {"device:Desk mic", std::nullopt, 1, std::nullopt},
      {"device:Twin", std::nullopt, 4, "设备未连接 · Twin"},
      {"device:None", std::nullopt, 4, "设备未连接 · None"},
      {"junk", std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto choices = microphone_choices_from(inputs);
    EXPECT_EQ(mic_source_choice_index(choices, c.saved, c.default_id), c.index) << c.saved;
    if (c.appended_label) {
      ASSERT_EQ(choices.size(), 5u) << c.saved;
      EXPECT_EQ(mic_source_label(choices.back()), *c.appended_label);
      EXPECT_EQ(mic_source_setting(choices.back()), c.saved);
    } else {
      EXPECT_EQ(choices.size(), 4u) << c.saved;
    }
  }
}

TEST(OutputChoices, RowsIndexAndPlaceholders) {
  const std::vector<DeviceEntry> outputs = {{"s1", "Speakers", "s1", 48000},
                                            {"s2", "Headphones", "s2", 48000}};
  using Shown = std::pair<std::string, std::string>;
  const auto shown = [](const DeviceChoice& choice, bool english) {
    return Shown(choice.value, texts::render(choice.label, english));
  };
  auto choices = build_output_device_choices(outputs, std::string("s2"));
  EXPECT_EQ(shown(choices[0], false), Shown("default", "系统默认 · Headphones"));
  EXPECT_EQ(shown(choices[0], true), Shown("default", "System default · Headphones"));
  EXPECT_EQ(shown(choices[1], true), Shown("uid:s1", "Speakers"));
  const auto missing = build_output_device_choices(outputs, std::string("gone"))[0];
  EXPECT_EQ(texts::render(missing.label, false), "系统默认（未找到扬声器）");
  EXPECT_EQ(texts::render(missing.label, true), "System default (speaker not found)");
  EXPECT_EQ(device_choice_index(choices, "default"), 0u);
  EXPECT_EQ(device_choice_index(choices, "uid:s2"), 2u);
  EXPECT_EQ(device_choice_index(choices, "uid:"), 0u);
  EXPECT_EQ(choices.size(), 3u);
  EXPECT_EQ(device_choice_index(choices, "uid:old"), 3u);
  EXPECT_EQ(shown(choices.back(), false), Shown("uid:old", "设备未连接 · 已保存的设备"));
  EXPECT_EQ(shown(choices.back(), true), Shown("uid:old", "Device disconnected · Saved device"));
}

// The lists show the device layer's own words in the reader's language and a device's own name
// as it is, even a name that reads like one of those words.
TEST(MicrophoneChoices, LabelsInBothLanguagesNamesAsTheyAre) {
  struct Case {
    MicSource source;
    const char* chinese;
    const char* english;
  };
  const std::vector<Case> cases = {
      {MicOff{}, "关闭", "Off"},
      {MicDevice{"d", "Desk microphone"}, "Desk microphone", "Desk microphone"},
      {MicDevice{"d", "关闭"}, "关闭", "关闭"},
      {MicDevice{"d", "设备未连接 · desk"}, "设备未连接 · desk", "设备未连接 · desk"},
      {MicDevice{"d", ""}, "", ""},
      {MicMissingDevice{"usb"}, "设备未连接 · 已保存的设备", "Device disconnected · Saved device"},
      {MicMissingDevice{"usb", "USB microphone"},
       "设备未连接 · USB microphone",
       "Device disconnected · USB microphone"},
      {MicSystemDefault{}, "系统默认 · 未找到设备", "System default · Unavailable"},
      {MicDeviceByName{"Twin"}, "设备未连接 · Twin", "Device disconnected · Twin"},
      {MicDeviceByName{""}, "设备未连接 · 已保存的设备", "Device disconnected · Saved device"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts::render(mic_source_notice(c.source), false), c.chinese) << c.chinese;
    EXPECT_EQ(texts::render(mic_source_notice(c.source), true), c.english) << c.chinese;
    EXPECT_EQ(mic_source_label(c.source), c.chinese);
  }
}

// A saved device the server no longer lists keeps the name the person knew it by, from the
// listing before (its own name there, or what its placeholder kept); when no listing of this run
// named it, a saved device's neutral name, never the server's internal name for it.
TEST(MissingDevices, AreNamedAsTheyWereLastListed) {
  const std::vector<MicSource> listed_before = {MicOff{}, MicDevice{"desk_mic", "Microphone"}};
  const std::vector<MicSource> missing_before = {MicOff{},
                                                 MicMissingDevice{"desk_mic", "Microphone"}};
  struct MicCase {
    const char* name;
    std::vector<MicSource> known;
    const char* english;
  };
  for (const auto& c : std::vector<MicCase>{
           {"listed before", listed_before, "Device disconnected · Microphone"},
           {"missing twice in a row", missing_before, "Device disconnected · Microphone"},
           {"never listed in this run", {}, "Device disconnected · Saved device"},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<MicSource> now = {MicOff{}, MicDevice{"headset", "Headset"}};
    const auto index = mic_source_choice_index(now, "uid:desk_mic", std::nullopt, c.known);
    ASSERT_EQ(index, 2u);
    EXPECT_EQ(texts::render(mic_source_notice(now[index]), true), c.english);
    EXPECT_EQ(mic_source_setting(now[index]), "uid:desk_mic") << "the setting stays the id";
  }

  const std::vector<DeviceChoice> outputs_before = {
      {"default", texts::Notice(texts::NoticeKind::default_speaker_missing)},
      {"uid:phones", texts::verbatim_notice("USB Headphones")}};
  struct OutputCase {
    const char* name;
    std::vector<DeviceChoice> known;
    const char* english;
  };
  for (const auto& c : std::vector<OutputCase>{
           {"listed before", outputs_before, "Device disconnected · USB Headphones"},
           {"never listed in this run", {}, "Device disconnected · Saved device"},
       }) {
    SCOPED_TRACE(c.name);
    auto now = build_output_device_choices({}, std::nullopt);
    const auto index = device_choice_index(now, "uid:phones", c.known);
    ASSERT_EQ(index, 1u);
    EXPECT_EQ(texts::render(now[index].label, true), c.english);
    // The next listing still misses it: the placeholder keeps the name.
    auto later = build_output_device_choices({}, std::nullopt);
    EXPECT_EQ(texts::render(later[device_choice_index(later, "uid:phones", now)].label, true),
              c.english);
  }
}

TEST(OutputChoices, ExcludeUsedSpeakers) {
  const std::vector<DeviceEntry> devices = {{"s1", "One", "s1", 48000}, {"s2", "Two", "s2", 48000}};
  const auto choices = build_output_device_choices(devices, std::string("s1"));
  const auto values = [](const std::vector<DeviceChoice>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.value);
    return out;
  };
  // s1 is used elsewhere: both "default" (resolving to s1) and "uid:s1" go.
  EXPECT_THAT(values(exclude_used_speakers(choices, "uid:s2", devices, "s1", {"s1"})),
              ::testing::ElementsAre("uid:s2"));
  // The output's own value stays even when used elsewhere.
  EXPECT_THAT(values(exclude_used_speakers(choices, "uid:s1", devices, "s1", {"s1"})),
              ::testing::ElementsAre("uid:s1", "uid:s2"));
  // An id in use that no present device has keeps its row.
  const std::vector<DeviceChoice> ghost = {{"uid:gone", texts::verbatim_notice("gone")}};
  EXPECT_EQ(exclude_used_speakers(ghost, "x", devices, std::nullopt, {"gone"}).size(), 1u);
  // Without a default id, "default" resolves to nothing and stays.
  EXPECT_THAT(values(exclude_used_speakers(choices, "x", devices, std::nullopt, {"s1", "s2"})),
              ::testing::ElementsAre("default"));
}

TEST(PublishSourceState, DropsSupersededAndUnchangedStates) {
  auto shared = std::make_shared<Guarded<SourceState>>();
  std::atomic<std::uint64_t> selection{2};
  SourceState old_one;
  old_one.generation = 1;
  old_one.ready = true;
  publish_source_state(shared, selection, old_one);
  EXPECT_EQ(shared->lock()->revision, 0u);
  SourceState current;
  current.selection = ListenSystem{};
  current.generation = 2;
  publish_source_state(shared, selection, current);
  publish_source_state(shared, selection, current);
  EXPECT_EQ(shared->lock()->revision, 1u);
  current.error = texts::reason_notice("x");
  publish_source_state(shared, selection, current);
  EXPECT_EQ(shared->lock()->revision, 2u);
  current.selection = ListenApp{1, "/a", "a", 3};
  publish_source_state(shared, selection, current);
  EXPECT_EQ(shared->lock()->revision, 3u);
}

// The stand-in host's script for the hosts started while it lives.
class HostScript {
 public:
  explicit HostScript(const std::string& steps) {
    ::setenv("VELSOR_FAKE_HOST_SCRIPT", steps.c_str(), 1);
  }
  ~HostScript() { ::unsetenv("VELSOR_FAKE_HOST_SCRIPT"); }
};

class CountingSink final : public audio_host::TapSink {
 public:
  audio_host::SendOutcome try_send(audio_host::CapturedFrame, const audio::SharedCounter& gate,
                                   std::uint64_t expected) override {
    return gate->load() == expected ? audio_host::SendOutcome::sent
                                    : audio_host::SendOutcome::stale;
  }
  std::uint64_t listen_generation() override { return 0; }
  void stop_listen_if_current(std::uint64_t) override { ++stops; }
  void notice_capture_interrupted(std::uint64_t) override {}
  void notice_missing_permission(std::uint64_t) override {}
  void notice_capture_failed(std::uint64_t, std::string) override {}
  std::atomic<int> stops{0};
};

class FakeBus final : public audio_host::ListenBusFollower {
 public:
  explicit FakeBus(std::shared_ptr<Guarded<MeetingBusStatus>> status)
      : status_(std::move(status)) {}
  MeetingBusStatus status() const override { return *status_->lock(); }

 private:
  std::shared_ptr<Guarded<MeetingBusStatus>> status_;
};

struct ControlFixture {
  ControlFixture() {
    bus_status->lock()->ready = true;
    SourceControlContext context{
        VELSOR_FAKE_AUDIO_HOST,
        sink,
        [this](audio::SharedCounter,
               std::uint64_t) -> Result<std::unique_ptr<audio_host::ListenBusFollower>> {
          ++bus_starts;
          return std::unique_ptr<audio_host::ListenBusFollower>(new FakeBus(bus_status));
        }};
    auto spawned = SourceControl::spawn(std::move(context), ListenOff{});
    EXPECT_TRUE(spawned.has_value());
    if (spawned) control = std::move(*spawned);
  }
  // Waits until the published state satisfies `done`.
  template <class Fn>
  SourceState wait_for(Fn done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    SourceState s = control->snapshot();
    while (!done(s) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      s = control->snapshot();
    }
    return s;
  }

  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::shared_ptr<Guarded<MeetingBusStatus>> bus_status =
      std::make_shared<Guarded<MeetingBusStatus>>();
  std::atomic<int> bus_starts{0};
  std::unique_ptr<SourceControl> control;
};

TEST(SourceControl, AppliesSelectionsAndStopsTheSource) {
  HostScript script("outloop:0000");
  ControlFixture f;
  ASSERT_TRUE(f.control);
  EXPECT_EQ(f.control->snapshot().generation, 0u);
  auto g = f.control->request_source_selection(ListenSystem{});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(*g, 1u);
  auto s = f.wait_for([](const SourceState& s) { return s.ready; });
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.selection, ListenSource(ListenSystem{}));

  // Off and a missing application start nothing: the pending state is already the applied one.
  for (const auto& [choice, generation] : std::vector<std::pair<ListenSource, std::uint64_t>>{
           {ListenOff{}, 2}, {ListenMissingApp{"/x"}, 3}}) {
    ASSERT_EQ(f.control->request_source_selection(choice), generation);
    s = f.wait_for([&](const SourceState& s) { return s.generation == generation; });
    EXPECT_FALSE(s.ready);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(s.selection, choice);
  }
  // The stopped host was no failure of the source: no Stop was sent for it.
  EXPECT_EQ(f.sink->stops.load(), 0);
}

TEST(SourceControl, AHostThatDiesIsPublishedAsInterrupted) {
  HostScript script("sleep:300;out:00000000;exit:0");
  ControlFixture f;
  ASSERT_TRUE(f.control->request_source_selection(ListenSystem{}).has_value());
  auto s = f.wait_for([](const SourceState& s) { return s.status_revision == 1; });
  EXPECT_EQ(s.error, kHelperFailed);
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(f.sink->stops.load(), 1);
}

// A host that ends because the audio server went away is told as that, on the code its error
// event carries: the advice to choose the source again or check permissions would send a person
// the wrong way. Any other error event keeps the usual failure.
TEST(SourceControl, AHostThatLostTheAudioServerIsPublishedAsTheServersGoing) {
  // The last one's output ends a moment before its event is read, as two pipes read apart can
  // show them: the failure is still told by its cause. Each host runs a moment before it fails,
  // so that its start has handed it over: one that ends before that is told by its start alone.
  const std::vector<std::pair<std::string, texts::Notice>> cases = {
      {R"(sleep:300;out:00000000;)"
       R"(err:{"code":"audio_server_lost","event":"error","message":"x"};exit:1)",
       kHelperServerLost},
      {R"(sleep:300;out:00000000;)"
       R"(err:{"code":"capture_failed","event":"error","message":"x"};exit:1)",
       kHelperFailed},
      {R"(sleep:300;out:00000000;closeout;sleep:100;)"
       R"(err:{"code":"audio_server_lost","event":"error","message":"x"};exit:1)",
       kHelperServerLost},
  };
  for (const auto& [steps, told] : cases) {
    SCOPED_TRACE(steps);
    HostScript script(steps);
    ControlFixture f;
    ASSERT_TRUE(f.control->request_source_selection(ListenSystem{}).has_value());
    auto s = f.wait_for([&](const SourceState& s) { return s.status_revision == 1; });
    EXPECT_EQ(s.error, told);
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.status_revision, 1u);
  }
}

TEST(SourceControl, AProcessWithoutStartTimeIsAnError) {
  ControlFixture f;
  ASSERT_TRUE(f.control->request_source_selection(ListenApp{std::nullopt, "/a", "a", 4}));
  auto s = f.wait_for([](const SourceState& s) { return s.error.has_value(); });
  EXPECT_EQ(s.error, texts::Notice(texts::NoticeKind::listen_app_unconfirmed));
  EXPECT_FALSE(s.ready);
}

// A source that does not start shows the notice of what went wrong in the window's language;
// the words of the host, of the system or of the follower go to the log only.
TEST(SourceControl, ASourceThatDoesNotStartShowsTheNoticeOfItsKind) {
  using Follower = Result<std::unique_ptr<audio_host::ListenBusFollower>>;
  const BusFollowerStarter refused = [](audio::SharedCounter, std::uint64_t) -> Follower {
    return fail("meeting bus monitor: Resource temporarily unavailable");
  };
  struct Case {
    const char* what;
    std::string host_path;
    BusFollowerStarter start_meeting_bus;
    ListenSource choice;
    std::string chinese;
    std::string english;
    std::string logged;  // the lower layer's words, as the log keeps them
  };
  const std::string missing_host = "/nonexistent/velsor-audio-host";
  const Case cases[] = {
      {"an application listed without its start time",
       VELSOR_FAKE_AUDIO_HOST,
       refused,
       ListenApp{std::nullopt, "/usr/bin/meet", "meet", 4},
       "无法确认所选应用，请刷新应用列表后重新选择",
       "The chosen application could not be confirmed; refresh the list and choose it again",
       "Windows process identity is missing; refresh the list"},
      {"a capture host that cannot be run",
       missing_host,
       refused,
       ListenSystem{},
       "无法启动音频采集，请重新选择来源；如仍失败，请重新启动 Velsor",
       "Audio capture could not start; choose the source again, and restart Velsor if it still "
       "fails",
       missing_host + ": No such file or directory"},
      {"the meeting speakers without a follower",
       VELSOR_FAKE_AUDIO_HOST,
       nullptr,
       ListenMeetingBus{},
       "此次运行无法采集会议扬声器，请改选系统或应用音频",
       "The meeting speakers cannot be captured in this run; choose system or app audio instead",
       "meeting bus monitor: not available"},
      {"a follower that does not start",
       VELSOR_FAKE_AUDIO_HOST,
       refused,
       ListenMeetingBus{},
       "无法开始采集会议扬声器，请重新检测虚拟声卡后重试",
       "Capture of the meeting speakers could not start; detect the virtual cables again and try "
       "again",
       "meeting bus monitor: Resource temporarily unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log::LogCapture log;
    auto spawned = SourceControl::spawn(
        SourceControlContext{c.host_path, std::make_shared<CountingSink>(), c.start_meeting_bus},
        ListenOff{});
    ASSERT_TRUE(spawned.has_value());
    ASSERT_TRUE((*spawned)->request_source_selection(c.choice).has_value());
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    SourceState s = (*spawned)->snapshot();
    while (!s.error && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      s = (*spawned)->snapshot();
    }
    ASSERT_TRUE(s.error.has_value());
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(texts::render(*s.error, false), c.chinese);
    EXPECT_EQ(texts::render(*s.error, true), c.english);
    EXPECT_EQ(log.texts_starting_with("VELSOR_SOURCE_START"),
              std::vector<std::string>{"VELSOR_SOURCE_START selection=1 failed: " + c.logged});
  }
}

// A host that ends while it starts (how soon it ends decides whether its start sees it, so no
// scripted host shows it reliably) has a notice of its own, without the exit status.
TEST(SourceControl, AHostThatEndsWhileItStartsIsToldByItsOwnNotice) {
  const texts::Notice notice =
      listen_start_notice({audio_host::ListenStartFailure::Kind::helper_exited,
                           "capture helper exited during startup: exit status: 3"});
  EXPECT_EQ(texts::render(notice, false), "音频采集在启动时停止，请重新选择来源或检查权限");
  EXPECT_EQ(texts::render(notice, true),
            "Audio capture stopped while starting; choose the source again or check permissions");
  // One that ended because the audio server went away is told as that, as a running one is.
  EXPECT_EQ(listen_start_notice({audio_host::ListenStartFailure::Kind::audio_server_lost,
                                 "capture helper exited during startup: exit status: 1"}),
            kHelperServerLost);
}

// A host not started because the system refused its reader thread says what the refusal means
// in the window's language, not that the source should be chosen again.
TEST(SourceControl, AHostWhoseReaderThreadIsRefusedSaysWhy) {
  const texts::Notice notice = listen_start_notice(
      {audio_host::ListenStartFailure::Kind::helper_not_started,
       "capture helper reader could not start: Resource temporarily unavailable",
       ThreadRefusal{EAGAIN, "Resource temporarily unavailable"}});
  EXPECT_EQ(texts::render(notice, false),
            "无法启动后台任务：系统允许的线程或进程数已用完，请关闭一些程序后重试");
  EXPECT_EQ(texts::render(notice, true),
            "Could not start a background task: The system's limit on threads and processes has "
            "been reached; close some programs and try again");
}

TEST(SourceControl, MirrorsTheMeetingBusFollower) {
  ControlFixture f;
  ASSERT_TRUE(f.control->request_source_selection(ListenMeetingBus{}).has_value());
  auto s = f.wait_for([](const SourceState& s) { return s.generation == 1 && s.ready; });
  EXPECT_TRUE(s.ready);
  {
    auto bus = f.bus_status->lock();
    bus->ready = false;
    bus->error = texts::Notice(texts::NoticeKind::meeting_bus_endpoint_lost);
    bus->version = 5;
  }
  s = f.wait_for([](const SourceState& s) { return s.status_revision == 5; });
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.error, texts::Notice(texts::NoticeKind::meeting_bus_endpoint_lost));
  // Back, its stream open before and after its audio comes.
  for (const bool delivering : {false, true}) {
    {
      auto bus = f.bus_status->lock();
      bus->ready = true;
      bus->delivering = delivering;
      bus->error.reset();
      bus->version += 1;
    }
    const std::uint64_t version = f.bus_status->lock()->version;
    s = f.wait_for([&](const SourceState& s) { return s.status_revision == version; });
    EXPECT_TRUE(s.ready);
    EXPECT_EQ(s.delivering, delivering);
    EXPECT_FALSE(s.error);
  }
  EXPECT_EQ(f.bus_starts.load(), 1);
}

}  // namespace
}  // namespace velsor::devices::audio_sources
