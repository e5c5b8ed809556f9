// The interface language, appearance and node handlers, driven through the real window with a
// fake settings store and translation switch; and the account service of start-up, whose
// origin the regional bootstrap chooses.
#include "interface/interface_controllers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/window_bridge.hpp"
#include "controller_fixture.hpp"
#include "devices/device_controllers.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/service.hpp"
#include "velsor/app/archive_listing.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/catalog/language_pickers.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/log.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "velsor/pickers/window_models.hpp"
#include "velsor/test/temp_dir.hpp"

namespace velsor::program {
namespace {

namespace sources = devices::audio_sources;

// An index past the end gives "(no row)", so a list that came out too short fails as a readable
// mismatch instead of reading outside it. Only the upper bound is checked; callers pass zero or
// more.
std::string row(ui::ListModel* model, int index) {
  const auto rows = model->rows();
  if (index >= rows.size()) return "(no row)";
  return rows[index].toString().toStdString();
}

// Handlers are installed once per test on the window of the base fixture, and the tests then reach
// them through the window's invoke calls. What the handlers did is read back from the settings,
// the saves the store recorded, `selected`, and the window itself.
class InterfaceControllers : public testing::ControllerMachine {
 protected:
  // Leaves one finished meeting in the history, which the history checks count on. A failed ASSERT
  // here leaves SetUp before the handlers are installed, and GoogleTest then skips the test body.
  void SetUp() override {
    p.devices.microphone_choices = {sources::MicOff{}, sources::MicDevice{"desk", "Desk mic"}};
    p.devices.listen_choices = {sources::ListenOff{}, sources::ListenSystem{}};
    p.devices.output_choices = {sources::DeviceChoice{
        "default", texts::Notice(texts::NoticeKind::system_default_device, {"Speakers"})}};
    p.devices.present_devices = {{"cable-out", "Hi-Fi Cable Output"}};
    auto archive = app::SessionArchive::open(dir.path() / "sessions");
    ASSERT_TRUE(archive.has_value());
    ASSERT_TRUE(
        archive->begin_meeting(app::read_service_text("doubao"), "zh-en", "zh", "en").has_value());
    const app::CaptionRow said{"你好", "Hello", true};
    ASSERT_TRUE(archive->update_captions(std::span(&said, 1)).has_value());
    ASSERT_TRUE(archive->finish_current().has_value());
    // The archive is moved into the shared, guarded holder, so from here on it is reached only
    // through `p.history`; the local one must not be used again.
    p.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*archive));
    install_interface_controllers(interface_context(p), window, ports());
  }

  InterfacePorts ports() {
    InterfacePorts ports;
    ports.save_settings = store.saver();
    // The language is recorded before the failure is returned, so `selected` counts attempts, not
    // successes. The lambda holds `this` and may run only while the fixture lives.
    ports.select_translation = [this](ui::AppWindow&, bool english) -> Result<void> {
      selected.push_back(english);
      if (translation_failure) return fail(*translation_failure);
      return {};
    };
    return ports;
  }

  // The window as the user switches it: the window's own flag first, then the callback.
  void switch_language(bool english) {
    window.set_english_ui(english);
    window.invoke_interface_language_changed(english);
  }

  // Asks the archive directly, past the window, so the window's list has something independent to
  // be compared with. The lock is released on return, and `at(0)` throws if the search finds no
  // record.
  std::string first_history_title(bool english) {
    auto archive = app::lock_shared_history(p.history);
    return app::search(*archive, "", english).at(0).day_label;
  }

  velsor::test::TempDir dir;
  std::vector<bool> selected;
  std::optional<std::string> translation_failure;
};

