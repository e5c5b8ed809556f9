#include "velsor/devices/microphone.hpp"

#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/devices/opening.hpp"

namespace velsor::devices {
namespace {

struct Follower {
  std::shared_ptr<MicrophoneMonitor::Shared> shared;
  chan::Receiver<MicrophoneMonitor::Request> requests;
  audio::ChunkTrySend chunks;
  MicrophoneOpener opener;

  std::optional<std::string> selection;
  std::uint64_t request_generation = 0;
  std::optional<audio::AudioStreamHandle> stream;

  std::uint64_t current() const { return shared->generation->load(std::memory_order_acquire); }

  MicrophoneStatus record(bool ready, std::optional<texts::Notice> error,
                          bool ambiguous = false) const {
    MicrophoneStatus r;
    r.selection = selection;
    r.error = std::move(error);
    r.generation = request_generation;
    r.ready = ready;
    r.ambiguous = ambiguous;
    return r;
  }

  void take(MicrophoneMonitor::Request request) {
    stream.reset();
    selection = std::move(request.first);
    request_generation = request.second;
  }

  void open_if_needed() {
    if (stream || request_generation != current()) return;
    if (!selection) {
      MicrophoneMonitor::publish(*shared, request_generation, record(false, std::nullopt), false);
      return;
    }
    auto output =
        audio::mic_chunk_sender(chunks, std::pair(shared->generation, request_generation));
    auto opened = opener(*selection, std::move(output));
    if (request_generation != current()) return;  // superseded: an opened stream closes here
    if (opened) {
      stream.emplace(std::move(*opened));
      MicrophoneMonitor::publish(*shared, request_generation, record(true, std::nullopt), false);
    } else {
      MicrophoneMonitor::publish(*shared,
                                 request_generation,
                                 record(false, opened.error().notice, opened.error().ambiguous),
                                 false);
    }
  }

  void run(Ready<bool>& ready) {
    for (;;) {
      if (shared->stop.load(std::memory_order_acquire)) break;
      // Only the newest waiting request counts.
      while (auto request = requests.try_recv()) take(std::move(*request));
      if (stream && stream->has_ended()) {
        stream.reset();
        MicrophoneMonitor::publish(
            *shared,
            request_generation,
            record(false, texts::Notice(texts::NoticeKind::microphone_interrupted)),
            true);
      }
      open_if_needed();
      // A spawner that gave up waiting leaves nobody to use this follower.
      if (!ready.reported() && !ready.report(true)) break;
      auto request = requests.recv_timeout(kFollowerWait);
      if (request) {
        take(std::move(*request));
      } else if (request.error() == chan::RecvError::closed) {
        break;
      }
    }
    stream.reset();
  }
};

}  // namespace

Result<std::unique_ptr<MicrophoneMonitor>> MicrophoneMonitor::start(audio::ChunkTrySend chunks,
                                                                    MicrophoneOpener opener) {
  if (!opener) {
    opener = [](const std::string& selection, audio::ChunkOutput output) {
      return open_speak_input(selection, std::move(output));
    };
  }
  auto shared = std::make_shared<Shared>();
  auto [tx, rx] = chan::unbounded<Request>();
  auto follower = std::make_shared<Follower>(
      Follower{shared, std::move(rx), std::move(chunks), std::move(opener), {}, 0, {}});
  auto spawned = spawn_ready<bool>("velsor-microphone-follow",
                                   ReadinessTexts{"microphone monitor exited during initialization",
                                                  "microphone monitor",
                                                  "microphone monitor did not start within 15 s"},
                                   [follower](Ready<bool>& ready) { follower->run(ready); });
  if (!spawned) return std::unexpected(spawned.error());
  std::unique_ptr<MicrophoneMonitor> monitor(new MicrophoneMonitor(shared, std::move(tx)));
  monitor->thread_ = std::move(spawned->first);
  return monitor;
}

MicrophoneMonitor::~MicrophoneMonitor() {
  shared_->generation->fetch_add(1, std::memory_order_acq_rel);
  shared_->stop.store(true, std::memory_order_release);
  // Closing the request channel wakes the follower from its wait at once.
  requests_.reset();
  (void)thread_.join();
}

Result<std::uint64_t, texts::Notice> MicrophoneMonitor::select(
    std::optional<std::string> selection) {
  std::lock_guard lock(shared_->status_mutex);
  MicrophoneStatus& status = shared_->status;
  if (status.selection == selection) return status.generation;
  const std::uint64_t g = shared_->generation->fetch_add(1, std::memory_order_acq_rel) + 1;
  status.selection = selection;
  status.error.reset();
  status.ambiguous = false;
  status.generation = g;
  status.version += 1;
  status.ready = false;
  log::err("VELSOR_MIC_SELECT selection={} selected={}", g, text::debug_option(selection));
  if (!requests_ || !requests_->send(Request(std::move(selection), g))) {
    return std::unexpected(texts::Notice(texts::NoticeKind::microphone_worker_closed));
  }
  return g;
}

MicrophoneStatus MicrophoneMonitor::status() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

void MicrophoneMonitor::publish(Shared& shared, std::uint64_t generation, MicrophoneStatus record,
                                bool lost) {
  std::lock_guard lock(shared.status_mutex);
  if (generation != shared.generation->load(std::memory_order_acquire)) return;  // stale
  MicrophoneStatus& stored = shared.status;
  record.losses = stored.losses + (lost ? 1 : 0);
  record.version = stored.version;
  if (stored.generation == record.generation && !lost && stored.ready == record.ready &&
      stored.selection == record.selection && stored.error == record.error &&
      stored.ambiguous == record.ambiguous) {
    return;
  }
  record.version = stored.version + 1;
  log::err("VELSOR_MIC_STATE selected={} ready={} error={}",
           text::debug_option(record.selection),
           record.ready,
           text::debug_option(texts::log_text(record.error)));
  stored = std::move(record);  // version raised by one for every change
}

}  // namespace velsor::devices
