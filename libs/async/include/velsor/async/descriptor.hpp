#pragma once
// Waiting on the event loop for a descriptor of this process to become readable (an eventfd
// another thread writes, a pipe), without reading it: the owner reads it itself once woken.
//
//   auto wake = ReadableDescriptor::open(executor, fd);
//   co_await wake->wait();  // or wake->wait_op() as a select arm's ready_op
//
// The descriptor stays the caller's: a duplicate of it is registered with the loop and closed
// with this object. Everything here runs on the owner's executor (a task's strand).
#include <boost/asio/deferred.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <utility>

#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"

namespace velsor::async {

class ReadableDescriptor {
 public:
  // "descriptor wait: …" when the descriptor cannot be duplicated or registered.
  static Result<ReadableDescriptor> open(const Executor& ex, int fd);
  ReadableDescriptor(ReadableDescriptor&&) noexcept = default;
  ReadableDescriptor& operator=(ReadableDescriptor&&) noexcept = default;

  // Completes with void(error_code) once the descriptor is readable (or was when it started);
  // operation_aborted when cancelled. Reads nothing.
  auto wait_op() {
    return descriptor_.async_wait(asio::posix::descriptor_base::wait_read, asio::deferred);
  }
  // The same, as a coroutine.
  Task<void> wait();

 private:
  explicit ReadableDescriptor(asio::posix::stream_descriptor descriptor)
      : descriptor_(std::move(descriptor)) {}
  asio::posix::stream_descriptor descriptor_;  // holds the duplicate
};

// What an arm that waits on a descriptor yields: it became readable. It takes nothing.
struct Readable {};

}  // namespace velsor::async
