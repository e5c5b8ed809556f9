// The reference audio page's enabled rules, record captions and Tab cycle, and the meeting
// set-up example's picture width, scroll clamps and pictures, for tables of states.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "velsor/ui/reference_page_rules.hpp"
#include "velsor/ui/setup_example_rules.hpp"

using velsor::ui::ReferencePageRules;
using velsor::ui::SetupExampleRules;
using R = ReferencePageRules;

namespace {

// The defaults describe an idle page with a usable microphone, so each row names just what differs
// from that. Rows use designated initialisers, which C++ requires in declaration order: moving a
// field here stops rows that name it out of turn from compiling.
struct PageState {
  bool translating = false;
  bool job = false;
  bool recording = false;
  bool previewing = false;
  bool playable = false;
  // True by default because the idle row, written as {}, expects Record to be enabled.
  bool microphone = true;
  bool creation_busy = false;
};

}  // namespace

TEST(ReferencePageRules, ButtonsActOnlyWhenTheirStateAllows) {
  struct Case {
    const char* name;
    PageState state;
    // Filled by position, so the four results at the end of each row must stay in this order.
    bool choose, record, preview, go_on;
  };
  // Translating or a job turns all four buttons off, even when a recording could otherwise be
  // stopped or a take played. Creation being busy blocks go_on alone: the "creating" row otherwise
  // matches "sample".
  const Case cases[] = {
      {"idle", {}, true, true, false, true},
      {"no microphone", {.microphone = false}, true, false, false, true},
      // A running recording can be stopped without a microphone.
      {"recording", {.recording = true, .microphone = false}, false, true, false, false},
      {"sample", {.playable = true}, true, true, true, true},
      // A running preview can be stopped.
      {"previewing", {.previewing = true, .playable = true}, false, false, true, false},
      {"job", {.job = true, .playable = true}, false, false, false, false},
      {"translating while recording",
       {.translating = true, .recording = true, .playable = true},
       false,
       false,
       false,
       false},
      {"creating", {.playable = true, .creation_busy = true}, true, true, true, false},
  };
  // EXPECT_EQ records a mismatch and carries on, so one run reports each failing row, and the
  // streamed name tells which it was.
  for (const auto& c : cases) {
    const auto& s = c.state;
    EXPECT_EQ(R::choose(s.translating, s.job, s.recording, s.previewing), c.choose) << c.name;
    // The microphone matters for starting, not for stopping: without one, the idle row expects
    // false and the recording row true.
    EXPECT_EQ(R::record(s.translating, s.job, s.recording, s.previewing, s.microphone), c.record)
        << c.name;
    // This rule isn't told whether a preview is running. Stopping one stays possible through
    // playable, which is why the "previewing" row sets both.
    EXPECT_EQ(R::preview(s.translating, s.job, s.recording, s.playable), c.preview) << c.name;
    EXPECT_EQ(R::go_on(s.translating, s.job, s.recording, s.previewing, s.creation_busy), c.go_on)
        << c.name;
  }
}

TEST(ReferencePageRules, RecordCaptionFollowsTheRecording) {
  EXPECT_EQ(R::record_caption(false, false), R::StartRecording);
  EXPECT_EQ(R::record_caption(false, true), R::RecordAgain);
  // Once the first argument is true the second no longer matters; it separates a first recording
  // from a repeat only while nothing is being recorded.
  EXPECT_EQ(R::record_caption(true, true), R::StopRecording);
  EXPECT_EQ(R::record_caption(true, false), R::StopRecording);
}

// The forward cycle is Close, Copy, Choose, Record, Preview, Continue, then Close again. Close and
// Copy have no enabled flag, so the search finds a stop even with the other four disabled.
// Backward from Close with only Preview enabled, it passes Continue and lands on Preview.
TEST(ReferencePageRules, TabSkipsDisabledButtons) {
  struct Case {
    R::Control from;
    bool backward;
    bool choose, record, preview, go_on;
    R::Control to;
  };
  const Case cases[] = {
      {R::Close, false, false, false, false, false, R::Copy},
      {R::Copy, false, true, true, true, true, R::Choose},
      // A disabled choose is passed over, not a reason to go back to close.
      {R::Copy, false, false, true, true, true, R::Record},
      // While a take plays only stop preview (and close and copy) can act.
      {R::Copy, false, false, false, true, false, R::Preview},
      {R::Close, true, false, false, true, false, R::Preview},
      {R::Choose, false, true, false, false, true, R::Continue},
      {R::Choose, false, true, false, false, false, R::Close},
      {R::Record, false, true, true, true, false, R::Preview},
      {R::Record, false, true, true, false, false, R::Close},
      {R::Preview, false, true, true, true, false, R::Close},
      {R::Continue, false, true, true, true, true, R::Close},
      {R::Close, true, true, true, false, false, R::Record},
      {R::Close, true, false, false, false, false, R::Copy},
      {R::Copy, true, true, true, true, true, R::Close},
      {R::Choose, true, true, true, true, true, R::Copy},
      {R::Record, true, false, true, true, true, R::Copy},
      {R::Preview, true, true, false, true, true, R::Choose},
      {R::Continue, true, false, true, false, true, R::Record},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::next(c.from, c.backward, c.choose, c.record, c.preview, c.go_on), c.to)
        << "from " << c.from << (c.backward ? " backward" : " forward");
  }
}

