// The user's protector on a real Secret Service (GNOME Keyring on a private session bus) and
// without one: where the key lives, how a key file moves into the keyring, and the bad states
// that must lose nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "linux/key_file.hpp"
#include "velsor/core/log.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/platform/keyring.hpp"
#include "velsor/test/files.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/testing/test_keyring.hpp"

namespace velsor::platform {
namespace {

namespace fs = std::filesystem;
using velsor::testing::TestKeyring;

const std::string kKeys = "doubao = \"sk-THE-SAVED-KEY\"\n";
const std::string kToken = "refresh-token-of-the-sign-in";

// The key of an earlier start as the keyring keeps it.
std::string as_hex(std::string_view key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : key) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::vector<std::string> keyring_lines(const log::LogCapture& capture) {
  return capture.texts_starting_with("VELSOR_KEYRING");
}

// The real item, with faults a test arms: a failed store, a failed or different read-back.
class FaultyItem final : public KeyringItem {
 public:
  explicit FaultyItem(std::unique_ptr<KeyringItem> inner) : inner_(std::move(inner)) {}

  bool fail_store = false;
  bool fail_read_back = false;
  std::optional<std::string> read_back;

  IoResult<KeyringLookup> lookup() override {
    ++lookups_;
    if (lookups_ > 1 && fail_read_back) return io_fail(IoErrorKind::other, "bus gone");
    if (lookups_ > 1 && read_back) return KeyringLookup{KeyringLookup::Outcome::found, *read_back};
    return inner_->lookup();
  }
  IoResult<bool> store(std::string_view secret) override {
    if (fail_store) return io_fail(IoErrorKind::other, "store refused");
    return inner_->store(secret);
  }
  IoResult<void> remove() override { return inner_->remove(); }

 private:
  std::unique_ptr<KeyringItem> inner_;
  int lookups_ = 0;
};

// While it lives the process has no session bus: neither variable that names one is set.
class WithoutSessionBus {
 public:
  WithoutSessionBus() {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~WithoutSessionBus() {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  WithoutSessionBus(const WithoutSessionBus&) = delete;
  WithoutSessionBus& operator=(const WithoutSessionBus&) = delete;

 private:
  static constexpr const char* kNames[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

class UserKey : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(settings_); }

  // The Secret Service of the process's session bus, as the program connects to it.
  UserDataProtector::ConnectKeyring session() {
    return [folder = key_dir_] { return connect_keyring(folder); };
  }

  std::unique_ptr<UserDataProtector> start(UserDataProtector::ConnectKeyring connect,
                                           FileSystem& fs = real_file_system()) {
    return std::make_unique<UserDataProtector>(key_dir_, settings_, std::move(connect), fs, clock_);
  }

  std::unique_ptr<TestKeyring> keyring() {
    auto started = TestKeyring::start();
    EXPECT_TRUE(started.has_value()) << started.error();
    return started ? std::move(*started) : nullptr;
  }

  // What a start of an earlier version left: the key file and the two protected documents made
  // under it. Returns the key.
  std::string earlier_version() {
    KeyFileProtector old(key_dir_);
    test::put(credentials(), old.protect(kKeys).value());
    test::put(sign_in(), old.protect(kToken).value());
    return test::slurp(key_file());
  }

  // Every file of the key folder and the settings folder with its bytes (the lock file, which
  // any start makes, left out).
  std::map<fs::path, std::string> files() const {
    std::map<fs::path, std::string> all;
    for (const auto& root : {key_dir_, settings_}) {
      if (!fs::exists(root)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().filename() != kKeyLockFileName) {
          all[entry.path()] = test::slurp(entry.path());
        }
      }
    }
    return all;
  }

  // The two documents open under `p` with what was saved in them.
  static void expect_opens(UserDataProtector& p, const fs::path& credentials,
                           const fs::path& sign_in) {
    auto keys = p.unprotect(test::slurp(credentials));
    ASSERT_TRUE(keys) << keys.error().message;
    EXPECT_EQ(*keys, kKeys);
    auto token = p.unprotect(test::slurp(sign_in));
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, kToken);
  }

