#include "velsor/provider-wire/provider_kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace velsor::provider_wire {
namespace {

// What settings.toml, the archive and the services' messages store for each provider, and the
// window's index of each: the stored forms stay as they were written.
struct Stored {
  ProviderKind kind;
  std::string_view key;
  int index;
  std::string_view kind_name;
};
constexpr Stored kStored[] = {
    {ProviderKind::DoubaoAst, "doubao", 0, "DoubaoAst"},
    {ProviderKind::GeminiLiveTranslate, "gemini", 1, "GeminiLiveTranslate"},
    {ProviderKind::OpenAiTranslate, "openai", 2, "OpenAiTranslate"},
    {ProviderKind::QwenLiveTranslate, "qwen", 3, "QwenLiveTranslate"},
};

TEST(ProviderKind, EachProviderStoresItsKeyAndIsReadBackFromIt) {
  for (const Stored& s : kStored) {
    SCOPED_TRACE(s.key);
    EXPECT_EQ(provider_key(s.kind), s.key);
    EXPECT_EQ(provider_of_key(s.key), s.kind);
    EXPECT_EQ(provider_kind_name(s.kind), s.kind_name);
    EXPECT_EQ(provider_index(s.kind), s.index);
    EXPECT_EQ(provider_of_index(s.index), s.kind);
  }
}

TEST(ProviderKind, AKeyIsReadExactlyAndAnIndexTheWindowLacksIsDoubao) {
  for (std::string_view name : {"Qwen", "qwen ", "", "DoubaoAst", "azure"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(provider_of_key(name), std::nullopt);
  }
  for (int index : {-1, 4, 255}) EXPECT_EQ(provider_of_index(index), ProviderKind::DoubaoAst);
}

}  // namespace
}  // namespace velsor::provider_wire
