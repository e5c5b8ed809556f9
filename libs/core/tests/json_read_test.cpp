// Strict reading of declared records: the wire rules, tagged variants, unit enums and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "velsor/core/json.hpp"

namespace {

using velsor::json::ErrorKind;

// ---- A small control-wire vocabulary, declared once for reading and writing ----------------

struct OpaqueId {
  // The rules for an ID sit in TextInfo::parse below and not in this type, so code that fills
  // value directly bypasses them.
  std::string value;
};

// The names on the wire come from EnumInfo below, so renaming an enumerator leaves the JSON as it
// was.
enum class Direction { speak, listen };

struct RunIdentity {
  OpaqueId run_id;
  // The default of 0 is itself refused on reading, since the field is declared nonzero.
  std::uint64_t generation = 0;
};

struct Identity {
  RunIdentity run;
  OpaqueId runtime_instance_id;
  OpaqueId client_instance_id;
};

struct RangeWire {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Puts an enum, a nested record, a u32, an optional and a list of u8 in one record, so tests can
// vary one and keep the rest valid.
struct Delivery {
  Direction direction = Direction::speak;
  RangeWire range;
  std::uint32_t rate_hz = 0;
  std::optional<std::string> note;
  std::vector<std::uint8_t> levels;
};

// Tagged by "type": two variants with fields, one unit variant.
struct Heartbeat {
  std::uint64_t nonce = 0;
};
struct Bound {
  Identity identity;
  std::uint64_t control_epoch = 0;
};
// Has no fields and no RecordInfo, and its JSON object may hold any other keys beside the tag.
struct Ping {};
using ServerFrame = std::variant<Heartbeat, Bound, Ping>;

// An account reply: unknown keys skipped.
struct ServerError {
  std::string code;
  std::string message;
};

// Defaults, optional values and null.
struct Profile {
  std::string name;
  // Stands when the key is absent. An explicit null is an error and doesn't select the default.
  std::uint32_t api_version = 1;
  std::optional<std::int64_t> reserved;
  bool verified = false;
};

// A measurement held as a double.
struct Reading {
  // No case in the tests expects -1, so a reader that left the member untouched would be noticed.
  double value = -1;
};

// Levels clamped from any integer.
struct Mixer {
  std::uint32_t volume = 100;
  // Unsigned although its clamp range starts at -10. The test for trim depends on this: a value
  // clamped to -10 must still be fitted to the member, which gives 0.
  std::optional<std::uint8_t> trim;
};

}  // namespace

// Lets an OpaqueId travel as a plain JSON string: parse checks and wraps the text, and text
// returns it.
template <>
struct velsor::TextInfo<OpaqueId> {
  static velsor::Result<OpaqueId> parse(std::string_view s) {
    const auto alnum = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    // The test for empty input must come before s[0]. The first character has to be a letter or
    // digit, so `_abc` fails although an underscore is fine later on, as in `A1.b_c-d`.
    bool ok = !s.empty() && s.size() <= 96 && alnum(s[0]);
    // Once false, ok stays false. Bytes of non-ASCII characters match no range, so accented
    // letters are refused.
    for (char c : s) ok = ok && (alnum(c) || c == '.' || c == '_' || c == '-');
    if (!ok) return velsor::fail("invalid opaque session-media ID");
    return OpaqueId{std::string(s)};
  }
  static std::string text(const OpaqueId& id) { return id.value; }
};

// Names are matched exactly, so `Speak` is not `speak`. The array order is also the order in which
// an error message lists them.
template <>
struct velsor::EnumInfo<Direction> {
  static constexpr std::string_view name = "Direction";
  static constexpr std::array values = {std::pair{Direction::speak, std::string_view{"speak"}},
                                        std::pair{Direction::listen, std::string_view{"listen"}}};
};

// Input keys may come in any order, but the order here decides which missing field is named first.
// nonzero adds a rule on top of the type: 0 fits a u64 and is still refused.
template <>
struct velsor::RecordInfo<RunIdentity> {
  static constexpr std::string_view name = "RunIdentity";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("run_id", &RunIdentity::run_id),
      required("generation", &RunIdentity::generation).nonzero(),
  };
};

