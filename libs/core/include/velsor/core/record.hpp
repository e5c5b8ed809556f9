#pragma once
// Record declarations: a wire record is declared once, as a list of fields, and the JSON and
// TOML readers and writers are all driven by that one list.
//
//   struct Caption { bool mine = false; std::string original; std::uint64_t elapsed_ms = 0; };
//   template <> struct velsor::RecordInfo<Caption> {
//     static constexpr std::string_view name = "Caption";
//     static constexpr auto fields = std::tuple{
//         velsor::required("mine", &Caption::mine),
//         velsor::required("original", &Caption::original),
//         velsor::required("elapsed_ms", &Caption::elapsed_ms),
//     };
//   };
//
// Optional members of RecordInfo<T>:
//   unknown_keys   UnknownKeys::skip (default) or UnknownKeys::refuse
//   absent         how writers show an absent optional: Absent::null (default) or Absent::omit
//   array_form     true: the readers also take the record as an array of its values in
//                  field order. JSON: trailing defaulted or optional fields may be left off and
//                  more elements than fields are an error. TOML: only trailing defaulted fields
//                  may be left off (an optional one must be given) and elements beyond the
//                  last field are ignored.
//   static Result<void> check(const T&)   a check that runs once the record has been read
//
// Field kinds:
//   required(key, &T::m)   must be present; null is a wrong type unless the member is optional
//   optional(key, &T::m)   member is std::optional<U>; missing or null both read as absent
//   defaulted(key, &T::m)  missing keeps the value that T{} gives the member; null is a wrong type
// A field may carry a value check: required("run_id", &R::run_id).check(opaque_id_check);
// the check's error text becomes the reader's error as it stands. An integer field may refuse 0
// as an invalid value: required("generation", &R::generation).nonzero(). An integer field may
// take any integer and clamp it into a range instead of refusing what lies outside:
// defaulted("volume", &R::volume).clamp(0, 100) (other types are still refused).
// An array field may cap its length when it is read, before any element is read:
// required("events", &Page::events).max_items(128) refuses a 129th element as an invalid
// length, so a hostile message cannot make the reader build an unbounded list.
// A field may be left out by the writers while it holds the value that T{} gives it:
// defaulted("receiver_end", &P::receiver_end).omit_default() writes the key only when true.
//
// Readers start from a value-initialised T{}, so the defaults of defaulted fields are written
// once, as the members' initialisers.
//
// Member types understood by the readers and writers: bool, the integer types, double, float,
// std::string, std::optional<U>, std::vector<U>, std::map<std::string, U> (a JSON object whose
// keys are free; a key given twice keeps its last value), records (RecordInfo), unit enums
// (EnumInfo), tagged variants of records (VariantInfo over std::variant), and text-backed types
// (TextInfo).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor {

template <class T>
struct RecordInfo;  // specialise: name, fields, and the optional members above

// A unit enum: `values` lists (value, name) pairs in declaration order.
//   template <> struct EnumInfo<Direction> {
//     static constexpr std::string_view name = "Direction";
//     static constexpr std::array values = {std::pair{Direction::speak, std::string_view{"speak"}},
//     ...};
//   };
// Optional member: `static constexpr bool empty_array_unit = true;` lets the TOML table form
// `{ speak = [] }` stand for the value as well as `{ speak = {} }`.
template <class T>
struct EnumInfo;

// A tagged variant over std::variant<A, B, ...> whose alternatives are records (a record without
// fields is a unit variant). `names` holds each alternative's tag value, in alternative order.
// JSON: the tag is the key `tag` anywhere in the object ("type"); the other entries are the
// chosen variant's fields. TOML: a string naming a unit variant, or a table with exactly one key
// naming the variant whose value is its field table.
//   template <> struct VariantInfo<Outcome> {
//     static constexpr std::string_view name = "Outcome";
//     static constexpr std::string_view tag = "type";
//     static constexpr std::array<std::string_view, 2> names = {"pending", "ready"};
//   };
template <class T>
struct VariantInfo;

// A type held as a string on the wire, with its own syntax check:
//   static Result<T> parse(std::string_view);  static std::string text(const T&);
template <class T>
struct TextInfo;

