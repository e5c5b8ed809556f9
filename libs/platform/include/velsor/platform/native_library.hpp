#pragma once
// Loading a native library by path and finding its exports: what the Windows loader's
// LoadLibraryExW and GetProcAddress do. On Linux: dlopen with every symbol bound at once and
// nothing made visible to other libraries, and dlsym. Libraries are never unloaded.
#include <string>

namespace velsor::platform {

struct NativeLibraryApi {
  // The loaded module for an absolute path, or null when it cannot be loaded.
  void* (*load)(const std::string& path);
  // The address of `name` in `module`, or null when the module does not export it.
  void* (*symbol)(void* module, const char* name);
};

// The system's implementation.
const NativeLibraryApi& system_native_library();

}  // namespace velsor::platform
