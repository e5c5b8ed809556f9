// The voice reference page's worker: the checks a reference must pass, the jobs on their own
// thread, and the page's timer (results after a reset, the recording limit, the preview's end),
// with the devices faked.
#include "velsor/workers/reference_worker.hpp"
#include "velsor/test/wait.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/core/text.hpp"
#include "velsor/test/files.hpp"

namespace velsor::workers {
namespace {

namespace status = reference_status;
using namespace std::chrono_literals;
using devices::reference_io::kPreviewDone;
using devices::reference_io::ReferencePreviewStatus;

using velsor::test::kGenerous;

// A WAV file: `channels` × `bits` PCM (format tag 1) with a 440 Hz tone, or silence.
std::string wav(std::uint32_t rate, double seconds, std::uint16_t channels = 1,
                std::uint16_t bits = 16, double amplitude = 0.4) {
  // The fraction is cut off, so a length can be set to the frame: 60 + 1/24000 seconds at 24000 Hz
  // gives 1440001 frames, one over the limit.
  const auto frames = static_cast<std::uint32_t>(rate * seconds);
  // Bytes per frame: 4 for 16-bit stereo, 2 for 16-bit mono, 1 for 8-bit mono.
  const std::uint16_t block = channels * bits / 8;
  const std::uint32_t data = frames * block;
  std::string out;
  // WAV fields are little-endian, so the low byte goes first whatever the host's byte order is.
  // u32 builds on this with its low half first.
  auto u16 = [&](std::uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  out += "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
  // and 8 for the data chunk's header make 36, plus the samples. The whole file is 44 + data
  // bytes.
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * block);
  u16(block);
  u16(bits);
  out += "data";
  u32(data);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * 440 * f / rate);
    for (std::uint16_t c = 0; c < channels; ++c) {
      if (bits == 8) {
        // 8-bit WAV samples are unsigned around 128, so an amplitude of 0.4 swings about 50 steps
        // to either side.
        out += char(128 + static_cast<int>(v * 127));
      } else {
        // Goes through the signed type first: converting a negative floating-point value straight
        // to an unsigned one is undefined, while this keeps the two's complement bits.
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)));
      }
    }
  }
  return out;
}

FilePicker picks(std::optional<std::filesystem::path> path) {
  // Holds its own copy of the path. An empty optional plays a dialog that was cancelled.
  return [path] { return path; };
}

int code_of(const ReferenceIoResult& result) {
  // Every result other than a failure gives kNone, a cancelled choice included, so a test that
  // cares about the difference must look at the alternative itself.
  if (auto* failed = std::get_if<reference_result::Failed>(&result)) return failed->code;
  return status::kNone;
}

TEST(ReferenceChecks, ChosenFilesAreCheckedAsMono16BitWavsWithinTheQwenLimits) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    // Lifts the length and sample rate limits, as the 2 s, 61 s and 23999 Hz cases show. Size and
    // silence are refused all the same. The 10 MB case is no WAV at all, yet gives kTooLarge, so
    // the size is checked before the content.
    bool relaxed;
    int code;
  };
  const Case cases[] = {
      {"mono 16-bit 48 kHz 5 s", wav(48000, 5), false, status::kNone},
      {"stereo", wav(48000, 5, 2), false, status::kNotMonoPcm16},
      {"8-bit", wav(48000, 5, 1, 8), false, status::kNotMonoPcm16},
      {"not a WAV", std::string(100, 'x'), false, status::kInvalidWav},
      {"cut short", wav(48000, 5).substr(0, 1000), false, status::kInvalidWav},
      {"10 MB", std::string(10'000'000, '\0'), true, status::kTooLarge},
      {"silent", wav(48000, 5, 1, 16, 0.0), true, status::kSilent},
      {"2 s", wav(48000, 2), false, status::kQwenTooShort},
      {"2 s, relaxed", wav(48000, 2), true, status::kNone},
      {"exactly 3 s", wav(24000, 3), false, status::kNone},
      {"24000 Hz", wav(24000, 5), false, status::kNone},
      {"23999 Hz", wav(23999, 5), false, status::kQwenRateTooLow},
      {"23999 Hz, relaxed", wav(23999, 5), true, status::kNone},
      {"exactly 60 s", wav(24000, 60), false, status::kNone},
      {"60 s and one frame", wav(24000, 60 + 1.0 / 24000), false, status::kQwenTooLong},
      {"61 s, relaxed", wav(24000, 61), true, status::kNone},
  };
  for (const Case& c : cases) {
    const auto path = dir / "take.wav";
    test::put(path, c.bytes);
    // Runs the job directly on this thread; the worker and the page's timer play no part in these
    // checks.
    auto result = run_reference_job(reference_job::ChooseFile{picks(path), c.relaxed});
    EXPECT_EQ(code_of(result), c.code) << c.what;
    if (c.code == status::kNone) {
      auto* chosen = std::get_if<reference_result::Chosen>(&result);
      ASSERT_NE(chosen, nullptr) << c.what;
      EXPECT_EQ(chosen->name, "take.wav");
      // The reference keeps the whole file, header included, not just the samples.
      EXPECT_EQ(chosen->reference->bytes.size(), c.bytes.size());
    }
  }
  // A path was chosen but nothing is there, which is a failure to read; the picker returning no
  // path at all, below, is a cancel.
  auto missing = run_reference_job(reference_job::ChooseFile{picks(dir / "gone.wav"), false});
  EXPECT_EQ(code_of(missing), status::kUnreadable);
  auto cancelled = run_reference_job(reference_job::ChooseFile{picks(std::nullopt), false});
  EXPECT_TRUE(std::holds_alternative<reference_result::Cancelled>(cancelled));
}