enum class UnknownKeys { skip, refuse };
enum class Absent { null, omit };
enum class Presence { required, optional, defaulted };

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;
  std::string_view key;
  M T::*member;
  Presence presence;
  Result<void> (*check_fn)(const M&) = nullptr;
  bool nonzero_only = false;
  bool clamped = false;
  std::int64_t clamp_low = 0;
  std::int64_t clamp_high = 0;
  std::size_t item_limit = std::numeric_limits<std::size_t>::max();
  bool omit_when_default = false;

  constexpr Field check(Result<void> (*fn)(const M&)) const {
    Field f = *this;
    f.check_fn = fn;
    return f;
  }
  // An integer field that refuses 0 as an invalid value ("positive" integers).
  constexpr Field nonzero() const {
    Field f = *this;
    f.nonzero_only = true;
    return f;
  }
  // An integer field that takes any integer and clamps it into [low, high].
  constexpr Field clamp(std::int64_t low, std::int64_t high) const {
    Field f = *this;
    f.clamped = true;
    f.clamp_low = low;
    f.clamp_high = high;
    return f;
  }
  // An array field that refuses more than `limit` elements as it is read.
  constexpr Field max_items(std::size_t limit) const {
    Field f = *this;
    f.item_limit = limit;
    return f;
  }
  // A field that the writers leave out while it equals the member of a value-initialised T.
  constexpr Field omit_default() const {
    Field f = *this;
    f.omit_when_default = true;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, Presence::required};
}
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) {
  return {key, member, Presence::optional};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::defaulted};
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
concept Record = requires { RecordInfo<T>::fields; };
template <class T>
concept UnitEnum = requires { EnumInfo<T>::values; };
template <class T>
concept Tagged = requires { VariantInfo<T>::names; };
template <class T>
concept TextBacked = requires(std::string_view s, const T& v) {
  { TextInfo<T>::parse(s) };
  { TextInfo<T>::text(v) };
};

template <class T>
constexpr UnknownKeys unknown_keys() {
  if constexpr (requires { RecordInfo<T>::unknown_keys; }) {
    return RecordInfo<T>::unknown_keys;
  } else {
    return UnknownKeys::skip;
  }
}
template <class T>
constexpr Absent absent_style() {
  if constexpr (requires { RecordInfo<T>::absent; }) {
    return RecordInfo<T>::absent;
  } else {
    return Absent::null;
  }
}
template <class T>
constexpr bool array_form() {
  if constexpr (requires { RecordInfo<T>::array_form; }) {
    return RecordInfo<T>::array_form;
  } else {
    return false;
  }
}
template <class T>
constexpr std::size_t field_count() {
  if constexpr (Record<T>) {
    return std::tuple_size_v<std::remove_cvref_t<decltype(RecordInfo<T>::fields)>>;
  } else {
    return 0;
  }
}
// A record with fields (a variant alternative without any is a unit variant).
template <class T>
constexpr bool has_fields() {
  return field_count<T>() > 0;
}
template <class T>
constexpr std::string_view record_name() {
  if constexpr (requires { RecordInfo<T>::name; }) {
    return RecordInfo<T>::name;
  } else {
    return "record";
  }
}
template <class T>
Result<void> record_check(const T& value) {
  if constexpr (requires { RecordInfo<T>::check(value); }) {
    return RecordInfo<T>::check(value);
  } else {
    (void)value;
    return {};
  }
}

