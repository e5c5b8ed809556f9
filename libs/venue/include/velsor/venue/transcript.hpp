#pragma once
// One venue output's transcript: its captions become rows that are published into the output's
// slot of the shared venue status.
//
// The collector keeps its caption list bounded (the oldest entries go beyond
// kTranscriptEntryLimit), rebuilds the recent rows on every caption but the complete rows at
// most once per kAllRowsInterval, once the interval allows after a caption left them behind
// and once more at the end, and publishes by swapping its own slot's lists, the recent rows
// with their place among all rows, so that the archive mirrors every row as of the newest
// caption (the complete rows before the recent ones, then the recent rows) also when the run
// was stopped before its last rebuild. So a venue that runs for hours with 32 outputs costs the
// same per caption as one that just started, and the status lock is held for a pointer swap.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velsor/core/clock.hpp"
#include "velsor/venue/status.hpp"

namespace velsor::engine {
struct CaptionEntry;
}

namespace velsor::venue {

// Rows the caption view shows per output.
inline constexpr std::size_t kRecentRows = 200;
// Caption entries an output keeps: hours of speech; older ones leave the view and the archive
// mirror of the running session.
inline constexpr std::size_t kTranscriptEntryLimit = 5000;
// The archive is written at most every two seconds: rebuilding its rows more often is waste.
inline constexpr std::chrono::milliseconds kAllRowsInterval{1000};

// The caption list of one output: pairs what was said with its translation and cuts both into
// rows. Supplied by the program (it knows the languages' spacing and the local time).
class CaptionList {
 public:
  virtual ~CaptionList() = default;
  virtual void append(const engine::CaptionEntry& caption) = 0;
  // Number of entries.
  virtual std::size_t size() const = 0;
  // Forgets the `count` oldest entries.
  virtual void drop_front(std::size_t count) = 0;
  // The rows of the list and, beside them, each row's extra text (its local time of day);
  // with `recent`, only the last kRecentRows; `first` is the place of the first among all the
  // rows the list keeps.
  struct Rows {
    std::vector<TranscriptRow> rows;
    std::vector<std::string> extras;
    std::size_t first = 0;
  };
  virtual Rows rows(bool recent) const = 0;
};

// Where an output's rows go: its slot in the status of the run's generation.
struct TranscriptSlot {
  std::shared_ptr<VenueStatusCell> status;
  std::uint64_t generation = 0;
  std::size_t index = 0;
  // Outputs of the run: with more than one, every row says which language it is.
  std::size_t outputs = 1;
  // The output's target language code, its label.
  std::string target_code;
};

// Owned by the output's transcript task (one thread at a time).
class TranscriptCollector {
 public:
  TranscriptCollector(std::unique_ptr<CaptionList> list, TranscriptSlot slot,
                      const Clock& clock = system_clock());

  // One caption of the output.
  void take(const engine::CaptionEntry& caption);
  // How long until the complete rows that captions left behind may be rebuilt (zero: now);
  // none while they are up to date.
  std::optional<Clock::Monotonic::duration> owed_in() const;
  // Publishes the complete rows that are owed, once the interval allows.
  void publish_owed();
  // The output's captions have ended: the complete rows are published once more.
  void finish();

 private:
  void publish(bool with_all);
  std::vector<TranscriptRow> labelled(std::vector<TranscriptRow> rows) const;

  std::unique_ptr<CaptionList> list_;
  TranscriptSlot slot_;
  const Clock& clock_;
  std::optional<Clock::Monotonic::time_point> all_published_at_;
  bool all_stale_ = false;
  // How many times the list forgot its oldest entries: a row's place counts from a new first
  // row after each.
  std::uint64_t trims_ = 0;
};

}  // namespace velsor::venue