  // Saves both documents under `p`, as the key dialog and the sign-in do.
  void save_with(UserDataProtector& p) {
    test::put(credentials(), p.protect(kKeys).value());
    test::put(sign_in(), p.protect(kToken).value());
  }

  fs::path key_file() const { return key_dir_ / "user.key"; }
  fs::path note() const { return key_dir_ / kKeyringNoteFileName; }
  fs::path credentials() const { return settings_ / "credentials.dpapi"; }
  fs::path sign_in() const { return settings_ / "auth.dpapi"; }

  test::TempDir dir_;
  fs::path key_dir_ = dir_ / "data" / "velsor" / "protect";
  fs::path settings_ = dir_ / "config";
  // 2023-11-14 22:13:20 UTC; the dated names below are in local time.
  ManualClock clock_;
};

// ---- without a Secret Service ----

TEST_F(UserKey, WithoutASecretServiceTheKeyFileWorksAsBeforeAndIsSaidOnce) {
  auto bus_only = TestKeyring::start_without_service();
  ASSERT_TRUE(bus_only) << bus_only.error();
  struct Case {
    const char* what;
    bool bus;
    const char* said;
  };
  const Case cases[] = {
      {"no session bus", false, "VELSOR_KEYRING no session bus; "},
      {"a bus without a Secret Service",
       true,
       "VELSOR_KEYRING no Secret Service on the session bus; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<WithoutSessionBus> no_bus;
    if (!c.bus) no_bus.emplace();
    fs::remove_all(key_dir_);
    const std::string old_key = earlier_version();
    log::LogCapture capture;
    auto p = start(session());
    EXPECT_EQ(p->status().place, KeyPlace::key_file);
    EXPECT_TRUE(p->status().no_secret_service);
    EXPECT_EQ(p->status().key_file, key_file());
    expect_opens(*p, credentials(), sign_in());
    EXPECT_EQ(test::slurp(key_file()), old_key);
    EXPECT_FALSE(fs::exists(note()));
    const auto lines = keyring_lines(capture);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with(c.said)) << lines[0];
    EXPECT_NE(lines[0].find(key_file().string()), std::string::npos) << lines[0];
  }
  // Nothing was started on the bus to find a keyring.
  EXPECT_FALSE((*bus_only)->items().has_value());
}

TEST_F(UserKey, WithoutASecretServiceAFirstStartMakesTheKeyFile) {
  const WithoutSessionBus no_bus;
  auto p = start(session());
  auto blob = p->protect(kKeys);
  ASSERT_TRUE(blob) << blob.error().message;
  EXPECT_EQ(test::slurp(key_file()).size(), 32u);
  EXPECT_EQ(test::permission_bits(key_file()), 0600u);
  EXPECT_EQ(start(session())->unprotect(*blob).value(), kKeys);
}

// ---- with a Secret Service ----

TEST_F(UserKey, AFirstStartKeepsANewKeyInTheKeyringAndNoKeyFile) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  log::LogCapture capture;
  auto first = start(session());
  ASSERT_EQ(first->status().place, KeyPlace::keyring);
  save_with(*first);
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_TRUE(fs::exists(note()));
  auto items = ring->items();
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].label, "Velsor data protection key");
  EXPECT_EQ((*items)[0].folder, key_dir_.string());
  EXPECT_EQ((*items)[0].secret.size(), 64u);
  EXPECT_EQ(keyring_lines(capture),
            std::vector<std::string>{
                "VELSOR_KEYRING made a new data-protection key in the Secret Service"});
  // The next start finds the key again and says nothing.
  capture.clear();
  auto next = start(session());
  expect_opens(*next, credentials(), sign_in());
  EXPECT_EQ(next->status().place, KeyPlace::keyring);
  EXPECT_TRUE(keyring_lines(capture).empty());
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(UserKey, AnEarlierKeyFileMovesIntoTheKeyringAndIsRemoved) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  const std::string old_key = earlier_version();
  log::LogCapture capture;
  auto p = start(session());
  ASSERT_EQ(p->status().place, KeyPlace::keyring);
  expect_opens(*p, credentials(), sign_in());
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_TRUE(fs::exists(note()));
  auto items = ring->items();
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].secret, as_hex(old_key));
  EXPECT_EQ(keyring_lines(capture),
            std::vector<std::string>{"VELSOR_KEYRING moved the data-protection key from " +
                                     key_file().string() + " into the Secret Service"});
  // A restart opens what the earlier version saved.
  expect_opens(*start(session()), credentials(), sign_in());
}

