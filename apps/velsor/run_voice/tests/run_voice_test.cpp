#include <gtest/gtest.h>

#include "velsor/run_voice/run_voice.hpp"
#include "velsor/test/saved_voices.hpp"

namespace velsor::run_voice {
namespace {

using test::saved;
using test::voices;

TEST(ProviderVoice, QwenResolutionAndItsRefusals) {
  app::Settings s = voices("Ethan", false);
  s.qwen_clones = {saved("A", "voice-a", app::QwenRegion::intl, "ws-1"),
                   saved("B", "voice-b", app::QwenRegion::beijing)};
  s.qwen_region = "intl";

  auto system =
      resolve_provider_voice(provider_wire::ProviderKind::QwenLiveTranslate, s, std::nullopt);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->qwen_voice, "Ethan");
  EXPECT_FALSE(system->qwen_beijing);
  EXPECT_FALSE(system->qwen_clone);

  struct Case {
    const char* name;
    std::string region;
    bool realtime;
    std::string selected;
    std::optional<std::string_view> workspace;
    std::string error;  // empty: resolves with the saved voice
  } cases[] = {
      {"saved voice in its workspace", "intl", false, "voice-a", "ws-1", ""},
      {"both modes",
       "intl",
       true,
       "voice-a",
       "ws-1",
       "Qwen's real-time cloned voice and a saved cloned voice cannot be used together"},
      {"missing saved voice",
       "intl",
       false,
       "voice-z",
       "ws-1",
       "The saved Qwen cloned voice is missing; choose a voice in audio settings"},
      {"other workspace",
       "intl",
       false,
       "voice-a",
       "ws-2",
       "qwen cloned voice workspace or region does not match"},
      {"region other than intl is Beijing",
       "INTL",
       false,
       "voice-a",
       "ws-1",
       "qwen cloned voice workspace or region does not match"},
      {"Beijing voice without workspace", "beijing", false, "voice-b", std::nullopt, ""},
      {"bad configured workspace",
       "beijing",
       false,
       "voice-b",
       "Bad_WS",
       "invalid qwen voice workspace"},
  };
  for (const Case& c : cases) {
    app::Settings t = s;
    t.qwen_region = c.region;
    t.qwen_realtime_clone = c.realtime;
    t.selected_qwen_clone = c.selected;
    auto voice =
        resolve_provider_voice(provider_wire::ProviderKind::QwenLiveTranslate, t, c.workspace);
    if (c.error.empty()) {
      ASSERT_TRUE(voice) << c.name << ": " << voice.error().text();
      ASSERT_TRUE(voice->qwen_clone) << c.name;
      EXPECT_EQ(voice->qwen_clone->voice_id, c.selected) << c.name;
    } else {
      ASSERT_FALSE(voice) << c.name;
      // A refusal a person reads as a notice logs that notice in English.
      if (voice.error().notice().empty()) {
        EXPECT_EQ(voice.error(), providers::EngineError::protocol(c.error)) << c.name;
      } else {
        EXPECT_EQ(voice.error().text(), c.error) << c.name;
      }
    }
  }
  EXPECT_EQ(
      resolve_provider_voice(provider_wire::ProviderKind::OpenAiTranslate, s, std::nullopt).value(),
      ProviderVoice{});
}

TEST(ProviderVoice, SavedVoiceChecksRefuseBadIdsAndModels) {
  app::Settings s = voices("Tina", false, "Tina");
  s.qwen_clones = {saved("built-in name", "Tina"), saved("model", "voice-m")};
  s.qwen_clones[1].voice.target_model = "other-model";
  EXPECT_EQ(resolve_provider_voice(provider_wire::ProviderKind::QwenLiveTranslate, s, std::nullopt)
                .error()
                .text(),
            "invalid qwen cloned voice id");
  s.selected_qwen_clone = "voice-m";
  EXPECT_EQ(resolve_provider_voice(provider_wire::ProviderKind::QwenLiveTranslate, s, std::nullopt)
                .error()
                .text(),
            "qwen cloned voice model does not match");
}

}  // namespace
}  // namespace velsor::run_voice
