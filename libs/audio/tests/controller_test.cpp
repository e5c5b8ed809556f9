// The control thread, device enumeration and stream opening, driven through a fake libcubeb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "stream.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/fake_cubeb.hpp"

namespace velsor::audio {
namespace {

using fake::FakeCubeb;
using fake::FakeDevice;
using test::wait_until;
using ::testing::HasSubstr;

FakeDevice dev(std::string id, std::string name, std::uint32_t rate = 48000,
               std::uint32_t channels = 2) {
  FakeDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.rate = rate;
  d.max_channels = channels;
  return d;
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeCubeb::com_result() = 0;
    FakeCubeb::com_throws() = false;
  }
  void TearDown() override { FakeCubeb::com_throws() = false; }

  AudioBackend backend() {
    AudioBackend b;
    b.cubeb = &FakeCubeb::api();
    b.com = &FakeCubeb::com();
    b.start_watch = watch.starter();
    b.env = &env;
    return b;
  }
  AudioController spawn() {
    auto controller = AudioController::spawn_with(backend());
    EXPECT_TRUE(controller) << controller.error();
    return std::move(*controller);
  }
  std::shared_ptr<Playback> playback() { return Playback::with_default_policy(48000); }

  // An audio server that goes away and comes back, on a clock of the test's: while it is up a
  // context made on it lists `mics`, and a watch started on it hears it.
  struct RestartingServer {
    ManualClock clock;
    std::atomic<bool> up{true};
    std::atomic<int> contexts_tried{0};
    std::atomic<int> watch_starts{0};
  };
  AudioBackend restarting_backend(RestartingServer& server, const std::vector<FakeDevice>& mics) {
    cubeb.set_devices(mics, {});
    cubeb.before_init = [this, &server, mics] {
      ++server.contexts_tried;
      if (server.up) cubeb.set_devices(mics, {});
    };
    AudioBackend b = backend();
    b.clock = &server.clock;
    b.start_watch =
        [this, &server, inner = watch.starter()](
            std::function<void()> on_change) -> Result<std::unique_ptr<platform::DeviceWatch>> {
      ++server.watch_starts;
      if (!server.up) return fail("connection refused");
      watch.connected->store(true);
      return inner(std::move(on_change));
    };
    return b;
  }
  // The server goes: no context reaches it and lists are empty.
  void server_goes(RestartingServer& server) {
    server.up = false;
    cubeb.init_result = CUBEB_ERROR;
    cubeb.set_devices({}, {});
  }
  void server_comes_back(RestartingServer& server) {
    cubeb.init_result = CUBEB_OK;
    server.up = true;
  }

  FakeCubeb cubeb;
  fake::FakeWatch watch;
  MapEnv env;
};

bool control_thread_alive() {
  for (const auto& name : live_thread_names()) {
    if (name == "velsor-audio-control") return true;
  }
  return false;
}

TEST_F(ControllerTest, StartUpFailuresEndTheThreadAndNameTheCause) {
  struct Case {
    std::int32_t com;
    int init;
    const char* text;
  };
  const Case cases[] = {
      {static_cast<std::int32_t>(0x80004005u),
       CUBEB_OK,
       "COM MTA initialization failed: 0x80004005"},
      {1, CUBEB_ERROR, "cubeb context: Error"},
      {0, CUBEB_ERROR_INVALID_FORMAT, "cubeb context: InvalidFormat"},
      {1, CUBEB_ERROR_INVALID_PARAMETER, "cubeb context: InvalidParameter"},
      {0, CUBEB_ERROR_NOT_SUPPORTED, "cubeb context: NotSupported"},
      {0, CUBEB_ERROR_DEVICE_UNAVAILABLE, "cubeb context: DeviceUnavailable"},
      {0, -42, "cubeb context: Error"},
  };
  for (const Case& c : cases) {
    FakeCubeb::com_result() = c.com;  // 1: the apartment was entered already, still success
    cubeb.init_result = c.init;
    auto controller = AudioController::spawn_with(backend());
    ASSERT_FALSE(controller);
    EXPECT_EQ(controller.error().text(), c.text);
    // An answered failure is joined before spawn returns.
    EXPECT_FALSE(control_thread_alive());
  }
}

TEST_F(ControllerTest, AThreadThatEndsWithoutAnsweringIsReported) {
  FakeCubeb::com_throws() = true;
  log::LogCapture logs;
  auto controller = AudioController::spawn_with(backend());
  ASSERT_FALSE(controller);
  EXPECT_EQ(controller.error().text(), "audio control thread exited");
  // The thread has finished, its failure line included, before spawn returns: nothing of it
  // runs on while the caller (or the process) goes on.
  EXPECT_FALSE(control_thread_alive());
  EXPECT_THAT(
      logs.texts(),
      ::testing::Contains("VELSOR_THREAD name=velsor-audio-control panicked: apartment broke"));
}

TEST_F(ControllerTest, StartsOnThePulseBackendAndLogsIt) {
  log::LogCapture logs;
  {
    auto controller = spawn();
    EXPECT_EQ(cubeb.requested_backend, "pulse");
    EXPECT_TRUE(cubeb.context_alive());
  }
  EXPECT_THAT(logs.texts(), ::testing::Contains("VELSOR_AUDIO backend=pulse binding=0.38.0"));
  EXPECT_FALSE(cubeb.context_alive());
  EXPECT_FALSE(control_thread_alive());
}

// The stream library falls back to another back end when the server's fails (a server that did
// not answer within libpulse's own time-out): the controller takes none but the server's.
TEST_F(ControllerTest, AContextOnAnotherBackendIsRefused) {
  cubeb.backend = "alsa";
  auto controller = AudioController::spawn_with(backend());
  ASSERT_FALSE(controller);
  EXPECT_EQ(controller.error().text(), "cubeb context: Error");
  EXPECT_FALSE(cubeb.context_alive());
  EXPECT_FALSE(control_thread_alive());
}

// A server that does not answer holds the stream library's start-up: the thread still starting
// after the limit is the controller, whose requests fail at once until it has started, and
// which answers once the server does. No second start waits behind the same server.
TEST_F(ControllerTest, AStartHeldPastTheLimitAnswersOnceTheServerDoes) {
  std::promise<void> answers;
  std::shared_future<void> answered = answers.get_future().share();
  std::atomic<int> starts{0};
  cubeb.before_init = [answered, &starts] {
    ++starts;
    answered.wait();
  };
  cubeb.set_devices({dev("mic", "Microphone")}, {});
  log::LogCapture logs;
  auto controller = AudioController::spawn_with(backend());
  ASSERT_TRUE(controller) << controller.error();
  EXPECT_THAT(logs.texts(),
              ::testing::Contains("VELSOR_AUDIO control thread not started within 8 s: the audio "
                                  "server is not responding"));
  EXPECT_FALSE(controller->failed_to_start());
  const auto asked = std::chrono::steady_clock::now();
  auto listed = controller->enumerate_devices(false);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(),
            "audio controller did not answer: the audio server is not responding");

