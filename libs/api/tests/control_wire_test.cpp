// The control wire: identity records, output events and pages, input receipts, and the frames
// and messages of a managed run's two sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velsor/api/control_frames.hpp"
#include "velsor/api/meeting_messages.hpp"
#include "wire_fixtures.hpp"

namespace velsor::api {
namespace {

using json::ErrorKind;
using test::Case;
using test::expect_cases;
using test::kCaption;
using test::kDelivery;
using test::kIdentity;
using test::kRun;
using test::kScope;
using test::with;

// Turns json::read<T> into a callable object, so expect_cases can run a table against a record
// type in the same way as against decode_server_message or decode_stop_status.
template <class T>
auto reader() {
  return [](const std::string& text) { return json::read<T>(text); };
}

// The longest id that is accepted, 96 characters; together with the next constant it pins the
// length limit from both sides.
const std::string kId96(96, 'a');
const std::string kId97(97, 'a');

// ---- Identity records ----------------------------------------------------------------------

TEST(ControlIds, RunIdentityReadingRules) {
  // The generation runs from 1 to 18446744073709551615. Zero, negative numbers and the next number
  // up are invalid values, while 1.0 and 1e0 are an invalid type although they equal one: a
  // fraction or exponent makes the number floating point, and the message prints both as 1.0. With
  // both keys absent, run_id is the one reported.
  expect_cases(
      {
          {R"({"run_id":"r1","generation":1})", ""},
          {R"({"generation":1,"run_id":"r1"})", ""},
          {R"({"run_id":"r1","generation":18446744073709551615})", ""},
          {R"({"run_id":"r1","generation":0})",
           "invalid value: integer `0`, expected a nonzero u64"},
          {R"({"run_id":"r1","generation":18446744073709551616})",
           "invalid value: integer `18446744073709551616`, expected u64"},
          {R"({"run_id":"r1","generation":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"run_id":"r1","generation":1.0})",
           "invalid type: floating point `1.0`, expected u64"},
          {R"({"run_id":"r1","generation":1e0})",
           "invalid type: floating point `1.0`, expected u64"},
          {R"({"run_id":"r1","generation":"1"})", R"(invalid type: string "1", expected u64)"},
          {R"({"run_id":"r1","generation":null})", "invalid type: null, expected u64"},
          {R"({"run_id":"r1"})", "missing field `generation`"},
          {R"({})", "missing field `run_id`"},
          {R"({"run_id":"r1","generation":1,"generation":1})", "duplicate field `generation`"},
          {R"({"run_id":"r1","generation":1,"x":1})",
           "unknown field `x`, expected `run_id` or `generation`"},
          {R"({"run_id":null,"generation":1})", "invalid type: null, expected a string"},
          {R"(["r1",1])", "invalid type: sequence, expected struct RunIdentity"},
      },
      reader<RunIdentity>());
  auto a = json::read<RunIdentity>(R"({"run_id":"r1","generation":7})");
  auto b = json::read<RunIdentity>(R"({"generation":7,"run_id":"r1"})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->run_id.text(), "r1");
  EXPECT_EQ(a->generation, 7u);
}

TEST(ControlIds, OpaqueIdSyntax) {
  const std::string bad(kInvalidOpaqueId);
  // An id begins with a letter or digit and goes on with letters, digits, dot, underscore or
  // hyphen, up to 96 bytes. Punctuation may end an id, as in Z-, but not begin one. The slash, the
  // space and the accented letter, which is two UTF-8 bytes, are refused with the same message.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {kId96, ""},
      {kId97, bad},
      {"", bad},
      {"_a", bad},
      {"-a", bad},
      {".a", bad},
      {"a b", bad},
      {"a/b", bad},
      {"a\xc3\xa9", bad},
      {"A.b_c-9", ""},
      {"9", ""},
      {"a", ""},
      {"Z-", ""},
      {"a\\u0000b", bad},  // an escaped control character, unescaped before the check
  };
  std::vector<Case> cases;
  for (const auto& [id, error] : ids)
    cases.push_back({R"({"run_id":")" + id + R"(","generation":1})", error});
  expect_cases(cases, reader<RunIdentity>());

  // The check itself keeps the text unchanged, case included.
  auto id = parse_opaque_session_media_id("Run-1.x_Y");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->text(), "Run-1.x_Y");
  // Two ids that differ in the case of one letter stay different, so lower-casing an id would turn
  // it into another one.
  EXPECT_NE(*id, *parse_opaque_session_media_id("run-1.x_Y"));
}

TEST(ControlIds, IdentityAndScope) {
  // with() swaps one piece of a fixture's text for another, so a changed row differs from the
  // accepted text in one spot. The bad runtime instance id shows that the id syntax is enforced
  // while the enclosing record is read, without a separate check by the caller.
  expect_cases(
      {
          {kIdentity, ""},
          {with(kIdentity, R"("client_instance_id")", R"("x":1,"client_instance_id")"),
           "unknown field `x`, expected one of `run`, `runtime_instance_id`, "
           "`client_instance_id`"},
          {with(kIdentity,
                R"("runtime_instance_id")",
                R"("run":)" + kRun + R"(,"runtime_instance_id")"),
           "duplicate field `run`"},
          {R"({"client_instance_id":"c","runtime_instance_id":"r"})", "missing field `run`"},
          {with(kIdentity, "rt-1", "rt 1"), std::string(kInvalidOpaqueId)},
      },
      reader<Identity>());
  // The control epoch counts from 1. An unknown key is refused even when its value is null, so a
  // sender cannot add a key before the reader knows it.
  expect_cases(
      {
          {kScope, ""},
          {with(kScope, R"("control_epoch":1)", R"("control_epoch":0)"),
           "invalid value: integer `0`, expected a nonzero u64"},
          {with(kScope, R"("control_epoch":1)", R"("control_epoch":1,"extra":null)"),
           "unknown field `extra`, expected `identity` or `control_epoch`"},
      },
      reader<Scope>());
}

TEST(ControlIds, DirectionUnitEnum) {
  // A direction may be written as a bare string or as an object whose single key is the name, with
  // null as its value. The name is matched with its case. An object with no key or two keys gets a
  // message about the key count, while a number or null is refused as the wrong type.
  expect_cases(
      {
          {R"("speak")", ""},
          {R"("listen")", ""},
          {R"({"speak":null})", ""},
          {R"("Speak")", "unknown variant `Speak`, expected `speak` or `listen`"},
          {R"("SPEAK")", "unknown variant `SPEAK`, expected `speak` or `listen`"},
          {R"({"speak":1})", "invalid type: integer `1`, expected unit variant"},
          {R"({"speak":null,"listen":null})",
           "expected an object with exactly one key naming the variant"},
          {R"({})", "expected an object with exactly one key naming the variant"},
          {R"(1)", "invalid type: integer `1`, expected enum Direction"},
          {R"(null)", "invalid type: null, expected enum Direction"},
      },
      reader<Direction>());
  EXPECT_EQ(*json::read<Direction>(R"({"listen":null})"), Direction::Listen);
}

TEST(ControlIds, SampleRangeAndPcmRateChecks) {
  // A range may be empty but not reversed: 5 to 5 passes, 6 to 5 fails. The end may be the largest
  // 64-bit value, so a check that added one to it would wrap to 0 and refuse a valid range.
  EXPECT_TRUE(check_sample_range({5, 5}));
  EXPECT_TRUE(check_sample_range({0, UINT64_MAX}));
  ASSERT_FALSE(check_sample_range({6, 5}));
  EXPECT_EQ(check_sample_range({6, 5}).error(), kReversedSampleRange);
  for (std::uint32_t hz : {8000u, 48000u, 192000u}) {
    auto rate = CanonicalPcmRate::create(hz);
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->hz(), hz);
  }
  // One below the lower limit of 8000, one above the upper limit of 192000, plus zero and the
  // largest 32-bit number. For these, create() returns an error in place of a rate, so a caller
  // has to test the result before using hz().
  for (std::uint32_t hz : {0u, 7999u, 192001u, 4294967295u}) {
    ASSERT_FALSE(CanonicalPcmRate::create(hz));
    EXPECT_EQ(CanonicalPcmRate::create(hz).error(), kUnsupportedPcmRate);
  }
}

