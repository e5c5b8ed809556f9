#pragma once
// TOML documents: a reader of declared records (record.hpp) and an ordered writer.
//
// A document is first parsed into a Node tree whose table entries stand in file order (the
// parser refuses malformed TOML and repeated keys). Records are then read in one pass over each
// table's entries in file order: unknown keys are skipped (or refused where the record says),
// a repeated key fails with "duplicate field `k`", a value of another TOML type with
// "invalid type: {found}, expected {wanted}", an integer outside the member's width with
// "invalid value: integer `n`, expected u32", and after the last entry the first required key
// in declaration order that is absent with "missing field `k`". Inline and standard tables read
// alike; the Node says which one the file used.
//
// Unit enums and tagged variants are a string naming the variant, or a table with exactly one
// key naming it whose value is the variant's field table (an empty table for a unit variant;
// an enum that declares empty_array_unit takes an empty array too). A record that declares
// array_form also reads from an array of its values in field order, as a variant's field
// table too. A field declared with clamp(low, high) takes any integer and clamps it.
//
// The writer emits a record's keys in declaration order, absent optional values left out,
// variants with fields as inline tables, in one of two layouts:
//  - sections: a table's plain values first, then its nested records as [sections] and its
//    lists of records as [[sections]] (TOML puts every plain value of a table before its
//    sub-tables);
//  - dotted_keys: every key in declaration order at any depth, nested records as dotted keys
//    (`venue.input = …`), lists of records as arrays of inline tables, one per line.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velsor/core/record.hpp"
#include "velsor/core/result.hpp"

namespace velsor::toml {

struct Entry;

struct Node {
  enum class Kind { string, integer, floating, boolean, datetime, array, table };
  Kind kind = Kind::table;
  std::string text;  // a string's value, or a date-time as written
  std::int64_t integer = 0;
  double floating = 0;
  bool boolean = false;
  bool inline_table = false;   // a table written { … } in the file
  std::vector<Node> items;     // an array's elements
  std::vector<Entry> entries;  // a table's entries, in file order

  const Node* find(std::string_view key) const;
};

struct Entry {
  std::string key;
  Node value;
};

// Parses a whole document into its root table. The error is the parser's text with its
// line and column.
Result<Node> parse(std::string_view document);
// Why a document did not parse, and the line (from 1) the parser stopped at; 0 when it named
// none.
struct ParseFailure {
  std::string message;  // as parse() gives it
  std::uint32_t line = 0;
};
Result<Node, ParseFailure> parse_locating(std::string_view document);

// A custom reader/writer for a type: `static Result<T> read(const Node&)`,
// `static Node write(const T&)`.
template <class T>
struct TomlCodec;

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "sequence", "map".
std::string describe(const Node& node);

template <class T>
Result<void> read_value(const Node& node, T& out);

namespace detail {

inline std::unexpected<std::string> invalid_type(const Node& node, const std::string& expected) {
  return fail("invalid type: " + describe(node) + ", expected " + expected);
}

template <class T, std::size_t I>
Result<void> read_field(const Node& node, T& out) {
  constexpr const auto& field = std::get<I>(RecordInfo<T>::fields);
  auto& member = out.*(field.member);
  using M = std::remove_cvref_t<decltype(member)>;
  if constexpr (field.clamped) {
    if (node.kind != Node::Kind::integer)
      return invalid_type(node, velsor::detail::expected_text<M>());
    velsor::detail::assign_clamped(member, node.integer, field.clamp_low, field.clamp_high);
  } else if (auto ok = read_value(node, member); !ok) {
    return ok;
  }
  if (field.nonzero_only && velsor::detail::is_refused_zero(member)) {
    return fail("invalid value: integer `0`, expected a nonzero " +
                velsor::detail::expected_text<M>());
  }
  if (field.check_fn != nullptr) return field.check_fn(member);
  return {};
}

// After the last entry or element: absent optionals reset, the first absent required field in
// declaration order reported, then the record's own check.
template <class T, std::size_t N>
Result<void> finish_record(T& out, const bool (&seen)[N]) {
  Result<void> missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (([&] {
       constexpr const auto& field = std::get<I>(RecordInfo<T>::fields);
       if (seen[I] || !missing) return;
       if constexpr (field.presence == Presence::required) {
         missing = fail("missing field `" + std::string(field.key) + "`");
       } else if constexpr (field.presence == Presence::optional) {
         (out.*(field.member)).reset();
       }
     }()),
     ...);
  }(std::make_index_sequence<velsor::detail::field_count<T>()>{});
  if (!missing) return missing;
  return velsor::detail::record_check(out);
}

// The positional form: the values in field order. Trailing defaulted fields may be left off;
// elements beyond the last field are ignored.
template <class T>
Result<void> read_record_array(const Node& node, T& out) {
  constexpr std::size_t N = velsor::detail::field_count<T>();
  const std::size_t given = std::min(node.items.size(), N);
  bool complete = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((complete = complete &&
                 (I < given || std::get<I>(RecordInfo<T>::fields).presence == Presence::defaulted)),
     ...);
  }(std::make_index_sequence<N>{});
  if (!complete) {
    return fail("invalid length " + std::to_string(node.items.size()) + ", expected struct " +
                std::string(velsor::detail::record_name<T>()) + " with " + std::to_string(N) +
                " elements");
  }
  bool seen[N + 1] = {};
  for (std::size_t k = 0; k < given; ++k) {
    seen[k] = true;
    auto ok = velsor::detail::visit_index<N>(
        k, [&](auto I) -> Result<void> { return read_field<T, I.value>(node.items[k], out); });
    if (!ok) return ok;
  }
  return finish_record(out, seen);
}

