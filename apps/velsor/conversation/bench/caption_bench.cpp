// What one caption event costs the engine thread, as the loop spends it: the fragment into the
// live conversation, the changed rows into the open archive session (with its save every two
// seconds of the meeting's clock), and the window's last rows. Measured after a meeting of 100,
// 1,000 and 10,000 entries, beside the yardstick of the same work done by rebuilding every row
// of the meeting for each event and mirroring them all into the archive (how the loop worked
// before). The archive writes into a folder in memory (/dev/shm where there is one), so that the
// figures show the program's work and the bytes it writes rather than the disk's sync time.
//
// BM_VenueCaptionAtItsBound: a venue output's caption once its list keeps all it may, beside the
// yardstick of its rows rebuilt for every caption.
//
// BM_TwoHourMeeting plays a two-hour meeting at five caption events a second (36,000 events,
// each segment three deltas and a final of each side, directions alternating) and reports the
// mean cost of an event in its first and last ten minutes, its worst event, the bytes the
// archive wrote in all, and the heap the meeting's conversation and archive hold at its end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "velsor/app/archived_service.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/conversation/chat.hpp"
#include "velsor/core/clock.hpp"

namespace velsor::conversation {
namespace {

using velsor::Direction;

constexpr std::chrono::milliseconds kEventSpacing{200};  // five captions a second
constexpr int kEventsPerSegment = 8;                     // per side: three deltas, a final

std::filesystem::path scratch_dir(const std::string& name) {
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  auto dir = base / fmt::format("velsor-caption-bench-{}-{}", ::getpid(), name);
  std::filesystem::remove_all(dir);
  return dir;
}

// The k-th event of a meeting: segment k / 8 of alternating directions; within it the source
// side's three deltas and final, then the translation's.
engine::CaptionEntry event(std::uint64_t k, Direction& direction) {
  const std::uint64_t segment = k / kEventsPerSegment;
  const int step = static_cast<int>(k % kEventsPerSegment);
  direction = segment % 2 == 0 ? Direction::Speak : Direction::Listen;
  engine::CaptionEntry caption;
  caption.direction = direction;
  caption.translated = step >= 4;
  const int part = step % 4;
  if (part == 3) {
    caption.kind = provider_wire::CaptionKind::completed;
    caption.text =
        caption.translated
            ? fmt::format("这是第{}段的译文，三个短句连在一起。", segment)
            : fmt::format("This is segment {} of the meeting. It has two sentences.", segment);
  } else {
    caption.kind = provider_wire::CaptionKind::fragment;
    caption.text = caption.translated ? "译文片段" : "words ";
  }
  return caption;
}

struct Meeting {
  explicit Meeting(const std::string& name) : dir(scratch_dir(name)) {
    app::SessionArchive::Deps deps;
    deps.clock = &clock;
    deps.random_hex32 = []() -> Result<std::string> { return std::string(32, 'a'); };
    archive = app::SessionArchive::open(dir, deps).value();
    (void)archive.begin_meeting(app::read_service_text("doubao"), "both", "zh", "en");
  }
  ~Meeting() { std::filesystem::remove_all(dir); }
  Meeting(const Meeting&) = delete;
  Meeting& operator=(const Meeting&) = delete;

  std::uint64_t bytes_on_disk() const {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) total += entry.file_size();
    return total;
  }

