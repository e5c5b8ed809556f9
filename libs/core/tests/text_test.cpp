// Exact texts: debug quoting, number display, UTF-8, white space, case, base64, integers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "velsor/core/text.hpp"

namespace {

using namespace velsor::text;

TEST(Text, DebugQuote) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string_view("\0x", 2), "\"\\0x\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"it's", "\"it's\""},
      {"\xC2\x85", "\"\\u{85}\""},        // C1 control
      {"\xC2\xA0", "\"\\u{a0}\""},        // no-break space
      {"\xE2\x80\x8B", "\"\\u{200b}\""},  // zero-width space (format)
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "\"\xE4\xBD\xA0\xE5\xA5\xBD\""},
      // Letters whose last bits are a quotation mark's and a line break's (耢 U+8022, 耊 U+800A).
      {"\u8022\u800a", "\"\u8022\u800a\""},
      {"\xCC\x81"
       "a\xCC\x81",
       "\"\\u{301}a\xCC\x81\""},  // a combining mark is escaped only first
      {"\xFF", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(debug_quote(in), out) << out;
}

TEST(Text, OptionsAndHex) {
  EXPECT_EQ(debug_option(std::optional<std::string>{}), "None");
  EXPECT_EQ(debug_option(std::optional<std::string>{"a\""}), "Some(\"a\\\"\")");
  EXPECT_EQ(debug_option(std::optional<int>{-3}), "Some(-3)");
  EXPECT_EQ(debug_option(std::optional<double>{1.0}), "Some(1.0)");
  EXPECT_EQ(debug_option(std::optional<double>{0.5}), "Some(0.5)");
  EXPECT_EQ(debug_option(std::optional<std::uint64_t>{}), "None");
  EXPECT_EQ(hex_prefixed(0), "0x0");
  EXPECT_EQ(hex_prefixed(0x8889000A), "0x8889000a");
  EXPECT_EQ(hex_prefixed(std::numeric_limits<std::uint64_t>::max()), "0xffffffffffffffff");
}

TEST(Text, DisplayFloat) {
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [v, s] : cases) EXPECT_EQ(display_float(v), s) << s;
  EXPECT_EQ(display_float(0.1f), "0.1");
  EXPECT_EQ(display_float(16777216.0f), "16777216");
}

TEST(Text, DisplayFixedRoundsExactValueTiesToEven) {
  struct Case {
    double v;
    int digits;
    std::string_view s;
  };
  const Case cases[] = {
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0.5, 0, "0"},
      {1.005, 2, "1.00"},  // 1.005 is just below in binary
      {-0.0, 1, "-0.0"},
      {1e20, 1, "100000000000000000000.0"},
      {12.3456, 3, "12.346"},
      {std::nan(""), 2, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_fixed(c.v, c.digits), c.s) << c.s;
}

TEST(Text, LossyUtf8OneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string_view, std::string> cases[] = {
      {"abc", "abc"},
      {"\x80", r},
      {"\xC3", r},      // truncated two-byte sequence
      {"\xE2\x82", r},  // truncated three-byte: one subpart
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},          // truncated four-byte
      {"\xC0\xAF", r + r},          // overlong lead: each byte alone
      {"\xED\xA0\x80", r + r + r},  // surrogate: E0-ED range check fails at second byte
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF5", r},
      {"a\xFF"
       "b\xE4\xBD\xA0",
       "a" + r + "b\xE4\xBD\xA0"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", r + r + r + r + "A"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_EQ(is_valid_utf8(in), std::string(in) == out);
  }
}

TEST(Text, CharacterCountsAndCuts) {
  const std::string_view s = "a\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80";  // a é 你 😀
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(take_chars(s, 2), "a\xC3\xA9");
  EXPECT_EQ(take_chars(s, 10), s);
  EXPECT_EQ(take_chars(s, 0), "");
  EXPECT_EQ(skip_chars(s, 3), "\xF0\x9F\x98\x80");
  EXPECT_EQ(skip_chars(s, 9), "");
}

TEST(Text, UnicodeWhiteSpaceTrim) {
  EXPECT_EQ(trim(" \t\n\x0B\f\r x y \xC2\x85\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"), "x y");
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
  EXPECT_EQ(trim(" \xE3\x80\x80 "), "");
  // Letters whose encodings end as a white-space character's do (耠 U+8020 as U+0020, 耉 U+8009
  // as a tab, 뀀 U+B000 as U+3000, Р U+0420) stay: the whole scalar value is what counts.
  for (const std::string_view letter : {"\u8020", "\u8009", "\ub000", "\u0420", "\ua000"}) {
    SCOPED_TRACE(letter);
    const std::string padded = " " + std::string(letter) + " ";
    EXPECT_EQ(trim(padded), letter);
    EXPECT_EQ(trim(letter), letter);
  }
}