TEST_F(UserKey, AMoveThatFailsAtAnyStepLeavesEverythingAsItWas) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  struct Case {
    const char* what;
    std::function<void(FaultyItem&, FaultInjectingFileSystem&)> arm;
    const char* reason;
  };
  const Case cases[] = {
      {"the store fails",
       [](FaultyItem& i, FaultInjectingFileSystem&) { i.fail_store = true; },
       "store refused"},
      {"the read-back fails",
       [](FaultyItem& i, FaultInjectingFileSystem&) { i.fail_read_back = true; },
       "bus gone"},
      {"the key read back differs",
       [](FaultyItem& i, FaultInjectingFileSystem&) { i.read_back = std::string(64, 'a'); },
       "the key read back differs"},
      {"the note cannot be written",
       [](FaultyItem&, FaultInjectingFileSystem& f) {
         f.fail(FsStep::open_write, IoError{IoErrorKind::storage_full, "disk full"});
       },
       "the note could not be written"},
      {"the key file cannot be removed",
       [](FaultyItem&, FaultInjectingFileSystem& f) {
         f.fail(FsStep::remove, IoError{IoErrorKind::permission_denied, "read-only"});
       },
       "the key file could not be removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(key_dir_);
    const std::string old_key = earlier_version();
    const auto before = files();
    FaultInjectingFileSystem faults;
    FaultyItem* armed = nullptr;
    auto connect = [&]() -> KeyringConnection {
      auto real = connect_keyring(key_dir_);
      if (!real) return real;
      auto item = std::make_unique<FaultyItem>(std::move(*real));
      armed = item.get();
      c.arm(*item, faults);
      return item;
    };
    log::LogCapture capture;
    auto p = start(connect, faults);
    EXPECT_EQ(p->status().place, KeyPlace::key_file);
    EXPECT_FALSE(p->status().no_secret_service);
    EXPECT_NE(armed, nullptr);
    EXPECT_EQ(files(), before);
    auto items = ring->items();
    ASSERT_TRUE(items) << items.error();
    EXPECT_TRUE(items->empty());
    expect_opens(*p, credentials(), sign_in());
    const auto lines = keyring_lines(capture);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              "VELSOR_KEYRING could not move the data-protection key into the Secret Service (" +
                  std::string(c.reason) + "); the key file " + key_file().string() +
                  " stays in use");
    // The next start, without the fault, moves it.
    auto next = start(session());
    EXPECT_EQ(next->status().place, KeyPlace::keyring);
    EXPECT_FALSE(fs::exists(key_file()));
    ASSERT_TRUE(ring->remove_items());
    EXPECT_EQ(old_key.size(), 32u);
  }
}

TEST_F(UserKey, AKeyFileThatOpensNoneOfTheFilesStaysWhereItIs) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  earlier_version();
  // The documents were made under another key (copied from another account).
  KeyFileProtector other(dir_ / "other");
  test::put(credentials(), other.protect(kKeys).value());
  test::put(sign_in(), other.protect(kToken).value());
  const auto before = files();
  auto p = start(session());
  EXPECT_EQ(p->status().place, KeyPlace::key_file);
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(ring->items().value().empty());
}

// How the keyring came to be locked: locked in a daemon that loaded it unlocked (a screen lock),
// where its items still show their attributes, or loaded locked when its daemon started (a log-in
// that did not unlock it), where they show only hashed attributes under a generic schema's name.
enum class LockedBy { lock_in_daemon, daemon_start };

