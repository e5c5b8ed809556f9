/*
 * Tests choose_system_voice against a real settings file in a temporary directory. Each case
 * starts from a stored choice, applies one index, and then checks the return value, the settings
 * in memory, the notice text and kind, the hook calls and the file on disk. These must agree: a
 * change is reported, announced through the hook and written, while a refused, failed or repeated
 * choice does none of this.
 */
#include <gtest/gtest.h>

#include <optional>

#include "velsor/pickers/voice_options.hpp"
#include "velsor/pickers/voice_settings.hpp"
#include "velsor/platform/file_system.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::pickers {
namespace {

using voice_settings::choose_system_voice;

// The three settings fields that a choice can change. It serves both as the starting point of a
// case and as its expected result.
struct Stored {
  std::string voice;
  bool realtime;
  std::string selected;
};

// Each record gets the same saved clone, so comparing two whole Settings values shows a difference
// in the three fields and also any accidental change to the clones.
app::Settings with(const Stored& s) {
  app::Settings out;
  out.qwen_voice = s.voice;
  out.qwen_realtime_clone = s.realtime;
  out.selected_qwen_clone = s.selected;
  out.qwen_clones = {{"Mine", {"voice-a", "qwen3.8-livetranslate-flash-realtime", {}, {}}}};
  return out;
}

TEST(VoiceSettings, ChoosingASystemVoiceOrRealtimeCloning) {
  struct Case {
    const char* name;
    Stored stored;
    std::uint32_t index;
    bool translating;
    bool save_fails;
    bool changed;
    Stored after;
    std::string_view notice;
  };
  const std::string_view kOld = "old notice";
  // Index 7 is one past real-time cloning and is refused before anything is touched, so the old
  // notice stays. A repeated choice also returns false but clears the notice.
  const Case cases[] = {
      {"same voice, no saved voice",
       {"Tina", false, ""},
       0,
       false,
       false,
       false,
       {"Tina", false, ""},
       ""},
      {"same voice deselects the saved voice",
       {"Tina", false, "voice-a"},
       0,
       false,
       false,
       true,
       {"Tina", false, ""},
       ""},
      {"another system voice",
       {"Tina", true, ""},
       5,
       false,
       false,
       true,
       {"Harvey", false, ""},
       ""},
      {"real-time cloning keeps the voice",
       {"Ethan", false, ""},
       6,
       false,
       false,
       true,
       {"Ethan", true, ""},
       ""},
      {"real-time cloning again",
       {"Ethan", true, ""},
       6,
       false,
       false,
       false,
       {"Ethan", true, ""},
       ""},
      {"past the last choice",
       {"Tina", false, "voice-a"},
       7,
       false,
       false,
       false,
       {"Tina", false, "voice-a"},
       kOld},
      {"while translating",
       {"Tina", false, ""},
       3,
       true,
       false,
       false,
       {"Tina", false, ""},
       "翻译中不能更改音色，请先停止翻译"},
      {"the save fails",
       {"Cindy", false, ""},
       4,
       false,
       true,
       false,
       {"Cindy", false, ""},
       "音色设置保存失败，请重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    platform::FaultInjectingFileSystem fs;
    // Saving goes through a rename, so failing that step makes store.save report an error without
    // a settings file being left behind.
    if (c.save_fails) fs.fail_always(platform::FsStep::rename, {platform::IoErrorKind::other, "x"});
    app::SettingsStore store(tmp.path(), fs);
    ui::AppWindow window;
    window.set_translating(c.translating);
    // An old notice with its own kind is put up first. A case that clears or replaces it must
    // change both, and a case that leaves it alone must keep both.
    window.show_voice_settings_notice(velsor::texts::verbatim_notice(std::string(kOld)));
    window.set_voice_settings_notice_kind(ui::VoiceNotice::VoiceUnavailable);
    // The picker has moved to the new choice already.
    window.set_voice_mode_index(static_cast<int>(c.index));
    int names_shown = 0;
    voice_settings::VoiceHooks hooks;
    // The hook must run after the settings were updated, so the saved voice it sees is already
    // deselected.
    hooks.show_selected_clone_names = [&](ui::AppWindow&, const app::Settings& s) {
      ++names_shown;
      EXPECT_EQ(s.selected_qwen_clone, "");
    };
    app::Settings settings = with(c.stored);

    EXPECT_EQ(choose_system_voice(window, settings, c.index, store, hooks), c.changed);
    // In the failed and refused cases the caller's settings must equal the starting record.
    EXPECT_EQ(settings, with(c.after));
    EXPECT_EQ(window.get_voice_settings_notice().toStdString(), c.notice);
    // The kind the settings pages decide on goes with the text.
    const int kind = c.notice == kOld   ? ui::VoiceNotice::VoiceUnavailable
                     : c.notice.empty() ? ui::VoiceNotice::Clear
                     : c.notice == "音色设置保存失败，请重试"
                         ? ui::VoiceNotice::SaveFailed
                         : ui::VoiceNotice::LockedWhileTranslating;
    EXPECT_EQ(window.get_voice_settings_notice_kind(), kind);
    EXPECT_EQ(names_shown, c.changed ? 1 : 0);
    // No file exists before the call, so its presence alone shows whether a save took place.
    const bool on_disk = std::filesystem::exists(store.file());
    EXPECT_EQ(on_disk, c.changed);
    if (on_disk) {
      EXPECT_EQ(store.load(), settings);
    }
    // The window index was moved to the new choice above, so it can match the stored one only if
    // refresh ran.
    if (c.translating || c.save_fails) {
      // The picker is back on the stored choice.
      EXPECT_EQ(window.get_voice_mode_index(),
                voice_options::build(with(c.stored), false).qwen_index);
    }
  }
}

}  // namespace
}  // namespace velsor::pickers
