/*
 * Text helpers over UTF-8 byte strings: decoding and validation, quoting, number formatting,
 * trimming, case and width folding for search, base64, hashes and random identifiers. next_scalar
 * and utf8_sequence carry the UTF-8 work: the first decodes text taken as valid, the second judges
 * raw bytes, so debug_quote repairs its input before it decodes. The trim functions and take_chars
 * return views into the caller's text, which must outlive them. Search uses a lower-cased,
 * width-folded key from search_key, matched by search_key_holds, with a buffer and an ICU case map
 * kept for each thread.
 */
#include "velsor/core/text.hpp"

#include <openssl/evp.h>
#include <sys/random.h>
#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velsor::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one scalar value at `i` of valid UTF-8 and advances `i`.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  // i must be inside s and at the first byte of a character.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // Keeps the payload bits of the first byte. For E2 82 AC, E2 & 0F is 2, and six bits each from
  // 82 and AC then give U+20AC.
  char32_t c = b0 & (0xFF >> (len + 1));
  for (int k = 1; k < len && i + k < s.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  // On text cut inside a character this can pass the end, so callers that slice at i clamp it.
  i += len;
  return c;
}

// Length of the valid sequence starting at `i`, or, when invalid, minus the length of the
// maximal invalid subpart (at least 1).
int utf8_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  int need;
  // The narrower bounds hold for the second byte only: they keep out overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF start no valid sequence.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // k bytes were good before the text ended: E2 82 at the end gives -2.
    if (i + k >= s.size()) return -k;
    const auto b = static_cast<unsigned char>(s[i + k]);
    // The offending byte is not counted, so it gets a fresh look: for E2 41 the result is -1 and
    // the A survives.
    if (b < lo || b > hi) return -k;
    lo = 0x80, hi = 0xBF;
  }
  return need + 1;
}

bool is_printable(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    // Other spaces, such as U+00A0, look like a plain one, so debug_quote shows them as escapes.
    case U_SPACE_SEPARATOR:
      return c == U' ';
    default:
      return true;
  }
}

void push_hex_escape(std::string& out, char32_t c) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out.append(buf, static_cast<std::size_t>(n));
}

// Shortest round-trip digits and decimal exponent: value = 0.d1d2d3… × 10^point.
struct Shortest {
  bool negative;
  std::string digits;
  // 0.00125 has digits 125 and point -2; 1500 has digits 15 and point 4.
  int point;
};

template <class F>
Shortest shortest(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  Shortest s{false, {}, 0};
  if (!text.empty() && text[0] == '-') {
    s.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') s.digits.push_back(c);
  }
  int exponent = 0;
  // from_chars refuses a leading plus sign, so it is skipped.
  std::from_chars(
      text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  s.point = exponent + 1;
  return s;
}

template <class F>
std::string display_float_impl(F value) {
  // Never uses an exponent: 1e21 comes out as 1 and 21 zeros. Whole numbers get no .0;
  // describe_float adds it where it is wanted.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  const Shortest s = shortest(value);
  std::string out = s.negative ? "-" : "";
  const int n = static_cast<int>(s.digits.size());
  if (s.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.point), '0');
    out += s.digits;
  } else if (s.point >= n) {
    out += s.digits;
    out.append(static_cast<std::size_t>(s.point - n), '0');
  } else {
    out += s.digits.substr(0, static_cast<std::size_t>(s.point));
    out += '.';
    out += s.digits.substr(static_cast<std::size_t>(s.point));
  }
  return out;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a character outside the alphabet, '=' included; base64_decode handles padding before it
// asks.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string debug_quote(std::string_view raw) {
  std::string lossy;
  std::string_view text = raw;
  // next_scalar needs valid UTF-8, so broken bytes become U+FFFD first.
  if (!is_valid_utf8(raw)) {
    lossy = utf8_lossy(raw);
    text = lossy;
  }
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_scalar(text, i);
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (!is_printable(c) ||
            (first && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND))) {
          push_hex_escape(out, c);
        } else {
          out.append(text.substr(start, i - start));
        }
    }
    first = false;
  }
  out.push_back('"');
  return out;
}

std::string hex_prefixed(std::uint64_t value) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string display_float(double value) {
  return display_float_impl(value);
}
std::string display_float(float value) {
  return display_float_impl(value);
}

std::string display_fixed(double value, int digits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // printf takes a negative precision as none given and would print six digits.
  if (digits < 0) digits = 0;
  // glibc prints the exact binary value rounded with ties to even, as wanted.
  const int n = std::snprintf(nullptr, 0, "%.*f", digits, value);
  std::string out(static_cast<std::size_t>(n), '\0');
  // The first call only measures. The size is one more here because the terminator lands on the
  // string's own.
  std::snprintf(out.data(), out.size() + 1, "%.*f", digits, value);
  return out;
}

