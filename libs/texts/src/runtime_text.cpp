/*
 * Translates finished sentences by matching them against templates with numbered holes.
 * parse_template cuts a template into literals and holes, build turns rows and platform
 * counterparts into entries sorted by the weight of their literals, and translate takes the first
 * entry that fits and puts the captured values into its target. Text that fits no entry is taken
 * apart at an error code or at piece separators, and the parts go through translate again, one
 * level deeper. What still has no match comes back unchanged. Both shared catalogs are built on
 * first use and only read afterwards.
 */
#include "velsor/texts/runtime_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

namespace velsor::texts {
namespace {

// Hole numbers in the shipped table stay below 10; a larger number would make the capture list
// of a match that large, so an entry using one is never tried.
constexpr std::uint64_t kMaxHoleNumber = 63;

constexpr std::string_view kCodeSeparator = ": ";
constexpr std::string_view kPieceSeparator = " \u00b7 ";

// The number between the braces, with one leading plus allowed: "1" and "+1" both give 1. A name,
// a minus sign or a number too large for 64 bits gives none, which ends the parse of the template.
std::optional<std::uint64_t> hole_number(std::string_view inner) {
  if (inner.starts_with('+')) inner.remove_prefix(1);
  if (inner.empty()) return std::nullopt;
  if (!std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), value);
  if (ec != std::errc{} || end != inner.data() + inner.size()) return std::nullopt;
  return value;
}

// Capitals, digits and underscores only, so "DISK_FULL" is a code and "Error" is ordinary text.
bool is_error_code(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool usable(const std::vector<TemplateSegment>& segments) {
  return std::none_of(segments.begin(), segments.end(), [](const TemplateSegment& s) {
    return s.hole && s.number > kMaxHoleNumber;
  });
}

// Matches `text` against `source`, filling `captures` (views into `text`) by hole number.
bool match(const std::vector<TemplateSegment>& source, std::string_view text,
           std::vector<std::string_view>& captures) {
  if (source.empty()) return false;
  captures.clear();
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const TemplateSegment& segment = source[i];
    if (!segment.hole) {
      if (text.substr(cursor).starts_with(segment.literal)) {
        cursor += segment.literal.size();
        continue;
      }
      return false;
    }
    std::string_view captured;
    if (i + 1 == source.size()) {
      captured = text.substr(cursor);
      cursor = text.size();
    } else {
      const TemplateSegment& next = source[i + 1];
      // Two holes side by side have no text between them to tell where the first value ends, so
      // such a template never matches.
      if (next.hole) return false;
      // A hole takes the shortest value that reaches the next literal, with no second try further
      // on: "{0}: {1}" on "a: b: c" captures "a" and "b: c".
      const std::size_t at = text.find(next.literal, cursor);
      if (at == std::string_view::npos) return false;
      captured = text.substr(cursor, at - cursor);
      // The cursor stays in front of the literal; the next round consumes it.
      cursor = at;
    }
    // Hole numbers may come in any order. A number that was skipped keeps an empty view, and a
    // number used twice keeps its last capture.
    if (captures.size() <= segment.number) captures.resize(segment.number + 1);
    captures[segment.number] = captured;
  }
  // Text left over after the last literal means the template covers only a beginning, which is no
  // match.
  return cursor == text.size();
}

}  // namespace

// "Saved {} to {}" gives the literal "Saved ", hole 0, the literal " to " and hole 1. Numbered
// holes do not advance the count of the unnumbered ones, so "{1}{}" gives holes 1 and 0.
std::vector<TemplateSegment> parse_template(std::string_view text) {
  std::vector<TemplateSegment> segments;
  std::uint64_t implicit = 0;
  std::size_t cursor = 0;
  auto rest_as_literal = [&] {
    if (cursor < text.size())
      segments.push_back(TemplateSegment::make_literal(std::string(text.substr(cursor))));
  };
  while (true) {
    const std::size_t open = text.find('{', cursor);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    std::uint64_t number = 0;
    if (inner.empty()) {
      number = implicit++;
    } else if (auto explicit_number = hole_number(inner)) {
      number = *explicit_number;
    } else {
      // Braces that hold anything else end the scan. The text since the last hole, these braces
      // and any later holes included, becomes one literal.
      break;
    }
    if (open > cursor)
      segments.push_back(
          TemplateSegment::make_literal(std::string(text.substr(cursor, open - cursor))));
    segments.push_back(TemplateSegment::make_hole(number));
    cursor = close + 1;
  }
  rest_as_literal();
  return segments;
}