  answers.set_value();
  EXPECT_TRUE(wait_until([&] { return controller->enumerate_devices(false).has_value(); }));
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(controller->failed_to_start());
}

// The whole process stops while a job is under way (a laptop's lid closed over the program) for
// longer than a caller waits for its answer. The audio server took no time meanwhile: the caller
// counts only the time the process ran and takes the answer that comes once it runs again.
TEST_F(ControllerTest, AStopOfTheWholeProcessIsNoTimeTheServerTookToAnswer) {
  using namespace std::chrono_literals;
  constexpr time_t kStoppedSeconds = 9;  // past the caller's 8 s
  cubeb.set_devices({dev("mic", "Microphone")}, {});
  auto controller = spawn();
  std::atomic<pid_t> waker{0};
  cubeb.before_enumerate = [&waker] {
    // The child says when the process runs again. Watching for a sleep of the job's that the
    // stop overran missed a stop that landed before the first sleep began (a loaded machine
    // schedules the child first), and the job then never went on.
    int continued[2];
    if (::pipe(continued) != 0) return;
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
      // Only calls a signal handler could make, between a fork and the end of a threaded process.
      (void)::kill(self, SIGSTOP);
      timespec left{kStoppedSeconds, 0};
      while (::nanosleep(&left, &left) != 0) {}
      (void)::kill(self, SIGCONT);
      const char ran = 1;
      (void)::write(continued[1], &ran, 1);
      ::_exit(0);
    }
    ::close(continued[1]);
    waker = child;
    if (child > 0) {
      // The job goes on once the process runs again, and needs a moment more before it answers.
      char ran = 0;
      while (::read(continued[0], &ran, 1) < 0 && errno == EINTR) {}
      std::this_thread::sleep_for(200ms);
    }
    ::close(continued[0]);
  };
  log::LogCapture logs;
  auto listed = controller.enumerate_devices(false);
  ASSERT_GT(waker.load(), 0) << "the stop did not begin";
  ::waitpid(waker.load(), nullptr, 0);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_THAT(logs.texts(), ::testing::Not(::testing::Contains(HasSubstr("not responding"))));
}

// A start held past the limit that then fails leaves a controller that never answers: it says so,
// so that its owner starts another.
TEST_F(ControllerTest, AStartHeldPastTheLimitThatFailsIsReported) {
  std::promise<void> answers;
  std::shared_future<void> answered = answers.get_future().share();
  cubeb.before_init = [answered] { answered.wait(); };
  cubeb.init_result = CUBEB_ERROR;
  auto controller = AudioController::spawn_with(backend());
  ASSERT_TRUE(controller) << controller.error();
  EXPECT_FALSE(controller->failed_to_start());
  answers.set_value();
  EXPECT_TRUE(wait_until([&] { return controller->failed_to_start(); }));
  EXPECT_TRUE(wait_until([] { return !control_thread_alive(); }));
}

