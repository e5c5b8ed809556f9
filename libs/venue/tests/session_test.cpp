/*
 * Drives VenueSessionWorker with a scripted coroutine as its run and checks what reaches the
 * status, the playback rings and the client events. A test sets the RunScript fields, calls
 * start() on a WorkerRig, and the worker then executes the coroutine, which records its
 * generation, publishes and fills two rings and reports back through the same shared script. Since
 * the run proceeds independently of the test body, tests poll with wait_until before reading what
 * it left behind. Script settings have to be in place before start(), because the run reads them
 * without a lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velsor/async/select.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/venue/session.hpp"

namespace velsor::venue {
namespace {

struct EventLog final : VenueClientEvents {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns a copy and leaves the log as it is, so a second call sees the same lines again.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
  void run_failed(const VenueFailure& failure) override { add("failed: " + failure.text); }
  void unexpected_disconnect() override { add("unexpected_disconnect"); }
  void translation_ready() override { add("ready"); }
  void output_unavailable() override { add("output_unavailable"); }
};

// What the stand-in runs do, and what they saw. Every run publishes two rings with audio queued
// in both, then either ends at once with `outcome` or waits for its stop (and, while `hold` is
// set, for the release after it) and then tries to write into the status and ends with
// `outcome` all the same.
struct RunScript {
  // Guards started alone; the plain fields below rely on being set before the start or read after
  // finished has risen.
  std::mutex mutex;
  std::vector<std::uint64_t> started;
  std::atomic<int> finished{0};
  bool wait_for_stop = true;
  VenueRunResult outcome = VenueRunEnd{true};
  bool late_write_landed = false;
  std::pair<async::watch::Sender<bool>, async::watch::Receiver<bool>> watch =
      async::watch::channel(false);
  // Refers to the sender inside watch, so watch has to stay declared before it.
  async::watch::Sender<bool>& release = watch.first;
  std::vector<std::uint64_t> runs() {
    std::lock_guard lock(mutex);
    return started;
  }
};

std::vector<float> some_audio() {
  return std::vector<float>(960, 0.5F);
}

// The returned lambda is itself a coroutine: script and hold live in the lambda object, not in the
// coroutine frame, so the VenueRun must outlive the task it produced.
VenueRun scripted_run(std::shared_ptr<RunScript> script, bool hold) {
  return [script, hold](std::unique_ptr<VenueStartRequest>,
                        std::uint64_t generation,
                        engine::StopReader stop,
                        VenueContext context) -> async::Task<VenueRunResult> {
    {
      // The inner scope gives the mutex back before the first co_await; a lock kept across a
      // suspension would block runs() for as long as the run waits.
      std::lock_guard lock(script->mutex);
      script->started.push_back(generation);
    }
    PlaybackList rings{context.main_playback,
                       audio::Playback::create(kVenuePlaybackSamples, 1000, 1000)};
    (void)context.publish_outputs(generation, rings);
    for (const auto& ring : rings) (void)ring->push_current(some_audio());
    if (script->wait_for_stop) {
      // The current value is looked at before waiting, so a stop that came earlier is not missed.
      // A false from changed() ends the wait as well.
      while (!stop.borrow()) {
        auto changed = stop.changed();
        if (!(co_await std::move(changed))) break;
      }
      auto released = script->watch.second;
      while (hold && !released.borrow()) {
        auto changed = released.changed();
        if (!(co_await std::move(changed))) break;
      }
      // Uses the run's own generation, which a stop has already replaced by a newer one, so the
      // status is expected to refuse the write.
      script->late_write_landed = context.status->set_output_labels(generation, "late", true);
    }
    // Raised after late_write_landed is stored: a test that has seen the count may read that flag.
    ++script->finished;
    co_return script->outcome;
  };
}

// worker is declared last and so destroyed first, while script and events are still there.
struct WorkerRig {
  std::shared_ptr<RunScript> script = std::make_shared<RunScript>();
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
  std::unique_ptr<VenueSessionWorker> worker;

  explicit WorkerRig(bool hold = false) {
    auto spawned = VenueSessionWorker::spawn({}, scripted_run(script, hold));
    EXPECT_TRUE(spawned.has_value());
    worker = std::move(*spawned);
  }
  // Returns the generation given to the start, which may still be queued; 0 stands for a start
  // that failed.
  std::uint64_t start() {
    auto request = std::make_unique<VenueStartRequest>();
    request->client_events = events;
    auto started = worker->send_start(std::move(request));
    EXPECT_TRUE(started.has_value());
    return started.value_or(0);
  }
  // Counts runs that have begun, not runs that have ended.
  bool wait_runs(std::size_t n) {
    return test::wait_until([&] { return script->runs().size() == n; });
  }
  std::size_t extra_rings() { return worker->context().extra_playbacks->lock()->size(); }
};

TEST(VenueSessionWorker, ACommandOvertakenWhileItWaitedIsDropped) {
  enum class Then { StartAgain, Stop };
  for (const Then then : {Then::StartAgain, Then::Stop}) {
    SCOPED_TRACE(then == Then::Stop ? "start, stop" : "start, start");
    // The first run keeps the worker busy after its stop until it is released, so the next two
    // commands are both queued behind it.
    WorkerRig rig(/*hold=*/true);
    const std::uint64_t first = rig.start();
    ASSERT_TRUE(rig.wait_runs(1));
    const std::uint64_t queued = rig.start();
    std::uint64_t last = queued;
    if (then == Then::StartAgain) {
      last = rig.start();
    } else {
      rig.worker->stop();
    }
    // Sent after both commands are queued; an earlier release could let the queued start begin
    // before anything overtook it. The value stays true, so a second run does not hold when the
    // rig is destroyed.
    rig.script->release.send(true);
    if (then == Then::StartAgain) {
      ASSERT_TRUE(rig.wait_runs(2));
      // The count of two would also be reached if the overtaken start had run, so the generations
      // are compared: first and last, without queued.
      EXPECT_EQ(rig.script->runs(), (std::vector<std::uint64_t>{first, last}));
    } else {
      ASSERT_TRUE(test::wait_until([&] { return rig.script->finished == 1; }));
      rig.worker.reset();  // joins the worker: nothing else can start
      EXPECT_EQ(rig.script->runs(), (std::vector<std::uint64_t>{first}));
    }
  }
}

