#include <gtest/gtest.h>

#include <fstream>

#include "velsor/app/credentials.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/files.hpp"

namespace velsor::app {
namespace {

using namespace velsor::test::file_tests;

constexpr const char* kKey = "sk-live-0123456789abcdef";

class CredentialsTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "Velsor";
  platform::KeyFileProtector protector{tmp / "keys"};
  FaultInjectingFileSystem fs;
  ManualClock clock;
  CredentialsStore store{dir, protector, fs, clock, 77};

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
  EXPECT_EQ(store.load().value(), c);
  ASSERT_TRUE(store.save(Credentials{}));
  EXPECT_EQ(protector.unprotect(slurp(store.file())).value(), "");
}

TEST_F(CredentialsTest, BlobOfAnotherUserIsRefusedAndLoggedWithoutTheKey) {
  platform::KeyFileProtector other(tmp / "other-keys");
  std::filesystem::create_directories(dir);
  std::ofstream(store.file(), std::ios::binary)
      << other.protect(std::string("doubao = \"") + kKey + "\"").value();
  auto r = store.load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, platform::kForeignBlobText);

  log::LogCapture logs;
  auto startup = load_credentials_at_startup(store);
  EXPECT_TRUE(startup.unreadable);
  EXPECT_EQ(startup.credentials, Credentials{});
  auto lines = logs.texts();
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
  EXPECT_EQ(store.load().value(), stored);
}

TEST_F(CredentialsTest, PlainDocumentRules) {
  put_plain(std::string("doubao = \"") + kKey + "\"\nextra = 1\n");
  auto c = store.load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->doubao, kKey);
  EXPECT_FALSE(c->qwen);
  ASSERT_TRUE(store.save(*c));
  EXPECT_EQ(protector.unprotect(slurp(store.file())).value(),
            std::string("doubao = \"") + kKey + "\"\n");

  for (std::string plain :
       {std::string("qwen = 12345678"), std::string("qwen = \"") + kKey, std::string("\xff = 1")}) {
    put_plain(plain);
    auto bad = store.load();
    ASSERT_FALSE(bad) << plain;
    EXPECT_EQ(bad.error().kind, IoErrorKind::invalid_data);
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
  EXPECT_EQ(temps, 3u);
}

}  // namespace
}  // namespace velsor::app
