#pragma once
// The shared status of the venue: what the current run reports, numbered by a generation.
//
// One counter decides which run is current. The controller raises it whenever it starts, stops
// or abandons a run; every write a run makes names the generation the run was started with and
// changes nothing once the counter has moved on, so an old run can never disturb a newer run or
// a stopped venue. The counter is raised only under the status lock: a writer that holds the
// lock and sees its own generation knows no newer run or stop has begun.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/core/clock.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::venue {

enum class VenueStage : std::uint8_t {
  Idle = 0,
  // A start was accepted; also while no output is ready or capture has not started.
  Starting = 1,
  // Capture runs and at least one output is ready.
  Live = 2,
  // The run ended on its own and lets the speakers finish.
  Draining = 3,
  Stopped = 4,
  // `message` holds the reason.
  Failed = 5,
};

// The stage as the venue status line names it: "Idle", "Connecting", "Running", "Draining",
// "Stopped", "Failed".
std::string_view venue_stage_name(VenueStage stage);

// Why a run failed: its words, cleaned of the run's secrets (the log, the client events and the
// archive keep them), and what the operator reads of it, made where the fault is known (a lost
// microphone or speaker, an output's failure). Words alone, as most internal failures are,
// show the generic network notice. A failure of a session or of the managed service keeps its
// error, whose code and reason the client events classify.
struct VenueFailure {
  VenueFailure(std::string words, texts::Notice shown = {})
      : text(std::move(words)), notice(std::move(shown)) {}
  VenueFailure(const char* words) : VenueFailure(std::string(words)) {}
  std::string text;
  texts::Notice notice = {};
  std::optional<providers::EngineError> cause = {};
  friend bool operator==(const VenueFailure&, const VenueFailure&) = default;
};

// A session's or the managed service's error as a run's failure: its words, what a person reads
// of it (the error's own notice, else the notice of its code, else the generic network notice)
// and the error itself for the client events. Any thread.
VenueFailure session_failure(providers::EngineError error);

// What is wrong with one output of a run, as the status says it.
enum class OutputTrouble : std::uint8_t {
  none = 0,
  // Congested or waiting for its provider: it may recover.
  impaired = 1,
  // Failed for the rest of the run, whatever else it reports.
  stopped = 2,
};

// One row of a venue transcript: the spoken text and its translation. The translation carries
// the output's label when the venue has more than one output.
struct TranscriptRow {
  std::string original;
  std::string translation;
  bool mine = false;
  // No translation yet, and one still to come (the window draws its placeholder).
  bool awaiting_translation = false;
  friend bool operator==(const TranscriptRow&, const TranscriptRow&) = default;
};

// Published lists are never edited: a writer builds a new list and swaps the pointer, so a
// snapshot copies pointers, not rows. Never null.
using RowList = std::shared_ptr<const std::vector<TranscriptRow>>;
RowList empty_rows();
// The extra text kept beside each of a list's rows, in the rows' order: the local time of day
// of the row's entry, empty before its first text. Never null.
using TextList = std::shared_ptr<const std::vector<std::string>>;
TextList empty_texts();

// Where an output's recent rows begin among all the rows it keeps, and how many times it had
// forgotten its oldest entries when they were built.
struct RowsPlace {
  std::size_t recent_first = 0;
  std::uint64_t trims = 0;
  friend bool operator==(const RowsPlace&, const RowsPlace&) = default;
};

struct OutputTranscript {
  RowList recent = empty_rows();           // the last kRecentRows rows
  TextList recent_extras = empty_texts();  // one per recent row
  RowList all = empty_rows();              // every row the output keeps, as of its last rebuild
  // The archive mirrors the complete rows before the recent ones and the recent rows from
  // there: every row as of the recent rows, also while the complete rows are older (a stopped
  // run's last rebuild is refused). Rows published without their place, or an output that
  // forgot entries between the two builds, are mirrored from the complete rows alone.
  std::optional<RowsPlace> recent_place;
  std::optional<std::uint64_t> all_trims;  // the trims of the complete rows' build
};

struct VenueStatus {
  using Instant = Clock::Monotonic::time_point;

  std::uint64_t generation = 0;
  VenueStage stage = VenueStage::Idle;
  // A failure's own words, for the log and the failure prompt's identity; never shown as it
  // stands, and empty while the venue has not failed.
  std::string message;
  // What the operator reads: the failure's notice, or the outputs in trouble (empty when
  // nothing is wrong), rendered in the window's language where it is shown.
  texts::Notice notice = {};
  // Why the run failed, as its error classed it (the account service or the translation service,
  // a connection never made or one lost); unclassified while it has not failed.
  providers::FailureReason failure_reason = providers::FailureReason::unclassified;
  // Some output that has not stopped is connecting to its provider again right now: the venue
  // says it reconnects rather than that it interprets.
  bool reconnecting = false;
  std::string output_labels;
  // One record per output of the run, in output order.
  std::vector<OutputTranscript> output_transcripts;
  // Raised on every transcript write: the window re-renders and re-archives only on a change.
  std::uint64_t transcript_revision = 0;
  std::uint64_t captured_frames = 0;
  std::uint64_t played_frames = 0;
  // Root mean square of the latest capture chunk.
  float input_level = 0.0F;
  // When the first output of this run became ready, on the boot clock: the venue's clock goes on
  // while the laptop's lid is closed, as its record's length in the History does.
  std::optional<Clock::Boot::time_point> live_since;
  Clock::Boot::duration last_run_duration{};
};

