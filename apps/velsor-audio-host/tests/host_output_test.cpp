// Standard output written without waiting for its reader, on a real pipe and a real socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "host_output.hpp"

namespace velsor::audio_host {
namespace {

// Far more than a pipe or a socket holds before its reader reads.
constexpr std::size_t kMoreThanBuffered = 8 * 1024 * 1024;
// How long a write that must not wait may take before it counts as waiting.
constexpr auto kNoWaitBound = std::chrono::seconds(10);

struct Ends {
  int read = -1;
  int write = -1;
};

// Without its reader a pipe raises SIGPIPE, which the program ignores.
struct IgnoreSigpipe {
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &before, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;
  struct sigaction before {};
};

std::string read_available(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string all;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  return all;
}

TEST(FdOutput, WritesWhatTheReaderTakesWithoutWaitingAndLeavesTheSharedEndBlocking) {
  struct Case {
    std::string name;
    Ends (*open)();
  };
  const Case cases[] = {
      {"pipe",
       [] {
         int p[2];
         EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
         return Ends{p[0], p[1]};
       }},
      {"socket",
       [] {
         int s[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
         return Ends{s[0], s[1]};
       }},
  };
  const IgnoreSigpipe ignore_sigpipe;
  std::string bytes(kMoreThanBuffered, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ends ends = c.open();
    {
      FdOutput output(ends.write, STDERR_FILENO);
      auto written = std::async(std::launch::async, [&] { return output.write_out_now(bytes); });
      const bool returned = written.wait_for(kNoWaitBound) == std::future_status::ready;
      EXPECT_TRUE(returned);
      // A write that waits for the reader ends with its error once the reader is gone.
      if (!returned) ::close(ends.read);
      const auto count = written.get();
      ASSERT_TRUE(returned);
      ASSERT_TRUE(count.has_value()) << count.error();
      EXPECT_GT(*count, 0u);
      EXPECT_LT(*count, bytes.size());
      EXPECT_EQ(read_available(ends.read), bytes.substr(0, *count));
      // Once read, the next write goes on where the last stopped.
      auto next = output.write_out_now(std::string_view(bytes).substr(*count, 100));
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(*next, 100u);
      EXPECT_EQ(read_available(ends.read), bytes.substr(*count, 100));
    }
    EXPECT_EQ(::fcntl(ends.write, F_GETFL) & O_NONBLOCK, 0);
    ::close(ends.read);
    ::close(ends.write);
  }
}

TEST(FdOutput, AWriteThatMustNotWaitFailsWhenTheReaderIsGone) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[0]);
  {
    FdOutput output(p[1], STDERR_FILENO);
    const IgnoreSigpipe ignore_sigpipe;
    auto written = output.write_out_now("abc");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "write standard output: Broken pipe");
  }
  ::close(p[1]);
}

}  // namespace
}  // namespace velsor::audio_host
