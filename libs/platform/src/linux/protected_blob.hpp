#pragma once
// The blob every protector of this layer writes: "VDP1", a 12-byte nonce, the AES-256-GCM
// cipher text and its 16-byte tag; the magic is authenticated too. Neither the plain bytes nor
// the key ever appear in an error text.
#include <cstddef>
#include <string>
#include <string_view>

#include "velsor/platform/io_error.hpp"

namespace velsor::platform {

inline constexpr std::size_t kProtectionKeyBytes = 32;

// A fresh random key of kProtectionKeyBytes.
IoResult<std::string> random_protection_key();

// `plain` sealed under `key` (kProtectionKeyBytes).
IoResult<std::string> seal_blob(std::string_view key, std::string_view plain);

// The plain bytes of `blob`, or kForeignBlobText (kind invalid_data) for a blob that does not
// open under `key`: made under another key, damaged, or no blob at all.
IoResult<std::string> open_blob(std::string_view key, std::string_view blob);

}  // namespace velsor::platform
