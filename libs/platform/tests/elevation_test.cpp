#include "velsor/platform/elevation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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

}  // namespace
}  // namespace velsor::platform
