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

// The file the sleeper runs from, read from a sleeper of its own.
std::filesystem::path sleeper_image() {
  const pid_t pid = spawn_sleeper();
  if (pid <= 0) return {};
  std::error_code error;
  auto image = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  // Read before the sleeper has become itself, it names the launcher that started it.
  for (int i = 0; i < 200 && image.filename() != "sleep"; ++i) {
    ::usleep(5000);
    image = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return image;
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

// A program that has just quit but that its parent has not reaped yet is gone, as one already
// reaped: not a process whose file cannot be read.
TEST(Processes, AProgramThatQuitButIsNotReapedIsGone) {
  const pid_t child = spawn_sleeper();
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
  siginfo_t info{};
  // Waits for the end without reaping: the child stays a zombie until waitpid below.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  auto gone = system_processes().read_identity(static_cast<std::uint32_t>(child));
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), system_error_text("process identity", ESRCH));
}

TEST(Processes, RefusesNumbersNoProcessCanHave) {
  for (const std::uint32_t pid : {0u, 2147483648u, 4294967295u}) {
    auto identity = system_processes().read_identity(pid);
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), system_error_text("open process", EINVAL));
  }
  EXPECT_EQ(system_error_text("open process", ESRCH), "open process: No such process (0x00000003)");
}

// A running program whose file was removed or replaced (a package upgraded under it) is named by
// the path it was started from, not by the kernel's "... (deleted)": that is the path a choice
// saved from the list must find again once the program starts anew. A program whose own file
// name ends so keeps it.
TEST(Processes, AProgramWhoseFileWentIsNamedByItsPath) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("velsor-image-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto sleeper = sleeper_image();
  ASSERT_FALSE(sleeper.empty());
  struct Case {
    const char* name;
    std::string file;
    bool removed;
    bool replaced;
  };
  const Case cases[] = {
      {"removed", "app", true, false},
      {"replaced by a new file", "app", true, true},
      {"a name that ends so", "app (deleted)", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder / c.file;
    std::filesystem::copy_file(sleeper, path, std::filesystem::copy_options::overwrite_existing);
    pid_t pid = -1;
    std::string arg0 = path.string();
    char arg1[] = "60";
    char* argv[] = {arg0.data(), arg1, nullptr};
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    // The program is running once its image is the copy.
    for (int i = 0;
         i < 200 && std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe") != path;
         ++i) {
      ::usleep(5000);
    }
    if (c.removed) std::filesystem::remove(path);
    if (c.replaced) std::filesystem::copy_file(sleeper, path);
    auto identity = system_processes().read_identity(static_cast<std::uint32_t>(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(identity.has_value()) << identity.error();
    EXPECT_EQ(identity->exe, path.string());
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velsor::platform
