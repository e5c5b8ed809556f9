// TOML records: file-order errors with their exact texts, defaults, enums, and the ordered writer.
#include <gtest/gtest.h>

#include <functional>

#include "velsor/core/toml.hpp"

namespace {

// Region and the plain structs after it hold no parsing code. The EnumInfo, RecordInfo,
// VariantInfo and TomlCodec specialisations below tie their members to TOML keys, and read,
// read_node and write work from those. The tests then feed text in and compare members or exact
// error texts, so a changed default, key or declared order shows up in the expected strings too.
enum class Region { intl, beijing };

struct Output {
  std::string output;
  std::string target_language;
};

// The member initialisers are the values a missing key leaves in place, so a [venue] table that
// gives only provider still ends up with voice "Tina".
struct Venue {
  std::string input = "default";
  std::string provider = "doubao";
  bool multi_output = false;
  std::vector<Output> additional_outputs;
  std::string voice = "Tina";
};

// Clamped into 0–100 from any integer.
struct Percent {
  std::uint32_t value = 100;
};

// The beijing initialiser does not stand in for a missing key, since region is required when read.
// It shows only in a Scope{} built in code, such as the second receipt of sample().
struct Scope {
  Region region = Region::beijing;
  std::string workspace_id;
};
struct VoiceReady {
  std::string voice_id;
};
// An alternative with no members is a unit variant: it is written as the bare string "Pending" and
// may be read from a string or from a one-key table holding an empty table.
struct Pending {};
struct Rejected {};
using Outcome = std::variant<Pending, Rejected, VoiceReady>;

// created_at tells "not given" apart from a number: nullopt leaves the key out of the written
// text, and a literal 0 is refused on reading.
struct Receipt {
  std::string attempt_id;
  Scope scope;
  Outcome outcome;
  bool account_changed = false;
  std::optional<std::uint64_t> created_at;
};

// The two volumes treat bad numbers differently. speaker_volume goes through the Percent codec and
// is pulled into range, while monitor_volume is a plain u8, for which 256 or -1 is an error.
struct Settings {
  Venue venue;
  std::string direction = "zh-en";
  std::optional<Scope> qwen_scope;
  Percent speaker_volume;
  std::uint8_t monitor_volume = 15;
  std::vector<Receipt> receipts;
  bool dark_mode = false;
};

}  // namespace

