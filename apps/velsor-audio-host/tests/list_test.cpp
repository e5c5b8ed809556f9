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

// Following the list: a line at once, and one more for each change a reader would see; another
// stream of a process already listed, or of a process that is gone, writes nothing.
TEST(WatchMode, ALineForTheFirstListAndForEachChange) {
  HostFixture f;
  f.processes.add(1200, 1, "/usr/lib/firefox/firefox", 77);
  f.processes.add(900, 1, "/opt/meet", 88);
  f.processes.add(970, 1, "/gone", 5).state->store(ProcessState::exited);
  f.owner_changes = {{}, {1200}, {1200, 1200}, {1200, 970}, {900, 1200}, {900}, {900}};
  EXPECT_EQ(f.run({"--watch"}), 0);
  const std::string firefox =
      R"({"id":"pid:1200","label":"firefox","exe":"/usr/lib/firefox/firefox","start_time":77,"active":false})";
  const std::string meet =
      R"({"id":"pid:900","label":"meet","exe":"/opt/meet","start_time":88,"active":false})";
  EXPECT_EQ(f.output.out(),
            "[]\n"
            "[" +
                firefox +
                "]\n"
                "[" +
                meet + "," + firefox +
                "]\n"
                "[" +
                meet + "]\n");
  EXPECT_EQ(f.output.err(), "");
}

TEST(WatchMode, EndsWithTheServerOrTheReader) {
  HostFixture lost;
  lost.owner_changes = {{}};
  lost.owners_error = "follow audio applications: Connection terminated";
  EXPECT_EQ(lost.run({"--watch"}), 1);
  EXPECT_EQ(lost.output.out(), "[]\n");
  EXPECT_EQ(lost.output.err(),
            error_event_line("follow audio applications: Connection terminated"));

  // A reader that went away ends the following at the next list.
  HostFixture closed;
  closed.owner_changes = {{}, {}, {}};
  closed.output.close_out();
  EXPECT_EQ(closed.run({"--watch"}), 1);
  EXPECT_EQ(closed.output.err(), error_event_line("write standard output: Broken pipe"));
}

}  // namespace
}  // namespace velsor::audio_host