TEST(ControlIds, MessageFraming) {
  const std::string active = R"({"type":"active"})";
  // Whitespace before or after the message is accepted; a second value or stray text behind it is
  // not. A message cut off before its closing brace fails with the same end-of-input error as an
  // empty one. A bare string or an array is refused even if it holds a valid name, because the tag
  // has to be a key of an object.
  expect_cases(
      {
          {active + " \t\r\n", ""},
          {" " + active, ""},
          {active + R"({"type":"active"})", "trailing characters"},
          {active + " x", "trailing characters"},
          {"", "EOF while parsing a value"},
          {"  ", "EOF while parsing a value"},
          {R"({"type":"active")", "EOF while parsing a value"},
          {R"(["active"])", "invalid type: sequence, expected internally tagged enum Server"},
          {R"("active")",
           R"(invalid type: string "active", expected internally tagged enum Server)"},
      },
      decode_server_message);
  // Nesting: the message's own object is level 1; 127 levels pass, a 128th refuses.
  const auto nested = [](int levels) {
    // The object is one level and the brackets add levels - 1, so nested(127) opens 126 arrays. An
    // active message ignores the extra key x, which leaves the depth as the one thing that can
    // cause a refusal.
    return R"({"type":"active","x":)" + std::string(levels - 1, '[') + "1" +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(decode_server_message(nested(127)));
  auto deep = decode_server_message(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, ErrorKind::too_deep);
}

// ---- Output events -------------------------------------------------------------------------

std::string begin_control(const std::string& delivery) {
  return R"({"type":"begin","delivery":)" + delivery + "}";
}

TEST(OutputEvents, ControlsAndDeliveries) {
  const std::string bad_id(kInvalidOpaqueId);
  const std::string bad_rate(kUnsupportedPcmRate);
  // The rate is checked in two steps: 4294967296 and 48000.0 already fail as a u32, whereas 7999
  // and 192001 read as numbers and are refused by the rate limits. The two end controls differ by
  // one key: sender_end requires a transport_epoch of at least 1, and generation_end refuses it as
  // unknown. Sample positions start at 0, unlike the epochs and the utterance sequence, which
  // start at 1.
  expect_cases(
      {
          {begin_control(kDelivery), ""},
          {with(begin_control(kDelivery), R"({"type":"begin",)", "{") + "", "missing field `type`"},
          // the tag after the variant's keys reads like the tag first
          {R"({"delivery":)" + kDelivery + R"(,"type":"begin"})", ""},
          {begin_control(with(kDelivery, R"("policy_epoch":1)", R"("policy_epoch":0)")),
           "invalid value: integer `0`, expected a nonzero u64"},
          {begin_control(with(kDelivery, R"("utterance_sequence":1)", R"("utterance_sequence":0)")),
           "invalid value: integer `0`, expected a nonzero u64"},
          {begin_control(with(kDelivery, R"("begin_sample":0)", R"("begin_sample":-1)")),
           "invalid value: integer `-1`, expected u64"},
          {begin_control(
               with(kDelivery, R"("begin_sample":0)", R"("begin_sample":18446744073709551615)")),
           ""},
          {begin_control(with(kDelivery, "48000", "8000")), ""},
          {begin_control(with(kDelivery, "48000", "192000")), ""},
          {begin_control(with(kDelivery, "48000", "7999")), bad_rate},
          {begin_control(with(kDelivery, "48000", "192001")), bad_rate},
          {begin_control(with(kDelivery, "48000", "4294967296")),
           "invalid value: integer `4294967296`, expected u32"},
          {begin_control(with(kDelivery, "48000", "48000.0")),
           "invalid type: floating point `48000.0`, expected u32"},
          {begin_control(with(kDelivery, R"({"rate_hz":48000})", R"({"rate_hz":48000,"ch":1})")),
           "unknown field `ch`, expected `rate_hz`"},
          {begin_control(with(kDelivery, "d-1", kId96)), ""},
          {begin_control(with(kDelivery, "d-1", kId97)), bad_id},
          {begin_control(with(kDelivery, R"("d-1")", R"("")")), bad_id},
          {begin_control(with(kDelivery, "d-1", "-d")), bad_id},
          {begin_control(with(kDelivery, "cs-1", "cs 1")), bad_id},
          {R"({"type":"generation_end","delivery_id":"d-1","final_end_sample":0})", ""},
          {R"({"type":"generation_end","delivery_id":"d-1","final_end_sample":0,)"
           R"("transport_epoch":1})",
           "unknown field `transport_epoch`, expected `delivery_id` or `final_end_sample`"},
          {R"({"type":"sender_end","delivery_id":"d-1","final_end_sample":9,"transport_epoch":1})",
           ""},
          {R"({"type":"sender_end","delivery_id":"d-1","final_end_sample":9})",
           "missing field `transport_epoch`"},
          {R"({"type":"sender_end","delivery_id":"d-1","final_end_sample":9,"transport_epoch":0})",
           "invalid value: integer `0`, expected a nonzero u64"},
          {R"({"type":"Begin","delivery":)" + kDelivery + "}",
           "unknown variant `Begin`, expected one of `caption`, `begin`, `generation_end`, "
           "`sender_end`"},
          {R"({"type":"end","delivery":)" + kDelivery + "}",
           "unknown variant `end`, expected one of `caption`, `begin`, `generation_end`, "
           "`sender_end`"},
          {R"({"type":3,"delivery":)" + kDelivery + "}",
           "invalid type: integer `3`, expected variant identifier"},
          {R"({"type":"caption","caption":)" + kCaption + R"(,"delivery":)" + kDelivery + "}",
           "unknown field `delivery`, expected `caption`"},
          {R"({"type":"begin","type":"begin","delivery":)" + kDelivery + "}",
           "duplicate field `type`"},
      },
      reader<OutputControl>());

  auto control = json::read<OutputControl>(begin_control(kDelivery));
  ASSERT_TRUE(control);
  // std::get throws if the control was read as another variant, so a wrong tag fails here before
  // the fields are compared.
  const auto& delivery = std::get<output_control::Begin>(*control).delivery;
  EXPECT_EQ(delivery.format.hz(), 48000u);
  EXPECT_EQ(delivery.delivery_id.text(), "d-1");
  EXPECT_EQ(delivery.direction, Direction::Speak);
}

TEST(OutputEvents, CaptionsEventsAndSpans) {
  const std::string caption_control = R"({"type":"caption","caption":)" + kCaption + "}";
  // A caption with empty text is readable, but its turn counts from 1. Side and phase names are
  // matched with their case, and the phase also takes the object form with a null value, as
  // Direction does.
  expect_cases(
      {
          {caption_control, ""},
          {with(caption_control, R"("turn":1)", R"("turn":0)"),
           "invalid value: integer `0`, expected a nonzero u64"},
          {with(caption_control, R"("text":"hello")", R"("text":"")"), ""},
          {with(caption_control, R"("side":"source")", R"("side":"Source")"),
           "unknown variant `Source`, expected `source` or `translation`"},
          {with(caption_control, R"("phase":"delta")", R"("phase":"partial")"),
           "unknown variant `partial`, expected one of `delta`, `snapshot`, `final`"},
          {with(caption_control, R"("phase":"delta")", R"("phase":{"final":null})"), ""},
      },
      reader<OutputControl>());

  // The tag belongs to the control inside, not to the event around it, so a type next to direction
  // is an unknown key.
  expect_cases(
      {
          {R"({"direction":"listen","control":)" + caption_control + "}", ""},
          {R"({"type":"caption","direction":"listen","control":)" + caption_control + "}",
           "unknown field `type`, expected `direction` or `control`"},
      },
      reader<OutputEvent>());

  const auto span = [&](std::string range, std::string presentation = "0") {
    // Range and presentation are pasted in as text, not numbers, so rows can contain values the
    // C++ types could not hold, such as -1 or 4294967296.
    return R"({"delivery":)" + kDelivery + R"(,"transport_epoch":1,"range":)" + range +
           R"(,"presentation_ms":)" + presentation + "}";
  };
  // The order of begin and end is checked while the span is read: 11 to 10 is refused, 10 to 10
  // passes. The presentation time is a u32, so 4294967295 is the last value that fits, and one
  // more is refused instead of wrapping to 0.
  expect_cases(
      {
          {span(R"({"begin":10,"end":10})"), ""},
          {span(R"({"begin":11,"end":10})"), std::string(kReversedSampleRange)},
          {span(R"({"begin":0,"end":18446744073709551615})"), ""},
          {span(R"({"begin":-1,"end":10})"), "invalid value: integer `-1`, expected u64"},
          {span(R"({"begin":1,"end":2})", "4294967295"), ""},
          {span(R"({"begin":1,"end":2})", "4294967296"),
           "invalid value: integer `4294967296`, expected u32"},
          {with(span(R"({"begin":1,"end":2})"), R"("transport_epoch":1)", R"("transport_epoch":0)"),
           "invalid value: integer `0`, expected a nonzero u64"},
      },
      reader<Span>());
}

// A page of events as text, each event a caption of `text` in `direction`.
std::string page_text(std::uint64_t after, std::uint64_t through, bool snapshot, bool more,
                      const std::vector<std::string>& events) {
  // Writes what it is given without checking it. The events may contradict the sequence numbers or
  // the flags, which is what the page checks below depend on.
  std::string out = R"({"identity":)" + kIdentity + R"(,"after_sequence":)" +
                    std::to_string(after) + R"(,"through":)" + std::to_string(through) +
                    R"(,"snapshot_required":)" + (snapshot ? "true" : "false") + R"(,"more":)" +
                    (more ? "true" : "false") + R"(,"events":[)";
  // The comma goes in front of all but the first event, so an empty list still gives valid JSON.
  for (std::size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
  return out + "]}";
}

std::string caption_event(const std::string& text = "hi", const char* direction = "speak") {
  // The direction is a key of the event, outside the caption, so a row can change it without
  // touching the caption. The text is pasted unescaped, so a quote or backslash in it would change
  // the JSON around it.
  return R"({"direction":")" + std::string(direction) + R"(","control":{"type":"caption",)" +
         R"("caption":)" + with(kCaption, R"("text":"hello")", R"("text":")" + text + "\"") + "}}";
}

std::string begin_event(const std::string& delivery, const char* direction = "speak") {
  // The event's direction is separate from the one inside the delivery, so the two can be made to
  // disagree: kDelivery says speak, and passing listen gives a mismatched event.
  return R"({"direction":")" + std::string(direction) + R"(","control":)" +
         begin_control(delivery) + "}";
}

TEST(OutputEvents, PageChecks) {
  struct PageCase {
    std::string name;
    std::string json;
    bool valid;
  };
  const std::string three_byte_char = "\xe4\xb8\xad";  // one character, three UTF-8 bytes
  std::string text_5462;
  // 5462 characters of three bytes make 16386 bytes, just over the 16384 limit, although the
  // character count is far below it. A cap that counted characters would let this caption through.
  for (int i = 0; i < 5462; ++i) text_5462 += three_byte_char;
  // Sequence numbers and flags must agree. A page from 3 through 3 may hold no event and may not
  // announce more, and 5 through 4 runs backwards. A page that requires a snapshot must be empty
  // with more set to false, even though it advances from 2 through 9. A begin must match the
  // page's run and generation and the direction of its event, whereas a caption in the other
  // direction passes.
  const std::vector<PageCase> cases = {
      {"empty, not advancing", page_text(3, 3, false, false, {}), true},
      {"empty, not advancing, more", page_text(3, 3, false, true, {}), false},
      {"not advancing with an event", page_text(3, 3, false, false, {caption_event()}), false},
      {"through below after", page_text(5, 4, false, false, {}), false},
      {"two captions", page_text(7, 9, false, true, {caption_event(), caption_event()}), true},
      {"caption of 16384 bytes",
       page_text(0, 1, false, false, {caption_event(std::string(16384, 'x'))}),
       true},
      {"caption of 16385 bytes",
       page_text(0, 1, false, false, {caption_event(std::string(16385, 'x'))}),
       false},
      {"caption of 16386 bytes in 5462 characters",
       page_text(0, 1, false, false, {caption_event(text_5462)}),
       false},
      {"snapshot, empty", page_text(2, 9, true, false, {}), true},
      {"snapshot with an event", page_text(2, 9, true, false, {caption_event()}), false},
      {"snapshot, more", page_text(2, 9, true, true, {}), false},
      {"begin of the page's run", page_text(0, 1, false, false, {begin_event(kDelivery)}), true},
      {"begin of another generation",
       page_text(0,
                 1,
                 false,
                 false,
                 {begin_event(with(kDelivery, R"("generation":1)", R"("generation":2)"))}),
       false},
      {"begin of another run",
       page_text(0, 1, false, false, {begin_event(with(kDelivery, R"("r1")", R"("r2")"))}),
       false},
      {"begin of the other direction",
       page_text(0, 1, false, false, {begin_event(kDelivery, "listen")}),
       false},
      {"caption of the other direction",
       page_text(0, 1, false, false, {caption_event("x", "listen")}),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = json::read<OutputEventPage>(c.json);
    // Reading has to succeed for the invalid rows too: these rules span several fields and are
    // enforced by validate(), not by the reader. A page that has just been read has therefore not
    // been checked against them yet.
    ASSERT_TRUE(page) << page.error().message;
    auto checked = page->validate();
    EXPECT_EQ(checked.has_value(), c.valid);
    if (!checked) {
      // The refused rows give the same error value, so it does not tell which rule was broken; the
      // trace above names the row in the test output.
      EXPECT_EQ(checked.error(), kInvalidOutputEventPage);
    }
  }
}

TEST(OutputEvents, PageEventCapIsHeldWhenReadAndWhenChecked) {
  // Identical captions are allowed, so one valid event repeated up to the cap is enough. The
  // sequence may also run further than the events: 128 of them sit in a page from 0 through 200.
  std::vector<std::string> events(kMaxPageEvents, caption_event());
  auto full = json::read<OutputEventPage>(page_text(0, 200, false, false, events));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_TRUE(full->validate());
  // One more is refused by the reader itself, and a page made by hand fails the checks.
  events.push_back(caption_event());
  auto over = json::read<OutputEventPage>(page_text(0, 200, false, false, events));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "invalid length 129, expected at most 128 elements");
  OutputEventPage made = *full;
  // Repeats the last event, which is valid on its own, so the count of 129 is all that can make
  // validate() fail. The cap is needed there as well because a page built in code does not pass
  // through the reader.
  made.events.push_back(made.events.back());
  EXPECT_FALSE(made.validate());
}

TEST(OutputEvents, OneBadEventRefusesTheWholePage) {
  // Puts a space into one id of what becomes the third event. The two good events in front of it
  // are not returned; the caller gets just the error.
  const std::string bad = with(caption_event(), "s-1", "s 1");
  auto page = json::read<OutputEventPage>(
      page_text(0, 3, false, false, {caption_event(), caption_event(), bad}));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message, kInvalidOpaqueId);
  // Problems are reported in text order: the first bad event, not a later missing key.
  auto first = json::read<OutputEventPage>(
      with(page_text(0, 3, false, false, {bad}), R"(,"more":false)", ""));
  // That the more key is missing can be established only at the end of the object. By then the
  // events list has already failed, so the id error comes first.
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, kInvalidOpaqueId);
}

