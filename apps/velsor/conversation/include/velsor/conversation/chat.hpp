#pragma once
// The live conversation of a meeting: caption fragments of both sides of both directions paired
// into entries (the n-th source segment of a direction with its n-th translation segment), and
// the display rows made from them, with long texts split into sentences and rows of at most
// kRowChars characters a side. Also the microphone meter. Used by the engine loop's task only.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/engine_loop/engine_loop.hpp"

namespace velsor::conversation {

// The most characters one side of a display row (and of one chunk of a sentence pair) holds.
inline constexpr std::size_t kRowChars = 512;
// Rows the window is given.
inline constexpr std::size_t kWindowRows = 200;
// The newest entries whose change a row cache takes without making every row again: captions
// change only the segments still open, the last few of each direction.
inline constexpr std::size_t kRowRollbackEntries = 64;

enum class CaptionSide { Source, Translation };
enum class CaptionPhase { Delta, Snapshot, Final };

struct CaptionFragment {
  std::string text;
  CaptionSide side = CaptionSide::Source;
  CaptionPhase phase = CaptionPhase::Delta;
  // The connection of the direction's session it came over (engine::CaptionEntry::connection).
  std::uint32_t connection = 0;
};

// A provider caption as a fragment: kind 0 (a delta event) appends, kind 1 (a running subtitle,
// the whole text so far) replaces, kind 2 (a completed text) ends the segment.
CaptionFragment fragment_of(const engine::CaptionEntry& caption);

struct ChatEntry {
  std::string original;
  std::string translation;
  std::string time;  // empty until the entry receives its first text
  bool original_final = false;
  bool translation_final = false;
  // A side ended before it had any text: its end came empty (the caption sink hands one on for
  // an end it lost), or a lost connection ended it open.
  bool side_lost = false;
  bool mine = false;
  bool source_is_english = false;
  bool source_uses_spaces = true;
  bool target_uses_spaces = true;
};

struct ChatRow {
  std::string original;
  std::string translation;
  // The start of `translation` that finished sentences wrote (all of it unless the row's last
  // entry is still being translated): what a screen reader may announce.
  std::string translation_done;
  // No translation yet, and one is still to come: the row's sentence is not one whose
  // translation was lost. The window reads it as being translated.
  bool awaiting_translation = false;
  std::string time;
  bool mine = false;
  bool source_is_english = false;
  bool source_uses_spaces = true;
  bool target_uses_spaces = true;
  friend bool operator==(const ChatRow&, const ChatRow&) = default;
};

struct ChatTranscript {
  std::vector<ChatEntry> entries;
  // Per direction (speak, listen): the entry of the direction's k-th segment.
  std::array<std::vector<std::size_t>, 2> direction_entries;
  // Per direction and side (source, translation): how many segments of that side have ended.
  std::array<std::array<std::uint64_t, 2>, 2> ended{};
  // Per direction: the connection its last fragment came over.
  std::array<std::uint32_t, 2> connection{};
};

// The common step of the meeting and the venue transcripts. A fragment of another connection
// than the direction's last one first ends the direction's open segments, both sides: the
// provider that lost a connection forgets what it was saying, so its next words start a
// sentence of their own, and its next translation is that sentence's, not one the old
// connection left untranslated.
// Returns the index of the first entry it changed (or made), nothing when the fragment was
// ignored.
std::optional<std::size_t> push_fragment(ChatTranscript& transcript, velsor::Direction direction,
                                         bool source_is_english, bool source_uses_spaces,
                                         bool target_uses_spaces, const CaptionFragment& fragment,
                                         std::string_view time);
// One meeting caption fragment of `direction` under the meeting languages in force, stamped with
// the local time; returns the entry it changed, as push_fragment does.
std::optional<std::size_t> append_caption_row(ChatTranscript& transcript,
                                              velsor::Direction direction,
                                              const catalog::MeetingLanguages& languages,
                                              const CaptionFragment& fragment);
// One fragment of the venue transcript (every entry is the speaker's own); returns the entry it
// changed, as push_fragment does.
std::optional<std::size_t> append_venue_fragment(ChatTranscript& transcript,
                                                 std::string_view source_code,
                                                 std::string_view target_code,
                                                 const CaptionFragment& fragment);

// Whether the entry is a sentence without its translation or a translation without its
// sentence: a side lost (side_lost) while the other has text. It stands in rows of its own, so
// that a reader never takes a neighbour's words for the ones it lacks.
bool stands_alone(const ChatEntry& entry);
// The display rows of the entries; with `limited`, only the last kWindowRows.
std::vector<ChatRow> rows_from_captions(std::span<const ChatEntry> entries, bool limited);
// Adds one entry's text to `rows`, joining the last row while it is open (`last_closed` false)
// and fits; the step rows_from_captions takes for each entry.
void append_entry_rows(std::vector<ChatRow>& rows, bool& last_closed, const ChatEntry& entry);

// The display rows of a growing list of entries, kept as rows_from_captions would give them.
// A change to entry k rebuilds only the rows from entry k on (starting again from the row it
// may have joined), so the cost of a caption does not grow with the length of the meeting: the
// entries still changing are the last few of each direction. One owner thread.
class ChatRowCache {
 public:
  ChatRowCache() = default;
  // Keeps the copy a change needs to go back to only for the last `rollback_entries` entries:
  // a change to an older entry makes every row again. Without it, each entry keeps a copy of
  // the open row it found, which a long list of short entries pays for many times over.
  explicit ChatRowCache(std::size_t rollback_entries) : rollback_entries_(rollback_entries) {}
  void clear();
  // Entry `index` changed or was added; entries before it are as the last refresh saw them.
  void refresh(std::span<const ChatEntry> entries, std::size_t index);
  // The `count` oldest entries are gone and `entries` is what is left, every entry of it as the
  // last refresh saw it. The rows that held only text of those gone go with them; the others
  // stay as they are, so a row the first entry left joined keeps the text it held before, and
  // the rows do not flow anew from the first entry left (which would cost a rebuild of them all).
  void drop_front(std::span<const ChatEntry> entries, std::size_t count);
  const std::vector<ChatRow>& rows() const { return rows_; }
  // The first row that may differ from what the previous call saw (rows().size() when none),
  // and starts counting again.
  std::size_t take_first_changed();

