// AES-256-GCM sealing of the protected blobs.
#include "protected_blob.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>

#include <fmt/format.h>

#include "velsor/platform/data_protector.hpp"

namespace velsor::platform {

namespace {

// Seals byte strings into self-contained blobs and opens them again, with a random source for the
// keys. Sealing draws a nonce, authenticates the magic, encrypts, then appends the tag; opening
// cuts the blob at the same fixed offsets and repeats those steps with the tag as the check. No
// state is kept between calls, so the caller has to hold on to the key. A blob that fails its
// checks is reported as invalid_data, a failing library step as other.
constexpr std::string_view kBlobMagic = "VDP1";
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// GCM takes 32-bit lengths here: larger data is refused before any work.
constexpr std::uint64_t kLargestSealedBytes = std::uint64_t{1} << 32;

// Frees the context on every return path. The allocation can fail, so both users test ctx for null
// before the first cipher call; freeing null does nothing.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

IoError crypto_error(std::string_view step) {
  return IoError{IoErrorKind::other, fmt::format("data protection failed at {}", step)};
}

}  // namespace

IoResult<std::string> random_protection_key() {
  std::string key(kProtectionKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()),
                 static_cast<int>(kProtectionKeyBytes)) != 1) {
    return std::unexpected(crypto_error("key generation"));
  }
  return key;
}

// The cipher reads 32 bytes through key.data() and never sees the view's length, so the key must
// hold at least that many.
IoResult<std::string> seal_blob(std::string_view key, std::string_view plain) {
  if (plain.size() >= kLargestSealedBytes) {
    return io_fail(IoErrorKind::invalid_input, "data of 4 GiB or more cannot be protected");
  }
  std::string blob(kBlobMagic);
  unsigned char nonce[kNonceBytes];
  // A fresh nonce for each blob: GCM loses its protection when one key meets the same nonce twice.
  if (RAND_bytes(nonce, sizeof nonce) != 1)
    return std::unexpected(crypto_error("nonce generation"));
  blob.append(reinterpret_cast<const char*>(nonce), sizeof nonce);

  CipherCtx c;
  if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx,
                                             EVP_aes_256_gcm(),
                                             nullptr,
                                             reinterpret_cast<const unsigned char*>(key.data()),
                                             nonce) != 1) {
    return std::unexpected(crypto_error("encryption set-up"));
  }
  int len = 0;
  // A null output buffer makes this input authenticated only, not encrypted. open_blob must feed
  // the same bytes, or the tag will not match.
  if (EVP_EncryptUpdate(c.ctx,
                        nullptr,
                        &len,
                        reinterpret_cast<const unsigned char*>(kBlobMagic.data()),
                        static_cast<int>(kBlobMagic.size())) != 1) {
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
  // After an empty input, len still holds the count from the magic's call, so it cannot serve as
  // the total here.
  total = plain.empty() ? 0 : len;
  if (EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1) {
    return std::unexpected(crypto_error("encryption"));
  }
  total += len;
  out.resize(static_cast<std::size_t>(total));
  unsigned char tag[kTagBytes];
  // The tag exists only once the final step has run.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) {
    return std::unexpected(crypto_error("encryption"));
  }
  blob += out;
  blob.append(reinterpret_cast<const char*>(tag), sizeof tag);
  return blob;
}

IoResult<std::string> open_blob(std::string_view key, std::string_view blob) {
  // The smallest blob is 4 + 12 + 16 = 32 bytes, the sealed form of empty data. Testing the size
  // first keeps the subtraction for the body below from wrapping.
  if (blob.size() < kBlobMagic.size() + kNonceBytes + kTagBytes ||
      blob.substr(0, kBlobMagic.size()) != kBlobMagic) {
    return io_fail(IoErrorKind::invalid_data, std::string(kForeignBlobText));
  }
  if (blob.size() >= kLargestSealedBytes) {
    return io_fail(IoErrorKind::invalid_input, "data of 4 GiB or more cannot be unprotected");
  }
  auto nonce = blob.substr(kBlobMagic.size(), kNonceBytes);
  // A 132-byte blob has its body at offset 16, 132 - 4 - 12 - 16 = 100 bytes long.
  auto body = blob.substr(kBlobMagic.size() + kNonceBytes,
                          blob.size() - kBlobMagic.size() - kNonceBytes - kTagBytes);
  // Copied because the control call that sets the tag takes a non-const pointer.
  std::string tag(blob.substr(blob.size() - kTagBytes));

  CipherCtx c;
  if (c.ctx == nullptr ||
      EVP_DecryptInit_ex(c.ctx,
                         EVP_aes_256_gcm(),
                         nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1) {
    return std::unexpected(crypto_error("decryption set-up"));
  }
  int len = 0;
  if (EVP_DecryptUpdate(c.ctx,
                        nullptr,
                        &len,
                        reinterpret_cast<const unsigned char*>(kBlobMagic.data()),
                        static_cast<int>(kBlobMagic.size())) != 1) {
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
  // Must come before the final step, which compares this tag with the computed one.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) {
    return std::unexpected(crypto_error("decryption"));
  }
  // Until this succeeds, the bytes in out are unverified, so on a mismatch they are wiped and
  // never returned.
  if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return io_fail(IoErrorKind::invalid_data, std::string(kForeignBlobText));
  }
  total += len;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

}  // namespace velsor::platform
