/*
 * Tests the rows and the selected index of the Qwen and Doubao voice pickers, and checks that the
 * voice shown is the one a run would use. voice_options::build turns settings and a language flag
 * into parallel lists of values and labels with an index into them, and refresh writes these to
 * the window. Several tests pass the same settings to run_voice::resolve_provider_voice and
 * compare its answer with the picker's. Row numbers matter throughout: Qwen has six system voices,
 * then real-time cloning, then the saved voices.
 */
#include <gtest/gtest.h>

#include "velsor/pickers/voice_options.hpp"
#include "velsor/test/saved_voices.hpp"
#include "velsor/texts/runtime_text.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::pickers {
namespace {

using test::saved;
using test::voices;

TEST(VoiceOptions, QwenSelectionFollowsSavedVoiceThenRealtimeThenSystemVoice) {
  // An unknown system name falls back to row 0, but a saved voice that no longer exists gives -1,
  // meaning nothing is selected. A saved voice also turns the real-time result off, even when its
  // flag is stored as true.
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
    // The last one stored is listed first, so voice-b takes row 7, right after real-time cloning
    // at row 6.
    c.settings.qwen_clones = {saved("A", "voice-a"), saved("B", "voice-b")};
    const VoiceOptions options = voice_options::build(c.settings, false);
    EXPECT_EQ(options.qwen_index, c.index) << c.name;
    EXPECT_EQ(options.qwen_realtime, c.realtime) << c.name;
  }
}

// The system voice the picker shows selected is the one a Qwen run speaks with, whatever name
// the settings file holds: an older release's voice, a hand edit or an empty text shows as Tina,
// and the run must not send that name and be refused while the picker shows Tina chosen.
TEST(VoiceOptions, QwenSystemVoiceShownIsTheOneTheRunSpeaksWith) {
  for (const char* stored : {"Harvey", "Raymond", "Nobody", "tina", "", " Tina"}) {
    SCOPED_TRACE(stored);
    const app::Settings s = voices(stored, false);
    const VoiceOptions options = voice_options::build(s, false);
    // The index must not be -1 here, because it is cast to an unsigned type and used as a
    // subscript below.
    ASSERT_GE(options.qwen_index, 0);
    // Names match exactly: "tina" and " Tina" are not the system voice Tina. Comparing the
    // resolved voice with the value in the selected row covers the fallback without naming it
    // again.
    auto voice = run_voice::resolve_provider_voice(
        provider_wire::ProviderKind::QwenLiveTranslate, s, std::nullopt);
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->qwen_voice, options.qwen_values[static_cast<std::size_t>(options.qwen_index)]);
  }
}

TEST(VoiceOptions, SavedVoicesFollowTheSystemVoicesLastStoredFirst) {
  app::Settings s = voices("Tina", false);
  s.qwen_clones = {saved("A", "voice-a"), saved("B", "voice-b")};
  const VoiceOptions zh = voice_options::build(s, false);
  // Nine rows are six system voices, one for real-time cloning and two saved voices.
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

// A Chinese label shown in an English window reads as the English picker does.
TEST(VoiceOptions, EachChineseLabelTranslatesToItsEnglishLabel) {
  app::Settings s = voices("Tina", false);
  s.qwen_clones = {saved("A", "voice-a")};
  const VoiceOptions zh = voice_options::build(s, false);
  const VoiceOptions en = voice_options::build(s, true);
  const auto& table = texts::RuntimeTextCatalog::for_build_platform();
  // Both lists are read with the same index below, so their lengths must agree first.
  ASSERT_EQ(zh.qwen_labels.size(), en.qwen_labels.size());
  for (std::size_t i = 0; i < zh.qwen_labels.size(); ++i)
    EXPECT_EQ(table.show(zh.qwen_labels[i], true), en.qwen_labels[i]) << zh.qwen_labels[i];
  for (std::size_t i = 0; i < zh.doubao_labels.size(); ++i)
    EXPECT_EQ(table.show(zh.doubao_labels[i], true), en.doubao_labels[i]) << zh.doubao_labels[i];
}

// The Doubao picker names a chosen saved clone after the built-in voices; a clone that is gone
// selects nothing, and neither leaves the service's real-time default in effect.
TEST(VoiceOptions, DoubaoPickerNamesTheChosenSavedClone) {
  // Two clones are stored, but only the selected one gets a row. The built-in choices fill rows 0
  // to 2, so the clone Mine appears at row 3, and Other is not listed.
  app::Settings s;
  s.doubao_clones = {
      {"Other",
       {app::DoubaoPrepaidSlot{"S_other01"}, "S_other01", app::DoubaoVoiceState::Ready, 5, {}},
       false},
      {"Mine",
       {app::DoubaoPrepaidSlot{"S_mine001"}, "S_mine001", app::DoubaoVoiceState::Ready, 5, {}},
       false}};
  struct Case {
    std::string selected;
    std::size_t rows;
    std::int32_t index;
    bool service_default;
  } cases[] = {{"", 3, 0, true}, {"S_mine001", 4, 3, false}, {"S_gone", 3, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    s.selected_doubao_clone = c.selected;
    const VoiceOptions zh = voice_options::build(s, false);
    ASSERT_EQ(zh.doubao_values.size(), c.rows);
    EXPECT_EQ(zh.doubao_index, c.index);
    EXPECT_EQ(zh.doubao_service_default, c.service_default);
    // Only the case with an existing clone has a fourth row to read.
    if (c.rows < 4) continue;
    EXPECT_EQ(zh.doubao_values[3], "S_mine001");
    EXPECT_EQ(zh.doubao_labels[3], "我的预先音色 · Mine");
    EXPECT_EQ(voice_options::build(s, true).doubao_labels[3], "My saved voice · Mine");
  }
}

TEST(VoiceOptions, DoubaoSelectionKeepsOnlyBuiltInSpeakers) {
  // Here an unknown speaker falls back to row 0, the service default. This differs from a missing
  // saved clone, which selects nothing. The service default also means that the run is given no
  // speaker at all.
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
    auto voice =
        run_voice::resolve_provider_voice(provider_wire::ProviderKind::DoubaoAst, s, std::nullopt);
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->doubao_speaker.has_value(), !c.service_default) << c.voice;
  }
}

TEST(VoiceOptions, RefreshWritesThePickersIntoTheWindow) {
  ui::AppWindow window;
  window.set_english_ui(true);
  // Set to true first, so that the last check proves refresh cleared it.
  window.set_voice_options_busy(true);
  app::Settings s = voices("Raymond", false);
  s.doubao_voice = "zh_female_vv_uranus_bigtts";
  voice_options::refresh(window, s);
  // There are no saved voices in these settings, so the Qwen list ends with real-time cloning at
  // row 6.
  EXPECT_EQ(window.get_voice_modes().size(), 7);
  EXPECT_EQ(window.get_voice_modes()[4].toString(), QStringLiteral("System · Raymond · Clear"));
  EXPECT_EQ(window.get_voice_option_ids()[6].toString(), QStringLiteral("@realtime"));
  // Rows of this list hold Doubao speaker ids and not display labels, while voice_option_ids above
  // holds the Qwen values.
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
