#pragma once
// The catalogue of spoken languages, which provider translates which pair, and the meeting
// route (the languages of the two meeting directions) with its stored text form. Pure functions
// over constant data: no state, no locks, any thread.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velsor/provider-wire/provider_kind.hpp"

namespace velsor::catalog {

struct LanguageInfo {
  std::string_view code;
  std::string_view native_name;
  std::string_view chinese_name;  // shown when the interface is Chinese
  std::string_view english_name;  // shown when the interface is English
};

inline constexpr std::size_t kLanguageCount = 89;

// Codes are unique and compared byte for byte; the order matters only where a list is shown.
extern const std::array<LanguageInfo, kLanguageCount> LANGUAGES;

// The row whose code equals `code` exactly (no case folding, trimming or region fallback).
const LanguageInfo* find_language(std::string_view code);

// The English or Chinese name of a catalogued code; any other code comes back unchanged.
std::string language_display_name(std::string_view code, bool english);

// False for the languages written without spaces between words; true for every other text.
bool language_uses_spaces(std::string_view code);

// The label of a meeting or venue input language: "自动识别" (English "Auto detect") for
// "auto", the native name of a catalogued code, the code itself otherwise.
std::string meeting_language_label(std::string_view code, bool english);

// ---- Provider language support ----

// The providers' own code lists, in their order.
std::span<const std::string_view> gemini_languages();
std::span<const std::string_view> openai_languages();
std::span<const std::string_view> qwen_source_languages();
std::span<const std::string_view> qwen_target_languages();
std::span<const std::string_view> doubao_languages();

// Whether `provider` translates from `source` into `target` (Gemini reads "zh" as "zh-Hans"
// and "pt" as "pt-BR"; the same code on both sides is never a pair).
bool provider_supports_pair(provider_wire::ProviderKind provider, std::string_view source,
                            std::string_view target);
// Both (source, target) and (target, source).
bool provider_supports_both_ways(provider_wire::ProviderKind provider, std::string_view source,
                                 std::string_view target);

// ---- Language pairs and meeting routes ----

enum class PairKind { ZhEn, EnZh, Other };

// Two codes, each the language table's own constant text.
struct LanguageCodes {
  std::string_view source;
  std::string_view target;
  bool operator==(const LanguageCodes&) const = default;
};

struct LanguagePair {
  PairKind kind = PairKind::Other;
  std::string_view source;
  std::string_view target;

  // Nothing when either code is not catalogued or the two are the same.
  static std::optional<LanguagePair> make(std::string_view source, std::string_view target);
  LanguageCodes codes() const { return {source, target}; }
  bool operator==(const LanguagePair&) const = default;
};

class MeetingLanguages {
 public:
  enum class Kind { ZhEn, EnZh, Custom, PerDirection };

  static MeetingLanguages zh_en();
  static MeetingLanguages en_zh();
  // `pair` must be of kind Other.
  static MeetingLanguages custom(LanguagePair pair);
  // Catalogued codes; each direction is used as given (nothing reversed, equal codes allowed).
  static MeetingLanguages per_direction(LanguageCodes speak, LanguageCodes listen);

  Kind kind() const { return kind_; }
  // The pair of a Custom route (source → target is the speak direction).
  const LanguagePair& custom_pair() const { return pair_; }
  // The codes each direction translates between, for every kind.
  LanguageCodes speak() const;
  LanguageCodes listen() const;

  // The route with the two directions exchanged.
  MeetingLanguages swapped() const;

  bool operator==(const MeetingLanguages&) const = default;

 private:
  Kind kind_ = Kind::ZhEn;
  LanguagePair pair_{PairKind::ZhEn, "zh", "en"};
  LanguageCodes listen_{"en", "zh"};
};

// The stored text form: "zh-en", "en-zh", "{}->{}" or "{}->{}|{}->{}"; nothing for any text
// that does not fit (no trimming, no case folding).
std::optional<MeetingLanguages> parse_language_route(std::string_view text);
std::string format_language_route(const MeetingLanguages& route);

}  // namespace velsor::catalog
