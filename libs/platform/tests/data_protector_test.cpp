#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "velsor/platform/data_protector.hpp"
#include "velsor/test/temp_dir.hpp"

namespace velsor::platform {
namespace {

const std::string kSecret = "doubao = \"sk-THIS-IS-A-SECRET-0123456789\"\n";

TEST(KeyFileProtector, RoundTripsAndHidesThePlainText) {
  test::TempDir dir;
  KeyFileProtector p(dir / "keys");
  auto blob = p.protect(kSecret);
  ASSERT_TRUE(blob) << blob.error().message;
  EXPECT_EQ(blob->find("sk-THIS-IS-A-SECRET"), std::string::npos);
  EXPECT_EQ(blob->find("doubao"), std::string::npos);
  // A second protector over the same key folder (a later run) opens it.
  KeyFileProtector later(dir / "keys");
  auto plain = later.unprotect(*blob);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, kSecret);
  // Two protections of the same text differ (fresh nonce).
  EXPECT_NE(*p.protect(kSecret), *blob);
  auto empty = p.protect("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(p.unprotect(*empty).value(), "");
}

TEST(KeyFileProtector, KeyFileIsPrivate) {
  test::TempDir dir;
  // The program's folder above the key folder is made private too.
  KeyFileProtector p(dir / "velsor" / "keys");
  ASSERT_TRUE(p.protect("x"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "velsor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "velsor" / "keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(p.key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST(KeyFileProtector, RefusesBlobOfAnotherKeyOrDamaged) {
  test::TempDir dir;
  KeyFileProtector mine(dir / "mine");
  KeyFileProtector theirs(dir / "theirs");
  auto blob = theirs.protect(kSecret);
  ASSERT_TRUE(blob);
  auto r = mine.unprotect(*blob);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data);
  EXPECT_EQ(r.error().message, kForeignBlobText);

  auto own = mine.protect(kSecret).value();
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, own.size() / 2, own.size() - 1}) {
    std::string damaged = own;
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    auto d = mine.unprotect(damaged);
    ASSERT_FALSE(d) << at;
    EXPECT_EQ(d.error().message, kForeignBlobText);
  }
  EXPECT_FALSE(mine.unprotect(own.substr(0, 10)));
}

TEST(KeyFileProtector, RefusesKeyFileOpenToOthers) {
  test::TempDir dir;
  KeyFileProtector first(dir / "keys");
  ASSERT_TRUE(first.protect("x"));
  ASSERT_EQ(::chmod(first.key_file().c_str(), 0644), 0);
  KeyFileProtector second(dir / "keys");
  auto r = second.protect("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::permission_denied);
}

TEST(FakeDataProtector, AnotherKeyIsRefusedLikeTheRealOne) {
  FakeDataProtector a(1), b(2);
  auto blob = a.protect(kSecret).value();
  EXPECT_EQ(a.unprotect(blob).value(), kSecret);
  EXPECT_EQ(blob.find("SECRET"), std::string::npos);
  auto r = b.unprotect(blob);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kForeignBlobText);
  a.fail_protect(true);
  EXPECT_FALSE(a.protect("x"));
}

TEST(UserKeyDir, FollowsDataHomeThenHome) {
  EXPECT_EQ(user_key_dir(MapEnv{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}).value(),
            "/d/velsor/protect");
  EXPECT_EQ(user_key_dir(MapEnv{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}).value(),
            "/h/.local/share/velsor/protect");
  EXPECT_FALSE(user_key_dir(MapEnv{}));
  // A relative data home is not one: the key would be looked up under whatever folder the
  // program was started from, and a start from another folder would make a new key.
  EXPECT_EQ(user_key_dir(MapEnv{{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}}).value(),
            "/h/.local/share/velsor/protect");
  EXPECT_FALSE(user_key_dir(MapEnv{{"XDG_DATA_HOME", "data"}}));
}

}  // namespace
}  // namespace velsor::platform