template <class T>
Result<void> read_record(const Node& node, T& out) {
  if constexpr (velsor::detail::array_form<T>()) {
    if (node.kind == Node::Kind::array) return read_record_array(node, out);
  }
  if (node.kind != Node::Kind::table) return invalid_type(node, velsor::detail::expected_text<T>());
  constexpr std::size_t N = velsor::detail::field_count<T>();
  static constexpr auto keys = velsor::detail::field_keys<T>();
  bool seen[N + 1] = {};
  for (const Entry& entry : node.entries) {
    std::size_t index = N;
    for (std::size_t k = 0; k < N; ++k) {
      if (keys[k] == entry.key) {
        index = k;
        break;
      }
    }
    if (index == N) {
      if constexpr (velsor::detail::unknown_keys<T>() == UnknownKeys::refuse) {
        return fail("unknown field `" + entry.key + "`, expected " +
                    velsor::detail::expected_names(keys));
      }
      continue;
    }
    if (seen[index]) return fail("duplicate field `" + entry.key + "`");
    seen[index] = true;
    auto ok = velsor::detail::visit_index<N>(
        index, [&](auto I) -> Result<void> { return read_field<T, I.value>(entry.value, out); });
    if (!ok) return ok;
  }
  return finish_record(out, seen);
}

// The one entry of an enum table, or the error for a table of another size.
Result<const Entry*> single_entry(const Node& node);

inline bool is_empty_table(const Node& node) {
  return node.kind == Node::Kind::table && node.entries.empty();
}
inline bool is_empty_array(const Node& node) {
  return node.kind == Node::Kind::array && node.items.empty();
}

template <std::size_t N>
std::unexpected<std::string> unknown_variant(std::string_view name,
                                             const std::array<std::string_view, N>& names) {
  return fail("unknown variant `" + std::string(name) + "`, expected " +
              velsor::detail::expected_names(names));
}

template <class T>
Result<void> read_unit_enum(const Node& node, T& out) {
  static constexpr auto names = velsor::detail::enum_names<T>();
  std::string_view name;
  const Entry* entry = nullptr;
  if (node.kind == Node::Kind::string) {
    name = node.text;
  } else if (node.kind == Node::Kind::table) {
    auto one = single_entry(node);
    if (!one) return std::unexpected(one.error());
    entry = *one;
    name = entry->key;
  } else {
    return fail("wanted string or table");
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) {
      if (entry != nullptr && !is_empty_table(entry->value) &&
          !(velsor::detail::empty_array_unit<T>() && is_empty_array(entry->value))) {
        // A table or an array that holds something is not the empty one; any other value is no
        // table at all.
        const Node::Kind kind = entry->value.kind;
        if (kind != Node::Kind::table && kind != Node::Kind::array) {
          return invalid_type(entry->value, "a table");
        }
        return fail("expected empty table");
      }
      out = EnumInfo<T>::values[k].first;
      return {};
    }
  }
  return unknown_variant(name, names);
}

