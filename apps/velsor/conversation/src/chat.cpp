#include "velsor/conversation/chat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "velsor/catalog/languages.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/time.hpp"

namespace velsor::conversation {

using text::char_count;
using text::is_unicode_whitespace;
using text::trim;

namespace {

// A text's characters as byte offsets: offsets[i] is where character i starts, and the last
// element is the text's size. Captions are valid UTF-8 (the sessions make them so).
std::vector<std::size_t> char_offsets(std::string_view text) {
  std::vector<std::size_t> offsets;
  offsets.reserve(text.size() + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    offsets.push_back(i);
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    i = std::min(text.size(), i + length);
  }
  offsets.push_back(text.size());
  return offsets;
}

char32_t char_at(std::string_view text, std::size_t begin, std::size_t end) {
  const auto lead = static_cast<unsigned char>(text[begin]);
  if (end - begin == 1) return lead;
  char32_t value = lead & (end - begin == 2 ? 0x1F : end - begin == 3 ? 0x0F : 0x07);
  for (std::size_t i = begin + 1; i < end; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return value;
}

bool is_ascii_terminator(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?';
}
bool is_wide_terminator(char32_t c) {
  return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}
bool is_terminator(char32_t c) {
  return is_ascii_terminator(c) || is_wide_terminator(c);
}

// How the script of a character is written between words and sentences.
enum class Spacing : std::uint8_t {
  without,  // Chinese, Japanese, Thai, Lao, Khmer, Myanmar and their punctuation
  with,     // a letter of a script that puts spaces between words (Latin, Cyrillic, Hangul …)
  neutral,  // digits, punctuation and symbols shared by every script
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kWrittenWithoutSpaces[] = {
    {0x0E00, 0x0EFF},    // Thai, Lao
    {0x1000, 0x109F},    // Myanmar
    {0x1780, 0x17FF},    // Khmer
    {0x19E0, 0x19FF},    // Khmer symbols
    {0x2E80, 0x2FFF},    // CJK radicals, Kangxi radicals, ideographic description
    {0x3000, 0x312F},    // CJK symbols and punctuation, Hiragana, Katakana, Bopomofo
    {0x31A0, 0x31FF},    // Bopomofo extended, CJK strokes, Katakana extension
    {0x3400, 0x4DBF},    // CJK extension A
    {0x4E00, 0x9FFF},    // CJK unified ideographs
    {0xF900, 0xFAFF},    // CJK compatibility ideographs
    {0xFE30, 0xFE4F},    // CJK compatibility forms
    {0xFF00, 0xFFEF},    // full-width and half-width forms (，。！？)
    {0x20000, 0x3FFFF},  // CJK extensions B and later
};

Spacing spacing_of(char32_t c) {
  for (const CodeRange& range : kWrittenWithoutSpaces)
    if (c >= range.first && c <= range.last) return Spacing::without;
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return Spacing::with;
  // Latin-1 letters up to the scripts of South Asia and Georgian, Latin and Greek extended,
  // Hangul syllables: the letters of the scripts written with spaces.
  const bool letter_block =
      (c >= 0x00C0 && c < 0x2000 && c != 0x00D7 && c != 0x00F7) || (c >= 0xAC00 && c <= 0xD7AF);
  return letter_block ? Spacing::with : Spacing::neutral;
}

// How many characters either side of a seam are looked at for a letter that tells its script.
constexpr std::size_t kSeamLookChars = 8;

// The script spacing of the last letter of `text` within kSeamLookChars characters, neutral
// when none of them is a letter.
Spacing spacing_before_end(std::string_view text) {
  std::size_t end = text.size();
  for (std::size_t looked = 0; looked < kSeamLookChars && end > 0; ++looked) {
    std::size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    const Spacing spacing = spacing_of(char_at(text, begin, end));
    if (spacing != Spacing::neutral) return spacing;
    end = begin;
  }
  return Spacing::neutral;
}

// The script spacing of the first letter of `text` within kSeamLookChars characters.
Spacing spacing_after_start(std::string_view text) {
  std::size_t begin = 0;
  for (std::size_t looked = 0; looked < kSeamLookChars && begin < text.size(); ++looked) {
    std::size_t end = begin + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    const Spacing spacing = spacing_of(char_at(text, begin, end));
    if (spacing != Spacing::neutral) return spacing;
    begin = end;
  }
  return Spacing::neutral;
}

// Whether one space joins `part` to a row's text `row_text`: as the words at the seam are
// written, whatever language the session was set to (a venue set to Chinese may hear English,
// one left to detect its language hears either). A character written without spaces on either
// side joins without one; a letter written with spaces on either side (and none without) joins
// with one; digits and punctuation alone follow the language's own rule.
bool joins_with_space(std::string_view row_text, bool language_uses_spaces, std::string_view part) {
  if (row_text.empty() || part.empty()) return false;
  const Spacing before = spacing_before_end(row_text);
  const Spacing after = spacing_after_start(part);
  if (before == Spacing::without || after == Spacing::without) return false;
  if (before == Spacing::with || after == Spacing::with) return true;
  return language_uses_spaces;
}

// The sentences of `text`: a piece ends after . ! ? followed by white space or the end of the
// text, and after 。！？ always.
std::vector<std::string> split_sentences(std::string_view text) {
  const auto offsets = char_offsets(text);
  const std::size_t n = offsets.size() - 1;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = char_at(text, offsets[i], offsets[i + 1]);
    bool ends = is_wide_terminator(c);
    if (!ends && is_ascii_terminator(c)) {
      ends = i + 1 == n || is_unicode_whitespace(char_at(text, offsets[i + 1], offsets[i + 2]));
    }
    if (ends) {
      pieces.emplace_back(text.substr(offsets[start], offsets[i + 1] - offsets[start]));
      start = i + 1;
    }
  }
  if (start < n) pieces.emplace_back(text.substr(offsets[start]));
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

// The other side's text over the pieces, in proportion to their lengths, cut preferably just
// after a terminator.
std::vector<std::string> distribute(std::string_view other,
                                    const std::vector<std::string>& pieces) {
  if (pieces.size() == 1) return {std::string(other)};
  const std::size_t other_count = char_count(other);
  std::size_t total = 0;
  for (const auto& piece : pieces) total += char_count(piece);
  std::vector<std::string> shares;
  std::size_t prev = 0;
  std::size_t cumulative = 0;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    cumulative += char_count(pieces[i]);
    const std::size_t target = total == 0 ? 0 : cumulative * other_count / total;
    constexpr SentenceCut kNone{std::numeric_limits<std::size_t>::max(), 0};
    const SentenceCut best = nearest_sentence_end(other, 0, prev, target, kNone);
    const std::size_t found = best.distance == kNone.distance ? target : best.position;
    std::size_t cut = std::clamp(found, prev, other_count);
    shares.push_back(char_slice(other, prev, cut));
    prev = cut;
  }
  shares.push_back(char_slice(other, prev, other_count));
  return shares;
}

// In the zone the system names now, so that a zone changed during a meeting shows in the rows
// that follow.
std::string local_time_text() {
  return time::format_civil(time::to_local(time::now(system_clock())), "%H:%M:%S");
}

std::pair<std::string_view, std::string_view> direction_codes(
    velsor::Direction direction, const catalog::MeetingLanguages& languages) {
  const auto codes = direction == velsor::Direction::Speak ? languages.speak() : languages.listen();
  return {codes.source, codes.target};
}

}  // namespace

CaptionFragment fragment_of(const engine::CaptionEntry& caption) {
  CaptionFragment fragment;
  fragment.text = caption.text;
  fragment.side = caption.translated ? CaptionSide::Translation : CaptionSide::Source;
  fragment.connection = caption.connection;
  switch (caption.kind) {
    case provider_wire::CaptionKind::completed:
      fragment.phase = CaptionPhase::Final;
      break;
    case provider_wire::CaptionKind::snapshot:
      fragment.phase = CaptionPhase::Snapshot;
      break;
    case provider_wire::CaptionKind::fragment:
      fragment.phase = CaptionPhase::Delta;
      break;
  }
  return fragment;
}

std::string char_slice(std::string_view text, std::size_t start, std::size_t end) {
  const auto offsets = char_offsets(text);
  const std::size_t n = offsets.size() - 1;
  start = std::min(start, n);
  end = std::min(end, n);
  if (end <= start) return {};
  return std::string(text.substr(offsets[start], offsets[end] - offsets[start]));
}

std::optional<std::size_t> push_fragment(ChatTranscript& transcript, velsor::Direction direction,
                                         bool source_is_english, bool source_uses_spaces,
                                         bool target_uses_spaces, const CaptionFragment& fragment,
                                         std::string_view time) {
  const std::size_t d = velsor::index_of(direction);
  const std::size_t side = fragment.side == CaptionSide::Source ? 0 : 1;
  auto& list = transcript.direction_entries[d];
  std::optional<std::size_t> ended_early;
  if (fragment.connection != transcript.connection[d]) {
    // Invariant: no side's segment of the direction stays open across a connection. The entries
    // it leaves open end as they stand, so a sentence whose translation went with the old
    // connection reads as one alone.
    transcript.connection[d] = fragment.connection;
    for (std::size_t k = std::min(transcript.ended[d][0], transcript.ended[d][1]); k < list.size();
         ++k) {
      ChatEntry& open = transcript.entries[list[k]];
      if (open.original_final && open.translation_final) continue;
      open.side_lost = open.side_lost || (!open.original_final && open.original.empty()) ||
                       (!open.translation_final && open.translation.empty());
      open.original_final = open.translation_final = true;
      if (!ended_early) ended_early = list[k];
    }
    transcript.ended[d] = {list.size(), list.size()};
  }
  // An empty fragment carries no words: over a new connection it only marks the change (the
  // sink sends one as the direction reconnects, so what the old connection left open ends
  // then, not at the next words, which a quiet side may not say for minutes).
  if (fragment.text.empty() && fragment.phase != CaptionPhase::Final) return ended_early;
  const std::uint64_t n = transcript.ended[d][side];
  if (n == list.size()) {
    ChatEntry entry;
    entry.mine = direction == velsor::Direction::Speak;
    entry.source_is_english = source_is_english;
    entry.source_uses_spaces = source_uses_spaces;
    entry.target_uses_spaces = target_uses_spaces;
    transcript.entries.push_back(std::move(entry));
    list.push_back(transcript.entries.size() - 1);
  }
  const std::size_t touched = list[n];
  ChatEntry& entry = transcript.entries[touched];
  if (entry.time.empty() && !fragment.text.empty()) entry.time = std::string(time);
  std::string& text = side == 0 ? entry.original : entry.translation;
  switch (fragment.phase) {
    case CaptionPhase::Delta:
      text += fragment.text;
      break;
    case CaptionPhase::Snapshot:
      text = fragment.text;
      break;
    case CaptionPhase::Final:
      if (!fragment.text.empty()) text = fragment.text;
      if (text.empty()) entry.side_lost = true;
      (side == 0 ? entry.original_final : entry.translation_final) = true;
      // The side's next fragment opens its next segment.
      transcript.ended[d][side] += 1;
      break;
  }
  return std::min(touched, ended_early.value_or(touched));
}

std::optional<std::size_t> append_caption_row(ChatTranscript& transcript,
                                              velsor::Direction direction,
                                              const catalog::MeetingLanguages& languages,
                                              const CaptionFragment& fragment) {
  const auto [source, target] = direction_codes(direction, languages);
  return push_fragment(transcript,
                       direction,
                       source == "en",
                       catalog::language_uses_spaces(source),
                       catalog::language_uses_spaces(target),
                       fragment,
                       local_time_text());
}

std::optional<std::size_t> append_venue_fragment(ChatTranscript& transcript,
                                                 std::string_view source_code,
                                                 std::string_view target_code,
                                                 const CaptionFragment& fragment) {
  return push_fragment(transcript,
                       velsor::Direction::Speak,
                       false,
                       catalog::language_uses_spaces(source_code),
                       catalog::language_uses_spaces(target_code),
                       fragment,
                       local_time_text());
}

std::vector<std::pair<std::string, std::string>> chunk_pair(std::string_view a,
                                                            std::string_view b) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string rest_a(a);
  std::string rest_b(b);
  for (;;) {
    const std::size_t ca = char_count(rest_a);
    const std::size_t cb = char_count(rest_b);
    if (ca <= kRowChars && cb <= kRowChars) {
      pairs.emplace_back(std::move(rest_a), std::move(rest_b));
      return pairs;
    }
    const std::size_t m = std::max(ca, cb);
    auto share = [&](std::size_t count) {
      std::size_t k = count * kRowChars / m;
      if (k == 0 && count > 0) k = 1;
      return std::min(k, count);
    };
    const std::size_t ka = share(ca);
    const std::size_t kb = share(cb);
    pairs.emplace_back(char_slice(rest_a, 0, ka), char_slice(rest_b, 0, kb));
    rest_a = char_slice(rest_a, ka, ca);
    rest_b = char_slice(rest_b, kb, cb);
  }
}

bool stands_alone(const ChatEntry& entry) {
  return entry.side_lost && entry.original.empty() != entry.translation.empty();
}

void append_entry_rows(std::vector<ChatRow>& rows, bool& last_closed, const ChatEntry& entry) {
  if (entry.original.empty() && entry.translation.empty()) return;
  const bool alone = stands_alone(entry);
  const bool split_original = entry.source_is_english;
  const std::string_view split_side = split_original ? entry.original : entry.translation;
  const std::string_view other_side = split_original ? entry.translation : entry.original;
  const bool split_final = split_original ? entry.original_final : entry.translation_final;
  const auto pieces = split_sentences(split_side);
  const auto shares = distribute(other_side, pieces);
  std::vector<std::pair<std::string, std::string>> chunks;  // (original, translation)
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (auto& [piece, share] : chunk_pair(pieces[i], shares[i])) {
      if (split_original) {
        chunks.emplace_back(std::move(piece), std::move(share));
      } else {
        chunks.emplace_back(std::move(share), std::move(piece));
      }
    }
  }
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const std::string_view original = trim(chunks[c].first);
    const std::string_view translation = trim(chunks[c].second);
    auto separator = [](const std::string& row_text, bool uses_spaces, std::string_view part) {
      return joins_with_space(row_text, uses_spaces, part) ? std::size_t{1} : std::size_t{0};
    };
    auto fits = [&](const ChatRow& row) {
      return char_count(row.original) + char_count(original) +
                     separator(row.original, entry.source_uses_spaces, original) <=
                 kRowChars &&
             char_count(row.translation) + char_count(translation) +
                     separator(row.translation, entry.target_uses_spaces, translation) <=
                 kRowChars;
    };
    // An entry alone joins no row of other entries; its own long text still fills its rows.
    const bool joins =
        (c > 0 || !alone) && !rows.empty() && !last_closed && rows.back().mine == entry.mine &&
        rows.back().source_is_english == entry.source_is_english && fits(rows.back());
    if (!joins) {
      ChatRow fresh;
      fresh.time = entry.time;
      fresh.mine = entry.mine;
      fresh.source_is_english = entry.source_is_english;
      fresh.source_uses_spaces = entry.source_uses_spaces;
      fresh.target_uses_spaces = entry.target_uses_spaces;
      rows.push_back(std::move(fresh));
      last_closed = false;
    }
    ChatRow& row = rows.back();
    auto add = [&](std::string& row_text, bool uses_spaces, std::string_view part) {
      if (part.empty()) return;
      if (separator(row_text, uses_spaces, part) == 1) row_text += ' ';
      row_text += part;
    };
    add(row.original, entry.source_uses_spaces, original);
    add(row.translation, entry.target_uses_spaces, translation);
    if (entry.translation_final) row.translation_done = row.translation;
    // An entry alone holds its row by itself, so its lost side is the row's.
    row.awaiting_translation = row.translation.empty() && !alone;
    const std::string& row_split = split_original ? row.original : row.translation;
    const std::string_view added = split_original ? original : translation;
    if (char_count(row_split) >= kRowChars) {
      bool ends_sentence = false;
      if (!added.empty()) {
        const auto offsets = char_offsets(added);
        ends_sentence =
            is_terminator(char_at(added, offsets[offsets.size() - 2], offsets[offsets.size() - 1]));
      }
      if (ends_sentence || (c + 1 == chunks.size() && split_final)) last_closed = true;
    }
  }
  if (alone) last_closed = true;
}