TEST_F(ControllerTest, EnumerationKeepsEnabledDevicesInOrder) {
  FakeDevice unplugged = dev("gone", "Gone");
  unplugged.state = CUBEB_DEVICE_STATE_UNPLUGGED;
  FakeDevice disabled = dev("off", "Off");
  disabled.state = CUBEB_DEVICE_STATE_DISABLED;
  FakeDevice voice = dev("voice", "Voice");
  voice.preferred = CUBEB_DEVICE_PREF_VOICE;
  FakeDevice main = dev("main", "Main", 44100, 6);
  main.preferred = CUBEB_DEVICE_PREF_ALL;
  FakeDevice nameless = dev("bare", "", 0, 1);
  nameless.no_name = true;
  FakeDevice broken = dev("bad\xff\xfeid", "Bad \xe2\x82", 48000, 2);
  cubeb.set_devices({unplugged, voice, disabled, nameless}, {main, broken});
  auto controller = spawn();

  auto inputs = controller.enumerate_devices(false);
  ASSERT_TRUE(inputs) << inputs.error();
  ASSERT_EQ(inputs->size(), 2u);
  EXPECT_EQ((*inputs)[0], (AudioDevice{"voice", "Voice", 48000, 2, false, false}));
  EXPECT_EQ((*inputs)[1], (AudioDevice{"bare", "", 0, 1, false, false}));

  auto outputs = controller.enumerate_devices(true);
  ASSERT_TRUE(outputs) << outputs.error();
  ASSERT_EQ(outputs->size(), 2u);
  EXPECT_EQ((*outputs)[0], (AudioDevice{"main", "Main", 44100, 6, true, true}));
  EXPECT_EQ((*outputs)[1].id, "bad\xef\xbf\xbd\xef\xbf\xbdid");
  EXPECT_EQ((*outputs)[1].name, "Bad \xef\xbf\xbd");
  EXPECT_EQ(cubeb.open_collections(), 0);
}

TEST_F(ControllerTest, OneUnusableDeviceFailsTheWholeDirection) {
  FakeDevice no_id = dev("x", "No id");
  no_id.id.reset();
  FakeDevice wide = dev("wide", "Wide", 48000, 65536);
  struct Case {
    std::vector<FakeDevice> devices;
    int enumerate;
    const char* text;
  };
  const Case cases[] = {
      {{dev("ok", "Ok"), dev("", "Empty")}, CUBEB_OK, "device has no stable identifier"},
      {{no_id}, CUBEB_OK, "device has no stable identifier"},
      {{dev("ok", "Ok"), wide}, CUBEB_OK, "invalid channel count"},
      {{}, CUBEB_ERROR_NOT_SUPPORTED, "cubeb enumerate: NotSupported"},
  };
  auto controller = spawn();
  for (const Case& c : cases) {
    cubeb.set_devices(c.devices, {});
    cubeb.enumerate_result = c.enumerate;
    auto listed = controller.enumerate_devices(false);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().text(), c.text);
    EXPECT_EQ(cubeb.open_collections(), 0);
  }
  cubeb.enumerate_result = CUBEB_OK;
  cubeb.set_devices({}, {});
  auto empty = controller.enumerate_devices(false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The audio server restarts. While it is away every empty list tries a new context, each try
// waiting longer than the one before. Once the device watch hears the server again, the next
// empty list (the old context's, from the gone server) makes a new context at once and lists the
// devices of the server that came back, rather than waiting out the longest wait.
TEST_F(ControllerTest, TheWatchHearingTheServerAgainEndsTheWaitForANewContext) {
  using namespace std::chrono_literals;
  RestartingServer server;
  auto controller =
      AudioController::spawn_with(restarting_backend(server, {dev("mic", "Microphone")}));
  ASSERT_TRUE(controller) << controller.error();
  ASSERT_EQ(server.contexts_tried, 1);

  // The server goes before the watch notices. Each try waits out the one before: 250 ms, 500 ms,
  // 1 s; the next would wait 2 s.
  server_goes(server);
  for (const auto wait : {0ms, 250ms, 500ms, 1000ms}) {
    server.clock.advance(wait);
    auto listed = controller->enumerate_devices(false);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty());
  }
  ASSERT_EQ(server.contexts_tried, 5);
  (void)controller->enumerate_devices(false);
  EXPECT_EQ(server.contexts_tried, 5) << "an empty list before the wait ended tried a new context";

  // The watch loses the server while it is still away, then hears it again a moment later.
  watch.connected->store(false);
  (*watch.fire)();
  ASSERT_TRUE(wait_until([&] { return server.watch_starts == 2; }));
  server_comes_back(server);
  server.clock.advance(250ms);
  ASSERT_TRUE(wait_until([&] { return server.watch_starts == 3; }));

  auto listed = controller->enumerate_devices(false);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(server.contexts_tried, 6);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "mic");
}

