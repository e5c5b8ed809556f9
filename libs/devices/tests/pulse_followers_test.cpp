// The virtual-microphone and meeting-bus followers on a private audio server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <thread>

#include "velsor/core/log.hpp"
#include "velsor/devices/audio_host.hpp"
#include "velsor/devices/followers.hpp"
#include "velsor/devices/opening.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/installed_cables.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::devices {
namespace {

using velsor::testing::Cable;
using velsor::testing::InstalledCables;
using velsor::testing::PulseServer;

using velsor::testing::kPulseBound;

using velsor::test::wait_until;

// The fixture gives each test its own audio server with one ordinary sink, "speakers", and the
// installed cables. Members go in reverse order of declaration, so the context falls before the
// registries it points into, and the cables before the server they were built on. A monitor made
// in a test body ends before any of them, which a new test must keep so: a follower holding the
// context may not outlive the fixture.
class PulseFollowers : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    // The tests that follow the system default expect it to resolve to this sink, although the
    // cables add further sinks to the same server.
    ASSERT_TRUE(server->add_null_sink("speakers", "Speakers"));
    cables.emplace(*server);
    ASSERT_TRUE(cables->install()) << server->log();
    // The context holds plain addresses of fixture members, so a copy of it still shares the same
    // registries. Tests that want a capture feed copy it and set capture_feed on the copy, which
    // leaves this one without a feed.
    context = DeviceContext{&controllers, &routes, &platform::pulse_device_tree(), &rtc, {}};
  }

  // Kept out of SetUp because route registration is itself under test: some tests start a follower
  // with no routes, and one registers a partial set first and calls this afterwards to complete
  // it.
  void register_both() {
    ASSERT_TRUE(routes.register_routes(
        {"vb_cable_input", "vb_cable_output", "hifi_cable_input", "hifi_cable_output"}));
  }

  // Captures log lines from before SetUp on, so a test can check what was logged and also that a
  // line was never logged. Some tests open a second capture in an inner scope, where the name
  // hides this one.
  log::LogCapture logs;
  std::unique_ptr<PulseServer> server;
  // Optional because it needs the running server, which exists only once SetUp has started it.
  std::optional<InstalledCables> cables;
  ControllerRegistry controllers;
  RouteRegistry routes;
  RtcAudioRegistry rtc;
  DeviceContext context;
};

// Removes and restores the cable under a running follower: the same monitor must count the loss,
// report it, and become ready again without being restarted.
TEST_F(PulseFollowers, VirtualMicFollowsItsCableAwayAndBack) {
  register_both();
  auto playback = audio::Playback::with_default_policy(48000 * 4);
  auto made = VirtualMicMonitor::start(playback, context);
  ASSERT_TRUE(made) << made.error();
  auto monitor = std::move(*made);
  // Read without waiting, so start must have made its first attempt to open the cable before it
  // returns.
  EXPECT_TRUE(monitor->status().ready) << texts::log_text(monitor->status().error).value_or("");
  EXPECT_EQ(monitor->status().rate, 48000u);

  ASSERT_TRUE(cables->remove(Cable::vb));
  // The loss and the error are waited for one after the other, as the follower works on its own
  // thread; readiness is looked at only once the error is visible.
  ASSERT_TRUE(wait_until([&] { return monitor->status().losses == 1; }, kPulseBound));
  ASSERT_TRUE(wait_until([&] { return monitor->status().error.has_value(); }, kPulseBound));
  EXPECT_FALSE(monitor->status().ready);

  ASSERT_TRUE(cables->restore(Cable::vb));
  ASSERT_TRUE(wait_until([&] { return monitor->status().ready; }, kPulseBound));
  // The whole line is compared, so its wording, the zero rate and the Some("...") form of the
  // error are all fixed here. Its place among the other lines does not matter.
  const auto lines = logs.texts();
  EXPECT_NE(
      std::ranges::find(lines,
                        "VELSOR_VIRTUAL_MIC ready=false rate=0 error=Some(\"virtual microphone "
                        "endpoint lost; reconnecting\")"),
      lines.end());
  // The thread list is read right after the reset with no wait, so destroying the monitor has to
  // join its follower thread and not merely ask it to stop.
  monitor.reset();
  EXPECT_EQ(std::ranges::count(live_thread_names(), std::string("velsor-virtual-mic-follow")), 0);
}

// The state the server shows for `source` ("RUNNING", "IDLE", "SUSPENDED").
std::string source_state(const PulseServer& server, const std::string& source) {
  // A failed pactl call returns its error text in place of a state. It matches no expected state,
  // so a polling caller keeps waiting and the text then shows in the failure message.
  auto listed = server.pactl({"list", "short", "sources"});
  if (!listed) return listed.error();
  std::istringstream lines(*listed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cols(line);
    // The short listing separates its columns by white space, but the sample specification takes
    // three words itself, such as "s16le 2ch 48000Hz". The state is therefore the seventh word,
    // and the three spec parts are read only to step over them.
    std::string index, name, driver, spec1, spec2, spec3, state;
    cols >> index >> name >> driver >> spec1 >> spec2 >> spec3 >> state;
    if (name == source) return state;
  }
  return "missing";
}