template <class T>
Result<void> read_tagged(const Node& node, T& out) {
  using Info = VariantInfo<T>;
  constexpr std::size_t N = std::variant_size_v<T>;
  std::array<std::string_view, N> names{};
  for (std::size_t k = 0; k < N; ++k) names[k] = Info::names[k];
  std::string_view name;
  const Entry* entry = nullptr;
  if (node.kind == Node::Kind::string) {
    name = node.text;
  } else if (node.kind == Node::Kind::table) {
    auto one = single_entry(node);
    if (!one) return std::unexpected(one.error());
    entry = *one;
    name = entry->key;
  } else {
    return fail("wanted string or table");
  }
  std::size_t chosen = N;
  for (std::size_t k = 0; k < N; ++k) {
    if (names[k] == name) chosen = k;
  }
  if (chosen == N) return unknown_variant(name, names);
  return velsor::detail::visit_index<N>(chosen, [&](auto I) -> Result<void> {
    using Alt = std::variant_alternative_t<I.value, T>;
    Alt alt{};
    constexpr bool has_fields = velsor::detail::has_fields<Alt>();
    if constexpr (has_fields) {
      if (entry == nullptr) return fail("invalid type: unit variant, expected struct variant");
      const bool positional =
          velsor::detail::array_form<Alt>() && entry->value.kind == Node::Kind::array;
      if (entry->value.kind != Node::Kind::table && !positional) {
        return invalid_type(entry->value, "struct variant " + std::string(name));
      }
      if (auto ok = read_record(entry->value, alt); !ok) return ok;
    } else {
      if (entry != nullptr && !is_empty_table(entry->value)) return fail("expected empty table");
    }
    out.template emplace<I.value>(std::move(alt));
    return {};
  });
}

}  // namespace detail

