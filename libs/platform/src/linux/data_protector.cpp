// AES-256-GCM under a per-user key file: the stand-in for the platform's user-bound data
// protection.
#include "velsor/platform/data_protector.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "velsor/platform/file_system.hpp"

namespace velsor::platform {

namespace {

constexpr std::string_view kMagic = "VDP1";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

IoError crypto_error(std::string_view step) {
  return IoError{IoErrorKind::other, fmt::format("data protection failed at {}", step)};
}

// Makes `dir` (and its parents) and gives the leaf mode 0700.
IoResult<void> make_private_dir(const std::filesystem::path& dir) {
  if (dir.has_parent_path()) {
    // The folders above the key folder up to the program's own are private too; a failure
    // here shows in the mkdir below.
    (void)real_file_system().create_directories(dir.parent_path(), kPrivateFolderMode);
  }
  if (::mkdir(dir.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    return std::unexpected(
        io_error_from_errno(errno, fmt::format("create key folder {}", dir.string())));
  }
  if (::chmod(dir.c_str(), kPrivateFolderMode) != 0) {
    return std::unexpected(
        io_error_from_errno(errno, fmt::format("restrict key folder {}", dir.string())));
  }
  return {};
}

IoResult<std::string> read_key(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::unexpected(io_error_from_errno(errno, fmt::format("status of {}", path.string())));
  // No permission bit for the group or others.
  if ((st.st_mode & 077) != 0) {
    return io_fail(
        IoErrorKind::permission_denied,
        fmt::format("key file {} is open to other users; expected mode 0600", path.string()));
  }
  std::string key(kKeyBytes, '\0');
  std::size_t got = 0;
  while (got < kKeyBytes) {
    ssize_t n = ::read(fd, key.data() + got, kKeyBytes - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno, fmt::format("read {}", path.string())));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != kKeyBytes) {
    return io_fail(IoErrorKind::invalid_data, fmt::format("key file {} is damaged", path.string()));
  }
  return key;
}

}  // namespace

KeyFileProtector::KeyFileProtector(std::filesystem::path key_dir)
    : key_dir_(std::move(key_dir)), key_file_(key_dir_ / "user.key") {}

IoResult<std::string> KeyFileProtector::key() {
  std::lock_guard lock(mutex_);
  // Invariant: key_ is empty until a whole key was read or written, and never changes after.
  if (!key_.empty()) return key_;
  if (auto r = make_private_dir(key_dir_); !r) return std::unexpected(r.error());

  int fd = ::open(key_file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    auto k = read_key(fd, key_file_);
    ::close(fd);
    if (!k) return k;
    key_ = std::move(*k);
    return key_;
  }
  if (errno != ENOENT)
    return std::unexpected(io_error_from_errno(errno, fmt::format("open {}", key_file_.string())));

  // First use: a fresh random key, written once; a concurrent creator wins and we read theirs.
  std::string fresh(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(kKeyBytes)) !=
      1) {
    return std::unexpected(crypto_error("key generation"));
  }
  fd = ::open(
      key_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) {
    if (errno == EEXIST) {
      int rfd = ::open(key_file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (rfd < 0)
        return std::unexpected(
            io_error_from_errno(errno, fmt::format("open {}", key_file_.string())));
      auto k = read_key(rfd, key_file_);
      ::close(rfd);
      if (!k) return k;
      key_ = std::move(*k);
      return key_;
    }
    return std::unexpected(
        io_error_from_errno(errno, fmt::format("create {}", key_file_.string())));
  }
  std::size_t written = 0;
  while (written < kKeyBytes) {
    ssize_t n = ::write(fd, fresh.data() + written, kKeyBytes - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(key_file_.c_str());
      return std::unexpected(io_error_from_errno(err, fmt::format("write {}", key_file_.string())));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(key_file_.c_str());
    return std::unexpected(io_error_from_errno(err, fmt::format("sync {}", key_file_.string())));
  }
  ::close(fd);
  key_ = std::move(fresh);
  return key_;
}

IoResult<std::string> KeyFileProtector::protect(std::string_view plain) {
  if (plain.size() >= (std::uint64_t{1} << 32)) {
    return io_fail(IoErrorKind::invalid_input, "data of 4 GiB or more cannot be protected");
  }
  auto k = key();
  if (!k) return std::unexpected(k.error());

  std::string blob(kMagic);
  unsigned char nonce[kNonceBytes];
  if (RAND_bytes(nonce, sizeof nonce) != 1)
    return std::unexpected(crypto_error("nonce generation"));
  blob.append(reinterpret_cast<const char*>(nonce), sizeof nonce);

  CipherCtx c;
  if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx,
                                             EVP_aes_256_gcm(),
                                             nullptr,
                                             reinterpret_cast<const unsigned char*>(k->data()),
                                             nonce) != 1) {
    return std::unexpected(crypto_error("encryption set-up"));
  }
  int len = 0;
  if (EVP_EncryptUpdate(c.ctx,
                        nullptr,
                        &len,
                        reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) != 1) {
    return std::unexpected(crypto_error("encryption"));
  }
  std::string out(plain.size() + 16, '\0');
  int total = 0;
  if (!plain.empty() && EVP_EncryptUpdate(c.ctx,
                                          reinterpret_cast<unsigned char*>(out.data()),
                                          &len,
                                          reinterpret_cast<const unsigned char*>(plain.data()),
                                          static_cast<int>(plain.size())) != 1) {
    return std::unexpected(crypto_error("encryption"));
  }
  total = plain.empty() ? 0 : len;
  if (EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1) {
    return std::unexpected(crypto_error("encryption"));
  }
  total += len;
  out.resize(static_cast<std::size_t>(total));
  unsigned char tag[kTagBytes];
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) {
    return std::unexpected(crypto_error("encryption"));
  }
  blob += out;
  blob.append(reinterpret_cast<const char*>(tag), sizeof tag);
  return blob;
}