TEST(ReferenceChecks, TheEncodedDataUriMustStayUnderTenMillionCharacters) {
  // 30 s at 24 kHz, with an encoding of the given size.
  auto with_encoding = [](std::size_t bytes) {
    // Length and rate lie well within their limits, so the size of the encoding decides the
    // outcome. The bytes themselves stay zero, since this check depends on their number.
    audio::ReferenceAudio reference;
    reference.sample_rate = 24000;
    reference.sample_count = 24000 * 30;
    reference.bytes.resize(bytes);
    return reference;
  };
  // Base64 writes 4 characters for every 3 bytes begun: 7'499'982 bytes are 2'499'994 groups, or
  // 9'999'976 characters, before the URI's prefix. One more byte opens another group and adds 4
  // characters, which takes the whole over the limit.
  EXPECT_EQ(qwen_limit_status(with_encoding(7'499'982)), status::kNone);
  EXPECT_EQ(qwen_limit_status(with_encoding(7'499'983)), status::kQwenDataUriTooLarge);
}

TEST(ReferenceChecks, AudioErrorKindsBecomeTheirCodes) {
  // The listed kinds become kind plus one, except 10, 11 and 12, which share code 10 with kind 9.
  const std::pair<std::uint8_t, int> cases[] = {
      {0, 1}, {4, 5}, {8, 9}, {9, 10}, {10, 10}, {11, 10}, {12, 10}, {13, 14}};
  for (const auto& [kind, code] : cases) EXPECT_EQ(status_for_audio_error(kind), code) << int(kind);
}