// ---- Input submissions ---------------------------------------------------------------------

std::string entry_text(std::uint64_t src_begin, std::uint64_t src_end, std::uint64_t prov_begin,
                       std::uint64_t prov_end, const char* stream = "in-1", std::uint64_t turn = 1,
                       const char* direction = "speak") {
  const auto range = [](std::uint64_t b, std::uint64_t e) {
    return R"({"begin":)" + std::to_string(b) + R"(,"end":)" + std::to_string(e) + "}";
  };
  // The four numbers are begin and end of the source range, then begin and end of the provider
  // range. Both epochs are fixed at 1; a case that needs another value edits the finished text
  // with with().
  return R"({"source":{"direction":")" + std::string(direction) + R"(","stream_id":")" + stream +
         R"(","input_epoch":1},"range":{"turn":)" + std::to_string(turn) +
         R"(,"output_epoch":1,"source":)" + range(src_begin, src_end) + R"(,"provider":)" +
         range(prov_begin, prov_end) + "}}";
}

std::string batch_text(std::uint64_t after, std::uint64_t through, bool snapshot,
                       const std::vector<std::string>& entries) {
  std::string out = R"({"scope":)" + kScope + R"(,"after_sequence":)" + std::to_string(after) +
                    R"(,"through":)" + std::to_string(through) + R"(,"snapshot_required":)" +
                    (snapshot ? "true" : "false") + R"(,"entries":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]}";
}