// A meeting application that opens the virtual microphone after it sat unused (suspended where a
// stock server suspends an idle device) hears the first translated phrase whole: from its start,
// at full level, to its end. The cables are the installer's; the program's follower keeps its
// render end open, as it does while the program runs.
TEST_F(PulseFollowers, AMeetingClientOpeningTheIdleVirtualMicrophoneHearsTheFirstPhraseWhole) {
  // PulseAudio suspends idle devices only with this module loaded. The one-second timeout brings
  // the suspension well within the wait below.
  if (server->kind() == velsor::testing::AudioServerKind::pulseaudio) {
    ASSERT_TRUE(server->load_module("module-suspend-on-idle", {"timeout=1"}));
  }
  register_both();
  auto playback = audio::Playback::with_default_policy(48000 * 10);
  auto monitor = VirtualMicMonitor::start(playback, context);
  ASSERT_TRUE(monitor) << monitor.error();
  ASSERT_TRUE((*monitor)->status().ready)
      << texts::log_text((*monitor)->status().error).value_or("");
  // Unused: PulseAudio suspends it; PipeWire keeps it idle, linked to the render end the
  // program keeps running.
  const std::string unused =
      server->kind() == velsor::testing::AudioServerKind::pulseaudio ? "SUSPENDED" : "IDLE";
  // The phrase must meet a source that has really gone idle; without this wait the client could
  // open it while it is still awake and the test would prove nothing. The failure message asks the
  // server again, so it shows the state after the wait ended.
  ASSERT_TRUE(
      wait_until([&] { return source_state(*server, "vb_cable_output") == unused; }, kPulseBound))
      << "state: " << source_state(*server, "vb_cable_output");

  // The meeting application: a client of its own on the capture end.
  ControllerRegistry meeting_app;
  // The registry of controllers is the only part that differs from the fixture's context. With its
  // own registry the application does not share the controller that the follower uses, while both
  // see the same routes.
  const DeviceContext app_context{&meeting_app, &routes, &platform::pulse_device_tree(), &rtc, {}};
  auto controller = audio_controller(app_context);
  ASSERT_TRUE(controller) << controller.error();
  // At 20 ms a chunk, 1024 places hold about 20 seconds of audio, so chunks that arrive before the
  // reading loop starts have room to wait.
  auto [tx, rx] = chan::bounded<audio::CaptureChunk>(1024);
  auto input = controller->open_input(audio::DeviceSelector::by_id("vb_cable_output"),
                                      audio::mic_chunk_sender(std::move(tx)));
  ASSERT_TRUE(input) << input.error();
  // The translated phrase, as soon as the application listens: a second of a 440 Hz tone.
  constexpr double kAmplitude = 0.5;
  // At 48 kHz this is one second, or 50 chunks of 960 frames.
  constexpr std::size_t kPhraseFrames = 48000;
  std::vector<float> phrase(kPhraseFrames);
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    phrase[i] = static_cast<float>(kAmplitude *
                                   std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000.0));
  }
  // The push must accept every sample under the current generation. Otherwise a phrase cut short
  // here would later look like audio lost on the way through the cable.
  ASSERT_EQ(playback->push(phrase, playback->generation()).count, phrase.size());

  // Every 20 ms chunk from the first loud one until the phrase has passed.
  std::vector<double> levels;
  const auto deadline = std::chrono::steady_clock::now() + kPulseBound;
  // Sixty levels cover the 50 chunks of phrase and about ten after it, so the phrase's end is
  // measured too. The deadline ends the loop if the tone never comes, since silence before it adds
  // no level.
  while (levels.size() < 60 && std::chrono::steady_clock::now() < deadline) {
    // The short timeout lets the loop look at the deadline again even when no chunks arrive at
    // all.
    auto chunk = rx.recv_timeout(std::chrono::milliseconds(200));
    if (!chunk) continue;
    double sum = 0;
    for (float v : chunk->samples) sum += double(v) * v;
    // The level is the root mean square over all samples of the chunk. For an empty chunk the
    // divisor becomes 1, which gives level 0 and not a division by zero.
    const double level = std::sqrt(sum / double(std::max<std::size_t>(1, chunk->samples.size())));
    // Silence before the phrase is skipped, but from the first chunk above 0.05 on every level is
    // kept, quiet ones included. A gap inside the phrase thus shows up as a low level and is not
    // closed over.
    if (level > 0.05 || !levels.empty()) levels.push_back(level);
  }
  ASSERT_EQ(levels.size(), 60U) << "the phrase did not arrive";
  // A sine's root mean square is its amplitude divided by the square root of two: 0.5 gives about
  // 0.354. A chunk holds 8.8 periods of 440 Hz, so where it starts in the wave shifts its level by
  // less than 0.004.
  const double full = kAmplitude / std::sqrt(2.0);
  std::size_t loud = 0;
  // Loud means above half the full level, about 0.177. A chunk that is only partly tone passes
  // when more than a quarter of it is tone, because the level grows with the square root of that
  // share.
  for (double level : levels) loud += level > full / 2 ? 1 : 0;
  // 50 chunks of phrase, of which the first and the last may be partly silence.
  EXPECT_GE(loud, 49U) << "part of the phrase was lost";
  // Level 0 is skipped as it may be partly silence. The next five chunks, 100 ms, must lie between
  // about 0.304 and 0.404, so a slow fade-in or a dropout right after the device wakes fails here
  // even if the count above passes.
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_NEAR(levels[i], full, 0.05) << "chunk " << i << " of the phrase's start";
  }
}

