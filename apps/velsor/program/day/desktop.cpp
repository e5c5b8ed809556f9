#include "desktop.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "velsor/core/text.hpp"
#include "velsor/testing/harness_process.hpp"

namespace velsor::program::day {
namespace {

using velsor::testing::Child;

constexpr auto kNamePoll = std::chrono::milliseconds(20);
constexpr const char* kAccessibilityLauncher = "/usr/libexec/at-spi-bus-launcher";
// Given to the accessibility launcher alone, and so to the daemons it leaves behind, which the
// desktop finds by it when it ends.
constexpr const char* kMarkerVariable = "VELSOR_DAY_DESKTOP";

// The processes (not this one) whose environment holds `marker`.
std::vector<pid_t> processes_naming(const std::string& marker) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0 || pid == ::getpid()) continue;
    std::ifstream environ(fmt::format("/proc/{}/environ", pid), std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(environ)), {});
    if (env.find(marker) != std::string::npos) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

// Whether `name` has an owner on the session bus at `address`.
bool name_owned(const std::string& address, const std::string& name) {
  auto reply = velsor::testing::run({"dbus-send",
                                     "--bus=" + address,
                                     "--print-reply",
                                     "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.NameHasOwner",
                                     "string:" + name},
                                    {});
  return reply && reply->find("boolean true") != std::string::npos;
}

}  // namespace

Result<std::unique_ptr<Desktop>> Desktop::start(const std::filesystem::path& folder) {
  std::unique_ptr<Desktop> desktop(new Desktop());
  desktop->folder_ = folder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot make the desktop's folder: " + ec.message());
  // The bus helpers the accessibility bus starts outlive their parent: they come back to this
  // process, which ends and reaps them.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return fail("cannot become a subreaper");

  desktop->xvfb_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/Xvfb",
                               "-displayfd",
                               "1",
                               "-screen",
                               "0",
                               fmt::format("{}x{}x24", kScreenWidth, kScreenHeight),
                               "-nolisten",
                               "tcp"});
  if (!desktop->xvfb_->read_until(
          [&] { return desktop->xvfb_->out().find('\n') != std::string::npos; }, kDesktopBound)) {
    return fail("the display did not start: " + desktop->xvfb_->err());
  }
  desktop->display_ = ":" + std::string(text::trim(desktop->xvfb_->out()));
  ::setenv("DISPLAY", desktop->display_.c_str(), 1);

  auto keyring = velsor::testing::TestKeyring::start();
  if (!keyring) return fail("the keyring did not start: " + keyring.error());
  desktop->keyring_ = std::move(*keyring);
  desktop->bus_address_ = desktop->keyring_->bus_address();
  if (auto started = desktop->start_accessibility(); !started) {
    return std::unexpected(started.error());
  }
  // The toolkit draws on the display and exposes its window on the accessibility bus.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  return desktop;
}

Result<void> Desktop::start_accessibility() {
  // As a desktop login starts it: the launcher owns org.a11y.Bus on the session bus and starts
  // the accessibility bus at once, whose registry it activates itself.
  accessibility_ = std::make_unique<Child>(
      std::vector<std::string>{kAccessibilityLauncher, "--launch-immediately"},
      std::vector<std::string>{
          "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "DISPLAY=" + display_, marker()});
  if (accessibility_->spawn_error() != 0) return fail("the accessibility bus did not start");
  const auto deadline = std::chrono::steady_clock::now() + kDesktopBound;
  while (!name_owned(bus_address_, "org.a11y.Bus")) {
    if (std::chrono::steady_clock::now() > deadline) {
      (void)accessibility_->read_until([] { return false; }, kNamePoll);
      return fail("the accessibility bus did not answer: " + accessibility_->err());
    }
    std::this_thread::sleep_for(kNamePoll);
  }
  return {};
}

std::string Desktop::log() const {
  return keyring_ ? keyring_->log() : std::string();
}

std::string Desktop::marker() const {
  return std::string(kMarkerVariable) + "=" + folder_.string();
}

void Desktop::sweep() {
  if (folder_.empty()) return;
  const auto left = processes_naming(marker());
  const auto deadline = std::chrono::steady_clock::now() + kDesktopBound;
  for (pid_t pid : left) {
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(pid, SIGTERM);
    if (handle >= 0) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ended{handle, POLLIN, 0};
      if (::poll(&ended, 1, static_cast<int>(std::max<long>(wait.count(), 0))) != 1) {
        ::kill(pid, SIGKILL);
      }
      ::close(handle);
    }
    ::waitpid(pid, nullptr, 0);
  }
}

Desktop::~Desktop() {
  accessibility_.reset();
  keyring_.reset();
  sweep();
  xvfb_.reset();
  ::unsetenv("DISPLAY");
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace velsor::program::day