template <class T>
Result<void> read_value(const Node& node, T& out) {
  using velsor::detail::is_optional;
  using velsor::detail::is_vector;
  if constexpr (requires { TomlCodec<T>::read(node); }) {
    auto value = TomlCodec<T>::read(node);
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
  } else if constexpr (is_optional<T>::value) {
    typename T::value_type inner{};
    if (auto ok = read_value(node, inner); !ok) return ok;
    out = std::move(inner);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (node.kind != Node::Kind::boolean) return detail::invalid_type(node, "a boolean");
    out = node.boolean;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (node.kind != Node::Kind::integer)
      return detail::invalid_type(node, velsor::detail::expected_text<T>());
    if (!std::in_range<T>(node.integer)) {
      return fail("invalid value: integer `" + std::to_string(node.integer) + "`, expected " +
                  velsor::detail::expected_text<T>());
    }
    out = static_cast<T>(node.integer);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (node.kind == Node::Kind::floating) {
      out = static_cast<T>(node.floating);
    } else if (node.kind == Node::Kind::integer) {
      out = static_cast<T>(node.integer);
    } else {
      return detail::invalid_type(node, velsor::detail::expected_text<T>());
    }
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (node.kind != Node::Kind::string) return detail::invalid_type(node, "a string");
    out = node.text;
    return {};
  } else if constexpr (is_vector<T>::value) {
    if (node.kind != Node::Kind::array) return detail::invalid_type(node, "a sequence");
    out.clear();
    for (const Node& item : node.items) {
      typename T::value_type value{};
      if (auto ok = read_value(item, value); !ok) return ok;
      out.push_back(std::move(value));
    }
    return {};
  } else if constexpr (velsor::detail::Record<T>) {
    return detail::read_record(node, out);
  } else if constexpr (velsor::detail::UnitEnum<T>) {
    return detail::read_unit_enum(node, out);
  } else if constexpr (velsor::detail::Tagged<T>) {
    return detail::read_tagged(node, out);
  } else if constexpr (velsor::detail::TextBacked<T>) {
    if (node.kind != Node::Kind::string) return detail::invalid_type(node, "a string");
    auto parsed = TextInfo<T>::parse(node.text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    out = std::move(*parsed);
    return {};
  } else {
    static_assert(sizeof(T) == 0, "no TOML reading for this type: declare it (record.hpp)");
  }
}

// Reads one node (a table for a record) as a T, starting from T{}.
template <class T>
Result<T> read_node(const Node& node) {
  T out{};
  if (auto ok = read_value(node, out); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

// Parses a document and reads its root table as a T.
template <class T>
Result<T> read(std::string_view document) {
  auto root = parse(document);
  if (!root) return std::unexpected(std::move(root.error()));
  return read_node<T>(*root);
}

// ---- writing ------------------------------------------------------------------------------

// Builds the Node of a value: records become tables (entries in declaration order), absent
// optionals are left out, unit enums and unit variants become strings, variants with fields a
// one-key table. Fails only for an unsigned value beyond TOML's signed 64-bit integers.
template <class T>
Result<std::optional<Node>> to_node(const T& value);

enum class Layout { sections, dotted_keys };

// Writes a table node as a document (see the header comment for the layouts).
std::string write_document(const Node& root, Layout layout = Layout::sections);
// A value written as it stands on the right of `key = ` (tables inline).
std::string write_inline(const Node& node);

namespace detail {

inline Node scalar_string(std::string s) {
  Node n;
  n.kind = Node::Kind::string;
  n.text = std::move(s);
  return n;
}

template <class T>
Result<Node> record_node(const T& value) {
  Node table;
  table.kind = Node::Kind::table;
  Result<void> status;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (([&] {
       if (!status) return;
       constexpr const auto& field = std::get<I>(RecordInfo<T>::fields);
       auto node = to_node(value.*(field.member));
       if (!node) {
         status = std::unexpected(node.error());
       } else if (*node) {
         table.entries.push_back(Entry{std::string(field.key), std::move(**node)});
       }
     }()),
     ...);
  }(std::make_index_sequence<velsor::detail::field_count<T>()>{});
  if (!status) return std::unexpected(status.error());
  return table;
}

}  // namespace detail

template <class T>
Result<std::optional<Node>> to_node(const T& value) {
  using velsor::detail::is_optional;
  using velsor::detail::is_vector;
  Node n;
  if constexpr (requires { TomlCodec<T>::write(value); }) {
    return std::optional<Node>(TomlCodec<T>::write(value));
  } else if constexpr (is_optional<T>::value) {
    if (!value) return std::optional<Node>{};
    return to_node(*value);
  } else if constexpr (std::is_same_v<T, bool>) {
    n.kind = Node::Kind::boolean;
    n.boolean = value;
  } else if constexpr (std::is_integral_v<T>) {
    if (!std::in_range<std::int64_t>(value)) return fail("u64 value was too large");
    n.kind = Node::Kind::integer;
    n.integer = static_cast<std::int64_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    n.kind = Node::Kind::floating;
    n.floating = static_cast<double>(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    n = detail::scalar_string(value);
  } else if constexpr (is_vector<T>::value) {
    n.kind = Node::Kind::array;
    for (const auto& item : value) {
      auto child = to_node(item);
      if (!child) return std::unexpected(child.error());
      if (*child) n.items.push_back(std::move(**child));
    }
  } else if constexpr (velsor::detail::Record<T>) {
    auto table = detail::record_node(value);
    if (!table) return std::unexpected(table.error());
    n = std::move(*table);
  } else if constexpr (velsor::detail::UnitEnum<T>) {
    for (const auto& [v, name] : EnumInfo<T>::values) {
      if (v == value) return std::optional<Node>(detail::scalar_string(std::string(name)));
    }
    return fail("enum value without a name");
  } else if constexpr (velsor::detail::Tagged<T>) {
    const std::string name(VariantInfo<T>::names[value.index()]);
    return std::visit(
        [&](const auto& alt) -> Result<std::optional<Node>> {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (velsor::detail::has_fields<Alt>()) {
            auto fields = detail::record_node(alt);
            if (!fields) return std::unexpected(fields.error());
            fields->inline_table = true;
            Node outer;
            outer.kind = Node::Kind::table;
            outer.inline_table = true;
            outer.entries.push_back(Entry{name, std::move(*fields)});
            return std::optional<Node>(std::move(outer));
          } else {
            return std::optional<Node>(detail::scalar_string(name));
          }
        },
        value);
  } else if constexpr (velsor::detail::TextBacked<T>) {
    n = detail::scalar_string(TextInfo<T>::text(value));
  } else {
    static_assert(sizeof(T) == 0, "no TOML writing for this type: declare it (record.hpp)");
  }
  return std::optional<Node>(std::move(n));
}

// A record written as a whole document.
template <class T>
Result<std::string> write(const T& value, Layout layout = Layout::sections) {
  auto node = to_node(value);
  if (!node) return std::unexpected(node.error());
  return write_document(**node, layout);
}

}  // namespace velsor::toml
