#pragma once
// The venue run's playback workers and transcript tasks. Each tells the set when it ends, so
// that the run's drain wakes as soon as one of them is done rather than at its next look.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velsor/async/common.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/watch.hpp"

namespace velsor::venue {

// The run's loop only (one strand); its tasks run wherever they are started.
class TaskSet {
 public:
  TaskSet() : TaskSet(async::watch::channel<std::uint64_t>(0)) {}

  // Starts `task` on `executor` as one of the set.
  void spawn(async::Executor executor, async::Task<void> task);
  bool empty() const { return tasks_.empty(); }
  // Lets go of the tasks that have ended (waiting for a task that has told its end to finish
  // handing over its outcome); the text of the first that panicked.
  async::Task<std::optional<std::string>> reap_finished();
  // Waits until a task ends that had not ended when the set was last reaped, or until `limit`
  // has passed, whichever comes first.
  async::Task<void> next_end(async::Duration limit);
  // Asks every task to stop, then waits for each.
  async::Task<void> abort_all();

 private:
  using Ends =
      std::pair<async::watch::Sender<std::uint64_t>, async::watch::Receiver<std::uint64_t>>;
  explicit TaskSet(Ends ends);

  struct Entry {
    async::JoinHandle<void> handle;
    // Raised by the task as it ends, before it hands over its outcome.
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Entry> tasks_;
  // Counts the tasks that ended; every end raises it.
  std::shared_ptr<async::watch::Sender<std::uint64_t>> ends_;
  async::watch::Receiver<std::uint64_t> seen_ends_;
};

}  // namespace velsor::venue