RuntimeTextCatalog RuntimeTextCatalog::build(std::span<const RuntimeTextEntry> rows,
                                             std::span<const TextCounterpart> counterparts) {
  std::unordered_map<std::string_view, const TextCounterpart*> by_key;
  for (const TextCounterpart& c : counterparts) by_key.emplace(c.windows_chinese, &c);
  std::unordered_map<std::string_view, std::uint64_t> keyed_flags;

  RuntimeTextCatalog catalog;
  catalog.has_counterparts_ = !counterparts.empty();
  // An upper bound: each row makes at most one entry, each counterpart at most two.
  catalog.entries_.reserve(rows.size() + 2 * counterparts.size());
  auto add = [&catalog](std::string_view chinese,
                        std::string_view english,
                        std::uint64_t flag,
                        const TextCounterpart* counterpart) {
    Entry entry{parse_template(chinese),
                parse_template(english),
                {},
                false,
                0,
                (flag & kRowTranslatesValues) != 0,
                true};
    if (counterpart) {
      // The row's own Chinese stays as the text to match; only what is shown in either language
      // comes from the counterpart.
      entry.english = parse_template(counterpart->english);
      entry.shown_chinese = parse_template(counterpart->chinese);
      entry.replaced = true;
    }
    // The weight counts the bytes of the Chinese literals, holes excluded, and orders the entries
    // for every direction, also when English is the text being matched.
    for (const TemplateSegment& s : entry.chinese)
      if (!s.hole) entry.literal_weight += s.literal.size();
    // One flag covers all the templates, so a hole number out of range in one of them takes the
    // entry out of every direction.
    entry.usable = usable(entry.chinese) && usable(entry.english) && usable(entry.shown_chinese);
    catalog.entries_.push_back(std::move(entry));
  };
  for (const RuntimeTextEntry& row : rows) {
    if ((row.flag & kRowRenderedOnly) != 0) continue;
    const auto keyed = by_key.find(row.chinese);
    const TextCounterpart* counterpart = keyed == by_key.end() ? nullptr : keyed->second;
    // The first row with this key decides the flag that the counterpart's own entry gets below.
    if (counterpart) keyed_flags.try_emplace(row.chinese, row.flag);
    add(row.chinese, row.english, row.flag, counterpart);
  }
  for (const TextCounterpart& c : counterparts) {
    const auto keyed = keyed_flags.find(c.windows_chinese);
    const std::uint64_t flag = keyed == keyed_flags.end() ? 0 : keyed->second;
    // No flag is recorded when no row has the key or when its rows were skipped as rendered only.
    // The entry is then added here with flag 0, which leaves captured values untranslated.
    if (keyed == keyed_flags.end()) add(c.windows_chinese, c.english, flag, &c);
    // This entry recognises the counterpart's own Chinese, so a sentence already in the platform's
    // wording can still be turned into English.
    add(c.chinese, c.english, flag, nullptr);
  }
  // Longer, more specific templates first; among equal weights the earlier row wins.
  std::stable_sort(
      catalog.entries_.begin(), catalog.entries_.end(), [](const Entry& a, const Entry& b) {
        return a.literal_weight > b.literal_weight;
      });
  return catalog;
}

// A binary search, so the table must be sorted by ascending number. Gaps are allowed: a number
// without a row gives null.
const RuntimeTextEntry* runtime_text_row(std::size_t number) {
  const auto table = runtime_text_table();
  const auto found = std::lower_bound(
      table.begin(), table.end(), number, [](const RuntimeTextEntry& row, std::size_t wanted) {
        return row.number < wanted;
      });
  return found != table.end() && found->number == number ? &*found : nullptr;
}

