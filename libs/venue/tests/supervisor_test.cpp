/*
 * Drives supervise_outputs with scripted outputs in place of real sessions and checks how frames
 * are routed, how failures spread and how the whole run ends. start() spawns the supervisor on the
 * test's loop and returns the other ends of its queues; the supervisor calls the runner from
 * Outputs, whose tasks publish their readiness cell and then record what they receive. A routing
 * test sets the output fields before start(), awaits all_ready_cells(), sets the readiness times,
 * sends frames and joins the task. The test and the output tasks share the ScriptedOutput records.
 */
#include <gtest/gtest.h>

#include "co_assert.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "velsor/async/runtime.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/wait_async.hpp"
#include "velsor/venue/supervisor.hpp"

namespace velsor::venue {
namespace {

using namespace std::chrono_literals;

using Instant = Clock::Monotonic::time_point;

// Fixed base for capture and readiness times, so whether a frame counts as early or late does not
// depend on when the test runs.
const Instant kT0 = Instant{} + 1h;

// How a scripted output ends when the test tells it to.
enum class Ending { Running, Succeed, Fail, Throw };

// One scripted output: it records the tag (first sample) of every frame it takes, unless it is
// congested, and ends when stopped, when its input closes, or as the test scripts.
struct ScriptedOutput {
  // False keeps the receive out of the select in run(): frames pile up in the output's queue,
  // while a stop or a scripted ending still gets through.
  bool reads = true;
  // Held by run() while it writes tags, frames, saw_stop and ended, and by taken() while it reads.
  std::mutex mutex;
  // tags[i] is the first sample of frames[i]; both grow under one lock.
  std::vector<float> tags;
  // Every frame taken: its rate, channels and samples.
  std::vector<VenueInputFrame> frames;
  // The session input rate and packet length the output reports as soon as it runs (0: none).
  std::uint32_t session_rate = 0;
  // Counted in samples at session_rate: 1600 at 16000 Hz is a packet of 100 ms. run() reads both
  // values once as it begins, so they must be set before start().
  std::uint32_t packet_samples = 0;
  // Null until run() has begun, so it may be dereferenced only after all_ready_cells() succeeded.
  // Setting it a second time plays a session that connected again.
  std::shared_ptr<OutputReadiness> readiness;
  bool saw_stop = false;
  bool ended = false;
  // Carries an Ending as an int. The channel starts at 0, which is Ending::Running, so the initial
  // value ends nothing.
  async::watch::Sender<int> ending;
  async::watch::Receiver<int> ending_rx;

  // Delegates so that both halves come from a single channel() call.
  ScriptedOutput() : ScriptedOutput(async::watch::channel(0)) {}
  explicit ScriptedOutput(std::pair<async::watch::Sender<int>, async::watch::Receiver<int>> ch)
      : ending(std::move(ch.first)), ending_rx(std::move(ch.second)) {}

  std::size_t taken() {
    std::lock_guard lock(mutex);
    return tags.size();
  }
};

struct Outputs {
  std::vector<std::shared_ptr<ScriptedOutput>> all;
  // Lets a test show that refused plans, or a stop asked for early, started no output.
  int runner_calls = 0;

  explicit Outputs(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) all.push_back(std::make_shared<ScriptedOutput>());
  }
  ScriptedOutput& operator[](std::size_t i) { return *all[i]; }
  void end(std::size_t i, Ending how) { all[i]->ending.send(static_cast<int>(how)); }

  // The lambda is a plain function returning run()'s task, so the count rises at the call itself,
  // whether or not the task gets to run. It captures `this`: the Outputs must outlive the
  // supervisor holding the runner.
  OutputRunner runner() {
    return [this](OutputTaskInputs in) -> async::Task<OutputResult> {
      ++runner_calls;
      return run(all[in.index], std::move(in));
    };
  }

