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

}  // namespace velsor
