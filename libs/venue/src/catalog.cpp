/*
 * Lists the sound devices again and again on a thread of its own and sends each result, a full
 * catalog or an error, to the worker's owner. One channel carries snapshots out, another carries
 * refresh requests in, and the stop and pause flags are shared between both sides.
 */
#include "velsor/venue/catalog.hpp"

#include <utility>

namespace velsor::venue {

// The first source that fails ends the pass with its error, so a catalog is never partly filled.
CatalogSnapshot take_catalog(const CatalogSources& sources) {
  auto inputs = sources.inputs();
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  auto outputs = sources.outputs();
  if (!outputs) return std::unexpected(std::move(outputs.error()));
  auto microphone = sources.default_microphone();
  if (!microphone) return std::unexpected(std::move(microphone.error()));
  auto listen_output = sources.default_listen_output();
  if (!listen_output) return std::unexpected(std::move(listen_output.error()));
  return DeviceCatalog{
      std::move(*inputs), std::move(*outputs), std::move(*microphone), std::move(*listen_output)};
}

Result<CatalogWorker, ThreadRefusal> spawn_catalog_worker(CatalogSources sources,
                                                          std::chrono::milliseconds interval) {
  auto [snapshot_tx, snapshot_rx] = chan::unbounded<CatalogSnapshot>();
  auto [refresh_tx, refresh_rx] = chan::unbounded<std::monostate>();
  // Built before the thread so that the thread can share its flags; if the thread is refused, the
  // worker is destroyed with nothing to join.
  CatalogWorker worker(std::move(snapshot_rx), std::move(refresh_tx));
  auto thread = spawn_named(std::string(kCatalogThreadName),
                            [stop = worker.stop_,
                             paused = worker.paused_,
                             sources = std::move(sources),
                             snapshots = std::move(snapshot_tx),
                             requests = std::move(refresh_rx),
                             interval]() mutable {
                              while (!stop->load()) {
                                // The first snapshot is sent without waiting for a request, even
                                // when paused. A failed send means the receiver is gone, which
                                // ends the thread.
                                if (!snapshots.send(take_catalog(sources))) return;
                                if (paused->load()) {
                                  // Only a refresh (or the end) wakes a paused worker.
                                  if (!requests.recv()) return;
                                } else {
                                  // A timeout is the normal way to the next pass; only a closed
                                  // channel ends the loop. A pause set during this wait takes
                                  // effect after one more pass.
                                  auto request = requests.recv_timeout(interval);
                                  if (!request && request.error() == chan::RecvError::closed) {
                                    return;
                                  }
                                }
                                // Whatever piled up meanwhile is answered by the one next pass.
                                while (requests.try_recv()) {}
                              }
                            });
  if (!thread) return std::unexpected(std::move(thread.error()));
  worker.thread_ = std::move(*thread);
  return worker;
}

CatalogWorker::~CatalogWorker() {
  if (!stop_) return;  // moved from
  stop_->store(true);
  // Dropping both channel ends before the join matters: a paused thread waits in recv without a
  // time limit, and only the closed channel wakes it to end.
  refresh_.reset();
  snapshots_.reset();
  if (thread_.joinable()) (void)thread_.join();
}

}  // namespace velsor::venue