// The language wants a specialisation declared before anything instantiates the template for that
// type, so these stand ahead of the first read<Settings>. The order of the pairs is also the order
// in which the "unknown variant" message lists the names.
template <>
struct velsor::EnumInfo<Region> {
  static constexpr std::array values = {std::pair{Region::intl, std::string_view{"intl"}},
                                        std::pair{Region::beijing, std::string_view{"beijing"}}};
};
// Both keys are required. When a table lacks both, as in additional_outputs = [{}], the error
// names output, the first one declared.
template <>
struct velsor::RecordInfo<Output> {
  static constexpr std::string_view name = "Output";
  static constexpr auto fields = std::tuple{required("output", &Output::output),
                                            required("target_language", &Output::target_language)};
};
template <>
struct velsor::RecordInfo<Venue> {
  static constexpr std::string_view name = "Venue";
  static constexpr auto fields = std::tuple{
      defaulted("input", &Venue::input),
      defaulted("provider", &Venue::provider),
      defaulted("multi_output", &Venue::multi_output),
      defaulted("additional_outputs", &Venue::additional_outputs),
      defaulted("voice", &Venue::voice),
  };
};
// Percent has its own codec in place of a RecordInfo, so in TOML it is a bare integer, not a table
// with a value key.
template <>
struct velsor::toml::TomlCodec<Percent> {
  // The clamp is done on the signed 64-bit number, before the narrowing cast. Cast first, -5 would
  // become 4294967291 and clamp to 100; done this way it gives 0.
  static velsor::Result<Percent> read(const Node& node) {
    // Only the kind of node can fail here. A float such as 55.5 is refused, not rounded, and a
    // quoted "80" is not converted.
    if (node.kind != Node::Kind::integer)
      return velsor::fail("invalid type: " + describe(node) + ", expected u32");
    return Percent{static_cast<std::uint32_t>(std::clamp<std::int64_t>(node.integer, 0, 100))};
  }
  // The kind must be set along with the number, because read looks at the kind before it uses
  // integer.
  static Node write(const Percent& p) {
    Node n;
    n.kind = Node::Kind::integer;
    n.integer = p.value;
    return n;
  }
};
template <>
struct velsor::RecordInfo<Scope> {
  static constexpr std::string_view name = "Scope";
  static constexpr auto fields = std::tuple{required("region", &Scope::region),
                                            required("workspace_id", &Scope::workspace_id)};
};
// The tag used in a document comes from VariantInfo<Outcome>, not from this name: the table key is
// QwenReady, even though the record calls itself Ready.
template <>
struct velsor::RecordInfo<VoiceReady> {
  static constexpr std::string_view name = "Ready";
  static constexpr auto fields = std::tuple{required("voice_id", &VoiceReady::voice_id)};
};
// Names pair with the alternatives of Outcome by position: index 2 is VoiceReady, hence
// "QwenReady". Reordering the variant without reordering this list would attach tags to the wrong
// alternatives.
template <>
struct velsor::VariantInfo<Outcome> {
  static constexpr std::array<std::string_view, 3> names = {"Pending", "Rejected", "QwenReady"};
};
// nonzero() adds a check on the value, not on its presence: created_at = 0 is an error, while
// leaving the key out gives nullopt.
template <>
struct velsor::RecordInfo<Receipt> {
  static constexpr std::string_view name = "Receipt";
  static constexpr auto fields = std::tuple{
      required("attempt_id", &Receipt::attempt_id),
      required("scope", &Receipt::scope),
      required("outcome", &Receipt::outcome),
      defaulted("account_changed", &Receipt::account_changed),
      optional("created_at", &Receipt::created_at).nonzero(),
  };
};
// No field is required at this level, which is why an empty document reads as a complete Settings.
template <>
struct velsor::RecordInfo<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::tuple{
      defaulted("venue", &Settings::venue),
      defaulted("direction", &Settings::direction),
      optional("qwen_scope", &Settings::qwen_scope),
      defaulted("speaker_volume", &Settings::speaker_volume),
      defaulted("monitor_volume", &Settings::monitor_volume),
      defaulted("receipts", &Settings::receipts),
      defaulted("dark_mode", &Settings::dark_mode),
  };
};

namespace {

// Returns the error text of a document that must not read. If it does read, the expectation
// records a failure and "(read)" is returned, so error() is not called on a result that holds a
// value and the caller's comparison fails visibly.
std::string error_of(std::string_view doc) {
  auto r = velsor::toml::read<Settings>(doc);
  EXPECT_FALSE(r.has_value()) << doc;
  return r ? std::string("(read)") : r.error();
}

TEST(Toml, EmptyDocumentGivesDefaults) {
  auto s = velsor::toml::read<Settings>("");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->venue.input, "default");
  EXPECT_EQ(s->venue.voice, "Tina");
  EXPECT_EQ(s->direction, "zh-en");
  EXPECT_FALSE(s->qwen_scope);
  EXPECT_EQ(s->speaker_volume.value, 100u);
  EXPECT_EQ(s->monitor_volume, 15u);
}

// Unknown keys are met at three depths: made_up at the root, extra inside venue and note inside an
// array element. Each must be skipped without disturbing the known keys beside it.
TEST(Toml, PartialTablesKeepFieldDefaultsAndSkipUnknownKeys) {
  auto s = velsor::toml::read<Settings>(R"(
made_up = true
[venue]
provider = "qwen"
extra = [1, 2]
[[venue.additional_outputs]]
output = "uid:a"
target_language = "ja"
note = "skipped"
)");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->venue.provider, "qwen");
  EXPECT_EQ(s->venue.voice, "Tina");
  ASSERT_EQ(s->venue.additional_outputs.size(), 1u);
  EXPECT_EQ(s->venue.additional_outputs[0].target_language, "ja");
}