// Field keys in declaration order, and the order that sorts them bytewise.
template <class T>
constexpr auto field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      RecordInfo<T>::fields);
}
template <class T>
constexpr auto sorted_field_order() {
  constexpr auto keys = field_keys<T>();
  std::array<std::size_t, keys.size()> order{};
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = i;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    for (std::size_t j = i; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  return order;
}

// Calls fn(std::integral_constant<size_t, I>) for the I that equals `index`.
template <std::size_t N, class Fn, std::size_t... I>
constexpr decltype(auto) visit_index_impl(std::size_t index, Fn&& fn, std::index_sequence<I...>) {
  using R = decltype(fn(std::integral_constant<std::size_t, 0>{}));
  if constexpr (std::is_void_v<R>) {
    ((index == I ? (fn(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
  } else {
    R result{};
    ((index == I ? (result = fn(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
    return result;
  }
}
template <std::size_t N, class Fn>
constexpr decltype(auto) visit_index(std::size_t index, Fn&& fn) {
  return visit_index_impl<N>(index, std::forward<Fn>(fn), std::make_index_sequence<N>{});
}

// True when a nonzero-only field holds 0 (an absent optional passes).
template <class M>
constexpr bool is_refused_zero(const M& value) {
  if constexpr (is_optional<M>::value) {
    return value.has_value() && is_refused_zero(*value);
  } else if constexpr (std::is_integral_v<M>) {
    return value == 0;
  } else {
    (void)value;
    return false;
  }
}

// The integer type a clamped field holds (its own type, or the one inside std::optional).
template <class M>
struct clamp_target {
  using type = M;
};
template <class M>
struct clamp_target<std::optional<M>> {
  using type = M;
};

// Stores `value` clamped into [low, high] in an integer member (or std::optional of one); the
// range is narrowed to what the member's type holds.
template <class M>
void assign_clamped(M& member, std::int64_t value, std::int64_t low, std::int64_t high) {
  using I = typename clamp_target<M>::type;
  static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool>, "clamp() is for integer fields");
  low = std::max<std::int64_t>(low, static_cast<std::int64_t>(std::numeric_limits<I>::min()));
  if constexpr (std::in_range<std::int64_t>(std::numeric_limits<I>::max())) {
    high = std::min<std::int64_t>(high, static_cast<std::int64_t>(std::numeric_limits<I>::max()));
  }
  member = static_cast<I>(std::clamp(value, low, std::max(low, high)));
}

template <class T>
constexpr bool empty_array_unit() {
  if constexpr (requires { EnumInfo<T>::empty_array_unit; }) {
    return EnumInfo<T>::empty_array_unit;
  } else {
    return false;
  }
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": how a list of accepted names is shown.
template <std::size_t N>
std::string expected_names(const std::array<std::string_view, N>& names) {
  if constexpr (N == 0) {
    return "there are no fields";
  } else {
    std::string out;
    if (N == 1) {
      out = "`" + std::string(names[0]) + "`";
    } else if (N == 2) {
      out = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
      out = "one of ";
      for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        out += "`" + std::string(names[i]) + "`";
      }
    }
    return out;
  }
}

template <class T>
constexpr auto enum_names() {
  constexpr auto& values = EnumInfo<T>::values;
  std::array<std::string_view, values.size()> names{};
  for (std::size_t i = 0; i < values.size(); ++i) names[i] = values[i].second;
  return names;
}

}  // namespace detail

// The declared name of a unit enum value ("" for a value without one).
template <class T>
constexpr std::string_view enum_name(T value) {
  for (const auto& [v, name] : EnumInfo<T>::values) {
    if (v == value) return name;
  }
  return {};
}

// The value a unit enum's name stands for, compared byte for byte.
template <class T>
constexpr std::optional<T> enum_from_name(std::string_view name) {
  for (const auto& [v, n] : EnumInfo<T>::values) {
    if (n == name) return v;
  }
  return std::nullopt;
}

namespace detail {

// What a type is called in "expected …" texts.
template <class T>
std::string expected_text() {
  if constexpr (is_optional<T>::value) {
    return expected_text<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return "u8";
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return "u16";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return "u64";
  } else if constexpr (std::is_same_v<T, std::int8_t>) {
    return "i8";
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return "i16";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return "i32";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "i64";
  } else if constexpr (std::is_same_v<T, double>) {
    return "f64";
  } else if constexpr (std::is_same_v<T, float>) {
    return "f32";
  } else if constexpr (is_vector<T>::value) {
    return "a sequence";
  } else if constexpr (is_string_map<T>::value) {
    return "a map";
  } else if constexpr (Record<T>) {
    return "struct " + std::string(record_name<T>());
  } else if constexpr (UnitEnum<T>) {
    if constexpr (requires { EnumInfo<T>::name; }) {
      return "enum " + std::string(EnumInfo<T>::name);
    } else {
      return "a unit variant";
    }
  } else if constexpr (Tagged<T>) {
    if constexpr (requires { VariantInfo<T>::name; }) {
      return "internally tagged enum " + std::string(VariantInfo<T>::name);
    } else {
      return "a tagged enum";
    }
  } else {
    return "a string";
  }
}

}  // namespace detail
}  // namespace velsor
