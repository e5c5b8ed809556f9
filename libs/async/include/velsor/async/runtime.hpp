#pragma once
// Event loops on named threads.
//
// Runtime::start(name, n) runs one io_context on n threads started by spawn_named ("velsor-engine"
// with two threads gives "velsor-engine-0" and "velsor-engine-1"; one thread keeps the name as
// it is). It runs until stop() or destruction, which stop the loop and join the threads.
//
// block_on() is the single-threaded runtime of a background job: it runs a private event loop on
// the calling thread until the given coroutine has finished, and returns its outcome.
// spawn_background_job() starts a named thread that does exactly that.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "velsor/async/common.hpp"
#include "velsor/async/task.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"

namespace velsor::async {

class Runtime {
 public:
  // Any thread. The error is the spawn failure of a thread (those already started are stopped
  // again).
  static Result<Runtime> start(std::string name, std::size_t threads);

  Runtime(Runtime&&) noexcept;
  Runtime& operator=(Runtime&&) noexcept;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Any thread, while the runtime lives.
  Executor executor() const;

  // Any thread, while the runtime lives.
  template <class T>
  JoinHandle<T> spawn(Task<T> task) const {
    return async::spawn(executor(), std::move(task));
  }

  // The runtime's owner: stops the loop (pending work is dropped) and joins the threads. May be
  // called from one of the runtime's own threads instead, which stops the loop without waiting
  // for itself; never from two threads at once.
  void stop();

  // Any thread, while the runtime lives. Full names of the runtime's threads.
  const std::vector<std::string>& thread_names() const;

 private:
  struct Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs `task` to completion on the calling thread with a private event loop.
template <class T>
std::expected<T, JoinError> block_on(Task<T> task) {
  asio::io_context context(1);
  auto handle = spawn(context.get_executor(), std::move(task));
  std::optional<std::expected<T, JoinError>> out;
  asio::co_spawn(
      context,
      [&]() -> Task<void> {
        out.emplace(co_await handle.join());
        // Whatever the task left behind (a detached task, a parked wait) goes with the loop.
        context.stop();
      },
      asio::detached);
  context.run();
  if (!out) return std::unexpected(JoinError{JoinError::Kind::cancelled, "event loop ended"});
  return std::move(*out);
}

// Starts a named thread that runs `job()` with block_on; a failure of the job is logged by the
// caller's choice from within the job itself.
Result<velsor::JoinHandle, ThreadRefusal> spawn_background_job(
    std::string name, std::move_only_function<Task<void>()> job);

}  // namespace velsor::async