// Parsing and decoding are run apart here: parse yields nodes, whose inline_table flag remembers
// the spelling, and read_node must produce the same record whichever way the flag stands.
TEST(Toml, InlineAndStandardTablesReadAlike) {
  auto standard = velsor::toml::parse("[qwen_scope]\nregion = \"intl\"\nworkspace_id = \"w\"\n");
  auto inline_ = velsor::toml::parse("qwen_scope = { region = \"intl\", workspace_id = \"w\" }\n");
  ASSERT_TRUE(standard && inline_);
  EXPECT_FALSE(standard->find("qwen_scope")->inline_table);
  EXPECT_TRUE(inline_->find("qwen_scope")->inline_table);
  // The pointers refer to the nodes held inside the two results, so both results have to outlive
  // the loop.
  for (const auto* doc : {&*standard, &*inline_}) {
    auto s = velsor::toml::read_node<Settings>(*doc);
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(s->qwen_scope);
    EXPECT_EQ(s->qwen_scope->region, Region::intl);
  }
}

// Two families of message are told apart: "invalid type" when the kind of node is wrong, as for
// 1.5 in a u8, and "invalid value" when the kind fits but the number does not, as for 256.
TEST(Toml, ErrorTexts) {
  struct Case {
    std::string_view doc;
    std::string_view error;
  };
  // An enum written as a table must hold exactly one key, so {} fails with 0 elements and intl
  // beside beijing fails with more than 1. The receipts case also lacks scope and outcome, yet
  // reports the zero, because missing keys are noticed only at the end of the table.
  const Case cases[] = {
      {"dark_mode = \"true\"", "invalid type: string \"true\", expected a boolean"},
      {"direction = 5", "invalid type: integer `5`, expected a string"},
      {"monitor_volume = 256", "invalid value: integer `256`, expected u8"},
      {"monitor_volume = -1", "invalid value: integer `-1`, expected u8"},
      {"monitor_volume = 1.5", "invalid type: floating point `1.5`, expected u8"},
      {"speaker_volume = 55.5", "invalid type: floating point `55.5`, expected u32"},
      {"speaker_volume = \"80\"", "invalid type: string \"80\", expected u32"},
      {"venue = \"x\"", "invalid type: string \"x\", expected struct Venue"},
      {"venue = { additional_outputs = [{ output = \"a\" }] }", "missing field `target_language`"},
      {"venue = { additional_outputs = [{}] }", "missing field `output`"},
      {"venue = { additional_outputs = {} }", "invalid type: map, expected a sequence"},
      {"qwen_scope = { workspace_id = \"w\" }", "missing field `region`"},
      {"qwen_scope = { region = \"Intl\", workspace_id = \"w\" }",
       "unknown variant `Intl`, expected `intl` or `beijing`"},
      {"qwen_scope = { region = {}, workspace_id = \"w\" }",
       "wanted exactly 1 element, found 0 elements"},
      {"qwen_scope = { region = { intl = {}, beijing = {} }, workspace_id = \"w\" }",
       "wanted exactly 1 element, more than 1 element"},
      {"qwen_scope = { region = 1, workspace_id = \"w\" }", "wanted string or table"},
      {"qwen_scope = { region = { intl = { a = 1 } }, workspace_id = \"w\" }",
       "expected empty table"},
      {"qwen_scope = { region = { intl = [1] }, workspace_id = \"w\" }", "expected empty table"},
      // A scalar where the empty table belongs is no table at all, and says what it is.
      {"qwen_scope = { region = { intl = 1 }, workspace_id = \"w\" }",
       "invalid type: integer `1`, expected a table"},
      {"qwen_scope = { region = { intl = \"x\" }, workspace_id = \"w\" }",
       "invalid type: string \"x\", expected a table"},
      {"qwen_scope = { region = { intl = true }, workspace_id = \"w\" }",
       "invalid type: boolean `true`, expected a table"},
      {"[[receipts]]\nattempt_id = \"a\"\ncreated_at = 0",
       "invalid value: integer `0`, expected a nonzero u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.doc), c.error) << c.doc;
}

TEST(Toml, FirstErrorInFileOrder) {
  // toml++ keeps keys sorted; the reader must still report the error that stands first.
  EXPECT_EQ(error_of("monitor_volume = 300\ndark_mode = 1\n"),
            "invalid value: integer `300`, expected u8");
  // Swapping the two keys rules out a reader that goes by declared order: monitor_volume is
  // declared before dark_mode, so such a reader would pass the check above but fail this one.
  EXPECT_EQ(error_of("dark_mode = 1\nmonitor_volume = 300\n"),
            "invalid type: integer `1`, expected a boolean");
  // A value error in file order beats a missing key, which is noticed at the end of its table.
  EXPECT_EQ(error_of("qwen_scope = { workspace_id = 1 }"),
            "invalid type: integer `1`, expected a string");
}

// Covers the three ways through the Percent codec: below the range, above it and inside it. All
// must read successfully, since an out-of-range integer is not an error for this field.
TEST(Toml, CustomCodecClamps) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"speaker_volume = -5", 0}, {"speaker_volume = 4000", 100}, {"speaker_volume = 55", 55}};
  for (const auto& [doc, value] : cases) {
    auto s = velsor::toml::read<Settings>(doc);
    ASSERT_TRUE(s) << doc;
    EXPECT_EQ(s->speaker_volume.value, value) << doc;
  }
}

