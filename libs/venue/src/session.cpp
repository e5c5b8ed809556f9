/*
 * Runs venue sessions one at a time on a background job that takes commands from an unbounded
 * channel. The worker's methods first move the shared status to a new generation, which also
 * clears the playbacks, and only then queue a command. The job stops and joins the current run
 * before it acts on any command, so two runs never overlap. A run's late status writes are refused
 * once its generation has passed. Where the status lock and the lock on the extra playbacks are
 * both held, the status lock is taken first.
 */
#include "velsor/venue/session.hpp"

#include <utility>

#include "velsor/async/runtime.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/log.hpp"

namespace velsor::venue {

std::shared_ptr<audio::Playback> make_output_playback(const PlaybackPolicy& policy,
                                                      const Clock& clock) {
  auto playback =
      audio::Playback::create(kVenuePlaybackSamples, policy.start_ms, policy.resume_ms, clock);
  playback->set_delay_bound(true);
  return playback;
}

VenueContext VenueContext::create(PlaybackPolicy policy, const Clock& clock) {
  VenueContext context;
  context.status = std::make_shared<VenueStatusCell>(clock);
  context.main_playback = make_output_playback(policy, clock);
  context.extra_playbacks = std::make_shared<Guarded<PlaybackList>>();
  context.policy = policy;
  return context;
}

std::uint64_t VenueContext::begin_generation(VenueStage stage) const {
  // The playbacks are cleared under the status lock, after the number has moved, so a run of an
  // older generation cannot publish its outputs between the two steps.
  return status->begin_generation(stage, [this] { clear_playback(); });
}

void VenueContext::clear_playback() const {
  main_playback->clear();
  // The lock is held for the whole loop, so the list cannot be replaced or emptied halfway
  // through.
  auto extras = extra_playbacks->lock();
  for (const auto& playback : *extras) playback->clear();
}

// The status gets a slot for each playback, but the first one is left out of the extras, which
// stand beside the main playback. Three playbacks make three slots and two extras; an empty list
// makes none of either. A stale generation changes neither and returns false.
bool VenueContext::publish_outputs(std::uint64_t generation, const PlaybackList& playbacks) const {
  return status->publish_outputs(generation, playbacks.size(), [&] {
    auto extras = extra_playbacks->lock();
    extras->assign(playbacks.begin() + (playbacks.empty() ? 0 : 1), playbacks.end());
  });
}

void VenueContext::release_extra_playbacks() const {
  PlaybackList released;
  {
    auto extras = extra_playbacks->lock();
    released.swap(*extras);
  }
  // The rings are freed here, outside the lock.
}

namespace {

// One run from its start to its final status.
async::Task<void> venue_session_task(std::unique_ptr<VenueStartRequest> request,
                                     std::uint64_t generation, engine::StopReader stop,
                                     VenueContext context, VenueRun run) {
  // Taken before the request is moved into the run, since the events are needed after the run has
  // ended.
  const std::shared_ptr<VenueClientEvents> events = request->client_events;
  auto running = run(std::move(request), generation, stop, context);
  const VenueRunResult result = co_await std::move(running);
  // A run that a stop or a newer start ended is not the service's concern.
  if (!stop.borrow() && context.status->current_generation() == generation && events) {
    if (!result) {
      events->run_failed(result.error());
    } else if (!result->stopped) {
      events->unexpected_disconnect();
    }
  }
  // Clearing comes before the release, while the extra playbacks are still in the list to be
  // reached.
  if (!result) context.clear_playback();
  context.release_extra_playbacks();
  (void)context.status->finish(generation,
                               result ? std::nullopt : std::optional<VenueFailure>(result.error()));
}

// The two handles on a run: `stop` asks it to end, and `task` is joined to learn that it has.
struct ActiveRun {
  async::watch::Sender<bool> stop;
  async::JoinHandle<void> task;
};

}  // namespace

async::Task<void> venue_session_job(async::chan::Receiver<VenueCommand> commands,
                                    VenueContext context, VenueRun run) {
  const auto executor = async::unstranded(co_await boost::asio::this_coro::executor);
  std::optional<ActiveRun> active;
  for (;;) {
    auto next = commands.recv();
    std::optional<VenueCommand> command = co_await std::move(next);
    if (!command) {
      // Every handle is gone: the run sees its stop writer go and ends with the loop.
      active.reset();
      co_return;
    }
    // Applies to every kind of command, which is why Stop and Shutdown need no work of their own
    // below.
    if (active) {
      active->stop.send(true);
      auto joining = active->task.join();
      const auto joined = co_await std::move(joining);
      if (!joined && joined.error().is_panic()) {
        log::err("VELSOR_VENUE run_panicked={}", joined.error().message);
        // The run could not let go of its rings itself.
        context.release_extra_playbacks();
      }
      active.reset();
    }
    switch (command->kind) {
      case VenueCommand::Kind::Start: {
        // A start overtaken while it waited is dropped. If Start 3 is queued and stop() moves the
        // generation to 4 before the job reads it, 3 no longer matches and no run begins.
        if (command->generation != context.status->current_generation()) break;
        auto [stop_tx, stop_rx] = async::watch::channel(false);
        auto task = venue_session_task(
            std::move(command->request), command->generation, std::move(stop_rx), context, run);
        active.emplace(ActiveRun{std::move(stop_tx), async::spawn(executor, std::move(task))});
        break;
      }
      case VenueCommand::Kind::Stop:
        break;
      case VenueCommand::Kind::Shutdown:
        co_return;
    }
  }
}

Result<std::unique_ptr<VenueSessionWorker>, ThreadRefusal> VenueSessionWorker::spawn(
    PlaybackPolicy policy, VenueRun run, const Clock& clock) {
  VenueContext context = VenueContext::create(policy, clock);
  auto [tx, rx] = async::chan::unbounded<VenueCommand>();
  auto thread = async::spawn_background_job(
      std::string(kWorkerThreadName),
      [rx = std::move(rx), context, run = std::move(run)]() mutable {
        return venue_session_job(std::move(rx), std::move(context), std::move(run));
      });
  // No worker object exists at this point, so the caller gets only the refusal, and the context
  // ends with this call.
  if (!thread) return std::unexpected(std::move(thread.error()));
  return std::make_unique<VenueSessionWorker>(
      std::move(context), std::move(tx), std::move(*thread));
}

VenueSessionWorker::VenueSessionWorker(VenueContext context,
                                       async::chan::Sender<VenueCommand> commands,
                                       velsor::JoinHandle thread)
    : context_(std::move(context)), commands_(std::move(commands)), thread_(std::move(thread)) {}

// Moving the generation first makes the status read Stopped and clears the playbacks without
// waiting for the job. The join then blocks until the job has ended, which includes joining a run
// still active when it reads Shutdown.
VenueSessionWorker::~VenueSessionWorker() {
  (void)context_.begin_generation(VenueStage::Stopped);
  (void)commands_.try_send(VenueCommand{VenueCommand::Kind::Shutdown, 0, nullptr});
  if (thread_.joinable()) (void)thread_.join();
}

// The status shows Starting before the job sees the command. If the channel refuses it, that start
// is marked failed, unless a newer generation has begun meanwhile, and the caller gets the notice.
// A returned number means the start was queued, not that the run is live.
Result<std::uint64_t, texts::Notice> VenueSessionWorker::send_start(
    std::unique_ptr<VenueStartRequest> request) {
  const std::uint64_t generation =
      context_.status->begin_start([this] { context_.clear_playback(); });
  const auto sent =
      commands_.try_send(VenueCommand{VenueCommand::Kind::Start, generation, std::move(request)});
  if (sent != async::chan::SendStatus::sent) {
    const texts::Notice closed(texts::NoticeKind::venue_worker_closed);
    context_.status->fail_start(generation,
                                VenueFailure(std::string(kWorkerUnavailableText), closed));
    return std::unexpected(closed);
  }
  return generation;
}

// Returns without waiting for the run to end. The status already reads Stopped, and the run's own
// final status is refused because its generation has passed.
void VenueSessionWorker::stop() {
  (void)context_.begin_generation(VenueStage::Stopped);
  (void)commands_.try_send(VenueCommand{VenueCommand::Kind::Stop, 0, nullptr});
}

}  // namespace velsor::venue
