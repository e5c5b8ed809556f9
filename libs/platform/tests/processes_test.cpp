#include "velsor/platform/processes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace velsor::platform {
namespace {

pid_t spawn_sleeper() {
  pid_t pid = -1;
  char arg0[] = "sleep";
  char arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

TEST(Processes, IdentityOfThisProcess) {
  const auto& processes = system_processes();
  auto me = processes.read_identity(processes.self_pid());
  ASSERT_TRUE(me.has_value()) << me.error();
  EXPECT_EQ(me->exe, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_GT(me->start_time, 0u);
  EXPECT_EQ(me->handle->state(), ProcessState::running);

  auto table = processes.snapshot();
  ASSERT_TRUE(table.has_value()) << table.error();
  ASSERT_TRUE(table->contains(processes.self_pid()));
  EXPECT_EQ(table->at(processes.self_pid()), static_cast<std::uint32_t>(::getppid()));
}

// A handle stays bound to the process it was opened for: once that process is gone, the handle
// says so even if its number comes back for another process, and the number no longer opens.
TEST(Processes, HandleOutlivesItsProcessNumber) {
  const pid_t child = spawn_sleeper();
  ASSERT_GT(child, 0);
  auto identity = system_processes().read_identity(static_cast<std::uint32_t>(child));
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->handle->state(), ProcessState::running);
  auto again = system_processes().read_identity(static_cast<std::uint32_t>(child));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->start_time, identity->start_time);  // same process, same start

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(identity->handle->state(), ProcessState::exited);
  auto gone = system_processes().read_identity(static_cast<std::uint32_t>(child));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().rfind("open process: ", 0), 0u) << gone.error();
}

TEST(Processes, RefusesNumbersNoProcessCanHave) {
  for (const std::uint32_t pid : {0u, 2147483648u, 4294967295u}) {
    auto identity = system_processes().read_identity(pid);
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), system_error_text("open process", EINVAL));
  }
  EXPECT_EQ(system_error_text("open process", ESRCH), "open process: No such process (0x00000003)");
}

}  // namespace
}  // namespace velsor::platform
