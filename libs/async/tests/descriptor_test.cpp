// Waiting on the event loop for a descriptor to become readable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support.hpp"
#include "velsor/async/descriptor.hpp"
#include "velsor/async/time.hpp"

using namespace std::chrono_literals;
using namespace velsor::async;
using velsor::async::testing::run;

namespace {

struct EventCounter {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ~EventCounter() { ::close(fd); }
  void add() const {
    const std::uint64_t one = 1;
    (void)::write(fd, &one, sizeof one);
  }
};

}  // namespace

// A wait ends when another thread writes the descriptor, not before; the wait reads nothing,
// and the caller's descriptor outlives the wait.
TEST(ReadableDescriptor, EndsWhenAnotherThreadWritesAndReadsNothing) {
  EventCounter counter;
  ASSERT_GE(counter.fd, 0);
  std::thread writer;
  const auto waited = run([&]() -> Task<std::size_t> {
    auto ex = co_await asio::this_coro::executor;
    auto wake = ReadableDescriptor::open(ex, counter.fd);
    if (!wake) co_return 99;
    // Nothing written: the wait does not end by itself, and a deadline cancels it.
    auto quiet = co_await timeout(30ms, wake->wait());
    if (quiet) co_return 1;
    writer = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      counter.add();
    });
    co_await wake->wait();
    co_return 0;
  }());
  writer.join();
  EXPECT_EQ(waited, 0u);
  std::uint64_t count = 0;
  EXPECT_EQ(::read(counter.fd, &count, sizeof count), 8);  // still open, still holds the count
  EXPECT_EQ(count, 1u);
}

TEST(ReadableDescriptor, RefusesABadDescriptor) {
  const auto error = run([]() -> Task<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto wake = ReadableDescriptor::open(ex, -1);
    co_return wake ? std::string() : wake.error();
  }());
  EXPECT_EQ(error.rfind("descriptor wait: ", 0), 0u) << error;
}
