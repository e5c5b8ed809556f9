#include <gtest/gtest.h>

#include "velsor/pickers/voice_options.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::pickers {
namespace {

app::SavedQwenVoice saved(std::string name, std::string id,
                          app::QwenRegion region = app::QwenRegion::beijing,
                          std::string workspace = "") {
  return {std::move(name),
          {std::move(id),
           "qwen3.8-livetranslate-flash-realtime",
           {region, std::move(workspace)},
           std::nullopt}};
}

app::Settings voices(std::string qwen_voice, bool realtime, std::string selected = "") {
  app::Settings s;
  s.qwen_voice = std::move(qwen_voice);
  s.qwen_realtime_clone = realtime;
  s.selected_qwen_clone = std::move(selected);
  return s;
}

TEST(VoiceOptions, QwenSelectionFollowsSavedVoiceThenRealtimeThenSystemVoice) {
  struct Case {
    const char* name;
    app::Settings settings;
    std::int32_t index;
    bool realtime;
  } cases[] = {
      {"Harvey", voices("Harvey", false), 5, false},
      {"unknown name", voices("Nobody", false), 0, false},
      {"real-time cloning", voices("Harvey", true), 6, true},
      {"saved voice beats real-time", voices("Tina", true, "voice-b"), 7, false},
      {"saved voice gone", voices("Tina", false, "voice-x"), -1, false},
  };
  for (Case& c : cases) {
    c.settings.qwen_clones = {saved("A", "voice-a"), saved("B", "voice-b")};
    const VoiceOptions options = voice_options::build(c.settings, false);
    EXPECT_EQ(options.qwen_index, c.index) << c.name;
    EXPECT_EQ(options.qwen_realtime, c.realtime) << c.name;
  }
}

TEST(VoiceOptions, SavedVoicesFollowTheSystemVoicesLastStoredFirst) {
  app::Settings s = voices("Tina", false);
  s.qwen_clones = {saved("A", "voice-a"), saved("B", "voice-b")};
  const VoiceOptions zh = voice_options::build(s, false);
  ASSERT_EQ(zh.qwen_values.size(), 9U);
  EXPECT_EQ(zh.qwen_values[6], "@realtime");
  EXPECT_EQ(zh.qwen_values[7], "voice-b");
  EXPECT_EQ(zh.qwen_values[8], "voice-a");
  EXPECT_EQ(zh.qwen_labels[7], "我的预先音色 · B");
  const VoiceOptions en = voice_options::build(s, true);
  EXPECT_EQ(en.qwen_labels[0], "System · Tina · Sweet, warm");
  EXPECT_EQ(en.qwen_labels[8], "My saved voice · A");
  EXPECT_EQ(en.doubao_labels[2], "System · Jingqiangkanye · Male");
}

TEST(VoiceOptions, DoubaoSelectionKeepsOnlyBuiltInSpeakers) {
  struct Case {
    const char* voice;
    std::int32_t index;
    bool service_default;
  } cases[] = {
      {"zh_male_jingqiangkanye_emo_mars_bigtts", 2, false},
      {"zh_female_vv_uranus_bigtts", 1, false},
      {"S_custom_speaker", 0, true},
      {"", 0, true},
  };
  for (const Case& c : cases) {
    app::Settings s;
    s.doubao_voice = c.voice;
    const VoiceOptions options = voice_options::build(s, false);
    EXPECT_EQ(options.doubao_index, c.index) << c.voice;
    EXPECT_EQ(options.doubao_service_default, c.service_default) << c.voice;
    auto voice = resolve_provider_voice(ProviderKind::DoubaoAst, s, std::nullopt);
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->doubao_speaker.has_value(), !c.service_default) << c.voice;
  }
}

TEST(ProviderVoice, QwenResolutionAndItsRefusals) {
  app::Settings s = voices("Ethan", false);
  s.qwen_clones = {saved("A", "voice-a", app::QwenRegion::intl, "ws-1"),
                   saved("B", "voice-b", app::QwenRegion::beijing)};
  s.qwen_region = "intl";

  auto system = resolve_provider_voice(ProviderKind::QwenLiveTranslate, s, std::nullopt);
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
      {"both modes", "intl", true, "voice-a", "ws-1", "qwen voice modes cannot be combined"},
      {"missing saved voice",
       "intl",
       false,
       "voice-z",
       "ws-1",
       "saved qwen clone is missing; choose a voice in audio settings"},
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
    auto voice = resolve_provider_voice(ProviderKind::QwenLiveTranslate, t, c.workspace);
    if (c.error.empty()) {
      ASSERT_TRUE(voice) << c.name << ": " << voice.error().text();
      ASSERT_TRUE(voice->qwen_clone) << c.name;
      EXPECT_EQ(voice->qwen_clone->voice_id, c.selected) << c.name;
    } else {
      ASSERT_FALSE(voice) << c.name;
      EXPECT_EQ(voice.error(), EngineError::protocol(c.error)) << c.name;
    }
  }
  EXPECT_EQ(resolve_provider_voice(ProviderKind::OpenAiTranslate, s, std::nullopt).value(),
            ProviderVoice{});
}

TEST(ProviderVoice, SavedVoiceChecksRefuseBadIdsAndModels) {
  app::Settings s = voices("Tina", false, "Tina");
  s.qwen_clones = {saved("built-in name", "Tina"), saved("model", "voice-m")};
  s.qwen_clones[1].voice.target_model = "other-model";
  EXPECT_EQ(resolve_provider_voice(ProviderKind::QwenLiveTranslate, s, std::nullopt).error().text(),
            "invalid qwen cloned voice id");
  s.selected_qwen_clone = "voice-m";
  EXPECT_EQ(resolve_provider_voice(ProviderKind::QwenLiveTranslate, s, std::nullopt).error().text(),
            "qwen cloned voice model does not match");
}

TEST(VoiceOptions, RefreshWritesThePickersIntoTheWindow) {
  ui::AppWindow window;
  window.set_english_ui(true);
  window.set_voice_options_busy(true);
  app::Settings s = voices("Raymond", false);
  s.doubao_voice = "zh_female_vv_uranus_bigtts";
  voice_options::refresh(window, s);
  EXPECT_EQ(window.get_voice_modes().size(), 7);
  EXPECT_EQ(window.get_voice_modes()[4].toString(), QStringLiteral("System · Raymond · Clear"));
  EXPECT_EQ(window.get_voice_option_ids()[6].toString(), QStringLiteral("@realtime"));
  EXPECT_EQ(window.get_voice_option_labels()[1].toString(),
            QStringLiteral("zh_female_vv_uranus_bigtts"));
  EXPECT_EQ(window.get_voice_mode_index(), 4);
  EXPECT_EQ(window.get_voice_option_index(), 1);
  EXPECT_FALSE(window.get_voice_picker_enabled());
  EXPECT_FALSE(window.get_voice_clone_available());
  EXPECT_FALSE(window.get_voice_options_busy());
}

}  // namespace
}  // namespace velsor::pickers