TEST_F(InterfaceControllers, LanguageSwitchRewritesWhatTheProgramWroteInTheOtherLanguage) {
  // One row per language with the text expected in each place. The `const char*` fields are
  // compared with `std::string` values, so the characters are compared, not the pointers.
  struct Case {
    bool english;
    const char* off;
    const char* system_audio;
    const char* default_output;
    const char* virtual_mic;
    const char* speak_label;
    const char* qwen_clone_voice;
    const char* doubao_voice;
    std::string ui_language;
  };
  const std::vector<Case> cases = {
      {true,
       "Off",
       "System audio (all apps)",
       "System default · Speakers",
       "Not configured",
       "I speak",
       "Clone input voice in real time",
       "System · VV · Female",
       "en"},
      {false,
       "关闭",
       "系统声音（所有应用）",
       "系统默认 · Speakers",
       "未配置",
       "我说",
       "实时克隆输入声音",
       "系统音色 · VV · 女声",
       "zh"},
  };
  // Both languages must tell the history apart, or the history check proves nothing.
  ASSERT_NE(first_history_title(true), first_history_title(false));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    // What start-up wrote in the other language.
    window.set_english_ui(!c.english);
    // Everything is written while the window's flag still says the opposite language: the English
    // round begins with Chinese lists. Without this a text the handler forgot to rewrite could
    // pass because it was already right.
    refresh_audio_device_lists(window, p.devices);
    refresh_history_list(window, p.history);
    // No virtual microphone is named, so the switch has to put the "Not configured" wording there
    // in the new language.
    window.show_virtual_mic_name({});
    pickers::apply_ui_labels(window, catalog::startup_ui_labels());
    pickers::voice_options::refresh(window, settings());

    switch_language(c.english);
    EXPECT_EQ(selected.back(), c.english);
    EXPECT_EQ(settings().ui_language, c.ui_language);
    // Stops the test before `back()` is called on an empty vector, which would be undefined
    // behaviour.
    ASSERT_FALSE(store.saved.empty());
    EXPECT_EQ(store.saved.back().ui_language, c.ui_language);
    EXPECT_EQ(row(window.microphone_options_model(), 0), c.off);
    // Row 1 is the device from `microphone_choices`; its own name is the same in both languages,
    // while row 0, the off choice, is translated.
    EXPECT_EQ(row(window.microphone_options_model(), 1), "Desk mic");
    EXPECT_EQ(row(window.source_options_model(), 1), c.system_audio);
    EXPECT_EQ(row(window.output_options_model(), 0), c.default_output);
    EXPECT_EQ(window.get_virtual_mic_name().toStdString(), c.virtual_mic);
    EXPECT_EQ(window.get_speak_direction_label().toStdString(), c.speak_label);
    // The voice checks go by position, row 6 here and row 1 below, so adding or reordering entries
    // ahead of them means changing these numbers.
    EXPECT_EQ(row(window.voice_modes_model(), 6), c.qwen_clone_voice);
    EXPECT_EQ(row(window.voice_option_details_model(), 1), c.doubao_voice);
    const auto history = window.history_all_rows_model()->rows();
    ASSERT_EQ(history.size(), 1);
    // The expected label comes from the archive's search in the same language, so no date has to
    // be written into the test.
    EXPECT_EQ(history[0].toMap()["date_label"].toString().toStdString(),
              first_history_title(c.english));
  }
}

// The record open in History is shown again in the new language, the languages of a meeting
// with a pair for each direction among its words: its session file keeps them as the window
// that started it named them.
TEST_F(InterfaceControllers, TheOpenRecordNamesItsLanguagesInTheNewLanguage) {
  std::string id;
  {
    auto archive = app::lock_shared_history(p.history);
    // The four codes are two pairs: zh to en for one direction and ja to zh for the other,
    // matching the label "中文 → 英语 / 日语 → 中文". That Chinese label is what the English rounds below
    // must see translated.
    ASSERT_TRUE(archive
                    ->begin_meeting_with_listen(app::read_service_text("千问 Live"),
                                                "中文 → 英语 / 日语 → 中文",
                                                app::QwenMeetingLanguages{"zh", "en", "ja", "zh"})
                    .has_value());
    const app::CaptionRow said{"你好", "Hello", true};
    ASSERT_TRUE(archive->update_captions(std::span(&said, 1)).has_value());
    // The id is taken while the meeting is still the current one, before it is finished. The block
    // then ends and gives up the history lock before the language is switched.
    id = *archive->current();
    ASSERT_TRUE(archive->finish_current().has_value());
  }
  window.set_history_selected_id(QString::fromStdString(id));
  // English, Chinese, then English again: the third round shows that the translation still works
  // after the record has gone back to its original wording.
  for (const bool english : {true, false, true}) {
    SCOPED_TRACE(english);
    switch_language(english);
    EXPECT_EQ(window.get_history_selected_id().toStdString(), id);
    const std::string meta = window.get_history_record_meta().toStdString();
    // Only the end is compared, since other details of the record come before the languages.
    EXPECT_TRUE(meta.ends_with(english ? " · Chinese → English / Japanese → Chinese"
                                       : " · 中文 → 英语 / 日语 → 中文"))
        << meta;
  }
}

