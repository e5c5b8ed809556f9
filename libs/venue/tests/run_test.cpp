// A venue run over scripted provider sessions and stand-in devices: the run's own rules (output
// set-up, the capture opened once an output is ready, failure isolation, device loss, wind-down
// and drain), driven from the test thread while the run goes on on its own loop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scripted_provider.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/venue/run.hpp"

namespace velsor::venue {
namespace {

using engine::test::ProviderLog;
using engine::test::ScriptedProvider;
using engine::test::SetupScript;
using namespace std::chrono_literals;

// One row per caption: enough for the run to have a transcript.
class RowPerCaption final : public CaptionList {
 public:
  void append(const engine::CaptionEntry& caption) override { texts_.push_back(caption.text); }
  std::size_t size() const override { return texts_.size(); }
  void drop_front(std::size_t count) override {
    texts_.erase(texts_.begin(), texts_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  Rows rows(bool) const override {
    Rows rows;
    for (const auto& text : texts_) {
      rows.rows.push_back({"", text, false});
      rows.extras.emplace_back();
    }
    return rows;
  }

 private:
  std::vector<std::string> texts_;
};

// The devices the run opens: streams whose state the test decides, and the capture's chunk
// output, through which the test speaks into the venue.
struct StandInDevices {
  std::mutex mutex;
  int opened = 0;
  int checked = 0;
  // Speakers opened ahead of the capture, and how many of them through the RTC library.
  int opened_early = 0;
  int opened_by_library = 0;
  bool capture_opened_with_speakers = false;
  // Whether the capture came with the RTC-capture flag, and went through it.
  bool capture_by_library = false;
  // The early speakers leave their rings without a format.
  bool no_format = false;
  std::optional<std::string> check_failure;
  std::optional<audio::ChunkOutput> capture;
  std::shared_ptr<audio::StreamStatus> capture_status = audio::StreamStatus::create();
  std::vector<std::shared_ptr<audio::StreamStatus>> speakers;

  Result<OpenedAudio> open(AudioOpening opening) {
    std::lock_guard lock(mutex);
    ++opened;
    capture_by_library = static_cast<bool>(opening.rtc_capture);
    std::optional<audio::AudioStreamHandle> microphone;
    if (opening.rtc_capture) {
      auto by_library = opening.rtc_capture(capture_selector(opening.capture_device),
                                            std::move(opening.capture_sink));
      if (!by_library) return fail(by_library.error().text());
      microphone = std::move(*by_library);
    } else {
      capture.emplace(std::move(opening.capture_sink));
      microphone = handle("mic", capture_status);
    }
    OpenedAudio audio{std::move(*microphone), {}};
    capture_opened_with_speakers = opening.outputs.has_value();
    if (opening.outputs) {
      for (const auto& out : *opening.outputs) audio.outputs.push_back(speaker(out.speaker));
    }
    return audio;
  }
  Result<OpenedSpeakers> open_speakers(const std::vector<SpeakerOpening>& outputs,
                                       const FirstOutputOpener& first) {
    std::lock_guard lock(mutex);
    ++opened_early;
    OpenedSpeakers opened;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (!no_format) outputs[i].playback->set_format(48000, 2);
      if (i == 0 && first) {
        auto stream = first(outputs[i]);
        if (!stream) return fail(stream.error().text());
        opened.streams.push_back(std::move(*stream));
        continue;
      }
      opened.streams.push_back(speaker(outputs[i].speaker));
    }
    return opened;
  }
  // A speaker's stream, watched by the test through `speakers`; the caller holds the mutex.
  audio::AudioStreamHandle speaker(std::string id) {
    speakers.push_back(audio::StreamStatus::create());
    return handle(std::move(id), speakers.back());
  }
  static audio::AudioStreamHandle handle(std::string id,
                                         std::shared_ptr<audio::StreamStatus> status) {
    return audio::AudioStreamHandle(audio::AudioDevice{std::move(id), "", 48000, 2, false, false},
                                    std::move(status),
                                    0,
                                    std::monostate{},
                                    48000,
                                    2,
                                    nullptr);
  }
  int opens() {
    std::lock_guard lock(mutex);
    return opened;
  }
  // 20 ms of stereo captured now.
  void speak() {
    std::lock_guard lock(mutex);
    if (!capture) return;
    (*capture)(audio::CaptureChunk{std::nullopt,
                                   std::vector<float>(1920, 0.25F),
                                   std::chrono::steady_clock::now(),
                                   std::make_shared<std::atomic<bool>>(true),
                                   std::nullopt,
                                   48000,
                                   2});
  }
};

struct EventTally final : VenueClientEvents {
  std::atomic<int> failed{0}, disconnected{0}, ready{0}, unavailable{0};
  void run_failed(const VenueFailure&) override { ++failed; }
  void unexpected_disconnect() override { ++disconnected; }
  void translation_ready() override { ++ready; }
  void output_unavailable() override { ++unavailable; }
};

// Output 1's managed transport as the test settles it: the route's verdict, the library's own
// devices and what the run asked for. The run calls it on its own loop and thread.
struct StandInManagedStart final : VenueManagedStart {
  std::mutex mutex;
  std::optional<providers::EngineError> settle_failure;
  bool rtc = true;
  bool library_devices = true;
  // The library's devices not handed over (held by a meeting, an owner that did not start).
  std::optional<VenueFailure> devices_refused;
  std::unique_ptr<providers::TranslationProvider> session;  // output 1's, over the settled route
  int devices_taken = 0;
  int devices_given_back = 0;
  int first_opened_by_library = 0;
  // The capture through the library's recording device: which device, and where its chunks go
  // (the rig's devices, so that the test speaks through it as through a local capture).
  std::optional<audio::DeviceSelector> library_capture;
  std::shared_ptr<StandInDevices> devices;
  std::shared_ptr<audio::Playback> rendered_into;