TEST(ReferenceChecks, DisplayNameDropsControlCharactersAndKeeps160) {
  // The literal is split because a hex escape takes in every hex digit after it: "\x01b" would be
  // one character. The bytes c2 85 are a single control character, U+0085, so it has to be
  // recognised after decoding, not byte by byte.
  EXPECT_EQ(reference_display_name("/tmp/a\x01"
                                   "b\x7f"
                                   "c\xc2\x85"
                                   "d.wav"),
            "abcd.wav");
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD instead of being
  // dropped.
  EXPECT_EQ(reference_display_name("/tmp/\xff"
                                   "x.wav"),
            "\xef\xbf\xbdx.wav");
  const std::string long_name = std::string(100, 'a') + std::string(100, 'b');
  EXPECT_EQ(reference_display_name("/tmp/" + long_name),
            std::string(100, 'a') + std::string(60, 'b'));
  // Characters, not bytes: 170 two-byte characters keep 160.
  std::string wide;
  for (int i = 0; i < 170; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(text::char_count(reference_display_name("/tmp/" + wide)), 160u);
}

TEST(ReferenceChecks, DurationTextCountsMinutesAndSeconds) {
  // The argument is in milliseconds and is rounded down: 59'999 is still 00:59. Minutes run on
  // past 59, as there is no hours field.
  EXPECT_EQ(reference_duration_text(0), "00:00");
  EXPECT_EQ(reference_duration_text(59'999), "00:59");
  EXPECT_EQ(reference_duration_text(61'000), "01:01");
  EXPECT_EQ(reference_duration_text(3'600'000), "60:00");
}

// ---- The page ----

class FakeWindow final : public ReferenceWindow {
 public:
  bool reference_page_open() const override { return page_open; }
  bool translating() const override { return is_translating; }
  void set_reference_status_code(int c) override { code = c; }
  void set_reference_flags(const ReferenceFlags& f) override { flags = f; }
  void set_reference_level(float l) override { level = l; }
  void set_reference_duration_text(std::string t) override { duration = std::move(t); }
  void show_reference(const audio::ReferenceAudio& reference, const std::string& name) override {
    // Collects every call, so the tests can check how often a reference was shown as well as which
    // one.
    shown.emplace_back(name, reference.sample_count);
  }

  bool page_open = true;
  bool is_translating = false;
  // Starts at a value the tests treat as "never set", so that a status of kNone is seen as set by
  // the page and not as a default.
  int code = -1;
  ReferenceFlags flags;
  float level = -1;
  std::string duration;
  std::vector<std::pair<std::string, std::uint64_t>> shown;
};

// A recording without a device: the test feeds its take directly and watches whether it still
// exists. Holds the take weakly, so that finishing sees the recording as its only owner.
struct FakeTake {
  std::weak_ptr<Guarded<audio::RecordingState>> take;
  // Shared with the stream, so a test can report dropped frames after the recording has been
  // handed over.
  std::shared_ptr<audio::CaptureStats> stats = std::make_shared<audio::CaptureStats>();

  // `seconds` of a stereo 48 kHz tone in 20 ms chunks.
  audio::Recording make(double seconds) {
    auto state = std::make_shared<Guarded<audio::RecordingState>>();
    // Taken before the state is moved into the recording below; afterwards the local pointer is
    // empty.
    take = state;
    constexpr std::uint32_t kRate = 48000;
    // 48000 / 50 = 960 frames are 20 ms, so the interleaved chunk holds 1920 values, and 1.5 s of
    // sound makes 75 chunks.
    constexpr std::size_t kFrames = kRate / 50;
    std::vector<float> chunk(kFrames * 2);
    const auto chunks = static_cast<std::size_t>(seconds * 50);
    for (std::size_t i = 0; i < chunks; ++i) {
      for (std::size_t f = 0; f < kFrames; ++f) {
        // Time counts from the start of the take, not of the chunk, which keeps the tone free of
        // jumps where chunks meet.
        const double t = double(i * kFrames + f) / kRate;
        chunk[2 * f] = chunk[2 * f + 1] = float(0.4 * std::sin(2 * std::numbers::pi * 440 * t));
      }
      state->lock()->push(chunk, 2, kRate);
    }
    // The stream has no device behind it: it serves to give the recording its rate, channels and
    // counters.
    audio::AudioStreamHandle stream(
        audio::AudioDevice{}, audio::StreamStatus::create(), 0, std::monostate{}, kRate, 2, stats);
    return audio::Recording(std::move(stream), std::move(state));
  }
  // Records `seconds` into this take when a job opens it, after `first` (when given) has run.
  RecordingOpener opener(double seconds, std::function<void()> first = {}) {
    // The opener is called on the job's thread and writes to this object, so the take must outlive
    // the job.
    return [this, seconds, first](const std::string&) -> Result<audio::Recording, std::uint8_t> {
      if (first) first();
      return make(seconds);
    };
  }
  bool alive() const { return !take.expired(); }
};

// A preview whose status the test sets.
struct PreviewScript {
  std::mutex mutex;
  ReferencePreviewStatus status;
  // Counts destroyed players, so a test can show that the page let go of its preview exactly once.
  int dropped = 0;
};

class ScriptedPlayer final : public ReferencePlayer {
 public:
  explicit ScriptedPlayer(std::shared_ptr<PreviewScript> script) : script_(std::move(script)) {}
  ~ScriptedPlayer() override {
    // The script is shared with the test, which may look at it from another thread than the one
    // that destroys the player.
    std::lock_guard lock(script_->mutex);
    ++script_->dropped;
  }
  ReferencePreviewStatus status() const override {
    std::lock_guard lock(script_->mutex);
    return script_->status;
  }

 private:
  std::shared_ptr<PreviewScript> script_;
};

// Holds a job's device call until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool entered = false;
  void pass() {
    std::unique_lock lock(mutex);
    // Announced before waiting, so that wait_entered() can return while the job is held here.
    entered = true;
    changed.notify_all();
    // Checks `open` first, so a release that came earlier is not missed. The time limit lets the
    // worker go on even if a failing test never opens the gate.
    changed.wait_for(lock, kGenerous, [&] { return open; });
  }
  bool wait_entered() {
    std::unique_lock lock(mutex);
    // False means the job never got here in time.
    return changed.wait_for(lock, kGenerous, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class ReferencePage : public ::testing::Test {
 protected:
  // The window starts open as well, so each test begins on an active page and a tick does not
  // reset it.
  void SetUp() override { state.page_active = true; }

  // Ticks the page's timer until the job under way has been taken in.
  bool tick_until_job_done() {
    const auto until = std::chrono::steady_clock::now() + kGenerous;
    for (;;) {
      // The worker does not touch the page's state: its result waits until a tick takes it in and
      // clears the job. Ticking before looking at the clock gives a finished job at least one
      // chance.
      reference_timer_tick(state, window);
      if (!state.job) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  std::shared_ptr<const audio::ReferenceAudio> clip() {
    // 4 s at 24 kHz of a constant, non-zero level: long enough for the limits.
    std::vector<std::int16_t> samples(24000 * 4, 1000);
    return std::make_shared<const audio::ReferenceAudio>(
        audio::reference::encode_reference_wav(24000, samples).value());
  }

  ReferenceState state;
  FakeWindow window;
};

TEST_F(ReferencePage, AChosenFileIsAdoptedAndACancelKeepsThePreviousReference) {
  test::TempDir dir;
  test::put(dir / "voice.wav", wav(24000, 5));
  start_reference_job(state, window, reference_job::ChooseFile{picks(dir / "voice.wav"), false});
  // Set as soon as the job starts, before any tick: the status leaves its -1 and the page shows
  // that a job is under way.
  EXPECT_EQ(window.code, status::kNone);
  EXPECT_TRUE(window.flags.job_active);
  ASSERT_TRUE(tick_until_job_done());
  ASSERT_NE(state.reference, nullptr);
  EXPECT_EQ(state.revision, 1u);
  // 5 s at 24000 Hz are 120'000 samples.
  EXPECT_EQ(window.shown, (decltype(window.shown){{"voice.wav", 120'000}}));
  EXPECT_EQ(window.flags, (ReferenceFlags{false, false, false, true}));

  const auto before = state.reference;
  start_reference_job(state, window, reference_job::ChooseFile{picks(std::nullopt), false});
  ASSERT_TRUE(tick_until_job_done());
  // The very same object, not an equal copy; the revision must not move either, as nothing was
  // adopted.
  EXPECT_EQ(state.reference, before);
  EXPECT_EQ(state.revision, 1u);
  EXPECT_EQ(window.code, status::kNone);
}

TEST_F(ReferencePage, ResultsOfAJobStartedBeforeAResetAreDiscardedAndTheirRecordingStopped) {
  Gate gate;
  FakeTake take;
  start_reference_job(
      state, window, reference_job::StartRecording{"mic", take.opener(0.1, [&] { gate.pass(); })});
  // Makes sure the job is inside its device call, so the page really closes during the job and not
  // before it.
  ASSERT_TRUE(gate.wait_entered());
  window.page_open = false;  // the page closes while the job runs
  reference_timer_tick(state, window);
  EXPECT_FALSE(state.page_active);
  // The reset raises the generation from 0 to 1, while the job under way still carries 0. That
  // difference is what marks its result as stale.
  EXPECT_EQ(state.generation, 1u);
  ASSERT_TRUE(state.job.has_value());  // left to finish

  // The page opens again before the result comes: the result still belongs to the old run.
  window.page_open = true;
  state.page_active = true;
  gate.release();
  ASSERT_TRUE(tick_until_job_done());
  EXPECT_FALSE(state.recording.has_value());
  // Discarding the result must also destroy the recording it carries, or a microphone would stay
  // open with no page to stop it.
  EXPECT_FALSE(take.alive());
  EXPECT_FALSE(window.flags.playback_active);
  EXPECT_EQ(window.code, status::kNone);

  // A job of the new run counts.
  FakeTake next;
  start_reference_job(state, window, reference_job::StartRecording{"mic", next.opener(0.1)});
  ASSERT_TRUE(tick_until_job_done());
  EXPECT_TRUE(state.recording.has_value());
  EXPECT_TRUE(next.alive());
  EXPECT_TRUE(window.flags.playback_active);
}

TEST_F(ReferencePage, ATranslationStartingResetsThePage) {
  state.reference = clip();
  FakeTake take;
  // Put in place without a job, so the single tick below has to clear both a reference and a
  // running recording.
  state.recording.emplace(take.make(1));
  window.is_translating = true;
  reference_timer_tick(state, window);
  EXPECT_FALSE(state.page_active);
  EXPECT_EQ(state.reference, nullptr);
  EXPECT_FALSE(take.alive());
  EXPECT_EQ(window.flags, ReferenceFlags{});
}

TEST_F(ReferencePage, TheTimerFinishesASixtySecondTakeAtItsLimitAndAdoptsIt) {
  state.relaxed_limits = false;  // the Qwen limits apply to the take
  FakeTake take;
  start_reference_job(state, window, reference_job::StartRecording{"mic", take.opener(1.5)});
  ASSERT_TRUE(tick_until_job_done());
  ASSERT_TRUE(state.recording.has_value());
  // The earlier ticks ended when the job was taken in; this one reads the recording's progress.
  // 1.5 s is shown as 00:01.
  reference_timer_tick(state, window);
  EXPECT_EQ(window.duration, "00:01");
  EXPECT_NEAR(window.level, 0.4f, 0.02f);
  EXPECT_TRUE(window.flags.playback_active);

  // The microphone went on past the limit before the timer saw it: the take still ends at 60 s.
  FakeTake full;
  // Replaces the running 1.5 s take, which is destroyed here.
  state.recording.emplace(full.make(61));
  reference_timer_tick(state, window);
  EXPECT_EQ(window.duration, "01:00");
  EXPECT_FALSE(state.recording.has_value());
  ASSERT_TRUE(state.job.has_value());  // the finish job, started by the timer alone
  ASSERT_TRUE(tick_until_job_done());
  EXPECT_EQ(window.code, status::kNone);
  ASSERT_NE(state.reference, nullptr);
  EXPECT_EQ(state.reference->sample_rate, 24000u);
  // The take came in as 48 kHz stereo and is kept as 24 kHz mono: 24000 × 60 = 1'440'000 samples,
  // with the 61st second cut off. Exactly 60 s is still allowed by the Qwen limits, so the
  // adoption succeeds.
  EXPECT_EQ(state.reference->sample_count, 24000u * 60);
  // A recorded take has no file name, so the window gets an empty one.
  EXPECT_EQ(window.shown.back().first, "");
  EXPECT_EQ(window.flags, (ReferenceFlags{false, false, false, true}));
}

TEST_F(ReferencePage, ATakeAtItsLimitIsDroppedWhileAnotherJobRuns) {
  auto [sender, receiver] = oneshot::channel<ReferenceIoResult>();
  // A job without a worker: it stays under way until the test sends a result through the other
  // end. It carries the current generation, so that result is not discarded as stale.
  state.job = PendingReferenceJob{std::move(receiver), state.generation};
  FakeTake full;
  state.recording.emplace(full.make(60));
  reference_timer_tick(state, window);
  // Finishing would need a job of its own, and the one place for a job is taken, so the take is
  // let go with its recording.
  EXPECT_FALSE(state.recording.has_value());
  EXPECT_FALSE(full.alive());
  EXPECT_FALSE(window.flags.playback_active);
  EXPECT_EQ(state.reference, nullptr);
  (void)sender.send(reference_result::Cancelled{});
  ASSERT_TRUE(tick_until_job_done());
  // The other job's end does not bring the dropped take back.
  EXPECT_EQ(state.reference, nullptr);
}

TEST_F(ReferencePage, ASecondJobIsRefusedAndWhatItWasGivenReleased) {
  auto [sender, receiver] = oneshot::channel<ReferenceIoResult>();
  state.job = PendingReferenceJob{std::move(receiver), state.generation};
  FakeTake take;
  start_reference_job(state, window, reference_job::FinishRecording{take.make(5), false});
  // The recording was moved into the refused job, so the refusal has to destroy it; otherwise it
  // would go on with no owner on the page.
  EXPECT_FALSE(take.alive());
  EXPECT_EQ(window.code, -1);  // nothing shown
}

TEST_F(ReferencePage, ARecordingThatLosesAudioEndsWithCode10) {
  FakeTake take;
  state.recording.emplace(take.make(1));
  // A single lost frame is enough to end the take.
  take.stats->dropped_frames.fetch_add(1);
  reference_timer_tick(state, window);
  EXPECT_EQ(window.code, status::kAudioLost);
  EXPECT_FALSE(state.recording.has_value());
  EXPECT_FALSE(window.flags.playback_active);
}

TEST_F(ReferencePage, ARecordingThatCannotStartShowsWhy) {
  struct Case {
    const char* what;
    RecordingOpener open;
    int code;
  };
  const Case cases[] = {
      {"the microphone cannot be opened",
       [](const std::string&) -> Result<audio::Recording, std::uint8_t> {
         return std::unexpected(audio::recording_code::kOpenFailed);
       },
       status::kMicrophoneUnavailable},
      {"the job ends without a result",
       [](const std::string&) -> Result<audio::Recording, std::uint8_t> {
         // The exception ends the job before it has a result, and the page must turn that into a
         // status instead of waiting forever.
         throw std::runtime_error("device layer broke");
       },
       status::kJobFailed},
  };
  // Both cases use the same page, so the second also shows that a failed start leaves room for the
  // next job.
  for (const Case& c : cases) {
    start_reference_job(state, window, reference_job::StartRecording{"mic", c.open});
    ASSERT_TRUE(tick_until_job_done()) << c.what;
    EXPECT_EQ(window.code, c.code) << c.what;
    EXPECT_FALSE(window.flags.job_active) << c.what;
  }
}

TEST_F(ReferencePage, APreviewIsFollowedUntilItEnds) {
  struct Case {
    std::uint8_t end_code;
    int shown;
  };
  for (const Case c : {Case{kPreviewDone, status::kNone}, Case{3, status::kPreviewInterrupted}}) {
    auto script = std::make_shared<PreviewScript>();
    window.code = status::kNone;
    state.reference = clip();
    std::string output;
    start_reference_job(
        state,
        window,
        reference_job::StartPreview{
            state.reference,
            "uid:speakers",
            [&](std::shared_ptr<const audio::ReferenceAudio> reference,
                const std::string& out) -> Result<std::unique_ptr<ReferencePlayer>, std::uint8_t> {
              EXPECT_NE(reference, nullptr);
              // Written on the job's thread and read after the job's result has been taken in, so
              // it needs no lock.
              output = out;
              return std::make_unique<ScriptedPlayer>(script);
            }});
    ASSERT_TRUE(tick_until_job_done());
    EXPECT_EQ(output, "uid:speakers");
    EXPECT_TRUE(window.flags.busy);
    // While the player reports itself active, further ticks change nothing.
    reference_timer_tick(state, window);
    EXPECT_TRUE(window.flags.busy);
    {
      // The lock must be gone before the next tick: the tick asks the player for its status, which
      // takes the same mutex on this same thread.
      std::lock_guard lock(script->mutex);
      script->status.active = false;
      script->status.code = c.end_code;
    }
    reference_timer_tick(state, window);
    EXPECT_FALSE(window.flags.busy);
    EXPECT_EQ(state.preview, nullptr);
    // The page destroys the player once it has ended, and only once.
    EXPECT_EQ(script->dropped, 1);
    EXPECT_EQ(window.code, c.shown) << int(c.end_code);
  }

  start_reference_job(
      state,
      window,
      reference_job::StartPreview{
          state.reference,
          "default",
          [](auto, const std::string&) -> Result<std::unique_ptr<ReferencePlayer>, std::uint8_t> {
            // The opener's error stands for a preview that never began, whatever its number: even
            // 0 gives kPreviewUnavailable, not a quiet success.
            return std::unexpected(std::uint8_t{0});
          }});
  ASSERT_TRUE(tick_until_job_done());
  EXPECT_EQ(window.code, status::kPreviewUnavailable);
}

}  // namespace
}  // namespace velsor::workers
