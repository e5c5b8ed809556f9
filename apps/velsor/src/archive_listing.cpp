#include "velsor/app/archive_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "velsor/app/archived_service.hpp"
#include "velsor/catalog/languages.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/time.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::app {

namespace {

// Hundredths of a minute: the usage texts show connected minutes with two decimals.
constexpr std::uint64_t kMillisecondsPerCentiminute = 600;
constexpr std::uint64_t kHalfCentiminute = kMillisecondsPerCentiminute / 2;
constexpr std::uint64_t kCentiminutesPerMinute = 100;
// A session's title is at most this many characters of its first caption.
constexpr std::size_t kTitleChars = 36;
constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr std::int64_t kMillisecondsPerMinute = 60 * kMillisecondsPerSecond;

// The first kTitleChars characters of `text`, without an ellipsis.
std::string title_of(std::string_view text) {
  return std::string(text::take_chars(text, kTitleChars));
}

std::string shown(texts::NoticeKind kind, std::vector<texts::NoticeArg> args, bool english) {
  return texts::render(texts::Notice(kind, std::move(args)), english);
}

std::int64_t local_day(time::UtcTime at) {
  auto c = time::to_local(at);
  return time::days_from_civil(c.year, c.month, c.day);
}

// The languages a record names: a meeting that kept the codes of both directions is written in
// the interface language of the moment; its stored text was written in the language of the
// window that started it.
std::string languages_shown(const Session& session, bool english) {
  const bool both_directions = !session.source_code.empty() && !session.target_code.empty() &&
                               !session.listen_source_code.empty() &&
                               !session.listen_target_code.empty();
  if (session.mode == SessionMode::meeting && both_directions) {
    return separate_languages_text(session.source_code,
                                   session.target_code,
                                   session.listen_source_code,
                                   session.listen_target_code,
                                   english);
  }
  return text::replace_all(session.direction, "\u21c4", "\u2194");
}

}  // namespace

std::string separate_languages_text(std::string_view speak_source, std::string_view speak_target,
                                    std::string_view listen_source, std::string_view listen_target,
                                    bool english) {
  return fmt::format("{} → {} / {} → {}",
                     catalog::language_display_name(speak_source, english),
                     catalog::language_display_name(speak_target, english),
                     catalog::language_display_name(listen_source, english),
                     catalog::language_display_name(listen_target, english));
}

std::string session_title(const Session& session, bool english) {
  std::string title;
  for (const auto& c : session.captions) {
    auto trimmed = text::trim(c.original);
    if (!trimmed.empty()) {
      title = title_of(trimmed);
      break;
    }
  }
  if (title.empty()) title = shown(texts::NoticeKind::untitled_session, {}, english);
  if (session.mode == SessionMode::venue) {
    return shown(texts::NoticeKind::venue_session_title, {std::move(title)}, english);
  }
  return title;
}

std::string date_label(const Session& session, bool english, const Clock& clock) {
  const std::int64_t day = local_day(session.started_at);
  const std::int64_t today = local_day(time::now(clock));
  if (day == today) return shown(texts::NoticeKind::history_today, {}, english);
  if (day == today - 1) return shown(texts::NoticeKind::history_yesterday, {}, english);
  auto local = time::to_local(session.started_at);
  // English names the month and pads the day ("Jan 05"); Chinese numbers both ("1月5日").
  if (english) {
    return shown(texts::NoticeKind::history_month_day,
                 {time::format_civil(local, "%b"), time::format_civil(local, "%d")},
                 true);
  }
  return shown(texts::NoticeKind::history_month_day, {local.month, local.day}, false);
}

std::string duration_text(std::chrono::milliseconds length, bool english) {
  const std::int64_t ms = std::max<std::int64_t>(length.count(), 0);
  if (ms < kMillisecondsPerMinute) {
    // A session shorter than a second (or one whose clock was turned back) still ran: it reads
    // as less than the row's shortest unit, never as "0 s".
    if (ms < kMillisecondsPerSecond)
      return shown(texts::NoticeKind::history_under_a_second, {}, english);
    return shown(texts::NoticeKind::history_seconds, {ms / kMillisecondsPerSecond}, english);
  }
  return shown(texts::NoticeKind::history_minutes,
               {(ms + kMillisecondsPerMinute / 2) / kMillisecondsPerMinute},
               english);
}