IoResult<std::string> KeyFileProtector::unprotect(std::string_view blob) {
  if (blob.size() < kMagic.size() + kNonceBytes + kTagBytes ||
      blob.substr(0, kMagic.size()) != kMagic) {
    return io_fail(IoErrorKind::invalid_data, std::string(kForeignBlobText));
  }
  if (blob.size() >= (std::uint64_t{1} << 32)) {
    return io_fail(IoErrorKind::invalid_input, "data of 4 GiB or more cannot be unprotected");
  }
  auto k = key();
  if (!k) return std::unexpected(k.error());

  auto nonce = blob.substr(kMagic.size(), kNonceBytes);
  auto body = blob.substr(kMagic.size() + kNonceBytes,
                          blob.size() - kMagic.size() - kNonceBytes - kTagBytes);
  std::string tag(blob.substr(blob.size() - kTagBytes));

  CipherCtx c;
  if (c.ctx == nullptr ||
      EVP_DecryptInit_ex(c.ctx,
                         EVP_aes_256_gcm(),
                         nullptr,
                         reinterpret_cast<const unsigned char*>(k->data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1) {
    return std::unexpected(crypto_error("decryption set-up"));
  }
  int len = 0;
  if (EVP_DecryptUpdate(c.ctx,
                        nullptr,
                        &len,
                        reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) != 1) {
    return std::unexpected(crypto_error("decryption"));
  }
  std::string out(body.size() + 16, '\0');
  int total = 0;
  if (!body.empty()) {
    if (EVP_DecryptUpdate(c.ctx,
                          reinterpret_cast<unsigned char*>(out.data()),
                          &len,
                          reinterpret_cast<const unsigned char*>(body.data()),
                          static_cast<int>(body.size())) != 1) {
      return std::unexpected(crypto_error("decryption"));
    }
    total = len;
  }
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) {
    return std::unexpected(crypto_error("decryption"));
  }
  if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return io_fail(IoErrorKind::invalid_data, std::string(kForeignBlobText));
  }
  total += len;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

IoResult<std::filesystem::path> user_key_dir(const Env& env) {
  auto data = env.get("XDG_DATA_HOME");
  if (data && !data->empty()) return std::filesystem::path(*data) / "velsor" / "protect";
  auto home = env.get("HOME");
  if (home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share" / "velsor" / "protect";
  return io_fail(IoErrorKind::not_found,
                 "neither XDG_DATA_HOME nor HOME is set for the data protection key");
}

IoResult<std::unique_ptr<DataProtector>> user_data_protector(const Env& env) {
  auto dir = user_key_dir(env);
  if (!dir) return std::unexpected(dir.error());
  return std::unique_ptr<DataProtector>(std::make_unique<KeyFileProtector>(std::move(*dir)));
}

// ---- fake ----

IoResult<std::string> FakeDataProtector::protect(std::string_view plain) {
  if (fail_protect_) return io_fail(IoErrorKind::other, "fake protection failure");
  std::string out = "FAKE";
  out.push_back(static_cast<char>(key_));
  for (unsigned char ch : plain) out.push_back(static_cast<char>(ch ^ 0x5a ^ key_));
  return out;
}

IoResult<std::string> FakeDataProtector::unprotect(std::string_view blob) {
  if (fail_unprotect_) return io_fail(IoErrorKind::other, "fake unprotection failure");
  if (blob.size() < 5 || blob.substr(0, 4) != "FAKE" ||
      static_cast<std::uint8_t>(blob[4]) != key_) {
    return io_fail(IoErrorKind::invalid_data, std::string(kForeignBlobText));
  }
  std::string out;
  for (unsigned char ch : blob.substr(5)) out.push_back(static_cast<char>(ch ^ 0x5a ^ key_));
  return out;
}

}  // namespace velsor::platform