// Missing routes do not make start fail: a monitor is returned, and the reason stands in its
// status as a notice.
TEST_F(PulseFollowers, VirtualMicWithoutRoutesReportsWhy) {
  auto made = VirtualMicMonitor::start(audio::Playback::with_default_policy(48000), context);
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE((*made)->status().ready);
  EXPECT_EQ((*made)->status().error, texts::Notice(texts::NoticeKind::no_cables_registered));
}

// Two route problems are told apart, each with its own notice: no meeting-bus pair registered, and
// a pair whose ends run at different rates. In both cases start itself succeeds and the status
// carries the problem.
TEST_F(PulseFollowers, MeetingBusDeliversUnderItsGenerationAndExplainsRouteProblems) {
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(7);
  auto selection = std::make_shared<std::atomic<std::uint64_t>>(1);
  auto [tx, rx] = chan::bounded<audio::CaptureChunk>(64);
  // The target pairs the chunk channel with a shared selection counter and the value that counter
  // must hold for this follower's chunks to count as live.
  const MeetingBusTarget target{tx, {selection, 1}};
  {
    // Registers the first pair only; the empty names leave the meeting bus without a cable,
    // although that cable is installed on the server.
    ASSERT_TRUE(routes.register_routes({"vb_cable_input", "vb_cable_output", "", ""}));
    auto made = MeetingBusMonitor::start(generation, target, context);
    ASSERT_TRUE(made) << made.error();
    const auto error = (*made)->status().error;
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, texts::Notice(texts::NoticeKind::meeting_bus_needs_setup));
    // The second argument of render chooses the language: false gives the Chinese text, true the
    // English one. The notice compared above is the same for both.
    EXPECT_EQ(
        texts::render(*error, false),
        "VelsorMeetingBus 尚未就绪。请打开“设置 > 音频设备 > 设置引导”并重新检测；或选择系统或"
        "应用音频采集");
    EXPECT_EQ(
        texts::render(*error, true),
        "VelsorMeetingBus is not ready. Open Settings > Audio devices > Setup guide and detect "
        "again; or select system/app capture");
  }
  // Render end at 48 kHz, capture end at 44.1 kHz.
  ASSERT_TRUE(cables->reload(Cable::hifi, [](const std::string& end, std::string argument) {
    // Only the capture end gets the new rate. The argument of the render end is returned as it
    // came, so the two ends of one cable disagree.
    return end == "hifi_cable_output" ? velsor::testing::with_rate(std::move(argument), 44100)
                                      : argument;
  }));
  register_both();
  {
    // The first monitor has gone with its scope, so this one starts fresh on the complete routes
    // and the mismatched cable.
    auto made = MeetingBusMonitor::start(generation, target, context);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)->status().error,
              texts::Notice(texts::NoticeKind::receive_cable_rates_differ));
  }
}

// Follows one chunk from the cable to the channel, then checks the two ways it becomes outdated:
// the listen selection moves on, or the follower stops and moves its generation on.
TEST_F(PulseFollowers, MeetingBusStreamsAndStopsDelivering) {
  register_both();
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto selection = std::make_shared<std::atomic<std::uint64_t>>(3);
  auto [tx, rx] = chan::bounded<audio::CaptureChunk>(512);
  auto made = MeetingBusMonitor::start(generation, MeetingBusTarget{tx, {selection, 3}}, context);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE((*made)->status().ready) << texts::log_text((*made)->status().error).value_or("");
  // The test plays nothing into the cable, so a chunk must arrive even when there is no sound to
  // carry.
  auto first = rx.recv_timeout(std::chrono::seconds(15));
  ASSERT_TRUE(first) << "no chunk from the meeting bus";
  // Every chunk carries the listen selection it was captured for.
  ASSERT_TRUE(first->generation.has_value());
  // This compares the shared pointers, not the numbers: the chunk has to refer to the very counter
  // the caller holds, or later changes to the selection could not reach it.
  EXPECT_EQ(first->generation->first, selection);
  EXPECT_EQ(first->generation->second, 3u);
  EXPECT_TRUE(first->is_live());
  // Raising the counter from 3 to 4 must make a chunk stale that has already been received,
  // because is_live looks at the counter at the time of the call.
  selection->fetch_add(1);
  EXPECT_FALSE(first->is_live());
  // Read before the reset so that the move of the generation can be put down to stopping the
  // follower.
  const std::uint64_t before = generation->load();
  made->reset();  // joins; the generation has moved on
  EXPECT_GT(generation->load(), before);
  EXPECT_EQ(std::ranges::count(live_thread_names(), std::string("velsor-meeting-bus-follow")), 0);
  // The value read before the stop no longer equals the generation, so it must not count as
  // current even with the flag false.
  EXPECT_FALSE(meeting_bus_is_current(std::atomic<bool>(false), *generation, before));
}

