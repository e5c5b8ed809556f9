// A venue run over scripted provider sessions and stand-in devices: the run's own rules (output
// set-up, the capture opened once an output is ready, failure isolation, device loss, wind-down
// and drain), driven from the test thread while the run goes on on its own loop.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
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
  std::vector<TranscriptRow> rows(bool) const override {
    std::vector<TranscriptRow> rows;
    for (const auto& text : texts_) rows.push_back({"", text, "", false});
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
  std::optional<std::string> check_failure;
  std::optional<audio::ChunkOutput> capture;
  std::shared_ptr<audio::StreamStatus> capture_status = audio::StreamStatus::create();
  std::vector<std::shared_ptr<audio::StreamStatus>> speakers;

  Result<OpenedAudio> open(AudioOpening opening) {
    std::lock_guard lock(mutex);
    ++opened;
    capture.emplace(std::move(opening.capture_sink));
    auto handle = [](std::string id, std::shared_ptr<audio::StreamStatus> status) {
      return audio::AudioStreamHandle(audio::AudioDevice{std::move(id), "", 48000, 2, false, false},
                                      std::move(status),
                                      0,
                                      std::monostate{},
                                      48000,
                                      2,
                                      nullptr);
    };
    OpenedAudio audio{handle("mic", capture_status), {}};
    for (const auto& out : *opening.outputs) {
      speakers.push_back(audio::StreamStatus::create());
      audio.outputs.push_back(handle(out.speaker, speakers.back()));
    }
    return audio;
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
  void run_failed(const std::string&) override { ++failed; }
  void unexpected_disconnect() override { ++disconnected; }
  void translation_ready() override { ++ready; }
  void output_unavailable() override { ++unavailable; }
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
                                                    ProviderKind::QwenLiveTranslate,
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

  ASSERT_TRUE(rig.logs[1]->emit(
      {ProviderEvent::Failed{"key sk-secret refused", FailureReason::unclassified}}));
  ASSERT_TRUE(test::wait_until(
      [&] { return rig.status().message == "会场输出 2 暂时异常，其余输出继续运行"; }));
  EXPECT_EQ(rig.status().stage, VenueStage::Live);
  EXPECT_EQ(rig.events->unavailable, 1);
  ASSERT_TRUE(rig.heard_by({0, 2, 3}));
  // Captions of a surviving output reach the transcript.
  ASSERT_TRUE(rig.logs[2]->emit({ProviderEvent::Caption{"bonjour", true, 2}}));
  ASSERT_TRUE(test::wait_until([&] {
    const auto status = rig.status();
    return status.output_transcripts.size() == 4 &&
           status.output_transcripts[2].recent->size() == 1;
  }));

  (void)rig.context.main_playback->push_current(std::vector<float>(960, 0.1F));
  rig.stop.first.send(true);
  auto ended = rig.finished();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(*ended) << ended->error();
  EXPECT_TRUE((*ended)->stopped);
  EXPECT_TRUE(rig.context.main_playback->is_empty());
}

TEST(VenueRun, LosingTheCaptureOrASpeakerEndsTheRun) {
  struct Case {
    const char* name;
    int speaker;  // 0: the capture
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"capture", 0, "venue capture device interrupted"},
      {"speaker 3", 3, "venue speaker 3 interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.start();
    ASSERT_TRUE(rig.live());
    auto& status = c.speaker == 0 ? rig.devices->capture_status
                                  : rig.devices->speakers[static_cast<std::size_t>(c.speaker - 1)];
    status->advance_from_live(audio::StreamState::device_changed);
    auto ended = rig.finished();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error(), c.failure);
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
    for (auto& log : rig.logs) ASSERT_TRUE(log->emit({ProviderEvent::Closed{}}));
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
      EXPECT_EQ(ended->error(), *c.failure);
      EXPECT_TRUE(rig.context.main_playback->is_empty());
    } else {
      ASSERT_TRUE(*ended) << ended->error();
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
      ASSERT_TRUE(test::wait_until([&] { return rig.logs[2]->connects == 1; }));
      rig.stop.first.send(true);
    }
    auto ended = rig.finished();
    ASSERT_TRUE(ended);
    if (c.failure) {
      ASSERT_FALSE(*ended);
      EXPECT_EQ(ended->error(), *c.failure);
    } else {
      ASSERT_TRUE(*ended) << ended->error();
      EXPECT_TRUE((*ended)->stopped);
    }
    EXPECT_EQ(rig.devices->checked, c.checks);
    EXPECT_EQ(rig.devices->opens(), 0);
  }
}

}  // namespace
}  // namespace velsor::venue