  // Takes its arguments by value so that the coroutine frame owns them across suspensions; the
  // shared pointer keeps the record alive as long as the task.
  static async::Task<OutputResult> run(std::shared_ptr<ScriptedOutput> out, OutputTaskInputs in) {
    // Stored before the readiness cell is published. all_ready_cells() waits for that cell, so
    // frames sent after it find the output's rate and packet length already reported.
    in.input_format->store({out->session_rate, out->packet_samples});
    out->readiness = in.readiness;
    // Marks the end under the lock and passes the result through for co_return. It must not be
    // called with the mutex held, as std::mutex is not recursive.
    auto finish = [&](OutputResult r) {
      std::lock_guard lock(out->mutex);
      out->ended = true;
      return r;
    };
    for (;;) {
      // Biased order tries the branches as listed: a stop wins over a scripted ending, and both
      // win over a waiting frame. got.index() follows the same order, 0 for stop, 1 for ending, 2
      // for input.
      auto waiting = async::select(async::Order::biased,
                                   async::changed(in.stop),
                                   async::changed(out->ending_rx),
                                   async::maybe(out->reads, async::recv(in.input)));
      auto got = co_await std::move(waiting);
      if (got.index() == 0) {
        std::lock_guard lock(out->mutex);
        out->saw_stop = true;
        out->ended = true;
        co_return OutputsEnd{true};
      }
      if (got.index() == 1) {
        // Marks the value as seen, so that after Running the loop waits for the next change
        // instead of waking again for this one.
        switch (static_cast<Ending>(out->ending_rx.borrow_and_update())) {
          case Ending::Succeed:
            co_return finish(OutputsEnd{false});
          case Ending::Fail:
            co_return finish(std::unexpected(providers::EngineError::network("peer gone")));
          case Ending::Throw:
            // Called for its mark alone; the exception then leaves the task without any
            // OutputResult, which the supervisor has to turn into an error itself.
            finish(OutputsEnd{});
            throw std::runtime_error("broken output");
          case Ending::Running:
            continue;
        }
      }
      auto frame = std::move(std::get<2>(got));
      // An empty optional means the input closed. It ends the output as stopped, just as a stop
      // does.
      if (!frame) co_return finish(OutputsEnd{true});
      std::lock_guard lock(out->mutex);
      // Read before the frame is moved from on the next line; front() needs a frame with at least
      // one sample.
      out->tags.push_back(frame->samples.front());
      out->frames.push_back(std::move(*frame));
    }
  }
};

// The receiver of the playback channel dies with the temporary pair, so the plan holds a sender
// without a reader. That is enough here because a scripted output plays nothing.
VenueOutputPlan plan(
    std::string target,
    provider_wire::ProviderKind kind = provider_wire::ProviderKind::QwenLiveTranslate,
    std::optional<std::string> source = std::nullopt) {
  return VenueOutputPlan{std::move(target),
                         std::move(source),
                         false,
                         kind,
                         nullptr,
                         async::chan::bounded<audio::PlaybackChunk>(1).first,
                         std::nullopt};
}

// Targets repeat after four: plans(5) would give en, ja, ko, de, en.
std::vector<VenueOutputPlan> plans(std::size_t n) {
  static const char* const kTargets[] = {"en", "ja", "ko", "de"};
  std::vector<VenueOutputPlan> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(plan(kTargets[i % 4]));
  return out;
}

// `samples` counts interleaved values over all channels: 480 mono and 960 stereo are both 10 ms at
// 48 kHz.
VenueInputFrame frame(float tag, Instant at, std::size_t samples = 480,
                      std::uint16_t channels = 1) {
  VenueInputFrame f;
  f.samples.assign(samples, tag);
  f.captured_at = at;
  f.sample_rate = 48000;
  f.channels = channels;
  return f;
}

// A supervisor running on the test's event loop with its input, stop and event queues.
struct Running {
  // The one sender of the supervisor's input; destroying it is how a test ends the capture.
  async::chan::Sender<VenueInputFrame> input;
  async::watch::Sender<bool> stop;
  // Unbounded, so reports can wait here until the test reads them.
  async::chan::Receiver<VenueOutputEvent> events;
  async::JoinHandle<OutputResult> task;
};

async::Task<Running> start(Outputs& outputs, std::vector<VenueOutputPlan> list) {
  auto [in_tx, in_rx] = async::chan::bounded<VenueInputFrame>(kSupervisorInputCapacity);
  auto [stop_tx, stop_rx] = async::watch::channel(false);
  auto [ev_tx, ev_rx] = async::chan::unbounded<VenueOutputEvent>();
  auto supervising = supervise_outputs(
      std::move(list), std::move(in_rx), std::move(stop_rx), std::move(ev_tx), outputs.runner());
  const auto current = co_await boost::asio::this_coro::executor;
  auto ex = async::unstranded(current);
  // Spawned as a task of its own so that the test can send frames and wait on outputs while the
  // supervisor runs.
  auto task = async::spawn(ex, std::move(supervising));
  co_return Running{std::move(in_tx), std::move(stop_tx), std::move(ev_rx), std::move(task)};
}

// Waits until every output's task has started.
async::Task<bool> all_ready_cells(Outputs& outputs) {
  // Tests dereference the readiness cells right after this wait, and run() fills them only once
  // its task executes.
  auto all_started = [&] {
    for (auto& o : outputs.all)
      if (!o->readiness) return false;
    return true;
  };
  auto waiting = test::wait_until_async(all_started);
  co_return co_await std::move(waiting);
}

template <class Body>
void on_loop(Body body) {
  // `body` is a coroutine lambda: its captures live in the closure, not in the coroutine frame.
  // Holding it as a parameter while block_on runs to the end keeps them valid.
  auto result = async::block_on(body());
  ASSERT_TRUE(result.has_value());
}

TEST(VenueSupervisor, RefusesPlansThatDoNotShareOneInputAndModel) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> outputs;  // target, source
    // Read with the same index as `outputs`, so both lists of a case must have the same length.
    std::vector<provider_wire::ProviderKind> kinds;
    std::string_view want;
  } cases[] = {
      {"no output", {}, {}, kNoOutputText},
      {"source zh and none",
       {{"en", "zh"}, {"ja", std::nullopt}},
       {provider_wire::ProviderKind::QwenLiveTranslate,
        provider_wire::ProviderKind::QwenLiveTranslate},
       kMixedOutputsText},
      {"two models",
       {{"en", std::nullopt}, {"ja", std::nullopt}},
       {provider_wire::ProviderKind::QwenLiveTranslate,
        provider_wire::ProviderKind::GeminiLiveTranslate},
       kMixedOutputsText},
      {"blank target",
       {{"en", std::nullopt}, {" \t", std::nullopt}},
       {provider_wire::ProviderKind::QwenLiveTranslate,
        provider_wire::ProviderKind::QwenLiveTranslate},
       kMixedOutputsText},
  };
  for (const Case& c : cases) {
    Outputs outputs(c.outputs.size());
    std::vector<VenueOutputPlan> list;
    for (std::size_t i = 0; i < c.outputs.size(); ++i)
      list.push_back(plan(c.outputs[i].first, c.kinds[i], c.outputs[i].second));
    auto [stop_tx, stop_rx] = async::watch::channel(false);
    auto in = async::chan::bounded<VenueInputFrame>(1);
    // Plans let through would meet a closed input and end with another text.
    { auto drop = std::move(in.first); }
    auto result = async::block_on(supervise_outputs(
        std::move(list), std::move(in.second), std::move(stop_rx), std::nullopt, outputs.runner()));
    ASSERT_TRUE(result.has_value()) << c.name;
    ASSERT_FALSE(result->has_value()) << c.name;
    EXPECT_EQ(result->error().to_string(), c.want) << c.name;
    // The refusal has to come before the first output is started, not after some were.
    EXPECT_EQ(outputs.runner_calls, 0) << c.name;
  }

  // A stop asked for before the call starts nothing.
  Outputs outputs(2);
  // The watch already holds true when the supervisor receives it. The input's sender stays alive
  // in `in`, so a closed input cannot be what ends the run.
  auto [stop_tx, stop_rx] = async::watch::channel(true);
  auto in = async::chan::bounded<VenueInputFrame>(1);
  auto result = async::block_on(supervise_outputs(
      plans(2), std::move(in.second), std::move(stop_rx), std::nullopt, outputs.runner()));
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_TRUE((*result)->stopped);
  EXPECT_EQ(outputs.runner_calls, 0);
}

