#pragma once
// Text helpers with exact, fixed output: debug quoting, number display, UTF-8 handling,
// whitespace and case, base64, integer parsing, checked arithmetic, UUIDs and SHA-256.
//
// "Characters" are Unicode scalar values throughout; every function that takes text expects
// valid UTF-8 unless it says otherwise.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::text {

// ---- Debug forms ------------------------------------------------------------------------

// A string in debug form: wrapped in double quotes, with `\"`, `\\`, `\n`, `\r`, `\t`, `\0`,
// and `\u{…}` (lower-case hex) for other control, format, separator and unassigned characters
// and for a combining mark at the very start. Invalid UTF-8 is decoded lossily first.
std::string debug_quote(std::string_view text);

// `{:#x}`: "0x" followed by lower-case hex digits.
std::string hex_prefixed(std::uint64_t value);

// Shortest round-trip decimal, never with an exponent: 1.0 → "1", 0.1 → "0.1",
// 1e21 → "1000000000000000000000", 1e-7 → "0.0000001", -0.0 → "-0", NaN → "NaN", ±inf →
// "inf"/"-inf".
std::string display_float(double value);
std::string display_float(float value);

// Fixed number of fraction digits, rounded from the exact binary value with ties to even:
// (0.125, 2) → "0.12", (2.5, 0) → "2", (-0.0, 1) → "-0.0"; NaN → "NaN", ±inf → "inf"/"-inf".
std::string display_fixed(double value, int digits);

// `None` or `Some(…)`, the inner value in debug form (strings quoted, numbers displayed).
std::string debug_option(const std::optional<std::string>& value);
std::string debug_option(const std::optional<std::string_view>& value);
template <class T>
  requires std::integral<T> || std::floating_point<T>
std::string debug_option(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::same_as<T, bool>) {
    return *value ? "Some(true)" : "Some(false)";
  } else if constexpr (std::floating_point<T>) {
    // Debug form of a float keeps a fraction: 1.0 → "1.0".
    std::string shown = display_float(*value);
    if (shown.find_first_of(".eEN") == std::string::npos && shown != "inf" && shown != "-inf") {
      shown += ".0";
    }
    return "Some(" + shown + ")";
  } else {
    return "Some(" + std::to_string(*value) + ")";
  }
}

// ---- UTF-8 ------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, putting one U+FFFD in place of each maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);
inline std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Number of characters (scalar values) of valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `count` characters (all of them when there are fewer).
std::string_view take_chars(std::string_view text, std::size_t count);
// Everything after the first `count` characters (empty when there are fewer).
std::string_view skip_chars(std::string_view text, std::size_t count);

// Appends the UTF-8 form of one scalar value.
void push_utf8(std::string& out, char32_t scalar);

// ---- White space and case ---------------------------------------------------------------

// Trims characters with the Unicode White_Space property.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_unicode_whitespace(char32_t c);

// A personal key as it is kept, from valid UTF-8: without the white space and the invisible
// spaces around it (a key pasted with the line after it, exported with the shell's line break or
// copied out of a web page), and without the word "Bearer " in front (a key copied from a
// request example's Authorization header). None when a character no key holds is left inside:
// a control character (a tab or a line break in its middle: a key copied across a wrapped
// line), a line separator or an invisible formatting character, which a service would take for
// a wrong key and the request header that carries the key may not hold. A blank inside is kept:
// the service judges it.
std::optional<std::string_view> kept_key(std::string_view typed);

std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
// Full Unicode lower-casing, independent of locale (final sigma handled).
std::string to_lower(std::string_view text);
// Whether to_lower(text) holds `lowered` (a text lower-cased already), without making that
// lower-cased copy when the text is plain ASCII, and into a buffer the calling thread keeps
// otherwise: a search that reads many texts for one query pays for no allocation per text.
bool lowered_holds(std::string_view text, std::string_view lowered);
// Full-width forms (U+FF01 to U+FF5E) and the ideographic space (U+3000), which an input
// method in its full-width mode types in place of ASCII, made the ASCII characters they stand
// for ("ＡＩ　２" reads "AI 2"); every other character is left as it is.
void fold_width(std::string& text);
// What a search looks for, and what it finds it in: the text lower-cased (to_lower) and
// width-folded (fold_width), so that a word typed in either width finds it in either width.
std::string search_key(std::string_view text);
// Whether search_key(text) holds `key` (a search_key already), as lowered_holds does.
bool search_key_holds(std::string_view text, std::string_view key);