TEST(InputSubmissions, Reading) {
  // One entry of 480 samples, source 0 to 480 and provider 100 to 580. The two ranges need not
  // start at the same position.
  const std::string one = batch_text(0, 1, false, {entry_text(0, 480, 100, 580)});
  // Source and provider ranges are both checked for order at reading: 10 to 5 and 9 to 4 are
  // refused. An empty range, 5 to 5, is readable here, though the batch checks refuse it later.
  // Unknown keys are refused at each level tried, from the batch down to a sample range, and the
  // message lists the keys of the level where the stray one sits.
  expect_cases(
      {
          {batch_text(0, 0, false, {}), ""},
          {one, ""},
          {with(one, R"("input_epoch":1)", R"("input_epoch":0)"),
           "invalid value: integer `0`, expected a nonzero u64"},
          {with(one, R"("turn":1)", R"("turn":0)"),
           "invalid value: integer `0`, expected a nonzero u64"},
          {with(one, R"("output_epoch":1)", R"("output_epoch":0)"),
           "invalid value: integer `0`, expected a nonzero u64"},
          {with(one, "in-1", kId97), std::string(kInvalidOpaqueId)},
          {with(one, "in-1", "-in"), std::string(kInvalidOpaqueId)},
          {batch_text(0, 1, false, {entry_text(10, 5, 0, 0)}), std::string(kReversedSampleRange)},
          {batch_text(0, 1, false, {entry_text(0, 5, 9, 4)}), std::string(kReversedSampleRange)},
          {batch_text(0, 1, false, {entry_text(5, 5, 0, 0)}), ""},
          {with(one, R"("snapshot_required":false)", R"("snapshot_required":false,"x":0)"),
           "unknown field `x`, expected one of `scope`, `after_sequence`, `through`, "
           "`snapshot_required`, `entries`"},
          {with(one, R"("range":{)", R"("x":0,"range":{)"),
           "unknown field `x`, expected `source` or `range`"},
          {with(one, R"("input_epoch":1)", R"("input_epoch":1,"x":0)"),
           "unknown field `x`, expected one of `direction`, `stream_id`, `input_epoch`"},
          {with(one, R"("output_epoch":1)", R"("output_epoch":1,"x":0)"),
           "unknown field `x`, expected one of `turn`, `output_epoch`, `source`, `provider`"},
          {with(one, R"("end":480)", R"("end":480,"x":0)"),
           "unknown field `x`, expected `begin` or `end`"},
          {with(one, R"("snapshot_required":false)", R"("snapshot_required":0)"),
           "invalid type: integer `0`, expected a boolean"},
          {one.substr(0, one.find(R"(,"entries")")) + "}", "missing field `entries`"},
      },
      reader<InputSubmissionBatch>());
}