TEST(VenueSupervisor, OutputsGetTheInputAtTheirSessionsRateConvertedOncePerRate) {
  // Outputs 1 and 2 take 16 kHz, output 3 has not reported a rate, output 4 takes 24 kHz.
  Outputs outputs(4);
  const std::uint32_t rates[] = {16000, 16000, 0, 24000};
  // Set before start(), since the tasks report their rate as soon as they run.
  for (std::size_t i = 0; i < 4; ++i) outputs[i].session_rate = rates[i];
  constexpr std::size_t kFrames = 50;  // 10 ms each of 48 kHz stereo: half a second
  on_loop([&]() -> async::Task<void> {
    auto starting = start(outputs, plans(4));
    Running run = co_await std::move(starting);
    VENUE_AWAIT_TRUE(all_ready_cells(outputs));
    for (auto& o : outputs.all) o->readiness->set(kT0);
    for (std::size_t n = 0; n < kFrames; ++n) {
      VenueInputFrame f = frame(0, kT0 + n * 10ms, 960, 2);
      // Left 0.5, right 0.1: one channel of 0.3 once folded.
      for (std::size_t i = 0; i < f.samples.size(); ++i) f.samples[i] = i % 2 == 0 ? 0.5F : 0.1F;
      // Awaited rather than tried, so a full queue delays the test instead of losing a frame; the
      // sample counts below need all 50.
      auto sending = run.input.send(std::move(f));
      VENUE_AWAIT_TRUE(std::move(sending));
    }
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return outputs[2].taken() == kFrames; }));
    // The resamplers hold back less than one block each; give them the frames they emitted.
    VENUE_AWAIT_TRUE(test::wait_until_async(
        [&] { return outputs[0].taken() + 2 >= kFrames && outputs[3].taken() + 2 >= kFrames; }));
    run.stop.send(true);
    auto joining = run.task.join();
    (void)co_await std::move(joining);
  });

  // Joins the frames into one stream, because a converted frame need not match one input frame in
  // length.
  auto samples_of = [](ScriptedOutput& o) {
    std::vector<float> all;
    for (const VenueInputFrame& f : o.frames)
      all.insert(all.end(), f.samples.begin(), f.samples.end());
    return all;
  };
  for (std::size_t i : {0, 1, 3}) {
    const std::uint32_t rate = rates[i];
    for (const VenueInputFrame& f : outputs[i].frames) {
      EXPECT_EQ(f.sample_rate, rate) << "output " << i + 1;
      EXPECT_EQ(f.channels, 1) << "output " << i + 1;
    }
    const std::vector<float> mono = samples_of(outputs[i]);
    // 50 frames of 10 ms are 0.5 s: 8000 samples at 16 kHz, 12000 at 24 kHz. The lower bound of 80
    // % (6400 and 9600) allows for what the resampler still holds; more than the full count would
    // mean audio was made up or sent twice.
    const double want = double(kFrames) * 0.01 * rate;
    EXPECT_GT(double(mono.size()), want * 0.8) << "output " << i + 1;
    EXPECT_LE(double(mono.size()), want) << "output " << i + 1;
    // Past the filter's start the level is the folded input's.
    ASSERT_FALSE(mono.empty());
    // The last sample is taken because the filter has settled by then; (0.5 + 0.1) / 2 = 0.3.
    EXPECT_NEAR(mono.back(), 0.3F, 0.01F) << "output " << i + 1;
  }
  // Outputs of one rate take the very same converted audio.
  EXPECT_EQ(samples_of(outputs[0]), samples_of(outputs[1]));
  // An output without a reported rate takes the input as captured.
  for (const VenueInputFrame& f : outputs[2].frames) {
    EXPECT_EQ(f.sample_rate, 48000U);
    EXPECT_EQ(f.channels, 2);
    // Still interleaved stereo: 480 sample frames of two channels.
    EXPECT_EQ(f.samples.size(), 960U);
  }
}

