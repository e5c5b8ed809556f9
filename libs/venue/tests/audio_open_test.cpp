// The venue's device openings on a private PulseAudio daemon: null sinks stand in for the
// speakers, a remap source for the venue microphone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>

#include "velsor/async/runtime.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/pulse_server.hpp"
#include "velsor/venue/audio_open.hpp"
#include "velsor/venue/input_feed.hpp"
#include "velsor/venue/run.hpp"

namespace velsor::venue {
namespace {

using velsor::testing::PulseServer;

// Each test gets a daemon of its own with five null sinks. The microphone is remapped from the
// monitor of venue_feed, so it records whatever plays into that sink, which is silence in these
// tests. The four other sinks act as speakers.
class VenueAudioOpening : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    for (const char* sink : {"venue_a", "venue_b", "venue_c", "venue_d", "venue_feed"}) {
      ASSERT_TRUE(server->add_null_sink(sink, sink));
    }
    ASSERT_TRUE(server->add_remap_source("venue_mic", "venue_feed.monitor", "Venue_Mic"));
  }

  // Every call makes a new ring, so two outputs of one test never share their samples.
  std::shared_ptr<audio::Playback> ring() { return audio::Playback::create(48000, 1000, 1000); }
  // Streams the daemon plays into `sink` (its silent keep-alive counts as one).
  std::size_t streams_on(const std::string& sink) {
    // The short list of sink inputs names a stream's sink by index, not by name, so the index is
    // looked up first. With "3 venue_b" among the sinks, an input line starting "17 3" counts as
    // one stream on venue_b.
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
  // Tests that guard a run with 7 are the current run; a guard that expects 6 belongs to a run
  // already overtaken.
  audio::SharedCounter generation = std::make_shared<std::atomic<std::uint64_t>>(7);
};

TEST_F(VenueAudioOpening, OpensTheCaptureAndEverySpeakerOfTheRun) {
  auto status = std::make_shared<VenueStatusCell>();
  // This test takes its generation from the status cell instead of the fixture, because both the
  // guard and the chunk output compare against the cell's own counter.
  const std::uint64_t g = status->begin_start();
  auto [tx, rx] = async::chan::bounded<audio::CaptureChunk>(kCaptureQueueCapacity);
  // Taken before anything opens, so the keep-alive stream drops out of both comparisons below.
  const std::size_t idle = streams_on("venue_b");
  AudioOpening opening{"uid:venue_mic",
                       {"venue_a", "venue_b"},
                       std::vector<SpeakerOpening>{{"venue_a", ring()}, {"venue_b", ring()}},
                       RunGuard{status->generation_counter(), g, std::nullopt},
                       venue_chunk_output(tx, status->generation_counter(), g),
                       {}};
  auto opened = open_audio(std::move(opening));
  ASSERT_TRUE(opened) << opened.error().text;
  ASSERT_EQ(opened->outputs.size(), 2U);
  EXPECT_EQ(opened->capture.device.id, "venue_mic");
  EXPECT_EQ(opened->outputs[1].device.id, "venue_b");
  EXPECT_TRUE(test::wait_until([&] { return streams_on("venue_b") == idle + 1; },
                               velsor::testing::kPulseBound));
  // The capture's 20 ms chunks reach the run's capture queue.
  EXPECT_TRUE(
      test::wait_until([&] { return rx.try_recv().has_value(); }, velsor::testing::kPulseBound));
  { auto closing = std::move(*opened); }
  // The block above moved the opened streams into a local that died at its closing brace. Dropping
  // the handles is all it takes to close them, and the count has to fall back to where it began.
  EXPECT_TRUE(test::wait_until([&] { return streams_on("venue_b") == idle; },
                               velsor::testing::kPulseBound));
}

TEST_F(VenueAudioOpening, WithTheRtcCaptureFlagTheCaptureOpensThroughTheRtcOwnersDevice) {
  std::optional<audio::DeviceSelector> asked;
  int chunks = 0;
  // Stands in for the RTC owner. It notes the selector it was asked for and sends one chunk before
  // it returns its handle, so the chunk count can be checked without waiting.
  CaptureOpener through_owner =
      [&](const audio::DeviceSelector& selector,
          audio::ChunkOutput sink) -> audio::RtcOwnerResult<audio::AudioStreamHandle> {
    asked = selector;
    sink(audio::CaptureChunk{});
    return audio::AudioStreamHandle(audio::AudioDevice{"venue_mic", "", 48000, 1, false, false},
                                    audio::StreamStatus::create(),
                                    0,
                                    std::monostate{},
                                    48000,
                                    1,
                                    nullptr);
  };
  // Nullopt in place of the speaker openings means that no output is opened here, although the
  // speaker is still named; the test checks that the outputs come back empty.
  AudioOpening opening{"uid:venue_mic",
                       {"venue_a"},
                       std::nullopt,
                       RunGuard{generation, 7, std::nullopt},
                       [&](audio::CaptureChunk) { ++chunks; },
                       through_owner};
  auto opened = open_audio(std::move(opening));
  ASSERT_TRUE(opened) << opened.error().text;
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->kind, audio::DeviceSelector::Kind::id);
  // The "uid:" of the setting is gone by now: the opener receives an id selector with the bare
  // device id.
  EXPECT_EQ(asked->text, "venue_mic");
  EXPECT_EQ(chunks, 1);  // the owner's capture feeds the venue's capture sink
  EXPECT_TRUE(opened->outputs.empty());
  // Nothing of this process records on the local audio engine (the server's own clients may
  // come and go meanwhile).
  const auto after = server->pactl({"list", "source-outputs"});
  ASSERT_TRUE(after);
  // PulseAudio lists every recording stream with its client's properties, so a local capture would
  // show up under this process's id.
  EXPECT_EQ(after->find("application.process.id = \"" + std::to_string(::getpid()) + "\""),
            std::string::npos)
      << *after;
}

