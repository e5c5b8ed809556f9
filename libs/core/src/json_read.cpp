/*
 * Turns JSON text into a flat tape of tokens beside one shared text buffer, then reads values back
 * from it. Boost.JSON's event parser drives TapeBuilder, which appends the tokens and links a
 * container to the place after its end. A syntax error does not discard the tape: the tokens read
 * so far stay, with the error and the count of valid tokens beside them. read_any walks the tape
 * through a Reader and builds a Value tree, giving up where the tape is broken.
 */
#include "velsor/core/json_read.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include "velsor/core/text.hpp"

namespace velsor::json {
namespace {

// Deeper nesting ends the parse with too_deep. The limit also bounds the stack, since read_any
// calls itself once for each level.
constexpr std::size_t kMaxDepth = 127;

// The float nearest to `literal`, whose nearest double is `d`. Narrowing `d` rounds twice, which
// goes wrong only where `d` lies exactly halfway between two floats (or just beyond the largest):
// there the literal itself is read as a float.
float nearest_float(std::string_view literal, double d) {
  const float narrowed = static_cast<float>(d);
  // For 1.00000005960464477539062500001 the nearest double is exactly halfway between the floats 1
  // and 1.00000012. Narrowing that tie gives the even one, 1, though the literal lies just above
  // the middle, so the checks below send it to from_chars.
  const double exact = narrowed;
  if (exact == d) return narrowed;
  if (std::isfinite(narrowed)) {
    const float inf = std::numeric_limits<float>::infinity();
    // The neighbour on d's side, so d lies between the two. The middle of two adjacent floats is
    // exact in a double, so it can be compared with ==.
    const float other = std::nextafter(narrowed, d > exact ? inf : -inf);
    if (!std::isfinite(other) || (exact + static_cast<double>(other)) / 2 != d) return narrowed;
  } else if (!std::isfinite(d)) {
    return narrowed;
  }
  float f = 0;
  const auto read = std::from_chars(literal.data(), literal.data() + literal.size(), f);
  return read.ec == std::errc{} ? f : narrowed;
}

// Builds the token tape from the parser's events.
class TapeBuilder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Tape tape;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return open(TokenKind::object); }
  bool on_object_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_array_begin(boost::system::error_code&) { return open(TokenKind::array); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }

  // A string can come in several pieces, for instance where an escape is decoded. They gather in
  // tape.text, and the token is pushed only when on_string brings the last one.
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    begin_text();
    tape.text.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    return finish_text(TokenKind::string, s);
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    begin_text();
    tape.text.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    return finish_text(TokenKind::key, s);
  }

  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view s, boost::system::error_code&) {
    Token t(TokenKind::int64);
    t.i = i;
    // The integer 0 has no sign, so -0 is told from 0 by the literal's first character. That
    // stands in number_ when earlier pieces were gathered, else in s.
    const bool minus = number_.empty() ? (!s.empty() && s.front() == '-') : number_.front() == '-';
    if (i == 0 && minus) t.aux = kNegativeZero;
    number_.clear();
    tape.tokens.push_back(t);
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code&) {
    number_.clear();
    Token t(TokenKind::uint64);
    t.u = u;
    tape.tokens.push_back(t);
    return true;
  }
  bool on_double(double parsed, boost::json::string_view s, boost::system::error_code&) {
    number_.append(s.data(), s.size());
    Token t(TokenKind::floating);
    // The parser also reports integers beyond 64 bits as doubles, and only the missing '.', 'e'
    // and 'E' tells them apart. 18446744073709551616 becomes a big_integer with 20 bytes of text.
    if (number_.find_first_of(".eE") == std::string::npos) {
      // An integer literal too wide for 64 bits: keep its text for the error message.
      t.kind = TokenKind::big_integer;
      t.aux = static_cast<std::uint32_t>(tape.text.size());
      t.len = number_.size();
      tape.text += number_;
    } else {
      // Re-read the literal for a correctly rounded value. Beyond the range of a double
      // from_chars leaves its output alone; the parser's own value is then the nearest double
      // (an infinity or a zero of the literal's sign).
      double d = 0;
      const auto read = std::from_chars(number_.data(), number_.data() + number_.size(), d);
      t.d = read.ec == std::errc{} ? d : parsed;
      // A floating token keeps no text, so the float is settled now, while the literal is at hand,
      // and its bits travel in aux.
      t.aux = std::bit_cast<std::uint32_t>(nearest_float(number_, t.d));
    }
    number_.clear();
    tape.tokens.push_back(t);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    Token t(TokenKind::boolean);
    t.b = b;
    tape.tokens.push_back(t);
    return true;
  }
  bool on_null(boost::system::error_code&) {
    Token t(TokenKind::null);
    tape.tokens.push_back(t);
    return true;
  }
  Tape take() { return std::move(tape); }

  // The tape of text that stopped being valid JSON: the containers still open are closed, and
  // the error stands at the first token that the text did not give.
  Tape broken_at_end(Error error) {
    // Counted before the closing tokens are added, so that those lie past the valid ones. For
    // {"a":[1, four tokens are valid; then come the ends of the array and of the object, whose aux
    // become 5 and 6, and the spare end.
    tape.valid_tokens = tape.tokens.size();
    while (!open_.empty()) close();
    tape.tokens.emplace_back(TokenKind::end);  // stands for the missing value, if any
    tape.error = std::move(error);
    return std::move(tape);
  }

  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  bool open(TokenKind kind) {
    // An index, not a pointer, because tokens may move as the vector grows. close() uses it to
    // fill in aux.
    open_.push_back(tape.tokens.size());
    Token t{kind};
    tape.tokens.push_back(t);
    return true;
  }
  bool close() {
    Token t(TokenKind::end);
    tape.tokens.push_back(t);
    // aux is the index just after the container's end token, so the whole container can be stepped
    // over. In [1,2] the array is token 0, its end is token 3 and aux is 4.
    tape.tokens[open_.back()].aux = static_cast<std::uint32_t>(tape.tokens.size());
    open_.pop_back();
    return true;
  }
  void begin_text() {
    if (!in_text_) {
      in_text_ = true;
      text_start_ = tape.text.size();
    }
  }
  bool finish_text(TokenKind kind, boost::json::string_view last) {
    begin_text();
    tape.text.append(last.data(), last.size());
    Token t{kind};
    // Offset and length rather than a view, since tape.text may reallocate. In {"ab":"c"} the key
    // gets 0 and 2, the string 2 and 1.
    t.aux = static_cast<std::uint32_t>(text_start_);
    t.len = tape.text.size() - text_start_;
    tape.tokens.push_back(t);
    in_text_ = false;
    return true;
  }

  std::vector<std::size_t> open_;
  std::string number_;
  bool in_text_ = false;
  std::size_t text_start_ = 0;
};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

Tape parse_tape(std::string_view json) {
  // Tokens hold text offsets in 32 bits. Decoded text never outgrows the document, so bounding the
  // document bounds the offsets.
  if (json.size() >= std::numeric_limits<std::uint32_t>::max()) {
    Tape tape;
    tape.error = Error{ErrorKind::syntax, "document too large"};
    tape.valid_tokens = 0;
    tape.tokens.emplace_back(TokenKind::end);
    return tape;
  }
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<TapeBuilder> parser(options);
  // A guess to save regrowth, not a limit: 60 bytes reserve 14 tokens.
  parser.handler().tape.tokens.reserve(json.size() / 6 + 4);
  boost::system::error_code ec;
  // The false says that no more input follows, so a document cut short is reported as incomplete.
  const std::size_t used = parser.write_some(false, json.data(), json.size(), ec);
  if (ec) {
    Error error{ErrorKind::syntax, "syntax error: " + ec.message()};
    if (ec == boost::json::error::incomplete) {
      error = Error{ErrorKind::end_of_input, "EOF while parsing a value"};
    } else if (ec == boost::json::error::too_deep) {
      error = Error{ErrorKind::too_deep, "recursion limit exceeded"};
    } else if (ec == boost::json::error::extra_data) {
      error = Error{ErrorKind::trailing_characters, "trailing characters"};
    }
    return parser.handler().broken_at_end(std::move(error));
  }
  Tape tape = parser.handler().take();
  // write_some can stop after the value without an error, so the rest is checked here. In {} x
  // both tokens stay valid and the error comes after them.
  for (std::size_t i = used; i < json.size(); ++i) {
    if (!is_json_space(json[i])) {
      tape.error = Error{ErrorKind::trailing_characters, "trailing characters"};
      tape.valid_tokens = tape.tokens.size();
      break;
    }
  }
  return tape;
}

