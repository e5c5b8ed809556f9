#include "velsor/platform/native_library.hpp"

#include <dlfcn.h>

namespace velsor::platform {
namespace {

void* load(const std::string& path) {
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* symbol(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return ::dlsym(module, name);
}

}  // namespace

const NativeLibraryApi& system_native_library() {
  static const NativeLibraryApi api{&load, &symbol};
  return api;
}

}  // namespace velsor::platform
