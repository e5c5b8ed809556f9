#pragma once
// Protection of small secrets at rest for the current user (personal API keys, sign-in tokens).
//
// The Linux protectors encrypt with AES-256-GCM under a random per-user key; a blob made under
// another key is refused. Neither the plain bytes nor the key ever appear in an error text.
// Where a desktop keyring runs (the Secret Service), the user's key is kept there, bound to the
// login like the platform's own data protection; elsewhere in a key file (mode 0600) inside a
// folder of mode 0700.
//
// Blob layout: "VDP1", 12-byte nonce, cipher text, 16-byte tag (the magic is authenticated).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/core/clock.hpp"
#include "velsor/core/env.hpp"
#include "velsor/platform/file_system.hpp"
#include "velsor/platform/io_error.hpp"
#include "velsor/platform/keyring.hpp"

namespace velsor::platform {

// Threads: protect() and unprotect() may be called from any thread at once (the sign-in store
// and the credentials file share the user's protector).
class DataProtector {
 public:
  virtual ~DataProtector() = default;
  virtual IoResult<std::string> protect(std::string_view plain) = 0;
  virtual IoResult<std::string> unprotect(std::string_view blob) = 0;
};

// Text of the refusal of a blob that does not open under this user's key.
inline constexpr std::string_view kForeignBlobText =
    "the protected data cannot be opened with this user's key (made by another user or damaged)";

// AES-256-GCM under the key file "user.key" in `key_dir`. The key is made on first use.
class KeyFileProtector final : public DataProtector {
 public:
  explicit KeyFileProtector(std::filesystem::path key_dir);

  IoResult<std::string> protect(std::string_view plain) override;
  IoResult<std::string> unprotect(std::string_view blob) override;

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  IoResult<std::string> key();

  std::filesystem::path key_dir_;
  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::string key_;  // loaded once
};

// The folder of the current user's protection key: $XDG_DATA_HOME/velsor/protect, else
// ~/.local/share/velsor/protect. Empty variables count as unset, and so does a relative
// XDG_DATA_HOME (app_folders.hpp).
IoResult<std::filesystem::path> user_key_dir(const Env& env);

// The protected documents are the regular files of the settings folder whose names end so
// ("credentials.dpapi", "auth.dpapi"); each holds one blob.
inline constexpr std::string_view kProtectedFileExtension = ".dpapi";
// In the key folder: the file whose lock makes one process at a time look the key up or make
// it, and the note that the key was moved into (or made in) the keyring.
inline constexpr std::string_view kKeyLockFileName = "lock";
inline constexpr std::string_view kKeyringNoteFileName = "in-keyring";

// The refusals of a protector whose key cannot be had in this run; nothing is read or written.
inline constexpr std::string_view kKeyringLockedText =
    "the desktop keyring that keeps the data-protection key stayed locked; the saved data is "
    "left as it is until the keyring is unlocked";
inline constexpr std::string_view kKeyringUnavailableText =
    "the data-protection key is kept in the desktop keyring (Secret Service), which cannot be "
    "reached; the saved data is left as it is";

// Where the user's key was found, or why there is none in this run.
enum class KeyPlace {
  keyring,   // in the Secret Service
  key_file,  // in the key file: no Secret Service runs, or the key could not move there yet
  // The key is in the keyring, which stayed locked (its prompt dismissed): nothing opens and
  // nothing is written in this run.
  locked,
  // The key is kept in a Secret Service that does not run now, or cannot be read: the same.
  unavailable,
  failed,  // the key folder or the key file failed; every operation returns that error
};

struct KeyStatus {
  KeyPlace place = KeyPlace::failed;
  // key_file: no Secret Service runs at all (rather than one that could not take the key).
  bool no_secret_service = false;
  std::filesystem::path key_file;
  // Protected files kept under dated names because the key that opened them was gone
  // (removed from the keyring or its key file deleted), each as {old path, new path}.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> set_aside;
  // failed: the error every operation returns.
  std::optional<IoError> error;
};

// The name a protected file is kept under once its key is gone: "{name}.key-lost-{local date
// and time as YYYYMMDD-HHMMSS}", with "-2", "-3", … when that name is taken.
std::string set_aside_name(std::string_view name, Clock::Wall::time_point at, int attempt);

// The current user's protector: looks its key up once, the first time status(), protect() or
// unprotect() is called, holding an exclusive lock on the key folder's lock file meanwhile, so
// that copies of the program starting at once make one key:
// - With a Secret Service on the session bus, the key is its item (keyring.hpp). A key file found
//   there is moved into the keyring: the key is stored, read back, compared, and must open one
//   of the protected files (when there are any) before the note kKeyringNoteFileName is written
//   and the key file removed; a failure at any step undoes the steps before it and keeps the
//   key file in use. A locked keyring is unlocked by its own prompt; dismissed, the key file
//   stays in use when there is one, else nothing opens and nothing is written in this run.
// - Without one (no session bus, no owner of the service's name), the key file, made when
//   missing; unless the note says the key is in the keyring: then nothing opens and nothing is
//   written in this run.
// - When no key exists any more (the item removed by the person, or the key file deleted) while
//   protected files exist, they can never open again: each is kept under set_aside_name()
//   before a new key is made, never over another file.
// - While the key is withheld (KeyPlace::locked or unavailable), ask_again() looks it up once
//   more as a start does, so that a keyring unlocked while the program runs is noticed.
// Threads: status(), protect() and unprotect() may be called from any thread at once; the first
// caller does the look-up and the others wait for it. ask_again() blocks on the session bus, and
// on the keyring's own prompt: never the window's thread.
class UserDataProtector final : public DataProtector {
 public:
  using ConnectKeyring = std::function<KeyringConnection()>;

