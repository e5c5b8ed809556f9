/*
 * Converts TOML text to a Node tree and Node trees back to text. Both parse functions run toml++
 * and pass its table to convert_table, which recurses together with convert and restores the order
 * of the source. write_document goes through write_body for bracketed sections or write_dotted for
 * dotted keys, and both use append_inline for values that stay on one line. The inline_table flag
 * set while reading decides later whether a table is written as a section or in braces.
 */
#include "velsor/core/toml.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <sstream>

#include "quoted_string.hpp"
#include "velsor/core/json_read.hpp"
#include "velsor/core/json_write.hpp"
#include "velsor/core/text.hpp"

namespace velsor::toml {
namespace {

// toml++ prints dates and times in TOML syntax through operator<<, so append_inline can later
// write this text back without quotes.
template <class V>
std::string streamed(const V& value) {
  std::ostringstream s;
  s << value;
  return s.str();
}

Node convert(const ::toml::node& in);

Node convert_table(const ::toml::table& table) {
  Node out;
  out.kind = Node::Kind::table;
  out.inline_table = table.is_inline();
  // Holds each entry next to its key's position just long enough to sort; only the entry goes into
  // the result.
  struct Placed {
    ::toml::source_position at;
    Entry entry;
  };
  std::vector<Placed> placed;
  placed.reserve(table.size());
  for (auto&& [key, value] : table) {
    placed.push_back(Placed{key.source().begin, Entry{std::string(key.str()), convert(value)}});
  }
  // The parser keeps keys sorted; put them back in the order the file gives them.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    // The column settles keys that share a line: `{ b = 1, a = 2 }` iterates as a, b but comes out
    // as b, a again.
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  for (auto& p : placed) out.entries.push_back(std::move(p.entry));
  return out;
}

// Handles one node and recurses for arrays and tables, so stack depth follows the nesting of the
// document. Dates, times and date-times all become the one datetime kind, kept as text.
Node convert(const ::toml::node& in) {
  Node out;
  switch (in.type()) {
    case ::toml::node_type::table:
      return convert_table(*in.as_table());
    case ::toml::node_type::array:
      out.kind = Node::Kind::array;
      for (const auto& item : *in.as_array()) out.items.push_back(convert(item));
      break;
    case ::toml::node_type::string:
      out.kind = Node::Kind::string;
      out.text = in.as_string()->get();
      break;
    case ::toml::node_type::integer:
      out.kind = Node::Kind::integer;
      out.integer = in.as_integer()->get();
      break;
    case ::toml::node_type::floating_point:
      out.kind = Node::Kind::floating;
      out.floating = in.as_floating_point()->get();
      break;
    case ::toml::node_type::boolean:
      out.kind = Node::Kind::boolean;
      out.boolean = in.as_boolean()->get();
      break;
    case ::toml::node_type::date:
      out.kind = Node::Kind::datetime;
      out.text = streamed(in.as_date()->get());
      break;
    case ::toml::node_type::time:
      out.kind = Node::Kind::datetime;
      out.text = streamed(in.as_time()->get());
      break;
    case ::toml::node_type::date_time:
      out.kind = Node::Kind::datetime;
      out.text = streamed(in.as_date_time()->get());
      break;
    default:
      out.kind = Node::Kind::string;
      break;
  }
  return out;
}

// A dot has to force quoting, since a bare `a.b` would read back as two nested keys. An empty key
// is legal in TOML only when quoted.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// DEL is escaped too, because TOML doesn't allow it raw in a basic string.
void append_string(std::string& out, std::string_view raw) {
  ::velsor::detail::append_escaped_quoted(out, raw, {.upper_hex = true, .escape_delete = true});
}

void append_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out += key;
  } else {
    append_string(out, key);
  }
}

// Ignores inline_table, so a section table passed in still comes out in braces. write_dotted
// relies on this for lists of records.
void append_inline(std::string& out, const Node& node) {
  switch (node.kind) {
    case Node::Kind::string:
      append_string(out, node.text);
      break;
    case Node::Kind::integer:
      out += std::to_string(node.integer);
      break;
    case Node::Kind::floating:
      // NaN is the one value unequal to itself. TOML has its own words for NaN and the infinities,
      // so they are handled before any digits are formatted.
      if (node.floating != node.floating) {
        out += "nan";
      } else if (node.floating == std::numeric_limits<double>::infinity()) {
        out += "inf";
      } else if (node.floating == -std::numeric_limits<double>::infinity()) {
        out += "-inf";
      } else {
        out += json::format_double(node.floating);
      }
      break;
    case Node::Kind::boolean:
      out += node.boolean ? "true" : "false";
      break;
    case Node::Kind::datetime:
      out += node.text;
      break;
    case Node::Kind::array:
      out.push_back('[');
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i) out += ", ";
        append_inline(out, node.items[i]);
      }
      out.push_back(']');
      break;
    case Node::Kind::table:
      if (node.entries.empty()) {
        out += "{}";
        break;
      }
      out += "{ ";
      for (std::size_t i = 0; i < node.entries.size(); ++i) {
        if (i) out += ", ";
        append_key(out, node.entries[i].key);
        out += " = ";
        append_inline(out, node.entries[i].value);
      }
      out += " }";
      break;
  }
}

