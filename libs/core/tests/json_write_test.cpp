// Exact JSON text: escapes, float form, the three layouts, and round trips through the reader.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "velsor/core/json.hpp"
#include "velsor/core/time.hpp"

namespace {

// An archive-like file record: written pretty with every key, absent values as null.
struct Usage {
  // A double, so a whole count is written with a fraction: 12 tokens appear as 12.0.
  std::optional<double> total_tokens;
  std::optional<double> input_tokens;
};
struct Caption {
  bool mine = false;
  std::string original;
  std::uint64_t elapsed_ms = 0;
};
struct Session {
  std::string mode;
  std::string id;
  // The braces give a default Session a definite start time, which matters because PrettyLayout
  // writes one without setting it.
  velsor::time::UtcTime started_at{};
  std::optional<velsor::time::UtcTime> ended_at;
  std::vector<Caption> captions;
  std::optional<Usage> tokens;
  bool personal_api = false;
};

// A client frame: compact, declaration order, absent values left out, tag first.
struct Attach {
  std::uint32_t protocol_version = 1;
  std::string run_id;
  std::optional<std::uint64_t> resume_after;
};
struct Stop {
  std::uint32_t protocol_version = 1;
  std::string reason;
};
using ClientFrame = std::variant<Attach, Stop>;

}  // namespace

template <>
struct velsor::RecordInfo<Usage> {
  static constexpr std::string_view name = "Usage";
  // Absent handling is not set here, so an empty optional is written as null, unlike in Attach.
  static constexpr auto fields = std::tuple{optional("total_tokens", &Usage::total_tokens),
                                            optional("input_tokens", &Usage::input_tokens)};
};
template <>
struct velsor::RecordInfo<Caption> {
  static constexpr std::string_view name = "Caption";
  // Lets the reader also take a caption as a plain array, [false,"o",7], matched to the fields by
  // position. The writer still produces an object.
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{required("mine", &Caption::mine),
                                            required("original", &Caption::original),
                                            required("elapsed_ms", &Caption::elapsed_ms)};
};
template <>
struct velsor::RecordInfo<Session> {
  static constexpr std::string_view name = "Session";
  static constexpr bool array_form = true;
  // The order here is part of the format twice over: it sets the order of written keys and the
  // meaning of each position in the array form. Moving a field changes how existing arrays are
  // read.
  static constexpr auto fields = std::tuple{
      defaulted("mode", &Session::mode),
      required("id", &Session::id),
      required("started_at", &Session::started_at),
      optional("ended_at", &Session::ended_at),
      required("captions", &Session::captions),
      optional("tokens", &Session::tokens),
      defaulted("personal_api", &Session::personal_api),
  };
};
template <>
struct velsor::RecordInfo<Attach> {
  [[maybe_unused]] static constexpr std::string_view name = "Attach";
  // Leaves the resume_after key out altogether when it is empty, instead of writing null.
  static constexpr auto absent = Absent::omit;
  static constexpr auto fields = std::tuple{required("protocol_version", &Attach::protocol_version),
                                            required("run_id", &Attach::run_id),
                                            optional("resume_after", &Attach::resume_after)};
};
template <>
struct velsor::RecordInfo<Stop> {
  [[maybe_unused]] static constexpr std::string_view name = "Stop";
  static constexpr auto fields = std::tuple{required("protocol_version", &Stop::protocol_version),
                                            required("reason", &Stop::reason)};
};
template <>
struct velsor::VariantInfo<ClientFrame> {
  static constexpr std::string_view tag = "type";
  // Matched by position to the alternatives of ClientFrame, so "attach" belongs to Attach at index
  // 0 and "stop" to Stop at index 1. Reordering one list requires reordering the other.
  static constexpr std::array<std::string_view, 2> names = {"attach", "stop"};
};

