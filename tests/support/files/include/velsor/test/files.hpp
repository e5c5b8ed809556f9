#pragma once
// Whole-file reads and writes for tests of the file layer and of the stores built on it, and the
// file-layer names those tests use unqualified: `using namespace velsor::test::file_tests;`.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "velsor/platform/file_system.hpp"
#include "velsor/test/temp_dir.hpp"

namespace velsor::test {

// The file's bytes; empty when it cannot be opened.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file with `bytes`, creating its folder first.
inline void put(const std::filesystem::path& p, std::string_view bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The permission bits (07777) of the entry itself, links not followed; 0 when it is missing.
inline std::uint32_t permission_bits(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint32_t>(st.st_mode & 07777);
}

// The id of a process that has ended and been reaped: what a writer that was killed leaves in
// the names of its temporary files.
inline int ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<int>(child);
}

namespace file_tests {
using platform::FaultInjectingFileSystem;
using platform::FsStep;
using platform::IoError;
using platform::IoErrorKind;
using test::ended_process_id;
using test::permission_bits;
using test::put;
using test::slurp;
using test::TempDir;
}  // namespace file_tests

}  // namespace velsor::test
