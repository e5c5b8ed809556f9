// The current user's protector: where its key lives (the Secret Service, else the key file), how
// a key file moves into the keyring, and what happens to files whose key is gone.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <span>
#include <tuple>

#include <fmt/format.h>

#include "key_file.hpp"
#include "protected_blob.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/platform/app_folders.hpp"
#include "velsor/platform/data_protector.hpp"

namespace velsor::platform {

namespace {

// A protected document is a few hundred bytes; a larger file is no document of ours and is
// never read whole.
constexpr std::uint64_t kLargestProtectedFileBytes = 16u << 20;
// Names tried for one set-aside file before giving up (each taken by an earlier one).
constexpr int kSetAsideAttempts = 1000;
// A set-aside name: the file's own name, the mark, the local time "YYYYMMDD-HHMMSS", and "-N"
// for the N-th name tried.
constexpr std::string_view kSetAsideMark = ".key-lost-";
constexpr std::size_t kSetAsideStampLength = 15;

constexpr std::string_view kKeyringNoteText =
    "The data-protection key of this folder is kept in the desktop keyring (Secret Service), as "
    "the item \"Velsor data protection key\".\n";

// The key as the keyring keeps it: lower-case hex.
std::string key_as_text(std::string_view key) {
  return text::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

std::optional<std::string> key_from_text(std::string_view secret) {
  if (secret.size() != 2 * kProtectionKeyBytes) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string key(kProtectionKeyBytes, '\0');
  for (std::size_t i = 0; i < kProtectionKeyBytes; ++i) {
    const int high = digit(secret[2 * i]);
    const int low = digit(secret[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<char>(high * 16 + low);
  }
  return key;
}

// An exclusive lock on the key folder's lock file, held while it lives.
class KeyFolderLock {
 public:
  static IoResult<KeyFolderLock> take(const std::filesystem::path& path) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (fd < 0) return std::unexpected(io_error_from_errno(errno, IoOp::open, path));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(io_error_from_errno(err, IoOp::lock, path));
    }
    return KeyFolderLock(fd);
  }
  KeyFolderLock(KeyFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  KeyFolderLock& operator=(KeyFolderLock&&) = delete;
  ~KeyFolderLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }

 private:
  explicit KeyFolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// One look-up of the key, under the key folder's lock. Its steps write `status` and `key`.
class KeyResolution {
 public:
  KeyResolution(FileSystem& fs, const Clock& clock, std::filesystem::path key_dir,
                std::filesystem::path settings_dir, KeyStatus& status, std::string& key)
      : fs_(fs),
        clock_(clock),
        key_dir_(std::move(key_dir)),
        settings_dir_(std::move(settings_dir)),
        note_(key_dir_ / kKeyringNoteFileName),
        status_(status),
        key_(key) {
    status_.key_file = key_dir_ / kKeyFileName;
  }

  void run(const UserDataProtector::ConnectKeyring& connect) {
    if (auto made = make_private_key_dir(key_dir_); !made) return fail(made.error());
    auto lock = KeyFolderLock::take(key_dir_ / kKeyLockFileName);
    if (!lock) return fail(lock.error());
    settle(connect);
    if (status_.place == KeyPlace::keyring || status_.place == KeyPlace::key_file) {
      give_back_files();
    }
  }

 private:
  // Where the key is, and the key; every outcome of the look-up.
  void settle(const UserDataProtector::ConnectKeyring& connect) {
    auto file_key = read_key_file(status_.key_file);
    if (!file_key) return fail(file_key.error());
    if (auto listed = list_protected_files(); !listed) return fail(listed.error());
    auto noted = fs_.status(note_);
    if (!noted) return fail(noted.error());
    const bool in_keyring = noted->type != FileType::missing;

    auto keyring = connect();
    if (!keyring) {
      if (keyring.error().absent) return without_keyring(*file_key, in_keyring, keyring.error());
      return keyring_failed(*file_key, in_keyring, keyring.error().reason);
    }
    KeyringItem& item = **keyring;
    auto found = item.lookup();
    if (!found) return keyring_failed(*file_key, in_keyring, found.error().message);
    switch (found->outcome) {
      case KeyringLookup::Outcome::locked:
        if (*file_key) {
          log::err("VELSOR_KEYRING the keyring stayed locked; the key file {} stays in use",
                   status_.key_file.string());
          return use_key_file(std::move(**file_key), false);
        }
        log::err(
            "VELSOR_KEYRING the keyring that keeps the data-protection key stayed locked; saved "
            "keys are not opened and nothing is written in this run");
        status_.place = KeyPlace::locked;
        return;
      case KeyringLookup::Outcome::found: {
        auto stored = key_from_text(found->secret);
        if (!stored) return keyring_failed(*file_key, in_keyring, "its item is damaged");
        return found_in_keyring(std::move(*stored), *file_key);
      }
      case KeyringLookup::Outcome::none:
        if (*file_key) return move_into_keyring(item, std::move(**file_key));
        return make_keyring_key(item, in_keyring);
    }
  }

  void fail(IoError error) {
    status_.place = KeyPlace::failed;
    status_.error = std::move(error);
  }

  void use_key_file(std::string key, bool no_secret_service) {
    status_.place = KeyPlace::key_file;
    status_.no_secret_service = no_secret_service;
    key_ = std::move(key);
  }

  void use_keyring(std::string key) {
    status_.place = KeyPlace::keyring;
    key_ = std::move(key);
  }

  void unavailable(std::string_view reason) {
    log::err(
        "VELSOR_KEYRING the data-protection key is kept in the desktop keyring, which cannot be "
        "reached ({}); saved keys are not opened and nothing is written in this run",
        reason);
    status_.place = KeyPlace::unavailable;
  }

  // No session bus, or no Secret Service on it.
  void without_keyring(std::optional<std::string> file_key, bool in_keyring,
                       const KeyringUnusable& why) {
    if (!file_key && in_keyring) return unavailable(why.reason);
    if (file_key) {
      use_key_file(std::move(*file_key), true);
    } else if (!make_key_file(true)) {
      return;
    }
    log::err("VELSOR_KEYRING {}; the data-protection key is kept in the key file {}",
             why.reason,
             status_.key_file.string());
  }

  // A Secret Service runs but could not be asked: whether it holds the key is unknown, so a key
  // is made only where nothing was ever protected.
  void keyring_failed(std::optional<std::string> file_key, bool in_keyring,
                      std::string_view reason) {
    if (file_key) {
      log::err("VELSOR_KEYRING the Secret Service failed ({}); the key file {} stays in use",
               reason,
               status_.key_file.string());
      return use_key_file(std::move(*file_key), false);
    }
    if (in_keyring || !files_.empty()) return unavailable(reason);
    if (!make_key_file(false)) return;
    log::err("VELSOR_KEYRING the Secret Service failed ({}); a new key is kept in the key file {}",
             reason,
             status_.key_file.string());
  }

  void found_in_keyring(std::string stored, std::optional<std::string> file_key) {
    if (!file_key) {
      // A note lost or never written (the key made by a run that stopped short) is written now.
      (void)write_note();
      return use_keyring(std::move(stored));
    }
    if (*file_key == stored) {
      // A move that stopped before the key file was removed: finished now.
      if (write_note() && remove_key_file()) {
        log::err("VELSOR_KEYRING moved the data-protection key from {} into the Secret Service",
                 status_.key_file.string());
      }
      return use_keyring(std::move(stored));
    }
    // Two different keys: the one that opens the protected files wins, and neither is removed.
    const bool file_opens = opens_a_protected_file(*file_key);
    if (file_opens && !opens_a_protected_file(stored)) {
      log::err(
          "VELSOR_KEYRING the key file {} and the Secret Service hold different keys; the key "
          "file's opens the saved data and stays in use, both are kept",
          status_.key_file.string());
      return use_key_file(std::move(*file_key), false);
    }
    log::err(
        "VELSOR_KEYRING the key file {} and the Secret Service hold different keys; the "
        "keyring's is used, both are kept",
        status_.key_file.string());
    use_keyring(std::move(stored));
  }

  // Stores the key file's key as the item, reads it back, checks it against the protected files,
  // writes the note and removes the key file; a failed step undoes the ones before it.
  void move_into_keyring(KeyringItem& item, std::string file_key) {
    auto failed = [&](std::string_view reason) {
      log::err(
          "VELSOR_KEYRING could not move the data-protection key into the Secret Service ({}); "
          "the key file {} stays in use",
          reason,
          status_.key_file.string());
      use_key_file(std::move(file_key), false);
    };
    if (!files_.empty() && !opens_a_protected_file(file_key)) {
      return failed("the key file opens none of the protected files");
    }
    auto stored = item.store(key_as_text(file_key));
    if (!stored) return failed(stored.error().message);
    if (!*stored) return failed("the keyring stayed locked");
    auto undo = [&](std::string_view reason) {
      (void)item.remove();
      failed(reason);
    };
    auto back = item.lookup();
    if (!back) return undo(back.error().message);
    if (back->outcome != KeyringLookup::Outcome::found || key_from_text(back->secret) != file_key) {
      return undo("the key read back differs");
    }
    if (!write_note()) return undo("the note could not be written");
    if (!remove_key_file()) {
      (void)fs_.remove_file(note_);
      return undo("the key file could not be removed");
    }
    log::err("VELSOR_KEYRING moved the data-protection key from {} into the Secret Service",
             status_.key_file.string());
    use_keyring(std::move(file_key));
  }

  // No key anywhere: files it protected are set aside, then a new key is made in the keyring
  // (in the key file when the keyring cannot take it).
  void make_keyring_key(KeyringItem& item, bool in_keyring) {
    if (!set_aside_files(in_keyring ? "its item was removed from the keyring"
                                    : "no key file and no keyring item")) {
      return;
    }
    auto fresh = random_protection_key();
    if (!fresh) return fail(fresh.error());
    auto into_key_file = [&](std::string_view reason) {
      if (!make_key_file(false)) return;
      log::err(
          "VELSOR_KEYRING could not store a new data-protection key in the Secret Service ({}); "
          "it is kept in the key file {}",
          reason,
          status_.key_file.string());
    };
    auto stored = item.store(key_as_text(*fresh));
    if (!stored) return into_key_file(stored.error().message);
    if (!*stored) return into_key_file("the keyring stayed locked");
    auto back = item.lookup();
    if (!back || back->outcome != KeyringLookup::Outcome::found ||
        key_from_text(back->secret) != *fresh) {
      (void)item.remove();
      return into_key_file("the key read back differs");
    }
    (void)write_note();
    log::err("VELSOR_KEYRING made a new data-protection key in the Secret Service");
    use_keyring(std::move(*fresh));
  }

  // A new key file; files it could never open are set aside first. False when it failed.
  bool make_key_file(bool no_secret_service) {
    if (!set_aside_files("no key file")) return false;
    auto fresh = random_protection_key();
    if (!fresh) {
      fail(fresh.error());
      return false;
    }
    if (auto written = write_new_key_file(status_.key_file, *fresh); !written) {
      fail(written.error());
      return false;
    }
    use_key_file(std::move(*fresh), no_secret_service);
    return true;
  }

  IoResult<void> list_protected_files() {
    auto entries = fs_.list_directory(settings_dir_);
    if (!entries) {
      if (entries.error().kind == IoErrorKind::not_found) return {};
      return std::unexpected(entries.error());
    }
    for (const auto& entry : *entries) {
      if (entry.type == FileType::regular &&
          entry.path.filename().string().ends_with(kProtectedFileExtension)) {
        files_.push_back(entry.path);
      }
    }
    return {};
  }

  bool opens_a_protected_file(std::string_view key) {
    for (const auto& file : files_) {
      auto blob = fs_.read_file(file, kLargestProtectedFileBytes);
      if (blob && open_blob(key, *blob)) return true;
    }
    return false;
  }

  // Keeps every protected file under a dated name of its own. False (and nothing more is done in
  // this run) when one cannot be moved: a new key would make it unreadable at its own name.
  bool set_aside_files(std::string_view why) {
    if (files_.empty()) return true;
    const auto now = clock_.wall_now();
    std::string moved;
    for (const auto& file : files_) {
      bool done = false;
      for (int attempt = 1; attempt <= kSetAsideAttempts && !done; ++attempt) {
        const auto target =
            file.parent_path() / set_aside_name(file.filename().string(), now, attempt);
        auto renamed = fs_.rename_new(file, target);
        if (renamed) {
          status_.set_aside.emplace_back(file, target);
          moved += fmt::format(
              "{}{} as {}", moved.empty() ? "" : ", ", file.string(), target.filename().string());
          done = true;
        } else if (renamed.error().kind != IoErrorKind::already_exists) {
          unavailable(
              fmt::format("{} cannot be kept aside: {}", file.string(), renamed.error().message));
          return false;
        }
      }
      if (!done) {
        unavailable(fmt::format("no free name to keep {} aside", file.string()));
        return false;
      }
    }
    (void)fs_.sync_directory(settings_dir_);
    files_.clear();
    log::err(
        "VELSOR_KEYRING the data-protection key is gone ({}); the files it protected cannot be "
        "opened and are kept: {}",
        why,
        moved);
    return true;
  }

  // Files an earlier run kept aside that the key in use opens go back to their own names, the
  // newest copy of each, unless a file stands at the name again (written since, so newer).
  void give_back_files() {
    auto entries = fs_.list_directory(settings_dir_);
    if (!entries) return;
    struct Copy {
      std::string stamp;  // when it was kept aside, as its name says
      int attempt = 1;
      std::filesystem::path path;
    };
    std::map<std::string, Copy> newest;  // by the name it was kept aside from
    for (const auto& entry : *entries) {
      if (entry.type != FileType::regular) continue;
      const std::string name = entry.path.filename().string();
      const auto mark = name.find(kSetAsideMark);
      if (mark == std::string::npos) continue;
      std::string original = name.substr(0, mark);
      if (!original.ends_with(kProtectedFileExtension)) continue;
      Copy copy{parse_stamp(name.substr(mark + kSetAsideMark.size())), 1, entry.path};
      if (copy.stamp.empty()) continue;
      const auto dash = name.find('-', mark + kSetAsideMark.size() + kSetAsideStampLength);
      if (dash != std::string::npos) copy.attempt = std::atoi(name.c_str() + dash + 1);
      auto blob = fs_.read_file(entry.path, kLargestProtectedFileBytes);
      if (!blob || !open_blob(key_, *blob)) continue;
      auto [at, fresh] = newest.try_emplace(std::move(original), copy);
      if (!fresh &&
          std::tie(copy.stamp, copy.attempt) > std::tie(at->second.stamp, at->second.attempt)) {
        at->second = std::move(copy);
      }
    }
    std::string given;
    for (const auto& [original, copy] : newest) {
      const auto target = settings_dir_ / original;
      if (!fs_.rename_new(copy.path, target)) continue;  // a newer file stands there, or none can
      given += fmt::format(
          "{}{} as {}", given.empty() ? "" : ", ", copy.path.filename().string(), target.string());
    }
    if (given.empty()) return;
    (void)fs_.sync_directory(settings_dir_);
    log::err(
        "VELSOR_KEYRING the data-protection key opens files an earlier run kept aside; given back: "
        "{}",
        given);
  }

  // "YYYYMMDD-HHMMSS" at the start of `text`, else empty.
  static std::string parse_stamp(std::string_view text) {
    if (text.size() < kSetAsideStampLength) return {};
    for (std::size_t i = 0; i < kSetAsideStampLength; ++i) {
      const bool digit = text[i] >= '0' && text[i] <= '9';
      if (i == 8 ? text[i] != '-' : !digit) return {};
    }
    return std::string(text.substr(0, kSetAsideStampLength));
  }

  bool write_note() {
    const auto temporary = key_dir_ / fmt::format("{}.tmp", kKeyringNoteFileName);
    return write_atomically(fs_, note_, temporary, kKeyringNoteText).has_value();
  }

  bool remove_key_file() {
    if (!fs_.remove_file(status_.key_file)) return false;
    (void)fs_.sync_directory(key_dir_);
    return true;
  }

  FileSystem& fs_;
  const Clock& clock_;
  std::filesystem::path key_dir_;
  std::filesystem::path settings_dir_;
  std::filesystem::path note_;
  std::vector<std::filesystem::path> files_;  // the protected files not set aside
  KeyStatus& status_;
  std::string& key_;
};

}  // namespace

std::string set_aside_name(std::string_view name, Clock::Wall::time_point at, int attempt) {
  const std::time_t seconds = Clock::Wall::to_time_t(at);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  std::string stamp = fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}",
                                  local.tm_year + 1900,
                                  local.tm_mon + 1,
                                  local.tm_mday,
                                  local.tm_hour,
                                  local.tm_min,
                                  local.tm_sec);
  if (attempt > 1) stamp += fmt::format("-{}", attempt);
  return fmt::format("{}{}{}", name, kSetAsideMark, stamp);
}

UserDataProtector::UserDataProtector(std::filesystem::path key_dir,
                                     std::filesystem::path settings_dir, ConnectKeyring connect,
                                     FileSystem& fs, const Clock& clock)
    : key_dir_(std::move(key_dir)),
      settings_dir_(std::move(settings_dir)),
      connect_(std::move(connect)),
      fs_(fs),
      clock_(clock) {}

void UserDataProtector::resolve() {
  KeyResolution(fs_, clock_, key_dir_, settings_dir_, status_, key_).run(connect_);
}

namespace {

bool withheld(KeyPlace place) {
  return place == KeyPlace::locked || place == KeyPlace::unavailable;
}

}  // namespace

KeyStatus UserDataProtector::status() {
  std::call_once(once_, [this] { resolve(); });
  const std::lock_guard lock(state_mutex_);
  return status_;
}

KeyStatus UserDataProtector::ask_again() {
  std::call_once(once_, [this] { resolve(); });
  const std::lock_guard asking(asking_);
  {
    const std::lock_guard lock(state_mutex_);
    if (!withheld(status_.place)) return status_;
  }
  // Looked up outside the state's lock: a prompt left open must not hold the saves of other
  // threads, which are refused meanwhile as before.
  KeyStatus found;
  std::string key;
  KeyResolution(fs_, clock_, key_dir_, settings_dir_, found, key).run(connect_);
  const std::lock_guard lock(state_mutex_);
  status_ = found;
  key_ = std::move(key);
  return found;
}

IoResult<std::string> UserDataProtector::key() {
  std::call_once(once_, [this] { resolve(); });
  const std::lock_guard lock(state_mutex_);
  switch (status_.place) {
    case KeyPlace::keyring:
    case KeyPlace::key_file:
      return key_;
    case KeyPlace::locked:
      return io_fail(IoErrorKind::keyring_locked, std::string(kKeyringLockedText));
    case KeyPlace::unavailable:
      return io_fail(IoErrorKind::keyring_unavailable, std::string(kKeyringUnavailableText));
    case KeyPlace::failed:
      break;
  }
  return std::unexpected(
      status_.error.value_or(IoError{IoErrorKind::other, "no data-protection key"}));
}

IoResult<std::string> UserDataProtector::protect(std::string_view plain) {
  auto k = key();
  if (!k) return std::unexpected(k.error());
  return seal_blob(*k, plain);
}

IoResult<std::string> UserDataProtector::unprotect(std::string_view blob) {
  auto k = key();
  if (!k) return std::unexpected(k.error());
  return open_blob(*k, blob);
}

IoResult<std::shared_ptr<UserDataProtector>> user_data_protector(const Env& env) {
  auto key_dir = user_key_dir(env);
  if (!key_dir) return std::unexpected(key_dir.error());
  auto settings_dir = app_paths::settings_dir(env);
  if (!settings_dir) return io_fail(IoErrorKind::not_found, settings_dir.error());
  // One protector per pair of folders for the life of the process.
  static std::mutex made_mutex;
  static std::map<std::pair<std::filesystem::path, std::filesystem::path>,
                  std::shared_ptr<UserDataProtector>>
      made;
  const std::lock_guard lock(made_mutex);
  auto& slot = made[{*key_dir, *settings_dir}];
  if (!slot) {
    slot = std::make_shared<UserDataProtector>(
        *key_dir, *settings_dir, [folder = *key_dir] { return connect_keyring(folder); });
  }
  return slot;
}

}  // namespace velsor::platform