namespace {

std::string summary_until(const Session& session, time::UtcTime end, bool english, bool with_date,
                          const Clock& clock) {
  const auto length =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - session.started_at);
  const std::string provider = service_display_text(session.service, english);
  std::string line = fmt::format("{} · {} · {}",
                                 time::format_civil(time::to_local(session.started_at), "%H:%M"),
                                 duration_text(length, english),
                                 provider);
  if (!with_date) return line;
  return fmt::format(
      "{} {} · {}", date_label(session, english, clock), line, languages_shown(session, english));
}

}  // namespace

std::string summary_line(const Session& session, bool english, bool with_date, const Clock& clock) {
  const time::UtcTime end = session.ended_at ? *session.ended_at : time::now(clock);
  return summary_until(session, end, english, with_date, clock);
}

std::string summary_line(const SessionArchive& archive, const Session& session, bool english,
                         bool with_date) {
  const bool running = archive.current() && *archive.current() == session.id;
  if (!running) return summary_line(session, english, with_date, archive.clock());
  return summary_until(session, archive.end_of(session), english, with_date, archive.clock());
}

bool matches_query(const Session& session, std::string_view query, bool english) {
  if (holds_nothing(session)) return false;
  if (query.empty()) return true;
  if (text::search_key_holds(session_title(session, english), query)) return true;
  for (const auto& c : session.captions) {
    if (text::search_key_holds(c.original, query)) return true;
    if (text::search_key_holds(c.translation, query)) return true;
  }
  return false;
}

