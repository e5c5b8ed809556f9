#pragma once
// JSON writers: compact or pretty (two-space indent, no final line break), keys in declaration
// order or in ascending byte order.
//
// Strings: `\"`, `\\`, `\b`, `\t`, `\n`, `\f`, `\r`, other characters below U+0020 as `\u00xx`
// (lower-case hex); everything else, U+007F and non-ASCII included, as its UTF-8 bytes.
// Floats: the shortest text that reads back to the same value of its type (a `float` is not
// widened: 0.1f is "0.1"), with ".0" on whole numbers
// ("1234.0") and an exponent from 1e16 up and below 1e-5 ("1e16", "1.5e-7"); a non-finite
// float is written as null. Integers in plain decimal.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "velsor/core/json_value.hpp"
#include "velsor/core/record.hpp"

namespace velsor::json {

enum class Style { compact, pretty };
enum class KeyOrder { declared, sorted };

// A finite double in the writers' form; "null" for NaN and infinities.
std::string format_double(double value);
// The same for a float: the shortest text that reads back to the same float.
std::string format_float(float value);
// Appends `text` as a quoted, escaped JSON string.
void append_quoted(std::string& out, std::string_view text);

// Streaming writer: callers open containers, give keys and values, and close containers.
class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);

  void null() {
    before_value();
    out_ += "null";
  }
  void boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
  }
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void floating(double d) {
    before_value();
    out_ += format_double(d);
  }
  void floating(float f) {
    before_value();
    out_ += format_float(f);
  }
  void string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
  }
  // Writes already-formed JSON text as one value.
  void raw(std::string_view json) {
    before_value();
    out_ += json;
  }

 private:
  void open(char c);
  void close(char c);
  void before_value();
  void newline_indent();

  std::string& out_;
  Style style_;
  std::vector<bool> has_items_;  // one entry per open container
  bool after_key_ = false;
};

void write(Writer& w, const Value& value);

template <class T>
void write_value(Writer& w, const T& value, KeyOrder order);

template <class T>
struct JsonCodec;  // see json_read.hpp

namespace detail {

template <class T, std::size_t I>
void write_field(Writer& w, const T& value, KeyOrder order) {
  constexpr const auto& field = std::get<I>(RecordInfo<T>::fields);
  const auto& member = value.*(field.member);
  using M = std::remove_cvref_t<decltype(member)>;
  if constexpr (velsor::detail::is_optional<M>::value) {
    if (!member && velsor::detail::absent_style<T>() == Absent::omit) return;
  }
  if constexpr (field.omit_when_default) {
    static const T defaults{};
    if (member == defaults.*(field.member)) return;
  }
  w.key(field.key);
  write_value(w, member, order);
}

// Writes the fields of a record into an object that is already open; `tag` (key and value) is
// written first in declared order, or in its sorted place.
template <class T>
void write_fields(Writer& w, const T& value, KeyOrder order, std::string_view tag_key = {},
                  std::string_view tag_value = {}) {
  constexpr std::size_t N = velsor::detail::field_count<T>();
  const auto write_tag = [&] {
    w.key(tag_key);
    w.string(tag_value);
  };
  if (order == KeyOrder::declared) {
    if (!tag_key.empty()) write_tag();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (write_field<T, I>(w, value, order), ...);
    }(std::make_index_sequence<N>{});
  } else {
    static constexpr auto sorted = velsor::detail::sorted_field_order<T>();
    static constexpr auto keys = velsor::detail::field_keys<T>();
    bool tag_done = tag_key.empty();
    for (std::size_t k = 0; k < N; ++k) {
      if (!tag_done && tag_key < keys[sorted[k]]) {
        write_tag();
        tag_done = true;
      }
      velsor::detail::visit_index<N>(sorted[k],
                                     [&](auto I) { write_field<T, I.value>(w, value, order); });
    }
    if (!tag_done) write_tag();
  }
}

}  // namespace detail

template <class T>
void write_value(Writer& w, const T& value, KeyOrder order) {
  using velsor::detail::is_optional;
  using velsor::detail::is_vector;
  if constexpr (requires { JsonCodec<T>::write(w, value); }) {
    JsonCodec<T>::write(w, value);
  } else if constexpr (is_optional<T>::value) {
    if (value) {
      write_value(w, *value, order);
    } else {
      w.null();
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.unsigned_integer(value);
  } else if constexpr (std::is_same_v<T, float>) {
    w.floating(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.floating(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, Value>) {
    write(w, value);
  } else if constexpr (is_vector<T>::value) {
    w.begin_array();
    for (const auto& item : value) write_value(w, item, order);
    w.end_array();
  } else if constexpr (velsor::detail::is_string_map<T>::value) {
    w.begin_object();  // a std::map holds its keys in byte order
    for (const auto& [key, item] : value) {
      w.key(key);
      write_value(w, item, order);
    }
    w.end_object();
  } else if constexpr (velsor::detail::Record<T>) {
    w.begin_object();
    detail::write_fields(w, value, order);
    w.end_object();
  } else if constexpr (velsor::detail::UnitEnum<T>) {
    for (const auto& [v, name] : EnumInfo<T>::values) {
      if (v == value) {
        w.string(name);
        return;
      }
    }
    w.null();
  } else if constexpr (velsor::detail::Tagged<T>) {
    using Info = VariantInfo<T>;
    w.begin_object();
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          const std::string_view name = Info::names[value.index()];
          if constexpr (velsor::detail::Record<Alt>) {
            detail::write_fields(w, alt, order, Info::tag, name);
          } else {
            w.key(Info::tag);
            w.string(name);
          }
        },
        value);
    w.end_object();
  } else if constexpr (velsor::detail::TextBacked<T>) {
    w.string(TextInfo<T>::text(value));
  } else {
    static_assert(sizeof(T) == 0, "no JSON writing for this type: declare it (record.hpp)");
  }
}

// The whole value as JSON text.
template <class T>
std::string to_json(const T& value, Style style = Style::compact,
                    KeyOrder order = KeyOrder::declared) {
  std::string out;
  Writer w(out, style);
  write_value(w, value, order);
  return out;
}

}  // namespace velsor::json
