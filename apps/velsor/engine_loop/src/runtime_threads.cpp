/*
 * Runs coroutine jobs on threads of their own and supplies one such job, a periodic account
 * refresh that ends on a stop signal. The thread blocks on the job's coroutine until it finishes.
 * The refresh loop watches the stop signal both while it waits and while a refresh runs, so
 * neither a long period nor a slow refresh holds up the end.
 */
#include "velsor/engine_loop/runtime_threads.hpp"

#include <optional>

#include "velsor/async/oneshot.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"

namespace velsor::engine_loop {

Result<JoinHandle, ThreadRefusal> spawn_runtime_worker(
    std::string name, std::move_only_function<async::Task<void>()> job,
    std::move_only_function<void(std::string)> runtime_failed) {
  return spawn_named(std::move(name),
                     [job = std::move(job), runtime_failed = std::move(runtime_failed)]() mutable {
                       std::expected<void, async::JoinError> ended;
                       try {
                         // job() is called inside the try, so a throw while the coroutine is being
                         // made is reported the same way as a runtime that cannot start.
                         ended = async::block_on(job());
                       } catch (const std::exception& e) {
                         runtime_failed(e.what());
                         return;
                       }
                       if (!ended && ended.error().is_panic()) {
                         log::err("{} ended: {}", current_thread_name(), ended.error().message);
                       }
                     });
}

async::Task<void> venue_account_refresh(async::watch::Receiver<bool> stop,
                                        std::function<async::Task<RefreshOutcome>()> refresh,
                                        async::Duration period) {
  // Stopped: raised, or its sender gone.
  const auto stopped = [&stop] {
    // `!changed` tests for a missing answer, not for an unchanged value.
    const auto changed = stop.has_changed();
    return !changed || stop.borrow();
  };
  const auto executor = co_await boost::asio::this_coro::executor;
  for (;;) {
    // Also catches a stop raised before the first wait or during a refresh, without another period
    // passing.
    if (stopped()) co_return;
    auto waiting = async::select(async::Order::biased, async::changed(stop), async::after(period));
    (void)co_await std::move(waiting);
    if (stopped()) co_return;
    // The refresh runs as a task of its own, so that a stop can abandon it half-way.
    auto [outcome_tx, outcome_rx] = async::oneshot::channel<RefreshOutcome>();
    // The callable and the sender go in as parameters because the coroutine's frame keeps those;
    // captures would die with the temporary lambda.
    auto task = async::spawn(executor,
                             [](std::function<async::Task<RefreshOutcome>()> refresh,
                                async::oneshot::Sender<RefreshOutcome>
                                    out) -> async::Task<void> {
                               auto refreshing = refresh();
                               const RefreshOutcome outcome = co_await std::move(refreshing);
                               (void)out.send(outcome);
                             }(refresh, std::move(outcome_tx)));
    auto racing =
        async::select(async::Order::biased, async::changed(stop), async::recv(outcome_rx));
    auto raced = co_await std::move(racing);
    // Index 0 is the stop signal, listed first so that it wins when both are ready.
    if (raced.index() == 0 || !std::get<1>(raced)) {
      task.abort();
      continue;  // stopped (checked above), or the refresh ended without an outcome
    }
    const RefreshOutcome outcome = *std::get<1>(raced);
    if (outcome == RefreshOutcome::SignInLost) co_return;  // the refresh has stopped the venue
    if (outcome == RefreshOutcome::Transient) {
      log::err("VELSOR_ACCOUNT_CHECK outcome=deferred scope=venue");
    }
  }
}

}  // namespace velsor::engine_loop