// The unknown-field message lists the fields in this order, so moving one changes text that the
// tests compare.
template <>
struct velsor::RecordInfo<Identity> {
  static constexpr std::string_view name = "Identity";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("run", &Identity::run),
      required("runtime_instance_id", &Identity::runtime_instance_id),
      required("client_instance_id", &Identity::client_instance_id),
  };
};

template <>
struct velsor::RecordInfo<RangeWire> {
  static constexpr std::string_view name = "RangeWire";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("begin", &RangeWire::begin),
      required("end", &RangeWire::end),
  };
  // Runs on the finished record because it compares two fields. Equal ends are fine: 5 to 5 passes
  // as an empty range, while 6 to 5 is refused.
  static velsor::Result<void> check(const RangeWire& r) {
    if (r.begin > r.end) return velsor::fail("reversed sample range");
    return {};
  }
};

// The first three keys must be present. Without note the optional stays empty, and without levels
// the list does.
template <>
struct velsor::RecordInfo<Delivery> {
  static constexpr std::string_view name = "Delivery";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("direction", &Delivery::direction),
      required("range", &Delivery::range),
      required("rate_hz", &Delivery::rate_hz),
      optional("note", &Delivery::note),
      defaulted("levels", &Delivery::levels),
  };
};

// The tag is not declared here, yet `type` must not count as an unknown key of a heartbeat, while
// a real extra key is still refused.
template <>
struct velsor::RecordInfo<Heartbeat> {
  [[maybe_unused]] static constexpr std::string_view name = "Heartbeat";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{required("nonce", &Heartbeat::nonce)};
};

template <>
struct velsor::RecordInfo<Bound> {
  [[maybe_unused]] static constexpr std::string_view name = "Bound";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      required("identity", &Bound::identity),
      required("control_epoch", &Bound::control_epoch).nonzero(),
  };
};

// names goes by position with the alternatives of ServerFrame: heartbeat is 0, bound is 1 and ping
// is 2. Reordering one list without the other would read messages into the wrong type.
template <>
struct velsor::VariantInfo<ServerFrame> {
  static constexpr std::string_view name = "ServerFrame";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 3> names = {"heartbeat", "bound", "ping"};
};

// Sets no unknown_keys, and the tests below show that such a record skips keys it doesn't know.
template <>
struct velsor::RecordInfo<ServerError> {
  static constexpr std::string_view name = "ServerError";
  static constexpr auto fields = std::tuple{
      required("code", &ServerError::code),
      required("message", &ServerError::message),
  };
};

// The three kinds of field differ on absence and null: required refuses both, defaulted accepts
// absence but not null, and optional accepts both.
template <>
struct velsor::RecordInfo<Profile> {
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields = std::tuple{
      required("name", &Profile::name),
      defaulted("api_version", &Profile::api_version),
      optional("reserved", &Profile::reserved),
      defaulted("verified", &Profile::verified),
  };
};

template <>
struct velsor::RecordInfo<Reading> {
  static constexpr std::string_view name = "Reading";
  static constexpr auto fields = std::tuple{required("value", &Reading::value)};
};

template <>
struct velsor::RecordInfo<Mixer> {
  // clamp pulls an integer into range instead of refusing it, so a volume of 4000 reads as 100 and
  // -5 as 0. Fractions and strings remain type errors.
  static constexpr std::string_view name = "Mixer";
  static constexpr auto fields = std::tuple{defaulted("volume", &Mixer::volume).clamp(0, 100),
                                            optional("trim", &Mixer::trim).clamp(-10, 10)};
};