// The audio server is away long enough for the watch's attempts to reach it again to be 4 s
// apart. When it comes back, a list that reaches it on a new context makes the watch try again
// at once, rather than after the rest of its wait: the devices' changes are heard again as soon
// as the server is.
TEST_F(ControllerTest, ANewContextOnTheServerThatCameBackStartsTheWatchAgainAtOnce) {
  using namespace std::chrono_literals;
  RestartingServer server;
  auto controller =
      AudioController::spawn_with(restarting_backend(server, {dev("mic", "Microphone")}));
  ASSERT_TRUE(controller) << controller.error();
  ASSERT_EQ(server.watch_starts, 1);

  // The server goes and the watch loses it; its attempts wait 250 ms, 500 ms, 1 s, 2 s, then 4 s.
  server_goes(server);
  watch.connected->store(false);
  (*watch.fire)();
  ASSERT_TRUE(wait_until([&] { return server.watch_starts == 2; }));
  int starts = 2;
  for (const auto wait : {250ms, 500ms, 1000ms, 2000ms}) {
    server.clock.advance(wait);
    ++starts;
    ASSERT_TRUE(wait_until([&] { return server.watch_starts == starts; }))
        << "after " << wait.count();
  }

  // Back: a list reaches it on a new context, and the watch hears it again with no more wait.
  server_comes_back(server);
  auto listed = controller->enumerate_devices(false);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(server.contexts_tried, 2);
  EXPECT_TRUE(wait_until([&] { return server.watch_starts == starts + 1; }));
  EXPECT_TRUE(watch.connected->load());
}

TEST_F(ControllerTest, OpenFailuresAnswerTheirTexts) {
  FakeDevice sentinel = dev("default", "Default");
  sentinel.default_sentinel = true;
  FakeDevice unplugged = dev("gone", "Gone");
  unplugged.state = CUBEB_DEVICE_STATE_UNPLUGGED;
  cubeb.set_devices({dev("mic0", "Mic", 48000, 0), dev("mic", "Mic \"A\"")},
                    {dev("a", "Twin"),
                     dev("b", "Twin"),
                     sentinel,
                     unplugged,
                     dev("slow", "Slow", 7999),
                     dev("fast", "Fast", 768001),
                     dev("odd", "Odd", 48000, 20)});
  auto controller = spawn();
  struct Case {
    DeviceSelector selector;
    bool output;
    bool with_callback;
    bool with_playback;
    const char* text;
  };
  const Case cases[] = {
      {DeviceSelector::by_id("gone"),
       true,
       false,
       true,
       "selected device unavailable: Id(\"gone\")"},
      {DeviceSelector::by_name("Twin"),
       true,
       false,
       true,
       "ambiguous device selection: Name(\"Twin\"); choose a stable device id"},
      {DeviceSelector::by_name("twin"),
       true,
       false,
       true,
       "selected device unavailable: Name(\"twin\")"},
      {DeviceSelector::by_id("default"),
       true,
       false,
       true,
       "explicit device resolved to default-device sentinel"},
      {DeviceSelector::by_id("slow"), true, false, true, "unsupported device rate 7999"},
      {DeviceSelector::by_id("fast"), true, false, true, "unsupported device rate 768001"},
      {DeviceSelector::by_id("odd"),
       true,
       false,
       true,
       "unsupported client channel count 20; refusing to reinterpret audio"},
      {DeviceSelector::by_id("a"), true, false, false, "output queue missing"},
      {DeviceSelector::by_id("mic"), false, false, false, "capture writer missing"},
      // The capture worker starts before the channel count is looked at.
      {DeviceSelector::by_id("mic0"), false, true, false, "invalid capture format or capacity"},
      {DeviceSelector::by_id("mic0"),
       false,
       false,
       false,
       "unsupported client channel count 0; refusing to reinterpret audio"},
  };
  for (const std::uint32_t count : {0u, 17u, 23u, 25u, 33u, 63u, 65u, 1024u}) {
    cubeb.set_devices({}, {dev("many", "Many", 48000, count)});
    auto opened = controller.open_output(DeviceSelector::by_id("many"), playback());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(),
              fmt::format("unsupported client channel count {}; refusing to "
                          "reinterpret audio",
                          count));
  }
  cubeb.set_devices({dev("mic0", "Mic", 48000, 0), dev("mic", "Mic \"A\"")},
                    {dev("a", "Twin"),
                     dev("b", "Twin"),
                     sentinel,
                     unplugged,
                     dev("slow", "Slow", 7999),
                     dev("fast", "Fast", 768001),
                     dev("odd", "Odd", 48000, 20)});
  for (const Case& c : cases) {
    std::optional<ChunkOutput> callback;
    if (c.with_callback) callback = ChunkOutput([](CaptureChunk) {});
    auto opened = controller.open_stream(
        c.selector, c.output, std::move(callback), c.with_playback ? playback() : nullptr, nullptr);
    ASSERT_FALSE(opened) << c.text;
    EXPECT_EQ(opened.error().text(), c.text);
    EXPECT_EQ(cubeb.open_collections(), 0) << c.text;
  }
  EXPECT_TRUE(cubeb.streams().empty());
}

