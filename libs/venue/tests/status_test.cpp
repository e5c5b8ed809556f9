#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/venue/status.hpp"

namespace velsor::venue {
namespace {

using namespace std::chrono_literals;

RowList rows_of(std::vector<std::string> texts) {
  std::vector<TranscriptRow> rows;
  for (auto& t : texts) rows.push_back({"src " + t, std::move(t), true});
  return std::make_shared<const std::vector<TranscriptRow>>(std::move(rows));
}

TextList times_of(std::vector<std::string> times) {
  return std::make_shared<const std::vector<std::string>>(std::move(times));
}

// The outputs of a run as one letter each, in output order: '-' in no trouble, 'i' impaired,
// 's' stopped.
std::vector<OutputTrouble> outputs(std::string_view letters) {
  std::vector<OutputTrouble> out;
  for (const char letter : letters) {
    out.push_back(letter == 's'   ? OutputTrouble::stopped
                  : letter == 'i' ? OutputTrouble::impaired
                                  : OutputTrouble::none);
  }
  return out;
}

// A run in progress: two outputs with rows, capture counted, live for 5 s.
struct RunningVenue {
  ManualClock clock;
  VenueStatusCell cell{clock};
  std::uint64_t run = 0;
  RunningVenue() {
    run = cell.begin_start();
    EXPECT_TRUE(cell.publish_outputs(run, 2));
    EXPECT_TRUE(cell.mark_live(run));
    EXPECT_TRUE(cell.set_output_labels(run, "en · ja", true));
    EXPECT_TRUE(cell.record_capture(run, 0.25F, 1920, 2));
    EXPECT_TRUE(
        cell.publish_output_rows(run, 1, rows_of({"a"}), times_of({"10:00:01"}), rows_of({"a"})));
    clock.advance(5s);
  }
};

// Entering Live moves only a starting run: a decision made a moment before never takes a run
// that drains or has ended back to live.
TEST(VenueStatus, OnlyAStartingRunEntersLive) {
  ManualClock clock;
  VenueStatusCell cell{clock};
  const auto run = cell.begin_start();
  EXPECT_TRUE(cell.enter_live(run));
  EXPECT_EQ(cell.snapshot().stage, VenueStage::Live);
  EXPECT_TRUE(cell.set_draining(run));
  EXPECT_TRUE(cell.enter_live(run));
  EXPECT_TRUE(cell.set_output_labels(run, "en", true));
  EXPECT_EQ(cell.snapshot().stage, VenueStage::Draining);
  EXPECT_TRUE(cell.finish(run, std::nullopt));
  EXPECT_TRUE(cell.enter_live(run));
  EXPECT_EQ(cell.snapshot().stage, VenueStage::Stopped);
}

TEST(VenueStatus, EachStageHasTheNameTheStatusLinePrints) {
  const std::pair<VenueStage, std::string_view> names[] = {
      {VenueStage::Idle, "Idle"},
      {VenueStage::Starting, "Connecting"},
      {VenueStage::Live, "Running"},
      {VenueStage::Draining, "Draining"},
      {VenueStage::Stopped, "Stopped"},
      {VenueStage::Failed, "Failed"},
  };
  for (const auto& [stage, name] : names) EXPECT_EQ(venue_stage_name(stage), name);
}

TEST(VenueStatus, WritesOfAnOlderGenerationChangeNothing) {
  const std::vector<std::pair<const char*, std::function<bool(VenueStatusCell&, std::uint64_t)>>>
      writers = {
          {"outputs", [](auto& c, auto g) { return c.publish_outputs(g, 5); }},
          {"rows",
           [](auto& c, auto g) {
             return c.publish_output_rows(g, 0, rows_of({"x"}), times_of({""}), {});
           }},
          {"capture", [](auto& c, auto g) { return c.record_capture(g, 0.9F, 480, 1); }},
          {"labels", [](auto& c, auto g) { return c.set_output_labels(g, "x", true); }},
          {"problems", [](auto& c, auto g) { return c.set_output_problems(g, outputs("-i")); }},
          {"played", [](auto& c, auto g) { return c.set_played_frames(g, 99); }},
          {"live", [](auto& c, auto g) { return c.mark_live(g); }},
          {"draining", [](auto& c, auto g) { return c.set_draining(g); }},
          {"finish ok", [](auto& c, auto g) { return c.finish(g, std::nullopt); }},
          {"finish failed", [](auto& c, auto g) { return c.finish(g, "boom"); }},
          {"failed start",
           [](auto& c, auto g) {
             c.fail_start(g, "venue worker unavailable");
             return false;
           }},
      };
  for (const auto& [name, write] : writers) {
    RunningVenue venue;
    const std::uint64_t stop = venue.cell.begin_generation(VenueStage::Stopped);
    ASSERT_EQ(stop, venue.run + 1);
    const VenueStatus before = venue.cell.snapshot();
    EXPECT_FALSE(write(venue.cell, venue.run)) << name;
    const VenueStatus after = venue.cell.snapshot();
    EXPECT_EQ(after.stage, VenueStage::Stopped) << name;
    EXPECT_EQ(after.message, before.message) << name;
    EXPECT_EQ(after.output_transcripts.size(), 2U) << name;
    EXPECT_EQ(after.transcript_revision, before.transcript_revision) << name;
    EXPECT_EQ(after.captured_frames, before.captured_frames) << name;
    EXPECT_EQ(after.played_frames, 0U) << name;
    EXPECT_EQ(after.input_level, 0.0F) << name;
    EXPECT_EQ(after.output_labels, before.output_labels) << name;
    EXPECT_FALSE(after.live_since) << name;
  }
}

TEST(VenueStatus, AStopEndsTheLivePeriodAndANewStartDropsTheOldRun) {
  RunningVenue venue;
  EXPECT_TRUE(venue.cell.set_output_problems(venue.run, outputs("-i")));
  const std::uint64_t stop = venue.cell.begin_generation(VenueStage::Stopped);
  VenueStatus s = venue.cell.snapshot();
  EXPECT_EQ(s.generation, stop);
  EXPECT_EQ(s.stage, VenueStage::Stopped);
  EXPECT_EQ(s.message, "");
  EXPECT_EQ(s.input_level, 0.0F);
  EXPECT_FALSE(s.live_since);
  EXPECT_EQ(s.last_run_duration, 5s);
  // Between runs the rows of the stopped run stay visible.
  EXPECT_EQ(s.output_transcripts[1].all->size(), 1U);

  const std::uint64_t next = venue.cell.begin_start();
  EXPECT_EQ(next, stop + 1);
  s = venue.cell.snapshot();
  EXPECT_EQ(s.stage, VenueStage::Starting);
  EXPECT_EQ(s.generation, next);
  EXPECT_TRUE(s.output_transcripts.empty());
  EXPECT_EQ(s.output_labels, "");
  EXPECT_EQ(s.captured_frames, 0U);
}

TEST(VenueStatus, RunEndsAndCounters) {
  struct Case {
    const char* name;
    std::optional<std::string> failure;
    VenueStage stage;
    std::string message;
  } cases[] = {
      {"clean end", std::nullopt, VenueStage::Stopped, ""},
      {"failure", std::string("capture lost"), VenueStage::Failed, "capture lost"},
  };
  for (const Case& c : cases) {
    RunningVenue venue;
    EXPECT_TRUE(venue.cell.set_draining(venue.run));
    EXPECT_EQ(venue.cell.snapshot().stage, VenueStage::Draining) << c.name;
    EXPECT_TRUE(venue.cell.finish(venue.run, c.failure));
    const VenueStatus s = venue.cell.snapshot();
    EXPECT_EQ(s.stage, c.stage) << c.name;
    EXPECT_EQ(s.message, c.message) << c.name;
    EXPECT_EQ(s.last_run_duration, 5s) << c.name;
    EXPECT_FALSE(s.live_since) << c.name;
  }

  RunningVenue venue;
  // 1920 stereo samples were 960 frames; a channel count of 0 counts as 1.
  EXPECT_TRUE(venue.cell.record_capture(venue.run, 0.5F, 480, 0));
  EXPECT_EQ(venue.cell.snapshot().captured_frames, 960U + 480U);
  EXPECT_EQ(venue.cell.snapshot().input_level, 0.5F);
  // The live period starts once, and goes on while the laptop's lid is closed.
  venue.clock.advance(1s);
  EXPECT_TRUE(venue.cell.mark_live(venue.run));
  venue.clock.sleep(60s);
  EXPECT_TRUE(venue.cell.finish(venue.run, std::nullopt));
  EXPECT_EQ(venue.cell.snapshot().last_run_duration, 66s);
}

// Outputs that stopped are said to have stopped, those that may recover to be impaired, in the
// window's language; the others are said to remain active only while one output is in no
// trouble; no output in trouble says nothing.
TEST(VenueStatus, TheMessageSaysWhichOutputsStoppedAndWhichAreImpaired) {
  struct Case {
    const char* outputs;
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {"-ii",
       "会场输出 2, 3 暂时异常，其余输出继续运行",
       "Venue outputs 2, 3 are temporarily impaired. The other outputs remain active."},
      {"-ss",
       "会场输出 2, 3 已停止，其余输出继续运行",
       "Venue outputs 2, 3 have stopped. The other outputs remain active."},
      {"-s-i",
       "会场输出 2 已停止，输出 4 暂时异常，其余输出继续运行",
       "Venue outputs 2 have stopped and outputs 4 are temporarily impaired. The other outputs "
       "remain active."},
      {"ii", "会场输出 1, 2 暂时异常", "Venue outputs 1, 2 are temporarily impaired."},
      {"i", "会场输出 1 暂时异常", "Venue outputs 1 are temporarily impaired."},
      {"sss", "会场输出 1, 2, 3 已停止", "Venue outputs 1, 2, 3 have stopped."},
      {"sis",
       "会场输出 1, 3 已停止，输出 2 暂时异常",
       "Venue outputs 1, 3 have stopped and outputs 2 are temporarily impaired."},
      {"--", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outputs);
    RunningVenue venue;
    EXPECT_TRUE(venue.cell.set_output_problems(venue.run, outputs(c.outputs)));
    const VenueStatus s = venue.cell.snapshot();
    // The status carries the notice alone; each window renders it in its own language.
    EXPECT_EQ(s.message, "");
    EXPECT_EQ(texts::render(s.notice, false), c.chinese);
    EXPECT_EQ(texts::render(s.notice, true), c.english);
  }
}

TEST(VenueStatus, OutputRowsGoOnlyIntoTheOutputsOwnSlot) {
  RunningVenue venue;
  const std::uint64_t revision = venue.cell.snapshot().transcript_revision;
  EXPECT_FALSE(
      venue.cell.publish_output_rows(venue.run, 2, rows_of({"z"}), times_of({""}), rows_of({"z"})));
  EXPECT_EQ(venue.cell.snapshot().transcript_revision, revision);

  EXPECT_TRUE(venue.cell.publish_output_rows(
      venue.run, 0, rows_of({"b", "c"}), times_of({"10:00:02", "10:00:03"}), rows_of({"b"})));
  // Recent rows alone: the output's complete rows stay as they were.
  EXPECT_TRUE(venue.cell.publish_output_rows(
      venue.run, 1, rows_of({"d"}), times_of({"10:00:04"}), std::nullopt));
  const VenueStatus s = venue.cell.snapshot();
  EXPECT_EQ(s.transcript_revision, revision + 2);
  const VenueTranscript t = assemble_transcript(s);
  std::vector<std::string> captions;
  for (const auto& row : t.caption_rows) captions.push_back(row.translation);
  std::vector<std::string> archive;
  for (const auto& row : t.archive_rows) archive.push_back(row.translation);
  EXPECT_EQ(captions, (std::vector<std::string>{"b", "c", "d"}));
  // Each caption row's extra text stands beside it, in the same order.
  EXPECT_EQ(t.caption_row_extras, (std::vector<std::string>{"10:00:02", "10:00:03", "10:00:04"}));
  // And the output it came from, which the screen reader follows each on its own.
  EXPECT_EQ(t.caption_row_outputs, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(archive, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(t.heads, "src b\nsrc c\nsrc d");
  EXPECT_EQ(t.texts, "b\nc\nd");
}

}  // namespace
}  // namespace velsor::venue