TEST(VenueSessionWorker, AStopTakesEffectAtOnceAndTheStoppedRunWritesNothing) {
  WorkerRig rig;
  // A failing outcome makes a leak visible: if the stopped run's result were applied, the stage,
  // the message and the event log would all change.
  rig.script->outcome = std::unexpected(std::string("late failure"));
  const std::uint64_t generation = rig.start();
  ASSERT_TRUE(rig.wait_runs(1));
  // The run fills output 1's ring first, then the extra speaker's: both are waited for.
  // The test holds the extra ring itself: the worker lets go of it when the run ends.
  const auto extra_ring = [&]() -> std::shared_ptr<audio::Playback> {
    // The list stays locked until the return value has been copied, so the ring cannot leave the
    // list between the size check and front().
    auto extras = rig.worker->context().extra_playbacks->lock();
    return extras->size() == 1 ? extras->front() : nullptr;
  };
  ASSERT_TRUE(test::wait_until([&] {
    return !rig.worker->context().main_playback->is_empty() && extra_ring() != nullptr &&
           !extra_ring()->is_empty();
  }));
  ASSERT_EQ(rig.extra_rings(), 1U);
  const std::shared_ptr<audio::Playback> extra = extra_ring();

  rig.worker->stop();
  // Without waiting for the worker: the window sees the stop, and the speakers fall silent.
  const VenueStatus stopped = rig.worker->status_snapshot();
  EXPECT_EQ(stopped.stage, VenueStage::Stopped);
  // The stop takes a generation of its own, and that is what shuts out later writes by the run.
  EXPECT_GT(stopped.generation, generation);
  EXPECT_TRUE(rig.worker->context().main_playback->is_empty());
  EXPECT_TRUE(extra->is_empty());

  ASSERT_TRUE(test::wait_until([&] { return rig.script->finished == 1; }));
  // A separate wait, because the worker drops the extra ring after the run has returned, thus
  // after finished was raised.
  ASSERT_TRUE(test::wait_until([&] { return rig.extra_rings() == 0; }));
  const VenueStatus after = rig.worker->status_snapshot();
  EXPECT_FALSE(rig.script->late_write_landed);
  EXPECT_EQ(after.stage, VenueStage::Stopped);
  EXPECT_EQ(after.message, "");
  EXPECT_EQ(after.output_labels, "");
  // Stopped by the user: not the service's concern.
  EXPECT_TRUE(rig.events->taken().empty());
}

