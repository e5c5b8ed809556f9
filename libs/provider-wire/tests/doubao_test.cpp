/*
 * Pins down the wire format of the Doubao messages from both sides. The writer tests compare whole
 * messages with bytes spelled out here or assembled by the field helpers, so a changed field order
 * or a dropped empty field shows up. The reader tests feed hand-made messages, many of them cut
 * short or malformed, and check which are refused and which fall back to a default. Most cases sit
 * in local tables that a loop runs through.
 */
#include "velsor/provider-wire/doubao.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "wire_bytes.hpp"

namespace velsor::provider_wire::doubao_wire {
namespace {

using test::cat;
using test::ffield;
using test::lfield;
using test::sfield;
using test::vfield;

// Takes ints so that character literals and hex values can be mixed in one list without narrowing
// errors.
Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

// The format message without an audio chunk, 12 bytes long; the size sum of the long-packet test
// counts on that length.
const Bytes kFormatNoChunk =
    b({0x22, 0x03, 'p', 'c', 'm', 0x38, 0x80, 0x7D, 0x40, 0x10, 0x48, 0x01});

TEST(DoubaoWriter, ClientMessagesByteForByte) {
  EXPECT_EQ(finish_session(), b({0x10, 0x66}));
  EXPECT_EQ(audio_format(std::nullopt), kFormatNoChunk);

  // No chunk and an empty chunk are different on the wire: nullopt leaves the field out, while an
  // empty view writes its tag with length 0.
  Bytes with_empty_chunk = kFormatNoChunk;
  with_empty_chunk.insert(with_empty_chunk.end(), {0x72, 0x00});
  EXPECT_EQ(audio_format(ByteView{}), with_empty_chunk);

  const Bytes pcm = {1, 2, 3, 4};
  Bytes inner = kFormatNoChunk;
  inner.insert(inner.end(), {0x72, 0x04, 1, 2, 3, 4});
  // The inner message is 12 + 6 = 18 bytes, below 128, so a single byte can hold its length here.
  Bytes expected = b({0x10, 0xC8, 0x01, 0x22, static_cast<int>(inner.size())});
  expected.insert(expected.end(), inner.begin(), inner.end());
  EXPECT_EQ(task_request(pcm), expected);
}

TEST(DoubaoWriter, TaskRequestWithALongPacketUsesATwoByteLength) {
  // 3200 is above 127, the largest length that fits one varint byte, so this packet covers what
  // the four-byte packet above cannot.
  const Bytes pcm(3200, 0xAB);  // 100 ms at 16 kHz
  const Bytes msg = task_request(pcm);
  ASSERT_EQ(event_code(msg), 200u);
  auto format = find_field(msg, 4);
  ASSERT_TRUE(format);
  auto data = find_field(*format, 14);
  ASSERT_TRUE(data);
  EXPECT_EQ(Bytes(data->begin(), data->end()), pcm);
  // Event field 3, format tag 1 and length 2, format 12, data tag 1 and length 2, then the audio:
  // 3221 bytes. The outer length, 12 + 3 + 3200 = 3215, needs two bytes as well.
  EXPECT_EQ(msg.size(), 3u + 1 + 2 + 12 + 1 + 2 + 3200);
}

// The request message's field numbers, in order.
std::vector<std::uint64_t> request_fields(const Bytes& start) {
  auto request = find_field(start, 6);
  EXPECT_TRUE(request);
  std::vector<std::uint64_t> numbers;
  const auto fields = parse_fields(*request);
  for (const auto& f : *fields) numbers.push_back(f.number);
  return numbers;
}

TEST(DoubaoWriter, StartSessionLayout) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const Bytes msg = start_session(id, "zh", "en", std::nullopt, "macos");
  // The zero in field 7 of the first block is expected on the wire, although protobuf encoders
  // often leave default values out.
  const Bytes expected =
      cat({lfield(1, cat({sfield(4, "volc.service_type.10053"), sfield(6, id), vfield(7, 0)})),
           vfield(2, 100),
           lfield(3, cat({sfield(1, "velsor"), sfield(3, "macos")})),
           lfield(4, kFormatNoChunk),
           lfield(5, kFormatNoChunk),
           lfield(6, cat({sfield(1, "s2s"), sfield(2, "zh"), sfield(3, "en")}))});
  EXPECT_EQ(msg, expected);

