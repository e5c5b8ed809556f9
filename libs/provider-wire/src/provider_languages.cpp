/*
 * Keeps one fixed list of language codes for each of two providers and hands it out as a read-only
 * view.
 */
#include "velsor/provider-wire/provider_languages.hpp"

#include <array>

namespace velsor::provider_wire::gemini {

namespace {

// The size is written by hand: a code too many fails to compile, but one too few leaves an empty
// string at the end.
constexpr std::array<std::string_view, 79> kTargets = {
    "en", "zh-Hans", "zh-Hant", "af", "ak", "sq", "am", "ar", "hy",    "az",    "eu", "be",
    "bn", "bg",      "my",      "ca", "hr", "cs", "da", "nl", "et",    "fil",   "fi", "fr",
    "gl", "ka",      "de",      "el", "gu", "ha", "he", "hi", "hu",    "is",    "id", "it",
    "ja", "jv",      "kn",      "kk", "km", "rw", "ko", "lo", "lv",    "lt",    "mk", "ms",
    "ml", "mr",      "mn",      "ne", "no", "nb", "fa", "pl", "pt-BR", "pt-PT", "pa", "ro",
    "ru", "sr",      "sd",      "si", "sk", "sl", "es", "su", "sw",    "sv",    "ta", "te",
    "th", "tr",      "uk",      "ur", "uz", "vi", "zu"};

}  // namespace

// The view points at static data, so callers may keep it for the life of the program.
std::span<const std::string_view> languages() {
  return kTargets;
}

}  // namespace velsor::provider_wire::gemini

namespace velsor::provider_wire::openai {

namespace {

constexpr std::array<std::string_view, 13> kTargets = {
    "en", "zh", "es", "pt", "fr", "ja", "ru", "de", "ko", "hi", "id", "vi", "it"};

}  // namespace

std::span<const std::string_view> languages() {
  return kTargets;
}

}  // namespace velsor::provider_wire::openai