bool is_section(const Node& node) {
  return node.kind == Node::Kind::table && !node.inline_table;
}

// An empty array has no item to carry a `[[...]]` header, so it is left to append_inline and
// becomes `[]`. A single item that isn't a section sends the whole array there too.
bool is_section_array(const Node& node) {
  return node.kind == Node::Kind::array && !node.items.empty() &&
         std::all_of(node.items.begin(), node.items.end(), [](const Node& item) {
           return is_section(item);
         });
}

// Writes plain values first and subtables second, because a `key = value` line belongs to the
// nearest header above it. A parent's value written after `[child]` would end up inside child. The
// order within each group is kept.
void write_body(std::string& out, const Node& table, const std::string& path) {
  for (const Entry& e : table.entries) {
    if (is_section(e.value) || is_section_array(e.value)) continue;
    append_key(out, e.key);
    out += " = ";
    append_inline(out, e.value);
    out.push_back('\n');
  }
  for (const Entry& e : table.entries) {
    // Keys are quoted one by one: path `a` with key `x.y` gives `[a."x.y"]`, so a dot inside a key
    // can't pass for a separator.
    std::string child = path;
    if (!child.empty()) child.push_back('.');
    append_key(child, e.key);
    if (is_section(e.value)) {
      if (!out.empty()) out.push_back('\n');
      out += "[" + child + "]\n";
      write_body(out, e.value, child);
    } else if (is_section_array(e.value)) {
      // Each `[[path]]` line starts a new element, so even an item without entries survives as a
      // header alone.
      for (const Node& item : e.value.items) {
        if (!out.empty()) out.push_back('\n');
        out += "[[" + child + "]]\n";
        write_body(out, item, child);
      }
    }
  }
}

// Every key in declaration order: nested records as dotted keys, lists of records one inline
// table per line.
void write_dotted(std::string& out, const Node& table, const std::string& prefix) {
  for (const Entry& e : table.entries) {
    std::string key = prefix;
    append_key(key, e.key);
    // An empty table has no leaf to carry its dotted path, so recursing would lose it; it falls
    // through and is written as `key = {}`.
    if (is_section(e.value) && !e.value.entries.empty()) {
      write_dotted(out, e.value, key + ".");
      continue;
    }
    out += key;
    out += " = ";
    if (is_section_array(e.value)) {
      out += "[\n";
      // TOML permits line breaks and a trailing comma in an array but not line breaks in an inline
      // table, so each item has to fit on one line.
      for (const Node& item : e.value.items) {
        out += "  ";
        append_inline(out, item);
        out += ",\n";
      }
      out += "]";
    } else {
      append_inline(out, e.value);
    }
    out.push_back('\n');
  }
}

}  // namespace

// A linear search that returns the first match, or null if the key is absent. The pointer leads
// into entries, so it is good only while the node lives and its entries don't change.
const Node* Node::find(std::string_view key) const {
  for (const Entry& e : entries) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

Result<Node, ParseFailure> parse_locating(std::string_view document) {
  try {
    ::toml::table table = ::toml::parse(document);
    return convert_table(table);
  } catch (const ::toml::parse_error& e) {
    const auto& at = e.source().begin;
    return std::unexpected(ParseFailure{std::string(e.description()) + " at line " +
                                            std::to_string(at.line) + ", column " +
                                            std::to_string(at.column),
                                        static_cast<std::uint32_t>(at.line)});
  } catch (const std::exception& e) {
    return std::unexpected(ParseFailure{e.what(), 0});
  }
}

// Drops the separate line number; for syntax errors the message already contains it.
Result<Node> parse(std::string_view document) {
  auto root = parse_locating(document);
  if (!root) return fail(std::move(root.error().message));
  return std::move(*root);
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::string:
      return "string " + text::debug_quote(node.text);
    case Node::Kind::integer:
      return "integer `" + std::to_string(node.integer) + "`";
    case Node::Kind::floating:
      return "floating point `" + json::describe_float(node.floating) + "`";
    case Node::Kind::boolean:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::datetime:
      return "datetime";
    case Node::Kind::array:
      return "sequence";
    case Node::Kind::table:
      return "map";
  }
  return "value";
}

namespace detail {

// The returned pointer belongs to the node, which must outlive it.
Result<const Entry*> single_entry(const Node& node) {
  if (node.entries.empty()) return fail("wanted exactly 1 element, found 0 elements");
  if (node.entries.size() > 1) return fail("wanted exactly 1 element, more than 1 element");
  return &node.entries.front();
}

}  // namespace detail

// The root gets no header, as top-level keys in TOML belong to the root table implicitly.
std::string write_document(const Node& root, Layout layout) {
  std::string out;
  if (layout == Layout::dotted_keys) {
    write_dotted(out, root, "");
  } else {
    write_body(out, root, "");
  }
  return out;
}

std::string write_inline(const Node& node) {
  std::string out;
  append_inline(out, node);
  return out;
}

}  // namespace velsor::toml