// A start saved both documents under a key in the keyring, which was then locked.
class LockedKeyring : public UserKey, public ::testing::WithParamInterface<LockedBy> {
 protected:
  void SetUp() override {
    UserKey::SetUp();
    ring_ = keyring();
    ASSERT_TRUE(ring_);
    save_with(*start(session()));
    ASSERT_TRUE(GetParam() == LockedBy::lock_in_daemon ? ring_->lock()
                                                       : ring_->start_service_locked())
        << ring_->log();
    before_ = files();
  }

  std::unique_ptr<TestKeyring> ring_;
  // The files once the keyring was locked.
  std::map<fs::path, std::string> before_;
};

TEST_P(LockedKeyring, WhosePromptIsDismissedOpensNothingAndChangesNothing) {
  log::LogCapture capture;
  // No prompter runs on the test's bus: the unlock prompt is dismissed.
  auto p = start(session());
  EXPECT_EQ(p->status().place, KeyPlace::locked);
  EXPECT_TRUE(p->status().set_aside.empty());
  for (auto result : {p->unprotect(test::slurp(credentials())), p->protect("")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoErrorKind::keyring_locked);
    EXPECT_EQ(result.error().message, kKeyringLockedText);
  }
  // Nothing set aside, no key file, no note or document touched.
  EXPECT_EQ(files(), before_);
  EXPECT_FALSE(fs::exists(key_file()));
  const auto lines = keyring_lines(capture);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("stayed locked"), std::string::npos) << lines[0];
  // Unlocked at the desktop's prompt, the next start opens the saved data with the same key.
  ASSERT_TRUE(ring_->unlock()) << ring_->log();
  auto unlocked = start(session());
  EXPECT_EQ(unlocked->status().place, KeyPlace::keyring);
  expect_opens(*unlocked, credentials(), sign_in());
  EXPECT_EQ(files(), before_);
  EXPECT_EQ(ring_->items().value().size(), 1u);
}

// The keyring unlocked while the program runs: asked again, the same protector has the key and
// opens what was saved before; asked while it is still locked, it opens nothing, writes nothing
// and asks the keyring each time; once it has the key, the keyring is not asked again.
TEST_P(LockedKeyring, UnlockedWhileTheProgramRunsIsHadWhenAskedAgain) {
  int connections = 0;
  auto p = start([&connections, inner = session()] {
    ++connections;
    return inner();
  });
  ASSERT_EQ(p->status().place, KeyPlace::locked);
  EXPECT_EQ(p->ask_again().place, KeyPlace::locked);
  EXPECT_EQ(p->status().place, KeyPlace::locked);
  EXPECT_EQ(connections, 2);
  auto refused = p->protect(kKeys);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::keyring_locked);
  EXPECT_EQ(files(), before_);
  EXPECT_FALSE(fs::exists(key_file()));

  ASSERT_TRUE(ring_->unlock()) << ring_->log();
  // Unlocked at the desktop, the protector does not know it until it is asked.
  EXPECT_FALSE(p->unprotect(test::slurp(credentials())));
  const KeyStatus had = p->ask_again();
  EXPECT_EQ(had.place, KeyPlace::keyring);
  EXPECT_TRUE(had.set_aside.empty());
  EXPECT_EQ(p->status().place, KeyPlace::keyring);
  expect_opens(*p, credentials(), sign_in());
  EXPECT_EQ(files(), before_);
  EXPECT_EQ(ring_->items().value().size(), 1u);
  EXPECT_EQ(p->ask_again().place, KeyPlace::keyring);
  EXPECT_EQ(connections, 3);
  // What it saves from now on opens on the next start.
  save_with(*p);
  expect_opens(*start(session()), credentials(), sign_in());
}

INSTANTIATE_TEST_SUITE_P(UserKey, LockedKeyring,
                         ::testing::Values(LockedBy::lock_in_daemon, LockedBy::daemon_start),
                         [](const auto& info) {
                           return info.param == LockedBy::lock_in_daemon ? "LockedInItsDaemon"
                                                                         : "LoadedLocked";
                         });

