#pragma once
// The translation providers the program speaks to, and their fixed names. The language
// catalogue and the engine's errors both name them; they sit here, below both.
#include <string_view>

namespace velsor {

enum class ProviderKind { DoubaoAst, GeminiLiveTranslate, OpenAiTranslate, QwenLiveTranslate };

inline std::string_view provider_kind_name(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::DoubaoAst:
      return "DoubaoAst";
    case ProviderKind::GeminiLiveTranslate:
      return "GeminiLiveTranslate";
    case ProviderKind::OpenAiTranslate:
      return "OpenAiTranslate";
    case ProviderKind::QwenLiveTranslate:
      return "QwenLiveTranslate";
  }
  return "DoubaoAst";
}

// The provider of a service index as the window and the engine commands number them (0 Doubao,
// 1 Gemini, 2 OpenAI, 3 Qwen); every other index is Doubao.
constexpr ProviderKind provider_of_index(int index) {
  switch (index) {
    case 1:
      return ProviderKind::GeminiLiveTranslate;
    case 2:
      return ProviderKind::OpenAiTranslate;
    case 3:
      return ProviderKind::QwenLiveTranslate;
    default:
      return ProviderKind::DoubaoAst;
  }
}

}  // namespace velsor