// The meeting bus's stream opens before any of its audio comes: the follower says it delivers
// only once the stream's first chunk has been handed over, as where the program's feed is drained.
TEST_F(PulseFollowers, MeetingBusSaysItDeliversOnceItsFirstChunkIsHandedOver) {
  register_both();
  auto feed = audio::CaptureFeed::create_pollable();
  ASSERT_TRUE(feed) << feed.error();
  DeviceContext with_feed = context;
  // The feed is set on a copy of the context; the monitor started with it hands its chunks over
  // only when this test drains the feed.
  with_feed.capture_feed = *feed;
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto selection = std::make_shared<std::atomic<std::uint64_t>>(2);
  auto [tx, rx] = chan::bounded<audio::CaptureChunk>(512);
  auto made = MeetingBusMonitor::start(generation, MeetingBusTarget{tx, {selection, 2}}, with_feed);
  ASSERT_TRUE(made) << made.error();
  // Kept as a snapshot so that its version can be compared with the one after the first delivery.
  const MeetingBusStatus open = (*made)->status();
  ASSERT_TRUE(open.ready) << texts::log_text(open.error).value_or("");
  // Waits until the feed has audio pending. This hands nothing over, which is why the status still
  // has to say it is not delivering.
  ASSERT_TRUE(wait_until([&] { return (*feed)->wait(); }, kPulseBound));
  EXPECT_FALSE((*made)->status().delivering) << "audio waiting in the feed is not delivered yet";
  // The status is read right after the drain with no wait: the chunks are handed over inside this
  // call, on the calling thread, and delivering is set by the time it returns.
  EXPECT_TRUE((*feed)->drain());
  const MeetingBusStatus delivering = (*made)->status();
  EXPECT_TRUE(delivering.ready);
  EXPECT_TRUE(delivering.delivering);
  // The version must rise along with the change, so that a reader comparing versions notices that
  // delivery has begun.
  EXPECT_GT(delivering.version, open.version);
}

// With a capture feed in the context, the microphone's and the meeting bus's chunks wait in
// their queues until whoever drains the feed takes them, and no capture thread runs for them.
TEST_F(PulseFollowers, TheProgramsCapturesAreHandedOverWhereItsFeedIsDrained) {
  // A microphone is put together from a null sink and a source remapped from that sink's monitor,
  // so that "uid:microphone" names a device the server really has.
  ASSERT_TRUE(server->add_null_sink("mic_feed", "Mic_feed"));
  ASSERT_TRUE(server->add_remap_source("microphone", "mic_feed.monitor", "Microphone"));
  register_both();
  using Opened = std::expected<audio::AudioStreamHandle, std::string>;
  // The two openers report errors of different types. Each is wrapped to return a stream handle or
  // a text, so one loop can check both.
  struct Case {
    const char* what;
    std::function<Opened(audio::ChunkOutput, const DeviceContext&)> open;
  };
  const Case cases[] = {
      {"microphone",
       [](audio::ChunkOutput output, const DeviceContext& with_feed) -> Opened {
         auto opened = open_speak_input("uid:microphone", std::move(output), with_feed);
         if (!opened) return std::unexpected(texts::log_text(opened.error().notice));
         return std::move(*opened);
       }},
      {"meeting bus",
       [](audio::ChunkOutput output, const DeviceContext& with_feed) -> Opened {
         auto opened = open_meeting_bus_capture(std::move(output), with_feed);
         if (!opened) return std::unexpected(texts::log_text(opened.error()));
         return std::move(*opened);
       }},
  };
  for (const Case& c : cases) {
    auto feed = audio::CaptureFeed::create_pollable();
    ASSERT_TRUE(feed) << feed.error();
    DeviceContext with_feed = context;
    // Each case has its own feed, so audio left waiting from the microphone cannot pass for the
    // meeting bus's.
    with_feed.capture_feed = *feed;
    auto [tx, rx] = chan::bounded<audio::CaptureChunk>(512);
    auto opened = c.open(audio::ChunkChannelOutput(tx, "VELSOR_TEST"), with_feed);
    ASSERT_TRUE(opened) << c.what << ": " << opened.error();
    ASSERT_TRUE(wait_until([&] { return (*feed)->wait(); }, kPulseBound)) << c.what;
    // A timeout of zero only looks into the channel. It must be empty although the feed has just
    // said that audio is waiting.
    EXPECT_FALSE(rx.recv_timeout(std::chrono::milliseconds(0))) << c.what;
    EXPECT_EQ(std::ranges::count(live_thread_names(), std::string("velsor-capture")), 0) << c.what;
    EXPECT_TRUE((*feed)->drain()) << c.what;
    // Again a look without waiting: the drain has already put the chunk into the channel on this
    // thread.
    auto chunk = rx.recv_timeout(std::chrono::milliseconds(0));
    ASSERT_TRUE(chunk) << c.what;
    // The expected size is worked out from the chunk's own channels and rate, so the check holds
    // for both devices whatever formats they open with.
    EXPECT_EQ(chunk->samples.size(), audio::chunk_samples_for(chunk->channels, chunk->rate))
        << c.what;
  }
}

// Starts the follower through audio_host and checks that the selection counter and the value 5
// arrive on the chunk as the same shared object and number, since a chunk without them could not
// be told to be out of date.
TEST_F(PulseFollowers, TheListenSourcesFollowerGatesItsChunksWithTheSelection) {
  register_both();
  auto selection = std::make_shared<std::atomic<std::uint64_t>>(5);
  auto [tx, rx] = chan::bounded<audio::CaptureChunk>(512);
  auto follower = audio_host::start_meeting_bus_follower(tx, selection, 5, context);
  ASSERT_TRUE(follower) << follower.error();
  auto chunk = rx.recv_timeout(std::chrono::seconds(15));
  ASSERT_TRUE(chunk) << "no chunk from the meeting bus";
  ASSERT_TRUE(chunk->generation.has_value());
  EXPECT_EQ(chunk->generation->first, selection);
  EXPECT_EQ(chunk->generation->second, 5u);
}

}  // namespace
}  // namespace velsor::devices