namespace {

using velsor::json::format_double;
using velsor::json::KeyOrder;
using velsor::json::Style;
using velsor::json::to_json;

TEST(JsonWrite, FloatsInShortestRoundTripForm) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Plain notation holds from 0.00001 up to just below 1e16, with ".0" added to whole numbers;
  // outside that range an exponent is used. 9007199254740993 is 2^53 + 1, which a double cannot
  // hold, so the literal itself becomes 9007199254740992. JSON has no NaN or infinity, hence null.
  const Case cases[] = {
      {1234.0, "1234.0"},
      {12.0, "12.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(JsonWrite, FloatsAreWrittenWithTheirOwnShortestDigits) {
  struct Case {
    float value;
    std::string_view text;
  };
  // Going through double would expose extra digits: 0.1f widened is about 0.10000000149, yet the
  // text must be 0.1.
  const Case cases[] = {
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {1.1f, "1.1"},
      {1.0f / 3.0f, "0.33333334"},
      {-2.5f, "-2.5"},
      {16777216.0f, "16777216.0"},
      {1e16f, "1e16"},
      {1e-7f, "1e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velsor::json::format_float(c.value), c.text) << c.text;
    // Repeats the check through a vector, so the general writer must choose the float digits too
    // and not the double ones.
    EXPECT_EQ(to_json(std::vector<float>{c.value}), "[" + std::string(c.text) + "]") << c.text;
  }
  // Read back, every written float is the same float, across the whole range, and for the
  // floats whose shortest text is nearest to a double that lies halfway between two floats.
  std::vector<float> floats = {7.038531e-26f, -7.038531e-26f};
  // 0x7f800000 is the bit pattern of positive infinity, so the loop walks zero, subnormal and
  // normal floats but no infinity or NaN, which would be written as null. The step of 1,000,003
  // gives 2,140 patterns, each added with both signs.
  for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 0x000f4243u) {
    floats.push_back(std::bit_cast<float>(bits));
    floats.push_back(-std::bit_cast<float>(bits));
  }
  auto back = velsor::json::read<std::vector<float>>(to_json(floats));
  ASSERT_TRUE(back);
  // The loop below indexes both vectors by the same i, so the sizes must agree first.
  ASSERT_EQ(back->size(), floats.size());
  for (std::size_t i = 0; i < floats.size(); ++i) {
    // Bits are compared because 0.0f == -0.0f is true, and a lost minus sign would otherwise pass
    // unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint32_t>((*back)[i]), std::bit_cast<std::uint32_t>(floats[i]))
        << velsor::json::format_float(floats[i]);
  }
}

TEST(JsonWrite, EscapeSet) {
  std::string all;
  // Built byte by byte because the first character is NUL, which would end a string made from a
  // plain literal.
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(to_json(all),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000"
            "e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\"
            "u001c\\u001d"
            "\\u001e\\u001f\"");
  // Only the quote and the backslash are escaped here; the slash, the byte 0x7F and multi-byte
  // UTF-8 pass through unchanged.
  EXPECT_EQ(to_json(std::string("q\"b\\/\x7F\xE4\xB8\xAD")), "\"q\\\"b\\\\/\x7F\xE4\xB8\xAD\"");
}

TEST(JsonWrite, ValueTreeWritesKeysInByteOrder) {
  // The keys are given out of order on purpose. In bytes, "Z" (0x5A) comes before "audio" (0x61),
  // and "\xC3\xA9" comes after every ASCII key.
  auto v = velsor::json::Value::object(
      {{"type", "append"}, {"audio", "AAAA"}, {"Z", 1}, {"\xC3\xA9", true}});
  // Added after construction, yet it must land between "audio" and "type". The integer 1 and the
  // double 1.0 keep separate forms, and array elements keep their given order.
  v["nested"] = velsor::json::Value::object(
      {{"b", 1.0}, {"a", velsor::json::Value::array({1, "x", nullptr})}});
  // The last piece is an ordinary literal because \xC3 would not be turned into a byte inside a
  // raw string.
  EXPECT_EQ(to_json(v),
            R"({"Z":1,"audio":"AAAA","nested":{"a":[1,"x",null],"b":1.0},"type":"append",)"
            "\"\xC3\xA9\":true}");
}

TEST(JsonWrite, DeclaredRecordsCompactInBothOrders) {
  // Declared as the variant rather than as Attach, since the "type" tag is described by
  // VariantInfo<ClientFrame>.
  const ClientFrame attach = Attach{1, "r1", std::nullopt};
  EXPECT_EQ(to_json(attach), R"({"type":"attach","protocol_version":1,"run_id":"r1"})");
  // Sorting covers the tag as well, so "type" moves from the front to its place after "run_id".
  EXPECT_EQ(to_json(attach, Style::compact, KeyOrder::sorted),
            R"({"protocol_version":1,"run_id":"r1","type":"attach"})");
  const ClientFrame resumed = Attach{1, "r1", 42};
  EXPECT_EQ(to_json(resumed),
            R"({"type":"attach","protocol_version":1,"run_id":"r1","resume_after":42})");
  const ClientFrame stop = Stop{1, "user"};
  EXPECT_EQ(to_json(stop, Style::compact, KeyOrder::sorted),
            R"({"protocol_version":1,"reason":"user","type":"stop"})");
}

Session sample_session() {
  Session s;
  s.mode = "meeting";
  s.id = "20250314T091530.250Z-0123";
  // Given with an offset and two fraction digits to test normalising: 17:15:30.25+08:00 is written
  // as 09:15:30.250Z.
  s.started_at = *velsor::time::parse_rfc3339("2025-03-14T17:15:30.25+08:00");
  s.captions = {Caption{true, "line\n\"quoted\" \xE4\xBD\xA0\xE5\xA5\xBD", 1500}};
  // One count is absent and one present, so the output shows both null and 12.0. ended_at and
  // personal_api stay at their defaults and are still written.
  s.tokens = Usage{std::nullopt, 12.0};
  return s;
}

TEST(JsonWrite, PrettyLayout) {
  // Two spaces per level, one space after each colon, and no newline after the last brace.
  EXPECT_EQ(to_json(sample_session(), Style::pretty),
            "{\n"
            "  \"mode\": \"meeting\",\n"
            "  \"id\": \"20250314T091530.250Z-0123\",\n"
            "  \"started_at\": \"2025-03-14T09:15:30.250Z\",\n"
            "  \"ended_at\": null,\n"
            "  \"captions\": [\n"
            "    {\n"
            "      \"mine\": true,\n"
            "      \"original\": \"line\\n\\\"quoted\\\" \xE4\xBD\xA0\xE5\xA5\xBD\",\n"
            "      \"elapsed_ms\": 1500\n"
            "    }\n"
            "  ],\n"
            "  \"tokens\": {\n"
            "    \"total_tokens\": null,\n"
            "    \"input_tokens\": 12.0\n"
            "  },\n"
            "  \"personal_api\": false\n"
            "}");
  Session empty;
  empty.id = "x";
  const std::string text = to_json(empty, Style::pretty);
  // An empty array stays on one line even in the pretty layout.
  EXPECT_NE(text.find("\"captions\": [],"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
}

TEST(JsonWrite, RoundTripThroughTheReader) {
  const Session s = sample_session();
  for (auto style : {Style::compact, Style::pretty}) {
    auto back = velsor::json::read<Session>(to_json(s, style));
    ASSERT_TRUE(back) << back.error().message;
    // Session has no equality operator, so both sides are compared as compact text, whichever
    // layout was read.
    EXPECT_EQ(to_json(*back), to_json(s));
  }
}

TEST(JsonWrite, ArrayFormOfARecord) {
  // Values in field order; trailing fields that may be missing can be left off.
  auto s =
      velsor::json::read<Session>(R"(["venue","id1","2025-01-01T00:00:00Z",null,[[false,"o",7]]])");
  // Five values for seven fields: tokens and personal_api are left off the end, while ended_at
  // needs its null to keep captions in fifth place.
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->mode, "venue");
  ASSERT_EQ(s->captions.size(), 1u);
  EXPECT_EQ(s->captions[0].elapsed_ms, 7u);
  EXPECT_FALSE(s->personal_api);
  // Two values end before started_at, which is required, so the array is too short.
  EXPECT_EQ(velsor::json::read<Session>(R"(["venue","id1"])").error().kind,
            velsor::json::ErrorKind::invalid_length);
  // Usage has no array form.
  EXPECT_EQ(velsor::json::read<Usage>("[1,2]").error().kind, velsor::json::ErrorKind::invalid_type);
}

TEST(JsonWrite, StreamingWriterPretty) {
  std::string out;
  // The writer appends to `out`, which must outlive it. The text is complete once the outermost
  // object is closed, with no separate finishing call.
  velsor::json::Writer w(out, Style::pretty);
  w.begin_object();
  // Each value in an object is preceded by its key, while array elements are written directly.
  // Commas, line breaks and indentation come from the writer.
  w.key("a");
  w.begin_array();
  w.end_array();
  w.key("b");
  w.begin_object();
  w.end_object();
  w.key("c");
  w.begin_array();
  w.integer(-1);
  // This is 2^64 - 1, beyond the signed range, which is why unsigned values have a call of their
  // own.
  w.unsigned_integer(18446744073709551615u);
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    -1,\n    18446744073709551615\n  ]\n}");
}

}  // namespace

