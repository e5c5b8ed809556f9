#pragma once
// Strict JSON record reader.
//
// The text is first parsed (Boost.JSON's event parser) into a flat token tape; the tape is then
// read into a declared record (record.hpp). Rules:
//   - the text is exactly one JSON value; only space, tab, line feed and carriage return may
//     stand around it; objects and arrays nest at most 127 levels deep (the outermost counts);
//   - keys are matched exactly after unescaping, in any order; a declared key given twice is
//     refused, also with equal values; unknown keys are skipped or refused per record (an
//     unknown key given twice is skipped both times);
//   - integers come only from integer literals within the member's width; 1.0, 1e3, strings and
//     null are wrong types, a literal outside the width an invalid value;
//   - optional members read a missing key and null alike as absent; defaulted members refuse
//     null; tagged variants find their tag anywhere in the object; unit enums are a string
//     naming the value or an object with that name as its only key and null as its value;
//   - an array field with an item limit (record.hpp) is refused as an invalid length when it
//     holds more elements, before any of them is read;
//   - a string-keyed map reads any keys; a key given twice keeps its last value;
//   - the first problem ends the read and nothing is returned but the error.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velsor/core/json_value.hpp"
#include "velsor/core/record.hpp"
#include "velsor/core/result.hpp"

namespace velsor::json {

enum class ErrorKind {
  syntax,               // malformed JSON
  end_of_input,         // empty text or text that ends inside the value
  trailing_characters,  // anything but white space after the value
  too_deep,             // a 128th level of nesting
  invalid_type,         // a value of the wrong JSON type
  invalid_value,        // right type, outside the accepted range
  invalid_length,       // an array form with the wrong number of elements
  missing_field,
  duplicate_field,
  unknown_field,
  unknown_variant,  // a tag or unit-enum name that is not declared
  check,            // a record's own check failed; the message is the check's text
};

struct Error {
  ErrorKind kind;
  std::string message;
};

enum class TokenKind : std::uint8_t {
  null,
  boolean,
  int64,
  uint64,
  big_integer,  // an integer literal beyond 64 bits; its text is kept
  floating,     // a literal with a fraction or an exponent
  string,
  key,
  object,  // `aux` is the index just past the matching end
  array,   // likewise
  end,
};

// `-0` is the integer 0, but read as a float it keeps its sign.
inline constexpr std::uint32_t kNegativeZero = 1;

struct Token {
  Token() : kind(TokenKind::null), u(0) {}
  explicit Token(TokenKind k) : kind(k), u(0) {}

  TokenKind kind;
  // String offset into the tape's text, the skip index of a container, on an int64 zero
  // kNegativeZero when the literal was `-0`, or on a floating token the bits of the literal's
  // nearest float.
  std::uint32_t aux = 0;
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    std::uint64_t len;  // string length
    bool b;
  };
};

struct Tape {
  std::vector<Token> tokens;
  std::string text;  // unescaped strings and keys, back to back
  // When the text is not one well-formed JSON value: the parse error, and the index of the first
  // token that does not come from valid text (containers left open are closed by end tokens
  // from there on). A reader reports the error when it reaches that token, so that a problem
  // earlier in the text (a wrong type, say) is reported first. Trailing characters are found
  // after a whole value: their error stands at the end of the tape.
  std::optional<Error> error;
  std::size_t valid_tokens = static_cast<std::size_t>(-1);
};

// Parses `json` into a tape, enforcing syntax, depth and the trailing-data rule.
Tape parse_tape(std::string_view json);

// Shows a number as a reader error does: integers plainly, floats with a fraction ("1.0").
std::string describe_float(double value);

class Reader {
 public:
  explicit Reader(const Tape& tape) : tape_(tape) {}

