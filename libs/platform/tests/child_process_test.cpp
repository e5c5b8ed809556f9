#include "velsor/platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace velsor::platform {
namespace {

// What a child wrote on its standard output, read to its end.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
  return text;
}

// A descriptor the program holds without close-on-exec (a connection Asio opened, a file a
// library opened) must not reach a helper: the helper would keep the connection open after the
// program closed it, and could read or write it.
TEST(ChildProcess, AChildInheritsNoDescriptorButItsStandardOnes) {
  int leaked[2] = {-1, -1};
  ASSERT_EQ(::pipe(leaked), 0);  // no O_CLOEXEC, as a descriptor a library opened
  const std::string probe =
      "for fd in " + std::to_string(leaked[0]) + " " + std::to_string(leaked[1]) +
      "; do if [ -e /proc/self/fd/$fd ]; then echo open $fd; fi; done; echo checked";
  for (const bool to_file : {false, true}) {
    SCOPED_TRACE(to_file ? "standard output to a file" : "standard output on a pipe");
    int file = -1;
    char path[] = "/tmp/velsor-child-XXXXXX";
    if (to_file) {
      file = ::mkstemp(path);
      ASSERT_GE(file, 0);
    }
    auto child = spawn_child("/bin/sh", {"-c", probe}, file);
    ASSERT_TRUE(child) << child.error().text;
    ASSERT_TRUE(reap(child->pid));
    std::string said;
    if (to_file) {
      ::close(file);
      const int back = ::open(path, O_RDONLY | O_CLOEXEC);
      said = read_to_end(back);
      ::close(back);
      ::unlink(path);
    } else {
      said = read_to_end(child->stdout_fd);
      ::close(child->stdout_fd);
      ::close(child->stderr_fd);
    }
    EXPECT_EQ(said, "checked\n");
  }
  ::close(leaked[0]);
  ::close(leaked[1]);
}

}  // namespace
}  // namespace velsor::platform
