// The real `velsor` executable on a private audio server: its start-up lines, its device-list
// mode, its exit statuses and its clean end on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>

#include "program_fixture.hpp"
#include "velsor/testing/child_process.hpp"

namespace velsor::program {
namespace {

using velsor::testing::Child;
using namespace std::chrono_literals;

// Start-up on a loaded machine can take a while (the audio server's first streams); the bound
// only keeps a hung program from hanging the suite.
constexpr auto kStartBound = 60s;
constexpr auto kExitBound = 20s;

class ProgramProcess : public testing::ProgramMachine {
 protected:
  Child start(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> argv{VELSOR_PROGRAM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = child_environment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return Child(argv, env);
  }

  // Start-up has written its window line and its own engine line after it (the engine thread
  // writes one of its own whenever it gets there).
  static bool running(Child& child) {
    return child.read_until(
        [&] {
          const auto window = child.out().find("VELSOR_WINDOW title=Velsor");
          return window != std::string::npos &&
                 child.out().find("VELSOR_ENGINE loop=running", window) != std::string::npos;
        },
        kStartBound);
  }
};

TEST_F(ProgramProcess, StartsWritesItsStartupLinesAndEndsCleanlyOnEachSignal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Child child = start();
    ASSERT_TRUE(running(child)) << child.out() << child.err();
    const std::string& out = child.out();
    EXPECT_NE(out.find("VELSOR_UI speak=我说 listen=我听 providers="), std::string::npos);
    EXPECT_NE(out.find("VELSOR_DEVICES speak_inputs="), std::string::npos);
    EXPECT_NE(out.find("VELSOR_HELPER "), std::string::npos);
    EXPECT_NE(out.find("VELSOR_CREDENTIALS doubao=false qwen=false"), std::string::npos);
    // The window title line comes before the engine line of start-up itself.
    EXPECT_LT(out.find("VELSOR_WINDOW title=Velsor"), out.rfind("VELSOR_ENGINE loop=running"));
    ASSERT_EQ(::kill(child.pid(), signal), 0);
    EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
    EXPECT_EQ(child.err().find("shutdown usage confirmation timed out"), std::string::npos)
        << child.err();
  }
}

// On a machine whose cables the installer just made, the first start opens the virtual
// microphone and chooses the meeting bus as what the other side is heard from.
TEST_F(ProgramProcess, AfterTheInstallerTheFirstStartOpensTheVirtualMicrophoneAndTheMeetingBus) {
  Child child = start();
  ASSERT_TRUE(child.read_until(
      [&] {
        return child.err().find("VELSOR_VIRTUAL_MIC ready=true") != std::string::npos &&
               child.err().find("VELSOR_MEETING_BUS ready=true") != std::string::npos;
      },
      kStartBound))
      << child.err();
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
  const std::string saved = velsor::test::slurp(settings_dir_ / "settings.toml");
  EXPECT_NE(saved.find("listen_source = \"meeting-bus\""), std::string::npos) << saved;
}

TEST_F(ProgramProcess, ListsThePrivateServersDevicesWithoutAWindow) {
  Child child = start({"--list-audio-devices"}, {"QT_QPA_PLATFORM=none"});
  ASSERT_EQ(child.finish(kExitBound), 0) << child.err();
  const std::string& out = child.out();
  EXPECT_NE(out.find("VELSOR_DEVICE direction=Input id=desk_mic label=Microphone rate="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("VELSOR_DEVICE direction=Output id=speakers label=Speakers rate=48000 "
                     "channels=2"),
            std::string::npos)
      << out;
  // Capture devices come first.
  EXPECT_LT(out.find("direction=Input"), out.find("direction=Output"));
  EXPECT_EQ(out.find("VELSOR_WINDOW"), std::string::npos);
}

TEST_F(ProgramProcess, InvalidRtcInstallationEndsWithStatusOneEvenInDeviceListMode) {
  const auto config = home_ / "rtc-desktop.json";
  velsor::test::put(config, "{ not json");
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--list-audio-devices"}}) {
    Child child = start(args, {"VELSOR_RTC_DESKTOP_CONFIG=" + config.string()});
    EXPECT_EQ(child.finish(kExitBound), 1);
    EXPECT_NE(child.err().find("VELSOR_RTC_STARTUP "), std::string::npos) << child.err();
    EXPECT_EQ(child.out().find("VELSOR_DEVICE"), std::string::npos);
  }
}

TEST_F(ProgramProcess, StartsAndSaysWhyWhenItsFilesDoNotRead) {
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* said;
  };
  const auto settings = settings_dir_ / "settings.toml";
  const auto credentials = settings_dir_ / "credentials.dpapi";
  const Case cases[] = {
      {"settings file is a FIFO",
       [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); },
       "settings.toml"},
      {"settings path is a folder",
       [&] { std::filesystem::create_directories(settings); },
       "VELSOR_SETTINGS settings file unreadable"},
      {"credentials file broken",
       [&] { velsor::test::put(credentials, "garbage"); },
       "VELSOR_CREDENTIALS file unreadable: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(settings_dir_);
    std::filesystem::create_directories(settings_dir_);
    c.make();
    Child child = start();
    ASSERT_TRUE(running(child)) << child.out() << child.err();
    EXPECT_NE(child.err().find(c.said), std::string::npos) << child.err();
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
  }
}

}  // namespace
}  // namespace velsor::program