// A key as people paste it: what is kept of it, or none where it cannot be a key.
TEST(Text, KeptKeyAsPasted) {
  using Kept = std::optional<std::string_view>;
  constexpr std::string_view kKey = "sk-abcdef-0123456789";
  struct Case {
    std::string_view typed;
    Kept kept;
  };
  for (const Case& c : {
           Case{"sk-abcdef-0123456789", kKey},
           Case{"  sk-abcdef-0123456789\r\n", kKey},
           Case{"\tsk-abcdef-0123456789\n", kKey},
           Case{"\u3000sk-abcdef-0123456789\u00a0", kKey},
           // Invisible spaces a web page puts around the text it lets people copy.
           Case{"\u200bsk-abcdef-0123456789\ufeff", kKey},
           Case{"\ufeff sk-abcdef-0123456789 \u2060", kKey},
           // Copied from a request example's Authorization header.
           Case{"Bearer sk-abcdef-0123456789", kKey},
           Case{" bearer\tsk-abcdef-0123456789\n", kKey},
           Case{"BEARER  \u200bsk-abcdef-0123456789", kKey},
           // The word alone, or run into the key, is the key's own text.
           Case{"Bearer", "Bearer"},
           Case{"Bearersk-abcdef-0123456789", "Bearersk-abcdef-0123456789"},
           Case{"sk-Bearer 0123456789", "sk-Bearer 0123456789"},
           // A blank inside is the key's, for the service to judge.
           Case{"sk-abcdef 0123456789", "sk-abcdef 0123456789"},
           // A key copied across a wrapped line, or out of a formatted page.
           Case{"sk-abcdef\n0123456789", std::nullopt},
           Case{"sk-abcdef\r\n0123456789", std::nullopt},
           Case{"sk-abcdef\t0123456789", std::nullopt},
           Case{"Bearer sk-abcdef\n0123456789", std::nullopt},
           Case{"sk-abcdef\u20280123456789", std::nullopt},
           Case{"sk-abcdef\u200b0123456789", std::nullopt},
           Case{"sk-abcdef\u00ad0123456789", std::nullopt},
           Case{"sk-abcdef\u202e0123456789", std::nullopt},
           Case{"sk-abcdef\ufeff0123456789", std::nullopt},
           Case{"sk-abcdef\u007f0123456789", std::nullopt},
           Case{"sk-abcdef\u00850123456789x", std::nullopt},
           Case{std::string_view("sk-abcdef\0x", 11), std::nullopt},
           Case{"", ""},
           Case{" \n\u200b", ""},
       }) {
    SCOPED_TRACE(debug_quote(c.typed));
    EXPECT_EQ(kept_key(c.typed), c.kept);
  }
}

TEST(Text, Case) {
  EXPECT_EQ(to_lower_ascii("AbC-\xC3\x89"), "abc-\xC3\x89");
  EXPECT_EQ(to_lower("AbC-\xC3\x89"), "abc-\xC3\xA9");
  EXPECT_EQ(to_lower("\xCE\x8C\xCE\xA3\xCE\xA3"), "\xCF\x8C\xCF\x83\xCF\x82");  // final sigma
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ without a locale
  EXPECT_TRUE(equals_ignore_ascii_case("LocalHost", "localhost"));
  EXPECT_FALSE(equals_ignore_ascii_case("localhost", "localhos"));
}