std::vector<ChatRow> rows_from_captions(std::span<const ChatEntry> entries, bool limited) {
  std::vector<ChatRow> rows;
  bool last_closed = false;
  for (const auto& entry : entries) append_entry_rows(rows, last_closed, entry);
  if (limited && rows.size() >= kWindowRows) {
    rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(kWindowRows));
  }
  return rows;
}

void ChatRowCache::clear() {
  rows_.clear();
  marks_.clear();
  last_closed_ = false;
  first_changed_ = 0;
}

void ChatRowCache::refresh(std::span<const ChatEntry> entries, std::size_t index) {
  index = std::min(index, marks_.size());
  if (index < marks_.size() && !marks_[index].can_go_back) {
    clear();
    index = 0;
  }
  if (index < marks_.size()) {
    // Back to the rows as they stood before entry `index` added to them.
    Mark& mark = marks_[index];
    rows_.resize(mark.rows_before);
    if (mark.open_row) rows_.back() = std::move(*mark.open_row);
    last_closed_ = mark.last_closed_before;
    marks_.resize(index);
  }
  // The entry may have joined the row before it: that row is the first that can change.
  first_changed_ = std::min(first_changed_, rows_.empty() ? 0 : rows_.size() - 1);
  for (std::size_t i = index; i < entries.size(); ++i) {
    Mark mark{rows_.size(), last_closed_, nullptr};
    // Only a row still open can take the entry's text, and only then is it worth a copy.
    if (!rows_.empty() && !last_closed_) mark.open_row = std::make_unique<ChatRow>(rows_.back());
    append_entry_rows(rows_, last_closed_, entries[i]);
    mark.joined = mark.open_row && rows_[mark.rows_before - 1] != *mark.open_row;
    marks_.push_back(std::move(mark));
  }
  forget_old_copies();
}