// The lambda wraps each outcome text in a receipt whose other required keys are present, so a
// failure can come only from the outcome itself.
TEST(Toml, TaggedVariants) {
  const auto receipt = [](std::string_view outcome) {
    return std::string(
               "[[receipts]]\nattempt_id = \"a\"\nscope = { region = \"beijing\", workspace_id = "
               "\"\" }\noutcome = ") +
           std::string(outcome) + "\n";
  };
  // A set index means the text must read as that alternative; nullopt means it must fail with
  // exactly the given error.
  struct Case {
    std::string_view outcome;
    std::optional<std::size_t> index;
    std::string_view error;
  };
  // A unit alternative may be a string or a table, but one with fields needs its table: the bare
  // string "QwenReady" is refused because it has nowhere to carry voice_id.
  const Case cases[] = {
      {"\"Pending\"", 0, ""},
      {"{ Rejected = {} }", 1, ""},
      {"{ QwenReady = { voice_id = \"v\" } }", 2, ""},
      {"{ Rejected = { a = 1 } }", std::nullopt, "expected empty table"},
      {"\"QwenReady\"", std::nullopt, "invalid type: unit variant, expected struct variant"},
      {"{ QwenReady = { id = \"v\" } }", std::nullopt, "missing field `voice_id`"},
      {"\"Done\"",
       std::nullopt,
       "unknown variant `Done`, expected one of `Pending`, `Rejected`, `QwenReady`"},
      {"{}", std::nullopt, "wanted exactly 1 element, found 0 elements"},
      {"[]", std::nullopt, "wanted string or table"},
  };
  for (const auto& c : cases) {
    auto s = velsor::toml::read<Settings>(receipt(c.outcome));
    if (c.index) {
      ASSERT_TRUE(s) << c.outcome << ": " << s.error();
      EXPECT_EQ(s->receipts.at(0).outcome.index(), *c.index);
    } else {
      ASSERT_FALSE(s) << c.outcome;
      EXPECT_EQ(s.error(), c.error) << c.outcome;
    }
  }
}

// Faults in the TOML syntax itself also come back as a failed result. Of the message only the
// position is checked, so the rest of its wording may change without breaking this test.
TEST(Toml, MalformedDocumentsAndRepeatedKeys) {
  EXPECT_FALSE(velsor::toml::read<Settings>("dark_mode = true\ndark_mode = false\n"));
  EXPECT_FALSE(velsor::toml::read<Settings>("dark_mode = "));
  auto r = velsor::toml::read<Settings>("[venue\n");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("line 1"), std::string::npos) << r.error();
}

// Shared by the layout and round-trip tests, so any edit here changes the expected text below. It
// holds a quote and the control character 0x7F, which need escaping, a created_at wider than 32
// bits, and a receipt without created_at.
Settings sample() {
  Settings s;
  s.venue.additional_outputs = {Output{"uid:\"b\"", "ja"}, Output{"", "ko"}};
  s.direction = "ja->ko";
  s.receipts = {
      Receipt{"id-1", Scope{Region::intl, "w"}, VoiceReady{"v\x7F"}, true, 1700000000000u},
      Receipt{"id-2", Scope{}, Pending{}, false, std::nullopt}};
  return s;
}