namespace {

// If the read succeeds against expectation, EXPECT_FALSE has already failed the test; syntax is
// returned just so that the caller gets a value, since error() may not be used on a success.
template <class T>
ErrorKind kind_of(std::string_view json) {
  auto r = velsor::json::read<T>(json);
  EXPECT_FALSE(r.has_value()) << json;
  return r ? ErrorKind::syntax : r.error().kind;
}

// Companion to kind_of that compares wording. The text `(read)` stands for an unexpected success
// and matches no expected message.
template <class T>
std::string error_of(std::string_view json) {
  auto r = velsor::json::read<T>(json);
  EXPECT_FALSE(r.has_value()) << json;
  return r ? std::string("(read)") : r.error().message;
}

// The third text places all four JSON whitespace characters, space, tab, carriage return and line
// feed, around the tokens.
TEST(JsonRead, KeysInAnyOrderReadTheSame) {
  for (std::string_view text : {R"({"run_id":"r1","generation":1})",
                                R"({"generation":1,"run_id":"r1"})",
                                " \t{ \"generation\" : 1 , \"run_id\" : \"r1\" }\r\n "}) {
    auto r = velsor::json::read<RunIdentity>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(r->run_id.value, "r1");
    EXPECT_EQ(r->generation, 1u);
  }
}

// Draws the line between the two error kinds: an integer that doesn't fit is an invalid value,
// while any other token is an invalid type. `1.0` and `1e0` equal 1 but are written as floats, so
// they fall on the type side.
TEST(JsonRead, PositiveU64Generation) {
  struct Case {
    std::string_view generation;
    std::optional<ErrorKind> error;  // none: accepted
  };
  // 18446744073709551615 is 2^64 - 1, the largest u64. The next integer must be refused and not
  // wrap round to 0.
  const Case cases[] = {
      {"1", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"0", ErrorKind::invalid_value},
      {"18446744073709551616", ErrorKind::invalid_value},
      {"-1", ErrorKind::invalid_value},
      {"1.0", ErrorKind::invalid_type},
      {"1e0", ErrorKind::invalid_type},
      {"\"1\"", ErrorKind::invalid_type},
      {"null", ErrorKind::invalid_type},
      {"true", ErrorKind::invalid_type},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string(R"({"run_id":"r1","generation":)") + std::string(c.generation) + "}";
    auto r = velsor::json::read<RunIdentity>(text);
    if (!c.error) {
      EXPECT_TRUE(r) << text;
    } else {
      // ASSERT leaves the test at once, because the next line calls error(), which is valid only
      // on a failed result.
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().kind, *c.error) << text << ": " << r.error().message;
    }
  }
  // Only the nonzero rule says `a nonzero u64`. -1 and 2^64 already fail to fit the type, so their
  // messages say plain `u64`, and both quote the number digit for digit.
  EXPECT_EQ(error_of<RunIdentity>(R"({"run_id":"r1","generation":0})"),
            "invalid value: integer `0`, expected a nonzero u64");
  EXPECT_EQ(error_of<RunIdentity>(R"({"run_id":"r1","generation":-1})"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(error_of<RunIdentity>(R"({"run_id":"r1","generation":18446744073709551616})"),
            "invalid value: integer `18446744073709551616`, expected u64");
  EXPECT_EQ(error_of<RunIdentity>(R"({"run_id":"r1","generation":1.0})"),
            "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(error_of<RunIdentity>(R"({"run_id":"r1","generation":"1"})"),
            "invalid type: string \"1\", expected u64");
  EXPECT_EQ(error_of<RunIdentity>(R"({"run_id":"r1","generation":null})"),
            "invalid type: null, expected u64");
}

TEST(JsonRead, IntegerWidths) {
  // rate_hz is u32: the bound is exact, and a fraction is a type error even when whole.
  const auto delivery = [](std::string_view rate) {
    return std::string(R"({"direction":"speak","range":{"begin":0,"end":0},"rate_hz":)") +
           std::string(rate) + "}";
  };
  // 4294967295 is 2^32 - 1, the largest u32, so this pair of checks stands on either side of the
  // limit.
  EXPECT_TRUE(velsor::json::read<Delivery>(delivery("4294967295")));
  EXPECT_EQ(kind_of<Delivery>(delivery("4294967296")), ErrorKind::invalid_value);
  EXPECT_EQ(kind_of<Delivery>(delivery("48000.0")), ErrorKind::invalid_type);
  // u8 elements of a list.
  auto ok = velsor::json::read<Delivery>(
      R"({"direction":"speak","range":{"begin":0,"end":0},"rate_hz":1,"levels":[0,255]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->levels, (std::vector<std::uint8_t>{0, 255}));
  // 256 is one past the largest u8. The error names the element's type and not the list.
  EXPECT_EQ(error_of<Delivery>(
                R"({"direction":"speak","range":{"begin":0,"end":0},"rate_hz":1,"levels":[256]})"),
            "invalid value: integer `256`, expected u8");
}

TEST(JsonRead, OpaqueIdCheckRunsAsTheKeyIsRead) {
  // 96 is the longest ID that parse accepts, so these two strings test both sides of the length
  // limit.
  const std::string id96(96, 'a');
  const std::string id97(97, 'a');
  struct Case {
    std::string id;
    bool accepted;
  };
  const Case cases[] = {
      {id96, true},
      {"A1.b_c-d", true},
      {"9", true},
      {id97, false},
      {"", false},
      {"_abc", false},
      {"a b", false},
      {"a/b", false},
      {"caf\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"run_id":")" + c.id + R"(","generation":1})";
    auto r = velsor::json::read<RunIdentity>(text);
    EXPECT_EQ(r.has_value(), c.accepted) << c.id;
    if (!c.accepted && !r) {
      EXPECT_EQ(r.error().message, "invalid opaque session-media ID");
    }
  }
  // The check fires at its key, before a later problem in the same object.
  EXPECT_EQ(error_of<RunIdentity>(R"({"run_id":"_x","generation":0})"),
            "invalid opaque session-media ID");
}

// Unknown and duplicate keys are errors at the key itself, missing ones at the closing brace. The
// first two inputs contain every declared key, so nothing but the intended fault can be reported.
TEST(JsonRead, UnknownDuplicateAndMissingKeys) {
  const std::string run = R"({"run_id":"r1","generation":1})";
  EXPECT_EQ(
      error_of<Identity>(R"({"run":)" + run +
                         R"(,"runtime_instance_id":"a","client_instance_id":"b","extra":1})"),
      "unknown field `extra`, expected one of `run`, `runtime_instance_id`, `client_instance_id`");
  // The two `run` values are identical and the second is still refused, so there is no rule that
  // the last one wins.
  EXPECT_EQ(error_of<Identity>(R"({"run":)" + run + R"(,"run":)" + run +
                               R"(,"runtime_instance_id":"a","client_instance_id":"b"})"),
            "duplicate field `run`");
  // Missing keys are noticed at the end of the object; the first in declaration order is named.
  EXPECT_EQ(error_of<Identity>(R"({"client_instance_id":"b"})"), "missing field `run`");
  EXPECT_EQ(error_of<RunIdentity>(R"({"generation":1})"), "missing field `run_id`");
  // Keys are matched after unescaping and case-sensitively.
  EXPECT_TRUE(velsor::json::read<RunIdentity>(R"({"run\u005fid":"r1","generation":1})"));
  // `Run_id` fails as an unknown key when it is met, before the absence of `run_id` could be
  // noticed at the end.
  EXPECT_EQ(kind_of<RunIdentity>(R"({"Run_id":"r1","generation":1})"), ErrorKind::unknown_field);
}

TEST(JsonRead, SkippedUnknownKeysMustStillBeWellFormed) {
  auto r =
      velsor::json::read<ServerError>(R"({"code":"c","extra":{"a":[1,{"b":null}]},"message":"m"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, "c");
  EXPECT_EQ(r->message, "m");
  // An unknown key given twice is skipped both times; a declared one twice is refused.
  EXPECT_TRUE(velsor::json::read<ServerError>(R"({"x":1,"x":2,"code":"c","message":"m"})"));
  EXPECT_EQ(error_of<ServerError>(R"({"code":"c","code":"c","message":"m"})"),
            "duplicate field `code`");
  // Skipping a value still parses it: `[1,}` breaks the grammar inside `extra`, so the read fails
  // although no field wanted that value.
  EXPECT_EQ(kind_of<ServerError>(R"({"code":"c","extra":[1,},"message":"m"})"), ErrorKind::syntax);
  EXPECT_EQ(error_of<ServerError>(R"({"code":"c"})"), "missing field `message`");
  EXPECT_EQ(error_of<ServerError>(R"({"code":null,"message":"m"})"),
            "invalid type: null, expected a string");
}

TEST(JsonRead, DocumentFraming) {
  struct Case {
    std::string_view text;
    std::optional<ErrorKind> error;
  };
  // A text that stops early gives end_of_input, while a wrong character gives syntax. Form feed is
  // whitespace in C but not in JSON, so it counts as a trailing character. `[1,2] ` is good JSON
  // of the wrong shape, hence a type error.
  const Case cases[] = {
      {"{\"code\":\"c\",\"message\":\"m\"}\n", std::nullopt},
      {"{\"code\":\"c\",\"message\":\"m\"} \t\r\n", std::nullopt},
      {"{\"code\":\"c\",\"message\":\"m\"}{}", ErrorKind::trailing_characters},
      {"{\"code\":\"c\",\"message\":\"m\"} x", ErrorKind::trailing_characters},
      {"{\"code\":\"c\",\"message\":\"m\"}\f", ErrorKind::trailing_characters},
      {"", ErrorKind::end_of_input},
      {" \n ", ErrorKind::end_of_input},
      {"{\"code\":\"c\"", ErrorKind::end_of_input},
      {"{\"code\":'c'}", ErrorKind::syntax},
      {"{\"code\":\"c\",}", ErrorKind::syntax},
      {"[1,2] ", ErrorKind::invalid_type},
  };
  for (const auto& c : cases) {
    auto r = velsor::json::read<ServerError>(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind, *c.error) << c.text << ": " << r.error().message;
    }
  }
}

TEST(JsonRead, ProblemsAreReportedInTextOrder) {
  struct Case {
    std::string_view text;
    ErrorKind kind;
  };
  // What stands first in the text decides. In the second case `code` is a number and the array
  // after it is broken, and the number is what gets reported.
  const Case cases[] = {
      // A wrong type before the point where the text breaks off or goes bad is reported first.
      {R"({"code":1,"message":)", ErrorKind::invalid_type},
      {R"({"code":1,"extra":[1,}})", ErrorKind::invalid_type},
      {R"({"code":"c","message":7} x)", ErrorKind::invalid_type},
      {R"({"code":"c","code":"c","message":"m"}})", ErrorKind::duplicate_field},
      // … and a broken text before a wrong type.
      {R"({"extra":[1,},"code":1})", ErrorKind::syntax},
      {R"({"code":"c","message":"m"} x)", ErrorKind::trailing_characters},
      // A missing key is noticed at the end of its object, after the text is known to be whole.
      {R"({"code":"c")", ErrorKind::end_of_input},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of<ServerError>(c.text), c.kind) << c.text;
  // A tagged message is scanned whole before its variant's fields are read.
  EXPECT_EQ(kind_of<ServerFrame>(R"({"type":"heartbeat","nonce":"x",)"), ErrorKind::end_of_input);
  // The same message, now complete: the scan succeeds, and the wrong type of nonce comes to light.
  EXPECT_EQ(kind_of<ServerFrame>(R"({"type":"heartbeat","nonce":"x"})"), ErrorKind::invalid_type);
  // A unit enum given as an object that breaks off.
  EXPECT_EQ(kind_of<Delivery>(R"({"direction":{"speak":null,)"), ErrorKind::end_of_input);
  // Breaks off one step earlier, after the key and before its colon, and must give the same kind
  // of error.
  EXPECT_EQ(kind_of<Delivery>(R"({"direction":{"speak")"), ErrorKind::end_of_input);
}

// nested(3) builds `[[[]]]`. For 127 levels as_unknown_value makes 126 arrays inside the record's
// object, so the total is what the limit counts.
TEST(JsonRead, NestingLimitIs127Levels) {
  const auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  const auto as_unknown_value = [&](int levels) {
    // The record's own object is the first level.
    return R"({"code":"c","message":"m","deep":)" + nested(levels - 1) + "}";
  };
  EXPECT_TRUE(velsor::json::read<ServerError>(as_unknown_value(127)));
  EXPECT_EQ(kind_of<ServerError>(as_unknown_value(128)), ErrorKind::too_deep);
  // Here no object surrounds the arrays, so nested(127) reaches the limit by itself. Values that
  // are kept obey the same limit as values that are skipped.
  EXPECT_TRUE(velsor::json::read<velsor::json::Value>(nested(127)));
  EXPECT_EQ(kind_of<velsor::json::Value>(nested(128)), ErrorKind::too_deep);
}

TEST(JsonRead, NullAbsentAndDefault) {
  auto absent = velsor::json::read<Profile>(R"({"name":"n"})");
  ASSERT_TRUE(absent);
  // The 1 comes from the member initializer in Profile, as RecordInfo names no default value.
  EXPECT_EQ(absent->api_version, 1u);
  EXPECT_FALSE(absent->reserved);
  EXPECT_FALSE(absent->verified);

  auto null_optional = velsor::json::read<Profile>(R"({"name":"n","reserved":null})");
  ASSERT_TRUE(null_optional);
  EXPECT_FALSE(null_optional->reserved);

  auto given = velsor::json::read<Profile>(R"({"name":"n","reserved":-500,"api_version":4})");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->reserved, -500);
  EXPECT_EQ(given->api_version, 4u);

  // A key with a default still refuses null.
  EXPECT_EQ(kind_of<Profile>(R"({"name":"n","verified":null})"), ErrorKind::invalid_type);
  EXPECT_EQ(kind_of<Profile>(R"({"name":"n","verified":"true"})"), ErrorKind::invalid_type);
  // 9223372036854775808 is 2^63, one past the largest i64.
  EXPECT_EQ(error_of<Profile>(R"({"name":"n","reserved":9223372036854775808})"),
            "invalid value: integer `9223372036854775808`, expected i64");
  // -1 is an integer token, so this is a value that doesn't fit u32 and not a type error.
  EXPECT_EQ(kind_of<Profile>(R"({"name":"n","api_version":-1})"), ErrorKind::invalid_value);
}

TEST(JsonRead, RecordCheckAfterTheObject) {
  const auto range = [](std::string_view begin, std::string_view end) {
    return std::string(R"({"begin":)") + std::string(begin) + R"(,"end":)" + std::string(end) + "}";
  };
  EXPECT_TRUE(velsor::json::read<RangeWire>(range("5", "5")));
  EXPECT_TRUE(velsor::json::read<RangeWire>(range("0", "18446744073709551615")));
  EXPECT_EQ(error_of<RangeWire>(range("6", "5")), "reversed sample range");
  // -1 is refused while begin is being read, before the record's check has two values to compare.
  EXPECT_EQ(kind_of<RangeWire>(range("-1", "5")), ErrorKind::invalid_value);
}

TEST(JsonRead, UnitEnums) {
  const auto with_direction = [](std::string_view d) {
    return std::string(R"({"direction":)") + std::string(d) +
           R"(,"range":{"begin":0,"end":0},"rate_hz":1})";
  };
  struct Case {
    std::string_view direction;
    std::optional<Direction> read;
  };
  // A unit enum may be a string, or an object whose single key is the name and whose value is
  // null. Any other value, a second key or an empty object is refused, and so is a name in
  // different letter case.
  const Case cases[] = {
      {R"("speak")", Direction::speak},
      {R"({"speak":null})", Direction::speak},
      {R"("listen")", Direction::listen},
      {R"("Speak")", std::nullopt},
      {R"("SPEAK")", std::nullopt},
      {R"({"speak":1})", std::nullopt},
      {R"({"speak":null,"listen":null})", std::nullopt},
      {R"({})", std::nullopt},
      {"0", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = velsor::json::read<Delivery>(with_direction(c.direction));
    // An empty c.read means that the read should fail, so comparing the two has_value results
    // covers both outcomes.
    EXPECT_EQ(r.has_value(), c.read.has_value()) << c.direction;
    if (r && c.read) {
      EXPECT_EQ(r->direction, *c.read) << c.direction;
    }
  }
  // Two names are joined with `or`. A longer list is worded `expected one of`, as the variant
  // errors below show.
  EXPECT_EQ(error_of<Delivery>(with_direction(R"("Speak")")),
            "unknown variant `Speak`, expected `speak` or `listen`");
}

// The reader can't tell which fields apply until it finds the tag. With `type` last, everything
// before it must be kept and then read as a Bound, and all three positions must give the same
// result.
TEST(JsonRead, TaggedVariantTagAnywhere) {
  const std::string identity =
      R"({"run":{"run_id":"r1","generation":2},"runtime_instance_id":"rt","client_instance_id":"c"})";
  const std::string first = R"({"type":"bound","identity":)" + identity + R"(,"control_epoch":3})";
  const std::string last = R"({"identity":)" + identity + R"(,"control_epoch":3,"type":"bound"})";
  const std::string middle = R"({"identity":)" + identity + R"(,"type":"bound","control_epoch":3})";
  for (const auto& text : {first, last, middle}) {
    auto r = velsor::json::read<ServerFrame>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    // Index 1 is Bound, the alternative that VariantInfo names `bound`.
    ASSERT_EQ(r->index(), 1u);
    // Generation 2 and epoch 3 differ, so mixing up the two numbers would show.
    EXPECT_EQ(std::get<Bound>(*r).identity.run.generation, 2u);
    EXPECT_EQ(std::get<Bound>(*r).control_epoch, 3u);
  }
}

TEST(JsonRead, TaggedVariantErrors) {
  struct Case {
    std::string_view text;
    ErrorKind kind;
    std::string_view message;  // empty: not checked
  };
  // Although no RecordInfo declares it, the tag obeys the rules of a required field: absent, given
  // twice or of the wrong type, it is an error. A bare `"heartbeat"` is refused because the tagged
  // form needs an object, unlike a unit enum.
  const Case cases[] = {
      {R"({"type":"heartbeat"})", ErrorKind::missing_field, "missing field `nonce`"},
      {R"({"type":"heartbeat","nonce":null})", ErrorKind::invalid_type, ""},
      {R"({"type":"heartbeat","nonce":7.0})", ErrorKind::invalid_type, ""},
      {R"({"type":"heartbeat","nonce":-1})", ErrorKind::invalid_value, ""},
      {R"({"type":"heartbeat","nonce":1,"type":"heartbeat"})",
       ErrorKind::duplicate_field,
       "duplicate field `type`"},
      {R"({"nonce":1})", ErrorKind::missing_field, "missing field `type`"},
      {R"({"type":"Heartbeat","nonce":1})",
       ErrorKind::unknown_variant,
       "unknown variant `Heartbeat`, expected one of `heartbeat`, `bound`, `ping`"},
      {R"({"type":1,"nonce":1})", ErrorKind::invalid_type, ""},
      {R"({"type":"heartbeat","nonce":1,"extra":true})", ErrorKind::unknown_field, ""},
      {R"("heartbeat")", ErrorKind::invalid_type, ""},
  };
  for (const auto& c : cases) {
    auto r = velsor::json::read<ServerFrame>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text << ": " << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.text;
    }
  }
  // The tag is judged when met: an unknown tag wins over a bad field that stands before it.
  EXPECT_EQ(kind_of<ServerFrame>(R"({"nonce":"x","type":"nope"})"), ErrorKind::unknown_variant);
}

// A ping has no fields to compare keys with, so extra keys pass on both sides of the tag, while a
// heartbeat refuses them. The tag itself may still not appear twice.
TEST(JsonRead, UnitVariantIgnoresOtherKeys) {
  auto r = velsor::json::read<ServerFrame>(R"({"extra":[1,2],"type":"ping","more":{"a":null}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index(), 2u);
  EXPECT_EQ(kind_of<ServerFrame>(R"({"type":"ping","type":"ping"})"), ErrorKind::duplicate_field);
}

TEST(JsonRead, StringsAreUnescaped) {
  auto r =
      velsor::json::read<ServerError>(R"({"code":"a\"b\\c\n\u00e9\ud83d\ude00","message":""})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, "a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80");
  // The byte FF never occurs in valid UTF-8, so the string is refused as broken text.
  EXPECT_EQ(kind_of<ServerError>("{\"code\":\"\xFF\",\"message\":\"\"}"), ErrorKind::syntax);
  // This is an ordinary C++ literal, so the JSON string contains a real line feed, which JSON
  // allows only in escaped form.
  EXPECT_EQ(kind_of<ServerError>("{\"code\":\"a\nb\",\"message\":\"\"}"), ErrorKind::syntax);
}

TEST(JsonRead, ValueTreeKeepsNumbersExact) {
  auto r =
      velsor::json::read<velsor::json::Value>(R"({"b":[1,-2,18446744073709551615,0.1],"a":null})");
  ASSERT_TRUE(r);
  // The keys come back sorted, a before b, so a Value doesn't keep the order of the input. 2^64 -
  // 1 would change if it were held as a double, which has 53 bits of precision.
  EXPECT_EQ(velsor::json::to_json(*r), R"({"a":null,"b":[1,-2,18446744073709551615,0.1]})");
}

TEST(JsonRead, ClampedFieldsTakeAnyInteger) {
  // The last two numbers don't fit in 64 bits, so clamping has to work from the sign of the token
  // and can't rely on converting it first.
  const std::pair<std::string_view, std::uint32_t> volumes[] = {{"-5", 0},
                                                                {"4000", 100},
                                                                {"55", 55},
                                                                {"18446744073709551615", 100},
                                                                {"-99999999999999999999", 0},
                                                                {"99999999999999999999", 100}};
  for (const auto& [text, volume] : volumes) {
    auto r = velsor::json::read<Mixer>(std::string(R"({"volume":)") + std::string(text) + "}");
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->volume, volume) << text;
    // Clamping applies to a value that was given; an absent trim stays empty and isn't set to a
    // bound.
    EXPECT_FALSE(r->trim);
  }
  auto trimmed = velsor::json::read<Mixer>(R"({"trim":-300})");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->trim, std::uint8_t{0});  // clamped to -10, then the member's own width
  // 55.5 lies between 0 and 100 and is refused all the same, as clamping widens the range of
  // integers and not the accepted types.
  EXPECT_EQ(error_of<Mixer>(R"({"volume":55.5})"),
            "invalid type: floating point `55.5`, expected u32");
  EXPECT_EQ(error_of<Mixer>(R"({"volume":"80"})"), "invalid type: string \"80\", expected u32");
}

