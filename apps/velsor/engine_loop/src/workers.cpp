#include "velsor/engine_loop/workers.hpp"

#include <fmt/format.h>

namespace velsor::app {

bool ReadySignal::report() {
  if (!sender_) return false;
  auto sender = std::move(*sender_);
  sender_.reset();
  return sender.send(true);
}

Result<JoinHandle> spawn_ready_worker(const WorkerRole& role,
                                      std::move_only_function<void(ReadySignal&)> body,
                                      std::chrono::milliseconds limit) {
  auto [tx, rx] = oneshot::channel<bool>();
  auto handed = std::make_shared<std::optional<oneshot::Sender<bool>>>(std::move(tx));
  auto handle =
      spawn_named(std::string(role.thread_name), [handed, body = std::move(body)]() mutable {
        ReadySignal ready(std::move(**handed));
        handed->reset();
        body(ready);
      });
  if (!handle) return fail(fmt::format(fmt::runtime(role.spawn_failed), handle.error()));
  // The worker holds the only sender from now on: its end (before reporting) closes the channel.
  handed.reset();
  auto token = rx.recv_timeout(limit);
  if (token) return std::move(*handle);
  // Dropping the receiver tells a late worker that nobody waits any more; dropping the handle
  // detaches the thread, which ends on its own.
  if (token.error() == chan::RecvError::timeout) return fail(std::string(role.not_ready));
  return fail(std::string(role.exited));
}

}  // namespace velsor::app
