/*
 * Checks the wording a person sees when a file step, a keyring request or a thread start fails, in
 * Chinese and in English. The fixture tests arm a fault, run a real export, session save or
 * settings save, wrap the resulting error with io_error_notice in the notice of that action, and
 * compare the rendered text. The plain tests build errors by hand and cover step, kind and system
 * error number in combination. Log wording travels inside the same errors, and the tests also see
 * to it that it stays out of the rendered text.
 */
#include "velsor/app/io_notice.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <functional>
#include <string>

#include "velsor/app/session_archive.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/test/files.hpp"

namespace velsor::app {
namespace {

using namespace velsor::test::file_tests;
using platform::IoOp;
using texts::Notice;
using texts::NoticeKind;

// The process id that names the temporary files of the stores below.
constexpr int kWriter = 4242;

// A failing step of a save, as the fault injector arms it, and the window's notice of the save
// in both languages; {file} stands for the file the step failed on.
struct SaveCase {
  const char* name;
  FsStep step;
  IoError error;
  std::string chinese;
  std::string english;
};

// The text is known only at run time, so fmt::runtime is needed to skip the compile-time format
// check. With /d/a.srt as the file, "Could not write {file}" becomes "Could not write /d/a.srt".
std::string with_file(const std::string& text, const std::filesystem::path& file) {
  return fmt::format(fmt::runtime(text), fmt::arg("file", file.string()));
}

// Renders one notice twice, so both languages are checked against the same error value.
void expect_notices(const SaveCase& c, const Notice& notice, const std::filesystem::path& file) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(texts::render(notice, false), with_file(c.chinese, file));
  EXPECT_EQ(texts::render(notice, true), with_file(c.english, file));
}

// The injector is shared by the cases of a test, which is why each loop clears it before arming
// the next fault.
class IoNoticeTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  FaultInjectingFileSystem fs;
};

// An export that cannot be written says which step failed on which file and, where a person can
// act on it, why.
TEST_F(IoNoticeTest, AFailedExportIsToldInTheWindowsLanguage) {
  const auto folder = tmp / "Downloads";
  // The injected errors carry no path, and no operation either, yet the expected texts name both
  // the step and the file: the code that ran the step has to add them. The last case has a kind
  // and no system number that a person could act on, so its text ends after the file name, without
  // a colon.
  const SaveCase cases[] = {
      {"a full disk",
       FsStep::write,
       {IoErrorKind::storage_full, "write: No space left on device"},
       "导出失败：无法写入 {file}：磁盘已满",
       "Export failed: Could not write {file}: The disk is full"},
      {"a refused folder",
       FsStep::create_dirs,
       {IoErrorKind::permission_denied, "create folder: Permission denied"},
       "导出失败：无法创建文件夹 {file}：没有访问权限",
       "Export failed: Could not create the folder {file}: Access is denied"},
      {"a failing disk",
       FsStep::sync,
       {IoErrorKind::io, "sync: Input/output error", IoOp::none, {}, EIO},
       "导出失败：无法把 {file} 写到磁盘上：磁盘读写出错，请检查磁盘或存储设备是否仍然连接",
       "Export failed: Could not flush {file} to the disk: The disk reported a read or write "
       "error; check that the disk or storage device is still connected"},
      {"a failure without a cause a person can act on",
       FsStep::rename,
       {IoErrorKind::other, "rename: refused"},
       "导出失败：无法写入 {file}",
       "Export failed: Could not write {file}"},
  };
  for (const SaveCase& c : cases) {
    fs.clear();
    fs.fail(c.step, c.error);
    // The last field is the ending of the temporary file, built from the writer's pid.
    const SrtExport srt{"Velsor-1.srt", "1\n", &fs, fmt::format(".{}.tmp", kWriter)};
    auto written = write_srt_export(srt, folder);
    ASSERT_FALSE(written) << c.name;
    // When creating the folder fails, the notice names the folder. For the other steps it names
    // the final Velsor-1.srt, not the temporary with the .4242.tmp ending.
    expect_notices(c,
                   Notice(NoticeKind::export_failed, {io_error_notice(written.error())}),
                   c.step == FsStep::create_dirs ? folder : folder / "Velsor-1.srt");
  }
}