// The sequence rules resemble those of output pages: entries need through to lie beyond after, and
// a required snapshot goes with an empty list.
TEST(InputSubmissions, BatchChecks) {
  struct BatchCase {
    std::string name;
    std::string json;
    bool valid;
  };
  // Source and provider ranges must be equally long, so 0 to 480 against 0 to 481 fails. Empty
  // ranges fail even though both lengths are 0. Within one stream the next entry may begin where
  // the last ended, 480 after 480, but not earlier: 240 fails for the source, 479 for the
  // provider. Another stream, in-2, has its own order. Turn, input epoch and direction have to be
  // the same across the batch.
  const std::vector<BatchCase> cases = {
      {"empty, not advancing", batch_text(4, 4, false, {}), true},
      {"empty, through below after", batch_text(5, 4, false, {}), false},
      {"empty snapshot", batch_text(1, 9, true, {}), true},
      {"snapshot with an entry", batch_text(1, 9, true, {entry_text(0, 480, 0, 480)}), false},
      {"entry without advancing", batch_text(1, 1, false, {entry_text(0, 480, 0, 480)}), false},
      {"empty source range", batch_text(0, 1, false, {entry_text(5, 5, 0, 0)}), false},
      {"provider one sample longer", batch_text(0, 1, false, {entry_text(0, 480, 0, 481)}), false},
      {"two spans of one stream in order",
       batch_text(0, 2, false, {entry_text(0, 480, 100, 580), entry_text(480, 960, 580, 1060)}),
       true},
      {"the same spans in the other order",
       batch_text(0, 2, false, {entry_text(480, 960, 580, 1060), entry_text(0, 480, 100, 580)}),
       false},
      {"source overlap although the provider ranges follow",
       batch_text(0, 2, false, {entry_text(0, 480, 0, 480), entry_text(240, 720, 480, 960)}),
       false},
      {"overlap in another stream is fine",
       batch_text(
           0, 2, false, {entry_text(0, 480, 0, 480), entry_text(240, 720, 480, 960, "in-2")}),
       true},
      {"provider ranges overlap",
       batch_text(0, 2, false, {entry_text(0, 480, 0, 480), entry_text(480, 960, 479, 959)}),
       false},
      {"two turns",
       batch_text(
           0, 2, false, {entry_text(0, 480, 0, 480), entry_text(480, 960, 480, 960, "in-1", 2)}),
       false},
      {"two input epochs",
       batch_text(0,
                  2,
                  false,
                  {entry_text(0, 480, 0, 480),
                   with(entry_text(480, 960, 480, 960, "in-2"),
                        R"("input_epoch":1)",
                        R"("input_epoch":2)")}),
       false},
      {"two directions",
       batch_text(
           0,
           2,
           false,
           {entry_text(0, 480, 0, 480), entry_text(480, 960, 480, 960, "in-2", 1, "listen")}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto batch = json::read<InputSubmissionBatch>(c.json);
    // A refused row has to read without error first, which shows that validate() made the refusal.
    // A reversed range could not stand in this table, as it already fails at reading.
    ASSERT_TRUE(batch) << batch.error().message;
    auto checked = batch->validate();
    EXPECT_EQ(checked.has_value(), c.valid);
    if (!checked) {
      EXPECT_EQ(checked.error(), kInvalidInputSubmissionBatch);
    }
  }
}

TEST(InputSubmissions, EntryCapIsHeldWhenReadAndWhenChecked) {
  std::vector<std::string> entries;
  // Entry i covers samples i * 10 to i * 10 + 10 in both ranges: entry 0 ends at 10, where entry 1
  // begins, and the last of 256 ends at 2560. Repeating one entry, as the page test does with its
  // caption, would fail here because the ranges would overlap.
  for (std::uint64_t i = 0; i < kMaxBatchEntries; ++i)
    entries.push_back(entry_text(i * 10, i * 10 + 10, i * 10, i * 10 + 10));
  // After 0 through 1 still allows 256 entries, so the distance between the two numbers does not
  // limit how many there are.
  auto full = json::read<InputSubmissionBatch>(batch_text(0, 1, false, entries));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_TRUE(full->validate());
  // Starts at 5000, well past the last end of 2560, so the added entry is in order and the count
  // is what gets the batch refused.
  entries.push_back(entry_text(5000, 5010, 5000, 5010));
  auto over = json::read<InputSubmissionBatch>(batch_text(0, 1, false, entries));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "invalid length 257, expected at most 256 elements");
  InputSubmissionBatch made = *full;
  // The new entry takes the source of the last one, has turn and output epoch 1 like the rest, and
  // its two ranges are both 10 samples long. Nothing but the count of 257 is left to fail.
  made.entries.push_back(
      {made.entries.back().source, {1, 1, RangeWire{5000, 5010}, RangeWire{5000, 5010}}});
  EXPECT_FALSE(made.validate());
}

// ---- Control socket frames -----------------------------------------------------------------

const std::string kStatus = R"({"run":)" + kRun +
                            R"(,"stop_id":"st-1","stop_recorded":true,"stop_applied":false,)"
                            R"("usage_finalized":false})";

// The last part is pasted in as text, so a row can replace remaining_ms, add a key behind it or
// leave it out. Without an argument the frame is complete, with 5000 ms remaining.
std::string bound_frame(const std::string& rest = R"("remaining_ms":5000)") {
  return R"({"type":"bound","protocol_version":1,"scope":)" + kScope + R"(,"phase":"active",)" +
         rest + "}";
}

TEST(ControlFrames, ReadingTable) {
  // The refusal of an unknown type lists the frame types in this order, so adding or reordering a
  // type means changing this text as well.
  const std::string kinds =
      "one of `output_events`, `input_submissions`, `bound`, `challenge`, `renewed`, "
      "`stopped`, `error`";
  // The reader checks form, not meaning: protocol version 65535 is accepted, and so is a remaining
  // time of 0. Of several missing keys, the first in the listed order is named: without
  // protocol_version and scope, the message is about protocol_version. An unknown key is reported
  // ahead of a missing one, as the row with x in place of remaining_ms shows. A heartbeat is
  // unknown here although the meeting socket has one.
  expect_cases(
      {
          {bound_frame(), ""},
          {R"({"protocol_version":1,"scope":)" + kScope +
               R"(,"phase":"active","remaining_ms":5000,"type":"bound"})",
           ""},
          {bound_frame(R"("remaining_ms":5000,"nonce":1)"),
           "unknown field `nonce`, expected one of `protocol_version`, `scope`, `phase`, "
           "`remaining_ms`"},
          {bound_frame(R"("x":null)"),
           "unknown field `x`, expected one of `protocol_version`, "
           "`scope`, `phase`, `remaining_ms`"},
          {with(bound_frame(), R"(,"remaining_ms":5000)", ""), "missing field `remaining_ms`"},
          {R"({"type":"bound","phase":"active","remaining_ms":1})",
           "missing field `protocol_version`"},
          {with(bound_frame(), R"("protocol_version":1)", R"("protocol_version":65535)"), ""},
          {with(bound_frame(), R"("protocol_version":1)", R"("protocol_version":65536)"),
           "invalid value: integer `65536`, expected u16"},
          {with(bound_frame(), R"("protocol_version":1)", R"("protocol_version":-1)"),
           "invalid value: integer `-1`, expected u16"},
          {with(bound_frame(), R"("protocol_version":1)", R"("protocol_version":1.5)"),
           "invalid type: floating point `1.5`, expected u16"},
          {bound_frame(R"("remaining_ms":0)"), ""},
          {bound_frame(R"("remaining_ms":7000)"), ""},
          {bound_frame(R"("remaining_ms":null)"), "invalid type: null, expected u64"},
          {with(bound_frame(), R"("phase":"active")", R"("phase":"Active")"),
           "unknown variant `Active`, expected one of `preparing`, `active`, `recovering`, "
           "`stopped`"},
          {with(bound_frame(), R"("type":"bound")", R"("type":"Bound")"),
           "unknown variant `Bound`, expected " + kinds},
          {R"({"type":"heartbeat","nonce":1})", "unknown variant `heartbeat`, expected " + kinds},
          {R"({"type":"challenge","scope":)" + kScope + R"(,"challenge_seq":0})",
           "invalid value: integer `0`, expected a nonzero u64"},
          {R"({"type":"challenge","scope":)" + kScope + R"(,"challenge_seq":18446744073709551615})",
           ""},
          {R"({"type":"renewed","scope":)" + kScope + R"(,"challenge_seq":3,"remaining_ms":6000})",
           ""},
          {R"({"type":"output_events","scope":)" + kScope + R"(,"page":)" +
               page_text(0, 1, false, false, {caption_event()}) + "}",
           ""},
          {R"({"type":"input_submissions","batch":)" + batch_text(0, 0, false, {}) + "}", ""},
          {R"({"type":"error","code":""})", ""},
          {R"({"type":"error","code":"RTC_LEASE_TIMEOUT"})", ""},
          {R"({"type":"error","code":5})", "invalid type: integer `5`, expected a string"},
          {R"({"type":"error","code":null})", "invalid type: null, expected a string"},
          {R"({"type":"stopped","status":)" + kStatus + "}", ""},
          {R"({"type":"stopped","status":)" + with(kStatus, R"(,"usage_finalized":false)", "") +
               "}",
           "missing field `usage_finalized`"},
          {R"({"type":"stopped","status":)" +
               with(kStatus, R"("stop_applied":false)", R"("stop_applied":null)") + "}",
           "invalid type: null, expected a boolean"},
          {R"({"code":"X"})", "missing field `type`"},
          {R"({"type":"error","code":"X","type":"error"})", "duplicate field `type`"},
          {R"({"type":null,"code":"X"})", "invalid type: null, expected variant identifier"},
      },
      decode_server_frame);

  auto frame = decode_server_frame(bound_frame());
  ASSERT_TRUE(frame);
  // The reference points into frame, so frame has to stay alive and unchanged while bound is used.
  const auto& bound = std::get<server_frame::Bound>(*frame);
  EXPECT_EQ(bound.protocol_version, 1);
  EXPECT_EQ(bound.phase, LeasePhase::active);
  EXPECT_EQ(bound.remaining_ms, 5000u);
  EXPECT_EQ(bound.scope.identity.client_instance_id.text(), "c-1");
}

TEST(ControlFrames, StopReplyBody) {
  const std::string bad_id(kInvalidOpaqueId);
  // The stop reply is a bare record with no type key, unlike the stopped frame, which carries the
  // same fixture under status. A newline after it is accepted, a second record is not. The flags
  // take true or false; 1 and the string "true" are not converted.
  expect_cases(
      {
          {kStatus, ""},
          {kStatus + "\n", ""},
          {kStatus + kStatus, "trailing characters"},
          {with(kStatus, R"("run":)", R"("identity":1,"run":)"),
           "unknown field `identity`, expected one of `run`, `stop_id`, `stop_recorded`, "
           "`stop_applied`, `usage_finalized`"},
          {with(kStatus, "st-1", kId96), ""},
          {with(kStatus, "st-1", kId97), bad_id},
          {with(kStatus, "st-1", "-st"), bad_id},
          {with(kStatus, "st-1", "st 1"), bad_id},
          {with(kStatus, R"("st-1")", R"("")"), bad_id},
          {with(kStatus, R"("stop_recorded":true)", R"("stop_recorded":1)"),
           "invalid type: integer `1`, expected a boolean"},
          {with(kStatus, R"("stop_recorded":true)", R"("stop_recorded":"true")"),
           R"(invalid type: string "true", expected a boolean)"},
      },
      decode_stop_status);
  auto status = decode_stop_status(kStatus);
  ASSERT_TRUE(status);
  // Recorded and applied are separate facts: the fixture has the first true and the second false,
  // so a reader that mixed up the two keys would fail here.
  EXPECT_TRUE(status->stop_recorded);
  EXPECT_FALSE(status->stop_applied);
  EXPECT_EQ(status->stop_id.text(), "st-1");
}

// ---- Meeting socket messages ---------------------------------------------------------------

TEST(MeetingMessages, ReadingTable) {
  // This socket has its own set of types. Both sockets know stopped and error, but stopped carries
  // a status on the control socket and needs no other key here.
  const std::string kinds =
      "one of `output_buffer`, `direction_status`, `heartbeat`, `output_page`, `turn_ready`, "
      "`turn_finished`, `preparing`, `active`, `renew_token`, `control`, `span`, `stopped`, "
      "`error`";
  const std::string span = R"({"delivery":)" + kDelivery +
                           R"(,"transport_epoch":1,"range":{"begin":1,"end":2},)"
                           R"("presentation_ms":0})";
  const std::string control_event = R"({"type":"generation_end","delivery_id":"d-1",)"
                                    R"("final_end_sample":0})";
  // Wraps a status object in a message fixed to listen and revision 1. The status is a second
  // tagged object, told apart by state, inside the one tagged by type.
  const auto status = [](const std::string& s) {
    return R"({"type":"direction_status","direction":"listen","revision":1,"status":)" + s + "}";
  };
  // The types active and preparing, which have no fields, ignore extra keys, whereas heartbeat and
  // control refuse them. The nested status follows the same split: recovered and unavailable
  // ignore attempt, while retrying refuses x. Attempt is not compared with total, so attempt 4 of
  // 3 is accepted, but 256 does not fit the u8. The token expiry is a u32, so 4294967295 is the
  // last time that can be read.
  expect_cases(
      {
          {R"({"type":"heartbeat","nonce":7})", ""},
          {R"({"nonce":7,"type":"heartbeat"})", ""},
          {R"({"type":"heartbeat","nonce":7,"extra":1})",
           "unknown field `extra`, expected `nonce`"},
          {R"({"type":"active","extra":1})", ""},
          {R"({"type":"preparing","page":[1,2]})", ""},
          {R"({"nonce":7})", "missing field `type`"},
          {R"({"type":"active","type":"active"})", "duplicate field `type`"},
          {R"({"type":"heartbeat"})", "missing field `nonce`"},
          {R"({"type":"heartbeat","nonce":null})", "invalid type: null, expected u64"},
          {R"({"type":"heartbeat","nonce":7.0})",
           "invalid type: floating point `7.0`, expected u64"},
          {R"({"type":"heartbeat","nonce":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"type":"Heartbeat","nonce":7})", "unknown variant `Heartbeat`, expected " + kinds},
          {R"({"type":2,"nonce":7})", "invalid type: integer `2`, expected variant identifier"},
          {R"({"type":"turn_ready","direction":"speak","turn":0,"stream_id":"s1","begin":0})",
           "invalid value: integer `0`, expected a nonzero u64"},
          {R"({"type":"turn_ready","direction":"speak","turn":1,"stream_id":"s1","begin":0})", ""},
          {R"({"type":"turn_ready","direction":"speak","turn":1,"stream_id":"-s","begin":0})",
           std::string(kInvalidOpaqueId)},
          {R"({"type":"turn_finished","direction":"listen","turn":2,"end":9})", ""},
          {R"({"type":"output_buffer","direction":"speak","buffered_ms":4294967295})", ""},
          {R"({"type":"output_buffer","direction":"speak","buffered_ms":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"type":"renew_token","direction":"speak","token":"t","expires_at_unix":4294967295})",
           ""},
          {R"({"type":"renew_token","direction":"speak","token":"t","expires_at_unix":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"type":"renew_token","direction":"speak","token":")" + std::string(5000, 'k') +
               R"(","expires_at_unix":1})",
           ""},
          {status(R"({"state":"retrying","attempt":1,"total":3})"), ""},
          {status(R"({"state":"retrying","attempt":4,"total":3})"), ""},
          {status(R"({"state":"retrying","attempt":256,"total":3})"),
           "invalid value: integer `256`, expected u8"},
          {status(R"({"state":"retrying","attempt":1})"), "missing field `total`"},
          {status(R"({"state":"retrying","attempt":1,"total":3,"x":0})"),
           "unknown field `x`, expected `attempt` or `total`"},
          {status(R"({"state":"recovered","attempt":1})"), ""},
          {status(R"({"attempt":1,"state":"unavailable"})"), ""},
          {status(R"({"state":"Recovered"})"),
           "unknown variant `Recovered`, expected one of `retrying`, `recovered`, `unavailable`"},
          {status(R"({"attempt":1})"), "missing field `state`"},
          {status(R"({"state":"recovered","state":"recovered"})"), "duplicate field `state`"},
          {R"({"type":"control","direction":"speak","event":)" + control_event + "}", ""},
          {R"({"type":"control","direction":"speak","event":)" + control_event + R"(,"span":)" +
               span + "}",
           "unknown field `span`, expected `direction` or `event`"},
          {R"({"type":"span","span":)" + span + "}", ""},
          {R"({"type":"span","span":)" +
               with(span, R"("begin":1,"end":2)", R"("begin":3,"end":2)") + "}",
           std::string(kReversedSampleRange)},
          {R"({"type":"output_page","page":)" + page_text(0, 0, false, false, {}) + "}", ""},
          {R"({"type":"stopped"})", ""},
          {R"({"type":"stopped"} {"type":"stopped"})", "trailing characters"},
          {R"({"type":"stopped"}  )"
           "\n",
           ""},
          {R"({"type":"error","code":"RTC_SPEAK_UNAVAILABLE"})", ""},
          {R"({"type":"error","code":""})", ""},
      },
      decode_server_message);

  auto heartbeat = decode_server_message(R"({"nonce":7,"type":"heartbeat"})");
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(std::get<server::Heartbeat>(*heartbeat).nonce, 7u);
  // Puts state between the two numbers, so the reader has to keep total until the tag tells it
  // which variant to build.
  auto retrying = decode_server_message(status(R"({"total":3,"state":"retrying","attempt":1})"));
  ASSERT_TRUE(retrying);
  const auto& report = std::get<server::DirectionStatus>(*retrying);
  EXPECT_EQ(report.direction, Direction::Listen);
  // Compares both numbers in order, attempt 1 and then total 3. If the reader swapped them the
  // message would still read without error, and the mix-up would be caught here.
  EXPECT_EQ(std::get<direction_status::Retrying>(report.status),
            (direction_status::Retrying{1, 3}));
}

}  // namespace
}  // namespace velsor::api