void ChatRowCache::forget_old_copies() {
  if (marks_.size() <= rollback_entries_) return;
  // Newest first: the marks before the first one let go were let go already.
  for (std::size_t k = marks_.size() - rollback_entries_; k-- > 0 && marks_[k].can_go_back;) {
    marks_[k].open_row.reset();
    marks_[k].can_go_back = false;
  }
}

void ChatRowCache::drop_front(std::span<const ChatEntry> entries, std::size_t count) {
  if (count == 0) return;
  if (count >= marks_.size()) {
    clear();
    refresh(entries, 0);
    return;
  }
  // The entries left either began a row or the first of them with text joined the row before
  // them, which then stays.
  const std::size_t before = marks_[count].rows_before;
  bool joined = false;
  for (std::size_t k = count; k < marks_.size() && marks_[k].rows_before == before && !joined; ++k)
    joined = marks_[k].joined;
  const std::size_t cut = before - (joined ? 1 : 0);
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(cut));
  marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(count));
  // Invariant kept: marks_[k] is the state before entry k, its rows counted from the new first.
  for (Mark& mark : marks_) mark.rows_before -= cut;
  if (!joined) {
    // The first entry left now begins the rows, as it would in a rebuild of what is left.
    marks_.front() = Mark{};
  }
  first_changed_ = first_changed_ > cut ? first_changed_ - cut : 0;
}

