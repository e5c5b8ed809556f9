// The voice settings page's choices on the real window: what is saved, what is refused and what
// the notice says.
#include "voices/voice_settings_controllers.hpp"

#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "velsor/run_voice/run_voice.hpp"
#include "velsor/voices/library.hpp"

namespace velsor::program {
namespace {

class VoiceSettings : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    app::Settings s;
    s.qwen_clones.push_back(
        {"Mine",
         {"v1", "qwen3.8-livetranslate-flash-realtime", {app::QwenRegion::beijing, ""}, {}}});
    s.doubao_voice = "zh_female_vv_uranus_bigtts";
    set_settings(s);
  }
  std::string notice() { return window.get_voice_settings_notice().toStdString(); }
  int kind() { return window.get_voice_settings_notice_kind(); }
  // The status line's word of a settings save that settings.toml refused earlier.
  static texts::Notice unsaved_before() {
    return texts::Notice(texts::NoticeKind::settings_save_failed, {texts::verbatim_notice("ro")});
  }
};

TEST_F(VoiceSettings, BuiltInDoubaoVoice) {
  struct Case {
    int index;
    bool translating;
    std::optional<std::string> failure;
    std::string voice_after;
    std::string notice;
    int kind;
    std::size_t saves;
  };
  namespace Notice = ui::VoiceNotice;
  const std::vector<Case> cases = {
      {3, false, std::nullopt, "zh_female_vv_uranus_bigtts", "-", Notice::VoiceUnavailable, 0},
      // already chosen
      {1, false, std::nullopt, "zh_female_vv_uranus_bigtts", "", Notice::Clear, 0},
      {2,
       true,
       std::nullopt,
       "zh_female_vv_uranus_bigtts",
       "翻译中不能更改音色，请先停止翻译",
       Notice::LockedWhileTranslating,
       0},
      {2,
       false,
       "disk full",
       "zh_female_vv_uranus_bigtts",
       "音色设置保存失败，请重试",
       Notice::SaveFailed,
       0},
      {0, false, std::nullopt, "", "", Notice::Clear, 1},
  };
  for (const auto& c : cases) {
    SetUp();
    store.saved.clear();
    store.failure = c.failure;
    window.set_translating(c.translating);
    window.show_voice_settings_notice(velsor::texts::verbatim_notice("-"));
    window.set_voice_settings_notice_kind(ui::VoiceNotice::VoiceUnavailable);
    window.show_status_notice(unsaved_before());
    doubao_voice_selected(voices_context(p), store.saver(), window, c.index);
    // Only a save that wrote the file takes an earlier refusal's word down.
    EXPECT_EQ(window.shown_status_notice().kind(),
              c.saves == 1 ? texts::NoticeKind::none : texts::NoticeKind::settings_save_failed)
        << c.index;
    EXPECT_EQ(settings().doubao_voice, c.voice_after) << c.index;
    EXPECT_EQ(notice(), c.notice) << c.index;
    EXPECT_EQ(kind(), c.kind) << c.index;
    EXPECT_EQ(store.saved.size(), c.saves) << c.index;
  }
}

TEST_F(VoiceSettings, SavedVoiceChoice) {
  choose_saved_voice(voices_context(p), store.saver(), window, true, "v1");  // skipped
  EXPECT_EQ(settings().selected_qwen_clone, "");
  choose_saved_voice(voices_context(p), store.saver(), window, false, "gone");
  EXPECT_EQ(notice(), "已保存的音色不可用，请重新选择");
  EXPECT_EQ(kind(), ui::VoiceNotice::VoiceUnavailable);
  window.set_translating(true);
  choose_saved_voice(voices_context(p), store.saver(), window, false, "v1");
  EXPECT_EQ(notice(), "翻译中不能更改音色，请先停止翻译");
  EXPECT_EQ(kind(), ui::VoiceNotice::LockedWhileTranslating);
  window.set_translating(false);
  choose_saved_voice(voices_context(p), store.saver(), window, false, "v1");
  EXPECT_EQ(notice(), "");
  EXPECT_EQ(kind(), ui::VoiceNotice::Clear);
  EXPECT_EQ(settings().selected_qwen_clone, "v1");
}

// A person who had Qwen clone them in real time chooses their saved voice: the next meeting
// speaks in it, rather than refusing to start because the two modes are both left on.
TEST_F(VoiceSettings, ASavedVoiceChosenAfterRealTimeCloningIsTheNextMeetingsVoice) {
  app::Settings s = settings();
  s.qwen_realtime_clone = true;
  set_settings(s);
  choose_saved_voice(voices_context(p), store.saver(), window, false, "v1");
  EXPECT_FALSE(settings().qwen_realtime_clone);
  const auto voice = run_voice::resolve_provider_voice(
      provider_wire::ProviderKind::QwenLiveTranslate, settings(), std::nullopt);
  ASSERT_TRUE(voice) << voice.error().to_string();
  ASSERT_TRUE(voice->qwen_clone.has_value());
  EXPECT_EQ(voice->qwen_clone->voice_id, "v1");
  EXPECT_FALSE(voice->qwen_realtime_clone);
}

// Both of the window's saved-voice callbacks reach the choice: `select_voice` unless its
// caller has confirmed it already, `voice_selected` always.
TEST_F(VoiceSettings, TheWindowsSavedVoiceCallbacksChooseTheVoice) {
  install_voice_settings(voices_context(p), window, store.saver());
  window.invoke_select_voice(QStringLiteral("v1"), true);
  EXPECT_EQ(settings().selected_qwen_clone, "");
  window.invoke_voice_selected(QStringLiteral("v1"));
  EXPECT_EQ(settings().selected_qwen_clone, "v1");
  EXPECT_EQ(kind(), ui::VoiceNotice::Clear);
  window.invoke_voice_selected(QStringLiteral("gone"));
  EXPECT_EQ(kind(), ui::VoiceNotice::VoiceUnavailable);
}

}  // namespace
}  // namespace velsor::program