TEST_F(InterfaceControllers, LanguageFailuresAreLoggedAndTheSwitchGoesOn) {
  translation_failure = "no such translation";
  store.failure = "disk full";
  log::LogCapture capture;
  switch_language(true);
  // The whole vector is compared, so exactly one such line may be logged; a repeated message fails
  // too.
  EXPECT_EQ(capture.texts_starting_with("VELSOR_UI"),
            std::vector<std::string>{"VELSOR_UI translation switch failed: no such translation"});
  EXPECT_EQ(capture.texts_starting_with("VELSOR_SETTINGS"),
            std::vector<std::string>{"VELSOR_SETTINGS language save failed: disk full"});
  // The change stays for this run and the texts still change.
  EXPECT_EQ(settings().ui_language, "en");
  EXPECT_EQ(row(window.microphone_options_model(), 0), "Off");
  // The choice will not outlive the run, and the window says so in the language just chosen.
  EXPECT_EQ(window.shown_status_notice().kind(), texts::NoticeKind::settings_save_failed);
  // Only the fixed beginning is checked; the reason that follows is left open.
  EXPECT_TRUE(window.get_status_notice().startsWith(QStringLiteral("Could not save settings: ")))
      << window.get_status_notice().toStdString();
  // Room again: the choice is saved and the failure taken down.
  store.failure.reset();
  // `translation_failure` is still set here, so this also shows that a failing translation switch
  // does not stop the save or the removal of the notice.
  switch_language(false);
  EXPECT_EQ(store.saved.back().ui_language, "zh");
  EXPECT_TRUE(window.get_status_notice().isEmpty()) << window.get_status_notice().toStdString();
}

TEST_F(InterfaceControllers, TheProgramsTranslationSwitchFollowsTheLanguage) {
  // Uses the program's own ports instead of the fake ones. The test never sets the window's flag
  // itself, so the flag can only follow from `select_translation`.
  const InterfacePorts real = program_interface_ports(interface_context(p));
  ASSERT_TRUE(real.select_translation(window, true).has_value());
  EXPECT_TRUE(window.get_english_ui());
  ASSERT_TRUE(real.select_translation(window, false).has_value());
  EXPECT_FALSE(window.get_english_ui());
}

TEST_F(InterfaceControllers, AppearanceIsSavedAndAFailedSaveIsKeptForTheRunAndTold) {
  window.invoke_appearance_changed(true);
  EXPECT_TRUE(settings().dark_mode);
  ASSERT_EQ(store.saved.size(), 1U);
  EXPECT_TRUE(store.saved[0].dark_mode);
  EXPECT_TRUE(window.get_status_notice().isEmpty());

  store.failure = "read-only";
  log::LogCapture capture;
  window.invoke_appearance_changed(false);
  EXPECT_FALSE(settings().dark_mode);
  EXPECT_EQ(capture.texts_starting_with("VELSOR_SETTINGS"),
            std::vector<std::string>{"VELSOR_SETTINGS appearance save failed: read-only"});
  // The log line carries the string put in `store.failure`, but the notice does not: the failure
  // here is "read-only" and the window still names a full disk.
  EXPECT_EQ(
      window.get_status_notice(),
      QString::fromUtf8("保存设置失败：无法写入 /home/u/.config/velsor/settings.toml：磁盘已满"));

  // Saved once the file can be written again; the failure no longer holds, another notice does.
  store.failure.reset();
  window.invoke_appearance_changed(true);
  EXPECT_TRUE(store.saved.back().dark_mode);
  EXPECT_TRUE(window.get_status_notice().isEmpty()) << window.get_status_notice().toStdString();
  // A successful save takes down only its own kind of failure notice, so this unrelated one must
  // survive the save that follows.
  window.show_status_notice(texts::Notice(texts::NoticeKind::stop_before_mode_change));
  window.invoke_appearance_changed(false);
  EXPECT_EQ(window.shown_status_notice().kind(), texts::NoticeKind::stop_before_mode_change);
}

