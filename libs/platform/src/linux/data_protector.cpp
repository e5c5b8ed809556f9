// AES-256-GCM under a per-user key file, and the fake protector of tests.
#include "velsor/platform/data_protector.hpp"

#include "key_file.hpp"
#include "protected_blob.hpp"
#include "velsor/platform/app_folders.hpp"

namespace velsor::platform {

KeyFileProtector::KeyFileProtector(std::filesystem::path key_dir)
    : key_dir_(std::move(key_dir)), key_file_(key_dir_ / kKeyFileName) {}

// The lock is held through the file work too, so threads sharing this protector cannot each create
// a key. The caller gets a copy.
IoResult<std::string> KeyFileProtector::key() {
  std::lock_guard lock(mutex_);
  // Invariant: key_ is empty until a whole key was read or written, and never changes after.
  if (!key_.empty()) return key_;
  if (auto r = make_private_key_dir(key_dir_); !r) return std::unexpected(r.error());
  auto existing = read_key_file(key_file_);
  if (!existing) return std::unexpected(existing.error());
  // An empty optional means that there is no key file yet, which is not an error.
  if (*existing) {
    key_ = std::move(**existing);
    return key_;
  }
  // First use: a fresh random key, written once; a concurrent creator wins and we read theirs.
  auto fresh = random_protection_key();
  if (!fresh) return fresh;
  if (auto written = write_new_key_file(key_file_, *fresh); !written) {
    // Only a file that is already there leads on to reading. Using the other creator's key
    // matters: a blob sealed under our own unsaved key could not be opened later.
    if (written.error().kind != IoErrorKind::already_exists) {
      return std::unexpected(written.error());
    }
    auto theirs = read_key_file(key_file_);
    if (!theirs) return std::unexpected(theirs.error());
    if (!*theirs)
      return io_fail(IoErrorKind::not_found,
                     IoOp::read,
                     key_file_,
                     "key file vanished: " + key_file_.string());
    key_ = std::move(**theirs);
    return key_;
  }
  // Kept only after the file was written, so a failed write leaves key_ empty and the next call
  // tries again.
  key_ = std::move(*fresh);
  return key_;
}

IoResult<std::string> KeyFileProtector::protect(std::string_view plain) {
  auto k = key();
  if (!k) return std::unexpected(k.error());
  return seal_blob(*k, plain);
}

IoResult<std::string> KeyFileProtector::unprotect(std::string_view blob) {
  auto k = key();
  if (!k) return std::unexpected(k.error());
  return open_blob(*k, blob);
}

// A relative XDG_DATA_HOME is passed over for HOME, under which .local/share is the standard XDG
// default.
IoResult<std::filesystem::path> user_key_dir(const Env& env) {
  if (auto data = app_paths::xdg_base_folder(env, "XDG_DATA_HOME"))
    return *data / "velsor" / "protect";
  if (auto home = app_paths::named_folder(env, "HOME"))
    return *home / ".local" / "share" / "velsor" / "protect";
  return io_fail(IoErrorKind::not_found,
                 "neither XDG_DATA_HOME nor HOME is set for the data protection key");
}

// ---- fake ----

IoResult<std::string> FakeDataProtector::protect(std::string_view plain) {
  // A withheld key is checked before the armed failure, so its error kind wins when both are set.
  if (withheld_) return io_fail(*withheld_, "fake key withheld");
  if (fail_protect_) return io_fail(IoErrorKind::other, "fake protection failure");
  std::string out = "FAKE";
  out.push_back(static_cast<char>(key_));
  // XOR with the same two values undoes itself in unprotect. With key_ 1, 'A' (0x41) becomes 0x1a,
  // and 0x1a becomes 0x41 again.
  for (unsigned char ch : plain) out.push_back(static_cast<char>(ch ^ 0x5a ^ key_));
  return out;
}

IoResult<std::string> FakeDataProtector::unprotect(std::string_view blob) {
  if (withheld_) return io_fail(*withheld_, "fake key withheld");
  if (fail_unprotect_) return io_fail(IoErrorKind::other, "fake unprotection failure");
  // Five bytes are the mark and the key byte; a blob of just these opens to an empty text. The
  // size test comes first because it guards the read of blob[4].
  if (blob.size() < 5 || blob.substr(0, 4) != "FAKE" ||
      static_cast<std::uint8_t>(blob[4]) != key_) {
    return io_fail(IoErrorKind::invalid_data, std::string(kForeignBlobText));
  }
  std::string out;
  for (unsigned char ch : blob.substr(5)) out.push_back(static_cast<char>(ch ^ 0x5a ^ key_));
  return out;
}

}  // namespace velsor::platform
