#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account_fixture.hpp"
#include "velsor/account/run_context.hpp"
#include "velsor/account/service.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/api/control_ids.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/platform/file_system.hpp"
#include "velsor/test/readable_text.hpp"

namespace velsor::account {
namespace {

using namespace std::chrono_literals;
using testing::poison;
using testing::StoreFixture;

api::Profile profile_of(std::string user) {
  api::Profile p;
  p.user.id = std::move(user);
  return p;
}

void sign_in_as(const AccountService& service, const std::string& user) {
  auto s = service.state()->lock();
  s->generation += 1;
  s->profile = profile_of(user);
}

TEST(AccountState, FreshProcessIsStaleAndHandsOutNoToken) {
  StoreFixture f;
  auto service = f.service();
  EXPECT_TRUE(service.account_view_stale());
  EXPECT_EQ(service.valid_access_token(), std::nullopt);
  EXPECT_EQ(service.current_account_scope().error(), zh(texts::NoticeKind::sign_in_first));
  EXPECT_EQ(service.account_view(), std::nullopt);
}

TEST(AccountState, AccessTokenLifetimeKeepsA30SecondMargin) {
  struct Case {
    std::uint64_t expires_in;
    std::chrono::seconds valid_for;
  };
  for (const Case c : {Case{90, 60s}, Case{31, 1s}, Case{30, 0s}, Case{0, 0s}}) {
    StoreFixture f;
    auto service = f.service();
    ASSERT_TRUE(apply_token_response(service, {"access-1", "refresh-1", c.expires_in}));
    if (c.valid_for > 0s) {
      f.clock->advance(c.valid_for - 1ns);
      EXPECT_EQ(service.valid_access_token(), "access-1") << c.expires_in;
      f.clock->advance(1ns);
    }
    EXPECT_EQ(service.valid_access_token(), std::nullopt) << c.expires_in;
  }
}

// The monotonic clock stands still while the machine sleeps; the wall clock, like the
// service's, goes on. A token is handed out only while both say it still lives.
TEST(AccountState, AccessTokenExpiresByEitherClock) {
  struct Case {
    const char* what;
    std::chrono::seconds awake;   // both clocks
    std::chrono::seconds asleep;  // the wall clock alone; negative: set back by hand
    bool handed_out;
  };
  for (const Case c : {Case{"a short nap", 10s, 20s, true},
                       Case{"asleep past the token's life", 10s, 1h, false},
                       Case{"asleep up to the margin", 0s, 570s, false},
                       Case{"asleep just short of it", 0s, 569s, true},
                       Case{"wall clock set back, monotonic life over", 570s, -1h, false}}) {
    StoreFixture f;
    auto service = f.service();
    ASSERT_TRUE(apply_token_response(service, {"a", "r", 600}));
    sign_in_as(service, "u1");
    const auto scope = *service.current_account_scope();
    service.state()->lock()->client_events_enabled = true;
    f.clock->advance(c.awake);
    f.clock->set_wall(f.clock->wall_now() + c.asleep);
    EXPECT_EQ(service.valid_access_token().has_value(), c.handed_out) << c.what;
    auto s = service.state()->lock();
    const auto scoped = scoped_access_token(*s, scope, f.clock->now(), f.clock->wall_now());
    EXPECT_EQ(std::holds_alternative<std::string>(scoped), c.handed_out) << c.what;
  }
}

TEST(AccountState, HugeLifetimeDoesNotOverflow) {
  StoreFixture f;
  auto service = f.service();
  ASSERT_TRUE(apply_token_response(service, {"a", "r", UINT64_MAX}));
  f.clock->advance(std::chrono::hours(24 * 365));
  EXPECT_EQ(service.valid_access_token(), "a");
}

TEST(AccountState, NoTokenWhileAWriteIsPendingOrASignOutIsIncomplete) {
  StoreFixture f;
  auto service = f.service();
  f.protector->fail_protect(true);
  EXPECT_FALSE(apply_token_response(service, {"a", "r", 600}));
  EXPECT_EQ(service.valid_access_token(), std::nullopt);
  EXPECT_TRUE(service.account_view_stale());

  f.protector->fail_protect(false);
  f.clock->advance(kStoreRetryAfter);
  ASSERT_TRUE(persist_refresh_token(service));
  EXPECT_EQ(service.valid_access_token(), "a");
  service.state()->lock()->sign_out_incomplete = true;
  EXPECT_EQ(service.valid_access_token(), std::nullopt);
}

TEST(AccountState, ForgettingAReplacedTokenKeepsTheNewerOne) {
  StoreFixture f;
  auto service = f.service();
  ASSERT_TRUE(apply_token_response(service, {"new", "r", 600}));
  ASSERT_TRUE(service.forget_access_token("old"));
  EXPECT_EQ(service.valid_access_token(), "new");
  ASSERT_TRUE(service.forget_access_token("new"));
  EXPECT_EQ(service.valid_access_token(), std::nullopt);
}

TEST(AccountState, ScopeGoesStaleWithTheGeneration) {
  StoreFixture f;
  auto service = f.service();
  sign_in_as(service, "u1");
  auto scope = *service.current_account_scope();
  EXPECT_TRUE(service.ensure_same_account(scope));
  sign_in_as(service, "u1");  // the same user again, a new generation
  EXPECT_EQ(service.ensure_same_account(scope).error(),
            zh(texts::NoticeKind::binding_account_switched));
}

TEST(AccountState, ScopedTokenNeedsClientEvents) {
  StoreFixture f;
  auto service = f.service();
  ASSERT_TRUE(apply_token_response(service, {"a", "r", 600}));
  sign_in_as(service, "u1");
  const auto scope = *service.current_account_scope();
  {
    auto s = service.state()->lock();
    EXPECT_EQ(
        std::get<ScopedToken>(scoped_access_token(*s, scope, f.clock->now(), f.clock->wall_now())),
        ScopedToken::account_changed);
    s->client_events_enabled = true;
    EXPECT_EQ(
        std::get<std::string>(scoped_access_token(*s, scope, f.clock->now(), f.clock->wall_now())),
        "a");
    s->access_expires_at = f.clock->now();
    EXPECT_EQ(
        std::get<ScopedToken>(scoped_access_token(*s, scope, f.clock->now(), f.clock->wall_now())),
        ScopedToken::no_valid_token);
  }
}

TEST(AccountState, PoisonedLockIsReportedEverywhere) {
  StoreFixture f;
  auto service = f.service();
  sign_in_as(service, "u1");
  auto scope = *service.current_account_scope();
  poison(service);
  EXPECT_EQ(service.current_account_scope().error(),
            zh(texts::NoticeKind::account_state_unavailable));
  EXPECT_EQ(service.ensure_same_account(scope).error(),
            zh(texts::NoticeKind::account_state_unavailable));
  EXPECT_EQ(service.account_view(), std::nullopt);
  EXPECT_FALSE(service.account_view_stale());
  EXPECT_EQ(service.forget_access_token("x").error(),
            zh(texts::NoticeKind::account_state_unavailable));
  EXPECT_EQ(load_refresh_token(service).error(), zh(texts::NoticeKind::account_state_unavailable));
}

TEST(RunContext, ScenesAndModesThatMayRun) {
  StoreFixture f;
  auto service = f.service();
  struct Case {
    std::string_view scene, mode;
    bool signed_in;
    std::string outcome;  // "ok" or the error
  } cases[] = {
      {"venue", "personal", true, "ok"},
      {"meeting", "personal", true, "ok"},
      {"venue", "managed", true, "ok"},
      {"meeting", "managed", true, zh(texts::NoticeKind::translation_mode_invalid)},
      {"Venue", "personal", true, zh(texts::NoticeKind::translation_mode_invalid)},
      {"venue", "", true, zh(texts::NoticeKind::translation_mode_invalid)},
      {"", "personal", true, zh(texts::NoticeKind::translation_mode_invalid)},
      // The mode is checked before the account.
      {"meeting", "managed", false, zh(texts::NoticeKind::translation_mode_invalid)},
      {"venue", "managed", false, zh(texts::NoticeKind::sign_in_first)},
      {"meeting", "personal", false, zh(texts::NoticeKind::sign_in_first)},
  };
  for (const auto& c : cases) {
    {
      auto s = service.state()->lock();
      s->profile.reset();
    }
    if (c.signed_in) sign_in_as(service, "u1");
    auto got = open_run_context(service, c.scene, c.mode);
    EXPECT_EQ(got ? std::string("ok") : failure_text(got.error()), c.outcome)
        << c.scene << " " << c.mode;
    if (got) {
      EXPECT_EQ(got->scene, c.scene);
      EXPECT_EQ(got->access_mode, c.mode);
      EXPECT_EQ(got->scope, *service.current_account_scope());
    }
  }
}

TEST(RunContext, RandomIdAndSharedParts) {
  StoreFixture f;
  auto service = f.service();
  sign_in_as(service, "u1");
  auto a = *open_run_context(service, "venue", "managed");
  auto b = *open_run_context(service, "venue", "managed");
  for (const auto& id : {a.context_id, b.context_id}) {
    EXPECT_EQ(id.size(), 43u);
    EXPECT_EQ(
        id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << id;
  }
  EXPECT_NE(a.context_id, b.context_id);
  // A venue's context id is its managed run's venue session id, an opaque id to the service:
  // about one plain draw in 32 begins with "-" or "_", which the run's creation would refuse.
  for (int i = 0; i < 2000; ++i) {
    const auto id = open_run_context(service, "venue", "managed")->context_id;
    ASSERT_TRUE(api::parse_opaque_session_media_id(id)) << id;
  }
  // A copy shares the stop flag, the lock and the change notice; another context shares none.
  auto copy = a;
  copy.stopped->store(true);
  EXPECT_TRUE(a.stopped->load());
  EXPECT_FALSE(b.stopped->load());
  auto watcher = a.changed->subscribe();
  copy.changed->send(1);
  EXPECT_TRUE(watcher.try_changed());
  EXPECT_EQ(copy.lock, a.lock);
  EXPECT_NE(b.lock, a.lock);
  // The copy of the handle shares the account state.
  sign_in_as(service, "u2");
  EXPECT_EQ(a.account.ensure_same_account(a.scope).error(),
            zh(texts::NoticeKind::binding_account_switched));
}

TEST(SignInStore, RoundTripThroughTheProtector) {
  StoreFixture f;
  ASSERT_TRUE(f.store->save("refresh-secret"));
  EXPECT_EQ(**f.store->load(), "refresh-secret");
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / kSignInStoreTempFile));
  // The file holds the protected form, never the token itself.
  std::ifstream in(f.file(), std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(raw.find("refresh-secret"), std::string::npos);
  ASSERT_TRUE(f.store->clear());
  EXPECT_EQ(*f.store->load(), std::nullopt);
  EXPECT_TRUE(f.store->clear());  // already gone
}

TEST(SignInStore, MissingFileLoadsAsSignedOut) {
  StoreFixture f;
  auto service = f.service();
  ASSERT_TRUE(load_refresh_token(service));
  auto s = service.state()->lock();
  EXPECT_FALSE(s->store_load_pending);
  EXPECT_EQ(s->refresh_token, std::nullopt);
}

TEST(SignInStore, DamagedContentIsReported) {
  StoreFixture f;
  auto blob = f.protector->protect("\xff\xfe");
  f.write_raw(*blob);
  EXPECT_EQ(f.store->load().error(), zh(texts::NoticeKind::store_damaged));
}

// A keyring that withholds the key (locked after a reboot, or out of reach) is named as such
// to the person, in the window's language, when the saved sign-in is read and when a new one is
// saved; nothing of the file changes.
TEST(SignInStore, AKeyWithheldByTheKeyringIsSaidAsSuch) {
  const std::vector<std::pair<platform::IoErrorKind, texts::NoticeKind>> cases{
      {platform::IoErrorKind::keyring_locked, texts::NoticeKind::keys_locked},
      {platform::IoErrorKind::keyring_unavailable, texts::NoticeKind::keyring_unreachable},
  };
  for (const auto& [withheld, said] : cases) {
    SCOPED_TRACE(texts::log_text(texts::Notice(said)));
    StoreFixture f;
    const auto saved = *f.protector->protect("r1");
    f.write_raw(saved);
    f.protector->withhold_key(withheld);
    auto loaded = f.store->load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().notice().kind(), said);
    auto stored = f.store->save("r2");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().notice().kind(), said);
    std::ifstream in(f.file(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              saved);
  }
}

// A save or a load that fails on a locked keyring, a full disk or a refused permission is told
// in the window's language from the failure's kind: which step failed on which file and what it
// means, never the log's English text, which the log keeps.
TEST(SignInStore, AFailedSaveOrLoadIsToldInTheWindowsLanguage) {
  using platform::FsStep;
  using platform::IoError;
  using platform::IoErrorKind;
  struct Case {
    const char* name;
    bool save;
    std::optional<FsStep> step;  // none: the keyring withholds the key
    IoErrorKind kind;
    std::string log;
    std::string chinese;  // {file}: the store's file (of a save, the document being saved)
    std::string english;
  };
  const std::string locked_zh = texts::render(texts::Notice(texts::NoticeKind::keys_locked), false);
  const std::string locked_en = texts::render(texts::Notice(texts::NoticeKind::keys_locked), true);
  const Case cases[] = {
      {"save, locked keyring", true, {}, IoErrorKind::keyring_locked, {}, locked_zh, locked_en},
      {"load, locked keyring", false, {}, IoErrorKind::keyring_locked, {}, locked_zh, locked_en},
      {"save, full disk",
       true,
       FsStep::write,
       IoErrorKind::storage_full,
       "write: No space left on device",
       "无法写入 {file}：磁盘已满",
       "Could not write {file}: The disk is full"},
      {"load, full disk",
       false,
       FsStep::read,
       IoErrorKind::storage_full,
       "read: No space left on device",
       "无法读取 {file}：磁盘已满",
       "Could not read {file}: The disk is full"},
      {"save, permission refused",
       true,
       FsStep::open_write,
       IoErrorKind::permission_denied,
       "create: Permission denied",
       "无法写入 {file}：没有访问权限",
       "Could not write {file}: Access is denied"},
      {"load, permission refused",
       false,
       FsStep::read,
       IoErrorKind::permission_denied,
       "read: Permission denied",
       "无法读取 {file}：没有访问权限",
       "Could not read {file}: Access is denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    platform::FaultInjectingFileSystem files;
    const SignInStore store(f.dir.path(), f.protector, files);
    ASSERT_TRUE(store.save("r1"));
    if (c.step) {
      files.fail(*c.step, IoError{c.kind, c.log});
    } else {
      f.protector->withhold_key(c.kind);
    }
    const AccountError error = c.save ? store.save("r2").error() : store.load().error();
    const auto shown = [&](std::string text) {
      const std::string hole = "{file}";
      if (const auto at = text.find(hole); at != std::string::npos)
        text.replace(at, hole.size(), store.path().string());
      return text;
    };
    const std::string chinese = texts::render(error.notice(), false);
    const std::string english = texts::render(error.notice(), true);
    EXPECT_EQ(chinese, shown(c.chinese));
    EXPECT_EQ(english, shown(c.english));
    EXPECT_FALSE(test::has_chinese(english)) << english;
    EXPECT_FALSE(test::has_english_sentence(chinese)) << chinese;
    if (c.step) {
      // The log keeps the file layer's own words, which no window shows.
      EXPECT_EQ(error.log_text(), c.log);
      ASSERT_TRUE(error.io_error());
      EXPECT_EQ(error.io_error()->kind, c.kind);
      EXPECT_EQ(chinese.find(c.log), std::string::npos);
      EXPECT_EQ(english.find(c.log), std::string::npos);
    }
  }
}

// An environment that names no base folder for the settings is told as such, in either
// language, before the account service is set up.
TEST(AccountServiceSetUp, AnEnvironmentWithoutASettingsFolderIsToldAsSuch) {
  const auto service = init_account_service(MapEnv{}, {});
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error().notice().kind(), texts::NoticeKind::settings_folder_unknown);
  EXPECT_FALSE(test::has_english_sentence(texts::render(service.error().notice(), false)));
}

TEST(SignInStore, AFailureIsServedFor30SecondsWithoutTouchingTheFile) {
  StoreFixture f;
  auto service = f.service();
  f.write_raw(*f.protector->protect("r1"));
  f.protector->set_key(2);  // another user's file
  const auto first = load_refresh_token(service);
  ASSERT_FALSE(first);
  f.protector->set_key(1);  // readable again, but within the window the file is not read
  f.clock->advance(29s);
  EXPECT_EQ(load_refresh_token(service).error(), first.error());
  EXPECT_TRUE(service.state()->lock()->store_load_pending);
  f.clock->advance(1s);
  ASSERT_TRUE(load_refresh_token(service));
  EXPECT_EQ(service.state()->lock()->refresh_token, "r1");
}

TEST(SignInStore, FailedRenameKeepsTheOldFile) {
  StoreFixture f;
  // A folder where the file should be: the rename cannot replace it.
  std::filesystem::create_directories(f.file() / "x");
  EXPECT_FALSE(f.store->save("r2"));
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / kSignInStoreTempFile));
  EXPECT_TRUE(std::filesystem::is_directory(f.file()));
}

