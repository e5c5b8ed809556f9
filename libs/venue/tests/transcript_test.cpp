#include <gtest/gtest.h>

#include "co_assert.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "velsor/async/channel.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/engine/caption_sink.hpp"
#include "velsor/test/wait_async.hpp"
#include "velsor/venue/run.hpp"
#include "velsor/venue/transcript.hpp"

namespace velsor::venue {
namespace {

using namespace std::chrono_literals;

// Every caption is an entry of one row; counts how often the complete rows are built.
struct ListProbe {
  std::size_t full_builds = 0;
  std::size_t largest_size = 0;
};
class OneRowPerCaption final : public CaptionList {
 public:
  explicit OneRowPerCaption(ListProbe& probe) : probe_(probe) {}
  void append(const engine::CaptionEntry& caption) override {
    texts_.push_back(caption.text);
    probe_.largest_size = std::max(probe_.largest_size, texts_.size());
  }
  std::size_t size() const override { return texts_.size(); }
  void drop_front(std::size_t count) override {
    texts_.erase(texts_.begin(), texts_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  // Each row's extra text names its caption: "at " and the text.
  Rows rows(bool recent) const override {
    if (!recent) ++probe_.full_builds;
    Rows out;
    out.first = recent && texts_.size() > kRecentRows ? texts_.size() - kRecentRows : 0;
    for (std::size_t i = out.first; i < texts_.size(); ++i) {
      out.rows.push_back({"", texts_[i], true});
      out.extras.push_back("at " + texts_[i]);
    }
    return out;
  }

 private:
  ListProbe& probe_;
  std::deque<std::string> texts_;
};

engine::CaptionEntry caption(std::string text) {
  return {Direction::Speak, std::move(text), true, provider_wire::CaptionKind::completed};
}

std::vector<std::string> texts(const RowList& rows) {
  std::vector<std::string> out;
  for (const auto& row : *rows) out.push_back(row.translation);
  return out;
}

// A run of `outputs` outputs whose second output's captions are collected.
struct CollectorFixture {
  ManualClock clock;
  std::shared_ptr<VenueStatusCell> cell = std::make_shared<VenueStatusCell>(clock);
  ListProbe probe;
  std::uint64_t run = cell->begin_start();
  TranscriptCollector collector;
  explicit CollectorFixture(std::size_t outputs, std::string target = "ja")
      : collector(std::make_unique<OneRowPerCaption>(probe),
                  TranscriptSlot{cell, run, 1, outputs, std::move(target)}, clock) {
    cell->publish_outputs(run, outputs);
  }
  OutputTranscript slot() const { return cell->snapshot().output_transcripts.at(1); }
};

TEST(VenueTranscript, RowsAreLabelledOnlyWhenTheVenueHasSeveralOutputs) {
  struct Case {
    std::size_t outputs;
    std::string want;
  } cases[] = {{2, "[ja] hello"}, {3, "[ja] hello"}};
  for (const Case& c : cases) {
    CollectorFixture f(c.outputs);
    f.collector.take(caption("hello"));
    EXPECT_EQ(texts(f.slot().recent), std::vector<std::string>{c.want}) << c.outputs;
    EXPECT_EQ(texts(f.slot().all), std::vector<std::string>{c.want}) << c.outputs;
  }
  // A single output: its slot is the only one, unlabelled.
  ManualClock clock;
  auto cell = std::make_shared<VenueStatusCell>(clock);
  ListProbe probe;
  const std::uint64_t run = cell->begin_start();
  cell->publish_outputs(run, 1);
  TranscriptCollector single(
      std::make_unique<OneRowPerCaption>(probe), TranscriptSlot{cell, run, 0, 1, "en"}, clock);
  single.take(caption("hello"));
  EXPECT_EQ(texts(cell->snapshot().output_transcripts.at(0).recent),
            std::vector<std::string>{"hello"});
}

TEST(VenueTranscript, CompleteRowsAreRebuiltAtMostOncePerIntervalAndAtTheEnd) {
  CollectorFixture f(2);
  f.collector.take(caption("a"));  // the first caption publishes everything
  f.clock.advance(100ms);
  f.collector.take(caption("b"));
  f.collector.take(caption("c"));
  EXPECT_EQ(f.probe.full_builds, 1U);
  EXPECT_EQ(texts(f.slot().recent), (std::vector<std::string>{"[ja] a", "[ja] b", "[ja] c"}));
  // Each recent row's extra text comes with it, unlabelled.
  EXPECT_EQ(*f.slot().recent_extras, (std::vector<std::string>{"at a", "at b", "at c"}));
  EXPECT_EQ(texts(f.slot().all), std::vector<std::string>{"[ja] a"});

  EXPECT_EQ(f.collector.owed_in(), kAllRowsInterval - 100ms);
  f.clock.advance(kAllRowsInterval);
  EXPECT_EQ(f.collector.owed_in(), Clock::Monotonic::duration::zero());
  f.collector.take(caption("d"));
  EXPECT_EQ(f.probe.full_builds, 2U);
  EXPECT_EQ(f.slot().all->size(), 4U);
  EXPECT_EQ(f.collector.owed_in(), std::nullopt);

  f.collector.take(caption("e"));
  f.collector.finish();  // the end publishes what the interval held back
  EXPECT_EQ(f.probe.full_builds, 3U);
  EXPECT_EQ(f.slot().all->size(), 5U);
  f.collector.finish();  // nothing new: nothing rebuilt
  EXPECT_EQ(f.probe.full_builds, 3U);
}

// What the archive mirrors of the second output.
std::vector<std::string> mirrored(const CollectorFixture& f) {
  const VenueStatus s = f.cell->snapshot();
  std::vector<TranscriptRow> rows = assemble_transcript(s).archive_rows;
  // The first output published nothing: every row is the second's.
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.translation);
  return out;
}

// The archive mirrors every row of an output as of its newest caption, also while the complete
// rows wait for the interval and when the run is stopped before their last rebuild (a stopped
// run's rows are refused), short or longer than the recent window; an output that forgot its
// oldest entries since the last rebuild is mirrored from that rebuild until the next.
TEST(VenueTranscript, TheArchiveMirrorsEveryRowAsOfTheNewestCaption) {
  struct Case {
    std::string name;
    std::size_t before;  // captions taken in one interval before the burst
  } cases[] = {{"short", 2}, {"as long as the window", kRecentRows}, {"longer", kRecentRows + 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectorFixture f(2);
    std::vector<std::string> all;
    auto take = [&](const std::string& text) {
      f.collector.take(caption(text));
      all.push_back("[ja] " + text);
    };
    for (std::size_t i = 0; i < c.before; ++i) take(std::to_string(i));
    f.clock.advance(kAllRowsInterval);
    take("rebuilt");
    f.clock.advance(100ms);
    take("x");
    take("y");
    EXPECT_EQ(f.slot().all->size(), c.before + 1) << "the burst waits for the interval";
    EXPECT_EQ(mirrored(f), all);

    f.cell->begin_generation(VenueStage::Stopped);
    f.collector.finish();
    EXPECT_EQ(mirrored(f), all) << "the stop kept the rows of its last second";
  }

  // Past the entry limit the oldest entries go: what the recent rows stand on moved.
  CollectorFixture f(2);
  for (std::size_t i = 0; i < kTranscriptEntryLimit; ++i)
    f.collector.take(caption(std::to_string(i)));
  f.clock.advance(kAllRowsInterval);
  f.collector.take(caption("rebuilt"));
  const auto rebuilt = texts(f.slot().all);
  f.clock.advance(100ms);
  f.collector.take(caption("newer"));
  EXPECT_EQ(mirrored(f), rebuilt);
}

// The transcript task of an output whose captions came in a burst and then stopped publishes
// the complete rows the interval held back once it allows, without waiting for another caption.
TEST(VenueTranscript, TheTaskPublishesWhatABurstLeftOwedOnceTheIntervalAllows) {
  auto cell = std::make_shared<VenueStatusCell>();
  const std::uint64_t run = cell->begin_start();
  cell->publish_outputs(run, 1);
  ListProbe probe;
  auto [tx, rx] = async::chan::bounded<engine::CaptionEntry>(kRecentRows + 8);
  auto collector = std::make_unique<TranscriptCollector>(std::make_unique<OneRowPerCaption>(probe),
                                                         TranscriptSlot{cell, run, 0, 1, "en"});
  const std::size_t burst = kRecentRows + 5;
  auto complete_rows = [&] { return cell->snapshot().output_transcripts.at(0).all->size(); };
  auto body = [&]() -> async::Task<void> {
    const auto current = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(async::unstranded(current),
                             collect_transcript(std::move(rx), std::move(collector)));
    for (std::size_t i = 0; i < burst; ++i) {
      VENUE_CO_ASSERT(tx.try_send(caption("x")) == async::chan::SendStatus::sent);
    }
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return complete_rows() == burst; },
                                            kAllRowsInterval + test::kDefaultWaitBound));
    {
      auto closing = std::move(tx);  // the output's captions end
    }
    auto joining = task.join();
    auto joined = co_await std::move(joining);
    VENUE_CO_ASSERT(joined.has_value());
  };
  ASSERT_TRUE(async::block_on(body()).has_value());
  EXPECT_EQ(complete_rows(), burst);
}

TEST(VenueTranscript, TheCaptionListStaysBounded) {
  CollectorFixture f(2);
  const std::size_t total = kTranscriptEntryLimit + 10;
  for (std::size_t i = 0; i < total; ++i) {
    if (i + 1 == total) f.clock.advance(kAllRowsInterval);
    f.collector.take(caption(std::to_string(i)));
  }
  EXPECT_EQ(f.probe.largest_size, kTranscriptEntryLimit + 1);  // trimmed right after each append
  const OutputTranscript slot = f.slot();
  ASSERT_EQ(slot.all->size(), kTranscriptEntryLimit);
  EXPECT_EQ(slot.all->front().translation, "[ja] 10");
  EXPECT_EQ(slot.recent->size(), kRecentRows);
  EXPECT_EQ(slot.recent->back().translation, "[ja] " + std::to_string(total - 1));
}

TEST(VenueTranscript, ACollectorOfAStoppedRunWritesNothing) {
  CollectorFixture f(2);
  f.collector.take(caption("before"));
  const std::uint64_t revision = f.cell->snapshot().transcript_revision;
  f.cell->begin_generation(VenueStage::Stopped);
  f.clock.advance(kAllRowsInterval);
  f.collector.take(caption("after"));
  f.collector.finish();
  const VenueStatus s = f.cell->snapshot();
  EXPECT_EQ(s.transcript_revision, revision);
  EXPECT_EQ(texts(s.output_transcripts.at(1).all), std::vector<std::string>{"[ja] before"});
}

}  // namespace
}  // namespace velsor::venue
