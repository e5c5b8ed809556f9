#include "velsor/async/descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <boost/asio/use_awaitable.hpp>

namespace velsor::async {

Result<ReadableDescriptor> ReadableDescriptor::open(const Executor& ex, int fd) {
  // A duplicate of its own, so that the loop's registration ends with this object and never
  // closes the caller's descriptor.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return fail(std::string("descriptor wait: ") + std::strerror(errno));
  asio::posix::stream_descriptor descriptor(ex);
  boost::system::error_code error;
  descriptor.assign(own, error);
  if (error) {
    (void)::close(own);
    return fail("descriptor wait: " + error.message());
  }
  return ReadableDescriptor(std::move(descriptor));
}

Task<void> ReadableDescriptor::wait() {
  co_await descriptor_.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
}

}  // namespace velsor::async
