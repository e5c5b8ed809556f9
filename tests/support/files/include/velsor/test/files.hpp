#pragma once
// Whole-file reads and writes for tests of the file layer and of the stores built on it, and the
// file-layer names those tests use unqualified: `using namespace velsor::test::file_tests;`.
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

namespace file_tests {
using platform::FaultInjectingFileSystem;
using platform::FsStep;
using platform::IoError;
using platform::IoErrorKind;
using test::put;
using test::slurp;
using test::TempDir;
}  // namespace file_tests

}  // namespace velsor::test