// Each failure says what kind of fault it is, for a caller to branch on and a person to be told,
// with the lower layer's words beside it.
TEST_F(ControllerTest, EachFailureNamesItsKindAndTheLowerLayersWords) {
  using Kind = ControlFailure::Kind;
  struct Case {
    const char* fault;
    std::function<void(FakeCubeb&)> script;
    const char* output;
    bool with_playback;
    ControlFailure::Kind kind;
    const char* detail;
  };
  const Case cases[] = {
      {"listing refused",
       [](FakeCubeb& c) { c.enumerate_result = CUBEB_ERROR; },
       "spk",
       true,
       Kind::server_unreachable,
       "cubeb_enumerate_devices: Error"},
      {"no such device", [](FakeCubeb&) {}, "gone", true, Kind::device_missing, "gone"},
      {"one id twice", [](FakeCubeb&) {}, "dup", true, Kind::device_ambiguous, "dup"},
      {"stream refused",
       [](FakeCubeb& c) { c.stream_init_result = CUBEB_ERROR_NOT_SUPPORTED; },
       "spk",
       true,
       Kind::device_refused,
       "cubeb_stream_init: NotSupported"},
      {"start refused",
       [](FakeCubeb& c) { c.start_result = CUBEB_ERROR; },
       "spk",
       true,
       Kind::device_refused,
       "cubeb_stream_start: Error"},
      {"no rate",
       [](FakeCubeb& c) { c.preferred_result = CUBEB_ERROR; },
       "norate",
       true,
       Kind::device_refused,
       "cubeb_get_preferred_sample_rate: Error"},
      {"a rate no stream takes", [](FakeCubeb&) {}, "slow", true, Kind::device_refused, "7999 Hz"},
      {"a channel count no stream takes",
       [](FakeCubeb&) {},
       "odd",
       true,
       Kind::device_refused,
       "20 ch"},
      {"no playback queue", [](FakeCubeb&) {}, "spk", false, Kind::other, "output queue missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    cubeb.enumerate_result = CUBEB_OK;
    cubeb.stream_init_result = CUBEB_OK;
    cubeb.start_result = CUBEB_OK;
    cubeb.preferred_result = CUBEB_OK;
    cubeb.set_devices({},
                      {dev("spk", "Speakers"),
                       dev("dup", "Twin A"),
                       dev("dup", "Twin B"),
                       dev("norate", "No rate", 0),
                       dev("slow", "Slow", 7999),
                       dev("odd", "Odd", 48000, 20)});
    c.script(cubeb);
    auto controller = AudioController::spawn_with(backend());
    ASSERT_TRUE(controller) << controller.error();
    auto opened = controller->open_output(DeviceSelector::by_id(c.output),
                                          c.with_playback ? playback() : nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, c.kind) << opened.error();
    EXPECT_EQ(opened.error().detail, c.detail);
  }
}

TEST_F(ControllerTest, LibraryErrorsDuringOpenAreNamed) {
  cubeb.set_devices({dev("mic", "Mic \"A\"", 44100, 1)}, {dev("spk", "Speakers", 0, 2)});
  auto controller = spawn();
  const std::pair<int, const char*> names[] = {
      {CUBEB_ERROR, "Error"},
      {CUBEB_ERROR_INVALID_FORMAT, "InvalidFormat"},
      {CUBEB_ERROR_INVALID_PARAMETER, "InvalidParameter"},
      {CUBEB_ERROR_NOT_SUPPORTED, "NotSupported"},
      {CUBEB_ERROR_DEVICE_UNAVAILABLE, "DeviceUnavailable"},
      {-17, "Error"},
  };
  for (const auto& [code, name] : names) {
    cubeb.preferred_result = code;
    auto no_rate = controller.open_output(DeviceSelector::by_id("spk"), playback());
    ASSERT_FALSE(no_rate);
    EXPECT_EQ(no_rate.error().text(), std::string("device client rate unavailable: ") + name);
    cubeb.preferred_result = CUBEB_OK;

    cubeb.stream_init_result = code;
    auto no_stream = controller.open_input(DeviceSelector::by_id("mic"), [](CaptureChunk) {});
    ASSERT_FALSE(no_stream);
    // The device name goes in unchanged.
    EXPECT_EQ(no_stream.error().text(),
              std::string("cubeb stream Mic \"A\" at 44100 Hz / 1 channels: ") + name);
    cubeb.stream_init_result = CUBEB_OK;

    cubeb.start_result = code;
    auto no_start = controller.open_output(DeviceSelector::by_id("spk"), playback());
    ASSERT_FALSE(no_start);
    EXPECT_EQ(no_start.error().text(), std::string("cubeb start: ") + name);
    cubeb.start_result = CUBEB_OK;
  }
  // Every stream created for a failed start was destroyed again, and no capture thread lingers.
  for (const auto& stream : cubeb.streams()) EXPECT_TRUE(stream->destroyed);
  for (const auto& name : live_thread_names()) EXPECT_NE(name, "velsor-capture");
  // A server that answers 0 for its preferred rate leaves the rate unknown: refused.
  cubeb.preferred_rate = 0;
  auto unknown = controller.open_output(DeviceSelector::by_id("spk"), playback());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unsupported device rate 0");
  cubeb.preferred_rate = 48000;
  // Failed opens took no id.
  auto opened = controller.open_output(DeviceSelector::by_id("spk"), playback());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->stream_id, 1u);
}