  async::Task<Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>>
  settle() override {
    std::lock_guard lock(mutex);
    if (settle_failure) co_return std::unexpected(*settle_failure);
    if (rtc) co_return std::unique_ptr<providers::TranslationProvider>();
    co_return std::move(session);
  }
  VenueResult<std::optional<VenueRtcDevices>> take_devices() override {
    std::lock_guard lock(mutex);
    if (devices_refused) return std::unexpected(*devices_refused);
    ++devices_taken;
    if (!library_devices) return std::optional<VenueRtcDevices>();
    VenueRtcDevices devices;
    devices.open_first =
        [this](const SpeakerOpening& output) -> audio::RtcOwnerResult<audio::AudioStreamHandle> {
      std::lock_guard lock(mutex);
      ++first_opened_by_library;
      return StandInDevices::handle(output.speaker, audio::StreamStatus::create());
    };
    // Called by the rig's devices, which hold their own mutex meanwhile.
    devices.open_capture =
        [this](const audio::DeviceSelector& selector,
               audio::ChunkOutput sink) -> audio::RtcOwnerResult<audio::AudioStreamHandle> {
      {
        std::lock_guard lock(mutex);
        library_capture = selector;
      }
      this->devices->capture.emplace(std::move(sink));
      return StandInDevices::handle("library-mic", this->devices->capture_status);
    };
    devices.give_back = [this] {
      std::lock_guard lock(mutex);
      ++devices_given_back;
    };
    return std::optional(std::move(devices));
  }
  Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> rtc_session(
      const VenueOutputRequest&, std::shared_ptr<audio::Playback> playback,
      const async::Executor&) override {
    std::lock_guard lock(mutex);
    rendered_into = std::move(playback);
    return std::move(session);
  }
};

const std::vector<std::string> kOutputLanguages = {"en", "ja", "fr", "de"};

struct RunRig {
  std::shared_ptr<StandInDevices> devices = std::make_shared<StandInDevices>();
  std::shared_ptr<EventTally> events = std::make_shared<EventTally>();
  std::vector<std::shared_ptr<ProviderLog>> logs;
  std::vector<ScriptedProvider*> providers;
  VenueContext context = VenueContext::create({});
  std::uint64_t generation = context.status->begin_start();
  std::pair<async::watch::Sender<bool>, async::watch::Receiver<bool>> stop =
      async::watch::channel(false);
  ManualClock drain_clock;
  std::unique_ptr<VenueStartRequest> request = std::make_unique<VenueStartRequest>();
  VenueRunParts parts;
  std::optional<async::Runtime> runtime;
  std::future<VenueRunResult> result;