TEST(VenueSupervisor, AnOutputGetsOnlyFramesCapturedSinceItBecameReady) {
  Outputs outputs(3);
  on_loop([&]() -> async::Task<void> {
    auto starting = start(outputs, plans(3));
    Running run = co_await std::move(starting);
    VENUE_AWAIT_TRUE(all_ready_cells(outputs));
    outputs[0].readiness->set(kT0);
    // With this time output 2 takes the frame captured at 15 ms and refuses those of 5 ms and 9
    // ms, so its tags are {2}. Output 1, ready from kT0, takes all three in the order sent, not in
    // capture order.
    outputs[1].readiness->set(kT0 + 10ms);
    // Output 3 never becomes ready.
    (void)run.input.try_send(frame(1, kT0 + 5ms));
    (void)run.input.try_send(frame(2, kT0 + 15ms));
    // Arrives after output 2 became ready, but was captured before.
    (void)run.input.try_send(frame(3, kT0 + 9ms));
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return outputs[0].taken() == 3; }));
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return outputs[1].taken() == 1; }));
    run.stop.send(true);
    auto joining = run.task.join();
    auto result = co_await std::move(joining);
    // GoogleTest's ASSERT macros use a plain return, which a coroutine may not contain, so the
    // coroutine bodies use VENUE_CO_ASSERT.
    VENUE_CO_ASSERT(result.has_value() && result->has_value());
    EXPECT_TRUE((*result)->stopped);
    EXPECT_EQ(outputs[0].tags, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(outputs[1].tags, (std::vector<float>{2}));
    EXPECT_TRUE(outputs[2].tags.empty());
    for (auto& o : outputs.all) EXPECT_TRUE(o->ended);
    // Frames withheld because an output was not ready do not count as dropped, so they raise no
    // event.
    EXPECT_FALSE(run.events.try_recv().has_value());  // nothing skipped, nothing failed
  });
}