TEST_F(ControllerTest, OpensAtTheDeviceFormatWithItsOwnVariant) {
  struct Case {
    std::uint32_t channels;
    cubeb_channel_layout layout;
  };
  const Case cases[] = {{1, CUBEB_LAYOUT_MONO},
                        {2, CUBEB_LAYOUT_STEREO},
                        {6, CUBEB_LAYOUT_UNDEFINED},
                        {16, CUBEB_LAYOUT_UNDEFINED},
                        {24, CUBEB_LAYOUT_UNDEFINED},
                        {32, CUBEB_LAYOUT_UNDEFINED},
                        {64, CUBEB_LAYOUT_UNDEFINED}};
  std::vector<FakeDevice> outputs;
  for (const Case& c : cases)
    outputs.push_back(dev("out" + std::to_string(c.channels), "Out", 44100, c.channels));
  outputs.push_back(dev("unknown-rate", "Unknown", 0, 2));
  outputs.push_back(dev("low", "Low", 8000, 2));
  outputs.push_back(dev("high", "High", 768000, 2));
  cubeb.set_devices({}, outputs);
  cubeb.preferred_rate = 32000;
  cubeb.min_latency_result = CUBEB_ERROR;
  auto controller = spawn();
  log::LogCapture logs;
  std::vector<AudioStreamHandle> handles;
  for (const Case& c : cases) {
    auto pb = playback();
    auto opened =
        controller.open_output(DeviceSelector::by_id("out" + std::to_string(c.channels)), pb);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->channels, c.channels);
    EXPECT_EQ(opened->rate, 44100u);
    auto stream = cubeb.last_stream();
    EXPECT_FALSE(stream->input);
    EXPECT_EQ(stream->params.format, CUBEB_SAMPLE_FLOAT32LE);
    EXPECT_EQ(stream->params.channels, c.channels);
    EXPECT_EQ(stream->params.layout, c.layout);
    EXPECT_EQ(stream->params.prefs, CUBEB_STREAM_PREF_DISABLE_DEVICE_SWITCHING);
    // 20 ms at 44.1 kHz when the minimum is unknown, four times over on PulseAudio.
    EXPECT_EQ(stream->latency, 4 * 882u);
    EXPECT_TRUE(stream->started);
    auto format = pb->format();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->rate, 44100u);
    EXPECT_EQ(format->channels, c.channels);
    handles.push_back(std::move(*opened));
  }
  auto unknown = controller.open_output(DeviceSelector::by_id("unknown-rate"), playback());
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown->rate, 32000u);
  EXPECT_EQ(unknown->device.default_rate, 32000u);
  EXPECT_THAT(logs.texts(),
              ::testing::Contains("VELSOR_AUDIO_OPEN backend=pulse id=unknown-rate rate=32000 "
                                  "channels=2 float32=true"));
  for (const char* id : {"low", "high"}) {
    auto edge = controller.open_output(DeviceSelector::by_id(id), playback());
    EXPECT_TRUE(edge) << id;
  }
}

TEST(StreamLatency, FollowsTheMinimumWithinBounds) {
  struct Case {
    std::optional<std::uint32_t> min;
    std::uint32_t rate;
    std::uint32_t frames;
  };
  const Case cases[] = {{480, 48000, 480},
                        {std::nullopt, 48000, 960},
                        {100, 48000, 480},
                        {std::nullopt, 44100, 882},
                        {40, 8000, 80},
                        {200000, 768000, 96000},
                        {0, 50, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(stream_latency_frames(c.min, c.rate), c.frames) << c.rate;
  }
}

TEST(StreamLatency, PulseAudioIsAskedForFourFragmentsOfTheLatency) {
  struct Case {
    std::string_view backend;
    std::uint32_t frames;
  };
  const Case cases[] = {{"pulse", 4800}, {"pulse-rust", 4800}, {"wasapi", 1200}, {"", 1200}};
  for (const Case& c : cases) {
    EXPECT_EQ(backend_latency_frames(1200, c.backend), c.frames) << c.backend;
  }
}

TEST_F(ControllerTest, StreamIdsCountUpAndAreNeverReused) {
  cubeb.set_devices({}, {dev("spk", "Speakers"), dev("dup", "Same"), dev("dup2", "Same")});
  auto controller = spawn();
  auto first = controller.open_output(DeviceSelector::by_id("spk"), playback());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->stream_id, 1u);
  EXPECT_FALSE(controller.open_output(DeviceSelector::by_name("Same"), playback()));
  {
    auto second = controller.open_output(DeviceSelector::by_id("dup"), playback());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->stream_id, 2u);
  }
  auto third = controller.open_output(DeviceSelector::by_id("dup2"), playback());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->stream_id, 3u);
}

TEST_F(ControllerTest, ClosingAHandleDestroysItsStreamOnTheControlThread) {
  cubeb.set_devices({}, {dev("spk", "Speakers")});
  cubeb.latency = 777;
  auto controller = spawn();
  auto opened = controller.open_output(DeviceSelector::by_id("spk"), playback());
  ASSERT_TRUE(opened);
  auto stream = cubeb.last_stream();
  auto latency = output_latency(*opened);
  ASSERT_TRUE(latency);
  EXPECT_EQ(*latency, 777u);
  cubeb.latency_result = CUBEB_ERROR;
  EXPECT_EQ(output_latency(*opened).error(), "output latency unavailable");

  // A second handle on the same id outlives the stream: it sees it closed, and closing it again
  // answers quietly.
  AudioStreamHandle twin(opened->device,
                         opened->status,
                         opened->stream_id,
                         AudioStreamHandle::Backend(controller),
                         opened->rate,
                         opened->channels,
                         nullptr);
  { auto gone = std::move(*opened); }
  EXPECT_TRUE(stream->stopped);
  EXPECT_TRUE(stream->destroyed);
  EXPECT_EQ(output_latency(twin).error(), "audio stream closed");
}