// Every occurrence of `needle` replaced; an empty needle changes nothing.
std::string replace_all(std::string_view text, std::string_view needle, std::string_view with);

// ---- base64 -----------------------------------------------------------------------------

// Standard alphabet with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Strict: standard alphabet, canonical padding, unused trailing bits zero, no white space.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view encoded);

// ---- Integers -----------------------------------------------------------------------------

// Parses a decimal integer: an optional '+' (or '-' for signed types) then one or more ASCII
// digits, nothing else. Errors: "cannot parse integer from empty string", "invalid digit found
// in string", "number too large to fit in target type", "number too small to fit in target type".
template <std::integral T>
  requires(!std::same_as<T, bool>)
Result<T> parse_int(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || (std::is_signed_v<T> && text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return fail("invalid digit found in string");
  }
  using U = std::make_unsigned_t<T>;
  // Magnitude limit: max for positive, |min| for negative.
  const U limit = negative ? static_cast<U>(U(std::numeric_limits<T>::max()) + 1u)
                           : static_cast<U>(std::numeric_limits<T>::max());
  U value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const U digit = static_cast<U>(c - '0');
    if (value > (limit - digit) / 10u) {
      return fail(negative ? "number too small to fit in target type"
                           : "number too large to fit in target type");
    }
    value = static_cast<U>(value * 10u + digit);
  }
  if (negative) return static_cast<T>(static_cast<U>(U(0) - value));
  return static_cast<T>(value);
}

template <std::integral T>
T saturating_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) {
    return (std::is_signed_v<T> && b < 0) ? std::numeric_limits<T>::min()
                                          : std::numeric_limits<T>::max();
  }
  return r;
}
template <std::integral T>
T saturating_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) {
    if constexpr (std::is_signed_v<T>) {
      return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
      return 0;
    }
  }
  return r;
}
template <std::integral T>
T saturating_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) {
    const bool negative = std::is_signed_v<T> && ((a < 0) != (b < 0));
    return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  return r;
}
template <std::integral T>
std::optional<T> checked_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <std::integral T>
std::optional<T> checked_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <std::integral T>
std::optional<T> checked_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// A numeric conversion that clamps to the target's range; NaN becomes 0. (A plain C++ cast is
// undefined outside the range.)
template <class To, class From>
  requires std::is_arithmetic_v<To> && std::is_arithmetic_v<From>
To saturating_cast(From value) {
  if constexpr (std::floating_point<From> && std::integral<To>) {
    if (value != value) return 0;
    if (value <= static_cast<From>(std::numeric_limits<To>::min()))
      return std::numeric_limits<To>::min();
    // max() of a 64-bit type rounds up to 2^64 as a double, so compare with >=.
    if (value >= static_cast<From>(std::numeric_limits<To>::max()))
      return std::numeric_limits<To>::max();
    return static_cast<To>(value);
  } else if constexpr (std::integral<From> && std::integral<To>) {
    if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(value, std::numeric_limits<To>::max()))
      return std::numeric_limits<To>::max();
    return static_cast<To>(value);
  } else {
    return static_cast<To>(value);
  }
}

// ---- Random identifiers and digests -------------------------------------------------------

// Fills `out` from the operating system's random source.
Result<void> random_bytes(std::span<std::uint8_t> out);

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A random version 4 (variant 1) UUID.
  static Result<Uuid> new_v4();
  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
  std::string hyphenated() const;
  // 32 lower-case hex digits.
  std::string simple() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace velsor::text