TEST(VenueSupervisor, AnOutputGetsWholePacketsOfItsSessionEachOfOneConnection) {
  // Output 1's session takes 100 ms packets of 16 kHz; output 2 said nothing of its packets.
  Outputs outputs(2);
  outputs[0].session_rate = 16000;
  // Five chunks of 320 samples make one packet.
  outputs[0].packet_samples = 1600;
  outputs[1].session_rate = 16000;
  // 20 ms of 16 kHz mono, the session's own format: nothing to convert.
  auto chunk = [](float tag, Instant at) {
    VenueInputFrame f = frame(tag, at, 320);
    f.sample_rate = 16000;
    return f;
  };
  on_loop([&]() -> async::Task<void> {
    auto starting = start(outputs, plans(2));
    Running run = co_await std::move(starting);
    VENUE_AWAIT_TRUE(all_ready_cells(outputs));
    for (auto& o : outputs.all) o->readiness->set(kT0);
    // The first packet leaves with its fifth frame.
    for (int i = 1; i <= 5; ++i) (void)run.input.try_send(chunk(float(i), kT0 + i * 20ms));
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return outputs[0].taken() == 1; }));
    // Two frames start the next packet; then the session connects again, and its first packet
    // holds only what came after.
    (void)run.input.try_send(chunk(6, kT0 + 120ms));
    (void)run.input.try_send(chunk(7, kT0 + 140ms));
    // Output 2 having seven frames shows that the supervisor read 6 and 7 while the first
    // readiness time still stood. Moving the time earlier could get them refused as too old, and
    // the half-filled packet would go untested.
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return outputs[1].taken() == 7; }));
    // A new readiness time marks a new connection. If the begun packet were kept, the second one
    // would hold 6, 7, 8, 9, 10 instead of 8 to 12.
    outputs[0].readiness->set(kT0 + 1s);
    for (int i = 8; i <= 12; ++i) (void)run.input.try_send(chunk(float(i), kT0 + 1s + i * 20ms));
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return outputs[0].taken() == 2; }));
    run.stop.send(true);
    auto joining = run.task.join();
    (void)co_await std::move(joining);
  });
  // Reads the first sample of each 320-sample chunk, which gives back the tags of the frames a
  // packet was built from. This works because nothing was resampled.
  auto tags_of = [](const VenueInputFrame& packet) {
    std::vector<float> tags;
    for (std::size_t i = 0; i < packet.samples.size(); i += 320) tags.push_back(packet.samples[i]);
    return tags;
  };
  ASSERT_EQ(outputs[0].frames.size(), 2U);
  for (const VenueInputFrame& packet : outputs[0].frames) {
    EXPECT_EQ(packet.samples.size(), 1600U);
    EXPECT_EQ(packet.sample_rate, 16000U);
    EXPECT_EQ(packet.channels, 1);
  }
  EXPECT_EQ(tags_of(outputs[0].frames[0]), (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(tags_of(outputs[0].frames[1]), (std::vector<float>{8, 9, 10, 11, 12}));
  // Without a packet length the frames go as they come.
  EXPECT_EQ(outputs[1].tags, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(VenueSupervisor, OneOutputFailingLeavesTheOthersRunningAndTheLastFailureEndsIt) {
  // Created before the supervisor starts, so that it is in place when the lines checked below are
  // logged.
  log::LogCapture logs;
  Outputs outputs(3);
  on_loop([&]() -> async::Task<void> {
    auto starting = start(outputs, plans(3));
    Running run = co_await std::move(starting);
    VENUE_AWAIT_TRUE(all_ready_cells(outputs));
    for (auto& o : outputs.all) o->readiness->set(kT0);
    outputs.end(1, Ending::Fail);
    auto receiving = run.events.recv();
    auto event = co_await std::move(receiving);
    VENUE_CO_ASSERT(event.has_value());
    const auto* failed = std::get_if<VenueOutputEvent::Failed>(&event->value);
    VENUE_CO_ASSERT(failed != nullptr);
    // The event's index counts from 0, while the message and the log line count outputs from 1.
    EXPECT_EQ(failed->index, 1U);
    EXPECT_EQ(failed->message, "venue output 2: peer gone");
    EXPECT_EQ(logs.texts_starting_with("VELSOR_VENUE_DEGRADED"),
              std::vector<std::string>{"VELSOR_VENUE_DEGRADED output=2 state=failed"});

    (void)run.input.try_send(frame(7, kT0 + 1ms));
    // Both remaining outputs must take a frame sent after the failure; being still alive would not
    // show that they are still fed.
    VENUE_AWAIT_TRUE(
        test::wait_until_async([&] { return outputs[0].taken() == 1 && outputs[2].taken() == 1; }));
    EXPECT_FALSE(run.task.is_finished());

    outputs.end(0, Ending::Fail);
    // Output 1 has to end before output 3 is told to, so that output 3's failure is the last one
    // and its message becomes the result.
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return outputs[0].ended; }));
    outputs.end(2, Ending::Fail);
    auto joining = run.task.join();
    auto result = co_await std::move(joining);
    VENUE_CO_ASSERT(result.has_value());
    VENUE_CO_ASSERT(!result->has_value());
    EXPECT_EQ(result->error().to_string(), "venue output 3: peer gone");
  });
}