TEST_F(ControllerTest, DroppingTheLastCopyDestroysEveryStreamFirst) {
  cubeb.set_devices({dev("mic", "Mic")}, {dev("spk", "Speakers")});
  std::shared_ptr<fake::FakeStream> out_stream;
  std::shared_ptr<fake::FakeStream> in_stream;
  {
    auto controller = spawn();
    auto out = controller.open_output(DeviceSelector::by_id("spk"), playback());
    auto in = controller.open_input(DeviceSelector::by_id("mic"), [](CaptureChunk) {});
    ASSERT_TRUE(out && in);
    // Leave both streams in the table without an owner.
    out->backend = std::monostate{};
    in->backend = std::monostate{};
    out_stream = cubeb.streams()[0];
    in_stream = cubeb.streams()[1];
  }
  EXPECT_TRUE(out_stream->destroyed);
  EXPECT_TRUE(in_stream->destroyed);
  EXPECT_FALSE(cubeb.context_alive());
  EXPECT_FALSE(control_thread_alive());
  for (const auto& name : live_thread_names()) EXPECT_NE(name, "velsor-capture");
}

// How often the control thread has gone to sleep of its own accord so far (each sleep ends in a
// wake-up); nullopt unless exactly one control thread runs in this process.
std::optional<std::uint64_t> control_thread_sleeps() {
  std::optional<std::uint64_t> found;
  int threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "velsor-audio-co") continue;
    ++threads;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        found = std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  if (threads != 1) return std::nullopt;
  return found;
}

// The control thread wakes by itself only for what needs a pass no job brings: an output that
// has not been idle, with a watch that hears the server, leaves it asleep until the output could
// rest; a resting output, which starts again at the first pass that finds audio, or devices no
// watch hears, keep the short wake.
TEST_F(ControllerTest, TheControlThreadSleepsUntilAPassHasSomethingToDo) {
  struct Case {
    const char* name;
    bool watched;
    bool resting;
    std::uint64_t least;
    std::uint64_t most;
  };
  // Over a second: four short wakes (a late timer may make fewer), or none.
  constexpr auto kSpan = std::chrono::seconds(1);
  for (const Case c : {Case{"an output not yet idle", true, false, 0, 1},
                       Case{"a resting output", true, true, 2, 6},
                       Case{"no watch", false, false, 2, 6}}) {
    SCOPED_TRACE(c.name);
    cubeb.set_devices({}, {dev("spk", "Speakers")});
    AudioBackend b = backend();
    if (!c.watched) b.start_watch = nullptr;
    auto controller = AudioController::spawn_with(b);
    ASSERT_TRUE(controller) << controller.error();
    auto out = controller->open_output(DeviceSelector::by_id("spk"), playback());
    ASSERT_TRUE(out);
    if (c.resting) {
      auto stream = cubeb.last_stream();
      std::vector<float> block(2 * 4800);
      for (int i = 0; i < 100; ++i) stream->pull_output(block.data(), 4800);
      ASSERT_TRUE(controller->enumerate_devices(true));  // a pass, which rests it
      ASSERT_TRUE(controller->enumerate_devices(true));
      ASSERT_TRUE(stream->stopped);
    }
    const auto before = control_thread_sleeps();
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(kSpan);
    const auto after = control_thread_sleeps();
    ASSERT_TRUE(after);
    EXPECT_GE(*after - *before, c.least);
    EXPECT_LE(*after - *before, c.most);
  }
}

// A monitor whose configuration fails by throwing: the job ends the control thread.
struct ThrowingMonitor : OutputMonitor {
  void configure_output(std::uint32_t, std::uint32_t) override {
    throw std::runtime_error("monitor broke");
  }
  void set_output_ready(bool) override {}
  std::unique_ptr<OutputMix> new_mix(std::uint32_t, std::uint16_t) override { return nullptr; }
};

TEST_F(ControllerTest, RequestsAfterTheThreadEndedFailWithoutBlocking) {
  cubeb.set_devices({}, {dev("spk", "Speakers")});
  log::LogCapture logs;
  auto controller = spawn();
  auto opened = controller.open_output_monitored(
      DeviceSelector::by_id("spk"), playback(), std::make_shared<ThrowingMonitor>());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "audio controller exited during operation");
  ASSERT_TRUE(wait_until([] { return !control_thread_alive(); }));
  // The ending thread still destroyed what it held.
  EXPECT_FALSE(cubeb.context_alive());
  auto listed = controller.enumerate_devices(true);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "audio controller closed");
}

