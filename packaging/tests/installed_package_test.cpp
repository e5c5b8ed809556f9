// The programs the package installed, run as their user runs them on a private audio server: the
// cable installer makes both cables, the program lists them among the server's devices and the
// audio host reaches the server; remove takes the cables away again. check_package.sh runs it
// once the package is installed, with VELSOR_INSTALLED_BINDIR naming the folder of its programs,
// on each kind of server; it is no test of the build tree, so CTest does not run it by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "velsor/test/wait.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::packaging {
namespace {

using velsor::testing::Child;
using velsor::testing::PulseServer;

// A bound on each installed program's run; they end within a second or two when all is well.
constexpr auto kRunBound = std::chrono::seconds(60);

std::filesystem::path installed(const std::string& program) {
  const char* bindir = std::getenv("VELSOR_INSTALLED_BINDIR");
  return std::filesystem::path(bindir != nullptr ? bindir : "") / program;
}

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

Finished run(const std::vector<std::string>& argv) {
  // The device list needs no window; the server's variables are in this process's environment.
  Child child(argv, {"QT_QPA_PLATFORM=offscreen"});
  Finished result;
  result.status = child.finish(kRunBound);
  result.out = child.out();
  result.err = child.err();
  return result;
}

// The device lines of the installed program that name one of the cables' ends.
std::vector<std::string> cable_lines(const std::string& listing) {
  std::vector<std::string> found;
  std::size_t from = 0;
  while (from < listing.size()) {
    std::size_t to = listing.find('\n', from);
    if (to == std::string::npos) to = listing.size();
    const std::string line = listing.substr(from, to - from);
    if (line.starts_with("VELSOR_DEVICE ") && (line.find(" id=vb_cable_") != std::string::npos ||
                                               line.find(" id=hifi_cable_") != std::string::npos)) {
      found.push_back(line);
    }
    from = to + 1;
  }
  return found;
}

TEST(InstalledPackage, TheInstallerMakesTheCablesThatTheProgramListsAndRemovesThem) {
  ASSERT_NE(std::getenv("VELSOR_INSTALLED_BINDIR"), nullptr)
      << "VELSOR_INSTALLED_BINDIR names no folder of installed programs";
  auto started = PulseServer::start();
  ASSERT_TRUE(started) << started.error();
  PulseServer& server = **started;
  ASSERT_TRUE(server.add_null_sink("speakers", "Speakers"));

  const Finished host = run({installed("velsor-audio-host"), "--list"});
  EXPECT_EQ(host.status, 0) << host.err;
  EXPECT_EQ(host.out, "[]");

  const Finished install = run({installed("velsor-driver-setup"), "install"});
  ASSERT_EQ(install.status, 0) << install.out << install.err << server.log();
  const Finished with_cables = run({installed("velsor"), "--list-audio-devices"});
  ASSERT_EQ(with_cables.status, 0) << with_cables.err;
  // Each cable's two ends under its one name: the render end the program plays into and the
  // capture end the meeting application records.
  for (const std::string expected :
       {"direction=Input id=vb_cable_output label=VelsorVirtualMic ",
        "direction=Input id=hifi_cable_output label=VelsorMeetingBus ",
        "direction=Output id=vb_cable_input label=VelsorVirtualMic ",
        "direction=Output id=hifi_cable_input label=VelsorMeetingBus "}) {
    EXPECT_NE(with_cables.out.find("VELSOR_DEVICE " + expected), std::string::npos)
        << expected << "\n"
        << with_cables.out;
  }

  const Finished remove = run({installed("velsor-driver-setup"), "remove"});
  ASSERT_EQ(remove.status, 0) << remove.out << remove.err << server.log();
  // PipeWire takes a removed module's device off its list a moment after the unload returns.
  Finished without_cables;
  EXPECT_TRUE(velsor::test::wait_until(
      [&] {
        without_cables = run({installed("velsor"), "--list-audio-devices"});
        return without_cables.status == 0 && cable_lines(without_cables.out).empty();
      },
      velsor::testing::kPulseBound))
      << without_cables.out << without_cables.err;
  EXPECT_NE(without_cables.out.find("id=speakers label=Speakers "), std::string::npos)
      << without_cables.out;
}

}  // namespace
}  // namespace velsor::packaging
