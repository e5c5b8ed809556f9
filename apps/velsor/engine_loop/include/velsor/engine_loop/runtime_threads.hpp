#pragma once
// Named threads that host a private single-threaded runtime and run one long job on it (voice
// creation, the client-event upload, the venue session, the regional bootstrap), and the venue
// run's account refresh. The jobs themselves belong to their own subsystems; these are the
// threads around them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "velsor/async/common.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"

namespace velsor::engine_loop {

// How long the regional bootstrap's runtime is given for the tasks its job left behind.
inline constexpr std::chrono::milliseconds kLeftoverTasksLimit{100};

// Any thread. Starts a thread named `name` that builds a single-threaded runtime and runs `job()`
// on it to completion. When the runtime cannot be built, `runtime_failed` runs on the thread
// instead, with the system's text (the voice creation sends its failed outcome, the uploader
// closes its queue, the venue session ends with "venue runtime"). The error is the system's
// refusal when the thread cannot be started.
Result<JoinHandle, ThreadRefusal> spawn_runtime_worker(
    std::string name, std::move_only_function<async::Task<void>()> job,
    std::move_only_function<void(std::string)> runtime_failed);

// Any thread; blocks until the thread has ended. Runs `job()` on a thread named `name` with a
// private single-threaded runtime, gives the tasks it left behind at most `leftover` to finish,
// and returns its result: nothing when the thread could not be started, the runtime could not
// be built or the job ended abnormally. Lets an asynchronous caller run a blocking job without
// blocking its own runtime.
template <class T>
std::optional<T> run_joined(std::string name, std::move_only_function<async::Task<T>()> job,
                            std::chrono::milliseconds leftover = kLeftoverTasksLimit) {
  auto result = std::make_shared<std::optional<T>>();
  auto handle = spawn_named(std::move(name), [result, job = std::move(job), leftover]() mutable {
    std::optional<boost::asio::io_context> context;
    try {
      context.emplace(1);
    } catch (const std::exception&) {
      return;  // no runtime: no result
    }
    auto task = async::spawn(context->get_executor(), job());
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto waiter = [](async::JoinHandle<T> task,
                     std::shared_ptr<std::optional<T>>
                         out,
                     std::shared_ptr<std::atomic<bool>>
                         done) -> async::Task<void> {
      auto joined = co_await task.join();
      if (joined) *out = std::move(*joined);
      done->store(true);
    };
    (void)async::spawn(context->get_executor(), waiter(std::move(task), result, done));
    while (!done->load() && context->run_one() > 0) {}
    // Whatever the job left behind gets a short grace, then goes with the runtime.
    context->run_for(leftover);
  });
  if (!handle) return std::nullopt;
  if (!handle->join()) return std::nullopt;
  return std::move(*result);
}

inline constexpr std::chrono::seconds kVenueAccountRefreshPeriod{60};

// What one account refresh of a venue run came to.
enum class RefreshOutcome { Done, Transient, SignInLost };

// The venue run's account refresh (a thread per venue run): every `period` it refreshes the
// account; a transient failure writes "VELSOR_ACCOUNT_CHECK outcome=deferred scope=venue" and
// waits for the next period; a lost sign-in (which the refresh itself acts on) ends it. `stop`
// raised (or its sender gone) ends it at once, also in the middle of a wait or of a refresh,
// which is then abandoned. The refresh runs on the thread's own runtime. Returns when stopped
// or when the sign-in was lost.
async::Task<void> venue_account_refresh(async::watch::Receiver<bool> stop,
                                        std::function<async::Task<RefreshOutcome>()> refresh,
                                        async::Duration period = kVenueAccountRefreshPeriod);

}  // namespace velsor::engine_loop