const RuntimeTextCatalog& RuntimeTextCatalog::shared() {
  static const RuntimeTextCatalog catalog = build();
  return catalog;
}

const RuntimeTextCatalog& RuntimeTextCatalog::for_build_platform() {
  static const RuntimeTextCatalog catalog = build(runtime_text_table(), text_counterparts());
  return catalog;
}

std::string RuntimeTextCatalog::translate(std::string_view text, bool to_english,
                                          unsigned depth) const {
  return translate(text, to_english ? Direction::to_english : Direction::to_chinese, depth);
}

// For a Chinese reader the text may be in either language. The first pass reads it as Chinese and
// puts in the platform's wording; if that changes nothing, the second reads it as English.
std::string RuntimeTextCatalog::show(std::string_view text, bool english) const {
  if (english) return translate(text, Direction::to_english, 0);
  if (has_counterparts_) {
    std::string shown = translate(text, Direction::to_shown_chinese, 0);
    if (shown != text) return shown;
  }
  return translate(text, Direction::to_chinese, 0);
}

std::string RuntimeTextCatalog::translate(std::string_view text, Direction direction,
                                          unsigned depth) const {
  // The depth limit ends the recursion through values, codes and pieces; text at the limit is
  // returned as it is.
  if (text.empty() || depth >= kRuntimeTextMaxDepth) return std::string(text);

  std::vector<std::string_view> captures;
  std::vector<std::string> translated;
  for (const Entry& entry : entries_) {
    // Only to_chinese matches the English template. The other two directions read Chinese and
    // differ in the target they fill.
    const auto& source = direction == Direction::to_chinese ? entry.english : entry.chinese;
    const auto& shown_chinese = entry.replaced ? entry.shown_chinese : entry.chinese;
    const auto& target = direction == Direction::to_english ? entry.english : shown_chinese;
    // usable is tested before match, which keeps the capture list at 64 elements or fewer.
    if (!entry.usable || !match(source, text, captures)) continue;

    translated.clear();
    for (std::string_view value : captures)
      translated.push_back(entry.translate_values ? translate(value, direction, depth + 1)
                                                  : std::string(value));
    std::string result;
    bool complete = true;
    for (const TemplateSegment& segment : target) {
      if (!segment.hole) {
        result += segment.literal;
      } else if (segment.number < translated.size()) {
        result += translated[segment.number];
      } else {
        complete = false;  // the target needs a value this text did not carry
        break;
      }
    }
    // An incomplete result is dropped and the search goes on with the next, less specific entry.
    if (complete) return result;
  }

  // The code itself is kept and the rest translated: "DISK_FULL: x" becomes "DISK_FULL: " and the
  // translation of x.
  const std::size_t colon = text.find(kCodeSeparator);
  if (colon != std::string_view::npos && is_error_code(text.substr(0, colon))) {
    return fmt::format("{}: {}",
                       text.substr(0, colon),
                       translate(text.substr(colon + kCodeSeparator.size()), direction, depth + 1));
  }
  // Splitting comes after the templates, so one that contains the separator itself can match the
  // whole text first. Each piece is translated alone and the separators are put back between them.
  if (text.find(kPieceSeparator) != std::string_view::npos) {
    std::string result;
    std::size_t start = 0;
    while (true) {
      const std::size_t at = text.find(kPieceSeparator, start);
      const std::string_view piece =
          text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
      result += translate(piece, direction, depth + 1);
      if (at == std::string_view::npos) break;
      result += kPieceSeparator;
      start = at + kPieceSeparator.size();
    }
    return result;
  }
  return std::string(text);
}

std::string translate_runtime_text(std::string_view text, bool to_english, unsigned depth) {
  // Returning here first means that trivial input does not cause the catalog to be built.
  if (text.empty() || depth >= kRuntimeTextMaxDepth) return std::string(text);
  return RuntimeTextCatalog::shared().translate(text, to_english, depth);
}

std::string show_runtime_text(std::string_view text, bool english) {
  if (text.empty()) return {};
  return RuntimeTextCatalog::for_build_platform().show(text, english);
}

}  // namespace velsor::texts
