/*
 * Runs one io_context on a group of named threads and holds the out-of-line helpers for task
 * outcomes, random choice and interval ticks. A work guard keeps the threads inside run() while
 * nothing is queued. Destruction and move assignment both go through stop(), which ends the loop
 * and joins the threads before the context is destroyed.
 */
#include "velsor/async/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/multiple_exceptions.hpp>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "velsor/async/select.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"

namespace velsor::async {

namespace detail {

// Rethrows the failure to sort it by type; the handlers for derived exceptions must stand before
// the std::exception one, which would catch them too.
JoinError join_error_from(std::exception_ptr failure, bool abort_requested) {
  try {
    std::rethrow_exception(failure);
  } catch (const asio::multiple_exceptions& failures) {
    // Every branch of a race failed at once, as all of them do when an abort interrupts it: the
    // task ended the way its first branch did.
    if (auto first = failures.first_exception()) return join_error_from(first, abort_requested);
    return JoinError{JoinError::Kind::panicked, failures.what()};
  } catch (const boost::system::system_error& e) {
    // Without an abort request, operation_aborted counts as the task's own failure and is reported
    // as panicked.
    if (abort_requested && e.code() == asio::error::operation_aborted) {
      return JoinError{JoinError::Kind::cancelled, {}};
    }
    return JoinError{JoinError::Kind::panicked, e.what()};
  } catch (const std::exception& e) {
    return JoinError{JoinError::Kind::panicked, e.what()};
  } catch (...) {
    return JoinError{JoinError::Kind::panicked, "unknown exception"};
  }
}

// Yields 0 to n - 1. n must be at least 1, since n - 1 wraps around for 0. Each thread has its own
// engine, so no lock is needed.
std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand engine(std::random_device{}());
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

}  // namespace detail

Instant next_tick(Instant scheduled, Duration period, Instant now, MissedTick behavior) {
  const Instant next = scheduled + period;
  // Returning here for a zero or negative period also keeps the remainder below from dividing by
  // zero.
  if (behavior == MissedTick::burst || next > now || period <= Duration::zero()) return next;
  // Skip: the first point of the original grid that lies after `now`.
  const auto behind = now - scheduled;
  // Scheduled at 100 with period 10 and now 125: behind is 25, the remainder 5, the result 130.
  // With now exactly 130 it is 140.
  return now + period - behind % period;
}

struct Runtime::Impl {
  asio::io_context context;
  // Declared after the context it refers to, so it is destroyed first.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::vector<velsor::JoinHandle> threads;
  std::vector<std::string> names;

  explicit Impl(std::size_t n) : context(static_cast<int>(n)) {}

  // Handlers still queued are not run. A repeated call finds no threads left to join.
  void stop() {
    work.reset();
    context.stop();
    for (auto& t : threads) {
      if (t.joinable()) (void)t.join();
    }
    threads.clear();
  }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&& other) noexcept {
  if (this != &other) {
    stop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Runtime::~Runtime() {
  stop();
}

Result<Runtime> Runtime::start(std::string name, std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  auto impl = std::make_unique<Impl>(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    std::string thread_name = threads == 1 ? name : name + "-" + std::to_string(i);
    // The thread keeps a plain pointer to the context; Impl lives on the heap, so moving the
    // Runtime leaves that address valid.
    auto handle = spawn_named(thread_name, [ctx = &impl->context] { ctx->run(); });
    if (!handle) {
      impl->stop();
      return fail(handle.error().system_text);
    }
    impl->threads.push_back(std::move(*handle));
    impl->names.push_back(std::move(thread_name));
  }
  return Runtime(std::move(impl));
}

Executor Runtime::executor() const {
  return impl_->context.get_executor();
}

void Runtime::stop() {
  // A moved-from Runtime has no Impl, and its destructor still comes through here.
  if (impl_) impl_->stop();
}

const std::vector<std::string>& Runtime::thread_names() const {
  return impl_->names;
}

Result<velsor::JoinHandle, ThreadRefusal> spawn_background_job(
    std::string name, std::move_only_function<Task<void>()> job) {
  return spawn_named(std::move(name), [job = std::move(job)]() mutable { (void)block_on(job()); });
}

}  // namespace velsor::async