  std::filesystem::path dir;
  ManualClock clock;
  app::SessionArchive archive;
  catalog::MeetingLanguages languages = catalog::MeetingLanguages::zh_en();
  std::uint64_t next = 0;
};

// The loop's work for one event, on the live conversation that keeps its rows.
void incremental_event(Meeting& m, LiveConversation& live) {
  Direction d{};
  const auto caption = event(m.next++, d);
  live.append(d, m.languages, caption);
  auto changes = live.take_changes();
  (void)m.archive.update_captions_from(changes.first, changes.rows);
  auto rows = live.rows(true);
  auto first = live.first_time();
  benchmark::DoNotOptimize(rows);
  benchmark::DoNotOptimize(first);
  m.clock.advance(kEventSpacing);
}

// The yardstick: the same event with every row rebuilt twice and mirrored whole.
void rebuilt_event(Meeting& m, ChatTranscript& transcript) {
  Direction d{};
  const auto caption = event(m.next++, d);
  append_caption_row(transcript, d, m.languages, fragment_of(caption));
  std::vector<app::CaptionRow> all;
  for (auto& row : rows_from_captions(transcript.entries, false)) {
    all.push_back({std::move(row.original), std::move(row.translation), row.mine, row.time});
  }
  (void)m.archive.update_captions(all);
  auto window = rows_from_captions(transcript.entries, true);
  benchmark::DoNotOptimize(window);
  m.clock.advance(kEventSpacing);
}

// Events until the conversation holds `entries` entries (each segment makes one).
std::uint64_t events_for(std::int64_t entries) {
  return static_cast<std::uint64_t>(entries) * kEventsPerSegment;
}

void BM_CaptionEvent(benchmark::State& state) {
  Meeting m("incremental");
  LiveConversation live;
  for (std::uint64_t i = 0; i < events_for(state.range(0)); ++i) incremental_event(m, live);
  for (auto _ : state) incremental_event(m, live);
  state.counters["entries"] = static_cast<double>(state.range(0));
  state.counters["archive_bytes"] = static_cast<double>(m.bytes_on_disk());
}
BENCHMARK(BM_CaptionEvent)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_CaptionEventRebuildingEveryRow(benchmark::State& state) {
  Meeting m("rebuilt");
  ChatTranscript transcript;
  // The meeting so far is made without the per-event work (which grows with its square).
  for (std::uint64_t i = 0; i < events_for(state.range(0)); ++i) {
    Direction d{};
    const auto caption = event(m.next++, d);
    append_caption_row(transcript, d, m.languages, fragment_of(caption));
  }
  for (auto _ : state) rebuilt_event(m, transcript);
  state.counters["entries"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CaptionEventRebuildingEveryRow)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

// A venue output's caption once its list holds the 5,000 entries it keeps: one entry more, the
// oldest forgotten, and the recent rows the view shows, with the rows kept beside the entries,
// beside the yardstick of every row rebuilt for the caption (how the venue's list worked
// before).
constexpr std::size_t kVenueEntries = 5000;
constexpr std::size_t kVenueRecentRows = 200;

ChatEntry venue_entry(std::uint64_t n) {
  ChatEntry entry;
  entry.original = fmt::format("第{}句话。", n);
  entry.translation = fmt::format("Sentence number {} of the talk.", n);
  entry.time = "12:00:00";
  entry.original_final = entry.translation_final = true;
  entry.source_uses_spaces = false;
  return entry;
}

std::vector<ChatRow> recent_rows(const std::vector<ChatRow>& all) {
  const std::size_t first = all.size() > kVenueRecentRows ? all.size() - kVenueRecentRows : 0;
  return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
}

// The heap this process holds in use.
double heap_in_use_mib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

void BM_VenueCaptionAtItsBound(benchmark::State& state) {
  std::vector<ChatEntry> entries;
  std::uint64_t n = 0;
  for (; n < kVenueEntries; ++n) entries.push_back(venue_entry(n));
  const double before = heap_in_use_mib();
  ChatRowCache cache(kRowRollbackEntries);
  for (std::size_t i = 0; i < entries.size(); ++i)
    cache.refresh(std::span<const ChatEntry>(entries).first(i + 1), i);
  // What the kept rows cost beside the entries, as a list that grew one caption at a time.
  state.counters["rows_kept_mib"] = heap_in_use_mib() - before;
  for (auto _ : state) {
    entries.push_back(venue_entry(n++));
    cache.refresh(entries, entries.size() - 1);
    entries.erase(entries.begin());
    cache.drop_front(entries, 1);
    benchmark::DoNotOptimize(recent_rows(cache.rows()));
  }
  state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_VenueCaptionAtItsBound)->Unit(benchmark::kMicrosecond);

void BM_VenueCaptionAtItsBoundRebuildingEveryRow(benchmark::State& state) {
  std::vector<ChatEntry> entries;
  std::uint64_t n = 0;
  for (; n < kVenueEntries; ++n) entries.push_back(venue_entry(n));
  for (auto _ : state) {
    entries.push_back(venue_entry(n++));
    entries.erase(entries.begin());
    benchmark::DoNotOptimize(recent_rows(rows_from_captions(entries, false)));
  }
  state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_VenueCaptionAtItsBoundRebuildingEveryRow)->Unit(benchmark::kMicrosecond);

void BM_TwoHourMeeting(benchmark::State& state) {
  constexpr std::uint64_t kEvents = 2 * 3600 * 5;
  constexpr std::uint64_t kTenMinutes = 10 * 60 * 5;
  for (auto _ : state) {
    const double heap_before = heap_in_use_mib();
    Meeting m("two-hours");
    LiveConversation live;
    double first_ms = 0;
    double last_ms = 0;
    double worst_ms = 0;
    for (std::uint64_t i = 0; i < kEvents; ++i) {
      const auto start = std::chrono::steady_clock::now();
      incremental_event(m, live);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (i < kTenMinutes) first_ms += ms;
      if (i >= kEvents - kTenMinutes) last_ms += ms;
      worst_ms = std::max(worst_ms, ms);
    }
    (void)m.archive.finish_current();
    // What the meeting's conversation and its archive session hold once it has ended.
    state.counters["meeting_heap_mib"] = heap_in_use_mib() - heap_before;
    state.counters["first_10min_event_ms"] = first_ms / kTenMinutes;
    state.counters["last_10min_event_ms"] = last_ms / kTenMinutes;
    state.counters["worst_event_ms"] = worst_ms;
    state.counters["rows"] = static_cast<double>(live.rows(false).size());
    state.counters["file_bytes"] = static_cast<double>(m.bytes_on_disk());
  }
}
BENCHMARK(BM_TwoHourMeeting)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velsor::conversation
