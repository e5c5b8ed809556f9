/*
 * Keeps the handles of spawned tasks so their owner can wait for an end, collect finished tasks or
 * abort them all. Each task runs in a wrapper that, however the task ends, sets that task's flag
 * and raises an end count shared through a watch channel. The owner waits on the count and then
 * reads the flags to find what to join.
 */
#include "velsor/venue/task_set.hpp"

#include <utility>

#include "velsor/async/time.hpp"

namespace velsor::venue {

namespace {

// Runs `task` and tells its end, also when it throws (the set reads the failure from its
// outcome).
async::Task<void> telling_its_end(async::Task<void> task, std::shared_ptr<std::atomic<bool>> ended,
                                  std::shared_ptr<async::watch::Sender<std::uint64_t>> ends) {
  struct Tell {
    std::shared_ptr<std::atomic<bool>> ended;
    std::shared_ptr<async::watch::Sender<std::uint64_t>> ends;
    ~Tell() {
      // The flag goes first: whoever wakes on the new count must already find it set.
      ended->store(true);
      ends->send_if_modified([](std::uint64_t& count) {
        ++count;
        return true;
      });
    }
  } tell{std::move(ended), std::move(ends)};
  co_await std::move(task);
}

}  // namespace

TaskSet::TaskSet(Ends ends)
    : ends_(std::make_shared<async::watch::Sender<std::uint64_t>>(std::move(ends.first))),
      seen_ends_(std::move(ends.second)) {}

void TaskSet::spawn(async::Executor executor, async::Task<void> task) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(
      {async::spawn(std::move(executor), telling_its_end(std::move(task), ended, ends_)), ended});
}

async::Task<std::optional<std::string>> TaskSet::reap_finished() {
  // Every end told so far is looked at here: the next wait is for a later one.
  (void)seen_ends_.borrow_and_update();
  std::optional<std::string> panic;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->ended->load() && !it->handle.is_finished()) {
      ++it;
      continue;
    }
    auto joining = it->handle.join();
    const auto joined = co_await std::move(joining);
    // Only the first panic in list order is kept; later ones are still joined and erased.
    if (!joined && joined.error().is_panic() && !panic) panic = joined.error().message;
    it = tasks_.erase(it);
  }
  co_return panic;
}

async::Task<void> TaskSet::next_end(async::Duration limit) {
  auto waiting = async::timeout(limit, seen_ends_.changed());
  (void)co_await std::move(waiting);
}

async::Task<void> TaskSet::abort_all() {
  // Every abort goes out before the first join, so the tasks wind down together.
  for (auto& task : tasks_) task.handle.abort();
  for (auto& task : tasks_) {
    auto joining = task.handle.join();
    (void)co_await std::move(joining);
  }
  tasks_.clear();
}

}  // namespace velsor::venue