TEST_F(IoNoticeTest, AFailedSessionSaveIsToldInTheWindowsLanguage) {
  // 2025-03-14 09:15:30.250 UTC, which names the session.
  const ManualClock clock{
      std::chrono::system_clock::time_point{std::chrono::milliseconds{1741943730250}}};
  // The id is the clock's UTC time down to the millisecond followed by 32 hex digits, which the
  // random source below fixes to the letter a. That makes the file name in the notice predictable.
  const std::string id = "20250314T091530.250Z-" + std::string(32, 'a');
  // The last two cases share the step and the kind permission_denied; only EROFS in the last one
  // changes the cause from refused access to a read-only disk.
  const SaveCase cases[] = {
      {"a full disk",
       FsStep::open_write,
       {IoErrorKind::storage_full, "create: No space left on device"},
       "保存会话失败：无法写入 {file}：磁盘已满",
       "Could not save session: Could not write {file}: The disk is full"},
      {"a refused folder",
       FsStep::write,
       {IoErrorKind::permission_denied, "write: Permission denied"},
       "保存会话失败：无法写入 {file}：没有访问权限",
       "Could not save session: Could not write {file}: Access is denied"},
      {"a disk mounted read-only",
       FsStep::write,
       {IoErrorKind::permission_denied, "write: Read-only file system", IoOp::none, {}, EROFS},
       "保存会话失败：无法写入 {file}：磁盘或文件夹是只读的",
       "Could not save session: Could not write {file}: The disk or folder is read-only"},
  };
  for (const SaveCase& c : cases) {
    // A folder per case keeps the archives apart, since the fixed clock and random source give
    // each session the same id.
    const auto dir = tmp / c.name;
    SessionArchive::Deps deps;
    deps.fs = &fs;
    deps.clock = &clock;
    deps.pid = kWriter;
    deps.random_hex32 = []() -> Result<std::string> { return std::string(32, 'a'); };
    auto archive = SessionArchive::open(dir, deps);
    ASSERT_TRUE(archive) << archive.error().message;
    // The fault is armed only after the archive is open, so it falls on the save made by
    // begin_meeting and not on opening.
    fs.clear();
    fs.fail(c.step, c.error);
    auto begun = archive->begin_meeting(ArchivedService{}, "zh-en", "zh", "en");
    ASSERT_FALSE(begun) << c.name;
    // The expected file is the session's .json document inside the case's own folder.
    expect_notices(c,
                   Notice(NoticeKind::session_save_failed, {io_error_notice(begun.error())}),
                   dir / fmt::format("{}.json", id));
  }
}

TEST_F(IoNoticeTest, AFailedSettingsSaveIsToldInTheWindowsLanguage) {
  const SettingsStore store(tmp.path(), fs, WorkspaceNormalizer{}, kWriter);
  // A step of the save on its temporary sibling names the document.
  const auto document = tmp / "settings.toml";
  // The first error's log text speaks of a quota, while the person reads that the disk is full:
  // the kind storage_full picks the words, not the message. In the second case the rename fails,
  // yet the text still says the document could not be written.
  const SaveCase cases[] = {
      {"a full disk",
       FsStep::write,
       {IoErrorKind::storage_full, "write: Disk quota exceeded"},
       "保存设置失败：无法写入 {file}：磁盘已满",
       "Could not save settings: Could not write {file}: The disk is full"},
      {"a folder taken away",
       FsStep::rename,
       {IoErrorKind::not_found, "rename: No such file or directory"},
       "保存设置失败：无法写入 {file}：文件或文件夹不存在",
       "Could not save settings: Could not write {file}: The file or folder does not exist"},
  };
  for (const SaveCase& c : cases) {
    fs.clear();
    fs.fail(c.step, c.error);
    auto saved = store.save(Settings{});
    ASSERT_FALSE(saved) << c.name;
    expect_notices(
        c, Notice(NoticeKind::settings_save_failed, {io_error_notice(saved.error())}), document);
  }
}

