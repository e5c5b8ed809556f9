#pragma once
// The scripted stand-in host's script for the tests that start it (see
// tests/peers/fake-audio-host).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace velsor::devices::audio_host::testing {

// Sets the stand-in's script for the hosts started while it lives.
class Script {
 public:
  explicit Script(const std::string& steps) {
    ::setenv("VELSOR_FAKE_HOST_SCRIPT", steps.c_str(), 1);
    args_path_ = std::filesystem::temp_directory_path() /
                 ("velsor-fake-host-args-" + std::to_string(::getpid()));
    std::filesystem::remove(args_path_);
    ::setenv("VELSOR_FAKE_HOST_ARGS", args_path_.c_str(), 1);
  }
  ~Script() {
    ::unsetenv("VELSOR_FAKE_HOST_SCRIPT");
    ::unsetenv("VELSOR_FAKE_HOST_ARGS");
    std::filesystem::remove(args_path_);
  }
  // The arguments the stand-in was started with, once it wrote them.
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::ifstream in(args_path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path args_path_;
};

// `bytes` as the script's hexadecimal digits.
inline std::string script_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

}  // namespace velsor::devices::audio_host::testing