TEST_F(VenueAudioOpening, AStopBetweenTwoSpeakersReleasesWhatWasOpened) {
  auto [stop_tx, stop_rx] = async::watch::channel(false);
  const std::size_t idle = streams_on("venue_a");
  auto controller = audio::AudioController::spawn();
  ASSERT_TRUE(controller) << controller.error();
  int first_opened = 0;
  // Output 1 opens, and the user presses stop while it does.
  FirstOutputOpener first =
      [&](const SpeakerOpening& output) -> audio::RtcOwnerResult<audio::AudioStreamHandle> {
    // A real stream is opened, not a stub, so that there is something on the daemon to release
    // when the stop is noticed.
    auto stream =
        controller->open_output(audio::DeviceSelector::by_id(output.speaker), output.playback);
    ++first_opened;
    // Sent from inside the opener, so the stop is already in place when open_speakers gets its
    // stream back and turns to venue_b.
    stop_tx.send(true);
    if (!stream) {
      return audio::rtc_refused(
          audio::RtcRefusal::Kind::device_missing, std::nullopt, stream.error().text());
    }
    return std::move(*stream);
  };
  const std::vector<SpeakerOpening> outputs{
      {"venue_a", ring()}, {"venue_b", ring()}, {"venue_c", ring()}};
  // The generation matches the counter, so only the stop can end this opening. It is reported with
  // the same text as an overtaken run.
  auto opened = open_speakers(outputs, RunGuard{generation, 7, stop_rx}, first);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "session superseded");
  EXPECT_EQ(first_opened, 1);
  // Checked without a wait: the stream must be gone from the daemon by the time open_speakers
  // returns.
  EXPECT_EQ(streams_on("venue_a"), idle);
}