// Only the full-width forms of ASCII and the ideographic space are folded: the forms at either
// end of that block, the characters beside it and a form cut short are kept as they are.
TEST(Text, FoldWidthReadsFullWidthFormsAsAscii) {
  struct Case {
    std::string text;
    std::string folded;
  };
  const Case cases[] = {
      {"ＡＩ　２０２５！", "AI 2025!"},
      {"\xEF\xBC\x81\xEF\xBD\x9E", "!~"},                        // U+FF01 and U+FF5E
      {"\xEF\xBC\x80\xEF\xBD\x9F", "\xEF\xBC\x80\xEF\xBD\x9F"},  // U+FF00 and U+FF5F
      {"\xE3\x80\x81", "\xE3\x80\x81"},                          // the ideographic comma
      {"你好，世界。", "你好,世界。"},
      {"ab\xEF\xBC", "ab\xEF\xBC"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    fold_width(text);
    EXPECT_EQ(text, c.folded) << c.text;
  }
  EXPECT_EQ(search_key("ＳＥＮＴＥＮＣＥ　２"), "sentence 2");
}

// A lower-cased text is found in a text exactly where to_lower(text) holds it: in plain ASCII,
// in text whose letters change length or form in lower case, and in text longer than any
// buffer the calling thread kept from the text before.
TEST(Text, LoweredHoldsFindsWhatTheLowerCaseHolds) {
  struct Case {
    std::string text;
    std::string lowered;
    bool held;
  };
  const Case cases[] = {
      {"Say HELLO there", "hello", true},
      {"Say HELLO there", "hellp", false},
      {"[] ^_` @", "{", false},
      {"It", "item", false},
      {"AbC-\xC3\x89"
       "COLE",
       "-\xC3\xA9"
       "c",
       true},
      {"\xCE\x8C\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82", true},  // final sigma
      {"\xCE\x8C\xCE\xA3\xCE\xA3", "\xCF\x82\xCF\x83", false},
      {"\xC4\xB0STANBUL", "i\xCC\x87stanbul", true},  // İ grows in lower case
      {"\xC4\xB0STANBUL", "istanbul", false},
      {"\xE6\x88\x91\xE4\xBB\xAC BUDGET", "budget", true},
      {std::string(5000, 'x') + "\xC3\x89", "x\xC3\xA9", true},
      {"caf\xC3\xA9", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowered_holds(c.text, c.lowered), c.held)
        << c.text.substr(0, 40) << " / " << c.lowered;
    EXPECT_EQ(to_lower(c.text).find(c.lowered) != std::string::npos, c.held)
        << c.text.substr(0, 40);
  }
}

TEST(Text, ReplaceAll) {
  EXPECT_EQ(replace_all("a\xE2\x87\x84"
                        "b\xE2\x87\x84",
                        "\xE2\x87\x84",
                        "\xE2\x86\x94"),
            "a\xE2\x86\x94"
            "b\xE2\x86\x94");
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

TEST(Text, Base64Strict) {
  const std::pair<std::string_view, std::string_view> round[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xFF\xFE", "//4="}};
  for (const auto& [raw, enc] : round) {
    EXPECT_EQ(base64_encode(raw), enc);
    auto back = base64_decode(enc);
    ASSERT_TRUE(back) << enc;
    EXPECT_EQ(std::string(back->begin(), back->end()), raw);
  }
  for (std::string_view bad :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Zm-v", "Zm9v\n", "Z===", "Zg==Zg==", "=Zg="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(Text, ParseIntLikeRust) {
  EXPECT_EQ(parse_int<std::uint64_t>("18446744073709551615").value(), 18446744073709551615u);
  EXPECT_EQ(parse_int<std::uint64_t>("+7").value(), 7u);
  EXPECT_EQ(parse_int<std::uint64_t>("007").value(), 7u);
  EXPECT_EQ(parse_int<std::int64_t>("-9223372036854775808").value(),
            std::numeric_limits<std::int64_t>::min());
  const std::pair<std::string_view, std::string_view> errors[] = {
      {"", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"1_000", "invalid digit found in string"},
      {"18446744073709551616", "number too large to fit in target type"},
  };
  for (const auto& [in, msg] : errors) EXPECT_EQ(parse_int<std::uint64_t>(in).error(), msg) << in;
  EXPECT_EQ(parse_int<std::int64_t>("-9223372036854775809").error(),
            "number too small to fit in target type");
  EXPECT_EQ(parse_int<std::uint8_t>("256").error(), "number too large to fit in target type");
  EXPECT_EQ(parse_int<std::int8_t>("-128").value(), -128);
}

TEST(Text, SaturatingAndCheckedArithmetic) {
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturating_add<std::uint64_t>(u64max, 1), u64max);
  EXPECT_EQ(saturating_sub<std::uint64_t>(1, 2), 0u);
  EXPECT_EQ(saturating_sub<std::int64_t>(i64min, 1), i64min);
  EXPECT_EQ(saturating_mul<std::int64_t>(i64min, -1), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(checked_add<std::uint32_t>(4294967295u, 1), std::nullopt);
  EXPECT_EQ(checked_mul<std::uint32_t>(65536u, 65535u), 4294901760u);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3), 0);
  EXPECT_EQ(saturating_cast<std::int16_t>(std::nan("")), 0);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), u64max);
  EXPECT_EQ(saturating_cast<std::int32_t>(-1e30), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
}

TEST(Text, UuidV4Forms) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = Uuid::new_v4();
    ASSERT_TRUE(id);
    const std::string h = id->hyphenated();
    ASSERT_EQ(h.size(), 36u);
    EXPECT_EQ(h[8], '-');
    EXPECT_EQ(h[14], '4');
    EXPECT_NE(std::string_view("89ab").find(h[19]), std::string_view::npos) << h;
    EXPECT_EQ(id->simple(), replace_all(h, "-", ""));
    EXPECT_EQ(h, to_lower_ascii(h));
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Text, Sha256Hex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
