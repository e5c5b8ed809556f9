#pragma once
// A desktop for the day's program, beside the audio server a test already runs: an X display of
// its own (Xvfb), a session bus with GNOME Keyring's Secret Service on it (the login keyring made
// with the test password), and the accessibility bus a desktop login starts for that session.
// While it lives DISPLAY and DBUS_SESSION_BUS_ADDRESS point at it, and the window's toolkit draws
// on the display and joins the accessibility bus. Destroying it stops everything it started
// and every process those left behind (the accessibility bus's own daemons), by pid.
//
// Threads: the test's main thread only (the processes are tied to it).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "velsor/core/result.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/testing/test_keyring.hpp"

namespace velsor::program::day {

// The screen of the display: the window's usual size fits on it whole.
inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 880;
// The bound of each wait on a service of the desktop.
inline constexpr std::chrono::seconds kDesktopBound{20};

class Desktop {
 public:
  // The display, the bus with its keyring, and the accessibility bus; DISPLAY,
  // DBUS_SESSION_BUS_ADDRESS and the toolkit's variables are set for the whole process.
  static Result<std::unique_ptr<Desktop>> start(const std::filesystem::path& folder);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::string& display() const { return display_; }
  velsor::testing::TestKeyring& keyring() { return *keyring_; }
  // The bus helpers' logs, for failure messages.
  std::string log() const;

 private:
  Desktop() = default;
  Result<void> start_accessibility();
  // The environment entry that marks the accessibility bus's processes.
  std::string marker() const;
  // Ends every process left that carries the marker.
  void sweep();

  std::filesystem::path folder_;
  std::string display_;
  std::string bus_address_;
  std::unique_ptr<velsor::testing::Child> xvfb_;
  std::unique_ptr<velsor::testing::TestKeyring> keyring_;
  std::unique_ptr<velsor::testing::Child> accessibility_;
};

}  // namespace velsor::program::day