// A task that throws ends the whole run at once, unlike one that returns an error, which leaves
// the others running.
TEST(VenueSupervisor, HowTheOutputsAsAWholeEnd) {
  struct Case {
    const char* name;
    // What happens after the outputs started: -1 closes the input, otherwise every output ends
    // as `how`.
    int close_input;
    // Has no effect in the row that closes the input.
    Ending how;
    std::optional<std::string> error;  // absent: a clean end, not stopped
  } cases[] = {
      {"every output ends cleanly", 0, Ending::Succeed, std::nullopt},
      {"the capture ends", 1, Ending::Running, std::string(kCaptureEndedText)},
      {"an output task throws",
       0,
       Ending::Throw,
       std::string("venue output task failed: output 1 panicked: broken output")},
  };
  for (const Case& c : cases) {
    Outputs outputs(2);
    on_loop([&]() -> async::Task<void> {
      auto starting = start(outputs, plans(2));
      Running run = co_await std::move(starting);
      VENUE_AWAIT_TRUE(all_ready_cells(outputs));
      // Any nonzero value takes this branch; the table uses 1.
      if (c.close_input) {
        // Moved into a local that dies at the end of this block, which closes the input before the
        // join below.
        auto drop = std::move(run.input);
      } else {
        // When the ending is Throw, output 2 gets no ending of its own, so the check that it ended
        // shows the supervisor stopped it.
        outputs.end(0, c.how);
        // A clean end of one output leaves the other running, so both must end before the join can
        // return.
        if (c.how == Ending::Succeed) outputs.end(1, c.how);
      }
      auto joining = run.task.join();
      auto result = co_await std::move(joining);
      VENUE_CO_ASSERT(result.has_value());
      if (c.error) {
        VENUE_CO_ASSERT(!result->has_value());
        EXPECT_EQ(result->error().to_string(), *c.error) << c.name;
        // The outputs still running were stopped and awaited.
        EXPECT_TRUE(outputs[1].ended) << c.name;
      } else {
        VENUE_CO_ASSERT(result->has_value());
        // Every output finished by itself, which the result keeps apart from a requested stop.
        EXPECT_FALSE((*result)->stopped) << c.name;
      }
    });
  }
}