  // A voice adds fields 4 and 8 to the request. Field 7 appears only when the voice's last member
  // is true, as in the next call, and then holds 1.
  EXPECT_EQ(request_fields(start_session(
                id, "zh", "en", DoubaoSessionVoice{"spk", "seed-tts-1.0", false}, "macos")),
            (std::vector<std::uint64_t>{1, 2, 3, 4, 8}));
  const Bytes cloned =
      start_session(id, "zh", "en", DoubaoSessionVoice{"S_abc", "seed-icl-2.0", true}, "macos");
  EXPECT_EQ(request_fields(cloned), (std::vector<std::uint64_t>{1, 2, 3, 4, 7, 8}));
  EXPECT_EQ(find_varint_field(*find_field(cloned, 6), 7), 1u);

  // Empty codes are written as empty fields, never left out.
  const Bytes empty_codes = start_session(id, "", "", std::nullopt, "macos");
  auto request = find_field(empty_codes, 6);
  ASSERT_TRUE(request);
  EXPECT_EQ(Bytes(request->begin(), request->end()),
            cat({sfield(1, "s2s"), sfield(2, ""), sfield(3, "")}));
}

TEST(DoubaoWriter, StartSessionChecks) {
  struct Case {
    // Absent and "" both mean no voice: either way the session is built without a model, and "ja"
    // is accepted as target.
    std::optional<std::string_view> voice;
    std::string_view target;
    std::string_view platform;
    std::string_view error;  // empty: built
    std::string_view model;
  };
  // Voice and platform names are matched with their case, so "Zh_female..." and "MacOS" are
  // refused. A fixed voice narrows the targets: "ja" works without one but fails with one.
  const Case cases[] = {
      {std::nullopt, "ja", "macos", "", ""},
      {"", "ja", "windows", "", ""},
      {std::nullopt, "en", "linux", "unsupported source platform", ""},
      {"zh_female_vv_uranus_bigtts", "en", "ios", "", "seed-tts-2.0"},
      {"zh_male_jingqiangkanye_emo_mars_bigtts", "zh", "android", "", "seed-tts-1.0"},
      {"zh_female_vv_uranus_bigtts",
       "ja",
       "macos",
       "doubao fixed voices require a zh or en target",
       ""},
      {"Zh_female_vv_uranus_bigtts", "en", "macos", "unsupported doubao voice", ""},
      {"zh_female_vv_uranus_bigtts", "en", "MacOS", "unsupported source platform", ""},
  };
  for (const auto& c : cases) {
    auto r = start_session_for_platform("id", "zh", c.target, c.voice, c.platform);
    // A refused case has no message to look into, so the loop moves on after comparing the error
    // text.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.platform << " " << c.target;
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    auto request = find_field(*r, 6);
    auto model = find_field(*request, 8);
    if (c.model.empty()) {
      EXPECT_FALSE(model);
    } else {
      // The caller passes only the voice name; the model is worked out from it, and the two voices
      // here lead to different ones.
      ASSERT_TRUE(model);
      EXPECT_EQ(std::string(model->begin(), model->end()), c.model);
      // For a fixed voice the flag is left out altogether, not written as 0.
      EXPECT_FALSE(find_varint_field(*request, 7));
    }
    auto user = find_field(*r, 3);
    auto platform = find_field(*user, 3);
    EXPECT_EQ(std::string(platform->begin(), platform->end()), c.platform);
  }
  // Without a voice this shortcut has to give the same bytes as a plain session on "macos".
  auto fixed = start_session_with_fixed_voice("id", "zh", "en", std::nullopt);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(*fixed, start_session("id", "zh", "en", std::nullopt, "macos"));
}

TEST(DoubaoReader, Varints) {
  struct Case {
    Bytes in;
    std::optional<std::uint64_t> value;
    // Bytes used by the varint, not the size of the input; not compared when no value is expected.
    std::size_t length;
  };
  // Each byte gives seven bits, lowest first: 0x96 0x01 is 22 + 1 * 128 = 150, and the 0xFF after
  // it is left unread. Nine bytes cover 63 bits, so the tenth may add only one: 0x01 completes the
  // maximum, 0x02 would overflow and is refused. Zero padded out to ten bytes is still accepted.
  const Case cases[] = {
      {b({0x00}), 0, 1},
      {b({0x96, 0x01, 0xFF}), 150, 2},
      {b({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       std::numeric_limits<std::uint64_t>::max(),
       10},
      {b({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}), std::nullopt, 0},
      {b({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), 0, 10},
      {b({0x80}), std::nullopt, 0},
      {Bytes{}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto r = read_varint(c.in);
    ASSERT_EQ(r.has_value(), c.value.has_value());
    if (r) {
      EXPECT_EQ(r->value, *c.value);
      EXPECT_EQ(r->length, c.length);
    }
  }
}

TEST(DoubaoReader, ScannersStopAtFixedWidthFields) {
  // The event field is there, but behind a 32-bit float field that the scanner does not step over.
  // parse_fields, tested below, does read such fields.
  const Bytes fixed_first = cat({ffield(1, 1.0f), vfield(2, 150)});
  EXPECT_FALSE(event_code(fixed_first));
  const Bytes ok = cat({sfield(1, "x"), vfield(2, 150), sfield(3, "abc")});
  EXPECT_EQ(event_code(ok), 150u);
  // First match wins; a length running past the end stops the scan.
  EXPECT_EQ(event_code(cat({vfield(2, 651), vfield(2, 652)})), 651u);
  // Cutting to 4 bytes leaves the tag, the length 6 and "ab". The two bytes added next look like
  // an event field, yet they lie inside the six announced bytes, so neither lookup may find
  // anything.
  Bytes truncated = sfield(1, "abcdef");
  truncated.resize(4);
  truncated.insert(truncated.end(), {0x10, 0x01});
  EXPECT_FALSE(find_field(truncated, 1));
  EXPECT_FALSE(event_code(truncated));
}

TEST(DoubaoReader, ParseFields) {
  // The last field is put together by hand: a tag for a 64-bit value followed by its eight bytes.
  const Bytes m = cat({vfield(2, 7), ffield(3, 2.5f), sfield(4, "hi"), b({0x29}), Bytes(8, 0)});
  auto fields = parse_fields(m);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 4u);
  EXPECT_EQ((*fields)[0].varint, 7u);
  EXPECT_EQ((*fields)[1].kind, FieldKind::fixed32);
  // The parser hands out the raw bits, not a float; 0x40200000 is the IEEE 754 pattern of 2.5.
  EXPECT_EQ((*fields)[1].fixed32, 0x40200000u);
  EXPECT_EQ((*fields)[2].kind, FieldKind::bytes);
  // The start is an offset into the whole message, so it is only useful together with the same
  // bytes.
  EXPECT_EQ(m[(*fields)[2].start], 'h');
  EXPECT_EQ((*fields)[2].length, 2u);
  EXPECT_EQ((*fields)[3].kind, FieldKind::fixed64);

  const Bytes malformed[] = {
      b({0x00, 0x01}),        // field number 0
      b({0x0B}),              // start group (3)
      b({0x0E, 0x01}),        // wire type 6
      b({0x0D, 0x01, 0x02}),  // fixed32 cut short
      b({0x12, 0x05, 'a'}),   // bytes past the end
      b({0x08}),              // varint missing
  };
  for (const auto& m2 : malformed) EXPECT_FALSE(parse_fields(m2));
  // Empty input is a valid message with no fields, not an error.
  EXPECT_TRUE(parse_fields(Bytes{})->empty());
}

TEST(DoubaoReader, Subtitles) {
  struct Case {
    Bytes msg;
    std::optional<DoubaoSubtitle> expected;
  };
  // 0xC3 announces a second byte from 0x80 to 0xBF, and 0x28 is not one.
  const Bytes invalid_utf8 = lfield(4, b({0xC3, 0x28}));
  // Completed events (652 and 655) give a subtitle even when the text is missing or not valid
  // UTF-8; the text is then empty. Snapshots (651 and 654) without usable text are dropped, since
  // they would have nothing to show. Other events, or none, give no subtitle.
  const Case cases[] = {
      {cat({vfield(2, 651), sfield(4, "你好")}),
       DoubaoSubtitle{"你好", false, CaptionKind::snapshot}},
      {cat({vfield(2, 652), sfield(4, "hello")}),
       DoubaoSubtitle{"hello", false, CaptionKind::completed}},
      {cat({vfield(2, 654), sfield(4, "hi")}), DoubaoSubtitle{"hi", true, CaptionKind::snapshot}},
      {cat({vfield(2, 655), sfield(4, "done")}),
       DoubaoSubtitle{"done", true, CaptionKind::completed}},
      {vfield(2, 655), DoubaoSubtitle{"", true, CaptionKind::completed}},
      {vfield(2, 652), DoubaoSubtitle{"", false, CaptionKind::completed}},
      {vfield(2, 651), std::nullopt},
      {cat({vfield(2, 654), invalid_utf8}), std::nullopt},
      {cat({vfield(2, 655), invalid_utf8}), DoubaoSubtitle{"", true, CaptionKind::completed}},
      {cat({vfield(2, 653), sfield(4, "x")}), std::nullopt},
      {sfield(4, "no event"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(subtitle(c.msg), c.expected);
}

TEST(DoubaoReader, SessionFailedMessage) {
  // Wraps the given fields in field 1 and adds the event number, so that a row lists only what
  // differs.
  const auto meta = [](std::initializer_list<Bytes> fields) {
    return cat({lfield(1, cat(fields)), vfield(2, 153)});
  };
  struct Case {
    Bytes msg;
    std::string_view secret;
    std::string expected;
  };
  // Without the metadata block there is no code to report; with an empty one the code reads 0 and
  // the words fall back to "SessionFailed". Text that is not valid UTF-8 falls back too, but the
  // code 7 is kept. Masking covers every occurrence of the given secret, and the value after a
  // credential header even when no secret is given.
  const Case cases[] = {
      {vfield(2, 153), "k", "doubao SessionFailed"},
      {meta({}), "k", "doubao session failed (0): SessionFailed"},
      {meta({vfield(3, 45000001), sfield(4, "quota exceeded")}),
       "",
       "doubao session failed (45000001): quota exceeded"},
      {meta({sfield(4, "bad key sk-123 for sk-123")}),
       "sk-123",
       "doubao session failed (0): bad key <redacted> for <redacted>"},
      // An empty secret masks nothing (and never loops).
      {meta({sfield(4, "abc")}), "", "doubao session failed (0): abc"},
      {meta({sfield(4, "header X-Api-Key: abc rejected")}),
       "",
       "doubao session failed (0): header X-Api-Key: <redacted> rejected"},
      {meta({vfield(3, 7), lfield(4, b({0xFF}))}), "", "doubao session failed (7): SessionFailed"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_failed_message(c.msg, c.secret), c.expected);
}

TEST(DoubaoReader, TtsAudioAndOddByteCarry) {
  EXPECT_EQ(tts_audio(cat({vfield(2, 352), lfield(3, b({1, 2, 3}))})), b({1, 2, 3}));
  EXPECT_TRUE(tts_audio(vfield(2, 352)).empty());

  // Output comes in whole pairs of bytes. From three bytes the last is held back, and it goes in
  // front of the next five to make six.
  PcmByteCarry carry;
  EXPECT_EQ(join_pcm_chunk(carry, b({1, 2, 3})), b({1, 2}));
  EXPECT_TRUE(carry.pending);
  EXPECT_EQ(join_pcm_chunk(carry, b({4, 5, 6, 7, 8})), b({3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(carry.pending);
  // A single byte is not enough for a pair, so nothing comes out yet.
  EXPECT_EQ(join_pcm_chunk(carry, b({9})), Bytes{});
  EXPECT_EQ(join_pcm_chunk(carry, Bytes{}), Bytes{});  // the pending byte stays pending
  EXPECT_TRUE(carry.pending);
  EXPECT_EQ(join_pcm_chunk(carry, b({10})), b({9, 10}));
}

// Each entry becomes its own field 1 inside the record, which sits in field 5 of the outer field
// 1; 154 marks the event as usage.
Bytes usage_event(std::initializer_list<Bytes> entries) {
  Bytes record;
  for (const auto& e : entries) {
    const Bytes entry = lfield(1, e);
    record.insert(record.end(), entry.begin(), entry.end());
  }
  return cat({lfield(1, lfield(5, record)), vfield(2, 154)});
}

Bytes entry(std::string_view name, float value) {
  return cat({sfield(1, name), ffield(2, value)});
}

TEST(DoubaoReader, Usage) {
  // Input counts alone do not make a usable record. The same two entries are accepted below once
  // an output count joins them.
  EXPECT_FALSE(usage(usage_event({entry("input_tokens", 10), entry("input_tokens", 5)})));

  // Entries with the same name are added up: 10 + 5 = 15. No total was sent, so total_tokens stays
  // unset and total() works out 15 + 3 = 18.
  auto sum = usage(usage_event(
      {entry("input_tokens", 10), entry("input_tokens", 5), entry("output_tokens", 3)}));
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->input_tokens, 15.0);
  EXPECT_EQ(sum->output_tokens, 3.0);
  EXPECT_FALSE(sum->total_tokens);
  EXPECT_EQ(sum->total(), 18.0);
  EXPECT_FALSE(sum->cumulative);
  EXPECT_TRUE(sum->response_id.empty());

  // A named entry without a value counts as a reported 0, which is not the same as no entry.
  auto zero_total = usage(usage_event({sfield(1, "total_tokens")}));
  ASSERT_TRUE(zero_total);
  EXPECT_EQ(zero_total->total_tokens, 0.0);

  // Names are matched with their case, and an unknown one is skipped: the result is 2.5, not 11.5.
  auto fractional = usage(usage_event({entry("total_tokens", 2.5f), entry("Total_tokens", 9)}));
  ASSERT_TRUE(fractional);
  EXPECT_EQ(fractional->total_tokens, 2.5);

  // One bad entry refuses the whole event, even next to a good total of 4: a negative count, a
  // varint where a float belongs, infinity or NaN. The last two rows show that both the event
  // number and the record are required.
  const Bytes refused[] = {
      usage_event({entry("total_tokens", 4), entry("output_tokens", -1)}),
      usage_event({entry("total_tokens", 4), cat({sfield(1, "input_tokens"), vfield(2, 3)})}),
      usage_event({entry("total_tokens", std::numeric_limits<float>::infinity())}),
      usage_event({entry("total_tokens", std::numeric_limits<float>::quiet_NaN())}),
      usage_event({ffield(2, 1.0f)}),  // an entry without a name
      usage_event({entry("Total_tokens", 9)}),
      cat({lfield(1, lfield(5, lfield(1, entry("total_tokens", 1)))), vfield(2, 153)}),
      vfield(2, 154),
  };
  for (const auto& m : refused) EXPECT_FALSE(usage(m));
}

// The last argument switches the rule: false accepts "zh" and "en" in either direction, true
// accepts "zhen" on both sides and refuses the plain pair.
TEST(DoubaoLanguages, Pairs) {
  EXPECT_TRUE(language_pair_supported("zh", "en", false));
  EXPECT_TRUE(language_pair_supported("en", "zh", false));
  EXPECT_FALSE(language_pair_supported("zh", "zh", false));
  EXPECT_FALSE(language_pair_supported("zh", "ja", false));
  EXPECT_FALSE(language_pair_supported("zhen", "zhen", false));
  EXPECT_TRUE(language_pair_supported("zhen", "zhen", true));
  EXPECT_FALSE(language_pair_supported("zh", "en", true));
}

}  // namespace
}  // namespace velsor::provider_wire::doubao_wire