std::size_t ChatRowCache::take_first_changed() {
  return std::exchange(first_changed_, rows_.size());
}

void LiveConversation::clear() {
  transcript_ = ChatTranscript{};
  cache_.clear();
}

void LiveConversation::append(velsor::Direction direction,
                              const catalog::MeetingLanguages& languages,
                              const engine::CaptionEntry& caption) {
  if (auto touched = append_caption_row(transcript_, direction, languages, fragment_of(caption))) {
    cache_.refresh(transcript_.entries, *touched);
  }
}

namespace {
std::vector<app::CaptionRow> caption_rows(std::span<const ChatRow> rows) {
  std::vector<app::CaptionRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    out.push_back(app::CaptionRow{row.original,
                                  row.translation,
                                  row.mine,
                                  row.time,
                                  row.translation_done,
                                  row.awaiting_translation});
  }
  return out;
}
}  // namespace

std::vector<app::CaptionRow> LiveConversation::rows(bool limited) const {
  std::span<const ChatRow> rows = cache_.rows();
  if (limited && rows.size() > kWindowRows) rows = rows.last(kWindowRows);
  return caption_rows(rows);
}

engine_loop::CaptionRowChanges LiveConversation::take_changes() {
  const std::size_t first = std::min(cache_.take_first_changed(), cache_.rows().size());
  return {first, caption_rows(std::span<const ChatRow>(cache_.rows()).subspan(first))};
}