TEST_F(ControllerTest, ForeignStreamsCloseWithTheirHandle) {
  struct Foreign : ForeignStream {
    explicit Foreign(bool* destroyed) : destroyed(destroyed) {}
    ~Foreign() override { *destroyed = true; }
    bool* destroyed;
  };
  bool destroyed = false;
  {
    AudioStreamHandle handle(AudioDevice{"rtc", "RTC", 48000, 2, true, false},
                             StreamStatus::create(),
                             0,
                             std::make_unique<Foreign>(&destroyed),
                             48000,
                             2,
                             nullptr);
    EXPECT_EQ(output_latency(handle).error(), "native output latency unavailable");
    EXPECT_FALSE(handle.has_ended());
    handle.status->mark_started(false);
    EXPECT_TRUE(handle.has_ended());
  }
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace velsor::audio

namespace velsor::audio {
namespace {

using fake::FakeCubeb;

struct SilentRenderer : PlaybackRenderer {
  std::uint64_t render(float*, std::size_t, std::uint16_t) override { return 0; }
  std::optional<std::uint64_t> queued_ms() override { return std::nullopt; }
};

class OutputRest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeCubeb::com_result() = 0;
    FakeCubeb::com_throws() = false;
    cubeb.set_devices({}, {dev("spk", "Speakers", 48000, 2)});
    AudioBackend b;
    b.cubeb = &FakeCubeb::api();
    b.com = &FakeCubeb::com();
    b.env = &env;
    auto spawned = AudioController::spawn_with(b);
    ASSERT_TRUE(spawned) << spawned.error();
    controller.emplace(std::move(*spawned));
    ring = Playback::with_default_policy(48000 * 4);
    auto opened = controller->open_output(DeviceSelector::by_id("spk"), ring);
    ASSERT_TRUE(opened) << opened.error();
    handle.emplace(std::move(*opened));
    stream = cubeb.last_stream();
    ASSERT_TRUE(stream->started);
  }
  void TearDown() override {
    handle.reset();
    controller.reset();
  }

  // Pulls `frames` stereo frames from the output, as the stream library would.
  void pull(std::uint64_t frames) {
    std::vector<float> block(2 * kBlock);
    for (std::uint64_t done = 0; done < frames; done += kBlock) {
      stream->pull_output(block.data(), static_cast<long>(std::min(kBlock, frames - done)));
    }
  }
  // Returns once the control thread has made a pass over its streams after this call.
  void control_pass() {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(controller->enumerate_devices(true));
  }

  static constexpr std::uint64_t kBlock = 4800;
  static constexpr std::uint64_t kRestFrames = 48000 * 10;
  FakeCubeb cubeb;
  MapEnv env;
  std::optional<AudioController> controller;
  std::shared_ptr<Playback> ring;
  std::optional<AudioStreamHandle> handle;
  std::shared_ptr<fake::FakeStream> stream;
};

// An output with nothing to play for its rest time is stopped, stays live through the stop's own
// notice, and starts again once audio is queued.
TEST_F(OutputRest, AnOutputWithNothingToPlayRestsAndStartsAgainForAudio) {
  pull(kRestFrames - kBlock);
  control_pass();
  EXPECT_FALSE(stream->stopped) << "rested before its time";
  pull(kBlock);
  control_pass();
  ASSERT_TRUE(stream->stopped);
  stream->report(CUBEB_STATE_STOPPED);
  EXPECT_FALSE(handle->has_ended()) << "a rest ended the stream";
  stream->started = false;
  control_pass();
  EXPECT_FALSE(stream->started) << "woke with nothing to play";

  const std::vector<float> speech(4800, 0.25f);
  ASSERT_EQ(ring->push_current(speech), 0u);
  control_pass();
  EXPECT_TRUE(stream->started);
  stream->report(CUBEB_STATE_STARTED);
  EXPECT_FALSE(handle->has_ended());
  // After the rest a stop is a stop again: the stream ends on it.
  stream->report(CUBEB_STATE_STOPPED);
  EXPECT_TRUE(handle->has_ended());
}

// Whatever there is to play keeps the output running: audio queued within the rest time (it
// gathers, then plays, and the idle time counts from its end), or a renderer attached.
TEST_F(OutputRest, AnOutputWithSomethingToPlayNeverRests) {
  struct Case {
    const char* name;
    bool queued;
    bool renderer;
  };
  for (const Case c : {Case{"audio queued", true, false}, Case{"renderer", false, true}}) {
    SCOPED_TRACE(c.name);
    ring->clear();
    stream->stopped = false;
    if (c.queued) {
      // Below the ring's start threshold: it plays once the ring has waited that long.
      ASSERT_EQ(ring->push_current(std::vector<float>(480, 0.25f)), 0u);
    }
    if (c.renderer) {
      ASSERT_TRUE(ring->attach_renderer(ring->generation(), std::make_shared<SilentRenderer>()));
    }
    pull(kRestFrames + kBlock);
    control_pass();
    EXPECT_FALSE(stream->stopped);
    if (c.renderer) ring->detach_renderer(ring->generation());
  }
}

// A rest the stream library cannot end ends the stream, so that its owner opens another.
TEST_F(OutputRest, AStartThatFailsAfterARestEndsTheStream) {
  pull(kRestFrames);
  control_pass();
  ASSERT_TRUE(stream->stopped);
  cubeb.start_result = CUBEB_ERROR;
  ASSERT_EQ(ring->push_current(std::vector<float>(4800, 0.25f)), 0u);
  control_pass();
  EXPECT_TRUE(handle->has_ended());
}

}  // namespace
}  // namespace velsor::audio