TEST(VenueSupervisor, ACongestedOutputSkipsFramesAndIsReportedAtPowersOfTwo) {
  log::LogCapture logs;
  Outputs outputs(2);
  // Output 2 never empties its queue, while output 1 must still get every frame.
  outputs[1].reads = false;
  on_loop([&]() -> async::Task<void> {
    auto starting = start(outputs, plans(2));
    Running run = co_await std::move(starting);
    VENUE_AWAIT_TRUE(all_ready_cells(outputs));
    for (auto& o : outputs.all) o->readiness->set(kT0);
    // 32 frames fill the congested output's queue; the next 8 are skipped for it alone.
    const std::size_t total = kOutputInputCapacity + 8;
    for (std::size_t i = 0; i < total; ++i) {
      // Stereo frames of 960 samples are 480 frames each.
      auto sending = run.input.send(frame(static_cast<float>(i), kT0 + 1ms, 960, 2));
      VENUE_AWAIT_TRUE(std::move(sending));
    }
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return outputs[0].taken() == total; }));
    std::vector<std::uint64_t> totals;
    while (auto event = run.events.try_recv()) {
      // std::get throws on any other kind of event, so this loop also checks that congestion is
      // not reported as a failure.
      const auto& quality = std::get<VenueOutputEvent::Quality>(event->value);
      EXPECT_EQ(quality.index, 1U);
      totals.push_back(quality.dropped_input_frames);
    }
    // Eight skipped frames of 480 each; reports come at skips 1, 2, 4 and 8, giving 480, 960, 1920
    // and 3840. Skips 3, 5, 6 and 7 add to the total silently.
    EXPECT_EQ(totals, (std::vector<std::uint64_t>{480, 960, 1920, 3840}));
    EXPECT_EQ(logs.texts_starting_with("VELSOR_VENUE_QUALITY").front(),
              "VELSOR_VENUE_QUALITY output=2 dropped_input_frames=480");
    EXPECT_EQ(logs.texts_starting_with("VELSOR_VENUE_QUALITY").size(), 4U);
    // A frame without channels counts as mono.
    auto sending = run.input.send(frame(99, kT0 + 1ms, 100, 0));
    VENUE_AWAIT_TRUE(std::move(sending));
    // For output 2 this is the ninth skip, not a power of two, so no report is due. Output 1
    // receiving the frame shows that the supervisor got past a channel count of zero.
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return outputs[0].taken() == total + 1; }));
    run.stop.send(true);
    auto joining = run.task.join();
    auto result = co_await std::move(joining);
    VENUE_CO_ASSERT(result.has_value() && result->has_value());
    // Output 2 still has a full queue here; it can end because its stop is watched apart from its
    // input.
    EXPECT_TRUE((*result)->stopped);
  });
}

}  // namespace
}  // namespace velsor::venue
