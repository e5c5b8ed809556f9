/*
 * Holds the catalogue of language codes and names, decides which pairs a provider takes, and
 * builds, reverses, reads and writes meeting routes. Codes arrive as free text and are looked up
 * in the table; LanguagePair::make and parse_language_route then hand on the table's own text, so
 * their results do not depend on the caller's string. Routes and provider support are separate
 * questions: a route can parse and still be one that a given provider refuses.
 */
#include "velsor/catalog/languages.hpp"

#include <fmt/format.h>
#include "constant_data.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "velsor/provider-wire/provider_languages.hpp"
#include "velsor/provider-wire/qwen.hpp"

namespace velsor::catalog {

// The fields are code, native name, Chinese name and English name. Row order matters: the first 79
// rows must match the Gemini list index by index, so a row inserted among them shifts that match.
// Codes must be unique because find_language stops at the first hit, while names may repeat, as
// for yue and yue-CN.
const std::array<LanguageInfo, kLanguageCount> LANGUAGES = {
    LanguageInfo{"en", "English", "英语", "English"},
    LanguageInfo{"zh-Hans", "简体中文", "中文（简体）", "Chinese (Simplified)"},
    LanguageInfo{"zh-Hant", "繁體中文", "中文（繁体）", "Chinese (Traditional)"},
    LanguageInfo{"af", "Afrikaans", "南非荷兰语", "Afrikaans"},
    LanguageInfo{"ak", "Akan", "阿肯语", "Akan"},
    LanguageInfo{"sq", "shqip", "阿尔巴尼亚语", "Albanian"},
    LanguageInfo{"am", "አማርኛ", "阿姆哈拉语", "Amharic"},
    LanguageInfo{"ar", "العربية", "阿拉伯语", "Arabic"},
    LanguageInfo{"hy", "հայերեն", "亚美尼亚语", "Armenian"},
    LanguageInfo{"az", "azərbaycan", "阿塞拜疆语", "Azerbaijani"},
    LanguageInfo{"eu", "euskara", "巴斯克语", "Basque"},
    LanguageInfo{"be", "беларуская", "白俄罗斯语", "Belarusian"},
    LanguageInfo{"bn", "বাংলা", "孟加拉语", "Bangla"},
    LanguageInfo{"bg", "български", "保加利亚语", "Bulgarian"},
    LanguageInfo{"my", "မြန်မာ", "缅甸语", "Burmese"},
    LanguageInfo{"ca", "català", "加泰罗尼亚语", "Catalan"},
    LanguageInfo{"hr", "hrvatski", "克罗地亚语", "Croatian"},
    LanguageInfo{"cs", "čeština", "捷克语", "Czech"},
    LanguageInfo{"da", "dansk", "丹麦语", "Danish"},
    LanguageInfo{"nl", "Nederlands", "荷兰语", "Dutch"},
    LanguageInfo{"et", "eesti", "爱沙尼亚语", "Estonian"},
    LanguageInfo{"fil", "Filipino", "菲律宾语", "Filipino"},
    LanguageInfo{"fi", "suomi", "芬兰语", "Finnish"},
    LanguageInfo{"fr", "français", "法语", "French"},
    LanguageInfo{"gl", "galego", "加利西亚语", "Galician"},
    LanguageInfo{"ka", "ქართული", "格鲁吉亚语", "Georgian"},
    LanguageInfo{"de", "Deutsch", "德语", "German"},
    LanguageInfo{"el", "Ελληνικά", "希腊语", "Greek"},
    LanguageInfo{"gu", "ગુજરાતી", "古吉拉特语", "Gujarati"},
    LanguageInfo{"ha", "Hausa", "豪萨语", "Hausa"},
    LanguageInfo{"he", "עברית", "希伯来语", "Hebrew"},
    LanguageInfo{"hi", "हिन्दी", "印地语", "Hindi"},
    LanguageInfo{"hu", "magyar", "匈牙利语", "Hungarian"},
    LanguageInfo{"is", "íslenska", "冰岛语", "Icelandic"},
    LanguageInfo{"id", "Indonesia", "印度尼西亚语", "Indonesian"},
    LanguageInfo{"it", "italiano", "意大利语", "Italian"},
    LanguageInfo{"ja", "日本語", "日语", "Japanese"},
    LanguageInfo{"jv", "Jawa", "爪哇语", "Javanese"},
    LanguageInfo{"kn", "ಕನ್ನಡ", "卡纳达语", "Kannada"},
    LanguageInfo{"kk", "қазақ тілі", "哈萨克语", "Kazakh"},
    LanguageInfo{"km", "ខ្មែរ", "高棉语", "Khmer"},
    LanguageInfo{"rw", "Ikinyarwanda", "卢旺达语", "Kinyarwanda"},
    LanguageInfo{"ko", "한국어", "韩语", "Korean"},
    LanguageInfo{"lo", "ລາວ", "老挝语", "Lao"},
    LanguageInfo{"lv", "latviešu", "拉脱维亚语", "Latvian"},
    LanguageInfo{"lt", "lietuvių", "立陶宛语", "Lithuanian"},
    LanguageInfo{"mk", "македонски", "马其顿语", "Macedonian"},
    LanguageInfo{"ms", "Melayu", "马来语", "Malay"},
    LanguageInfo{"ml", "മലയാളം", "马拉雅拉姆语", "Malayalam"},
    LanguageInfo{"mr", "मराठी", "马拉地语", "Marathi"},
    LanguageInfo{"mn", "монгол", "蒙古语", "Mongolian"},
    LanguageInfo{"ne", "नेपाली", "尼泊尔语", "Nepali"},
    LanguageInfo{"no", "norsk", "挪威语", "Norwegian"},
    LanguageInfo{"nb", "norsk bokmål", "书面挪威语", "Norwegian Bokmål"},
    LanguageInfo{"fa", "فارسی", "波斯语", "Persian"},
    LanguageInfo{"pl", "polski", "波兰语", "Polish"},
    LanguageInfo{"pt-BR", "português (Brasil)", "巴西葡萄牙语", "Brazilian Portuguese"},
    LanguageInfo{"pt-PT", "português europeu", "欧洲葡萄牙语", "European Portuguese"},
    LanguageInfo{"pa", "ਪੰਜਾਬੀ", "旁遮普语", "Punjabi"},
    LanguageInfo{"ro", "română", "罗马尼亚语", "Romanian"},
    LanguageInfo{"ru", "русский", "俄语", "Russian"},
    LanguageInfo{"sr", "српски", "塞尔维亚语", "Serbian"},
    LanguageInfo{"sd", "سنڌي", "信德语", "Sindhi"},
    LanguageInfo{"si", "සිංහල", "僧伽罗语", "Sinhala"},
    LanguageInfo{"sk", "slovenčina", "斯洛伐克语", "Slovak"},
    LanguageInfo{"sl", "slovenščina", "斯洛文尼亚语", "Slovenian"},
    LanguageInfo{"es", "español", "西班牙语", "Spanish"},
    LanguageInfo{"su", "Basa Sunda", "巽他语", "Sundanese"},
    LanguageInfo{"sw", "Kiswahili", "斯瓦希里语", "Swahili"},
    LanguageInfo{"sv", "svenska", "瑞典语", "Swedish"},
    LanguageInfo{"ta", "தமிழ்", "泰米尔语", "Tamil"},
    LanguageInfo{"te", "తెలుగు", "泰卢固语", "Telugu"},
    LanguageInfo{"th", "ไทย", "泰语", "Thai"},
    LanguageInfo{"tr", "Türkçe", "土耳其语", "Turkish"},
    LanguageInfo{"uk", "українська", "乌克兰语", "Ukrainian"},
    LanguageInfo{"ur", "اردو", "乌尔都语", "Urdu"},
    LanguageInfo{"uz", "o‘zbek", "乌兹别克语", "Uzbek"},
    LanguageInfo{"vi", "Tiếng Việt", "越南语", "Vietnamese"},
    LanguageInfo{"zu", "isiZulu", "祖鲁语", "Zulu"},
    LanguageInfo{"zh", "中文", "中文", "Chinese"},
    LanguageInfo{"pt", "português", "葡萄牙语", "Portuguese"},
    LanguageInfo{"yue", "粵語", "粤语", "Cantonese"},
    LanguageInfo{"ast", "asturianu", "阿斯图里亚斯语", "Asturian"},
    LanguageInfo{"bs", "bosanski", "波斯尼亚语", "Bosnian"},
    LanguageInfo{"ceb", "Cebuano", "宿务语", "Cebuano"},
    LanguageInfo{"ky", "кыргызча", "吉尔吉斯语", "Kyrgyz"},
    LanguageInfo{"tg", "тоҷикӣ", "塔吉克语", "Tajik"},
    LanguageInfo{"yue-CN", "粵語", "粤语", "Cantonese"},
    LanguageInfo{"sh-CN", "上海话", "上海话", "Shanghainese"},
};

namespace {

constexpr std::string_view kDoubao[] = {"zh", "en"};

// Codes are compared whole, with no prefix rule. A further regional code for one of these
// languages needs its own entry, or language_uses_spaces returns true for it.
constexpr std::string_view kWithoutSpaces[] = {
    "zh", "ja", "th", "lo", "km", "my", "yue", "sh-CN", "yue-CN", "zh-Hans", "zh-Hant"};

// A single hyphen could not separate two codes, since codes such as zh-Hans contain one
// themselves.
constexpr std::string_view kPairSeparator = "->";

using detail::fatal_constant_data;

bool contains(std::span<const std::string_view> list, std::string_view code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// The Gemini list names the script or region, so it has zh-Hans and pt-BR but neither zh nor pt.
// Without this step the plain codes would be refused.
std::string_view gemini_widened(std::string_view code) {
  if (code == "zh") return "zh-Hans";
  if (code == "pt") return "pt-BR";
  return code;
}

// Cuts "a->b" at the first separator.
std::optional<std::pair<std::string_view, std::string_view>> split_pair(std::string_view text) {
  // Further separators stay in the second half: "ja->ko->en" gives "ja" and "ko->en", and the
  // catalogue lookup then refuses the latter. Either half may be empty here and is refused in the
  // same way.
  const std::size_t at = text.find(kPairSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + kPairSeparator.size())};
}

// For codes already known to form a pair, where LanguagePair::make failing is not an ordinary
// outcome to pass on to the caller.
LanguagePair existing_pair(std::string_view source, std::string_view target) {
  auto pair = LanguagePair::make(source, target);
  // Both codes come from a route built here: catalogued and different. Anything else is a
  // programming error.
  if (!pair) fatal_constant_data("existing language pair");
  return *pair;
}

}  // namespace

// Compares bytes exactly, so "ZH", "zh " and the empty string give null. A found row lives in the
// constant table, and its address and texts can be kept for as long as the program runs.
const LanguageInfo* find_language(std::string_view code) {
  for (const LanguageInfo& row : LANGUAGES)
    if (row.code == code) return &row;
  return nullptr;
}

// An uncatalogued code is returned as it stands, so the caller gets a text rather than an error.
std::string language_display_name(std::string_view code, bool english) {
  if (const LanguageInfo* row = find_language(code))
    return std::string(english ? row->english_name : row->chinese_name);
  return std::string(code);
}

// A catalogued language is shown under its native name, so the interface language changes only the
// label for "auto". That code has no row in the table and must be handled before the lookup.
std::string meeting_language_label(std::string_view code, bool english) {
  if (code == "auto") return english ? "Auto detect" : "自动识别";
  if (const LanguageInfo* row = find_language(code)) return std::string(row->native_name);
  return std::string(code);
}

// An unknown or empty code counts as a language with spaces.
bool language_uses_spaces(std::string_view code) {
  return !contains(kWithoutSpaces, code);
}

std::span<const std::string_view> gemini_languages() {
  return provider_wire::gemini::languages();
}
std::span<const std::string_view> openai_languages() {
  return provider_wire::openai::languages();
}
std::span<const std::string_view> qwen_source_languages() {
  return provider_wire::qwen::input_languages();
}
std::span<const std::string_view> qwen_target_languages() {
  return provider_wire::qwen::output_languages();
}
std::span<const std::string_view> doubao_languages() {
  return kDoubao;
}

bool provider_supports_pair(provider_wire::ProviderKind provider, std::string_view source,
                            std::string_view target) {
  // Widening must come before the equality test. Then zh to zh-Hans becomes zh-Hans to zh-Hans and
  // is refused, where otherwise it would pass as two different codes.
  if (provider == provider_wire::ProviderKind::GeminiLiveTranslate) {
    source = gemini_widened(source);
    target = gemini_widened(target);
  }
  if (source == target) return false;
  switch (provider) {
    case provider_wire::ProviderKind::DoubaoAst:
      return contains(kDoubao, source) && contains(kDoubao, target);
    case provider_wire::ProviderKind::GeminiLiveTranslate:
      return contains(gemini_languages(), source) && contains(gemini_languages(), target);
    case provider_wire::ProviderKind::OpenAiTranslate:
      return contains(openai_languages(), source) && contains(openai_languages(), target);
    case provider_wire::ProviderKind::QwenLiveTranslate:
      // The only case with a different list for each side, so order matters: yue to zh is taken,
      // zh to yue is not.
      return contains(qwen_source_languages(), source) && contains(qwen_target_languages(), target);
  }
  // Reached only by a value outside the enum, which supports nothing.
  return false;
}

// Asks both orders because a meeting speaks in one direction and listens in the other.
bool provider_supports_both_ways(provider_wire::ProviderKind provider, std::string_view source,
                                 std::string_view target) {
  return provider_supports_pair(provider, source, target) &&
         provider_supports_pair(provider, target, source);
}

// Gives no pair when either code is uncatalogued or both are the same. This is a check of the
// catalogue only; no provider is consulted.
std::optional<LanguagePair> LanguagePair::make(std::string_view source, std::string_view target) {
  const LanguageInfo* from = find_language(source);
  if (from == nullptr) return std::nullopt;
  const LanguageInfo* to = find_language(target);
  if (to == nullptr) return std::nullopt;
  if (source == target) return std::nullopt;
  // Only the exact codes zh and en give a preset kind. With zh-Hans to en the kind stays Other.
  PairKind kind = PairKind::Other;
  if (source == "zh" && target == "en") kind = PairKind::ZhEn;
  if (source == "en" && target == "zh") kind = PairKind::EnZh;
  // Stores the views from the table rather than the arguments, which may point into a string that
  // is about to go away.
  return LanguagePair{kind, from->code, to->code};
}

MeetingLanguages MeetingLanguages::zh_en() {
  MeetingLanguages route;
  route.kind_ = Kind::ZhEn;
  route.pair_ = existing_pair("zh", "en");
  // Listening is the mirror of speaking: speak zh to en, listen en to zh.
  route.listen_ = {route.pair_.target, route.pair_.source};
  return route;
}

MeetingLanguages MeetingLanguages::en_zh() {
  MeetingLanguages route;
  route.kind_ = Kind::EnZh;
  route.pair_ = existing_pair("en", "zh");
  route.listen_ = {route.pair_.target, route.pair_.source};
  return route;
}

// Takes the pair as given and keeps the kind Custom, even for zh and en. parse_language_route
// sorts those two out first so that they become presets.
MeetingLanguages MeetingLanguages::custom(LanguagePair pair) {
  MeetingLanguages route;
  route.kind_ = Kind::Custom;
  route.pair_ = pair;
  route.listen_ = {pair.target, pair.source};
  return route;
}

// The pair is filled directly instead of through LanguagePair::make, so a direction may have equal
// codes, as in "en->en|zh->en". Nothing is looked up here either: the caller must pass codes whose
// text outlives the route.
MeetingLanguages MeetingLanguages::per_direction(LanguageCodes speak, LanguageCodes listen) {
  MeetingLanguages route;
  route.kind_ = Kind::PerDirection;
  route.pair_ = LanguagePair{PairKind::Other, speak.source, speak.target};
  route.listen_ = listen;
  return route;
}

LanguageCodes MeetingLanguages::speak() const {
  return pair_.codes();
}
LanguageCodes MeetingLanguages::listen() const {
  return listen_;
}

// Exchanges the speak and listen directions. For the presets and custom routes this is the same as
// reversing the pair, because listening mirrors speaking.
MeetingLanguages MeetingLanguages::swapped() const {
  switch (kind_) {
    case Kind::ZhEn:
      return en_zh();
    case Kind::EnZh:
      return zh_en();
    case Kind::Custom:
      return custom(existing_pair(pair_.target, pair_.source));
    case Kind::PerDirection:
      // The codes inside each direction keep their order: "zh->en|ja->zh" becomes "ja->zh|zh->en".
      return per_direction(listen_, speak());
  }
  return *this;
}

// Accepts three forms: "a->b|c->d" for separate directions, the short presets "zh-en" and "en-zh",
// and "a->b" for a mirrored pair. Nothing is trimmed or case-folded, so " zh-en" and "ZH->EN" give
// no route.
std::optional<MeetingLanguages> parse_language_route(std::string_view text) {
  // The bar is looked for first, so "zh-en|en-zh" is refused: each half then needs the arrow, and
  // the short forms do not count.
  if (const std::size_t bar = text.find('|'); bar != std::string_view::npos) {
    auto speak = split_pair(text.substr(0, bar));
    // A second bar stays in this half. From "zh->en|en->zh|ja->ko" the last code becomes
    // "zh|ja->ko", which is not catalogued.
    auto listen = split_pair(text.substr(bar + 1));
    if (!speak || !listen) return std::nullopt;
    const LanguageInfo* rows[] = {find_language(speak->first),
                                  find_language(speak->second),
                                  find_language(listen->first),
                                  find_language(listen->second)};
    if (std::any_of(std::begin(rows), std::end(rows), [](auto* row) { return row == nullptr; }))
      return std::nullopt;
    // Uses the codes of the found rows, not the pieces of the text, so the route stays valid when
    // the text is freed.
    return MeetingLanguages::per_direction({rows[0]->code, rows[1]->code},
                                           {rows[2]->code, rows[3]->code});
  }
  // The short forms contain no arrow, so they must be matched before split_pair would refuse them.
  if (text == "zh-en") return MeetingLanguages::zh_en();
  if (text == "en-zh") return MeetingLanguages::en_zh();
  auto codes = split_pair(text);
  if (!codes) return std::nullopt;
  auto pair = LanguagePair::make(codes->first, codes->second);
  if (!pair) return std::nullopt;
  // The long forms "zh->en" and "en->zh" become the presets here, so each of these routes has one
  // kind and is written back in its short form.
  switch (pair->kind) {
    case PairKind::ZhEn:
      return MeetingLanguages::zh_en();
    case PairKind::EnZh:
      return MeetingLanguages::en_zh();
    case PairKind::Other:
      return MeetingLanguages::custom(*pair);
  }
  return std::nullopt;
}

// The inverse of parse_language_route, up to the spelling of the presets. A per-direction route
// keeps its long form even when it mirrors itself, so "zh->en|en->zh" reads back with the same
// kind.
std::string format_language_route(const MeetingLanguages& route) {
  switch (route.kind()) {
    case MeetingLanguages::Kind::ZhEn:
      return "zh-en";
    case MeetingLanguages::Kind::EnZh:
      return "en-zh";
    case MeetingLanguages::Kind::Custom:
      return fmt::format("{}->{}", route.custom_pair().source, route.custom_pair().target);
    case MeetingLanguages::Kind::PerDirection:
      return fmt::format("{}->{}|{}->{}",
                         route.speak().source,
                         route.speak().target,
                         route.listen().source,
                         route.listen().target);
  }
  return {};
}

}  // namespace velsor::catalog