// The venue-wide transcript, output 1's rows first: what the caption view shows (the recent
// rows), the archive (every row, as OutputTranscript says) and the two texts of the recent rows
// joined with newlines.
// Assembled by the reader from a snapshot, so that a writer's turn under the lock stays as short
// as a pointer swap whatever the number of outputs.
struct VenueTranscript {
  std::vector<TranscriptRow> caption_rows;
  std::vector<std::string> caption_row_extras;   // one per caption row
  std::vector<std::size_t> caption_row_outputs;  // one per caption row: the output it came from
  std::vector<TranscriptRow> archive_rows;
  std::string heads;
  std::string texts;
};
VenueTranscript assemble_transcript(const VenueStatus& status);

// Shared by the controller (UI thread) and the run with all its tasks (the venue worker). Every
// function may be called from any thread; the lock is held for field copies and pointer swaps
// only, never across a wait. A poisoned lock is used as it is: a half-written status is still
// better than none, and the next start or stop overwrites it.
class VenueStatusCell {
 public:
  explicit VenueStatusCell(const Clock& clock = system_clock()) : clock_(clock) {}

  // Controller side. Raises the counter and returns the new generation; the status takes it
  // with `stage`, an empty message and no input level, and closes the live period.
  // `under_lock` runs right after the raise, still under the status lock (the venue clears its
  // playback rings there, so that no write of the old run can slip in between).
  std::uint64_t begin_generation(VenueStage stage, const std::function<void()>& under_lock = {});
  // A start: a new generation whose status is a fresh record at stage Starting (the previous
  // run's texts and transcripts dropped).
  std::uint64_t begin_start(const std::function<void()>& under_lock = {});
  // Marks a start that could not be handed to the worker as failed with `failure`.
  void fail_start(std::uint64_t generation, VenueFailure failure);
  std::uint64_t current_generation() const;
  // The counter itself, for the work that checks it without the status (playback workers, the
  // capture). Raised only by this cell.
  const std::shared_ptr<std::atomic<std::uint64_t>>& generation_counter() const {
    return generation_;
  }
  VenueStatus snapshot() const;

  // Run side: each changes the status only while `generation` is current and says whether it
  // did.
  // `outputs` empty transcript records; `under_lock` runs with them, under the lock.
  bool publish_outputs(std::uint64_t generation, std::size_t outputs,
                       const std::function<void()>& under_lock = {});
  // Replaces the transcript of output `index` (below the published count): its recent rows
  // with their extra texts (one each) and, unless `all` is absent, its all-rows list.
  // `place` is where `recent` stands (complete rows built with them share its trims).
  bool publish_output_rows(std::uint64_t generation, std::size_t index, RowList recent,
                           TextList recent_extras, std::optional<RowList> all,
                           std::optional<RowsPlace> place = std::nullopt);
  // One capture chunk: its level, and its frames (a channel count of 0 counts as 1).
  bool record_capture(std::uint64_t generation, float level, std::uint64_t samples,
                      std::uint16_t channels);
  // `input_live`: an output is ready as the capture opens, so a starting run enters Live.
  bool set_output_labels(std::uint64_t generation, std::string labels, bool input_live);
  // How each output of the run stands, one entry per output in output order (see
  // output_problems_notice); `reconnecting` whether one of the impaired is connecting to its
  // provider again.
  bool set_output_problems(std::uint64_t generation, const std::vector<OutputTrouble>& outputs,
                           bool reconnecting = false);
  bool set_played_frames(std::uint64_t generation, std::uint64_t frames);
  // A starting run is live: an output is ready and the capture has opened. Only Starting moves:
  // the output tasks and the capture's opening decide apart, and a run that already went live,
  // drains or has ended is never taken back by a decision made a moment before.
  bool enter_live(std::uint64_t generation);
  // The first output became ready: the live period starts (once per run).
  bool mark_live(std::uint64_t generation);
  bool set_draining(std::uint64_t generation);
  // The run's end: Stopped, or Failed with `failure` as the message and its notice.
  bool finish(std::uint64_t generation, const std::optional<VenueFailure>& failure);

 private:
  // Runs `change` under the lock while `generation` is current.
  template <class Change>
  bool write(std::uint64_t generation, Change&& change);
  void close_live_period(VenueStatus& status) const;

  const Clock& clock_;
  // Invariant: raised only while `status_` is locked; `status_->generation` then follows it.
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  mutable Guarded<VenueStatus> status_;
};

// What the status says of a run's outputs (one entry each, in output order): that the stopped
// ones stopped, that the impaired ones are temporarily impaired, or both, each named by its
// number ("2, 5"); that the other outputs remain active only while one of them is in no
// trouble; nothing when no output is in trouble.
texts::Notice output_problems_notice(const std::vector<OutputTrouble>& outputs);

}  // namespace velsor::venue
