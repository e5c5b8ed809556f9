/*
 * Writes JSON into a string, compact or indented. Writer keeps one flag for each open container,
 * telling whether it has items, and one for a key that awaits its value; from these before_value,
 * key, open and close place the commas and line breaks. write() walks a Value and feeds it to a
 * Writer, calling itself for nested values. Floating-point numbers go out as the shortest digits
 * that read back unchanged.
 */
#include "velsor/core/json_write.hpp"

#include <charconv>
#include <cmath>

#include "quoted_string.hpp"
#include "velsor/core/text.hpp"

namespace velsor::json {

namespace {

// Where plain notation ends: a number whose decimal point would stand after more than 16 digits
// (1e16 and up) or before 5 zeros or more (below 1e-5) takes an exponent.
constexpr int kPlainPointMax = 16;
constexpr int kPlainPointMin = -4;

// The shortest text that reads back to `value` in its own type (a float's own digits, not those
// of the double it widens to), in the writers' form.
template <class F>
std::string format_shortest(F value) {
  // JSON has no text for NaN or an infinity.
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const char* first = sci.data() + e + 1;
  // from_chars takes no leading plus sign.
  if (*first == '+') ++first;
  std::from_chars(first, sci.data() + sci.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // position of the decimal point after the first digit run
  // 1500 has the digits 15 and point 4, which gives 1500.0. The .0 keeps it a floating-point
  // literal for the reader.
  if (length <= point && point <= kPlainPointMax) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= kPlainPointMax) {
    // 12.5 has digits 125 and point 2.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (kPlainPointMin <= point && point <= 0) {
    // 0.00125 has digits 125 and point -2, hence two zeros after the decimal point.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // 1e16 has point 17 and stays 1e16; 0.0000015 has point -5 and becomes 1.5e-6.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

}  // namespace

std::string format_double(double value) {
  return format_shortest(value);
}

// Kept apart from format_double: 0.1f gives 0.1, but widened it would give 0.10000000149011612.
std::string format_float(float value) {
  return format_shortest(value);
}

void append_quoted(std::string& out, std::string_view raw) {
  ::velsor::detail::append_escaped_quoted(out, raw, {});
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
  // key() has already placed the comma and line break for this value.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (style_ == Style::pretty) newline_indent();
}

// An object must be open, since the back of has_items_ is read at once.
void Writer::key(std::string_view k) {
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (style_ == Style::pretty) newline_indent();
  append_quoted(out_, k);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::open(char c) {
  // The comma belongs to the outer container, so it goes out before this one's flag is pushed.
  before_value();
  out_.push_back(c);
  has_items_.push_back(false);
}

void Writer::close(char c) {
  // Read before the pop, while the line break comes after it, so the bracket is indented one level
  // less than the items. An empty container stays [] or {} in both styles.
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (style_ == Style::pretty && had_items) newline_indent();
  out_.push_back(c);
}

void Writer::integer(std::int64_t i) {
  before_value();
  // The longest 64-bit values take 20 characters.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
  (void)ec;
  out_.append(buf, end);
}

void Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, u);
  (void)ec;
  out_.append(buf, end);
}

void write(Writer& w, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          w.null();
        } else if constexpr (std::is_same_v<V, bool>) {
          w.boolean(v);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          w.integer(v);
        } else if constexpr (std::is_same_v<V, std::uint64_t>) {
          w.unsigned_integer(v);
        } else if constexpr (std::is_same_v<V, double>) {
          w.floating(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          w.string(v);
        } else if constexpr (std::is_same_v<V, Array>) {
          w.begin_array();
          for (const auto& item : v) write(w, item);
          w.end_array();
        } else {
          w.begin_object();
          for (const auto& [k, item] : v) {
            w.key(k);
            write(w, item);
          }
          w.end_object();
        }
      },
      value.storage());
}

}  // namespace velsor::json