namespace {

// A custom wire form: a sample rate written as "48k".
struct Rate {
  std::uint32_t hz = 0;
};
struct Format {
  Rate rate;
};

}  // namespace

// Used wherever a Rate appears as a field, so Format needs nothing special. Reading returns true
// with the token consumed, or false through a call that reports the error.
template <>
struct velsor::json::JsonCodec<Rate> {
  static bool read(Reader& r, Rate& out) {
    // The kind is checked before the text is fetched. The phrase passed here becomes the end of
    // the message, after "expected".
    if (r.current().kind != TokenKind::string) return r.invalid_type("a rate such as \"48k\"");
    auto n = std::string(r.string_at(r.current()));
    // At least two characters are needed, so a lone "k" is refused instead of leaving an empty
    // number for stoul.
    if (n.size() < 2 || n.back() != 'k')
      return r.fail(ErrorKind::invalid_value, "invalid rate " + n);
    // For "48k" the last character is cut off, "48" becomes 48, and hz is 48000.
    out.hz = static_cast<std::uint32_t>(std::stoul(n.substr(0, n.size() - 1))) * 1000;
    // Moves past the string so that the reader can go on with the rest of the object; the token is
    // not needed after this point.
    r.skip();
    return true;
  }
  // The reverse of reading: 48000 / 1000 gives 48, written as "48k".
  static void write(Writer& w, const Rate& rate) { w.string(std::to_string(rate.hz / 1000) + "k"); }
};
template <>
struct velsor::RecordInfo<Format> {
  static constexpr auto fields = std::tuple{required("rate", &Format::rate)};
};

namespace {

TEST(JsonWrite, CustomCodec) {
  auto f = velsor::json::read<Format>(R"({"rate":"48k"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rate.hz, 48000u);
  EXPECT_EQ(to_json(*f), R"({"rate":"48k"})");
  // A bare number is refused even though it equals the stored hz, because the wire form is text
  // only.
  EXPECT_EQ(velsor::json::read<Format>(R"({"rate":48000})").error().message,
            "invalid type: integer `48000`, expected a rate such as \"48k\"");
}

}  // namespace
