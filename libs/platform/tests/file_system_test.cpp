/*
 * These tests pin down how documents are saved, read and tidied up on disk. Saves go through
 * write_atomically, which fills a temporary sibling and renames it over the final name, so a
 * reader finds either the old text or the new one whole. Some tests run on the real file system in
 * a temporary folder of their own; others use FaultInjectingFileSystem, armed with fail() before
 * the call under test, to break one chosen step. Results are then checked from outside, by reading
 * files back, looking at links and modes, or comparing each field of the returned IoError.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include "velsor/core/log.hpp"
#include "velsor/platform/file_system.hpp"
#include "velsor/test/files.hpp"

namespace velsor::platform {
namespace {

using namespace velsor::test::file_tests;

// How long a test waits for something that should happen at once.
constexpr std::chrono::seconds kReadBound{10};

// umask() has no form that only reads, so the mask is set to 0 and put back at once. The mask
// belongs to the whole process: call this only while no other thread creates files, as they would
// get unmasked modes in between.
std::uint32_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<std::uint32_t>(mask);
}

// One step of a save to break, and which side of the rename it lies on. That side decides whether
// the caller hears of an error or of a success with a log line.
struct StepCase {
  FsStep step;
  bool saved;  // the failure comes after the rename: the save is done
};

class AtomicSaveFault : public ::testing::TestWithParam<StepCase> {};

// The texts differ in both letter and length (4000 'o', 6000 'n'), so a truncated file or a mix of
// the two equals neither and fails the comparison below.
TEST_P(AtomicSaveFault, LeavesOldOrNewFileComplete) {
  test::TempDir dir;
  auto final_path = dir / "doc.toml";
  auto temp = dir / "doc.1.tmp";
  const std::string old_text(4000, 'o');
  const std::string new_text(6000, 'n');
  put(final_path, old_text);
  FaultInjectingFileSystem fs;
  // The fault has to be spent by the first save: the second save further down uses the same fs and
  // must succeed.
  fs.fail(GetParam().step, IoError{IoErrorKind::io, "injected"});
  // The capture has to exist before the save, since the folder warning is logged during it.
  log::LogCapture logs;
  auto r = write_atomically(fs, final_path, temp, new_text);
  // Once the rename is done the new text already stands at the final name, so a failed folder sync
  // is not returned as an error. It is told in exactly one log line instead.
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

// Only sync_dir comes after the rename, so it alone is marked as saved. A step added to the save
// needs a line here, on the right side of the rename.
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
  // The two syncs cover different things: the file's own makes its bytes durable, the folder's
  // makes the new name durable. One save makes each once.
  EXPECT_EQ(fs.calls(FsStep::sync), 1);
  EXPECT_EQ(fs.calls(FsStep::sync_dir), 1);
  EXPECT_EQ(slurp(dir / "a.json"), "{}");
}

TEST(FileSystem, BoundedReadRefusesLargerFileWithoutReadingOn) {
  test::TempDir dir;
  std::ofstream(dir / "big", std::ios::binary) << std::string(100, 'x');
  auto& fs = real_file_system();
  // The limit is inclusive: 100 bytes pass a limit of 100, while a limit of 99 gives invalid_data
  // rather than the first 99 bytes.
  auto exact = fs.read_file(dir / "big", 100);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 100u);
  auto over = fs.read_file(dir / "big", 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, IoErrorKind::invalid_data);
}

TEST(FileSystem, StatusOfMissingFileIsNotAnError) {
  test::TempDir dir;
  // The same missing path is an ordinary answer to status() but a not_found error to read_file(),
  // so callers can ask whether a file exists without handling an error.
  auto st = real_file_system().status(dir / "nothing");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->type, FileType::missing);
  auto missing = real_file_system().read_file(dir / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::not_found);
}

// A failed system call is told as its step, its file, the kind and the system's number, and the
// log's text says all of them as before.
TEST(FileSystem, AFailedStepCarriesItsStepFileKindAndErrno) {
  test::TempDir dir;
  put(dir / "file", "x");
  auto& fs = real_file_system();
  struct Case {
    const char* name;
    // A closure, so that the operation runs inside the loop under its own trace and not while the
    // table is built.
    std::function<IoError()> fail;
    IoOp op;
    std::filesystem::path path;
    IoErrorKind kind;
    int os_error;
    std::string message;
  };
  // Generic because the operations succeed with different types. Each one must fail, as error()
  // may not be called on a result that holds a value.
  const auto error_of = [](auto result) { return result.error(); };
  // A rename has two paths but reports its source as the path; the target shows only in the
  // message. In the last case the refusal is not a system call's, so os_error is 0 and the message
  // ends without a number.
  const Case cases[] = {
      {"read of a missing file",
       [&] { return error_of(fs.read_file(dir / "missing")); },
       IoOp::open,
       dir / "missing",
       IoErrorKind::not_found,
       ENOENT,
       fmt::format("open {}: No such file or directory (os error 2)", (dir / "missing").string())},
      {"a new file over an old one",
       [&] { return error_of(fs.create_new_file(dir / "file", kPrivateFileMode)); },
       IoOp::create,
       dir / "file",
       IoErrorKind::already_exists,
       EEXIST,
       fmt::format("create {}: File exists (os error 17)", (dir / "file").string())},
      {"a list of a missing folder",
       [&] { return error_of(fs.list_directory(dir / "none")); },
       IoOp::list,
       dir / "none",
       IoErrorKind::not_found,
       ENOENT,
       fmt::format("list {}: No such file or directory (os error 2)", (dir / "none").string())},
      {"a rename of a missing file",
       [&] { return error_of(fs.rename(dir / "none", dir / "other")); },
       IoOp::rename,
       dir / "none",
       IoErrorKind::not_found,
       ENOENT,
       fmt::format("rename {} to {}: No such file or directory (os error 2)",
                   (dir / "none").string(),
                   (dir / "other").string())},
      {"a folder where a file stands",
       [&] { return error_of(fs.create_directories(dir / "file" / "sub", kPrivateFolderMode)); },
       IoOp::create_folder,
       dir / "file" / "sub",
       IoErrorKind::already_exists,
       0,
       fmt::format("create folder {}: {} is not a folder",
                   (dir / "file" / "sub").string(),
                   (dir / "file").string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IoError error = c.fail();
    EXPECT_EQ(error.op, c.op);
    EXPECT_EQ(error.path, c.path);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.os_error, c.os_error);
    EXPECT_EQ(error.message, c.message);
  }
}

// A fault armed with a kind and a text alone reports the step and the file that it failed, as
// the real file system would; one armed with its own step keeps it.
TEST(FaultInjection, AFaultArmedWithoutAStepReportsTheStepItFailed) {
  test::TempDir dir;
  const auto final_path = dir / "doc.toml";
  const auto temp = dir / "doc.1.tmp";
  // Each step of a save, made on the fault-injecting file system itself.
  auto run = [&](FaultInjectingFileSystem& fs) -> IoResult<void> {
    // Without this, the file left by the failed write would make the sync case stop at
    // create_new_file with already_exists, before reaching its own step.
    std::filesystem::remove(temp);  // what an earlier case left
    auto file = fs.create_new_file(temp, kPrivateFileMode);
    if (!file) return std::unexpected(file.error());
    if (auto r = (*file)->write_all("new"); !r) return r;
    if (auto r = (*file)->sync(); !r) return r;
    return fs.rename(temp, final_path);
  };
  struct Case {
    FsStep step;
    IoOp op;
  };
  const Case cases[] = {
      {FsStep::open_write, IoOp::create},
      {FsStep::write, IoOp::write},
      {FsStep::sync, IoOp::sync},
      {FsStep::rename, IoOp::rename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // A new file system per case keeps one case's armed fault from reaching the next.
    FaultInjectingFileSystem fs;
    fs.fail(c.step, IoError{IoErrorKind::storage_full, "full"});
    auto r = run(fs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().op, c.op);
    // The rename case expects temp as well, because a rename reports the name it moves from.
    EXPECT_EQ(r.error().path, temp);
    EXPECT_EQ(r.error().kind, IoErrorKind::storage_full);
    EXPECT_EQ(r.error().message, "full");
  }
  FaultInjectingFileSystem fs;
  // This error brings its own step and path, neither matching the read below, so any overwriting
  // would show. No run above reached its rename, so doc.toml does not exist; the armed error is
  // what comes back.
  fs.fail(FsStep::read, IoError{IoErrorKind::io, "armed", IoOp::lock, "/elsewhere"});
  auto read = fs.read_file(final_path, 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().op, IoOp::lock);
  EXPECT_EQ(read.error().path, "/elsewhere");
}

// A save that fails on its temporary sibling is told as writing the document (a flush stays a
// flush): the file a person knows. The log's text keeps what the step said.
TEST(AtomicSave, AFailedStepNamesTheDocument) {
  test::TempDir dir;
  const auto final_path = dir / "doc.toml";
  const auto temp = dir / "doc.1.tmp";
  // The pairs give the step broken and the operation reported. Opening and renaming become a plain
  // write here, whereas the raw steps in the test above report create and rename.
  const std::pair<FsStep, IoOp> cases[] = {{FsStep::open_write, IoOp::write},
                                           {FsStep::write, IoOp::write},
                                           {FsStep::sync, IoOp::sync},
                                           {FsStep::rename, IoOp::write}};
  for (const auto& [step, op] : cases) {
    SCOPED_TRACE(static_cast<int>(step));
    FaultInjectingFileSystem fs;
    // The step and path are left empty here, while ENOSPC is set to check that the system's number
    // survives when the error is retold for the document.
    fs.fail(step, IoError{IoErrorKind::storage_full, "full", IoOp::none, {}, ENOSPC});
    auto r = write_atomically(fs, final_path, temp, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().op, op);
    EXPECT_EQ(r.error().path, final_path);
    EXPECT_EQ(r.error().kind, IoErrorKind::storage_full);
    EXPECT_EQ(r.error().os_error, ENOSPC);
    EXPECT_EQ(r.error().message, "full");
  }
}

// What may stand at a temporary name before a save: the save must neither write through it
// nor leave the final name pointing anywhere but at its own new file.
TEST(AtomicSave, NeverWritesThroughWhatStandsAtTheTemporaryName) {
  // Each kind exposes a different careless open: writing through the first link would overwrite
  // the victim, through the second would create it, and reusing the leftover could keep its old
  // bytes.
  enum class Planted { link_to_file, dangling_link, leftover_file };
  for (auto planted : {Planted::link_to_file, Planted::dangling_link, Planted::leftover_file}) {
    SCOPED_TRACE(static_cast<int>(planted));
    test::TempDir dir;
    const auto final_path = dir / "settings.toml";
    const auto temp = dir / "settings.7.tmp";
    const auto victim = dir / "victim";
    put(final_path, "old");
    switch (planted) {
      case Planted::link_to_file:
        put(victim, "precious");
        std::filesystem::create_symlink(victim, temp);
        break;
      case Planted::dangling_link:
        std::filesystem::create_symlink(victim, temp);
        break;
      case Planted::leftover_file:
        // Far longer than the new text: if the file were opened without being emptied, "new" would
        // be followed by 9997 old bytes.
        put(temp, std::string(10000, 'x'));
        break;
    }
    auto r = write_atomically(real_file_system(), final_path, temp, "new");
    ASSERT_TRUE(r) << r.error().message;
    // A rename moves a link itself, not its target, so a link still standing at temp would end up
    // as the document.
    EXPECT_FALSE(std::filesystem::is_symlink(final_path));
    EXPECT_EQ(slurp(final_path), "new");
    // symlink_status looks at the link itself. A plain exists() follows it and would call a
    // dangling link absent although it was still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
    if (planted == Planted::link_to_file) {
      EXPECT_EQ(slurp(victim), "precious");
    }
    if (planted == Planted::dangling_link) {
      EXPECT_FALSE(std::filesystem::exists(victim));
    }
  }
}

TEST(AtomicSave, NewFileGetsTheGivenMode) {
  test::TempDir dir;
  ASSERT_TRUE(write_atomically(real_file_system(), dir / "a", dir / "a.1.tmp", "x"));
  EXPECT_EQ(permission_bits(dir / "a"), kPrivateFileMode);
  ASSERT_TRUE(write_atomically(real_file_system(), dir / "b", dir / "b.1.tmp", "x", 0640));
  // The requested mode passes through the process's mask: with a mask of 022, 0640 stays 0640,
  // while 077 leaves 0600. Hence the expected value is computed, not fixed.
  EXPECT_EQ(permission_bits(dir / "b"), 0640u & ~current_umask());
}

TEST(FileSystem, NewFileIsNeverAnExistingOne) {
  test::TempDir dir;
  put(dir / "f", "keep");
  auto file = real_file_system().create_new_file(dir / "f", kPrivateFileMode);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, IoErrorKind::already_exists);
  // The refusal must come before any truncation, so the old text is still there.
  EXPECT_EQ(slurp(dir / "f"), "keep");
}

TEST(FileSystem, NewFoldersGetTheGivenModeAndExistingOnesAreLeftAlone) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "home");
  // Set explicitly so that the umask has no say in it, and checked again below: only folders the
  // call itself makes get the private mode.
  std::filesystem::permissions(dir / "home", std::filesystem::perms(0755));
  ASSERT_TRUE(
      real_file_system().create_directories(dir / "home" / "app" / "Velsor", kPrivateFolderMode));
  EXPECT_EQ(permission_bits(dir / "home"), 0755u);
  EXPECT_EQ(permission_bits(dir / "home" / "app"), kPrivateFolderMode);
  EXPECT_EQ(permission_bits(dir / "home" / "app" / "Velsor"), kPrivateFolderMode);
  // Again, all present: nothing to do.
  ASSERT_TRUE(
      real_file_system().create_directories(dir / "home" / "app" / "Velsor", kPrivateFolderMode));
  // A file in the way is an error, not a folder.
  put(dir / "plain", "x");
  auto blocked = real_file_system().create_directories(dir / "plain" / "sub", kPrivateFolderMode);
  ASSERT_FALSE(blocked);
}

// Only regular files are read: a FIFO without a writer would stall the reader for ever, an
// endless device would fill memory up to the limit or beyond.
TEST(FileSystem, ReadsRegularFilesOnly) {
  test::TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_directories(dir / "folder");
  for (const char* name : {"fifo", "zero", "folder"}) {
    SCOPED_TRACE(name);
    // Reading on another thread turns a stalled read into a test failure instead of a hung run.
    auto reading = std::async(std::launch::async, [&] {
      return real_file_system().read_file(dir / name, std::uint64_t{1} << 20);
    });
    // FAIL() leaves the test, and the future of std::async waits in its destructor for the reader
    // to finish. The reader must therefore be let go first, or the test would hang right there.
    if (reading.wait_for(kReadBound) != std::future_status::ready) {
      // Unblock a reader stuck on the FIFO (a writer that closes gives it end of file).
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // A non-blocking open for writing fails when nobody has the FIFO open for reading, so there
      // may be nothing to close.
      if (fd >= 0) ::close(fd);
      FAIL() << "reading did not return";
    }
    auto r = reading.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::invalid_input);
    EXPECT_NE(r.error().message.find("is not a regular file"), std::string::npos)
        << r.error().message;
  }
}

TEST(FileSystem, ProcessIdTexts) {
  struct Case {
    std::string_view text;
    std::optional<int> pid;
  };
  // The number must fit a positive int and be written in its one plain form. 2147483647 is the
  // largest accepted and one more is refused; a sign, a leading zero or trailing letters are
  // refused too, not skipped.
  const Case cases[] = {{"4242", 4242},
                        {"1", 1},
                        {"2147483647", 2147483647},
                        {"2147483648", std::nullopt},
                        {"0", std::nullopt},
                        {"042", std::nullopt},
                        {"", std::nullopt},
                        {"-1", std::nullopt},
                        {"+1", std::nullopt},
                        {"12a", std::nullopt},
                        {"99999999999", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_process_id(c.text), c.pid);
  }
}

// Temporary files of writers that have ended go; everything else stays.
TEST(FileSystem, RemovesOnlyStaleTemporariesOfItsOwnPattern) {
  test::TempDir dir;
  const int ended = ended_process_id();
  const int self = static_cast<int>(::getpid());
  const int running = static_cast<int>(::getppid());
  auto name = [](std::string_view prefix, int pid) { return fmt::format("{}{}.tmp", prefix, pid); };
  put(dir / name("doc.", ended), "stale");
  put(dir / name("doc.", self), "ours, in use");
  put(dir / name("doc.", running), "another writer's, in use");
  put(dir / "doc.toml", "the document");
  put(dir / name("other.", ended), "not our pattern");
  // The next two names match the pattern, so only their being a folder and a link can mark them
  // out. Adding 1 and 2 to the ended id keeps them apart from the stale file's name.
  std::filesystem::create_directories(dir / name("doc.", ended + 1));  // a folder
  std::filesystem::create_symlink(dir / "doc.toml", dir / name("doc.", ended + 2));

  // Tells which process a file name belongs to, or nothing for a foreign name. The prefix and the
  // suffix take 4 characters each: "doc.42.tmp" has 10, so 2 are taken from position 4, giving
  // "42".
  auto writer_of = [](std::string_view file) -> std::optional<int> {
    if (!file.starts_with("doc.") || !file.ends_with(".tmp")) return std::nullopt;
    return parse_process_id(file.substr(4, file.size() - 8));
  };
  // Seven entries stand in the folder, and only the regular file of the ended writer may be
  // counted and removed.
  EXPECT_EQ(remove_stale_temporaries(real_file_system(), dir.path(), writer_of), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / name("doc.", ended)));
  for (const auto& kept : {name("doc.", self),
                           name("doc.", running),
                           std::string("doc.toml"),
                           name("other.", ended),
                           name("doc.", ended + 1),
                           name("doc.", ended + 2)}) {
    // The entry itself is checked, not what a link leads to, so the planted link has to survive as
    // a link.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / kept))) << kept;
  }
  // The planted link points at this document, so its text also shows that nothing was done through
  // the link.
  EXPECT_EQ(slurp(dir / "doc.toml"), "the document");
  // A folder that cannot be listed removes nothing.
  EXPECT_EQ(remove_stale_temporaries(real_file_system(), dir / "missing", writer_of), 0u);
}

}  // namespace
}  // namespace velsor::platform