std::string describe_float(double value) {
  std::string shown = text::display_float(value);
  // Turns 1 into 1.0, so that a float is not mistaken for an integer in a message.
  if (shown.find('.') == std::string::npos && shown != "NaN" && shown != "inf" && shown != "-inf")
    shown += ".0";
  return shown;
}

std::string Reader::describe(const Token& t) const {
  switch (t.kind) {
    case TokenKind::null:
      return "null";
    case TokenKind::boolean:
      return t.b ? "boolean `true`" : "boolean `false`";
    case TokenKind::int64:
      return "integer `" + std::to_string(t.i) + "`";
    case TokenKind::uint64:
      return "integer `" + std::to_string(t.u) + "`";
    case TokenKind::big_integer:
      return "integer `" + std::string(string_at(t)) + "`";
    case TokenKind::floating:
      return "floating point `" + describe_float(t.d) + "`";
    case TokenKind::string:
    case TokenKind::key:
      return "string " + text::debug_quote(string_at(t));
    case TokenKind::object:
      return "map";
    case TokenKind::array:
      return "sequence";
    case TokenKind::end:
      return "end of container";
  }
  return "value";
}

namespace detail {

// On false, out is left as it was, because it is assigned only once a value is complete. On true
// the reader stands just after the value.
bool read_any(Reader& r, Value& out) {
  if (r.broken(r.position())) return false;
  const Token& t = r.current();
  switch (t.kind) {
    case TokenKind::null:
      out = nullptr;
      break;
    case TokenKind::boolean:
      out = t.b;
      break;
    case TokenKind::int64:
      out = static_cast<long long>(t.i);
      break;
    case TokenKind::uint64:
      out = static_cast<unsigned long long>(t.u);
      break;
    case TokenKind::floating:
      out = t.d;
      break;
    case TokenKind::big_integer:
      out = integer_text_as_double(r.string_at(t));
      break;
    case TokenKind::string:
    case TokenKind::key:
      out = r.string_at(t);
      break;
    case TokenKind::object: {
      Object object;
      // Taken while the reader still stands on the container's own token.
      const std::size_t end = r.after(r.position());
      r.seek(r.position() + 1);
      while (true) {
        // Checked before the kind: the closing tokens that broken_at_end adds would otherwise make
        // a cut-off object look complete.
        if (r.broken(r.position())) return false;
        if (r.current().kind != TokenKind::key) break;
        std::string key(r.string_at(r.current()));
        r.seek(r.position() + 1);
        Value v;
        if (!read_any(r, v)) return false;
        object[std::move(key)] = std::move(v);  // a repeated key keeps its last value
      }
      r.seek(end);
      out = std::move(object);
      return true;
    }
    case TokenKind::array: {
      Array array;
      const std::size_t end = r.after(r.position());
      r.seek(r.position() + 1);
      while (true) {
        if (r.broken(r.position())) return false;
        if (r.current().kind == TokenKind::end) break;
        Value v;
        if (!read_any(r, v)) return false;
        array.push_back(std::move(v));
      }
      r.seek(end);
      out = std::move(array);
      return true;
    }
    case TokenKind::end:
      return r.fail(ErrorKind::syntax, "unexpected end of container");
  }
  r.skip();
  return true;
}

}  // namespace detail
}  // namespace velsor::json