// Quoting keeps the text None, shown as Some("None"), apart from an absent value.
std::string debug_option(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quote(*value) + ")" : "None";
}
std::string debug_option(const std::optional<std::string_view>& value) {
  return value ? "Some(" + debug_quote(*value) + ")" : "None";
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const int n = utf8_sequence(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // n is never 0, so each round moves on. The bytes 61 E2 82 7A become a, one U+FFFD and z, as
    // E2 82 is a single invalid part.
    const int n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    // Continuation bytes are 10xxxxxx, so counting the others counts code points in valid UTF-8,
    // not what a person sees as characters.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Counts code points. A count beyond the text's length returns all of it.
std::string_view take_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  while (i < text.size() && count > 0) {
    next_scalar(text, i);
    --count;
  }
  return text.substr(0, std::min(i, text.size()));
}

std::string_view skip_chars(std::string_view text, std::size_t count) {
  return text.substr(take_chars(text, count).size());
}

// c must be a Unicode scalar value: a surrogate would come out as three bytes that is_valid_utf8
// refuses. U+20AC becomes E2 82 AC.
void push_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Zero-width characters are not white space here, which is why around_key names them itself.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

template <class Trimmed>
std::string_view trim_start_if(std::string_view text, Trimmed trimmed) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Decodes ahead on a copy, so that the first character to keep is not consumed.
    std::size_t next = i;
    if (!trimmed(next_scalar(text, next))) break;
    i = next;
  }
  return text.substr(std::min(i, text.size()));
}

template <class Trimmed>
std::string_view trim_end_if(std::string_view text, Trimmed trimmed) {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over continuation bytes to the first byte of the last character, since
    // next_scalar must start there.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    if (!trimmed(next_scalar(text, i))) break;
    end = start;
  }
  return text.substr(0, end);
}

// What a web page or a document adds around a copied key without showing it: white space, the
// zero-width space, the word joiner and a byte order mark.
bool around_key(char32_t c) {
  return is_unicode_whitespace(c) || c == 0x200B || c == 0x2060 || c == 0xFEFF;
}

std::string_view trim_key(std::string_view text) {
  return trim_end_if(trim_start_if(text, around_key), around_key);
}

// Characters no service's key holds and a person does not see in a masked field: control
// characters, line and paragraph separators, the soft hyphen, zero-width characters and
// direction marks. A key that holds one was copied across a wrapped line or out of a formatted
// page, and the service would refuse it as a wrong key.
bool breaks_key(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

// The word an Authorization header puts before a key, which a key copied from a request example
// carries along.
constexpr std::string_view kBearerWord = "bearer";

}  // namespace

std::string_view trim_start(std::string_view text) {
  return trim_start_if(text, is_unicode_whitespace);
}

std::string_view trim_end(std::string_view text) {
  return trim_end_if(text, is_unicode_whitespace);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

// Returns a view into typed, or nullopt when a hidden character stands inside the key. An input of
// white space alone gives an empty view, not nullopt.
std::optional<std::string_view> kept_key(std::string_view typed) {
  std::string_view kept = trim_key(typed);
  // The word is dropped only when white space and more text follow: Bearer abc gives abc, while
  // bearer alone and bearerabc stay whole.
  if (kept.size() > kBearerWord.size() &&
      equals_ignore_ascii_case(kept.substr(0, kBearerWord.size()), kBearerWord)) {
    std::size_t after = kBearerWord.size();
    if (is_unicode_whitespace(next_scalar(kept, after))) {
      kept = trim_key(kept.substr(kBearerWord.size()));
    }
  }
  // The ends are trimmed already, so this finds characters in the middle: a tab or U+200B refuses
  // the key, a plain space does not.
  for (std::size_t i = 0; i < kept.size();) {
    if (breaks_key(next_scalar(kept, i))) return std::nullopt;
  }
  return kept;
}

// Changes A to Z only and leaves bytes from 0x80 up alone, so UTF-8 stays intact and no locale
// matters.
std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Full Unicode lower-casing, which can change the length: U+0130 becomes i followed by U+0307. The
// root locale keeps the result independent of the system's language.
std::string to_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

// The root locale's lower-casing of UTF-8 text, made once for the calling thread.
UCaseMap* root_case_map() {
  thread_local const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* made = ucasemap_open("", 0, &status);
    // A null map is no error for the caller: lower_into then uses to_lower.
    if (U_FAILURE(status)) made = nullptr;
    return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(made, &ucasemap_close);
  }();
  return map.get();
}

// to_lower(text) into `out`, which keeps its storage from one text to the next.
void lower_into(std::string_view text, std::string& out) {
  UCaseMap* map = root_case_map();
  if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) {
    out = to_lower(text);
    return;
  }
  // A UTF-8 character grows by at most three times its bytes in lower case.
  out.resize(text.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written = ucasemap_utf8ToLower(map,
                                               out.data(),
                                               static_cast<int32_t>(out.size()),
                                               text.data(),
                                               static_cast<int32_t>(text.size()),
                                               &status);
  if (U_FAILURE(status)) {
    out = to_lower(text);
    return;
  }
  // Shrinking keeps the capacity, so later texts that fit need no allocation.
  out.resize(static_cast<std::size_t>(written));
}

}  // namespace

