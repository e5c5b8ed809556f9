#pragma once
// The translation providers the program speaks to, and their fixed names. The language
// catalogue and the engine's errors both name them; they sit here, below both.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velsor {

// In the order of the service index the window and the engine commands number them by.
enum class ProviderKind { DoubaoAst, GeminiLiveTranslate, OpenAiTranslate, QwenLiveTranslate };

// The service index of a provider (0 Doubao, 1 Gemini, 2 OpenAI, 3 Qwen).
constexpr std::uint8_t provider_index(ProviderKind kind) {
  return static_cast<std::uint8_t>(kind);
}

// The provider of a service index; every other index is Doubao.
constexpr ProviderKind provider_of_index(int index) {
  return index >= 0 && index <= provider_index(ProviderKind::QwenLiveTranslate)
             ? static_cast<ProviderKind>(index)
             : ProviderKind::DoubaoAst;
}

namespace provider_detail {
struct ProviderNames {
  std::string_view kind;     // as logs and errors name the provider
  std::string_view model;    // the model its connections run, as bills and the archive name it
  std::string_view setting;  // as the settings store it ("provider", the venue's "provider")
};
inline constexpr std::array<ProviderNames, 4> kNames{{
    {"DoubaoAst", "Doubao AST 2.0", "doubao"},
    {"GeminiLiveTranslate", "gemini-3.5-live-translate-preview", "gemini"},
    {"OpenAiTranslate", "gpt-realtime-translate", "openai"},
    {"QwenLiveTranslate", "qwen3.8-livetranslate-flash-realtime", "qwen"},
}};
// A kind outside the enumeration reads as Doubao, as an index outside the range does.
constexpr std::size_t slot(ProviderKind kind) {
  return provider_index(provider_of_index(provider_index(kind)));
}
}  // namespace provider_detail

constexpr std::string_view provider_kind_name(ProviderKind kind) {
  return provider_detail::kNames[provider_detail::slot(kind)].kind;
}

constexpr std::string_view provider_model_id(ProviderKind kind) {
  return provider_detail::kNames[provider_detail::slot(kind)].model;
}

// The provider's name as the settings store it.
constexpr std::string_view provider_setting_name(ProviderKind kind) {
  return provider_detail::kNames[provider_detail::slot(kind)].setting;
}

// The provider a stored name names, exactly; none for any other text.
constexpr std::optional<ProviderKind> provider_of_setting(std::string_view name) {
  for (std::size_t i = 0; i < provider_detail::kNames.size(); ++i) {
    if (provider_detail::kNames[i].setting == name) return static_cast<ProviderKind>(i);
  }
  return std::nullopt;
}

}  // namespace velsor