TEST(JsonRead, DoublesRoundToTheNearestDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  // This is 10^400 written out in digits, so the reader meets an integer token far beyond a
  // double's range and not an exponent.
  const std::string huge_integer = "1" + std::string(400, '0');
  struct Case {
    std::string text;
    double value;
  };
  // 18446744073709551616 is 2^64, which a double holds exactly. 5e-324 rounds to the smallest
  // positive double, whereas 1e-400 is so small that 0 is the nearest.
  const Case cases[] = {
      {"0.1", 0.1},
      {"-0.0", -0.0},
      {"-0", -0.0},
      {"0", 0.0},
      {"12", 12.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"5e-324", 5e-324},
      // Beyond the range of a double: the nearest double, never a made-up 0.
      {"1e400", inf},
      {"-1e400", -inf},
      {huge_integer, inf},
      {"-" + huge_integer, -inf},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"value":)" + c.text + "}";
    auto r = velsor::json::read<Reading>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(r->value, c.value) << text;
    // -0.0 and 0.0 compare equal, so the check above can't tell them apart; the sign bit can.
    EXPECT_EQ(std::signbit(r->value), std::signbit(c.value)) << text;
    // The same number must also be accepted as a whole document read into a Value; the stored
    // result isn't compared here.
    auto tree = velsor::json::read<velsor::json::Value>(c.text);
    ASSERT_TRUE(tree) << c.text;
  }
  // `-0` is still the integer 0 where an integer is expected.
  EXPECT_EQ(velsor::json::read<std::int64_t>("-0"), 0);
  // A floating target keeps the sign that the integer read above loses, although the token `-0`
  // has no fraction or exponent.
  auto negative_zero = velsor::json::read<float>("-0");
  ASSERT_TRUE(negative_zero);
  EXPECT_TRUE(std::signbit(*negative_zero));
  // The value tree holds an integer beyond 64 bits as the nearest double too.
  auto tree = velsor::json::read<velsor::json::Value>(huge_integer);
  ASSERT_TRUE(tree);
  // get_if returns null when the tree holds some other type, so the assertion has to come before
  // the dereference.
  const double* d = std::get_if<double>(&tree->storage());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(*d, inf);
}

}  // namespace