 private:
  // How the rows stood before an entry added to them.
  struct Mark {
    std::size_t rows_before = 0;
    bool last_closed_before = false;
    // The last row before the entry, when it could join it; held apart, as most marks hold none
    // once they are old.
    std::unique_ptr<ChatRow> open_row;
    bool joined = false;      // the entry's text went into the row before it
    bool can_go_back = true;  // false once `open_row` was let go
  };
  // Lets go of the copies of marks older than the last rollback_entries_.
  void forget_old_copies();
  std::size_t rollback_entries_ = SIZE_MAX;
  std::vector<ChatRow> rows_;
  // Invariant: marks_[k] is the state before entry k; marks_.size() entries are in rows_.
  std::vector<Mark> marks_;
  bool last_closed_ = false;
  std::size_t first_changed_ = 0;
};
// One sentence pair cut so that no side of a pair holds more than kRowChars characters.
std::vector<std::pair<std::string, std::string>> chunk_pair(std::string_view a, std::string_view b);
// The characters at positions [start, end) of `text`; positions beyond its end count as its end.
std::string char_slice(std::string_view text, std::size_t start, std::size_t end);

// A cut just after a sentence terminator (. ! ? 。 ！ ？) and its distance from the target, in
// characters.
struct SentenceCut {
  std::size_t distance;
  std::size_t position;
};
// Scans `text` from character `start` for terminators; a cut after one qualifies when
// lower_bound < cut < the text's length. The cut nearest to `target` wins over `best`, the
// earliest of equally near ones; `best` comes back when none is nearer.
SentenceCut nearest_sentence_end(std::string_view text, std::size_t start, std::size_t lower_bound,
                                 std::size_t target, SentenceCut best);

// The engine loop's live conversation over a ChatTranscript.
class LiveConversation final : public engine_loop::LiveTranscript {
 public:
  void clear() override;
  void append(velsor::Direction direction, const catalog::MeetingLanguages& languages,
              const engine::CaptionEntry& caption) override;
  std::vector<app::CaptionRow> rows(bool limited) const override;
  engine_loop::CaptionRowChanges take_changes() override;
  std::string first_time() const override;

 private:
  ChatTranscript transcript_;
  // A copy to go back to for every entry of an hours-long meeting would cost more than its rows.
  ChatRowCache cache_{kRowRollbackEntries};
};

// The microphone level over 250 ms windows.
class MicMeter final : public engine_loop::MicLevelMeter {
 public:
  static constexpr std::chrono::nanoseconds kWindow{250'000'000};
  // Below this root mean square the microphone counts as silent.
  static constexpr double kSilentRms = 0.0001;

  void restart(std::chrono::steady_clock::time_point now) override;
  std::optional<engine_loop::MicReading> update(std::span<const float> samples) override;
  // The same, at `now` (tests drive the clock).
  std::optional<engine_loop::MicReading> update_at(std::span<const float> samples,
                                                   std::chrono::steady_clock::time_point now);
  float level() const { return level_; }

 private:
  std::chrono::steady_clock::time_point window_start_ = std::chrono::steady_clock::now();
  double sum_squares_ = 0.0;
  std::uint64_t count_ = 0;
  float level_ = 0.0F;
};

}  // namespace velsor::conversation