  explicit RunRig(std::size_t outputs = 4) {
    for (std::size_t i = 0; i < outputs; ++i) {
      logs.push_back(std::make_shared<ProviderLog>());
      auto provider = std::make_unique<ScriptedProvider>(logs.back());
      providers.push_back(provider.get());
      request->outputs.push_back(VenueOutputRequest{kOutputLanguages[i],
                                                    "zh",
                                                    false,
                                                    provider_wire::ProviderKind::QwenLiveTranslate,
                                                    "speaker-" + std::to_string(i + 1),
                                                    kOutputLanguages[i],
                                                    std::move(provider)});
    }
    request->capture_device = "uid:mic";
    request->secrets = {"sk-secret"};
    request->client_events = events;
    parts.check_devices = [devices = devices](const std::string&,
                                              const std::vector<std::string>&) -> Result<void> {
      std::lock_guard lock(devices->mutex);
      ++devices->checked;
      if (devices->check_failure) return fail(*devices->check_failure);
      return {};
    };
    parts.open_audio = [devices = devices](AudioOpening opening) {
      return devices->open(std::move(opening));
    };
    parts.open_speakers = [devices = devices](const std::vector<SpeakerOpening>& outputs,
                                              const RunGuard&,
                                              const FirstOutputOpener& first) {
      return devices->open_speakers(outputs, first);
    };
    parts.caption_list = [](std::size_t, const VenueOutputRequest&) {
      return std::make_unique<RowPerCaption>();
    };
    parts.drain_clock = &drain_clock;
  }