TEST_F(UserKey, ALockedKeyringBeforeTheMoveKeepsTheKeyFileInUse) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  // An item of another folder, so that the login keyring exists, then locked.
  ASSERT_TRUE(ring->store("/elsewhere", std::string(64, 'b')));
  ASSERT_TRUE(ring->lock());
  earlier_version();
  const auto before = files();
  auto p = start(session());
  EXPECT_EQ(p->status().place, KeyPlace::key_file);
  expect_opens(*p, credentials(), sign_in());
  EXPECT_EQ(files(), before);
}

TEST_F(UserKey, AKeyRemovedFromTheKeyringSetsItsFilesAsideUnderDatedNames) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  save_with(*start(session()));
  const std::string saved_keys = test::slurp(credentials());
  const std::string saved_sign_in = test::slurp(sign_in());
  ASSERT_TRUE(ring->remove_items());
  // A file at the first dated name is never overwritten: the next name is taken.
  const auto taken = settings_ / set_aside_name("auth.dpapi", clock_.wall_now(), 1);
  test::put(taken, "an earlier copy");
  log::LogCapture capture;
  auto p = start(session());
  ASSERT_EQ(p->status().place, KeyPlace::keyring);
  const auto aside = p->status().set_aside;
  ASSERT_EQ(aside.size(), 2u);
  std::map<fs::path, fs::path> moved(aside.begin(), aside.end());
  const auto keys_aside = moved[credentials()];
  const auto sign_in_aside = moved[sign_in()];
  EXPECT_EQ(keys_aside, settings_ / set_aside_name("credentials.dpapi", clock_.wall_now(), 1));
  EXPECT_EQ(sign_in_aside, settings_ / set_aside_name("auth.dpapi", clock_.wall_now(), 2));
  EXPECT_EQ(test::slurp(keys_aside), saved_keys);
  EXPECT_EQ(test::slurp(sign_in_aside), saved_sign_in);
  EXPECT_EQ(test::slurp(taken), "an earlier copy");
  EXPECT_FALSE(fs::exists(credentials()));
  EXPECT_FALSE(fs::exists(sign_in()));
  // A new key, in the keyring.
  EXPECT_EQ(ring->items().value().size(), 1u);
  EXPECT_FALSE(p->unprotect(saved_keys));
  const auto lines = keyring_lines(capture);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(
      lines[0].starts_with("VELSOR_KEYRING the data-protection key is gone (its item was "
                           "removed from the keyring)"))
      << lines[0];
  EXPECT_NE(lines[0].find(keys_aside.filename().string()), std::string::npos);
  EXPECT_NE(lines[0].find(sign_in_aside.filename().string()), std::string::npos);
}

// What an earlier run left that took a locked keyring for a removed key: the documents kept
// aside under dated names and a key file of its own. The keyring's key opens the kept copies:
// the newest copy of each document goes back to its name, unless a file stands there again.
TEST_F(UserKey, FilesKeptAsideThatTheKeyOpensAreGivenBackOnceWhereNothingNewerStands) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  auto first = start(session());
  ASSERT_EQ(first->status().place, KeyPlace::keyring);
  const auto now = clock_.wall_now();
  const auto earlier = now - std::chrono::hours(30);
  auto aside = [&](const char* name, Clock::Wall::time_point at, int attempt = 1) {
    return settings_ / set_aside_name(name, at, attempt);
  };
  // credentials.dpapi was kept aside twice: the later copy (the name tried second) is the newer.
  test::put(aside("credentials.dpapi", earlier), first->protect("older keys").value());
  test::put(aside("credentials.dpapi", now), first->protect("not the newest").value());
  test::put(aside("credentials.dpapi", now, 2), first->protect(kKeys).value());
  // auth.dpapi was kept aside, then saved again since: the new one stays, the copy too.
  test::put(aside("auth.dpapi", now), first->protect("an older sign-in").value());
  test::put(sign_in(), first->protect(kToken).value());
  // A copy the key does not open, and one that is no document of ours, stay where they are.
  KeyFileProtector other(dir_ / "other");
  test::put(aside("history.dpapi", now), other.protect("someone else's").value());
  test::put(settings_ / set_aside_name("settings.toml", now, 1), first->protect("a").value());
  // The key file the mistaken run made.
  KeyFileProtector mistaken(key_dir_);
  ASSERT_TRUE(mistaken.protect("x"));
  first.reset();
  auto before = files();
  log::LogCapture capture;
  auto p = start(session());
  EXPECT_EQ(p->status().place, KeyPlace::keyring);
  auto expected = before;
  expected[credentials()] = expected[aside("credentials.dpapi", now, 2)];
  expected.erase(aside("credentials.dpapi", now, 2));
  EXPECT_EQ(files(), expected);
  expect_opens(*p, credentials(), sign_in());
  auto given = capture.texts_starting_with("VELSOR_KEYRING the data-protection key opens files");
  ASSERT_EQ(given.size(), 1u) << ::testing::PrintToString(keyring_lines(capture));
  EXPECT_EQ(given[0],
            "VELSOR_KEYRING the data-protection key opens files an earlier run kept aside; given "
            "back: " +
                aside("credentials.dpapi", now, 2).filename().string() + " as " +
                credentials().string());
  // Said once: the next start has nothing to give back.
  capture.clear();
  before = files();
  auto next = start(session());
  EXPECT_EQ(next->status().place, KeyPlace::keyring);
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(capture.texts_starting_with("VELSOR_KEYRING the data-protection key opens").empty());
}