// venue is declared first but written after dark_mode, because in TOML a plain key that follows a
// [venue] header would belong to venue. The same rule moves receipts.scope behind created_at. The
// outcome stays among the values since it is written inline, and the unset qwen_scope leaves no
// trace.
TEST(TomlWrite, KeysInDeclaredOrderWithSectionsAfterValues) {
  auto text = velsor::toml::write(sample());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "direction = \"ja->ko\"\n"
            "speaker_volume = 100\n"
            "monitor_volume = 15\n"
            "dark_mode = false\n"
            "\n"
            "[venue]\n"
            "input = \"default\"\n"
            "provider = \"doubao\"\n"
            "multi_output = false\n"
            "voice = \"Tina\"\n"
            "\n"
            "[[venue.additional_outputs]]\n"
            "output = \"uid:\\\"b\\\"\"\n"
            "target_language = \"ja\"\n"
            "\n"
            "[[venue.additional_outputs]]\n"
            "output = \"\"\n"
            "target_language = \"ko\"\n"
            "\n"
            "[[receipts]]\n"
            "attempt_id = \"id-1\"\n"
            "outcome = { QwenReady = { voice_id = \"v\\u007F\" } }\n"
            "account_changed = true\n"
            "created_at = 1700000000000\n"
            "\n"
            "[receipts.scope]\n"
            "region = \"intl\"\n"
            "workspace_id = \"w\"\n"
            "\n"
            "[[receipts]]\n"
            "attempt_id = \"id-2\"\n"
            "outcome = \"Pending\"\n"
            "account_changed = false\n"
            "\n"
            "[receipts.scope]\n"
            "region = \"beijing\"\n"
            "workspace_id = \"\"\n");
}

TEST(TomlWrite, RoundTripAndEqualRecordsGiveEqualText) {
  auto text = velsor::toml::write(sample());
  ASSERT_TRUE(text);
  auto back = velsor::toml::read<Settings>(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->receipts.at(0).created_at, 1700000000000u);
  EXPECT_EQ(std::get<VoiceReady>(back->receipts.at(0).outcome).voice_id, "v\x7F");
  EXPECT_EQ(back->venue.additional_outputs.at(0).output, "uid:\"b\"");
  EXPECT_EQ(*velsor::toml::write(*back), *text);
}

// TOML integers are signed 64-bit, up to 9223372036854775807. The value here is the largest
// unsigned one and would turn into -1 if simply cast, so write must return an error.
TEST(TomlWrite, RefusesUnsignedBeyondTomlIntegers) {
  Settings s;
  s.receipts = {Receipt{"a", Scope{}, Pending{}, false, 18446744073709551615u}};
  EXPECT_FALSE(velsor::toml::write(s));
}

}  // namespace

// ---- Positional forms, strict variant payloads, clamps and the dotted-key layout ------------

namespace {

enum class Phase { idle, busy };

// A variant payload that refuses keys it does not declare and may be given positionally.
struct Take {
  std::string id;
  bool operator==(const Take&) const = default;
};
// Even an empty alternative needs operator==, because comparing two std::variant values requires
// it of every alternative, and Deck's own comparison includes claim.
struct Hold {
  bool operator==(const Hold&) const = default;
};
using Claim = std::variant<Hold, Take>;

// The positional form follows the declared order of the fields, so ["a", 5, true] fills name,
// at_ms and approved. Reordering the fields would change the meaning of such arrays.
struct Clip {
  std::string name;
  std::optional<std::uint64_t> at_ms;
  bool approved = false;
  bool operator==(const Clip&) const = default;
};

struct Routes {
  std::string input;
  std::string output = "default";
  bool operator==(const Routes&) const = default;
};

// With its only field unset a Note has no key to write, which is the case where the dotted layout
// has to fall back to note = {}.
struct Note {
  std::optional<std::string> text;
  bool operator==(const Note&) const = default;
};

// Equality across all members lets a test compare a whole Deck at once, so a stray change to a
// member that the document never mentioned is caught as well.
struct Deck {
  std::uint32_t volume = 100;
  std::vector<Clip> clips;
  Phase phase = Phase::idle;
  Claim claim = Hold{};
  Routes routes;
  std::optional<Routes> spare;
  Note note;
  std::vector<Clip> more;
  bool operator==(const Deck&) const = default;
};

}  // namespace