  const Token& current() const { return tape_.tokens[pos_]; }
  std::size_t position() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }
  const Token& at(std::size_t i) const { return tape_.tokens[i]; }

  std::string_view string_at(const Token& t) const {
    return std::string_view(tape_.text).substr(t.aux, static_cast<std::size_t>(t.len));
  }
  // Index just past the value that starts at `i`.
  std::size_t after(std::size_t i) const {
    const Token& t = tape_.tokens[i];
    return (t.kind == TokenKind::object || t.kind == TokenKind::array) ? t.aux : i + 1;
  }
  void skip() { pos_ = after(pos_); }

  // "string \"x\"", "integer `5`", "null", "map", …
  std::string describe(const Token& t) const;

  bool fail(ErrorKind kind, std::string message) {
    if (!error_) error_ = Error{kind, std::move(message)};
    return false;
  }
  bool invalid_type(const std::string& expected) {
    return fail(ErrorKind::invalid_type,
                "invalid type: " + describe(current()) + ", expected " + expected);
  }
  std::optional<Error>& error() { return error_; }

  // True, with the parse error recorded, when token `i` lies where the text stopped being valid.
  bool broken(std::size_t i) {
    if (i < tape_.valid_tokens) return false;
    fail(tape_.error->kind, tape_.error->message);
    return true;
  }

 private:
  const Tape& tape_;
  std::size_t pos_ = 0;
  std::optional<Error> error_;
};

// ---- reading by type ---------------------------------------------------------------------

// A custom reader/writer for a type whose wire form none of the declarations fits:
//   static bool read(Reader&, T&);          reads the value at the reader's position, moving past
//   it static void write(Writer&, const T&);   (json_write.hpp)
template <class T>
struct JsonCodec;

template <class T>
bool read_value(Reader& r, T& out);

namespace detail {

template <class T>
bool read_integer(Reader& r, T& out) {
  const Token& t = r.current();
  const auto out_of_range = [&](std::string shown) {
    return r.fail(
        ErrorKind::invalid_value,
        "invalid value: integer `" + shown + "`, expected " + velsor::detail::expected_text<T>());
  };
  if (t.kind == TokenKind::int64) {
    if (t.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (std::numeric_limits<T>::max() < std::numeric_limits<std::int64_t>::max() &&
         t.i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))) {
      return out_of_range(std::to_string(t.i));
    }
    out = static_cast<T>(t.i);
  } else if (t.kind == TokenKind::uint64) {
    if (t.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return out_of_range(std::to_string(t.u));
    out = static_cast<T>(t.u);
  } else if (t.kind == TokenKind::big_integer) {
    return out_of_range(std::string(r.string_at(t)));
  } else {
    return r.invalid_type(velsor::detail::expected_text<T>());
  }
  r.skip();
  return true;
}

// The nearest double to an integer literal beyond 64 bits: an infinity of its sign when it is
// beyond the range of a double too.
inline double integer_text_as_double(std::string_view s) {
  double d = 0;
  if (std::from_chars(s.data(), s.data() + s.size(), d).ec != std::errc{}) {
    d = s.starts_with('-') ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
  }
  return d;
}

template <class T>
bool read_float(Reader& r, T& out) {
  const Token& t = r.current();
  switch (t.kind) {
    case TokenKind::int64:
      out = t.aux == kNegativeZero ? -T{0} : static_cast<T>(t.i);
      break;
    case TokenKind::uint64:
      out = static_cast<T>(t.u);
      break;
    case TokenKind::floating:
      if constexpr (std::is_same_v<T, float>) {
        out = std::bit_cast<float>(t.aux);
      } else {
        out = static_cast<T>(t.d);
      }
      break;
    case TokenKind::big_integer:
      out = static_cast<T>(integer_text_as_double(r.string_at(t)));
      break;
    default:
      return r.invalid_type(velsor::detail::expected_text<T>());
  }
  r.skip();
  return true;
}

// Any integer, clamped into [low, high]; values beyond 64 bits clamp by their sign.
template <class M>
bool read_clamped(Reader& r, M& out, std::int64_t low, std::int64_t high) {
  const Token& t = r.current();
  std::int64_t value = 0;
  if (t.kind == TokenKind::int64) {
    value = t.i;
  } else if (t.kind == TokenKind::uint64) {
    value = std::in_range<std::int64_t>(t.u) ? static_cast<std::int64_t>(t.u) : high;
  } else if (t.kind == TokenKind::big_integer) {
    value = r.string_at(t).starts_with('-') ? low : high;
  } else {
    return r.invalid_type(velsor::detail::expected_text<M>());
  }
  velsor::detail::assign_clamped(out, value, low, high);
  r.skip();
  return true;
}

// Refuses the array at the reader's position when it holds more than `limit` elements. Only the
// tape's structure is walked: no element is read.
inline bool check_item_limit(Reader& r, std::size_t limit) {
  if (r.current().kind != TokenKind::array) return true;  // the value's own read judges it
  std::size_t count = 0;
  for (std::size_t i = r.position() + 1; r.at(i).kind != TokenKind::end; i = r.after(i)) ++count;
  if (count <= limit) return true;
  return r.fail(ErrorKind::invalid_length,
                "invalid length " + std::to_string(count) + ", expected at most " +
                    std::to_string(limit) + " elements");
}

template <class T, std::size_t I>
bool read_field(Reader& r, T& out) {
  constexpr const auto& field = std::get<I>(RecordInfo<T>::fields);
  using M = typename std::remove_cvref_t<decltype(field)>::member_type;
  auto& member = out.*(field.member);
  if constexpr (field.presence == Presence::optional) {
    static_assert(velsor::detail::is_optional<M>::value,
                  "an optional field needs a std::optional member");
  }
  if constexpr (field.item_limit != std::numeric_limits<std::size_t>::max()) {
    if (!check_item_limit(r, field.item_limit)) return false;
  }
  if constexpr (field.clamped) {
    if (!read_clamped(r, member, field.clamp_low, field.clamp_high)) return false;
  } else if (!read_value(r, member)) {
    return false;
  }
  if (field.nonzero_only && velsor::detail::is_refused_zero(member)) {
    return r.fail(
        ErrorKind::invalid_value,
        "invalid value: integer `0`, expected a nonzero " + velsor::detail::expected_text<M>());
  }
  if (field.check_fn != nullptr) {
    if (auto ok = field.check_fn(member); !ok) return r.fail(ErrorKind::check, ok.error());
  }
  return true;
}

template <class T, std::size_t I>
bool finish_missing_field(Reader& r, T& out) {
  constexpr const auto& field = std::get<I>(RecordInfo<T>::fields);
  if constexpr (field.presence == Presence::required) {
    (void)out;
    return r.fail(ErrorKind::missing_field, "missing field `" + std::string(field.key) + "`");
  } else if constexpr (field.presence == Presence::optional) {
    (out.*(field.member)).reset();
    return true;
  } else {
    (void)out;
    return true;
  }
}

template <class T>
bool finish_record(Reader& r, T& out, const bool* seen) {
  constexpr std::size_t N = velsor::detail::field_count<T>();
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((ok = ok && (seen[I] || finish_missing_field<T, I>(r, out))), ...);
  }(std::make_index_sequence<N>{});
  if (!ok) return false;
  if (auto checked = velsor::detail::record_check(out); !checked)
    return r.fail(ErrorKind::check, checked.error());
  return true;
}