TEST(ReferencePageRules, LevelFillGrowsWithinTheTrack) {
  struct Case {
    double level;
    double fill;
  };
  // The level is held to 0..1 and scaled to a track of 120: 0.5 gives 60, and 1.2 gives 120 rather
  // than 144. NaN needs its own row because its comparisons are false, so a plain clamp can let it
  // through.
  const Case cases[] = {{0, 0},
                        {0.5, 60},
                        {1, 120},
                        {1.2, 120},
                        {-0.3, 0},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(R::fill(c.level), c.fill) << c.level;
}

TEST(ReferencePageRules, StatusRowAndMessage) {
  const ReferencePageRules rules;
  for (int code : {1, 9, 14}) EXPECT_TRUE(rules.has_message(code)) << code;
  for (int code : {0, -1, 15}) EXPECT_FALSE(rules.has_message(code)) << code;
  // Code 15 is where the two rules part: the status row is shown although has_message is false for
  // it. At 0 and -1 both are false.
  EXPECT_TRUE(rules.shows_status(15));
  EXPECT_FALSE(rules.shows_status(0));
  EXPECT_FALSE(rules.shows_status(-1));
}

// The width is (visible − 40) / 2, kept between 0 and 360, so the cap is reached at 760. Halves
// aren't rounded: 537 gives 248.5, while 30 would give −5 and becomes 0.
TEST(SetupExampleRules, ScreenshotWidthIsHalfTheRestAtMost360) {
  struct Case {
    double visible;
    double width;
  };
  // 792 wide: capped; 552: (552 − 40) / 2; with the overlay bar 15 px less; far too narrow: 0.
  const Case cases[] = {{792, 360}, {777, 360}, {552, 256}, {537, 248.5}, {30, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(SetupExampleRules::screenshot_width_for(c.visible), c.width) << c.visible;
}

TEST(SetupExampleRules, ScrollingStaysBetweenTheTopAndTheEnd) {
  struct Case {
    // The offset is 0 at the top and goes negative as the content moves up; its lowest value is
    // view − content, here 400 − 1000 = −600.
    double offset, view, content, step;
    bool down;
    double result;
  };
  // Down subtracts the step and up adds it, then the result is clamped: −590 − 40 = −630 becomes
  // −600, and −10 + 40 = 30 becomes 0. For content of 300 in a view of 400 the lower limit would
  // come out as +100, so it has to be held at 0.
  const Case cases[] = {
      {0, 400, 1000, 40, true, -40},
      {-590, 400, 1000, 40, true, -600},  // the end
      {-600, 400, 1000, 400, true, -600},
      {0, 400, 300, 400, true, 0},  // content that fits never moves
      {-10, 400, 1000, 40, false, 0},
      {-100, 400, 1000, 40, false, -60},
      {0, 400, 1000, 400, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetupExampleRules::scrolled(c.offset, c.view, c.content, c.step, c.down), c.result)
        << c.offset << (c.down ? " down " : " up ") << c.step;
  }
}

TEST(SetupExampleRules, PictureByVariantLanguageAndPlatform) {
  using velsor::platform::BuildPlatform;
  struct Case {
    // Chooses between the Windows and macOS pictures independently of the platform, except on
    // Linux, where it has no effect and just the language changes the file.
    bool windows;
    bool english;
    BuildPlatform platform;
    const char* picture;
  };
  const Case cases[] = {
      {true, false, BuildPlatform::windows, "images/meeting-setup-windows-zh.svg"},
      {true, true, BuildPlatform::windows, "images/meeting-setup-windows-en.svg"},
      {false, false, BuildPlatform::windows, "images/meeting-setup-macos-zh.svg"},
      {false, true, BuildPlatform::windows, "images/meeting-setup-macos-en.svg"},
      // On Linux neither variant shows another system's dialog.
      {true, false, BuildPlatform::gnu_linux, "images/meeting-setup-linux-zh.svg"},
      {true, true, BuildPlatform::gnu_linux, "images/meeting-setup-linux-en.svg"},
      {false, false, BuildPlatform::gnu_linux, "images/meeting-setup-linux-zh.svg"},
      {false, true, BuildPlatform::gnu_linux, "images/meeting-setup-linux-en.svg"},
  };
  for (const Case& c : cases) {
    // Converting to std::string makes this compare the text of the path; two char pointers would
    // be compared by address.
    EXPECT_EQ(SetupExampleRules::screenshot_for(c.windows, c.english, c.platform).toStdString(),
              c.picture);
  }
}