// A Chinese window reads no English sentence: whatever the step, the kind and the system's error,
// the only Latin letters it shows are the file's name.
TEST(IoNotice, AChineseWindowShowsNoEnglishSentenceOfOurs) {
  // Both lists are written out by hand, so a new operation or kind is covered only once it is
  // added here. Together with the five system numbers they give 15 * 10 * 5 = 750 combinations.
  const IoOp ops[] = {IoOp::none,
                      IoOp::read,
                      IoOp::write,
                      IoOp::sync,
                      IoOp::rename,
                      IoOp::create,
                      IoOp::create_folder,
                      IoOp::append,
                      IoOp::open,
                      IoOp::remove,
                      IoOp::list,
                      IoOp::status,
                      IoOp::lock,
                      IoOp::set_permissions,
                      IoOp::keyring};
  const IoErrorKind kinds[] = {IoErrorKind::other,
                               IoErrorKind::not_found,
                               IoErrorKind::permission_denied,
                               IoErrorKind::already_exists,
                               IoErrorKind::invalid_data,
                               IoErrorKind::invalid_input,
                               IoErrorKind::storage_full,
                               IoErrorKind::io,
                               IoErrorKind::keyring_locked,
                               IoErrorKind::keyring_unavailable};
  const std::string path = "/home/u/Velsor-1.srt";
  for (const IoOp op : ops) {
    for (const IoErrorKind kind : kinds) {
      // Zero stands for an error that brought no system number. EROFS and EMFILE have wording of
      // their own, while EXDEV is one that is told by its code.
      for (const int os_error : {0, EIO, EROFS, EMFILE, EXDEV}) {
        // The message is English on purpose: if it leaked into the Chinese text, the search for
        // Latin letters would find it. Errors without a file step, none and keyring, get an empty
        // path.
        const IoError error{kind,
                            "an English sentence of the log",
                            op,
                            op == IoOp::none || op == IoOp::keyring ? "" : path,
                            os_error};
        SCOPED_TRACE(fmt::format("{} {} {}", op_name(op), kind_name(kind), os_error));
        std::string shown = texts::render(io_error_notice(error), false);
        ASSERT_FALSE(shown.empty());
        // The path has Latin letters of its own, so it is cut out before the search. Only its
        // first occurrence goes; a text that named the file twice would fail.
        if (const auto at = shown.find(path); at != std::string::npos) shown.erase(at, path.size());
        EXPECT_EQ(shown.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                  std::string::npos)
            << shown;
        // The English text for the same error must hold more than spaces.
        EXPECT_NE(texts::render(io_error_notice(error), true).find_first_not_of(' '),
                  std::string::npos);
      }
    }
  }
}

// The system's error says what failed in the reader's language where a person can act on it, and
// by its number otherwise, its English words left to the log; a read-only disk is told as such,
// though its kind is a refused permission.
TEST(IoNotice, TheSystemsErrorIsToldInTheReadersLanguage) {
  // The kind and the system number are given separately because either one may decide the wording.
  struct Case {
    IoErrorKind kind;
    int os_error;
    std::string chinese;
    std::string english;
  };
  // ENOSPC and EDQUOT share the kind storage_full and the same text. Many of the later rows have
  // only the kind other, so there the number alone selects the words, and a number without wording
  // of its own shows its code. Those codes are formatted from the constants because their values
  // differ between systems.
  const Case cases[] = {
      {IoErrorKind::storage_full, ENOSPC, "磁盘已满", "The disk is full"},
      {IoErrorKind::storage_full, EDQUOT, "磁盘已满", "The disk is full"},
      {IoErrorKind::permission_denied, EACCES, "没有访问权限", "Access is denied"},
      {IoErrorKind::permission_denied,
       EROFS,
       "磁盘或文件夹是只读的",
       "The disk or folder is read-only"},
      {IoErrorKind::not_found, ENOENT, "文件或文件夹不存在", "The file or folder does not exist"},
      {IoErrorKind::already_exists,
       EEXIST,
       "已有同名的文件或文件夹",
       "Something else already has that name"},
      {IoErrorKind::other,
       EMFILE,
       "打开的文件过多，请关闭一些程序后重试",
       "Too many files are open; close some programs and try again"},
      {IoErrorKind::other,
       ENFILE,
       "打开的文件过多，请关闭一些程序后重试",
       "Too many files are open; close some programs and try again"},
      {IoErrorKind::io,
       EIO,
       "磁盘读写出错，请检查磁盘或存储设备是否仍然连接",
       "The disk reported a read or write error; check that the disk or storage device is "
       "still connected"},
      {IoErrorKind::other, ENAMETOOLONG, "文件名或路径过长", "The file name or path is too long"},
      {IoErrorKind::other, EISDIR, "这是一个文件夹", "It is a folder"},
      {IoErrorKind::other,
       EBUSY,
       "文件正被其他程序使用，请稍后重试",
       "Another program is using the file; try again later"},
      {IoErrorKind::other, EFBIG, "文件过大", "The file is too large"},
      {IoErrorKind::other,
       ENOMEM,
       "内存不足，请关闭一些程序后重试",
       "There is not enough memory; close some programs and try again"},
      // A file step's EAGAIN means "not now", never that threads are used up.
      {IoErrorKind::other,
       EAGAIN,
       fmt::format("系统错误（代码 {}）", EAGAIN),
       fmt::format("System error (code {})", EAGAIN)},
      {IoErrorKind::other,
       EXDEV,
       fmt::format("系统错误（代码 {}）", EXDEV),
       fmt::format("System error (code {})", EXDEV)},
      {IoErrorKind::other,
       ELOOP,
       fmt::format("系统错误（代码 {}）", ELOOP),
       fmt::format("System error (code {})", ELOOP)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::system_error_text(c.os_error));
    const IoError error{c.kind, "the log's words", IoOp::write, "/d/a.srt", c.os_error};
    // The sentence has two halves, the step with its file and then the cause, joined by a
    // full-width colon in Chinese and by a colon and a space in English. For EISDIR the English
    // text is "Could not write /d/a.srt: It is a folder".
    EXPECT_EQ(texts::render(io_error_notice(error), false), "无法写入 /d/a.srt：" + c.chinese);
    EXPECT_EQ(texts::render(io_error_notice(error), true),
              "Could not write /d/a.srt: " + c.english);
  }
}