// Reads the object at the reader's position into `out`; entries whose key is `skip_key` are
// passed over (a tagged variant's tag).
template <class T>
bool read_record_object(Reader& r, T& out, std::string_view skip_key = {}) {
  constexpr std::size_t N = velsor::detail::field_count<T>();
  static constexpr auto keys = velsor::detail::field_keys<T>();
  const std::size_t object = r.position();
  const std::size_t end = r.after(object);
  bool seen[N + 1] = {};
  std::size_t i = object + 1;
  while (true) {
    if (r.broken(i)) return false;
    if (r.at(i).kind != TokenKind::key) break;
    const std::string_view key = r.string_at(r.at(i));
    r.seek(i + 1);
    std::size_t index = N;
    for (std::size_t k = 0; k < N; ++k) {
      if (keys[k] == key) {
        index = k;
        break;
      }
    }
    if (index == N) {
      if (!skip_key.empty() && key == skip_key) {
        r.skip();
      } else if constexpr (velsor::detail::unknown_keys<T>() == UnknownKeys::refuse) {
        return r.fail(ErrorKind::unknown_field,
                      "unknown field `" + std::string(key) + "`, expected " +
                          velsor::detail::expected_names(keys));
      } else {
        r.skip();
      }
    } else {
      if (seen[index])
        return r.fail(ErrorKind::duplicate_field, "duplicate field `" + std::string(key) + "`");
      seen[index] = true;
      const bool ok = velsor::detail::visit_index<N>(
          index, [&](auto I) { return read_field<T, I.value>(r, out); });
      if (!ok) return false;
    }
    i = r.position();
  }
  r.seek(end);
  return finish_record(r, out, seen);
}

