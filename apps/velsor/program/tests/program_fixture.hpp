#pragma once
// A machine for the program: a private audio server with two speakers, a microphone and both
// virtual cables as the installer makes them, the server's user's home and configuration folder,
// and the window offscreen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velsor/platform/app_folders.hpp"
#include "velsor/test/files.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::program::testing {

class ProgramMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = velsor::testing::PulseServer::start();
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    auto speakers = server_->add_null_sink("speakers", "Speakers");
    ASSERT_TRUE(speakers.has_value()) << speakers.error();
    ASSERT_TRUE(server_->add_null_sink("mic_bed", "MicBed").has_value());
    ASSERT_TRUE(server_->add_remap_source("desk_mic", "mic_bed.monitor", "Microphone"));
    ASSERT_TRUE(server_->pactl({"set-default-sink", "speakers"}).has_value());
    ASSERT_TRUE(server_->pactl({"set-default-source", "desk_mic"}).has_value());
    // The cables as a user gets them, from the installer.
    auto installed = server_->install_cables();
    ASSERT_TRUE(installed.has_value()) << installed.error() << server_->log();
    // One user: the program's home is the server's, whose configuration the installer keeps
    // the cables in.
    home_ = server_->home();
    environment_ = {"HOME=" + home_.string(),
                    "XDG_CONFIG_HOME=" + server_->config_dir().string(),
                    "QT_QPA_PLATFORM=offscreen",
                    "QT_QUICK_BACKEND=software",
                    "QT_QUICK_CONTROLS_STYLE=Basic",
                    std::string("VELSOR_AUDIO_HOST=" VELSOR_AUDIO_HOST_PATH),
                    "VELSOR_SERVER_URL=",
                    "APPDATA="};
    for (const auto& entry : environment_) {
      const auto eq = entry.find('=');
      const std::string name = entry.substr(0, eq);
      const std::string value = entry.substr(eq + 1);
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    ::unsetenv("VELSOR_QWEN_WORKSPACE_ID");
    ::unsetenv("VELSOR_DOUBAO_API_KEY");
    ::unsetenv("DOUBAO_TRANSLATE_API_KEY");
    ::unsetenv("VELSOR_RTC_DESKTOP_CONFIG");
    auto dir = platform::app_paths::settings_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    settings_dir_ = *dir;
  }

  // The environment a child program needs to find this machine (the parent's environment plus
  // these entries).
  std::vector<std::string> child_environment() const {
    std::vector<std::string> env = environment_;
    env.push_back("PULSE_SERVER=" + server_->address());
    return env;
  }

  void write_settings(std::string_view toml) {
    velsor::test::put(settings_dir_ / "settings.toml", toml);
  }

  std::unique_ptr<velsor::testing::PulseServer> server_;
  std::filesystem::path home_;
  std::filesystem::path settings_dir_;
  std::vector<std::string> environment_;
};

}  // namespace velsor::program::testing