  void start() {
    auto rt = async::Runtime::start("velsor-test-venue", 1);
    ASSERT_TRUE(rt) << rt.error();
    runtime.emplace(std::move(*rt));
    auto promise = std::make_shared<std::promise<VenueRunResult>>();
    result = promise->get_future();
    auto running = venue_run(std::move(request), generation, stop.second, context, parts);
    (void)runtime->spawn(
        [](async::Task<VenueRunResult> run, std::shared_ptr<std::promise<VenueRunResult>> out)
            -> async::Task<void> { out->set_value(co_await std::move(run)); }(std::move(running),
                                                                              promise));
  }
  std::optional<VenueRunResult> finished(
      std::chrono::milliseconds bound = test::kDefaultWaitBound) {
    if (result.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return result.get();
  }
  VenueStatus status() { return context.status->snapshot(); }
  // Speaks until every listed output's session has received audio.
  bool heard_by(const std::vector<std::size_t>& outputs) {
    std::vector<std::size_t> before;
    for (auto i : outputs) before.push_back(logs[i]->sent_count());
    return test::wait_until([&] {
      devices->speak();
      for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (logs[outputs[k]]->sent_count() <= before[k]) return false;
      }
      return true;
    });
  }
  bool live() {
    return test::wait_until(
        [&] { return devices->opens() == 1 && status().stage == VenueStage::Live; });
  }
  // Output 1 of a managed venue: its session goes to `managed`, which hands it out over the
  // route it settles on.
  std::shared_ptr<StandInManagedStart> make_managed() {
    auto managed = std::make_shared<StandInManagedStart>();
    managed->devices = devices;
    managed->session = std::move(request->outputs[0].session);
    request->managed = managed;
    return managed;
  }
  ~RunRig() {
    stop.first.send(true);
    if (result.valid()) (void)finished();
    runtime.reset();
  }
};

TEST(VenueRun, OneOutputsFailureLeavesTheOthersTranslating) {
  RunRig rig;
  rig.start();
  ASSERT_TRUE(rig.live());
  EXPECT_EQ(rig.status().output_labels, "en · ja · fr · de");
  EXPECT_EQ(rig.events->ready, 1);
  ASSERT_TRUE(rig.heard_by({0, 1, 2, 3}));

  ASSERT_TRUE(rig.logs[1]->emit({providers::ProviderEvent::Failed{
      "key sk-secret refused", providers::FailureReason::unclassified}}));
  ASSERT_TRUE(test::wait_until([&] {
    return texts::render(rig.status().notice, false) == "会场输出 2 已停止，其余输出继续运行";
  }));
  EXPECT_EQ(rig.status().stage, VenueStage::Live);
  EXPECT_EQ(rig.events->unavailable, 1);
  ASSERT_TRUE(rig.heard_by({0, 2, 3}));
  // Captions of a surviving output reach the transcript.
  ASSERT_TRUE(rig.logs[2]->emit(
      {providers::ProviderEvent::Caption{"bonjour", true, provider_wire::CaptionKind::completed}}));
  ASSERT_TRUE(test::wait_until([&] {
    const auto status = rig.status();
    return status.output_transcripts.size() == 4 &&
           status.output_transcripts[2].recent->size() == 1;
  }));

  (void)rig.context.main_playback->push_current(std::vector<float>(960, 0.1F));
  rig.stop.first.send(true);
  auto ended = rig.finished();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(*ended) << ended->error().text;
  EXPECT_TRUE((*ended)->stopped);
  EXPECT_TRUE(rig.context.main_playback->is_empty());
}

// An output that lost its provider connection is said to reconnect while it connects again,
// the others going on, until it is back; an output that stopped is not said to reconnect. The
// venue's clock counts on from the run's first live moment through the reconnect.
TEST(VenueRun, AnOutputThatReconnectsToItsProviderIsSaidToReconnectUntilItIsBack) {
  RunRig rig(3);
  auto release = std::make_shared<async::watch::Sender<bool>>(async::watch::channel(false).first);
  rig.providers[1]->reconnects.push_back(
      SetupScript{engine::test::format_16k_100ms(), release, {}});
  rig.start();
  ASSERT_TRUE(rig.live());
  ASSERT_TRUE(rig.heard_by({0, 1, 2}));
  EXPECT_FALSE(rig.status().reconnecting);
  const auto live_since = rig.status().live_since;
  ASSERT_TRUE(live_since);

  ASSERT_TRUE(rig.logs[1]->emit({providers::ProviderEvent::Failed{
      "connection reset", providers::FailureReason::connection_lost}}));
  ASSERT_TRUE(test::wait_until([&] { return rig.status().reconnecting; }));
  EXPECT_EQ(rig.status().stage, VenueStage::Live);
  EXPECT_EQ(texts::render(rig.status().notice, false), "会场输出 2 暂时异常，其余输出继续运行");
  ASSERT_TRUE(rig.heard_by({0, 2}));

  release->send(true);
  ASSERT_TRUE(test::wait_until([&] { return !rig.status().reconnecting; }));
  ASSERT_TRUE(rig.heard_by({0, 1, 2}));
  EXPECT_EQ(rig.status().live_since, live_since);

  // Lost again, its provider refuses it: it has stopped for good, and no longer reconnects.
  rig.providers[1]->reconnects.push_back(
      SetupScript{std::unexpected(providers::EngineError::protocol("key refused")), nullptr, {}});
  ASSERT_TRUE(rig.logs[1]->emit({providers::ProviderEvent::Failed{
      "connection reset", providers::FailureReason::connection_lost}}));
  ASSERT_TRUE(test::wait_until([&] {
    return texts::render(rig.status().notice, false) == "会场输出 2 已停止，其余输出继续运行";
  }));
  EXPECT_FALSE(rig.status().reconnecting);
}

// The capture held back until every output has lost its connection and reconnects: once the
// first output is back the run is live, though the gate was closed as the capture opened.
TEST(VenueRun, ACaptureOpenedWhileEveryOutputReconnectsGoesLiveWithTheFirstBack) {
  RunRig rig(2);
  // Declared after the rig, so that a test that fails early lets the capture open before the
  // rig waits for the run to end.
  struct CaptureHold {
    std::promise<void> may_open;
    std::shared_future<void> opened = may_open.get_future().share();
    bool released = false;
    void release() {
      if (!std::exchange(released, true)) may_open.set_value();
    }
    ~CaptureHold() { release(); }
  } hold;
  rig.parts.open_audio = [devices = rig.devices, opened = hold.opened](AudioOpening opening) {
    opened.wait();
    return devices->open(std::move(opening));
  };
  auto back = std::make_shared<async::watch::Sender<bool>>(async::watch::channel(false).first);
  for (auto* provider : rig.providers) {
    provider->reconnects.push_back(SetupScript{engine::test::format_16k_100ms(), back, {}});
  }
  rig.start();
  for (std::size_t i = 0; i < rig.logs.size(); ++i) {
    ASSERT_TRUE(test::wait_until([&] {
      return rig.logs[i]->emit({providers::ProviderEvent::Failed{
          "connection reset", providers::FailureReason::connection_lost}});
    }));
    ASSERT_TRUE(test::wait_until([&] {
      std::lock_guard lock(rig.logs[i]->mutex);
      return rig.logs[i]->reconnects == 1;
    }));
  }
  hold.release();
  ASSERT_TRUE(test::wait_until([&] { return rig.devices->opens() == 1; }));
  ASSERT_TRUE(test::wait_until([&] { return !rig.status().output_labels.empty(); }));
  EXPECT_EQ(rig.status().stage, VenueStage::Starting);

  back->send(true);
  EXPECT_TRUE(test::wait_until([&] { return rig.status().stage == VenueStage::Live; }))
      << venue_stage_name(rig.status().stage);
  EXPECT_TRUE(rig.heard_by({0, 1}));
}

// The operator reads which device was lost, or that the audio server went away with every
// device, never the generic network notice.
TEST(VenueRun, LosingTheCaptureOrASpeakerEndsTheRun) {
  using texts::Notice;
  using texts::NoticeKind;
  struct Case {
    const char* name;
    int speaker;                         // 0: the capture; kEveryDevice
    std::optional<bool> server_answers;  // none: the run cannot ask
    std::string failure;
    Notice shown;
    std::size_t outputs = 4;
    bool apart = false;  // the streams end a moment apart, as the server's callbacks come
  };
  constexpr int kEveryDevice = -1;  // the capture and every speaker
  const Notice server_lost(NoticeKind::venue_audio_server_lost);
  const std::vector<Case> cases = {
      {"capture",
       0,
       std::nullopt,
       "venue capture device interrupted",
       Notice(NoticeKind::venue_capture_stopped)},
      {"capture, server there",
       0,
       true,
       "venue capture device interrupted",
       Notice(NoticeKind::venue_capture_stopped)},
      {"capture, server gone", 0, false, "venue capture device interrupted", server_lost},
      {"speaker 3",
       3,
       std::nullopt,
       "venue speaker 3 interrupted",
       Notice(NoticeKind::venue_speaker_interrupted, {3})},
      {"speaker 3, server there",
       3,
       true,
       "venue speaker 3 interrupted",
       Notice(NoticeKind::venue_speaker_interrupted, {3})},
      {"speaker 3, server gone", 3, false, "venue speaker 3 interrupted", server_lost},
      // A restart of the server ends every stream and is back before it is asked.
      {"every device, server back",
       kEveryDevice,
       true,
       "venue capture device interrupted",
       server_lost},
      {"every device, ending one after the other, server back",
       kEveryDevice,
       true,
       "venue capture device interrupted",
       server_lost,
       4,
       true},
      // One headset pulled out takes the microphone and the only speaker: it is the device.
      {"capture and the one speaker, server there",
       kEveryDevice,
       true,
       "venue capture device interrupted",
       Notice(NoticeKind::venue_capture_stopped),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig(c.outputs);
    if (c.server_answers) {
      rig.parts.audio_server_answers = [answers = *c.server_answers] { return answers; };
    }
    rig.start();
    ASSERT_TRUE(rig.live());
    std::vector<std::shared_ptr<audio::StreamStatus>> lost;
    {
      const std::lock_guard lock(rig.devices->mutex);
      if (c.speaker <= 0) lost.push_back(rig.devices->capture_status);
      if (c.speaker == kEveryDevice) {
        lost.insert(lost.end(), rig.devices->speakers.begin(), rig.devices->speakers.end());
      } else if (c.speaker > 0) {
        lost.push_back(rig.devices->speakers[static_cast<std::size_t>(c.speaker - 1)]);
      }
    }
    for (const auto& status : lost) {
      status->advance_from_live(audio::StreamState::device_changed);
      if (c.apart) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto ended = rig.finished();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error().text, c.failure);
    EXPECT_EQ(ended->error().notice, c.shown);
    EXPECT_NE(ended->error().notice.kind(), NoticeKind::generic_network);
  }
}

TEST(VenueRun, AVenueThatEndsOnItsOwnDrainsItsSpeakersWithinTheBound) {
  enum class During { Nothing, SpeakerLost, BoundPassed };
  struct Case {
    const char* name;
    During during;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"rings played out", During::Nothing, std::nullopt},
      {"a speaker unplugged", During::SpeakerLost, "venue speaker interrupted while draining"},
      {"speech left past the bound",
       During::BoundPassed,
       "venue speakers did not drain translated speech"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One output: its own readiness alone opens the capture.
    RunRig rig(1);
    rig.start();
    ASSERT_TRUE(rig.live());
    // Speech the speakers have not played yet keeps the drain waiting.
    if (c.during != During::Nothing) {
      (void)rig.context.main_playback->push_current(std::vector<float>(960, 0.1F));
    }
    for (auto& log : rig.logs) ASSERT_TRUE(log->emit({providers::ProviderEvent::Closed{}}));
    ASSERT_TRUE(test::wait_until([&] { return rig.status().stage == VenueStage::Draining; }));
    if (c.during == During::SpeakerLost) {
      rig.devices->speakers[0]->advance_from_live(audio::StreamState::error);
    } else if (c.during == During::BoundPassed) {
      EXPECT_FALSE(rig.finished(50ms));
      rig.drain_clock.advance(126s);
    }
    auto ended = rig.finished();
    ASSERT_TRUE(ended);
    if (c.failure) {
      ASSERT_FALSE(*ended);
      EXPECT_EQ(ended->error().text, *c.failure);
      // A speaker lost during the drain says so; a drain past its bound has no device to name.
      EXPECT_EQ(ended->error().notice.kind(),
                c.during == During::SpeakerLost ? texts::NoticeKind::venue_speaker_lost
                                                : texts::NoticeKind::none);
      EXPECT_TRUE(rig.context.main_playback->is_empty());
    } else {
      ASSERT_TRUE(*ended) << ended->error().text;
      EXPECT_FALSE((*ended)->stopped);
    }
  }
}

TEST(VenueRun, RefusedOrStoppedBeforeTheCaptureOpens) {
  enum class Setup { ExtraWithoutSession, DeviceRefused, StopBeforeReady };
  struct Case {
    const char* name;
    Setup setup;
    std::optional<std::string> failure;
    int checks;
  };
  const std::vector<Case> cases = {
      {"an additional output without a session",
       Setup::ExtraWithoutSession,
       "RTC_VENUE_EXTRA_OUTPUT_TRANSPORT",
       0},
      {"the device check refuses",
       Setup::DeviceRefused,
       "each venue output requires a different physical speaker",
       1},
      {"stopped while no output is ready", Setup::StopBeforeReady, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig(3);
    auto release = std::make_shared<async::watch::Sender<bool>>(async::watch::channel(false).first);
    switch (c.setup) {
      case Setup::ExtraWithoutSession:
        rig.request->outputs[2].session.reset();
        break;
      case Setup::DeviceRefused:
        rig.devices->check_failure = "each venue output requires a different physical speaker";
        break;
      case Setup::StopBeforeReady:
        for (auto* provider : rig.providers) {
          provider->connects.push_back(SetupScript{engine::test::format_16k_100ms(), release, {}});
        }
        break;
    }
    rig.start();
    if (c.setup == Setup::StopBeforeReady) {
      ASSERT_TRUE(test::wait_until([&] { return rig.logs[2]->connect_count() == 1; }));
      rig.stop.first.send(true);
    }
    auto ended = rig.finished();
    ASSERT_TRUE(ended);
    if (c.failure) {
      ASSERT_FALSE(*ended);
      EXPECT_EQ(ended->error().text, *c.failure);
    } else {
      ASSERT_TRUE(*ended) << ended->error().text;
      EXPECT_TRUE((*ended)->stopped);
    }
    EXPECT_EQ(rig.devices->checked, c.checks);
    EXPECT_EQ(rig.devices->opens(), 0);
  }
}

TEST(VenueRun, AManagedVenueCarriesOutput1OverTheRouteItSettlesOn) {
  struct Case {
    const char* name;
    bool rtc;
    bool library_devices;
    // What the run did with output 1.
    int devices_taken;
    int first_by_library;
    bool speakers_early;
  };
  const Case cases[] = {
      {"RTC with the library's own devices", true, true, 1, 1, true},
      {"RTC through the local audio engine", true, false, 1, 0, true},
      {"the node's WebSocket proxy", false, true, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig(3);
    auto managed = rig.make_managed();
    managed->rtc = c.rtc;
    managed->library_devices = c.library_devices;
    rig.start();
    ASSERT_TRUE(rig.live());
    // Output 1 translates beside the WebSocket outputs, whichever transport carries it.
    ASSERT_TRUE(rig.heard_by({0, 1, 2}));
    EXPECT_EQ(rig.events->ready, 1);
    {
      std::lock_guard lock(managed->mutex);
      EXPECT_EQ(managed->devices_taken, c.devices_taken);
      EXPECT_EQ(managed->first_opened_by_library, c.first_by_library);
      // Over RTC, output 1 renders into its own ring: the worker's main playback.
      EXPECT_EQ(managed->rendered_into, c.rtc ? rig.context.main_playback : nullptr);
      EXPECT_EQ(managed->devices_given_back, 0);
    }
    {
      std::lock_guard lock(rig.devices->mutex);
      EXPECT_EQ(rig.devices->opened_early, c.speakers_early ? 1 : 0);
      EXPECT_EQ(rig.devices->capture_opened_with_speakers, !c.speakers_early);
      // With the library's devices the venue microphone is recorded by the library too.
      EXPECT_EQ(rig.devices->capture_by_library, c.first_by_library == 1);
    }
    {
      std::lock_guard lock(managed->mutex);
      EXPECT_EQ(managed->library_capture.has_value(), c.first_by_library == 1);
      if (managed->library_capture) {
        EXPECT_EQ(managed->library_capture->kind, audio::DeviceSelector::Kind::id);
        EXPECT_EQ(managed->library_capture->text, "mic");
      }
    }
    rig.stop.first.send(true);
    auto ended = rig.finished();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(*ended) << ended->error().text;
    // The library's devices go back to the meeting when the venue ends.
    std::lock_guard lock(managed->mutex);
    EXPECT_EQ(managed->devices_given_back, c.first_by_library);
  }
}

TEST(VenueRun, ASpeakerOpenedEarlyAndLostBeforeTheCaptureOpensEndsTheStart) {
  RunRig rig(3);
  auto managed = rig.make_managed();
  // No output becomes ready: the capture stays closed while the speakers are open.
  auto release = std::make_shared<async::watch::Sender<bool>>(async::watch::channel(false).first);
  for (auto* provider : rig.providers) {
    provider->connects.push_back(SetupScript{engine::test::format_16k_100ms(), release, {}});
  }
  rig.start();
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(rig.devices->mutex);
    return rig.devices->speakers.size() == 2;  // speakers 2 and 3; output 1's is the library's
  }));
  ASSERT_TRUE(test::wait_until([&] { return rig.logs[2]->connect_count() == 1; }));
  rig.devices->speakers[1]->advance_from_live(audio::StreamState::device_changed);
  auto ended = rig.finished();
  ASSERT_TRUE(ended);
  ASSERT_FALSE(*ended);
  EXPECT_EQ(ended->error().text, "venue speaker 3 interrupted");
  EXPECT_EQ(ended->error().notice,
            texts::Notice(texts::NoticeKind::venue_speaker_interrupted, {std::size_t{3}}));
  EXPECT_EQ(rig.devices->opens(), 0);
  std::lock_guard lock(managed->mutex);
  EXPECT_EQ(managed->devices_given_back, 1);
}

TEST(VenueRun, AManagedStartThatCannotGoOnFailsWithItsError) {
  enum class Setup { Settle, NoFormat, ExtraWithoutSession, DevicesHeld };
  struct Case {
    const char* name;
    Setup setup;
    providers::EngineError settle_failure;
    std::string failure;
    int checks;
    texts::NoticeKind shown = texts::NoticeKind::generic_network;
    std::string code = {};  // the code the client events classify
  };
  const providers::EngineError unused = providers::EngineError::protocol({});
  const Case cases[] = {
      {"stopped while starting",
       Setup::Settle,
       providers::EngineError::coded("RTC_START_CANCELLED"),
       "RTC_START_CANCELLED",
       0,
       texts::NoticeKind::generic_network,
       "RTC_START_CANCELLED"},
      {"the route failed",
       Setup::Settle,
       providers::EngineError::protocol("本场翻译连接失败，请停止后重试"),
       "本场翻译连接失败，请停止后重试",
       0},
      // The service's refusal reaches the operator as its notice, and the events as its code.
      {"the service refused",
       Setup::Settle,
       providers::EngineError::coded("INSUFFICIENT_BALANCE", "余额不足"),
       "INSUFFICIENT_BALANCE: 余额不足",
       0,
       texts::NoticeKind::insufficient_balance_retry,
       "INSUFFICIENT_BALANCE"},
      {"output 1's speaker gave its ring no format",
       Setup::NoFormat,
       unused,
       "RTC_OUTPUT_UNAVAILABLE",
       1,
       texts::NoticeKind::audio_device_changed,
       "RTC_OUTPUT_UNAVAILABLE"},
      {"an additional output without a session",
       Setup::ExtraWithoutSession,
       unused,
       "RTC_VENUE_EXTRA_OUTPUT_TRANSPORT",
       0},
      // The library's devices not handed over are told as the refusal was, not as the network.
      {"the library's devices held by a meeting",
       Setup::DevicesHeld,
       unused,
       "RTC_DEVICE_OWNER_BUSY",
       1,
       texts::NoticeKind::rtc_devices_in_use},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig(3);
    auto managed = rig.make_managed();
    switch (c.setup) {
      case Setup::Settle:
        managed->settle_failure = c.settle_failure;
        break;
      case Setup::NoFormat:
        rig.devices->no_format = true;
        break;
      case Setup::ExtraWithoutSession:
        rig.request->outputs[1].session.reset();
        break;
      case Setup::DevicesHeld:
        managed->devices_refused = VenueFailure(
            "RTC_DEVICE_OWNER_BUSY", texts::Notice(texts::NoticeKind::rtc_devices_in_use));
        break;
    }
    rig.start();
    auto ended = rig.finished();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error().text, c.failure);
    EXPECT_EQ(ended->error().notice.empty() ? texts::NoticeKind::generic_network
                                            : ended->error().notice.kind(),
              c.shown);
    EXPECT_EQ(ended->error().cause ? ended->error().cause->code() : std::string(), c.code);
    EXPECT_EQ(rig.devices->checked, c.checks);
    EXPECT_EQ(rig.devices->opens(), 0);
    std::lock_guard lock(managed->mutex);
    // Output 1's session is never built over a ring without a format.
    EXPECT_EQ(managed->rendered_into, nullptr);
    EXPECT_EQ(managed->devices_given_back, managed->devices_taken);
  }
}

}  // namespace
}  // namespace velsor::venue
