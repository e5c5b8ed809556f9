#pragma once
// The venue session worker: one thread, "velsor-venue-session", with a single-threaded event loop
// on which every venue run and all of its tasks run, so that the window never waits for network,
// devices or providers. The window's controller holds the worker's handle; it starts and stops
// runs by sending commands and learns what a run does only from the shared status.
//
// Every run carries the generation it was started with. Each start, stop and shutdown raises the
// counter first (under the status lock, clearing the playback rings there), so a command that
// was overtaken while it waited, and every write of an older run, changes nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/async/channel.hpp"
#include "velsor/async/task.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/engine/caption_sink.hpp"
#include "velsor/venue/request.hpp"
#include "velsor/venue/status.hpp"

namespace velsor::venue {

// Samples of each output's playback ring: 120 s at 48 kHz, one mono sample per output frame
// (23 MB). It is address space reserved, not memory: a ring backs only the pages between its
// reader and its writer (consumed pages are given back), so a long venue keeps what is queued.
inline constexpr std::uint64_t kVenuePlaybackSamples = 5'760'000;
inline constexpr std::string_view kWorkerThreadName = "velsor-venue-session";
// The log's words for a start the ended worker could not take; a person reads
// `venue_worker_closed`.
inline constexpr std::string_view kWorkerUnavailableText = "venue worker unavailable";

using PlaybackList = std::vector<std::shared_ptr<audio::Playback>>;

// How a run's output rings are filled and played out: the two policy durations of every ring.
struct PlaybackPolicy {
  std::uint32_t start_ms = 1000;
  std::uint32_t resume_ms = 1000;
};

// An output's ring as every run makes it: kVenuePlaybackSamples with the policy's durations, and
// the delay bound on, since providers feed it at their own pace. Any thread.
std::shared_ptr<audio::Playback> make_output_playback(const PlaybackPolicy& policy,
                                                      const Clock& clock = system_clock());

// The shared handles of the venue that the controller, the worker and every run hold: the status
// (with the generation counter), output 1's ring (made once, reused by every run) and the rings
// of outputs 2 to N of the current run. Copies share them. Any thread.
struct VenueContext {
  std::shared_ptr<VenueStatusCell> status;
  std::shared_ptr<audio::Playback> main_playback;
  // Empty between runs. Lock order: the status lock first, then this one.
  std::shared_ptr<Guarded<PlaybackList>> extra_playbacks;
  PlaybackPolicy policy;

  static VenueContext create(PlaybackPolicy policy, const Clock& clock = system_clock());

  // Raises the generation (clearing every ring under the status lock); with Starting, the status
  // becomes a fresh record of the new run.
  std::uint64_t begin_generation(VenueStage stage) const;
  // Discards the queued audio of every ring.
  void clear_playback() const;
  // Run side: the run's rings (output 1's first, at least one) and empty transcripts, while
  // `generation` is current.
  bool publish_outputs(std::uint64_t generation, const PlaybackList& playbacks) const;
  // The extra rings are let go (the list becomes empty).
  void release_extra_playbacks() const;
  const std::shared_ptr<std::atomic<std::uint64_t>>& generation_counter() const {
    return status->generation_counter();
  }
};

// How a run ended without a failure.
struct VenueRunEnd {
  // True when a stop request ended it.
  bool stopped = false;
};
// A failure's text is already cleaned of the run's secrets.
using VenueRunResult = std::expected<VenueRunEnd, VenueFailure>;

// One venue run to its end: the request, its generation, the worker's stop flag for it (true, or
// its writer gone, means end) and the venue's shared handles. Runs on the worker's loop.
using VenueRun = std::function<async::Task<VenueRunResult>(
    std::unique_ptr<VenueStartRequest>, std::uint64_t, engine::StopReader, VenueContext)>;

// One message to the worker.
struct VenueCommand {
  enum class Kind { Start, Stop, Shutdown };
  Kind kind = Kind::Stop;
  std::uint64_t generation = 0;  // Start only
  std::unique_ptr<VenueStartRequest> request;
};

// The worker's handle, held by the venue controller. Its functions are called from the thread
// that holds it (the window's); dropping it shuts the worker down and joins its thread.
class VenueSessionWorker {
 public:
  // Starts the worker thread; the error is the system's refusal when it cannot be started.
  static Result<std::unique_ptr<VenueSessionWorker>, ThreadRefusal> spawn(
      PlaybackPolicy policy, VenueRun run, const Clock& clock = system_clock());
  // A handle over parts made elsewhere (a worker whose command channel is given).
  VenueSessionWorker(VenueContext context, async::chan::Sender<VenueCommand> commands,
                     velsor::JoinHandle thread);
  VenueSessionWorker(const VenueSessionWorker&) = delete;
  VenueSessionWorker& operator=(const VenueSessionWorker&) = delete;
  ~VenueSessionWorker();

  std::uint64_t begin_generation(VenueStage stage) { return context_.begin_generation(stage); }
  void clear_playback() { context_.clear_playback(); }
  // A new run: its generation, or `venue_worker_closed` (also written into the status, with
  // kWorkerUnavailableText as its words) when the worker has ended.
  Result<std::uint64_t, texts::Notice> send_start(std::unique_ptr<VenueStartRequest> request);
  // Ends the current run (the status shows Stopped at once).
  void stop();
  VenueStatus status_snapshot() const { return context_.status->snapshot(); }
  const VenueContext& context() const { return context_; }

 private:
  VenueContext context_;
  async::chan::Sender<VenueCommand> commands_;
  velsor::JoinHandle thread_;
};

// The worker's loop: takes commands until Shutdown or until every sender is gone, keeping at most
// one run; a newer command stops and awaits the older run first, and a Start whose generation is
// no longer current is dropped unstarted. Runs on the worker's own event loop.
async::Task<void> venue_session_job(async::chan::Receiver<VenueCommand> commands,
                                    VenueContext context, VenueRun run);

}  // namespace velsor::venue
