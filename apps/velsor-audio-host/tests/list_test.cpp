// List mode against scripted processes.
#include <gtest/gtest.h>

#include "host.hpp"
#include "host_fakes.hpp"

namespace velsor::audio_host {
namespace {

using platform::ProcessState;
using testing::HostFixture;

TEST(ListMode, OneRowPerPlayingProcessInNumericOrder) {
  HostFixture f;
  f.processes.add(1200, 1, "/usr/lib/firefox/firefox", 77);
  // A backslash is part of a file name here, not a folder separator.
  f.processes.add(900, 1, "/opt/Meet\\app/bin\\x/\"meet\"\\.exe", 88);
  f.processes.add(950, 1, "/opt/会议/bin/会议", 99);
  f.processes.add(960, 1, "plain", 5);
  f.processes.add(970, 1, "/gone", 5).state->store(ProcessState::exited);
  f.processes.add(980, 1, "/unreadable", 5).identity_error = "open process: denied";
  // Several streams of one process give one row; a pid without a process is left out.
  f.owners = {1200, 900, 1200, 950, 960, 970, 980, 4242, 1200};
  EXPECT_EQ(f.run({"--list"}), 0);
  EXPECT_EQ(
      f.output.out(),
      R"([{"id":"pid:900","label":"\"meet\"\\.exe","exe":"/opt/Meet\\app/bin\\x/\"meet\"\\.exe","start_time":88,"active":false},)"
      R"({"id":"pid:950","label":"会议","exe":"/opt/会议/bin/会议","start_time":99,"active":false},)"
      R"({"id":"pid:960","label":"plain","exe":"plain","start_time":5,"active":false},)"
      R"({"id":"pid:1200","label":"firefox","exe":"/usr/lib/firefox/firefox","start_time":77,"active":false}])");
  EXPECT_EQ(f.output.err(), "");
}

TEST(ListMode, EmptyAndFailing) {
  HostFixture empty;
  EXPECT_EQ(empty.run({"--list"}), 0);
  EXPECT_EQ(empty.output.out(), "[]");

  HostFixture failing;
  failing.owners_error = "enumerate audio applications: Connection refused";
  EXPECT_EQ(failing.run({"--list"}), 1);
  EXPECT_EQ(failing.output.out(), "");
  EXPECT_EQ(failing.output.err(),
            error_event_line("enumerate audio applications: Connection refused"));

  HostFixture closed;
  closed.output.close_out();
  EXPECT_EQ(closed.run({"--list"}), 1);
  EXPECT_EQ(closed.output.err(), error_event_line("write standard output: Broken pipe"));
}

}  // namespace
}  // namespace velsor::audio_host
