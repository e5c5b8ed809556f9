/*
 * Pins the text that records which service and access a session used. stored_service_text builds
 * that text from mode, access and provider, read_service_text turns it into an ArchivedService,
 * and from there stored_text_of gives the text to write back while service_display_text gives the
 * one a reader sees. The first test goes from typed values to text and back, the second from text
 * through the typed value to the same text, and the third from text to both display languages.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "velsor/app/archived_service.hpp"

namespace velsor::app {
namespace {

constexpr provider_wire::ProviderKind kAllProviders[] = {
    provider_wire::ProviderKind::DoubaoAst,
    provider_wire::ProviderKind::GeminiLiveTranslate,
    provider_wire::ProviderKind::OpenAiTranslate,
    provider_wire::ProviderKind::QwenLiveTranslate};

// Files written by earlier builds hold these texts: the stored form never changes.
TEST(ArchivedService, StoredTextsKeepTheirFormAndReadBackTyped) {
  // A meeting's text puts the access before the service and a venue's puts it after, so the mode
  // decides the order of the two parts.
  EXPECT_EQ(
      stored_service_text(
          SessionMode::meeting, ServiceAccess::personal, provider_wire::ProviderKind::DoubaoAst),
      "个人 API · Doubao AST 2.0");
  EXPECT_EQ(stored_service_text(SessionMode::meeting,
                                ServiceAccess::managed,
                                provider_wire::ProviderKind::QwenLiveTranslate),
            "Velsor 服务 · qwen3.8-livetranslate-flash-realtime");
  EXPECT_EQ(stored_service_text(SessionMode::venue,
                                ServiceAccess::managed,
                                provider_wire::ProviderKind::GeminiLiveTranslate),
            "gemini-3.5-live-translate-preview · Velsor 服务");
  for (SessionMode mode : {SessionMode::meeting, SessionMode::venue})
    for (ServiceAccess access : {ServiceAccess::managed, ServiceAccess::personal})
      for (provider_wire::ProviderKind provider : kAllProviders) {
        const auto stored = stored_service_text(mode, access, provider);
        // Two modes, two accesses and four providers give 16 texts. Comparing the whole value and
        // then provider and access separately shows which part was lost.
        EXPECT_EQ(read_service_text(stored), archived_service(mode, access, provider)) << stored;
        EXPECT_EQ(read_service_text(stored).provider, provider) << stored;
        EXPECT_EQ(read_service_text(stored).access, access) << stored;
      }
}

// A session is rewritten whenever its journal is applied: what an earlier or newer build stored
// is read typed where this build knows every part, and written back as it was stored.
TEST(ArchivedService, AStoredTextIsWrittenBackAsItWasRead) {
  struct Case {
    const char* stored;
    const char* written;
    std::optional<provider_wire::ProviderKind> provider;
  };
  // A short name such as "千问 Live" yields a provider but is not expanded on writing: no access
  // part is added to it. An unknown access makes the whole text unreadable, even beside a known
  // service name.
  for (const auto& c : std::vector<Case>{
           {"个人 API · Doubao AST 2.0",
            "个人 API · Doubao AST 2.0",
            provider_wire::ProviderKind::DoubaoAst},
           {"gpt-realtime-translate · Velsor 服务",
            "gpt-realtime-translate · Velsor 服务",
            provider_wire::ProviderKind::OpenAiTranslate},
           {"千问 Live", "千问 Live", provider_wire::ProviderKind::QwenLiveTranslate},
           {"豆包同声传译", "豆包同声传译", provider_wire::ProviderKind::DoubaoAst},
           {"Doubao AST 2.0", "Doubao AST 2.0", provider_wire::ProviderKind::DoubaoAst},
           // Unknown to this build: kept whole, no provider.
           {"azure-live · Velsor 服务", "azure-live · Velsor 服务", std::nullopt},
           {"千问 Live · 个人密钥", "千问 Live · 个人密钥", std::nullopt},
           {"p", "p", std::nullopt},
           {"", "", std::nullopt},
       }) {
    const ArchivedService service = read_service_text(c.stored);
    EXPECT_EQ(service.provider, c.provider) << c.stored;
    EXPECT_EQ(stored_text_of(service), c.written) << c.stored;
    // Reading the written text again must give an equal value, so repeated rewrites of a session
    // do not drift.
    EXPECT_EQ(read_service_text(stored_text_of(service)), read_service_text(c.written)) << c.stored;
  }
}

TEST(ArchivedService, HistoryShowsTheServiceAndAccessInTheReadersLanguage) {
  struct Case {
    const char* stored;
    const char* english;
    const char* chinese;
  };
  // Display puts the service before the access whatever order was stored: "Velsor 服务 ·
  // gpt-realtime-translate" becomes "OpenAI Realtime · Velsor service". Two access parts name no
  // service, so that text counts as unreadable.
  for (const auto& c : std::vector<Case>{
           {"个人 API · Doubao AST 2.0",
            "Doubao Interpreter · Your own API",
            "豆包同声传译 · 个人 API"},
           {"Velsor 服务 · gpt-realtime-translate",
            "OpenAI Realtime · Velsor service",
            "OpenAI Realtime · Velsor 服务"},
           {"qwen3.8-livetranslate-flash-realtime · 个人 API",
            "Qwen Live · Your own API",
            "千问 Live · 个人 API"},
           // Files of earlier builds stored the service's short name alone.
           {"千问 Live", "Qwen Live", "千问 Live"},
           {"豆包同声传译", "Doubao Interpreter", "豆包同声传译"},
           // A text this build cannot read stays as it was stored.
           {"千问 Live · 个人密钥", "千问 Live · 个人密钥", "千问 Live · 个人密钥"},
           {"Velsor 服务 · Velsor 服务", "Velsor 服务 · Velsor 服务", "Velsor 服务 · Velsor 服务"},
           {"some-model", "some-model", "some-model"},
           {"", "", ""},
       }) {
    const auto service = read_service_text(c.stored);
    // The flag selects English when true and Chinese when false; unreadable texts come out the
    // same for both.
    EXPECT_EQ(service_display_text(service, true), c.english) << c.stored;
    EXPECT_EQ(service_display_text(service, false), c.chinese) << c.stored;
  }
}

}  // namespace
}  // namespace velsor::app
