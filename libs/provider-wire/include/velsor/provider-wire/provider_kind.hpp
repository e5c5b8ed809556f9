#pragma once
// The translation providers the program speaks to, and their fixed names. The language
// catalogue and the engine's errors both name them; they sit here, below both.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velsor::provider_wire {

// In the order of the service index the window numbers them by.
enum class ProviderKind : std::uint8_t {
  DoubaoAst,
  GeminiLiveTranslate,
  OpenAiTranslate,
  QwenLiveTranslate
};

inline constexpr std::array<ProviderKind, 4> kProviderKinds{ProviderKind::DoubaoAst,
                                                            ProviderKind::GeminiLiveTranslate,
                                                            ProviderKind::OpenAiTranslate,
                                                            ProviderKind::QwenLiveTranslate};

// The window's service index of a provider (0 Doubao, 1 Gemini, 2 OpenAI, 3 Qwen): the window
// numbers its service pages so, and nothing else inside the program numbers providers.
constexpr int provider_index(ProviderKind kind) {
  return static_cast<int>(kind);
}

// The provider of a window's service index; an index the window does not have reads as Doubao,
// its first service.
constexpr ProviderKind provider_of_index(int index) {
  if (index < 0 || index >= static_cast<int>(kProviderKinds.size())) return ProviderKind::DoubaoAst;
  return kProviderKinds[static_cast<std::size_t>(index)];
}

namespace provider_detail {
struct ProviderNames {
  std::string_view kind;   // as logs and errors name the provider
  std::string_view model;  // the model its connections run, as bills and the archive name it
  std::string_view key;    // as settings.toml, the archive and the services' wire name it
};
inline constexpr std::array<ProviderNames, 4> kNames{{
    {"DoubaoAst", "Doubao AST 2.0", "doubao"},
    {"GeminiLiveTranslate", "gemini-3.5-live-translate-preview", "gemini"},
    {"OpenAiTranslate", "gpt-realtime-translate", "openai"},
    {"QwenLiveTranslate", "qwen3.8-livetranslate-flash-realtime", "qwen"},
}};
// A kind outside the enumeration reads as Doubao.
constexpr std::size_t slot(ProviderKind kind) {
  return static_cast<std::size_t>(provider_of_index(provider_index(kind)));
}
}  // namespace provider_detail

constexpr std::string_view provider_kind_name(ProviderKind kind) {
  return provider_detail::kNames[provider_detail::slot(kind)].kind;
}

constexpr std::string_view provider_model_id(ProviderKind kind) {
  return provider_detail::kNames[provider_detail::slot(kind)].model;
}

// The provider's stored and wire name: the key settings.toml and the archive keep, and the
// name the account service and the managed runs' requests carry.
constexpr std::string_view provider_key(ProviderKind kind) {
  return provider_detail::kNames[provider_detail::slot(kind)].key;
}

// The provider a stored or wire name names, exactly; none for any other text.
constexpr std::optional<ProviderKind> provider_of_key(std::string_view name) {
  for (std::size_t i = 0; i < provider_detail::kNames.size(); ++i) {
    if (provider_detail::kNames[i].key == name) return kProviderKinds[i];
  }
  return std::nullopt;
}

}  // namespace velsor::provider_wire

namespace velsor {
template <class T>
struct EnumInfo;

// The wire and the stored files name a provider by its key; a JSON reader refuses any other
// name, so only what the program writes goes through this form (a reply's provider stays its
// text, read with provider_of_key, so that a service naming a newer provider is still read).
template <>
struct EnumInfo<provider_wire::ProviderKind> {
  static constexpr std::string_view name = "ProviderKind";
  static constexpr std::array values = {
      std::pair{provider_wire::ProviderKind::DoubaoAst,
                provider_wire::provider_key(provider_wire::ProviderKind::DoubaoAst)},
      std::pair{provider_wire::ProviderKind::GeminiLiveTranslate,
                provider_wire::provider_key(provider_wire::ProviderKind::GeminiLiveTranslate)},
      std::pair{provider_wire::ProviderKind::OpenAiTranslate,
                provider_wire::provider_key(provider_wire::ProviderKind::OpenAiTranslate)},
      std::pair{provider_wire::ProviderKind::QwenLiveTranslate,
                provider_wire::provider_key(provider_wire::ProviderKind::QwenLiveTranslate)},
  };
};
}  // namespace velsor

// The settings codecs' namespace, where a codec's specialisation must sit.
namespace velsor::toml {
struct Node;
template <class T>
struct TomlCodec;

// settings.toml keeps a provider as the text of its key. Any other text reads as Doubao, the
// first service, as the window reads a key it does not know: one hand-edited or newer name
// must not make the whole file unreadable and put every other setting back to its default.
// A value that is not a string is still the reader's type error.
template <>
struct TomlCodec<provider_wire::ProviderKind> {
  static std::expected<provider_wire::ProviderKind, std::string> read(const Node& node);
  static Node write(const provider_wire::ProviderKind& kind);
};
}  // namespace velsor::toml