TEST_F(VenueAudioOpening, NothingOpensForARefusedOrSupersededVenue) {
  struct Case {
    const char* name;
    std::vector<std::string> speakers;
    std::uint64_t expected_generation;
    // What the operator reads (none: the generic notice of an internal failure).
    texts::NoticeKind shown;
  };
  // The first two cases are faults the operator can mend, so each has its own notice. In the third
  // the speakers are fine, but the guard expects 6 while the counter stands at 7.
  const std::vector<Case> cases = {
      {"one speaker twice", {"venue_a", "venue_a"}, 7, texts::NoticeKind::venue_speakers_shared},
      {"a speaker that is not there",
       {"venue_a", "venue_gone"},
       7,
       texts::NoticeKind::venue_speaker_unavailable},
      {"a newer run began", {"venue_a", "venue_b"}, 6, texts::NoticeKind::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> chunks{0};
    std::vector<SpeakerOpening> outputs;
    // Each entry gets its own ring, so in the first case the speaker's name is all that the two
    // outputs share.
    for (const auto& speaker : c.speakers) outputs.push_back({speaker, ring()});
    AudioOpening opening{"uid:venue_mic",
                         c.speakers,
                         outputs,
                         RunGuard{generation, c.expected_generation, std::nullopt},
                         [&](audio::CaptureChunk) { ++chunks; },
                         {}};
    auto opened = open_audio(std::move(opening));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().notice.kind(), c.shown);
    EXPECT_EQ(chunks, 0);
  }
}

// A device the RTC owner refuses is named by the venue's own notice; the log keeps the refusal's
// code and the library's result.
TEST_F(VenueAudioOpening, AnRtcOwnersRefusalNamesTheDeviceAndKeepsTheRefusalForTheLog) {
  using Kind = audio::RtcRefusal::Kind;
  FirstOutputOpener first =
      [](const SpeakerOpening&) -> audio::RtcOwnerResult<audio::AudioStreamHandle> {
    return audio::rtc_refused(Kind::device_select_failed, -9);
  };
  auto speakers = open_speakers(
      {{"venue_a", ring()}, {"venue_b", ring()}}, RunGuard{generation, 7, std::nullopt}, first);
  ASSERT_FALSE(speakers);
  // The log text is the refusal's code, a colon and the library's result.
  EXPECT_EQ(speakers.error().text, "RTC_SELECT:-9");
  // The notice carries 1 because the refusal came for the first speaker in the list, whose index
  // is 0.
  EXPECT_EQ(speakers.error().notice,
            texts::Notice(texts::NoticeKind::venue_speaker_open_failed, {1}));

  CaptureOpener capture =
      [](const audio::DeviceSelector&,
         audio::ChunkOutput) -> audio::RtcOwnerResult<audio::AudioStreamHandle> {
    return audio::rtc_refused(Kind::capture_not_started, std::nullopt, "no memory");
  };
  AudioOpening opening{"uid:venue_mic",
                       {"venue_a"},
                       std::nullopt,
                       RunGuard{generation, 7, std::nullopt},
                       [](audio::CaptureChunk) {},
                       capture};
  auto opened = open_audio(std::move(opening));
  ASSERT_FALSE(opened);
  // This refusal has no library result but a detail, which follows the code in brackets.
  EXPECT_EQ(opened.error().text, "RTC_CAPTURE_WORKER (no memory)");
  EXPECT_EQ(opened.error().notice.kind(), texts::NoticeKind::venue_microphone_open_failed);
}

