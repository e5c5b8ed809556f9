#include "velsor/platform/elevation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "velsor/test/temp_dir.hpp"

namespace velsor::platform {
namespace {

// Only a root-owned file that no one else may write, in such a folder, by absolute path.
TEST(Elevation, TrustedProgramChecks) {
  EXPECT_TRUE(check_trusted_program("/usr/bin/dash").has_value());
  EXPECT_FALSE(check_trusted_program("/usr/bin/sh").has_value());  // a link: its target may move
  EXPECT_FALSE(check_trusted_program("bin/sh").has_value());
  EXPECT_FALSE(check_trusted_program("/usr/bin").has_value());
  EXPECT_FALSE(check_trusted_program("/no/such/program").has_value());
  if (::geteuid() != 0) GTEST_SKIP() << "the ownership cases need root";

  const auto folder =
      std::filesystem::temp_directory_path() / ("velsor-elevation-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const auto program = folder / "setup";
  std::ofstream(program) << "#!/bin/sh\n";
  struct Case {
    mode_t file_mode;
    uid_t file_owner;
    mode_t folder_mode;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {0755, 0, 0755, true},
      {0775, 0, 0755, false},
      {0757, 0, 0755, false},
      {0755, 65534, 0755, false},
      {0755, 0, 0777, false},
      {0755, 0, 01777, false},
  };
  for (const auto& c : cases) {
    ::chmod(program.c_str(), c.file_mode);
    ASSERT_EQ(::chown(program.c_str(), c.file_owner, 0), 0);
    ::chmod(folder.c_str(), c.folder_mode);
    EXPECT_EQ(check_trusted_program(program).has_value(), c.trusted)
        << std::oct << c.file_mode << " " << c.file_owner << " " << c.folder_mode;
  }
  std::filesystem::remove_all(folder);
}

// The sound panel is a stand-in script that leaves a mark when it runs; its reaper thread is the
// test's, refused or joined before the test ends.
TEST(SoundPanel, OpensOnlyWithItsReaperAndSaysWhyNot) {
  using Kind = SoundPanelFailure::Kind;
  const velsor::test::TempDir dir;
  const auto panel = dir / "pavucontrol";
  const auto mark = dir / "opened";
  std::ofstream(panel) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  std::filesystem::permissions(panel, std::filesystem::perms::owner_all);
  // A panel the system will not run: its file not executable, its file no program at all, and
  // one whose interpreter is missing (told as a panel to install).
  const auto stand_in = [&](const char* folder, const char* body, std::filesystem::perms perms) {
    std::filesystem::create_directory(dir / folder);
    const auto path = dir / folder / "pavucontrol";
    std::ofstream(path) << body;
    std::filesystem::permissions(path, perms);
    return path;
  };
  using std::filesystem::perms;
  const auto unmarked = stand_in("unmarked", "#!/bin/sh\n", perms::owner_read | perms::owner_write);
  const auto no_program = stand_in("no-program", "not a program\n", perms::owner_all);
  const auto no_interpreter = stand_in("no-interpreter", "#!/missing/sh\n", perms::owner_all);
  struct Case {
    const char* what;
    std::filesystem::path panel;
    bool refuse;
    std::optional<SoundPanelFailure> failure;
    std::size_t threads;
  };
  const Case cases[] = {
      {"opens", panel, false, std::nullopt, 1},
      {"thread refused",
       panel,
       true,
       SoundPanelFailure{Kind::thread_refused, "Resource temporarily unavailable", EAGAIN},
       1},
      {"not installed",
       dir / "missing" / "pavucontrol",
       false,
       SoundPanelFailure{Kind::not_installed, "pavucontrol"},
       0},
      {"not executable", unmarked, false, SoundPanelFailure{Kind::not_runnable, "pavucontrol"}, 0},
      {"no program", no_program, false, SoundPanelFailure{Kind::not_runnable, "pavucontrol"}, 1},
      {"no interpreter",
       no_interpreter,
       false,
       SoundPanelFailure{Kind::not_installed, "pavucontrol"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(mark);
    std::vector<std::string> names;
    std::optional<std::thread> reaper;
    auto opened = launch_sound_panel(
        [&](std::string name, std::move_only_function<void()> body)
            -> Result<void, velsor::ThreadRefusal> {
          names.push_back(std::move(name));
          if (c.refuse) {
            return std::unexpected(
                velsor::ThreadRefusal{EAGAIN, "Resource temporarily unavailable"});
          }
          reaper.emplace(std::move(body));
          return {};
        },
        c.panel);
    // The reaper ends once the panel has ended and been reaped.
    if (reaper) reaper->join();
    EXPECT_EQ(names.size(), c.threads);
    if (c.failure) {
      // Not even started: this process has no child, running or ended.
      errno = 0;
      EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
      EXPECT_EQ(errno, ECHILD);
    }
    EXPECT_EQ(std::filesystem::exists(mark), !c.failure.has_value());
    ASSERT_EQ(opened.has_value(), !c.failure.has_value());
    if (c.failure) {
      EXPECT_EQ(opened.error().kind, c.failure->kind);
      EXPECT_EQ(opened.error().text, c.failure->text);
      EXPECT_EQ(opened.error().os_error, c.failure->os_error);
    }
  }
}

}  // namespace
}  // namespace velsor::platform
