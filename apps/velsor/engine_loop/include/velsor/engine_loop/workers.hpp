#pragma once
// Named worker threads: the readiness handshake of the followers and controllers that start-up
// waits for, and the audio device catalog worker.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "velsor/core/channel.hpp"
#include "velsor/core/oneshot.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"

namespace velsor::app {

// How long start-up waits for a follower's first state. Opening a device normally takes well
// under a second; a worker stuck longer than this (a hung audio server) must not keep the
// program from ever showing its window.
inline constexpr std::chrono::seconds kWorkerReadyLimit{15};

// The texts of one role that reports readiness.
struct WorkerRole {
  std::string_view thread_name;   // "velsor-output-follow"
  std::string_view spawn_failed;  // "output monitor: {}"
  std::string_view exited;        // "output monitor exited during initialization"
  std::string_view not_ready;     // "output monitor did not start within 15 s"
};

inline constexpr WorkerRole kOutputFollowRole{"velsor-output-follow",
                                              "output monitor: {}",
                                              "output monitor exited during initialization",
                                              "output monitor did not start within 15 s"};
inline constexpr WorkerRole kVirtualMicFollowRole{
    "velsor-virtual-mic-follow",
    "virtual microphone monitor: {}",
    "virtual microphone monitor exited during initialization",
    "virtual microphone monitor did not start within 15 s"};
inline constexpr WorkerRole kMicrophoneFollowRole{"velsor-microphone-follow",
                                                  "microphone monitor: {}",
                                                  "microphone monitor exited during initialization",
                                                  "microphone monitor did not start within 15 s"};
inline constexpr WorkerRole kMeetingBusFollowRole{
    "velsor-meeting-bus-follow",
    "meeting bus monitor: {}",
    "meeting bus monitor exited during initialization",
    "meeting bus monitor did not start within 15 s"};
inline constexpr WorkerRole kSourceControlRole{"velsor-source-control",
                                               "source control worker: {}",
                                               "source control exited during initialization",
                                               "source control did not start within 15 s"};

// The worker's half of the handshake: sends the ready token once, after its first state is in
// place. Worker thread only.
class ReadySignal {
 public:
  explicit ReadySignal(oneshot::Sender<bool> sender) : sender_(std::move(sender)) {}
  // False when the spawner no longer waits (it gave up, or it is gone): the worker should end,
  // nobody will ever use it. Later calls return false.
  bool report();

 private:
  std::optional<oneshot::Sender<bool>> sender_;
};

// Any thread (start-up). Starts `body` on a thread named after the role and waits at most
// `limit` for its ready token. The spawner never waits for the thread itself: a worker that ended
// before it was ready, or that is still not ready at the limit, is left to end on its own (the
// latter learns it from ReadySignal::report) and the role's text is returned.
Result<JoinHandle> spawn_ready_worker(const WorkerRole& role,
                                      std::move_only_function<void(ReadySignal&)> body,
                                      std::chrono::milliseconds limit = kWorkerReadyLimit);

// The audio device catalog worker ("velsor-audio-catalog"): builds a catalog per request, in
// steps, away from the UI thread; only the result of the latest request is delivered. `Catalog`
// is the record the window shows; a failed build is delivered as its step's text.
inline constexpr std::string_view kCatalogWorkerThread = "velsor-audio-catalog";
inline constexpr std::string_view kCatalogWorkerSpawnFailed = "audio catalog worker: {}";
inline constexpr std::string_view kCatalogWorkerClosed = "audio catalog worker closed";

template <class Catalog>
using CatalogStep = std::function<Result<void>(Catalog&)>;

template <class Catalog>
using CatalogDelivery = Result<Catalog>;

// The UI side's handle of the catalog worker. Used by the UI thread; dropping it stops the
// worker (its stop flag is set and its wake channel closes).
template <class Catalog>
class CatalogWorker {
 public:
  // UI thread (start-up). `results` receives the deliveries; the window timer drains it.
  static Result<CatalogWorker> start(std::vector<CatalogStep<Catalog>> steps,
                                     chan::Sender<CatalogDelivery<Catalog>> results) {
    auto shared = std::make_shared<Shared>();
    auto [wake_tx, wake_rx] = chan::bounded<bool>(1);
    auto handle = spawn_named(
        std::string(kCatalogWorkerThread),
        [shared,
         steps = std::move(steps),
         wake = std::move(wake_rx),
         results = std::move(results)]() mutable { run(*shared, steps, wake, results); });
    if (!handle) {
      return fail(fmt::format(fmt::runtime(kCatalogWorkerSpawnFailed), handle.error()));
    }
    return CatalogWorker(std::move(shared), std::move(wake_tx), std::move(*handle));
  }

  CatalogWorker(CatalogWorker&&) noexcept = default;
  CatalogWorker& operator=(CatalogWorker&&) noexcept = default;
  ~CatalogWorker() {
    if (shared_) shared_->stop.store(true);
  }

  // UI thread. Asks for a new catalog and returns its generation. A wake already pending is
  // enough; a worker that is gone gives kCatalogWorkerClosed.
  Result<std::uint64_t> request() {
    const auto generation = shared_->generation.fetch_add(1) + 1;
    if (wake_->try_send(true) == chan::SendStatus::closed) {
      return fail(std::string(kCatalogWorkerClosed));
    }
    return generation;
  }

  bool is_finished() const { return thread_.is_finished(); }

 private:
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> generation{0};
  };

  CatalogWorker(std::shared_ptr<Shared> shared, chan::Sender<bool> wake, JoinHandle thread)
      : shared_(std::move(shared)),
        wake_(std::make_unique<chan::Sender<bool>>(std::move(wake))),
        thread_(std::move(thread)) {}

  static void run(Shared& shared, std::vector<CatalogStep<Catalog>>& steps,
                  chan::Receiver<bool>& wake, chan::Sender<CatalogDelivery<Catalog>>& results) {
    std::uint64_t served = 0;
    for (;;) {
      if (!wake.recv()) return;  // the UI side is gone
      if (shared.stop.load()) return;
      const auto generation = shared.generation.load();
      if (generation == served) continue;
      served = generation;
      Catalog catalog{};
      std::optional<std::string> failure;
      for (auto& step : steps) {
        if (shared.stop.load()) return;
        if (auto done = step(catalog); !done) {
          failure = std::move(done.error());
          break;
        }
      }
      if (shared.stop.load()) return;
      // A newer request came in during the build: its pending wake starts the next one at once.
      if (shared.generation.load() != served) continue;
      CatalogDelivery<Catalog> delivery = failure
                                              ? CatalogDelivery<Catalog>(fail(std::move(*failure)))
                                              : CatalogDelivery<Catalog>(std::move(catalog));
      if (!results.send(std::move(delivery))) return;  // the UI's receiver is gone
    }
  }

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<chan::Sender<bool>> wake_;
  JoinHandle thread_;
};

}  // namespace velsor::app