std::string LiveConversation::first_time() const {
  constexpr std::size_t kHoursAndMinutes = 5;  // "HH:MM" of "HH:MM:SS"
  for (const auto& entry : transcript_.entries) {
    if (!entry.time.empty()) return entry.time.substr(0, kHoursAndMinutes);
  }
  return {};
}

void MicMeter::restart(std::chrono::steady_clock::time_point now) {
  window_start_ = now;
  sum_squares_ = 0.0;
  count_ = 0;
  level_ = 0.0F;
}

std::optional<engine_loop::MicReading> MicMeter::update(std::span<const float> samples) {
  return update_at(samples, std::chrono::steady_clock::now());
}

std::optional<engine_loop::MicReading> MicMeter::update_at(
    std::span<const float> samples, std::chrono::steady_clock::time_point now) {
  for (float s : samples) {
    const double d = static_cast<double>(s);
    sum_squares_ += d * d;
  }
  count_ += samples.size();
  if (now - window_start_ < kWindow) return std::nullopt;
  const double mean = sum_squares_ / static_cast<double>(std::max<std::uint64_t>(count_, 1));
  const double rms = std::sqrt(mean);
  double level = 0.0;
  if (mean > 0.0 && std::isfinite(rms)) {
    level = std::clamp((20.0 * std::log10(rms) + 60.0) / 60.0, 0.0, 1.0);
  }
  level_ = static_cast<float>(level);
  sum_squares_ = 0.0;
  count_ = 0;
  window_start_ = now;
  engine_loop::MicReading reading;
  reading.level = level_;
  reading.notice = rms < kSilentRms
                       ? texts::Notice(texts::NoticeKind::waiting_for_microphone)
                       : texts::Notice(texts::NoticeKind::microphone_input_level,
                                       {fmt::format("{:.0f}", 20.0 * std::log10(rms))});
  return reading;
}

SentenceCut nearest_sentence_end(std::string_view text, std::size_t start, std::size_t lower_bound,
                                 std::size_t target, SentenceCut best) {
  const auto offsets = char_offsets(text);
  const std::size_t length = offsets.size() - 1;
  for (std::size_t index = start; index < length; ++index) {
    if (!is_terminator(char_at(text, offsets[index], offsets[index + 1]))) continue;
    const std::size_t cut = index + 1;
    if (!(lower_bound < cut && cut < length)) continue;
    const std::size_t d = cut > target ? cut - target : target - cut;
    if (d < best.distance) best = SentenceCut{d, cut};
  }
  return best;
}

}  // namespace velsor::conversation
