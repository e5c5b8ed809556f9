/*
 * Checks the language table, the provider rules and the route texts that the rest of the catalogue
 * builds on. The table tests fix the row positions and exact lookup, the provider tests fix list
 * sizes and which pairs are taken, and the route tests follow text through parsing, swapping and
 * writing back. Many tests run a table of cases and name the failing case in the message.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "velsor/catalog/languages.hpp"

namespace velsor::catalog {
namespace {

using P = provider_wire::ProviderKind;

// ---- Language table ----

TEST(LanguageTable, HoldsUniqueCodesAndTheRowsCallersRelyOn) {
  std::set<std::string_view> codes;
  // insert reports false for a code that is already in the set, so a duplicate fails on its second
  // row.
  for (const LanguageInfo& row : LANGUAGES) EXPECT_TRUE(codes.insert(row.code).second) << row.code;
  EXPECT_EQ(LANGUAGES.front().code, "en");
  // The first row after the 79 that match the Gemini list. A row added before it moves this index.
  EXPECT_EQ(LANGUAGES[79].code, "zh");
  EXPECT_EQ(LANGUAGES.back().code, "sh-CN");
  // The letter after the o is the quotation mark U+2018, not an ASCII apostrophe, and the table
  // must keep it.
  EXPECT_EQ(find_language("uz")->native_name, "o\u2018zbek");
}

TEST(LanguageTable, LooksUpCodesExactly) {
  ASSERT_NE(find_language("pt"), nullptr);
  ASSERT_NE(find_language("pt-BR"), nullptr);
  EXPECT_NE(find_language("pt"), find_language("pt-BR"));
  // Covers wrong case, an uncatalogued region, a trailing blank and the empty code: none is
  // normalised into a match.
  for (const char* code : {"PT", "zh-CN", "ZH", "zh ", "", "zh-hans"})
    EXPECT_EQ(find_language(code), nullptr) << code;
}

// The unknown codes come back unchanged in both interface languages, and the empty code gives an
// empty name.
TEST(LanguageTable, DisplayNamesFollowTheInterfaceLanguage) {
  struct Case {
    const char* code;
    bool english;
    const char* name;
  } cases[] = {
      {"yue-CN", true, "Cantonese"},
      {"yue", true, "Cantonese"},
      {"ja", false, "日语"},
      {"en", true, "English"},
      {"xx-YY", true, "xx-YY"},
      {"xx-YY", false, "xx-YY"},
      {"", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(language_display_name(c.code, c.english), c.name) << c.code;
}

TEST(LanguageTable, MeetingLanguageLabels) {
  EXPECT_EQ(meeting_language_label("auto", false), "自动识别");
  EXPECT_EQ(meeting_language_label("auto", true), "Auto detect");
  // The native name is expected although the English interface is asked for.
  EXPECT_EQ(meeting_language_label("ja", true), "日本語");
  EXPECT_EQ(meeting_language_label("xx", false), "xx");
}

TEST(LanguageTable, TellsWhichLanguagesSeparateWordsWithSpaces) {
  for (const char* code : {"zh-Hans", "my", "zh", "ja", "sh-CN", "yue-CN"})
    EXPECT_FALSE(language_uses_spaces(code)) << code;
  // The code zh-HK is in neither the catalogue nor the list of languages without spaces, so it
  // gets the default answer, as does the empty code.
  for (const char* code : {"zh-HK", "ko", "en", ""})
    EXPECT_TRUE(language_uses_spaces(code)) << code;
}

// ---- Provider support ----

TEST(ProviderLanguages, ListsHoldOnlyCataloguedCodes) {
  EXPECT_EQ(gemini_languages().size(), 79U);
  EXPECT_EQ(openai_languages().size(), 13U);
  EXPECT_EQ(qwen_source_languages().size(), 60U);
  EXPECT_EQ(qwen_target_languages().size(), 29U);
  EXPECT_EQ(qwen_target_languages().back(), "fa");
  // Compares by index, so the Gemini list must have the same order as the table's first rows, not
  // just the same codes.
  for (std::size_t i = 0; i < gemini_languages().size(); ++i)
    EXPECT_EQ(gemini_languages()[i], LANGUAGES[i].code);
  for (auto list : {openai_languages(), qwen_source_languages(), doubao_languages()})
    for (std::string_view code : list) EXPECT_NE(find_language(code), nullptr) << code;
}

// The refusals have different causes. For Gemini, zh to zh-Hans fails because both widen to one
// code, while yue is simply not in its list. Doubao does not widen, so zh-Hans fails there
// although zh passes. For Qwen, the yue and az rows show that a source need not be a target.
TEST(ProviderLanguages, DecidesPairsPerProvider) {
  struct Case {
    P provider;
    const char* source;
    const char* target;
    bool supported;
  } cases[] = {
      {P::GeminiLiveTranslate, "zh", "zh-Hans", false},
      {P::GeminiLiveTranslate, "zh", "en", true},
      {P::GeminiLiveTranslate, "pt", "en", true},
      {P::GeminiLiveTranslate, "yue", "en", false},
      {P::DoubaoAst, "zh", "en", true},
      {P::DoubaoAst, "en", "zh", true},
      {P::DoubaoAst, "zh-Hans", "en", false},
      {P::DoubaoAst, "zh", "ja", false},
      {P::DoubaoAst, "en", "en", false},
      {P::OpenAiTranslate, "it", "ja", true},
      {P::OpenAiTranslate, "zh-Hans", "en", false},
      {P::OpenAiTranslate, "nl", "en", false},
      {P::QwenLiveTranslate, "yue", "zh", true},
      {P::QwenLiveTranslate, "zh", "yue", false},
      {P::QwenLiveTranslate, "az", "en", true},
      {P::QwenLiveTranslate, "en", "az", false},
      {P::QwenLiveTranslate, "", "en", false},
      {P::OpenAiTranslate, "ja", "ja", false},
      {P::OpenAiTranslate, "EN", "ja", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(provider_supports_pair(c.provider, c.source, c.target), c.supported)
        << provider_wire::provider_kind_name(c.provider) << " " << c.source << "->" << c.target;
}

// The Qwen pair of yue and zh works in one direction only, so the answer is false whichever code
// is named first.
TEST(ProviderLanguages, BothWaysNeedsEachDirection) {
  EXPECT_FALSE(provider_supports_both_ways(P::QwenLiveTranslate, "zh", "yue"));
  EXPECT_FALSE(provider_supports_both_ways(P::QwenLiveTranslate, "yue", "zh"));
  EXPECT_TRUE(provider_supports_both_ways(P::QwenLiveTranslate, "zh", "ja"));
  EXPECT_TRUE(provider_supports_both_ways(P::DoubaoAst, "en", "zh"));
}

// ---- Routes ----

TEST(LanguagePair, BuildsFromCataloguedDistinctCodesWithTheTablesTexts) {
  // A std::string with its own buffer, so that the address comparison below can tell the table's
  // text from the caller's.
  const std::string source = "zh-Hans";
  auto pair = LanguagePair::make(source, "en");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->kind, PairKind::Other);
  EXPECT_EQ(pair->source.data(), find_language("zh-Hans")->code.data());  // not the caller's copy
  EXPECT_EQ(LanguagePair::make("zh", "en")->kind, PairKind::ZhEn);
  EXPECT_EQ(LanguagePair::make("en", "zh")->kind, PairKind::EnZh);
  EXPECT_FALSE(LanguagePair::make("en", "en"));
  EXPECT_FALSE(LanguagePair::make("en", "xx"));
  EXPECT_FALSE(LanguagePair::make("xx", "en"));
}

// The written text may differ from the text read: "zh->en" comes back as "zh-en". The last two
// rows show that separate directions are not reduced to a preset and may hold equal codes.
TEST(MeetingRoute, ParsesAndWritesBackTheStoredText) {
  struct Case {
    const char* text;
    MeetingLanguages::Kind kind;
    const char* written;
  } cases[] = {
      {"zh-en", MeetingLanguages::Kind::ZhEn, "zh-en"},
      {"zh->en", MeetingLanguages::Kind::ZhEn, "zh-en"},
      {"en-zh", MeetingLanguages::Kind::EnZh, "en-zh"},
      {"en->zh", MeetingLanguages::Kind::EnZh, "en-zh"},
      {"zh-Hans->en", MeetingLanguages::Kind::Custom, "zh-Hans->en"},
      {"ja->ko", MeetingLanguages::Kind::Custom, "ja->ko"},
      {"zh->en|en->zh", MeetingLanguages::Kind::PerDirection, "zh->en|en->zh"},
      {"en->en|zh->en", MeetingLanguages::Kind::PerDirection, "en->en|zh->en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto route = parse_language_route(c.text);
    // Must stop the test here, since the lines below dereference the optional.
    ASSERT_TRUE(route);
    EXPECT_EQ(route->kind(), c.kind);
    EXPECT_EQ(format_language_route(*route), c.written);
  }
  auto per_direction = parse_language_route("en->en|zh->en");
  EXPECT_EQ(per_direction->speak(), (LanguageCodes{"en", "en"}));
  EXPECT_EQ(per_direction->listen(), (LanguageCodes{"zh", "en"}));
}

TEST(MeetingRoute, RefusesTextsThatDoNotFit) {
  // Each text breaks one part of the format: equal codes, short forms around a bar, an empty half,
  // stray blanks, wrong case, a third code or third direction, no arrow, or an uncatalogued code.
  // Equal codes are refused only without a bar; "en->en|zh->en" parses.
  for (const char* text : {"",
                           "en->en",
                           "zh-en|en-zh",
                           "zh->en|",
                           "->en",
                           "zh->en ",
                           "ZH->EN",
                           "ja->ko->en",
                           "zh->en|en->zh|ja->ko",
                           "zh->en|en->ja->ko",
                           "zh",
                           "zh-EN",
                           "xx->en",
                           "zh->en|en->xx",
                           " zh-en"})
    EXPECT_FALSE(parse_language_route(text)) << '"' << text << '"';
}

// In the last row the two directions change places, but the codes inside each keep their order.
TEST(MeetingRoute, SwapsTheTwoDirections) {
  struct Case {
    const char* route;
    const char* swapped;
  } cases[] = {
      {"zh-en", "en-zh"},
      {"en-zh", "zh-en"},
      {"ja->ko", "ko->ja"},
      {"zh->en|ja->zh", "ja->zh|zh->en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    auto route = parse_language_route(c.route);
    ASSERT_TRUE(route);
    EXPECT_EQ(format_language_route(route->swapped()), c.swapped);
    // Swapping twice must give back an equal route, compared as a whole and not only by its text.
    EXPECT_EQ(route->swapped().swapped(), *route);
  }
  auto custom = parse_language_route("ja->ko")->swapped();
  EXPECT_EQ(custom.kind(), MeetingLanguages::Kind::Custom);
  // Speaking is now ko to ja, so listening has to be its mirror, ja to ko.
  EXPECT_EQ(custom.listen(), (LanguageCodes{"ja", "ko"}));
}

}  // namespace
}  // namespace velsor::catalog