TEST_F(InterfaceControllers, NodeChoice) {
  using enum app::NodePreference;
  struct Case {
    const char* name;
    bool translating;
    bool venue_running;
    int index;
    std::optional<std::string> save_failure;
    app::NodePreference node;  // in the settings afterwards
    // Can differ from `node`: a refused choice leaves the picker where the user moved it, for
    // example at 2 with Shanghai still in the settings.
    int shown;                 // `node_index` afterwards
    QString notice;
    std::size_t saves;
  };
  const QString failed = QString::fromUtf8(
      "节点设置保存失败：无法写入 /home/u/.config/velsor/settings.toml：磁盘已满");
  // Rows 0, 1 and 2 stand for Auto, Shanghai and Singapore. A choice during a run or outside 0 to
  // 2 changes no setting, saves nothing and shows no notice. A failed save puts both the setting
  // and the picker back, 2 returning to 1, unlike language and appearance, which keep the change
  // for the run.
  const std::vector<Case> cases = {
      {"shanghai", false, false, 1, std::nullopt, Shanghai, 1, {}, 1},
      {"singapore", false, false, 2, std::nullopt, Singapore, 2, {}, 1},
      {"back to automatic", false, false, 0, std::nullopt, Auto, 0, {}, 1},
      {"during a meeting", true, false, 2, std::nullopt, Shanghai, 2, {}, 0},
      {"during a venue run", false, true, 2, std::nullopt, Shanghai, 2, {}, 0},
      {"below the rows", false, false, -1, std::nullopt, Shanghai, -1, {}, 0},
      {"past the rows", false, false, 3, std::nullopt, Shanghai, 3, {}, 0},
      {"save fails", false, false, 2, "disk full", Shanghai, 1, failed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so settings, saves, notice and both running flags are
    // set anew each time; otherwise one case would leak into the next.
    app::Settings s;
    s.translation_node = Shanghai;
    set_settings(s);
    store.saved.clear();
    store.failure = c.save_failure;
    window.show_status_notice({});
    window.set_translating(c.translating);
    window.set_venue_running(c.venue_running);
    // The picker has already moved when the window reports the choice.
    window.set_node_index(c.index);
    window.invoke_node_selected(c.index);
    EXPECT_EQ(settings().translation_node, c.node);
    EXPECT_EQ(window.get_node_index(), c.shown);
    EXPECT_EQ(window.get_status_notice(), c.notice);
    ASSERT_EQ(store.saved.size(), c.saves);
    // In the cases without a save there is no first entry to read.
    if (c.saves) {
      EXPECT_EQ(store.saved[0].translation_node, c.node);
    }
  }
}

// A node saved after one that could not be (the disk has room again) takes the failure down;
// a notice of something else stays.
TEST_F(InterfaceControllers, ANodeSavedAfterAFailedSaveTakesTheFailureDown) {
  set_settings(app::Settings{});
  store.failure = "disk full";
  window.set_node_index(1);
  window.invoke_node_selected(1);
  ASSERT_EQ(window.shown_status_notice().kind(), texts::NoticeKind::node_save_failed);
  store.failure.reset();
  window.set_node_index(2);
  window.invoke_node_selected(2);
  EXPECT_EQ(settings().translation_node, app::NodePreference::Singapore);
  EXPECT_TRUE(window.get_status_notice().isEmpty()) << window.get_status_notice().toStdString();

  window.show_status_notice(texts::Notice(texts::NoticeKind::stop_before_mode_change));
  // Singapore was saved just before, so this is a real change of node and not a repeat of the same
  // choice.
  window.set_node_index(1);
  window.invoke_node_selected(1);
  EXPECT_EQ(window.shown_status_notice().kind(), texts::NoticeKind::stop_before_mode_change);
}

// The account service start-up sets up: the bootstrap's origin becomes the service origin when
// none is configured; a configured one is kept and the bootstrap never runs.
TEST(StartupAccountService, TheRegionalBootstrapChoosesTheOrigin) {
  const std::string china(account::official_china_origin());
  const std::string international(account::official_international_origin());
  struct Case {
    const char* name;
    std::optional<std::string> configured;
    std::optional<std::string> chosen;
    bool bootstraps;
    std::string origin;
  };
  // The official origins are compared with a "/" added, because `serialize` returns them that way
  // even when the configured text has none. In the last case the bootstrap would offer the China
  // origin, so the international result shows that it was not consulted.
  const std::vector<Case> cases = {
      {"the faster origin", std::nullopt, china + "/", true, china + "/"},
      {"no origin answered", std::nullopt, std::nullopt, true, international + "/"},
      {"a configured origin", international, china + "/", false, international + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so nothing an earlier service stored can decide the origin of
    // the next.
    velsor::test::TempDir home;
    MapEnv env{{"HOME", home.path().string()},
               {"XDG_CONFIG_HOME", (home.path() / "config").string()},
               {"XDG_DATA_HOME", (home.path() / "data").string()}};
    // The variable is left out altogether when nothing is configured.
    if (c.configured) env.set("VELSOR_SERVER_URL", *c.configured);
    bool ran = false;
    // `chosen` is copied into the closure, while `ran` is held by reference and read after the
    // call. A coroutine lambda's captures live in the closure and not in the coroutine's frame, so
    // the closure must outlast the task.
    auto service = account::init_account_service(
        env, [&ran, chosen = c.chosen]() -> async::Task<std::optional<std::string>> {
          ran = true;
          co_return chosen;
        });
    ASSERT_TRUE(service.has_value()) << service.error().log_text();
    EXPECT_EQ(ran, c.bootstraps);
    EXPECT_EQ(service->origin().serialize(), c.origin);
  }
}

}  // namespace
}  // namespace velsor::program
