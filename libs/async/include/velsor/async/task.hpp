#pragma once
// Spawned tasks with join handles that can abort them.
//
// spawn() starts a coroutine on its own strand of the given executor. abort() cancels it: the
// operation it is suspended in ends with operation_aborted, the coroutine unwinds and its
// destructors run; join() then reports JoinError cancelled. A task that ends by an exception
// reports JoinError panicked with the exception's text, and one whose event loop is destroyed
// before it ends reports cancelled. Dropping a handle detaches the task; it runs on. abort() is
// safe from any thread.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "velsor/async/common.hpp"
#include "velsor/async/detail/wait_list.hpp"

namespace velsor::async {

struct JoinError {
  enum class Kind { cancelled, panicked };
  Kind kind;
  std::string message;  // the exception's text when panicked

  bool is_cancelled() const { return kind == Kind::cancelled; }
  bool is_panic() const { return kind == Kind::panicked; }
};

namespace detail {

// std::expected<void, E> stands in for "no value" so that both kinds of task share one shape.
template <class T>
using TaskResult = std::expected<T, JoinError>;

JoinError join_error_from(std::exception_ptr failure, bool abort_requested);

// What the task's owner side sees: the outcome and the abort request.
template <class T>
struct TaskState {
  std::mutex mutex;
  WaitList done{mutex};
  std::optional<TaskResult<T>> result;
  bool abort_requested = false;

  // The task's strand, once.
  void finish(TaskResult<T> r) {
    std::lock_guard lock(mutex);
    // Set once: the first outcome stands (a loop dropped later finds it there).
    result.emplace(std::move(r));
    done.notify_all();
  }
  // Any thread.
  bool aborting() {
    std::lock_guard lock(mutex);
    return abort_requested;
  }
};

// Ends the task as cancelled when its completion is destroyed without running: its event loop
// was stopped and destroyed with the task still in it.
template <class T>
struct DroppedWithLoop {
  std::shared_ptr<TaskState<T>> state;
  ~DroppedWithLoop() {
    std::lock_guard lock(state->mutex);
    if (state->result) return;
    state->result.emplace(
        std::unexpected(JoinError{JoinError::Kind::cancelled, "event loop stopped"}));
    state->done.notify_all();
  }
};

// What only the running task holds: its strand and the signal that cancels it. Handles reach it
// through a weak pointer, so none of them keeps a strand of an event loop that is gone.
struct TaskControl {
  explicit TaskControl(Executor ex) : strand(asio::make_strand(std::move(ex))) {}
  asio::strand<Executor> strand;
  asio::cancellation_signal signal;  // touched only on the strand
};

}  // namespace detail

// Aborts a task without owning its result; copyable.
class AbortHandle {
 public:
  template <class T>
  AbortHandle(std::shared_ptr<detail::TaskState<T>> state,
              std::weak_ptr<detail::TaskControl> control)
      : abort_([state, control] {
          {
            std::lock_guard lock(state->mutex);
            if (state->result) return;
            state->abort_requested = true;
          }
          if (auto alive = control.lock()) {
            asio::post(alive->strand,
                       [alive] { alive->signal.emit(asio::cancellation_type::terminal); });
          }
        }) {}

  // Any thread. No effect on a finished task.
  void abort() const { abort_(); }

 private:
  std::function<void()> abort_;
};

template <class T>
class JoinHandle {
 public:
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;

  // Any thread. Asks the task to stop at its next suspension point. No effect on a finished task.
  void abort() const { abort_handle().abort(); }
  // Any thread.
  AbortHandle abort_handle() const { return AbortHandle(state_, control_); }

  // Any thread.
  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // A coroutine on any executor (the handle's owner). Waits for the task to end and hands over
  // its outcome. Cancelling this wait does not touch
  // the task, and a join that loses a race leaves the outcome for the next. Hands it over once.
  Task<std::expected<T, JoinError>> join() {
    auto state = state_;
    std::optional<std::expected<T, JoinError>> out;
    co_await detail::wait_to_take(state, state->done, [&] {
      if (!state->result) return false;
      out.emplace(std::move(*state->result));
      return true;
    });
    co_return std::move(*out);
  }

 private:
  template <class U>
  friend JoinHandle<U> spawn(Executor, Task<U>);
  JoinHandle(std::shared_ptr<detail::TaskState<T>> state,
             std::weak_ptr<detail::TaskControl> control)
      : state_(std::move(state)), control_(std::move(control)) {}

  std::shared_ptr<detail::TaskState<T>> state_;
  std::weak_ptr<detail::TaskControl> control_;
};

// The executor that `ex` runs its work on, strands peeled off: inside a task,
// `this_coro::executor` is the task's own strand, and a task spawned on that strand would run
// only ever in turn with it. Spawning on what this returns lets the new task run beside its
// spawner on a runtime with several threads. Any thread.
inline Executor unstranded(Executor ex) {
  while (const auto* strand = ex.target<asio::strand<Executor>>()) {
    Executor inner = strand->get_inner_executor();
    ex = std::move(inner);
  }
  return ex;
}

// Any thread. Starts `task` on a strand of its own over `ex`.
template <class T>
JoinHandle<T> spawn(Executor ex, Task<T> task) {
  auto state = std::make_shared<detail::TaskState<T>>();
  auto control = std::make_shared<detail::TaskControl>(std::move(ex));
  auto& strand = control->strand;
  auto slot = control->signal.slot();
  std::weak_ptr<detail::TaskControl> weak = control;
  auto on_done = [state,
                  control = std::move(control),
                  dropped = std::make_shared<detail::DroppedWithLoop<T>>(state)](
                     std::exception_ptr failure, auto... value) {
    if (failure) {
      state->finish(std::unexpected(detail::join_error_from(failure, state->aborting())));
    } else if constexpr (sizeof...(value) == 0) {
      state->finish({});
    } else {
      state->finish(std::move(value)...);
    }
  };
  asio::co_spawn(strand, std::move(task), asio::bind_cancellation_slot(slot, std::move(on_done)));
  return JoinHandle<T>(std::move(state), std::move(weak));
}

}  // namespace velsor::async
