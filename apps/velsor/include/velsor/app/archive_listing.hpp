#pragma once
// Texts that describe archived sessions in the history list and the record view, the history
// search, and the personal API usage rows. All run with the archive's lock held; `english`
// picks the interface language; times are shown in the computer's local time zone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/app/session_archive.hpp"

namespace velsor::app {

std::string session_title(const Session& session, bool english);
std::string date_label(const Session& session, bool english, const Clock& clock = system_clock());
// A duration as a person reads it: the seconds under a minute ("40 s"), else the nearest whole
// minute ("4 min" for 3 min 55 s); a negative one reads as none.
std::string duration_text(std::chrono::milliseconds length, bool english);
// The languages of a meeting whose two directions each have a pair of their own (Qwen's): the
// names of the four languages in the reader's language, "{} → {} / {} → {}".
std::string separate_languages_text(std::string_view speak_source, std::string_view speak_target,
                                    std::string_view listen_source, std::string_view listen_target,
                                    bool english);
// With the date, the line ends with the session's languages: named from the codes the session
// keeps for both directions where it keeps them, so that they follow the interface language;
// else its stored language text, as it was written.
std::string summary_line(const Session& session, bool english, bool with_date,
                         const Clock& clock = system_clock());
// The same for a session of `archive`; the one that runs is as long as it has run so far, so a
// wall clock set back or forward meanwhile changes nothing of it.
std::string summary_line(const SessionArchive& archive, const Session& session, bool english,
                         bool with_date);

struct HistoryRow {
  std::string day_label;
  std::string id;
  std::string summary;
  std::string title;
  bool first_of_day = false;

  bool operator==(const HistoryRow&) const = default;
};

// `prepared_query` is a search_key (text.hpp): lower-cased, full-width forms read as ASCII.
bool matches_query(const Session& session, std::string_view prepared_query, bool english);
// The sessions a query finds, `query` as the user typed it, trimmed and made a search_key here:
// newest first; with no query also the session that runs (the
// archive's open one), also before it has captions or a bill.
std::vector<HistoryRow> search(const SessionArchive& archive, std::string_view query, bool english);

struct UsageRow {
  std::string tokens;
  std::string detail;
  std::string time;
  std::string title;
  // Names the record whatever the language: its session's id and its place among the
  // session's records.
  std::string key;

  bool operator==(const UsageRow&) const = default;
};

// One row per session, direction and model of the bills made with the user's own key, newest
// session first, at most `limit` rows.
std::vector<UsageRow> personal_usage_rows(const SessionArchive& archive, bool english,
                                          std::size_t limit);
// Connected milliseconds as minutes with two decimals, halves of a hundredth rounded up
// ("1.50" for 90 s); exact for every 64-bit count.
std::string minutes_text(std::uint64_t connected_ms);
// The row of one group of bills (same session, direction and model).
UsageRow usage_row(const Session& session, const std::vector<const ArchivedBill*>& group,
                   bool english);

}  // namespace velsor::app