std::vector<HistoryRow> search(const SessionArchive& archive, std::string_view query,
                               bool english) {
  const std::string prepared = text::search_key(text::trim(query));
  std::vector<HistoryRow> rows;
  const Clock& clock = archive.clock();
  const auto& open = archive.current();
  for (const auto& s : archive.sessions()) {
    // The session that runs is listed from its start, before it has words to be found by.
    const bool running = prepared.empty() && open && *open == s.id;
    if (!running && !matches_query(s, prepared, english)) continue;
    HistoryRow row{date_label(s, english, clock),
                   s.id,
                   summary_line(archive, s, english, false),
                   session_title(s, english),
                   false};
    row.first_of_day = rows.empty() || rows.back().day_label != row.day_label;
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

std::string number_text(const std::optional<double>& v, bool english) {
  if (!v) return shown(texts::NoticeKind::usage_not_reported, {}, english);
  if (std::isfinite(*v) && std::trunc(*v) == *v) return fmt::format("{:.0f}", *v);
  return text::display_float(*v);
}

// What a person reads of why a bill is incomplete, beside the usage status: a lost connection
// (by its kind, in the reader's language), a failed session as the window told it, in the
// reader's language, or for a bill of an earlier build, which kept no such notice, its code
// beside its words, which are shown through the text table; nothing for the reasons the status
// already says (an unconfirmed or missing usage).
texts::Notice bill_reason_notice(const ArchivedBill& bill) {
  if (!bill.failure) return {};
  const provider_wire::BillFailure& failure = *bill.failure;
  switch (failure.reason) {
    case provider_wire::BillReason::connection_lost:
      return texts::Notice(texts::NoticeKind::translation_connection_lost);
    case provider_wire::BillReason::session_failed:
      if (!failure.notice.empty()) return failure.notice;
      if (failure.code.empty()) return texts::reason_notice(failure.words);
      if (failure.words.empty()) return texts::verbatim_notice(failure.code);
      return texts::Notice(texts::NoticeKind::bill_failure_with_code,
                           {failure.code, texts::Reason{failure.words}});
    case provider_wire::BillReason::session_interrupted:
    case provider_wire::BillReason::snapshot_regressed:
    case provider_wire::BillReason::usage_unavailable:
    case provider_wire::BillReason::stream_closed:
    case provider_wire::BillReason::confirmation_timeout:
      break;
  }
  return {};
}

// The provider of a bill: the one it names; for a bill of a file written before bills named it,
// the one whose name its model holds, as those files were read (their model names came from
// several releases, so no list of exact names covers them).
std::optional<provider_wire::ProviderKind> bill_provider(const ArchivedBill& bill) {
  if (const auto named = provider_wire::provider_of_key(bill.provider)) return named;
  if (!bill.provider.empty()) return std::nullopt;
  const std::string lower_model = text::to_lower_ascii(bill.model);
  if (lower_model.find("qwen") != std::string::npos)
    return provider_wire::ProviderKind::QwenLiveTranslate;
  if (lower_model.find("doubao") != std::string::npos)
    return provider_wire::ProviderKind::DoubaoAst;
  return std::nullopt;
}

// The provider of a bill in the reader's language where the usage page names it; its model
// otherwise.
std::string usage_provider_text(const ArchivedBill& bill, bool english) {
  const auto provider = bill_provider(bill);
  if (provider == provider_wire::ProviderKind::QwenLiveTranslate) {
    return shown(texts::NoticeKind::usage_provider_qwen, {}, english);
  }
  if (provider == provider_wire::ProviderKind::DoubaoAst) {
    return shown(texts::NoticeKind::usage_provider_doubao, {}, english);
  }
  return bill.model;
}

}  // namespace

std::string minutes_text(std::uint64_t connected_ms) {
  // Whole integers all the way: a double loses the last digits of a long sum of milliseconds.
  const std::uint64_t centiminutes =
      connected_ms / kMillisecondsPerCentiminute +
      (connected_ms % kMillisecondsPerCentiminute >= kHalfCentiminute ? 1 : 0);
  return fmt::format(
      "{}.{:02}", centiminutes / kCentiminutesPerMinute, centiminutes % kCentiminutesPerMinute);
}

UsageRow usage_row(const Session& session, const std::vector<const ArchivedBill*>& group,
                   bool english) {
  const ArchivedBill& first = *group.front();
  std::uint64_t connected = 0;
  for (const auto* b : group) connected = text::saturating_add(connected, b->connected_ms);

  bool partial = false, any_reports = false, any_without_tokens = false;
  provider_wire::TokenUsage sums;
  std::optional<double> total;
  texts::Notice reason;
  for (const auto* b : group) {
    if (!b->finalized || b->failure) partial = true;
    if (reason.empty()) reason = bill_reason_notice(*b);
    if (!b->tokens) {
      any_without_tokens = true;
      continue;
    }
    sums.accumulate(*b->tokens);
    if (auto t = b->tokens->total()) {
      any_reports = true;
      total = total.value_or(0.0) + *t;
    }
  }
  const texts::NoticeKind status_kind = partial        ? texts::NoticeKind::usage_partial
                                        : !any_reports ? texts::NoticeKind::usage_tokens_missing
                                        : any_without_tokens ? texts::NoticeKind::usage_partial
                                                             : texts::NoticeKind::usage_confirmed;
  const std::string status = shown(status_kind, {}, english);

  const std::string provider = usage_provider_text(first, english);
  const std::string minutes = minutes_text(connected);

  UsageRow row;
  row.title = shown(texts::NoticeKind::usage_minutes_line, {provider, minutes, status}, english);
  row.time = shown(first.direction == "speak" ? texts::NoticeKind::usage_time_speak
                                              : texts::NoticeKind::usage_time_listen,
                   {time::format_civil(time::to_local(session.started_at), "%Y-%m-%d %H:%M:%S")},
                   english);
  row.detail =
      shown(texts::NoticeKind::usage_minutes_line, {first.model, minutes, status}, english);
  if (group.size() > 1) {
    row.detail += " · " + shown(texts::NoticeKind::usage_connections, {group.size()}, english);
  }
  if (!reason.empty()) row.detail += "\n" + texts::render(reason, english);
  if (any_reports) {
    row.detail += "\n" + shown(texts::NoticeKind::usage_token_detail,
                               {number_text(sums.input_tokens, english),
                                number_text(sums.output_tokens, english),
                                number_text(sums.input_audio_tokens, english),
                                number_text(sums.input_text_tokens, english),
                                number_text(sums.output_audio_tokens, english),
                                number_text(sums.output_text_tokens, english)},
                               english);
  }
  // A total no provider reported is said as such, without a unit after it.
  row.tokens = total ? fmt::format("{} Token", number_text(total, english))
                     : shown(texts::NoticeKind::usage_total_not_reported, {}, english);
  return row;
}

std::vector<UsageRow> personal_usage_rows(const SessionArchive& archive, bool english,
                                          std::size_t limit) {
  std::vector<UsageRow> rows;
  for (const auto& s : archive.sessions()) {
    std::vector<std::vector<const ArchivedBill*>> groups;
    for (const auto& b : s.bills) {
      if (!b.personal_api) continue;
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
        return g.front()->direction == b.direction && g.front()->model == b.model;
      });
      if (it != groups.end()) {
        it->push_back(&b);
      } else {
        groups.push_back({&b});
      }
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (rows.size() >= limit) return rows;
      rows.push_back(usage_row(s, groups[i], english));
      rows.back().key = s.id + "/" + std::to_string(i);
    }
  }
  return rows;
}

}  // namespace velsor::app
