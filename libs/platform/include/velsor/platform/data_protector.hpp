#pragma once
// Protection of small secrets at rest for the current user (personal API keys, sign-in tokens).
//
// The Linux protector encrypts with AES-256-GCM under a random per-user key kept in a key file
// (mode 0600) inside a folder of mode 0700; a blob made under another key is refused. Neither
// the plain bytes nor the key ever appear in an error text.
//
// Blob layout: "VDP1", 12-byte nonce, cipher text, 16-byte tag (the magic is authenticated).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "velsor/core/env.hpp"
#include "velsor/platform/io_error.hpp"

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
// ~/.local/share/velsor/protect. Empty variables count as unset.
IoResult<std::filesystem::path> user_key_dir(const Env& env);

// The protector of the current user.
IoResult<std::unique_ptr<DataProtector>> user_data_protector(const Env& env);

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

  IoResult<std::string> protect(std::string_view plain) override;
  IoResult<std::string> unprotect(std::string_view blob) override;

 private:
  std::uint8_t key_;
  bool fail_protect_ = false;
  bool fail_unprotect_ = false;
};

}  // namespace velsor::platform