TEST(SignInStore, TheFileIsTheUsersAloneAndAPlantedLinkIsNeverWrittenThrough) {
  StoreFixture f;
  // The folder does not exist yet: the save makes it, private to the user.
  const auto folder = f.dir.path() / "Velsor";
  SignInStore store(folder, f.protector);
  ::umask(022);
  // A link at the temporary name to a file of someone else's.
  const auto victim = f.dir.path() / "victim";
  std::ofstream(victim) << "untouched";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(victim, folder / kSignInStoreTempFile);
  ASSERT_TRUE(store.save("refresh-secret"));
  EXPECT_EQ(**store.load(), "refresh-secret");
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
  struct stat info {};
  ASSERT_EQ(::stat(store.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600U);

  SignInStore fresh(f.dir.path() / "new" / "folder", f.protector);
  ASSERT_TRUE(fresh.save("r"));
  ASSERT_EQ(::stat((f.dir.path() / "new" / "folder").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700U);
}

TEST(SignInStore, OnlyARegularFileIsReadAndAFailureCarriesTheSystemsText) {
  StoreFixture f;
  // A FIFO without a writer would block a plain read for good.
  ASSERT_EQ(::mkfifo(f.file().c_str(), 0600), 0);
  auto fifo = f.store->load();
  ASSERT_FALSE(fifo);
  EXPECT_NE(failure_text(fifo.error()).find(f.file().string()), std::string::npos)
      << failure_text(fifo.error());
  std::filesystem::remove(f.file());
  std::filesystem::create_directories(f.file());
  auto folder = f.store->load();
  ASSERT_FALSE(folder);
  EXPECT_NE(failure_text(folder.error()).find(f.file().string()), std::string::npos)
      << failure_text(folder.error());
  EXPECT_EQ(failure_text(folder.error()).find("cannot be read"), std::string::npos)
      << failure_text(folder.error());
}

TEST(SignInStore, PersistKeepsANewerTokenPending) {
  StoreFixture f;
  auto service = f.service();
  ASSERT_TRUE(apply_token_response(service, {"a", "r1", 600}));
  EXPECT_FALSE(service.state()->lock()->refresh_persist_pending);
  EXPECT_EQ(**f.store->load(), "r1");
  EXPECT_TRUE(verify_stored_refresh_token(service, "r1"));
  EXPECT_EQ(verify_stored_refresh_token(service, "r0").error(),
            zh(texts::NoticeKind::account_state_unavailable));
  // The mismatch is remembered too.
  EXPECT_EQ(verify_stored_refresh_token(service, "r1").error(),
            zh(texts::NoticeKind::account_state_unavailable));
}

}  // namespace
}  // namespace velsor::account
