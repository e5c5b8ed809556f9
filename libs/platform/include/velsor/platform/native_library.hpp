#pragma once
// Loading a native library by path and finding its exports: what the Windows loader's
// LoadLibraryExW and GetProcAddress do. On Linux: dlopen with every symbol bound at once and
// nothing made visible to other libraries, and dlsym. Libraries are never unloaded.
//
// Native code runs with all of the program's rights, so a library is loaded only from a place
// no other user can change: the file, and every folder on the way to it from the root (links
// followed, the folders that hold the links too), belong to root or to the user the program runs
// as, and nobody else may write them (a folder with the sticky bit, such as /tmp, may be
// writable by all: its entries can only be replaced by their owners). And a file whose headers
// say it is longer than it is never reaches the loader, which would fault on the missing pages.
#include <cstdint>
#include <filesystem>
#include <string>

#include "velsor/core/result.hpp"

namespace velsor::platform {

enum class NativeLibraryError : std::uint8_t {
  not_found,     // the file or a folder on its way is missing or cannot be read
  unsafe,        // someone other than root and the current user could change it
  truncated,     // too short for what its headers describe
  loader_failed  // the loader itself refused it
};

struct NativeLibraryFailure {
  NativeLibraryError code = NativeLibraryError::loader_failed;
  // What was wrong, naming the file or folder; the loader's own words for loader_failed.
  std::string text;
};

struct NativeLibraryApi {
  // The loaded module for an absolute path.
  Result<void*, NativeLibraryFailure> (*load)(const std::string& path);
  // The address of `name` in `module`, or null when the module does not export it.
  void* (*symbol)(void* module, const char* name);
};

// The system's implementation.
const NativeLibraryApi& system_native_library();

// The real path of the file at `path` (absolute) when it and every folder on the way to it are
// safe to load native code from (see above); the first place that is not, otherwise. It checks
// where the file lies, not what it holds. Any thread.
Result<std::filesystem::path, NativeLibraryFailure> trusted_library_path(
    const std::filesystem::path& path);

}  // namespace velsor::platform