template <class T>
bool read_record_array(Reader& r, T& out) {
  constexpr std::size_t N = velsor::detail::field_count<T>();
  const std::size_t end = r.after(r.position());
  std::size_t count = 0;
  for (std::size_t i = r.position() + 1;; i = r.after(i)) {
    if (r.broken(i)) return false;
    if (r.at(i).kind == TokenKind::end) break;
    ++count;
  }
  const auto length_error = [&] {
    return r.fail(ErrorKind::invalid_length,
                  "invalid length " + std::to_string(count) + ", expected struct " +
                      std::string(velsor::detail::record_name<T>()) + " with " + std::to_string(N) +
                      " elements");
  };
  if (count > N) return length_error();
  bool seen[N + 1] = {};
  r.seek(r.position() + 1);
  for (std::size_t k = 0; k < count; ++k) {
    seen[k] = true;
    const bool ok =
        velsor::detail::visit_index<N>(k, [&](auto I) { return read_field<T, I.value>(r, out); });
    if (!ok) return false;
  }
  // Elements left off: only fields that may be missing.
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((ok = ok && (I < count || std::get<I>(RecordInfo<T>::fields).presence != Presence::required)),
     ...);
  }(std::make_index_sequence<N>{});
  if (!ok) return length_error();
  r.seek(end);
  return finish_record(r, out, seen);
}

template <class T>
bool read_record(Reader& r, T& out) {
  const TokenKind kind = r.current().kind;
  if (kind == TokenKind::object) return read_record_object(r, out);
  if constexpr (velsor::detail::array_form<T>()) {
    if (kind == TokenKind::array) return read_record_array(r, out);
  }
  return r.invalid_type(velsor::detail::expected_text<T>());
}

template <class T>
bool read_unit_enum(Reader& r, T& out) {
  static constexpr auto names = velsor::detail::enum_names<T>();
  const auto match = [&](std::string_view name) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) {
        out = EnumInfo<T>::values[k].first;
        return true;
      }
    }
    return r.fail(ErrorKind::unknown_variant,
                  "unknown variant `" + std::string(name) + "`, expected " +
                      velsor::detail::expected_names(names));
  };
  const Token& t = r.current();
  if (t.kind == TokenKind::string) {
    if (!match(r.string_at(t))) return false;
    r.skip();
    return true;
  }
  if (t.kind == TokenKind::object) {
    const std::size_t object = r.position();
    const std::size_t end = r.after(object);
    if (r.broken(object + 1) || (r.at(object + 1).kind == TokenKind::key && r.broken(object + 2)))
      return false;
    if (r.at(object + 1).kind == TokenKind::key && r.broken(r.after(object + 2))) return false;
    if (r.at(object + 1).kind != TokenKind::key || r.after(object + 2) != end - 1) {
      return r.fail(ErrorKind::invalid_length,
                    "expected an object with exactly one key naming the variant");
    }
    if (!match(r.string_at(r.at(object + 1)))) return false;
    r.seek(object + 2);
    if (r.current().kind != TokenKind::null) return r.invalid_type("unit variant");
    r.seek(end);
    return true;
  }
  return r.invalid_type(velsor::detail::expected_text<T>());
}

template <class T>
bool read_tagged(Reader& r, T& out) {
  using Info = VariantInfo<T>;
  static constexpr auto& names = Info::names;
  constexpr std::string_view tag = Info::tag;
  if (r.current().kind != TokenKind::object)
    return r.invalid_type(velsor::detail::expected_text<T>());
  const std::size_t object = r.position();
  const std::size_t end = r.after(object);
  std::size_t chosen = names.size();
  // First pass: find and judge the tag, wherever it stands.
  for (std::size_t i = object + 1;; i = r.after(i + 1)) {
    if (r.broken(i)) return false;
    if (r.at(i).kind != TokenKind::key) break;
    if (r.string_at(r.at(i)) != tag) continue;
    if (r.broken(i + 1)) return false;
    if (chosen != names.size())
      return r.fail(ErrorKind::duplicate_field, "duplicate field `" + std::string(tag) + "`");
    r.seek(i + 1);
    const Token& value = r.current();
    if (value.kind != TokenKind::string) return r.invalid_type("variant identifier");
    const std::string_view name = r.string_at(value);
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) chosen = k;
    }
    if (chosen == names.size()) {
      std::array<std::string_view, std::size(names)> list{};
      for (std::size_t k = 0; k < list.size(); ++k) list[k] = names[k];
      return r.fail(ErrorKind::unknown_variant,
                    "unknown variant `" + std::string(name) + "`, expected " +
                        velsor::detail::expected_names(list));
    }
  }
  if (chosen == names.size())
    return r.fail(ErrorKind::missing_field, "missing field `" + std::string(tag) + "`");
  // Second pass: the other entries are the chosen variant's fields.
  r.seek(object);
  return velsor::detail::visit_index<std::variant_size_v<T>>(chosen, [&](auto I) {
    using Alt = std::variant_alternative_t<I.value, T>;
    Alt alt{};
    if constexpr (velsor::detail::has_fields<Alt>()) {
      if (!read_record_object(r, alt, tag)) return false;
    } else {
      r.seek(end);  // a unit variant ignores whatever else the object holds
    }
    out.template emplace<I.value>(std::move(alt));
    return true;
  });
}

