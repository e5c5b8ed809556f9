// The venue's device openings on a private PulseAudio daemon: null sinks stand in for the
// speakers, a remap source for the venue microphone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "velsor/async/watch.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/pulse_server.hpp"
#include "velsor/venue/audio_open.hpp"
#include "velsor/venue/input_feed.hpp"

namespace velsor::venue {
namespace {

using velsor::testing::PulseServer;

class VenueAudioOpening : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    for (const char* sink : {"venue_a", "venue_b", "venue_c", "venue_feed"}) {
      ASSERT_TRUE(server->add_null_sink(sink, sink));
    }
    ASSERT_TRUE(server->add_remap_source("venue_mic", "venue_feed.monitor", "Venue_Mic"));
  }

  std::shared_ptr<audio::Playback> ring() { return audio::Playback::create(48000, 1000, 1000); }
  // Streams the daemon plays into `sink` (its silent keep-alive counts as one).
  std::size_t streams_on(const std::string& sink) {
    auto sinks = server->pactl({"list", "short", "sinks"});
    auto inputs = server->pactl({"list", "short", "sink-inputs"});
    if (!sinks || !inputs) return 0;
    std::string index;
    std::istringstream sink_lines(*sinks);
    for (std::string line; std::getline(sink_lines, line);) {
      std::istringstream fields(line);
      std::string id, name;
      fields >> id >> name;
      if (name == sink) index = id;
    }
    std::size_t n = 0;
    std::istringstream input_lines(*inputs);
    for (std::string line; std::getline(input_lines, line);) {
      std::istringstream fields(line);
      std::string id, on;
      fields >> id >> on;
      if (on == index) ++n;
    }
    return n;
  }

  std::unique_ptr<PulseServer> server;
  audio::SharedCounter generation = std::make_shared<std::atomic<std::uint64_t>>(7);
};

TEST_F(VenueAudioOpening, OpensTheCaptureAndEverySpeakerOfTheRun) {
  auto status = std::make_shared<VenueStatusCell>();
  const std::uint64_t g = status->begin_start();
  auto [tx, rx] = async::chan::bounded<audio::CaptureChunk>(kCaptureQueueCapacity);
  const std::size_t idle = streams_on("venue_b");
  AudioOpening opening{"uid:venue_mic",
                       {"venue_a", "venue_b"},
                       std::vector<SpeakerOpening>{{"venue_a", ring()}, {"venue_b", ring()}},
                       RunGuard{status->generation_counter(), g, std::nullopt},
                       venue_chunk_output(tx, status->generation_counter(), g)};
  auto opened = open_audio(std::move(opening));
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(opened->outputs.size(), 2U);
  EXPECT_EQ(opened->capture.device.id, "venue_mic");
  EXPECT_EQ(opened->outputs[1].device.id, "venue_b");
  EXPECT_TRUE(test::wait_until([&] { return streams_on("venue_b") == idle + 1; },
                               velsor::testing::kPulseBound));
  // The capture's 20 ms chunks reach the run's capture queue.
  EXPECT_TRUE(
      test::wait_until([&] { return rx.try_recv().has_value(); }, velsor::testing::kPulseBound));
  { auto closing = std::move(*opened); }
  EXPECT_TRUE(test::wait_until([&] { return streams_on("venue_b") == idle; },
                               velsor::testing::kPulseBound));
}

TEST_F(VenueAudioOpening, AStopBetweenTwoSpeakersReleasesWhatWasOpened) {
  auto [stop_tx, stop_rx] = async::watch::channel(false);
  const std::size_t idle = streams_on("venue_a");
  auto controller = audio::AudioController::spawn();
  ASSERT_TRUE(controller) << controller.error();
  int first_opened = 0;
  // Output 1 opens, and the user presses stop while it does.
  FirstOutputOpener first = [&](const SpeakerOpening& output) {
    auto stream =
        controller->open_output(audio::DeviceSelector::by_id(output.speaker), output.playback);
    ++first_opened;
    stop_tx.send(true);
    return stream;
  };
  const std::vector<SpeakerOpening> outputs{
      {"venue_a", ring()}, {"venue_b", ring()}, {"venue_c", ring()}};
  auto opened = open_speakers(outputs, RunGuard{generation, 7, stop_rx}, first);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "session superseded");
  EXPECT_EQ(first_opened, 1);
  EXPECT_EQ(streams_on("venue_a"), idle);
}

TEST_F(VenueAudioOpening, NothingOpensForARefusedOrSupersededVenue) {
  struct Case {
    const char* name;
    std::vector<std::string> speakers;
    std::uint64_t expected_generation;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"one speaker twice",
       {"venue_a", "venue_a"},
       7,
       "each venue output requires a different physical speaker"},
      {"a speaker that is not there",
       {"venue_a", "venue_gone"},
       7,
       "selected venue speaker is unavailable"},
      {"a newer run began", {"venue_a", "venue_b"}, 6, "session superseded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> chunks{0};
    std::vector<SpeakerOpening> outputs;
    for (const auto& speaker : c.speakers) outputs.push_back({speaker, ring()});
    AudioOpening opening{"uid:venue_mic",
                         c.speakers,
                         outputs,
                         RunGuard{generation, c.expected_generation, std::nullopt},
                         [&](audio::CaptureChunk) { ++chunks; }};
    auto opened = open_audio(std::move(opening));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_EQ(chunks, 0);
  }
}

TEST(VenueCaptureSelector, UidSettingsSelectTheDeviceOthersGoOnAsNames) {
  struct Case {
    std::string setting;
    audio::DeviceSelector::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"uid:venue_mic", audio::DeviceSelector::Kind::id, "venue_mic"},
      {"uid:", audio::DeviceSelector::Kind::id, ""},
      {"default", audio::DeviceSelector::Kind::name, "default"},
      {"uid", audio::DeviceSelector::Kind::name, "uid"},
  };
  for (const Case& c : cases) {
    const audio::DeviceSelector selector = capture_selector(c.setting);
    EXPECT_EQ(selector.kind, c.kind) << c.setting;
    EXPECT_EQ(selector.text, c.text) << c.setting;
  }
}

}  // namespace
}  // namespace velsor::venue