namespace velsor::devices {
namespace {

// Accepted are exactly "default" and "uid:" followed by at least one character. The comparison
// minds case and trims nothing, so "Default" and " default" are refused.
TEST(OutputPreference, Forms) {
  for (const char* good : {"default", "uid:x"})
    EXPECT_TRUE(validate_output_preference(good)) << good;
  for (const char* bad : {"uid:", "Default", " default", ""}) {
    EXPECT_EQ(validate_output_preference(bad).error(), "invalid listen output preference") << bad;
  }
}

TEST_F(PulseFollowers, OutputFollowsThePreferenceAndCablesNeverCount) {
  ASSERT_TRUE(server->add_null_sink("headphones", "Headphones"));
  register_both();
  auto playback = audio::Playback::with_default_policy(48000 * 4);
  auto made = OutputMonitor::start("default", playback, nullptr, context);
  ASSERT_TRUE(made) << made.error();
  auto monitor = std::move(*made);
  EXPECT_TRUE(monitor->status().ready) << texts::log_text(monitor->status().error).value_or("");
  EXPECT_EQ(monitor->status().device_id, "speakers");

  // A malformed preference is refused by the call itself and leaves the running output alone: the
  // log check at the end finds no failure line for it.
  EXPECT_EQ(monitor->set_preference("uid:").error(),
            texts::Notice(texts::NoticeKind::output_preference_invalid));
  ASSERT_TRUE(monitor->set_preference("uid:headphones"));
  // A valid preference is only taken over by the call; the follower switches the device
  // afterwards, hence the wait.
  ASSERT_TRUE(wait_until([&] { return monitor->status().device_id == "headphones"; }, kPulseBound));
  EXPECT_EQ(monitor->status().device_name, "Headphones");

  // This sink exists on the server, but a registered cable does not count as a listen output, so
  // it is reported like a device that is not there.
  ASSERT_TRUE(monitor->set_preference("uid:vb_cable_input"));
  ASSERT_TRUE(wait_until([&] { return !monitor->status().ready; }, kPulseBound));
  EXPECT_EQ(monitor->status().error,
            texts::Notice(texts::NoticeKind::audio_device_missing, {"vb_cable_input"}));
  EXPECT_EQ(monitor->status().device_name, "");
  // Exactly one failure line in the whole test: the cable's. The move from the speakers to the
  // headphones must not log the output as unavailable in between.
  const auto failures = logs.texts_starting_with("VELSOR_OUTPUT_STATE ready=false");
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures.front(),
            "VELSOR_OUTPUT_STATE ready=false device=\"\" rate=0 "
            "error=Some(\"The chosen audio device is not there; check that it is connected or "
            "choose it again: vb_cable_input\")");
}

// The sinks that hold a client's stream now (this process is the server's only client), by name,
// from the server's own lists.
std::vector<std::string> sinks_playing_ours(const PulseServer& server) {
  // If either listing fails the result is empty. Callers poll for an expected list, so one failed
  // call only means another try.
  std::vector<std::string> names;
  auto sinks = server.pactl({"list", "short", "sinks"});
  auto inputs = server.pactl({"list", "short", "sink-inputs"});
  if (!sinks || !inputs) return names;
  // The list of streams names its sink by index, so the indexes are first mapped to sink names.
  std::map<std::string, std::string> by_index;
  std::istringstream sink_lines(*sinks);
  for (std::string line; std::getline(sink_lines, line);) {
    std::istringstream words(line);
    std::string index, name;
    if (words >> index >> name) by_index[index] = name;
  }
  std::istringstream input_lines(*inputs);
  for (std::string line; std::getline(input_lines, line);) {
    std::istringstream words(line);
    std::string index, sink, client;
    // A stream no client owns is a module's own: the silent loop that keeps a sink playing.
    if (words >> index >> sink >> client && client != "-" && by_index.contains(sink)) {
      // A sink is named once for each stream on it. Comparing with a list of one name therefore
      // also demands that there is just one stream, with none left behind on the old device.
      names.push_back(by_index[sink]);
    }
  }
  return names;
}

// A headset plugged in and made the default while the speakers are on the system default: the
// translated voice moves to it, and back to the speakers once it is pulled out while it is the
// default, without the output ever counting as unavailable on the way.
TEST_F(PulseFollowers, OutputOnTheDefaultFollowsAHeadsetInAndOut) {
  register_both();
  auto playback = audio::Playback::with_default_policy(48000 * 4);
  auto made = OutputMonitor::start("default", playback, nullptr, context);
  ASSERT_TRUE(made) << made.error();
  auto monitor = std::move(*made);
  ASSERT_EQ(monitor->status().device_id, "speakers");

  // At the speakers' own rate and channels: only the device itself differs.
  auto headset = server->load_module("module-null-sink",
                                     {"sink_name=headset",
                                      "rate=48000",
                                      "channels=2",
                                      "sink_properties=device.description=Headset"});
  ASSERT_TRUE(headset) << headset.error();
  // The default is moved by an explicit command, so the test does not depend on whether the server
  // would choose a new device by itself.
  ASSERT_TRUE(server->pactl({"set-default-sink", "headset"}));
  ASSERT_TRUE(wait_until([&] { return monitor->status().device_id == "headset"; }, kPulseBound));
  EXPECT_EQ(monitor->status().device_name, "Headset");
  // The status says where the follower believes it plays; this asks the server where the stream
  // really is, which may settle a little later.
  EXPECT_TRUE(
      wait_until([&] { return sinks_playing_ours(*server) == std::vector<std::string>{"headset"}; },
                 kPulseBound));

  // Unloading the module removes the sink while it is the default, so the follower has to cope
  // with losing its device and with a changed default together.
  ASSERT_TRUE(server->unload_module(*headset));
  ASSERT_TRUE(wait_until([&] { return monitor->status().device_id == "speakers"; }, kPulseBound));
  EXPECT_TRUE(monitor->status().ready);
  EXPECT_TRUE(wait_until(
      [&] { return sinks_playing_ours(*server) == std::vector<std::string>{"speakers"}; },
      kPulseBound));
  // Covers both moves: at no time may the follower have logged the output as not ready.
  EXPECT_EQ(logs.texts_starting_with("VELSOR_OUTPUT_STATE ready=false"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace velsor::devices

#include "velsor/audio/monitor.hpp"
#include "velsor/testing/fake_rtc_owner.hpp"

namespace velsor::devices {
namespace {

// Shows how outputs are split once an owner is installed: a physical device is rendered by the
// owner, while cables still open directly on the audio server.
TEST_F(PulseFollowers, AnRtcOwnerTakesPhysicalOutputsButNeverCables) {
  register_both();
  auto owner = velsor::testing::FakeRtcOwner::create();
  // Installed before any device is opened or listed, since an owner is refused once the devices
  // have been in use. A second owner is refused as well, with a message of its own.
  ASSERT_TRUE(install_rtc_audio(owner, context));
  EXPECT_EQ(install_rtc_audio(velsor::testing::FakeRtcOwner::create(), context).error(),
            "RTC audio already initialized");

  auto speaker =
      open_output_stream("speakers", audio::Playback::with_default_policy(48000), nullptr, context);
  ASSERT_TRUE(speaker) << texts::log_text(speaker.error());
  EXPECT_EQ(speaker->rate, 48000u);
  EXPECT_TRUE(owner->has_renderer());
  // The type held in backend tells the route: ForeignStream for a stream run by the owner,
  // AudioController for one opened on the server.
  EXPECT_TRUE(
      std::holds_alternative<std::unique_ptr<audio::ForeignStream>>(speaker->handle.backend));

  auto cable = open_output_stream(
      "hifi_cable_input", audio::Playback::with_default_policy(48000), nullptr, context);
  ASSERT_TRUE(cable) << texts::log_text(cable.error());
  EXPECT_TRUE(std::holds_alternative<audio::AudioController>(cable->handle.backend));
  // The speak path has its own opening function, so it is checked separately for staying off the
  // owner.
  auto speak_cable = open_speak_cable_output(audio::Playback::with_default_policy(48000), context);
  ASSERT_TRUE(speak_cable) << texts::log_text(speak_cable.error());
  EXPECT_TRUE(std::holds_alternative<audio::AudioController>(speak_cable->handle.backend));
}

// An output the owner refuses is told by the refusal's own notice, which the window shows as the
// output follower's error, in its language; the owner's code and the library's result go to the
// log only.
TEST_F(PulseFollowers, AnOutputTheOwnerRefusesIsToldByTheRefusalsNotice) {
  ASSERT_TRUE(server->add_null_sink("headphones", "Headphones"));
  auto owner = velsor::testing::FakeRtcOwner::create();
  // The fake owner answers every open with this refusal. Its code -9 must turn up again in the log
  // line but not in the notice.
  owner->open_error = audio::RtcRefusal{audio::RtcRefusal::Kind::device_select_failed, -9, {}};
  ASSERT_TRUE(install_rtc_audio(owner, context));
  // A capture of its own, hiding the fixture's, so the lines read below begin after the owner was
  // installed.
  log::LogCapture logs;
  auto monitor = audio::Monitor::create(std::make_shared<std::atomic<std::uint64_t>>(1), true, 80);
  auto made = OutputMonitor::start(
      "uid:headphones", audio::Playback::with_default_policy(48000 * 4), monitor, context);
  ASSERT_TRUE(made) << made.error();
  // A refused output does not make start fail; the follower exists, is not ready, and carries the
  // refusal as its error.
  const auto status = (*made)->status();
  EXPECT_FALSE(status.ready);
  ASSERT_TRUE(status.error);
  EXPECT_EQ(*status.error, texts::Notice(texts::NoticeKind::rtc_device_select_failed));
  EXPECT_EQ(texts::render(*status.error, false),
            "实时音频组件无法选用所选设备，请重新选择或改选其他设备");
  EXPECT_EQ(texts::render(*status.error, true),
            "The real-time audio component could not select the chosen device; choose it again or "
            "choose another");
  const auto lines = logs.texts_starting_with("VELSOR_RTC_AUDIO");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "VELSOR_RTC_AUDIO open_output refused: RTC_SELECT:-9");
}

// Listing the devices settles the backend, so an owner that comes later is refused, with another
// message than a second owner gets, and none is kept.
TEST_F(PulseFollowers, AnOwnerComesTooLateOnceTheDevicesWereListed) {
  ASSERT_TRUE(enumerate(false, context));
  EXPECT_EQ(install_rtc_audio(velsor::testing::FakeRtcOwner::create(), context).error(),
            "audio backend already initialized");
  EXPECT_EQ(rtc_audio_owner(context), nullptr);
}

}  // namespace
}  // namespace velsor::devices

namespace velsor::devices {
namespace {

// What the owner's input request answers reaches the caller unchanged.
TEST_F(PulseFollowers, TheMicrophoneGoesThroughTheOwnersInputRequest) {
  ASSERT_TRUE(server->add_null_sink("mic_feed", "Mic_feed"));
  ASSERT_TRUE(server->add_remap_source("microphone", "mic_feed.monitor", "Microphone"));
  auto owner = velsor::testing::FakeRtcOwner::create();
  // The owner keeps its own list of recording devices, and the microphone must be on it to open;
  // one of the cases below leaves it out.
  owner->recording_devices = {"microphone"};
  ASSERT_TRUE(install_rtc_audio(owner, context));

  auto [tx, rx] = chan::bounded<audio::CaptureChunk>(64);
  auto opened =
      open_speak_input("uid:microphone", audio::ChunkChannelOutput(tx, "VELSOR_MIC"), context);
  ASSERT_TRUE(opened) << texts::log_text(opened.error().notice);
  EXPECT_EQ(opened->device.id, "microphone");
  EXPECT_EQ(opened->rate, 48000u);
  EXPECT_EQ(opened->channels, 1);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<audio::ForeignStream>>(opened->backend));
  // The library's 10 ms frames come out as 20 ms chunks of the capture worker.
  const std::vector<float> frame(480, 0.25f);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(owner->push_input(frame));
  auto chunk = rx.recv_timeout(std::chrono::seconds(15));
  ASSERT_TRUE(chunk) << "no chunk from the owner's input";
  EXPECT_EQ(chunk->samples.size(), 960u);
  EXPECT_EQ(chunk->samples.front(), 0.25f);

  // A second input is refused by its own notice, in the window's language; the log keeps the
  // owner's code.
  {
    log::LogCapture logs;
    // The first input is still open here, so this request for the same microphone, now by name,
    // must be refused.
    const texts::Notice refused =
        open_speak_input("Microphone", audio::ChunkChannelOutput(tx, "VELSOR_MIC"), context)
            .error()
            .notice;
    EXPECT_EQ(refused, texts::Notice(texts::NoticeKind::rtc_input_already_open));
    EXPECT_EQ(texts::render(refused, false), "实时音频组件已打开一个麦克风，请稍后重试");
    EXPECT_EQ(
        logs.texts_starting_with("VELSOR_RTC_AUDIO"),
        std::vector<std::string>{"VELSOR_RTC_AUDIO open_input refused: RTC_INPUT_ALREADY_OPEN"});
  }
  // Dropping the handle closes the owner's input.
  opened = std::unexpected(SpeakInputRefusal(texts::Notice(), false));
  EXPECT_FALSE(owner->has_input());

  using Kind = audio::RtcRefusal::Kind;
  // Each case puts a fake owner into one state through script and names the refusal that must come
  // back from it, code included.
  struct Case {
    const char* what;
    std::function<void(velsor::testing::FakeRtcOwner&)> script;
    audio::RtcRefusal error;
  };
  const Case cases[] = {
      {"thread gone", [](auto& o) { o.closed = true; }, {Kind::owner_closed, std::nullopt, {}}},
      {"pump failed", [](auto& o) { o.failed = true; }, {Kind::owner_failed, std::nullopt, {}}},
      {"venue holds the devices",
       [](auto& o) { o.sdk_mode = true; },
       {Kind::device_owner_busy, std::nullopt, {}}},
      {"not in the library's list",
       [](auto& o) { o.recording_devices = {"other"}; },
       {Kind::device_missing, std::nullopt, {}}},
      {"switching fails",
       [](auto& o) {
         o.io_error = audio::RtcRefusal{Kind::device_switch_failed, -3, {}};
       },
       {Kind::device_switch_failed, -3, {}}},
  };
  for (const Case& c : cases) {
    // A new owner for each case, so one case's state cannot carry over into the next.
    auto scripted = velsor::testing::FakeRtcOwner::create();
    scripted->recording_devices = {"microphone"};
    c.script(*scripted);
    // Calls the opening function on the owner directly, so the refusal is compared as it is and
    // not as the notice made from it.
    auto answer = open_rtc_capture(
        *scripted, audio::DeviceSelector::by_id("microphone"), [](audio::CaptureChunk) {}, false);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
    EXPECT_FALSE(scripted->has_input()) << c.what;
  }
  // A selection that names no physical input never reaches the owner.
  EXPECT_EQ(open_speak_input(
                "uid:vb_cable_output", [](audio::CaptureChunk) {}, context)
                .error()
                .notice,
            texts::Notice(texts::NoticeKind::microphone_not_found, {"vb_cable_output"}));
  // Only the first open counts: neither the refused second request nor the cable selection raised
  // the number.
  EXPECT_EQ(owner->inputs_opened, 1);
}

TEST_F(PulseFollowers, TheMicrophoneFollowerOpensThroughTheOwner) {
  ASSERT_TRUE(server->add_null_sink("mic_feed", "Mic_feed"));
  ASSERT_TRUE(server->add_remap_source("microphone", "mic_feed.monitor", "Microphone"));
  auto owner = velsor::testing::FakeRtcOwner::create();
  owner->recording_devices = {"microphone"};
  ASSERT_TRUE(install_rtc_audio(owner, context));
  auto [tx, rx] = chan::bounded<audio::CaptureChunk>(audio::kMicChunkChannelCapacity);
  // The monitor opens devices through the function it is given. The lambda captures the fixture
  // for its context, so the monitor has to end before the fixture does, as it does by the reset
  // below.
  auto made =
      MicrophoneMonitor::start(tx, [this](const std::string& selection, audio::ChunkOutput output) {
        return open_speak_input(selection, std::move(output), context);
      });
  ASSERT_TRUE(made) << made.error();
  auto monitor = std::move(*made);
  ASSERT_TRUE(monitor->select("uid:microphone"));
  ASSERT_TRUE(wait_until([&] { return monitor->status().ready; }, kPulseBound))
      << texts::log_text(monitor->status().error).value_or("");
  EXPECT_TRUE(owner->has_input());
  // The owner's input must be closed by the time the reset returns, as it is checked without a
  // wait.
  monitor.reset();
  EXPECT_FALSE(owner->has_input());
}

}  // namespace
}  // namespace velsor::devices

#include "velsor/audio/monitor.hpp"

namespace velsor::devices {
namespace {

// The speak monitor follows the listen output: it runs at the output's format while the output
// is open and is told when the output goes.
TEST_F(PulseFollowers, TheOutputFollowerBindsTheSpeakMonitor) {
  // Mono at 44.1 kHz, unlike the speakers' 48 kHz stereo, so a monitor that kept the old format
  // after the switch would be noticed.
  ASSERT_TRUE(server->add_null_sink("headphones", "Headphones", 44100, 1));
  auto speak_generation = std::make_shared<std::atomic<std::uint64_t>>(1);
  auto monitor = audio::Monitor::create(speak_generation, true, 80);
  auto playback = audio::Playback::with_default_policy(48000 * 4);
  auto made = OutputMonitor::start("uid:speakers", playback, monitor, context);
  ASSERT_TRUE(made) << made.error();
  auto follower = std::move(*made);
  ASSERT_TRUE(follower->status().ready) << texts::log_text(follower->status().error).value_or("");
  // Answers (0, 0) while the monitor's playback has no format, which cannot equal either expected
  // pair.
  auto format_of = [&] {
    auto f = monitor->playback()->format();
    return f ? std::pair<std::uint32_t, std::uint16_t>(f->rate, f->channels)
             : std::pair<std::uint32_t, std::uint16_t>(0, 0);
  };
  EXPECT_TRUE(monitor->output_ready());
  EXPECT_EQ(format_of(), (std::pair<std::uint32_t, std::uint16_t>(48000, 2)));

  ASSERT_TRUE(follower->set_preference("uid:headphones"));
  ASSERT_TRUE(
      wait_until([&] { return follower->status().device_id == "headphones"; }, kPulseBound));
  // Checked without a further wait: once the follower's status names the new device, the monitor
  // must already be bound to it in the new format.
  EXPECT_TRUE(monitor->output_ready());
  EXPECT_EQ(format_of(), (std::pair<std::uint32_t, std::uint16_t>(44100, 1)));

  // Well formed, so the call accepts it, but no such device exists. The output goes, and the
  // monitor must be told.
  ASSERT_TRUE(follower->set_preference("uid:gone"));
  ASSERT_TRUE(wait_until([&] { return !follower->status().ready; }, kPulseBound));
  EXPECT_FALSE(monitor->output_ready());

  ASSERT_TRUE(follower->set_preference("default"));
  ASSERT_TRUE(wait_until([&] { return follower->status().ready; }, kPulseBound));
  EXPECT_TRUE(monitor->output_ready());
  // Ending the follower must unbind the monitor too, not just losing the device.
  follower.reset();
  EXPECT_FALSE(monitor->output_ready());
}

// Through the RTC owner a physical output runs at the owner's 48 kHz stereo, whatever the
// device's own format, and so does the monitor bound to it.
TEST_F(PulseFollowers, TheSpeakMonitorOnAnOwnersOutput) {
  ASSERT_TRUE(server->add_null_sink("headphones", "Headphones", 44100, 1));
  auto owner = velsor::testing::FakeRtcOwner::create();
  ASSERT_TRUE(install_rtc_audio(owner, context));
  auto monitor = audio::Monitor::create(std::make_shared<std::atomic<std::uint64_t>>(1), true, 80);
  auto made = OutputMonitor::start(
      "uid:headphones", audio::Playback::with_default_policy(48000 * 4), monitor, context);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE((*made)->status().ready) << texts::log_text((*made)->status().error).value_or("");
  // The sink was made at 44.1 kHz mono, so 48000 here and two channels below can only come from
  // the owner's side.
  EXPECT_EQ((*made)->status().rate, 48000u);
  EXPECT_TRUE(owner->has_renderer());
  EXPECT_TRUE(monitor->output_ready());
  auto format = monitor->playback()->format();
  ASSERT_TRUE(format);
  EXPECT_EQ(format->rate, 48000u);
  EXPECT_EQ(format->channels, 2);
  // One reset has to undo both sides: the owner's renderer is released and the monitor no longer
  // counts its output as ready.
  made->reset();
  EXPECT_FALSE(owner->has_renderer());
  EXPECT_FALSE(monitor->output_ready());
}

}  // namespace
}  // namespace velsor::devices
