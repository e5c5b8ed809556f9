#pragma once
// Background jobs: one request of a window action run to completion on a short-lived thread of
// its own with a private single-threaded runtime, its result handed to the UI thread, where the
// action's completion applies it to the window if the window still exists.
//
// The mechanism keeps no record of its jobs and limits nothing: actions that must not overlap
// guard themselves (InFlight below, or a serial they compare in their completion). Nothing ever
// joins a job thread; a job still running when the program ends is abandoned, so a job touches
// only what it owns and process-wide objects that are never destroyed.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "velsor/async/runtime.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/texts/io_notice.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::engine_loop {

// A request's result: its value or what a person reads of why it failed.
template <class T>
using JobResult = std::expected<T, texts::Notice>;

// The request has not started when it is handed over; it owns everything it uses.
template <class T>
using JobRequest = std::move_only_function<async::Task<JobResult<T>>()>;

// A job that could not start (its thread or its runtime refused): the notice that a background
// task could not start, with what the system's error number means; its words are the log's.
inline texts::Notice job_not_started_notice(const ThreadRefusal& refusal) {
  return texts::thread_refused_notice(refusal);
}

// Runs one request on the calling thread with a private single-threaded runtime. A runtime that
// the system refuses (no descriptor, no memory) says the task could not start and why, the
// request never having run. A request that ends abnormally (an escaping failure) says the task
// stopped, its words going to the log only, so the completion still runs and can clear what its
// action set.
template <class T>
JobResult<T> run_job_request(JobRequest<T> request) {
  std::expected<JobResult<T>, async::JoinError> outcome;
  try {
    outcome = async::block_on(request());
  } catch (const std::system_error& e) {
    log::err("VELSOR_JOB runtime not built: {}", e.what());
    return std::unexpected(job_not_started_notice(ThreadRefusal{e.code().value(), e.what()}));
  } catch (const std::bad_alloc& e) {
    log::err("VELSOR_JOB runtime not built: {}", e.what());
    return std::unexpected(job_not_started_notice(ThreadRefusal{ENOMEM, e.what()}));
  } catch (const std::exception& e) {
    log::err("VELSOR_JOB request ended abnormally: {}", e.what());
    return std::unexpected(texts::Notice(texts::NoticeKind::background_job_stopped));
  }
  if (!outcome) {
    log::err("VELSOR_JOB request ended abnormally: {}",
             outcome.error().message.empty() ? std::string_view("no words")
                                             : std::string_view(outcome.error().message));
    return std::unexpected(texts::Notice(texts::NoticeKind::background_job_stopped));
  }
  return std::move(*outcome);
}

// Starts `body` on a thread named `name` that runs on by itself (spawn_named with the handle
// dropped); the system's refusal when it refuses the thread. Any thread.
inline Result<void, ThreadRefusal> spawn_detached(std::string name,
                                                  std::move_only_function<void()> body) {
  auto started = spawn_named(std::move(name), std::move(body));
  if (!started) return std::unexpected(std::move(started.error()));
  return {};  // dropping the handle lets the thread run on
}

namespace job_detail {

// What a job hands to the UI thread: its result and the completion that applies it while the
// window exists. Released there, or on the starting thread when the job never ran.
template <class T, class WeakWindow, class Completion>
struct Outcome {
  JobResult<T> result;
  Completion completion;
  WeakWindow window;
  void apply() {
    auto strong = window.upgrade();
    if (!strong) return;  // window gone: the result and captured state are just released
    completion(*strong, std::move(result));
  }
};

template <class Pending>
void deliver(UiPoster& ui, std::shared_ptr<Pending> outcome) {
  // A refused post releases the outcome here, unreported.
  (void)ui.post([outcome = std::move(outcome)]() mutable { outcome->apply(); });
}

// The outcome a job fills and the body that runs the request on the job's thread and posts it.
template <class T, class WeakWindow, class Completion>
auto job_body(std::shared_ptr<UiPoster> poster, WeakWindow window, JobRequest<T> request,
              Completion completion) {
  using Pending = Outcome<T, WeakWindow, Completion>;
  auto pending = std::make_shared<Pending>(
      Pending{std::unexpected(texts::Notice()), std::move(completion), std::move(window)});
  auto body = [poster = std::move(poster), pending, request = std::move(request)]() mutable {
    pending->result = run_job_request<T>(std::move(request));
    deliver(*poster, std::move(pending));
  };
  return std::pair(pending, std::move(body));
}

}  // namespace job_detail

// The thread a background job started without a name of its own runs on.
inline constexpr std::string_view kBackgroundJobThread = "velsor-job";

// UI thread only. `window` is a weak handle whose upgrade() yields the window (pointer-like,
// false when the window is gone) on the UI thread; `completion` is called there as
// completion(window, result), at most once. The caller gets no handle: it can neither wait for
// nor cancel the job.
//
// When the system refuses the job's thread, the completion still receives an error result, the
// task not started and why (posted, so it runs after the caller returns), as after any failed
// request.
template <class T, class WeakWindow, class Completion>
void spawn_background_job(std::shared_ptr<UiPoster> poster, WeakWindow window,
                          JobRequest<T> request, Completion completion) {
  auto [pending, body] =
      job_detail::job_body<T>(poster, std::move(window), std::move(request), std::move(completion));
  if (auto started = spawn_detached(std::string(kBackgroundJobThread), std::move(body)); !started) {
    log::err("VELSOR_JOB thread refused: {}", started.error().system_text);
    pending->result = std::unexpected(job_not_started_notice(started.error()));
    job_detail::deliver(*poster, std::move(pending));
  }
}

// The same job on a thread named `thread_name` (kept whole for logs and tests) instead of
// kBackgroundJobThread. When the system refuses the thread, the completion never runs and the
// caller receives the refusal.
template <class T, class WeakWindow, class Completion>
Result<void, ThreadRefusal> start_named_background_job(std::string thread_name,
                                                       std::shared_ptr<UiPoster> poster,
                                                       WeakWindow window, JobRequest<T> request,
                                                       Completion completion) {
  auto job = job_detail::job_body<T>(
      std::move(poster), std::move(window), std::move(request), std::move(completion));
  return spawn_detached(std::move(thread_name), std::move(job.second));
}

// The in-flight guard of an action of which at most one run may be under way: the starter sets
// it before starting the job, the completion clears it. Shared by starter and completion; any
// thread.
class InFlight {
 public:
  // True when the caller may start (the flag was clear and is now set).
  bool try_begin() { return !busy_->exchange(true); }
  void end() { busy_->store(false); }
  bool busy() const { return busy_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

// The serial of an action of which only the latest run counts: each start takes the next value,
// and a completion whose value is no longer the latest drops its result. Any thread.
class LatestSerial {
 public:
  std::uint64_t next() { return serial_->fetch_add(1) + 1; }
  bool is_latest(std::uint64_t serial) const { return serial_->load() == serial; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> serial_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace velsor::engine_loop