bool read_any(Reader& r, Value& out);

}  // namespace detail

template <class T>
bool read_value(Reader& r, T& out) {
  using velsor::detail::is_optional;
  using velsor::detail::is_vector;
  if (r.broken(r.position())) return false;
  const Token& t = r.current();
  if constexpr (requires { JsonCodec<T>::read(r, out); }) {
    return JsonCodec<T>::read(r, out);
  } else if constexpr (is_optional<T>::value) {
    if (t.kind == TokenKind::null) {
      out.reset();
      r.skip();
      return true;
    }
    typename T::value_type inner{};
    if (!read_value(r, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (t.kind != TokenKind::boolean) return r.invalid_type("a boolean");
    out = t.b;
    r.skip();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    return detail::read_integer(r, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::read_float(r, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (t.kind != TokenKind::string) return r.invalid_type("a string");
    out.assign(r.string_at(t));
    r.skip();
    return true;
  } else if constexpr (std::is_same_v<T, Value>) {
    return detail::read_any(r, out);
  } else if constexpr (is_vector<T>::value) {
    if (t.kind != TokenKind::array) return r.invalid_type("a sequence");
    const std::size_t end = r.after(r.position());
    out.clear();
    r.seek(r.position() + 1);
    while (true) {
      if (r.broken(r.position())) return false;
      if (r.current().kind == TokenKind::end) break;
      typename T::value_type item{};
      if (!read_value(r, item)) return false;
      out.push_back(std::move(item));
    }
    r.seek(end);
    return true;
  } else if constexpr (velsor::detail::is_string_map<T>::value) {
    if (t.kind != TokenKind::object) return r.invalid_type("a map");
    const std::size_t end = r.after(r.position());
    out.clear();
    r.seek(r.position() + 1);
    while (true) {
      if (r.broken(r.position())) return false;
      if (r.current().kind != TokenKind::key) break;
      std::string key(r.string_at(r.current()));
      r.seek(r.position() + 1);
      typename T::mapped_type item{};
      if (!read_value(r, item)) return false;
      out.insert_or_assign(std::move(key), std::move(item));
    }
    r.seek(end);
    return true;
  } else if constexpr (velsor::detail::Record<T>) {
    return detail::read_record(r, out);
  } else if constexpr (velsor::detail::UnitEnum<T>) {
    return detail::read_unit_enum(r, out);
  } else if constexpr (velsor::detail::Tagged<T>) {
    return detail::read_tagged(r, out);
  } else if constexpr (velsor::detail::TextBacked<T>) {
    if (t.kind != TokenKind::string) return r.invalid_type("a string");
    auto parsed = TextInfo<T>::parse(r.string_at(t));
    if (!parsed) return r.fail(ErrorKind::check, std::move(parsed.error()));
    out = std::move(*parsed);
    r.skip();
    return true;
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading for this type: declare it (record.hpp)");
  }
}

// Reads a whole JSON text as a T.
template <class T>
Result<T, Error> read(std::string_view json) {
  const Tape tape = parse_tape(json);
  Reader r(tape);
  T out{};
  if (!read_value(r, out)) return std::unexpected(std::move(*r.error()));
  if (tape.error) return std::unexpected(*tape.error);
  return out;
}

// The error as one line of text.
inline std::string to_string(const Error& e) {
  return e.message;
}

}  // namespace velsor::json