TEST(VenueSessionWorker, ARunThatEndsOnItsOwnLeavesItsOutcome) {
  struct Case {
    const char* name;
    VenueRunResult outcome;
    VenueStage stage;
    std::string message;
    bool rings_cleared;
    std::vector<std::string> events;
  };
  // A failure empties the main ring and reports its text; the two plain ends leave queued audio to
  // play out, and VenueRunEnd{false} alone reports a disconnect.
  const std::vector<Case> cases = {
      {"failure",
       std::unexpected(std::string("venue capture device interrupted")),
       VenueStage::Failed,
       "venue capture device interrupted",
       true,
       {"failed: venue capture device interrupted"}},
      {"providers ended",
       VenueRunEnd{false},
       VenueStage::Stopped,
       "",
       false,
       {"unexpected_disconnect"}},
      {"stopped itself", VenueRunEnd{true}, VenueStage::Stopped, "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig;
    rig.script->wait_for_stop = false;
    rig.script->outcome = c.outcome;
    const std::uint64_t generation = rig.start();
    // The scripted run never marks itself live, so leaving Starting means its outcome has been
    // applied.
    ASSERT_TRUE(test::wait_until(
        [&] { return rig.worker->status_snapshot().stage != VenueStage::Starting; }));
    const VenueStatus status = rig.worker->status_snapshot();
    EXPECT_EQ(status.generation, generation);
    EXPECT_EQ(status.stage, c.stage);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(status.output_transcripts.size(), 2U);
    EXPECT_EQ(rig.worker->context().main_playback->is_empty(), c.rings_cleared);
    EXPECT_EQ(rig.extra_rings(), 0U);
    EXPECT_EQ(rig.events->taken(), c.events);
  }
}

TEST(VenueSessionWorker, StartingAfterTheWorkerEndedFailsInTheStatusToo) {
  VenueContext context = VenueContext::create({});
  // The receiver is moved into an inner scope and destroyed there, which leaves a sender with
  // nobody to take its commands.
  auto [tx, rx] = async::chan::unbounded<VenueCommand>();
  { auto gone = std::move(rx); }
  VenueSessionWorker worker(context, std::move(tx), velsor::JoinHandle{});
  const auto started = worker.send_start(std::make_unique<VenueStartRequest>());
  ASSERT_FALSE(started.has_value());
  const texts::Notice closed(texts::NoticeKind::venue_worker_closed);
  EXPECT_EQ(started.error(), closed);
  const VenueStatus status = worker.status_snapshot();
  EXPECT_EQ(status.stage, VenueStage::Failed);
  // The log keeps the words; the operator reads the notice.
  EXPECT_EQ(status.message, "venue worker unavailable");
  EXPECT_EQ(status.notice, closed);
}

TEST(VenueSessionWorker, DroppingTheHandleEndsTheRunningRunAndTheThread) {
  WorkerRig rig;
  (void)rig.start();
  ASSERT_TRUE(rig.wait_runs(1));
  rig.worker.reset();
  // Read without polling: this holds only if destroying the worker waits until the run has
  // finished.
  EXPECT_EQ(rig.script->finished, 1);
  for (const std::string& name : live_thread_names()) EXPECT_NE(name, "velsor-venue-session");
}

}  // namespace
}  // namespace velsor::venue
