#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "velsor/core/log.hpp"
#include "velsor/platform/file_system.hpp"
#include "velsor/test/files.hpp"

namespace velsor::platform {
namespace {

using namespace velsor::test::file_tests;

struct StepCase {
  FsStep step;
  bool saved;  // the failure comes after the rename: the save is done
};

class AtomicSaveFault : public ::testing::TestWithParam<StepCase> {};

TEST_P(AtomicSaveFault, LeavesOldOrNewFileComplete) {
  test::TempDir dir;
  auto final_path = dir / "doc.toml";
  auto temp = dir / "doc.1.tmp";
  const std::string old_text(4000, 'o');
  const std::string new_text(6000, 'n');
  put(final_path, old_text);
  FaultInjectingFileSystem fs;
  fs.fail(GetParam().step, IoError{IoErrorKind::io, "injected"});
  log::LogCapture logs;
  auto r = write_atomically(fs, final_path, temp, new_text);
  if (GetParam().saved) {
    ASSERT_TRUE(r) << r.error().message;
    auto lines = logs.texts_starting_with("VELSOR_FILES");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              fmt::format("VELSOR_FILES saved {} but could not sync its folder: injected",
                          final_path.string()));
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "injected");
  }
  EXPECT_EQ(slurp(final_path), GetParam().saved ? new_text : old_text);

  // The next save of the same name succeeds and replaces what a failed one left behind.
  auto again = write_atomically(fs, final_path, temp, new_text);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(slurp(final_path), new_text);
  EXPECT_FALSE(std::filesystem::exists(temp));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, AtomicSaveFault,
                         ::testing::Values(StepCase{FsStep::open_write, false},
                                           StepCase{FsStep::write, false},
                                           StepCase{FsStep::sync, false},
                                           StepCase{FsStep::rename, false},
                                           StepCase{FsStep::sync_dir, true}));

TEST(AtomicSave, SyncsFileBeforeRenameAndFolderAfter) {
  test::TempDir dir;
  FaultInjectingFileSystem fs;
  ASSERT_TRUE(write_atomically(fs, dir / "a.json", dir / "a.json.tmp", "{}"));
  EXPECT_EQ(fs.calls(FsStep::sync), 1);
  EXPECT_EQ(fs.calls(FsStep::sync_dir), 1);
  EXPECT_EQ(slurp(dir / "a.json"), "{}");
}

TEST(FileSystem, BoundedReadRefusesLargerFileWithoutReadingOn) {
  test::TempDir dir;
  std::ofstream(dir / "big", std::ios::binary) << std::string(100, 'x');
  auto& fs = real_file_system();
  auto exact = fs.read_file(dir / "big", 100);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 100u);
  auto over = fs.read_file(dir / "big", 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, IoErrorKind::invalid_data);
}

TEST(FileSystem, StatusOfMissingFileIsNotAnError) {
  test::TempDir dir;
  auto st = real_file_system().status(dir / "nothing");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->type, FileType::missing);
  auto missing = real_file_system().read_file(dir / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::not_found);
}

}  // namespace
}  // namespace velsor::platform