template <>
struct velsor::EnumInfo<Phase> {
  // Lets an empty array stand for the empty payload, as in phase = { busy = [] }. Region does not
  // set this, and the same spelling is an error there.
  static constexpr bool empty_array_unit = true;
  static constexpr std::array values = {std::pair{Phase::idle, std::string_view{"idle"}},
                                        std::pair{Phase::busy, std::string_view{"busy"}}};
};
template <>
struct velsor::RecordInfo<Take> {
  static constexpr std::string_view name = "Take";
  // Refusal concerns named keys only. In the positional form, surplus elements are still ignored,
  // so [\"t\", 2] reads as Take{"t"}.
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{required("id", &Take::id)};
};
template <>
struct velsor::VariantInfo<Claim> {
  static constexpr std::array<std::string_view, 2> names = {"Hold", "Take"};
};
// Accepts arrays as Take does but does not refuse unknown keys, so an extra x = 1 in a clip table
// is skipped.
template <>
struct velsor::RecordInfo<Clip> {
  static constexpr std::string_view name = "Clip";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{required("name", &Clip::name),
                                            optional("at_ms", &Clip::at_ms),
                                            defaulted("approved", &Clip::approved)};
};
template <>
struct velsor::RecordInfo<Routes> {
  static constexpr std::string_view name = "Routes";
  static constexpr auto fields =
      std::tuple{defaulted("input", &Routes::input), defaulted("output", &Routes::output)};
};
template <>
struct velsor::RecordInfo<Note> {
  static constexpr std::string_view name = "Note";
  static constexpr auto fields = std::tuple{optional("text", &Note::text)};
};
// clamp(0, 100) gives a plain u32 field what Percent needs a codec for: any integer is accepted
// and pulled into range, while other kinds are still errors.
template <>
struct velsor::RecordInfo<Deck> {
  static constexpr std::string_view name = "Deck";
  static constexpr auto fields = std::tuple{
      defaulted("volume", &Deck::volume).clamp(0, 100),
      defaulted("clips", &Deck::clips),
      defaulted("phase", &Deck::phase),
      defaulted("claim", &Deck::claim),
      defaulted("routes", &Deck::routes),
      optional("spare", &Deck::spare),
      defaulted("note", &Deck::note),
      defaulted("more", &Deck::more),
  };
};

namespace {

TEST(TomlRead, PositionalForms) {
  // An empty expect marks a case that must fail with error; otherwise the function edits a default
  // Deck into the expected one.
  struct Case {
    std::string_view doc;
    std::function<void(Deck&)> expect;  // applied to Deck{}
    std::string_view error;
  };
  const Case cases[] = {
      {"clips = [[\"a\", 5]]",
       [](Deck& d) {
         d.clips = {Clip{"a", 5, false}};
       },
       ""},
      {"clips = [[\"a\", 5, true, \"beyond the last field\"]]",
       [](Deck& d) {
         d.clips = {Clip{"a", 5, true}};
       },
       ""},
      // An optional field must be given; only a trailing defaulted one may be left off.
      {"clips = [[\"a\"]]", nullptr, "invalid length 1, expected struct Clip with 3 elements"},
      {"clips = [[]]", nullptr, "invalid length 0, expected struct Clip with 3 elements"},
      {"clips = [[\"a\", \"5\"]]", nullptr, "invalid type: string \"5\", expected u64"},
      {"claim = { Take = [\"t\", 2] }", [](Deck& d) { d.claim = Take{"t"}; }, ""},
      {"claim = { Take = [] }", nullptr, "invalid length 0, expected struct Take with 1 elements"},
      {"claim = { Take = 1 }", nullptr, "invalid type: integer `1`, expected struct variant Take"},
      // Records without the positional form keep refusing arrays.
      {"routes = [\"a\", \"b\"]", nullptr, "invalid type: sequence, expected struct Routes"},
  };
  for (const auto& c : cases) {
    auto d = velsor::toml::read<Deck>(c.doc);
    if (c.expect) {
      ASSERT_TRUE(d) << c.doc << ": " << d.error();
      // Starts from defaults, so each case states only what its document changes and the
      // comparison covers everything else.
      Deck expected;
      c.expect(expected);
      EXPECT_EQ(*d, expected) << c.doc;
    } else {
      ASSERT_FALSE(d) << c.doc;
      EXPECT_EQ(d.error(), c.error) << c.doc;
    }
  }
}

TEST(TomlRead, StrictVariantPayloadsLenientRecords) {
  EXPECT_EQ(velsor::toml::read<Deck>("claim = { Take = { id = \"t\", x = 1 } }").error(),
            "unknown field `x`, expected `id`");
  // The unknown key is met before the missing one is noticed.
  EXPECT_EQ(velsor::toml::read<Deck>("claim = { Take = { x = 1 } }").error(),
            "unknown field `x`, expected `id`");
  // The same kind of stray key that Take refuses is skipped in a clip and in routes.
  auto lenient =
      velsor::toml::read<Deck>("[[clips]]\nname = \"a\"\nat_ms = 1\nx = 1\n[routes]\ny = 2\n");
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ(lenient->clips, (std::vector<Clip>{{"a", 1, false}}));
}

// Even where the empty array is allowed, a non-empty one such as [1] is refused. The last check
// goes through Settings to reach Region, which lacks the setting.
TEST(TomlRead, EmptyArrayUnitOnlyWhereDeclared) {
  auto busy = velsor::toml::read<Deck>("phase = { busy = [] }");
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_EQ(busy->phase, Phase::busy);
  EXPECT_EQ(velsor::toml::read<Deck>("[phase]\nidle = {}").value().phase, Phase::idle);
  EXPECT_EQ(velsor::toml::read<Deck>("phase = { busy = [1] }").error(), "expected empty table");
  EXPECT_EQ(error_of("qwen_scope = { region = { intl = [] }, workspace_id = \"w\" }"),
            "expected empty table");
}

// 9223372036854775807 is the largest TOML integer and far beyond u32; it must clamp to 100 and not
// fail the u32 range check first.
TEST(TomlRead, ClampedFieldTakesAnyInteger) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {{"volume = -5", 0},
                                                              {"volume = 4000", 100},
                                                              {"volume = 9223372036854775807", 100},
                                                              {"volume = 40", 40}};
  for (const auto& [doc, volume] : cases) {
    auto d = velsor::toml::read<Deck>(doc);
    ASSERT_TRUE(d) << doc;
    EXPECT_EQ(d->volume, volume) << doc;
  }
  EXPECT_EQ(velsor::toml::read<Deck>("volume = 55.5").error(),
            "invalid type: floating point `55.5`, expected u32");
  EXPECT_EQ(velsor::toml::read<Deck>("volume = \"80\"").error(),
            "invalid type: string \"80\", expected u32");
}