// A thread the system refused says what its number means in the reader's language: the
// threads and processes the user may have used up, memory used up, or the number itself; the
// system's English words never.
TEST(ThreadRefusedNotice, SaysWhatTheNumberMeans) {
  struct Case {
    ThreadRefusal refusal;
    std::string chinese;
    std::string english;
  };
  // EAGAIN means a reached limit on threads or processes here, whereas the file errors above show
  // it as a bare code, so the two tables must not be merged. ENOMEM and EMFILE read the same in
  // both. EINVAL has no wording and appears as its number, 22.
  const Case cases[] = {
      {{EAGAIN, "Resource temporarily unavailable"},
       "系统允许的线程或进程数已用完，请关闭一些程序后重试",
       "The system's limit on threads and processes has been reached; close some programs and "
       "try again"},
      {{ENOMEM, "Cannot allocate memory"},
       "内存不足，请关闭一些程序后重试",
       "There is not enough memory; close some programs and try again"},
      {{EMFILE, "Too many open files"},
       "打开的文件过多，请关闭一些程序后重试",
       "Too many files are open; close some programs and try again"},
      {{EINVAL, "Invalid argument"}, "系统错误（代码 22）", "System error (code 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal.system_text);
    // The system's own text is part of the refusal but must not appear in the notice, which the
    // exact comparisons below ensure.
    const Notice notice = texts::thread_refused_notice(c.refusal);
    EXPECT_EQ(texts::render(notice, false), "无法启动后台任务：" + c.chinese);
    EXPECT_EQ(texts::render(notice, true), "Could not start a background task: " + c.english);
  }
}

// A keyring that stayed locked or cannot be reached is the whole story when no file step was
// tried; a keyring request that failed otherwise says so without the library's words.
TEST(IoNotice, AKeyringFailureSaysWhatAPersonCanDo) {
  struct Case {
    IoError error;
    std::string chinese;
    std::string english;
  };
  // The first two errors name no operation, so the cause stands alone as the whole text. The third
  // is the reverse: it names the keyring operation but has the kind other and no system number, so
  // only the step is told, with no cause after it.
  const Case cases[] = {
      {{IoErrorKind::keyring_locked, "the keyring stayed locked"},
       "桌面密钥环已锁定，请解锁后重试",
       "The desktop keyring is locked; unlock it and try again"},
      {{IoErrorKind::keyring_unavailable, "no Secret Service on the bus"},
       "无法连接桌面密钥环",
       "The desktop keyring cannot be reached"},
      {{IoErrorKind::other, "Secret Service read of the key: GDBus error", IoOp::keyring},
       "无法访问桌面密钥环",
       "Could not reach the desktop keyring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(texts::render(io_error_notice(c.error), false), c.chinese);
    EXPECT_EQ(texts::render(io_error_notice(c.error), true), c.english);
  }
}

// The file's name and the system's words reach a person with their credentials masked, and the
// log's text never does.
TEST(IoNotice, CredentialsInWhatReachesAPersonAreMasked) {
  // Two secrets in two places: secret1 is in the log message, which must not be shown at all, and
  // abc123 is in the path, which is shown but has to be masked.
  const IoError error{
      IoErrorKind::io, "write /tmp/x: api_key=secret1", IoOp::write, "/tmp/token=abc123/file", EIO};
  const std::string shown = texts::render(io_error_notice(error), true);
  EXPECT_EQ(shown.find("abc123"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret1"), std::string::npos) << shown;
  // Masking must not swallow the whole path: the part before the secret stays readable, so the
  // person can still tell where the write failed.
  EXPECT_NE(shown.find("Could not write /tmp/"), std::string::npos) << shown;

  // A caller may pass its own masking function. The message is empty here, so the text is built
  // from the operation, path and kind alone.
  const auto masked =
      io_error_notice(IoError{IoErrorKind::storage_full, "", IoOp::write, "/tmp/sk-1/x"},
                      [](std::string_view text) {
                        std::string out(text);
                        if (const auto at = out.find("sk-1"); at != std::string::npos)
                          out.replace(at, 4, "***");
                        return out;
                      });
  EXPECT_EQ(texts::render(masked, true), "Could not write /tmp/***/x: The disk is full");
}

}  // namespace
}  // namespace velsor::app