  UserDataProtector(std::filesystem::path key_dir, std::filesystem::path settings_dir,
                    ConnectKeyring connect, FileSystem& fs = real_file_system(),
                    const Clock& clock = system_clock());

  KeyStatus status();
  IoResult<std::string> protect(std::string_view plain) override;
  IoResult<std::string> unprotect(std::string_view blob) override;
  // Where the key is withheld, looks it up again under the key folder's lock (the keyring may
  // show its unlock prompt); any other status stays as it is. The status after. One call at a
  // time; the other members meanwhile answer from the status before, and nothing is written
  // unless the key is had.
  KeyStatus ask_again();

 private:
  IoResult<std::string> key();
  void resolve();

  std::filesystem::path key_dir_;
  std::filesystem::path settings_dir_;
  ConnectKeyring connect_;
  FileSystem& fs_;
  const Clock& clock_;
  std::once_flag once_;
  // One ask_again() at a time.
  std::mutex asking_;
  // Guards status_ and key_ once once_ has run. Invariant: they change only together, from a
  // withheld place, when ask_again() had the key or found another place.
  mutable std::mutex state_mutex_;
  KeyStatus status_;
  std::string key_;
};

// The protector of the current user, made on the first call and shared by every later call
// with the same folders (start-up's personal keys and the account's sign-in store use one), so
// that its key is looked up, and moved, once per process (and again only through ask_again()). The
// folders come from `env`; the Secret Service is the one of the process's session bus
// (connect_keyring).
IoResult<std::shared_ptr<UserDataProtector>> user_data_protector(const Env& env);

// A protector for tests: a reversible scrambling tagged with a key number, so that a blob of
// another "user" (another key number) is refused with the same text as the real one, and
// either operation can be made to fail. Threads: one test thread only; its switches are plain
// members.
class FakeDataProtector final : public DataProtector {
 public:
  explicit FakeDataProtector(std::uint8_t key = 1) : key_(key) {}

  void set_key(std::uint8_t key) { key_ = key; }
  void fail_protect(bool on) { fail_protect_ = on; }
  void fail_unprotect(bool on) { fail_unprotect_ = on; }
  // Both operations refuse as the real protector does while its keyring is locked or cannot be
  // reached (keyring_locked, keyring_unavailable); nullopt gives the key back.
  void withhold_key(std::optional<IoErrorKind> why) { withheld_ = why; }

  IoResult<std::string> protect(std::string_view plain) override;
  IoResult<std::string> unprotect(std::string_view blob) override;

 private:
  std::uint8_t key_;
  bool fail_protect_ = false;
  bool fail_unprotect_ = false;
  std::optional<IoErrorKind> withheld_;
};

}  // namespace velsor::platform
