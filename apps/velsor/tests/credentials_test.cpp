/*
 * Exercises saving and loading of the protected credentials file against a real temporary folder,
 * with a file system that can be told to fail at a chosen step and a clock that moves only by
 * hand. The tests look at the store from both sides: through load and save, and by decrypting or
 * planting the file's bytes with the same protector. They cover missing, foreign, malformed and
 * oversized files, interrupted saves, permissions, links and leftover temporaries.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include <fstream>

#include "velsor/app/credentials.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/files.hpp"

namespace velsor::app {
namespace {

using namespace velsor::test::file_tests;

constexpr const char* kKey = "sk-live-0123456789abcdef";

// Members are initialised in the order they are declared, so the store must stay last: it is built
// from the folder, protector, file system, clock and pid above it. The Velsor folder itself is not
// created here; the first save has to do that.
class CredentialsTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "Velsor";
  platform::KeyFileProtector protector{tmp / "keys"};
  FaultInjectingFileSystem fs;
  ManualClock clock;
  // This process's own id: its temporary files are never taken for stale ones.
  const int pid = static_cast<int>(::getpid());
  CredentialsStore store{dir, protector, fs, clock, pid};

  std::filesystem::path temporary_of_next_save() const {
    // Rebuilds the name the store will choose from the pid and the clock's nanoseconds. It holds
    // only until the clock is advanced, so call it right before the save it is meant for.
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch());
    return dir / fmt::format("credentials.{}.{}.tmp", pid, nanos.count());
  }

  // Writes `plain` to the file, protected as the store would.
  void put_plain(std::string_view plain) {
    std::filesystem::create_directories(dir);
    std::ofstream(store.file(), std::ios::binary) << protector.protect(plain).value();
  }
};

TEST_F(CredentialsTest, MissingFileIsEmptyRecordAndFirstSaveCreatesIt) {
  auto c = store.load();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, Credentials{});
  Credentials only_openai;
  only_openai.openai = kKey;
  ASSERT_TRUE(store.save(only_openai));
  EXPECT_EQ(store.load().value(), only_openai);
  // Only the field that was set is written; absent fields leave no line in the document.
  EXPECT_EQ(protector.unprotect(slurp(store.file())).value(),
            std::string("openai = \"") + kKey + "\"\n");
}

TEST_F(CredentialsTest, FileIsNotReadableAsPlainText) {
  Credentials c{kKey, "g-key", "o-key", ""};
  ASSERT_TRUE(store.save(c));
  const std::string raw = slurp(store.file());
  for (const char* visible : {kKey, "g-key", "doubao", "gemini", "qwen"}) {
    EXPECT_EQ(raw.find(visible), std::string::npos) << visible;
  }
  // The empty fourth field must survive as an empty string, distinct from a field that is absent.
  EXPECT_EQ(store.load().value(), c);
  // Saving a record with no fields still writes a protected file, whose plain text is empty.
  ASSERT_TRUE(store.save(Credentials{}));
  EXPECT_EQ(protector.unprotect(slurp(store.file())).value(), "");
}

TEST_F(CredentialsTest, BlobOfAnotherUserIsRefusedAndLoggedWithoutTheKey) {
  platform::KeyFileProtector other(tmp / "other-keys");
  std::filesystem::create_directories(dir);
  // Protected with keys from another folder, so the fixture's protector cannot open it.
  std::ofstream(store.file(), std::ios::binary)
      << other.protect(std::string("doubao = \"") + kKey + "\"").value();
  auto r = store.load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, platform::kForeignBlobText);

  log::LogCapture logs;
  // Startup turns the load error into an empty record plus the unreadable flag, so the caller can
  // tell this from having no keys yet.
  auto startup = load_credentials_at_startup(store);
  EXPECT_TRUE(startup.unreadable);
  EXPECT_EQ(startup.credentials, Credentials{});
  auto lines = logs.texts();
  // One line with exactly this text leaves no room for the key to appear in the log.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            std::string("VELSOR_CREDENTIALS file unreadable: ") +
                std::string(platform::kForeignBlobText));
}

TEST_F(CredentialsTest, FileWhoseStatusCannotBeReadIsNotTakenForMissing) {
  Credentials stored;
  stored.qwen = kKey;
  ASSERT_TRUE(store.save(stored));
  // Taken for "no file", this would give no keys, and the next key saved would replace the
  // stored ones for good.
  fs.fail(FsStep::status, IoError{IoErrorKind::permission_denied, "injected"});
  auto startup = load_credentials_at_startup(store);
  EXPECT_TRUE(startup.unreadable);
  // The startup load has to use up the armed fault: this second load runs without a clear in
  // between and must find the stored key intact.
  EXPECT_EQ(store.load().value(), stored);
}

TEST_F(CredentialsTest, PlainDocumentRules) {
  put_plain(std::string("doubao = \"") + kKey + "\"\nextra = 1\n");
  auto c = store.load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->doubao, kKey);
  EXPECT_FALSE(c->qwen);
  // The unknown entry "extra" is tolerated on load and dropped by the next save.
  ASSERT_TRUE(store.save(*c));
  EXPECT_EQ(protector.unprotect(slurp(store.file())).value(),
            std::string("doubao = \"") + kKey + "\"\n");

  // Three kinds of broken document: a number where a string belongs, a string without its closing
  // quote, and a byte that is not valid UTF-8.
  for (std::string plain :
       {std::string("qwen = 12345678"), std::string("qwen = \"") + kKey, std::string("\xff = 1")}) {
    put_plain(plain);
    auto bad = store.load();
    ASSERT_FALSE(bad) << plain;
    EXPECT_EQ(bad.error().kind, IoErrorKind::invalid_data);
    // Parse errors often quote the offending line, which here would hold the key, so neither value
    // may show up in the message.
    EXPECT_EQ(bad.error().message.find("12345678"), std::string::npos);
    EXPECT_EQ(bad.error().message.find(kKey), std::string::npos);
  }
  put_plain("qwen = \"\"");
  EXPECT_EQ(store.load().value().qwen, "");
}

TEST_F(CredentialsTest, InterruptedSaveLeavesOldFileReadable) {
  Credentials old_c;
  old_c.gemini = "old";
  ASSERT_TRUE(store.save(old_c));
  Credentials new_c;
  new_c.gemini = "new";
  for (auto step : {FsStep::write, FsStep::sync, FsStep::rename}) {
    // One nanosecond is enough to change the temporary name; without it the three failed saves
    // would share one name and the count below would not reach 3.
    clock.advance(std::chrono::nanoseconds(1));
    fs.fail(step, IoError{IoErrorKind::io, "injected"});
    EXPECT_FALSE(store.save(new_c));
    EXPECT_EQ(store.load().value(), old_c);
  }
  // Every save has a temporary name of its own.
  std::size_t temps = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") ++temps;
  }
  // Each failed save leaves its temporary behind, and the loads in the loop do not remove them
  // because they carry this running process's pid.
  EXPECT_EQ(temps, 3u);
}

TEST_F(CredentialsTest, FolderAndFileArePrivate) {
  Credentials c;
  c.doubao = kKey;
  ASSERT_TRUE(store.save(c));
  EXPECT_EQ(permission_bits(dir), platform::kPrivateFolderMode);
  EXPECT_EQ(permission_bits(store.file()), platform::kPrivateFileMode);
}

TEST_F(CredentialsTest, LinkAtTheTemporaryNameIsNotFollowed) {
  std::filesystem::create_directories(dir);
  const auto victim = tmp / "victim";
  put(victim, "precious");
  // The link sits exactly where the next save wants its temporary, so a save that wrote through it
  // would overwrite the victim.
  std::filesystem::create_symlink(victim, temporary_of_next_save());
  Credentials c;
  c.gemini = kKey;
  ASSERT_TRUE(store.save(c));
  EXPECT_EQ(slurp(victim), "precious");
  // symlink_status does not follow links, so a link renamed into place would fail this check.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(store.file())));
  EXPECT_EQ(store.load().value(), c);
}

// Only a regular file of a sane size is read; anything else is an error, returned promptly.
TEST_F(CredentialsTest, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    IoErrorKind kind;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"FIFO",
       [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       IoErrorKind::invalid_input,
       "is not a regular file"},
      {"link to an endless device",
       [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       IoErrorKind::invalid_input,
       "is not a regular file"},
      {"larger than the limit",
       [](const auto& p) {
         put(p, "x");
         // One byte over the limit, the smallest size that must be refused.
         std::filesystem::resize_file(p, kMaxCredentialsFileBytes + 1);
       },
       IoErrorKind::invalid_data,
       "is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, since mkfifo and create_symlink fail on a name that
    // exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    c.make(store.file());
    // Opening a FIFO for reading can block until a writer appears, so the load runs on its own
    // thread with a deadline.
    auto loading = std::async(std::launch::async, [&] { return store.load(); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Opening the write end releases a load stuck in open. Without this, the destructor of the
      // std::async future would wait for that load and hang the test. O_NONBLOCK keeps this open
      // from blocking in turn.
      int fd = ::open(store.file().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      FAIL() << "load did not return";
    }
    auto r = loading.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    EXPECT_NE(r.error().message.find(c.text), std::string::npos) << r.error().message;
  }
}

TEST_F(CredentialsTest, LoadRemovesStaleTemporariesOfEndedSaves) {
  const int ended = ended_process_id();
  const std::vector<std::string> stale = {fmt::format("credentials.{}.123.tmp", ended)};
  // Each name misses the pattern in one way: a live pid, no number after the pid, a number with a
  // letter in it, another prefix, another ending.
  const std::vector<std::string> kept = {fmt::format("credentials.{}.123.tmp", pid),
                                         fmt::format("credentials.{}.tmp", ended),
                                         fmt::format("credentials.{}.12x.tmp", ended),
                                         fmt::format("settings.{}.tmp", ended),
                                         "credentials.dpapi.bak"};
  for (const auto& name : stale) put(dir / name, "x");
  for (const auto& name : kept) put(dir / name, "x");
  // There is no credentials file here, yet load still clears the stale temporary and returns an
  // empty record.
  EXPECT_EQ(store.load().value(), Credentials{});
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

}  // namespace
}  // namespace velsor::app
