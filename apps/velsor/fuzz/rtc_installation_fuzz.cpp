// Any bytes as the RTC installation file (rtc-desktop.json beside the program): loading it gives
// an installation or one of its upper-case codes, never a crash; an installation it gives names
// a 32-digit application id and absolute library paths inside the file's folder or as written.
// The file and the two libraries it may name lie in a temporary folder made once.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "velsor/app/rtc_installation.hpp"
#include "velsor/core/env.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path made = [] {
    char name[] = "/tmp/velsor-fuzz-rtc-XXXXXX";
    const fs::path dir = ::mkdtemp(name);
    fs::create_directories(dir / "rtc");
    std::ofstream(dir / "rtc" / "bridge.so") << "bridge";
    std::ofstream(dir / "rtc" / "sdk.so") << "sdk";
    return dir;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = folder();
  {
    std::ofstream file(dir / "rtc-desktop.json", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const velsor::MapEnv env;
  velsor::app::InstallationCell cell;
  velsor::app::RtcInstallationDeps deps;
  deps.env = &env;
  deps.cell = &cell;
  deps.executable_path = [&dir]() -> velsor::Result<fs::path> { return dir / "velsor"; };
  deps.start_sdk_audio_owner = [](const velsor::app::Installation&) -> velsor::Result<void> {
    return {};
  };
  auto loaded = velsor::app::load_rtc_installation(deps);
  if (!loaded) {
    // An upper-case code, and for a refused library the reason in brackets after it.
    const std::string& error = loaded.error();
    const std::string code = error.substr(0, error.find(" ("));
    if (code.empty() || !std::all_of(code.begin(), code.end(), [](unsigned char c) {
          return std::isupper(c) || c == '_';
        })) {
      std::abort();
    }
    return 0;
  }
  const auto installation = cell.get();
  if (!installation) std::abort();
  if (installation->app_id.size() != 32) std::abort();
  for (const fs::path* library : {&installation->bridge_library, &installation->sdk_library}) {
    if (!library->is_absolute()) std::abort();
  }
  return 0;
}