// A provider peer that answers every packet of venue input with as much translated speech: a
// tone of its own pitch, so each speaker can be told apart by what it plays.
class ToneEchoPeer final : public providers::TranslationProvider {
 public:
  explicit ToneEchoPeer(double hz) : hz_(hz) {}
  async::Task<providers::SetupResult> connect(providers::SessionRequest,
                                              providers::EventSender events) override {
    // The sender is the peer's only way to answer. A reconnect replaces it and leaves the tone's
    // position alone.
    events_.emplace(std::move(events));
    co_return providers::SessionInputFormat{std::chrono::milliseconds(100), 16000, 16000, false};
  }
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override {
    return connect(std::move(request), std::move(events));
  }
  Result<void, providers::EngineError> push_audio(providers::AudioChunk chunk) override {
    // Input that comes before connect, or without samples, is accepted and gets no answer.
    if (!events_ || !chunk.pcm) return {};
    // Samples are 16 bits wide and written low byte first. A packet of 3200 bytes holds 1600
    // samples, which gives 100 ms of tone at 16000 a second.
    const std::size_t samples = chunk.pcm->size() / 2;
    auto pcm = std::make_shared<std::vector<std::uint8_t>>(samples * 2);
    for (std::size_t i = 0; i < samples; ++i) {
      // The position runs on from packet to packet, so the sine has no jump at their edges that
      // could add crossings. A peak of 12000 is about 0.37 of full scale, well above the 0.1 that
      // PitchEar asks for.
      const auto v = static_cast<std::int16_t>(
          12000.0 * std::sin(2.0 * std::numbers::pi * hz_ * double(position_++) / 16000.0));
      (*pcm)[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
      (*pcm)[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    (void)events_->try_send({providers::ProviderEvent::Audio{std::move(pcm), 16000, 1}});
    // Success is returned even when the event queue did not take the tone; the listener needs
    // enough loud chunks, not every one.
    return {};
  }
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override {
    // Both ways in share push_audio, so the tone continues whichever one the engine uses.
    co_return push_audio(std::move(chunk));
  }
  // Nothing to stop: each answer is made and sent within push_audio, and no work outlives the
  // call.
  void request_stop() override {}

 private:
  double hz_;
  std::uint64_t position_ = 0;
  std::optional<providers::EventSender> events_;
};

// Zero crossings of the first channel per 20 ms chunk, for the loud chunks heard on a monitor.
struct PitchEar {
  std::mutex mutex;
  std::vector<int> crossings;
  // The returned sink keeps a pointer to this object, so the ear must stay at its address and
  // outlive the stream that feeds it.
  audio::ChunkOutput output() {
    return [this](audio::CaptureChunk chunk) {
      const auto& s = chunk.samples;
      float peak = 0.0F;
      int n = 0;
      // Samples are interleaved, so a step of one frame stays on the first channel. The bound
      // leaves out the last frame, which has no next one to compare with: in 960 stereo frames the
      // last comparison is sample 1916 with 1918.
      for (std::size_t i = 0; i + chunk.channels < s.size(); i += chunk.channels) {
        peak = std::max(peak, std::abs(s[i]));
        n += (s[i] < 0) != (s[i + chunk.channels] < 0);
      }
      // Silence and faint noise from before the tone starts would drag the median down.
      if (peak < 0.1F) return;
      std::lock_guard lock(mutex);
      crossings.push_back(n);
    };
  }
  std::optional<int> median(std::size_t wanted) {
    std::lock_guard lock(mutex);
    // `wanted` must be at least 1, as zero would let an empty list through to the indexing below.
    // With 25 values the median is the one at index 12.
    if (crossings.size() < wanted) return std::nullopt;
    auto sorted = crossings;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// Runs a whole venue: the microphone's silence goes to four peers, each answers with its own tone,
// and a monitor on every speaker measures which tone arrived there.
TEST_F(VenueAudioOpening, AVenueOfFourOutputsPlaysEachOutputOnItsOwnSpeaker) {
  const std::vector<std::string> speakers = {"venue_a", "venue_b", "venue_c", "venue_d"};
  // At 20 ms a chunk these give 16, 28, 40 and 52 crossings. They lie 12 apart and the check
  // allows 3 either way, so a tone on the wrong speaker cannot pass.
  const std::vector<double> pitches = {400.0, 700.0, 1000.0, 1300.0};
  VenueContext context = VenueContext::create({});
  // Hides the fixture's counter of the same name: this run is guarded by the context's own status.
  const std::uint64_t generation = context.status->begin_start();
  auto request = std::make_unique<VenueStartRequest>();
  request->capture_device = "uid:venue_mic";
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    request->outputs.push_back(VenueOutputRequest{"l" + std::to_string(i),
                                                  "zh",
                                                  false,
                                                  provider_wire::ProviderKind::QwenLiveTranslate,
                                                  speakers[i],
                                                  "L" + std::to_string(i + 1),
                                                  std::make_unique<ToneEchoPeer>(pitches[i])});
  }
  VenueRunParts parts;
  // The stand-in devices are all virtual to the physical-device filter: the check is the
  // device tests' business.
  parts.check_devices = [](const std::string&, const std::vector<std::string>&) -> Result<void> {
    return {};
  };
  // The opening itself is the real one. It takes its device check as an argument, so it needs an
  // accept-all check here besides the one set above.
  parts.open_audio = [](AudioOpening opening) {
    return open_audio(
        std::move(opening),
        [](const std::string&, const std::vector<std::string>&) -> Result<void> { return {}; });
  };
  auto [stop_tx, stop_rx] = async::watch::channel(false);
  auto runtime = async::Runtime::start("velsor-test-venue", 1);
  ASSERT_TRUE(runtime) << runtime.error();
  // Shared with the coroutine, so the promise still exists if a failed assertion leaves this test
  // while the run goes on.
  auto done = std::make_shared<std::promise<VenueRunResult>>();
  auto result = done->get_future();
  // The run is passed to the lambda below as an argument, not captured: arguments are kept in the
  // coroutine's frame, while captures would die with the temporary lambda.
  auto running = venue_run(std::move(request), generation, stop_rx, context, parts);
  (void)runtime->spawn(
      [](async::Task<VenueRunResult> run, std::shared_ptr<std::promise<VenueRunResult>> out)
          -> async::Task<void> { out->set_value(co_await std::move(run)); }(std::move(running),
                                                                            done));

  auto controller = audio::AudioController::spawn();
  ASSERT_TRUE(controller) << controller.error();
  // Declared before the monitors and held by pointer: the sinks write into the ears, which must
  // neither move as the vector grows nor go before the streams.
  std::vector<std::unique_ptr<PitchEar>> ears;
  std::vector<audio::AudioStreamHandle> monitors;
  for (const auto& speaker : speakers) {
    ears.push_back(std::make_unique<PitchEar>());
    auto monitor = controller->open_input(audio::DeviceSelector::by_id(speaker + ".monitor"),
                                          ears.back()->output());
    ASSERT_TRUE(monitor) << monitor.error();
    monitors.push_back(std::move(*monitor));
  }
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    SCOPED_TRACE(speakers[i]);
    std::optional<int> heard;
    // 25 loud chunks are half a second of tone. The long limit covers the start of the whole
    // chain.
    ASSERT_TRUE(test::wait_until([&] { return (heard = ears[i]->median(25)).has_value(); },
                                 std::chrono::seconds(30)))
        << server->log();
    // 2 × pitch × 20 ms crossings per chunk.
    EXPECT_NEAR(*heard, 0.04 * pitches[i], 3.0);
  }
  // Read before the stop is sent, while the run is still live.
  EXPECT_EQ(context.status->snapshot().stage, VenueStage::Live);
  EXPECT_EQ(context.status->snapshot().output_labels, "L1 · L2 · L3 · L4");
  EXPECT_GT(context.status->snapshot().played_frames, 0U);
  stop_tx.send(true);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const VenueRunResult ended = result.get();
  ASSERT_TRUE(ended) << ended.error().text;
  // A stop by the user ends the run as a result with `stopped` set, not as an error.
  EXPECT_TRUE(ended->stopped);
  monitors.clear();
}

TEST(VenueCaptureSelector, UidSettingsSelectTheDeviceOthersGoOnAsNames) {
  struct Case {
    std::string setting;
    audio::DeviceSelector::Kind kind;
    std::string text;
  };
  // The prefix counts only with its colon: "uid:venue_mic" selects by id with the prefix cut off,
  // while a bare "uid" goes on unchanged as a name, just like "default".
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