void fold_width(std::string& text) {
  // UTF-8: U+3000 is E3 80 80; U+FF01 to U+FF3F are EF BC 81 to EF BC BF, U+FF40 to U+FF5E
  // are EF BD 80 to EF BD 9E. Each becomes one byte, so the text is folded in place, from the
  // first such form on: a search folds every caption it reads, most of which hold none.
  const std::string_view all(text);
  // 0xEF also leads characters that are not folded, such as U+FEFF, so this finds only where to
  // start; the loop tests each character.
  std::size_t at = std::min(all.find('\xEF'), all.find("\xE3\x80\x80"));
  if (at == std::string_view::npos) return;
  // Writing trails reading, as three bytes shrink to one and others keep their length, so no
  // unread byte is overwritten.
  std::size_t to = at;
  const std::size_t n = text.size();
  while (at < n) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if ((b0 == 0xE3 || b0 == 0xEF) && at + 2 < n) {
      const auto b1 = static_cast<unsigned char>(text[at + 1]);
      const auto b2 = static_cast<unsigned char>(text[at + 2]);
      if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) {
        text[to++] = ' ';
        at += 3;
        continue;
      }
      // U+FF21 is EF BC A1: 0 + 0x21 + 0x20 gives 0x41, A. U+FF41 is EF BD 81: 0x40 + 1 + 0x20
      // gives 0x61, a.
      if (b0 == 0xEF && ((b1 == 0xBC && b2 >= 0x81) || (b1 == 0xBD && b2 <= 0x9E))) {
        // The form's offset from U+FF00 is its ASCII character's from U+0020.
        text[to++] = static_cast<char>(((b1 - 0xBCu) << 6) + (b2 - 0x80u) + 0x20u);
        at += 3;
        continue;
      }
    }
    text[to++] = text[at++];
  }
  text.resize(to);
}

namespace {

// lowered must already be in lower case, and width-folded when width_folded is set, because only
// text is converted here.
bool holds_lowered(std::string_view text, std::string_view lowered, bool width_folded) {
  const bool ascii = std::all_of(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    thread_local std::string buffer;
    lower_into(text, buffer);
    // The same steps in the same order as search_key, so both sides end in the same form.
    if (width_folded) fold_width(buffer);
    return buffer.find(lowered) != std::string::npos;
  }
  // ASCII text is compared in place, without a copy. A query byte of 0x80 or more matches nothing
  // in it, which is right, since lower-casing ASCII yields ASCII.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::search(text.begin(), text.end(), lowered.begin(), lowered.end(), [&](char t, char q) {
           return lower(t) == q;
         }) != text.end();
}

}  // namespace

// Unlike search_key_holds, this keeps full-width forms apart from their ASCII letters.
bool lowered_holds(std::string_view text, std::string_view lowered) {
  return holds_lowered(text, lowered, false);
}

std::string search_key(std::string_view text) {
  std::string key = to_lower(text);
  fold_width(key);
  return key;
}

bool search_key_holds(std::string_view text, std::string_view key) {
  // Folding makes ASCII alone: a key without any is found in the text as it stands.
  const bool ascii_in_key = std::any_of(
      key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return holds_lowered(text, key, ascii_in_key);
}

std::string replace_all(std::string_view text, std::string_view needle, std::string_view with) {
  // An empty needle would be found at every position without moving on, and the loop would not
  // end.
  if (needle.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(needle, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(with);
    // Goes on behind the match, so inserted text is not searched again: replacing a with aa ends,
    // and aa with b turns aaa into ba.
    pos = hit + needle.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four characters for each group of three bytes begun: 4 bytes give 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left gives two characters, so 4D becomes TQ==; two give three, so 4D 61 becomes TWE=.
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view in) {
  // Padding is required, so lengths are multiples of four. Empty input gives empty output.
  if (in.size() % 4 != 0) return fail("Invalid padding");
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      // An = counts as padding only in the last two places of the last group; elsewhere it is
      // reported as an invalid symbol.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return fail("Invalid padding");
      v[k] = b64_value(c);
      if (v[k] < 0) {
        return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) +
                    ", offset " + std::to_string(i + k) + ".");
      }
    }
    // The bits that padding leaves over must be zero, so that each byte string has one encoding:
    // TWE= is read, but TWF= is refused for its F at offset 2.
    if (pad == 1 && (v[2] & 0x3) != 0)
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(in[i + 2])) +
                  ", offset " + std::to_string(i + 2) + ".");
    if (pad == 2 && (v[1] & 0xF) != 0)
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(in[i + 1])) +
                  ", offset " + std::to_string(i + 1) + ".");
    const std::uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

Result<void> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from done. On failure the buffer may be partly filled.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("random source failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Uuid> Uuid::new_v4() {
  Uuid id;
  if (auto ok = random_bytes(id.bytes); !ok) return std::unexpected(ok.error());
  // The top four bits of byte 6 carry the version, 4, and the top two of byte 8 the variant,
  // binary 10; the other 122 bits stay random.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::string Uuid::simple() const {
  return hex_lower(bytes);
}

std::string Uuid::hyphenated() const {
  const std::string hex = simple();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// Two digits for each byte, the high half first: the byte 0A becomes 0a, so leading zeros stay.
std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return hex_lower(std::span<const std::uint8_t>(digest, len));
}

}  // namespace velsor::text
