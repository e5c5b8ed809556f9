#include "velsor/engine_loop/runtime_threads.hpp"

#include <optional>

#include "velsor/async/runtime.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"

namespace velsor::app {

Result<JoinHandle> spawn_runtime_worker(std::string name,
                                        std::move_only_function<async::Task<void>()> job,
                                        std::move_only_function<void(std::string)> runtime_failed) {
  return spawn_named(std::move(name),
                     [job = std::move(job), runtime_failed = std::move(runtime_failed)]() mutable {
                       std::expected<void, async::JoinError> ended;
                       try {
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

async::Task<void> venue_account_refresh(std::shared_ptr<std::atomic<std::uint64_t>> generation,
                                        std::uint64_t run_generation,
                                        std::function<async::Task<RefreshOutcome>()> refresh,
                                        async::Duration period) {
  for (;;) {
    co_await async::sleep_for(period);
    if (generation->load() != run_generation) co_return;
    auto refreshing = refresh();
    const auto outcome = co_await std::move(refreshing);
    if (outcome == RefreshOutcome::SignInLost) co_return;  // the refresh has stopped the venue
    if (outcome == RefreshOutcome::Transient) {
      log::err("VELSOR_ACCOUNT_CHECK outcome=deferred scope=venue");
    }
  }
}

}  // namespace velsor::app