TEST_F(UserKey, DatedNamesFollowTheLocalClock) {
  const auto at = Clock::Wall::from_time_t(1'700'000'000);
  std::tm local{};
  const std::time_t seconds = 1'700'000'000;
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  EXPECT_EQ(set_aside_name("auth.dpapi", at, 1), std::string("auth.dpapi.key-lost-") + stamp);
  EXPECT_EQ(set_aside_name("auth.dpapi", at, 3),
            std::string("auth.dpapi.key-lost-") + stamp + "-3");
}

// The keyring's daemon stopped is off the bus as the stop returns: a step after it finds no
// Secret Service, never the name the bus had still to let go. Stopped and started again a few
// times, as a day's lives do, each stop is seen at once.
TEST_F(UserKey, AStoppedKeyringIsOffTheBusAsTheStopReturns) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  constexpr int kStops = 20;
  for (int i = 0; i < kStops; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(ring->service_on_bus());
    ASSERT_TRUE(ring->stop_service()) << ring->log();
    EXPECT_FALSE(ring->service_on_bus());
    ASSERT_TRUE(ring->start_service()) << ring->log();
  }
}

TEST_F(UserKey, TheServiceGoingAwayLosesNothing) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  auto running = start(session());
  ASSERT_EQ(running->status().place, KeyPlace::keyring);
  ASSERT_TRUE(ring->stop_service()) << ring->log();
  // The running program keeps its key: saves go on and open.
  save_with(*running);
  expect_opens(*running, credentials(), sign_in());
  // A start while it is away neither makes a key file nor touches the files.
  const auto before = files();
  auto away = start(session());
  EXPECT_EQ(away->status().place, KeyPlace::unavailable);
  auto refused = away->protect(kKeys);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::keyring_unavailable);
  EXPECT_EQ(refused.error().message, kKeyringUnavailableText);
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(fs::exists(key_file()));
  // Back again, what was saved meanwhile opens; the copy that started while it was away has the
  // key once it asks again.
  ASSERT_TRUE(ring->start_service()) << ring->log();
  expect_opens(*start(session()), credentials(), sign_in());
  EXPECT_EQ(away->ask_again().place, KeyPlace::keyring);
  expect_opens(*away, credentials(), sign_in());
  EXPECT_FALSE(fs::exists(key_file()));
}

