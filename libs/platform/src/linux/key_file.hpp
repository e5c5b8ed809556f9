#pragma once
// The key file "user.key": the data-protection key as 32 raw bytes, mode 0600, in a folder of
// mode 0700. A key file open to the group or to others is refused, never used.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/platform/io_error.hpp"

namespace velsor::platform {

inline constexpr std::string_view kKeyFileName = "user.key";

// Makes `dir` (and its parents) and gives the leaf, and the folder above it, mode 0700.
IoResult<void> make_private_key_dir(const std::filesystem::path& dir);

// The key in `path`; nothing when there is no such file.
IoResult<std::optional<std::string>> read_key_file(const std::filesystem::path& path);

// Writes `key` to `path` as a new file (0600) and syncs it; fails with kind already_exists when
// anything has that name, and removes what it made when a later step fails.
IoResult<void> write_new_key_file(const std::filesystem::path& path, std::string_view key);

}  // namespace velsor::platform