TEST(TomlRead, TwoErrorsReportTheOneFirstInTheFile) {
  // Declared order is volume, clips, phase; the file gives phase first.
  EXPECT_EQ(velsor::toml::read<Deck>("phase = \"asleep\"\nvolume = 1.5\n").error(),
            "unknown variant `asleep`, expected `idle` or `busy`");
  // This document holds three errors. The -1 stands first; the clip's missing name is noticed only
  // at the end of its table, and phase = 3 comes later still.
  EXPECT_EQ(velsor::toml::read<Deck>("clips = [{ at_ms = -1 }]\nphase = 3\n").error(),
            "invalid value: integer `-1`, expected u64");
}

// Without section headers, no key can fall into the wrong table, so every key keeps its declared
// place: routes becomes two dotted lines between claim and note. The array of clips is written
// inline, one per line, and unset optionals (at_ms of "b", and spare) are left out.
TEST(TomlWrite, DottedKeysKeepEveryKeyInDeclaredOrder) {
  Deck d;
  d.volume = 40;
  d.clips = {Clip{"a \"x\"", 5, false}, Clip{"b", std::nullopt, true}};
  d.phase = Phase::busy;
  d.claim = Take{"t"};
  d.routes.input = "uid:1";
  auto text = velsor::toml::write(d, velsor::toml::Layout::dotted_keys);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "volume = 40\n"
            "clips = [\n"
            "  { name = \"a \\\"x\\\"\", at_ms = 5, approved = false },\n"
            "  { name = \"b\", approved = true },\n"
            "]\n"
            "phase = \"busy\"\n"
            "claim = { Take = { id = \"t\" } }\n"
            "routes.input = \"uid:1\"\n"
            "routes.output = \"default\"\n"
            "note = {}\n"
            "more = []\n");
  auto back = velsor::toml::read<Deck>(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
  // Once set, spare must appear directly after routes, where it is declared. The search text runs
  // across the line breaks, so it also proves that nothing stands between them.
  d.spare = Routes{};
  EXPECT_NE(velsor::toml::write(d, velsor::toml::Layout::dotted_keys)
                ->find("routes.output = \"default\"\nspare.input = \"\"\nspare.output"),
            std::string::npos);
}

}  // namespace