// The keyring locked while the program runs (a screen lock that locks it too): the program
// keeps the key it read at its start, so a renewed sign-in and a key typed meanwhile are
// saved and open, and the keyring is not asked again, which would show its unlock prompt over
// whatever the person does. A start while it is locked opens nothing; unlocked, it opens what
// was saved meanwhile.
TEST_F(UserKey, TheKeyringLockedWhileTheProgramRunsLosesNothing) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  int connections = 0;
  auto running = start([&connections, inner = session()] {
    ++connections;
    return inner();
  });
  ASSERT_EQ(running->status().place, KeyPlace::keyring);
  ASSERT_TRUE(ring->lock()) << ring->log();
  save_with(*running);
  expect_opens(*running, credentials(), sign_in());
  EXPECT_EQ(running->status().place, KeyPlace::keyring);
  EXPECT_EQ(connections, 1);
  const auto saved = files();
  EXPECT_EQ(start(session())->status().place, KeyPlace::locked);
  EXPECT_EQ(files(), saved);
  ASSERT_TRUE(ring->unlock()) << ring->log();
  expect_opens(*start(session()), credentials(), sign_in());
  EXPECT_FALSE(fs::exists(key_file()));
}

// Whether a process waits for the lock on the file `path` (a "->" line of /proc/locks).
bool someone_waits_for(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

TEST_F(UserKey, ASecondCopyStartingMeanwhileWaitsAndTakesTheFirstCopysKey) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  // The first copy holds the key folder's lock while it makes its key.
  ASSERT_TRUE(make_private_key_dir(key_dir_));
  const fs::path lock_file = key_dir_ / kKeyLockFileName;
  const int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto second = start(session());
  std::atomic<bool> done = false;
  std::thread starting([&] {
    (void)second->status();
    done = true;
  });
  const bool waited =
      test::wait_until([&] { return someone_waits_for(lock_file) || done; }, test::kGenerous);
  EXPECT_TRUE(waited);
  EXPECT_FALSE(done) << "the second copy did not wait for the lock";
  // Meanwhile the first copy stores its key and lets go.
  const std::string first_key(32, '\x5c');
  ASSERT_TRUE(ring->store(key_dir_.string(), as_hex(first_key)));
  ::close(held);
  starting.join();
  EXPECT_EQ(second->status().place, KeyPlace::keyring);
  auto items = ring->items();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].secret, as_hex(first_key));
  // What the second copy protects opens under the first copy's key.
  KeyFileProtector first_copy(dir_ / "first");
  ASSERT_TRUE(make_private_key_dir(dir_ / "first"));
  ASSERT_TRUE(write_new_key_file(dir_ / "first" / "user.key", first_key));
  EXPECT_EQ(first_copy.unprotect(second->protect(kKeys).value()).value(), kKeys);
}

TEST_F(UserKey, CopiesOfTheProgramStartingAtOnceMakeOneKey) {
  auto ring = keyring();
  ASSERT_TRUE(ring);
  constexpr int kCopies = 6;
  // Each copy waits for the end of this pipe, which comes once all of them run.
  int begin[2];
  ASSERT_EQ(::pipe2(begin, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(begin[0], F_SETFD, 0), 0);
  std::vector<std::unique_ptr<velsor::testing::Child>> copies;
  for (int i = 0; i < kCopies; ++i) {
    copies.push_back(std::make_unique<velsor::testing::Child>(
        std::vector<std::string>{VELSOR_PROTECTOR_PROBE_PATH,
                                 key_dir_.string(),
                                 settings_.string(),
                                 (dir_ / ("blob-" + std::to_string(i))).string(),
                                 std::to_string(begin[0])},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + ring->bus_address()}));
  }
  ::close(begin[0]);
  ::close(begin[1]);
  for (auto& copy : copies) {
    EXPECT_EQ(copy->finish(std::chrono::seconds(30)), 0) << copy->err();
  }
  auto items = ring->items();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 1u);
  EXPECT_FALSE(fs::exists(key_file()));
  auto reader = start(session());
  for (int i = 0; i < kCopies; ++i) {
    auto plain = reader->unprotect(test::slurp(dir_ / ("blob-" + std::to_string(i))));
    ASSERT_TRUE(plain) << i << ": " << plain.error().message;
    EXPECT_EQ(*plain, "copy");
  }
}

}  // namespace
}  // namespace velsor::platform
