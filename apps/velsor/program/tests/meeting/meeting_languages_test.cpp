// The meeting languages kept the same in the settings, the languages a Start carries and the
// window's pickers: the reconcile, the pickers' handlers and the direction switch, driven
// through the real window with a fake settings store and a counting change notifier.
#include "meeting/meeting_languages.hpp"
#include "velsor/core/log.hpp"
#include "window_values.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <QCoreApplication>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "account/service_controllers.hpp"
#include "controller_fixture.hpp"
#include "heard_on_the_window.hpp"
#include "velsor/catalog/languages.hpp"

namespace velsor::program {
namespace {

using catalog::format_language_route;
using catalog::MeetingLanguages;
using catalog::parse_language_route;

std::optional<MeetingLanguages> route(std::string_view text) {
  return parse_language_route(text);
}

app::QwenMeetingLanguages qwen(std::string a, std::string b, std::string c, std::string d) {
  return app::QwenMeetingLanguages{std::move(a), std::move(b), std::move(c), std::move(d)};
}

QVariantList rows_of(std::initializer_list<const char*> codes) {
  QVariantList rows;
  for (const char* code : codes) rows.append(QVariantMap{{"code", QString::fromUtf8(code)}});
  return rows;
}

using testing::codes_of;

class MeetingLanguageControllers : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    context =
        install_meeting_languages(meeting_context(p), window, store.saver(), [this] { ++changes; });
  }
  void TearDown() override {
    context.reset();
    app_.reset();
  }

  // A state as if nothing had been reconciled yet.
  void prepare(const app::Settings& s, const MeetingLanguages& active, bool translating) {
    set_settings(s);
    *p.languages->lock() = active;
    window.set_translating(translating);
    window.show_status_notice({});
    context->last_signature.clear();
    store.saved.clear();
    store.failure.reset();
    changes = 0;
  }

  std::string active() { return format_language_route(*p.languages->lock()); }

  static app::Settings with(std::string provider, std::string direction,
                            std::optional<app::QwenMeetingLanguages> q = std::nullopt) {
    app::Settings s;
    s.provider = *provider_wire::provider_of_key(provider);
    s.direction = std::move(direction);
    s.qwen_meeting_languages = std::move(q);
    return s;
  }

  std::shared_ptr<MeetingLanguageContext> context;
  int changes = 0;

 private:
  int argc_ = 1;
  char name_[5] = "test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

// ---- reconcile ------------------------------------------------------------------------------

TEST_F(MeetingLanguageControllers, ReconcileBringsSettingsLanguagesAndPickersInLine) {
  struct Case {
    const char* name;
    app::Settings settings;
    std::string active_before;
    bool translating;
    bool force;
    std::optional<std::string> save_failure;
    bool result;
    std::string direction_after;
    std::optional<app::QwenMeetingLanguages> qwen_after;
    std::string active_after;
    int changes;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"unsupported pair falls back",
       with("doubao", "fr->de"),
       "zh-en",
       false,
       false,
       std::nullopt,
       true,
       "zh-en",
       std::nullopt,
       "zh-en",
       0,
       true},
      {"Doubao keeps English and takes Chinese",
       with("gemini", "en->fr"),
       "zh-en",
       false,
       false,
       std::nullopt,
       true,
       "en-zh",
       std::nullopt,
       "en-zh",
       1,
       true},
      {"unparsable text counts as zh-en",
       with("doubao", "klingon"),
       "en-zh",
       false,
       false,
       std::nullopt,
       true,
       "zh-en",
       std::nullopt,
       "zh-en",
       1,
       true},
      {"nothing to change",
       with("doubao", "en-zh"),
       "en-zh",
       false,
       false,
       std::nullopt,
       true,
       "en-zh",
       std::nullopt,
       "en-zh",
       0,
       false},
      {"a running meeting keeps its languages",
       with("doubao", "zh-en"),
       "en-zh",
       true,
       false,
       std::nullopt,
       true,
       "en-zh",
       std::nullopt,
       "en-zh",
       0,
       true},
      {"forced applies the settings",
       with("doubao", "zh-en"),
       "en-zh",
       true,
       true,
       std::nullopt,
       true,
       "zh-en",
       std::nullopt,
       "zh-en",
       1,
       false},
      {"Qwen codes are normalised",
       with("qwen", "zh-en", qwen("xx", "en", "yue", "yy")),
       "zh-en",
       false,
       false,
       std::nullopt,
       true,
       "zh-en",
       qwen("zh", "en", "yue", "zh"),
       "zh->en|yue->zh",
       1,
       true},
      {"Qwen without stored codes leaves them absent",
       with("qwen", "ja->ko"),
       "zh-en",
       false,
       false,
       std::nullopt,
       true,
       "ja->ko",
       std::nullopt,
       "ja->ko|ko->ja",
       1,
       false},
      {"a fix the file refuses is in force for the run",
       with("doubao", "fr->de"),
       "en-zh",
       false,
       false,
       "disk full",
       true,
       "zh-en",
       std::nullopt,
       "zh-en",
       1,
       false},
      {"Qwen codes the file refuses are normalised for the run",
       with("qwen", "zh-en", qwen("xx", "en", "yue", "yy")),
       "zh-en",
       false,
       true,
       "disk full",
       true,
       "zh-en",
       qwen("zh", "en", "yue", "zh"),
       "zh->en|yue->zh",
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.settings, *route(c.active_before), c.translating);
    store.failure = c.save_failure;

    EXPECT_EQ(meeting_languages::apply_from_window(*context, c.force), c.result);

    EXPECT_EQ(settings().direction, c.direction_after);
    EXPECT_EQ(settings().qwen_meeting_languages, c.qwen_after);
    EXPECT_EQ(active(), c.active_after);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(store.saved.size(), c.saved ? 1U : 0U);
    // A fix that was not saved says so, as a direction kept unsaved does.
    EXPECT_EQ(window.shown_status_notice().kind(),
              c.save_failure ? texts::NoticeKind::settings_save_failed : texts::NoticeKind::none)
        << window.get_status_notice().toStdString();
    if (c.result) {
      const bool qwen_lists = c.settings.provider == provider_wire::ProviderKind::QwenLiveTranslate;
      EXPECT_EQ(window.get_meeting_picker_qwen_lists(), qwen_lists);
      EXPECT_EQ(window.get_meeting_picker_single_list(), !qwen_lists);
    }
  }
}

TEST_F(MeetingLanguageControllers, ReconcileWithNothingChangedLeavesPickersAlone) {
  prepare(with("doubao", "en-zh"), MeetingLanguages::en_zh(), false);
  ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
  EXPECT_EQ(codes_of(window.get_meeting_language_rows()), (std::vector<std::string>{"zh", "en"}));
  const int source_row = window.get_meeting_picker_source_row();
  window.set_meeting_picker_source_row(-7);

  ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
  EXPECT_EQ(window.get_meeting_picker_source_row(), -7);

  // The interface language is part of what the pickers show: they are rebuilt, the settings
  // stay as they are.
  window.set_english_ui(true);
  ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
  EXPECT_EQ(window.get_meeting_picker_source_row(), source_row);
  EXPECT_TRUE(store.saved.empty());
  EXPECT_EQ(changes, 0);
}

TEST_F(MeetingLanguageControllers, TimerReconcilesAndTheStartPathCanForce) {
  ASSERT_TRUE(p.apply_meeting_languages_forced);
  prepare(with("doubao", "zh-en"), MeetingLanguages::zh_en(), false);
  // Another handler changed the settings: the timer brings the languages in force along.
  set_settings(with("doubao", "en-zh"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (active() != "en-zh" && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_EQ(active(), "en-zh");
  EXPECT_EQ(changes, 1);

  // While a meeting runs only the forced entry applies new settings.
  window.set_translating(true);
  set_settings(with("doubao", "zh-en"));
  ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
  EXPECT_EQ(active(), "en-zh");
  set_settings(with("doubao", "zh-en"));
  EXPECT_TRUE(p.apply_meeting_languages_forced(window));
  EXPECT_EQ(active(), "zh-en");
}

// A direction the service cannot translate, read from a settings.toml that cannot be written:
// the fix is in force for the run all the same, so the pickers show it and a Start carries it,
// and the status line says the settings were not saved until a later save writes the file.
TEST_F(MeetingLanguageControllers, AFixTheFileRefusesIsInForceForTheRunAndToldUnsaved) {
  prepare(with("doubao", "fr->de"), MeetingLanguages::en_zh(), false);
  store.failure = "read-only";
  log::LogCapture capture;
  EXPECT_TRUE(meeting_languages::apply_from_window(*context, false));
  EXPECT_EQ(settings().direction, "zh-en");
  EXPECT_EQ(active(), "zh-en");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(store.saved.empty());
  EXPECT_EQ(codes_of(window.get_meeting_language_rows()), (std::vector<std::string>{"zh", "en"}));
  EXPECT_EQ(window.shown_status_notice().kind(), texts::NoticeKind::settings_save_failed);
  EXPECT_EQ(capture.texts_starting_with("VELSOR_SETTINGS language save failed").size(), 1U);

  // Nothing is left to fix: the timer's ticks and a Start leave another control's notice alone,
  // and the Start goes ahead on the fixed languages.
  const texts::Notice other(texts::NoticeKind::stop_venue_first);
  window.show_status_notice(other);
  for (int tick = 0; tick < 3; ++tick) {
    EXPECT_TRUE(meeting_languages::apply_from_window(*context, false));
  }
  EXPECT_TRUE(p.apply_meeting_languages_forced(window));
  EXPECT_EQ(window.shown_status_notice(), other);
  EXPECT_EQ(active(), "zh-en");
  EXPECT_EQ(changes, 1);

  // Once the file takes a save again, a pick writes the fixed direction's swap and the notice
  // that the settings were not saved (as it stood before the other one covered it) goes.
  window.show_status_notice(texts::Notice(texts::NoticeKind::settings_save_failed,
                                          {texts::verbatim_notice("read-only")}));
  store.failure.reset();
  window.invoke_meeting_language_selected(0, 1);
  ASSERT_EQ(store.saved.size(), 1U);
  EXPECT_EQ(store.saved.back().direction, "en-zh");
  EXPECT_TRUE(window.shown_status_notice().empty()) << window.get_status_notice().toStdString();
}

// ---- pickers --------------------------------------------------------------------------------

TEST_F(MeetingLanguageControllers, PickChangesThePairOnlyToOneTheServiceTranslates) {
  struct Case {
    const char* name;
    std::string provider;
    bool translating;
    int side;
    int row;  // in zh, en, fr
    std::optional<std::string> save_failure;
    std::string direction_after;
    std::string active_after;
    int changes;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"my language is theirs: swap", "doubao", false, 0, 1, std::nullopt, "en-zh", "en-zh", 1, ""},
      {"their language is mine: swap",
       "doubao",
       false,
       1,
       0,
       std::nullopt,
       "en-zh",
       "en-zh",
       1,
       ""},
      {"not translated by Doubao", "doubao", false, 1, 2, std::nullopt, "zh-en", "zh-en", 0, "old"},
      {"no such side", "doubao", false, 2, 1, std::nullopt, "zh-en", "zh-en", 0, "old"},
      {"no such row", "doubao", false, 0, 3, std::nullopt, "zh-en", "zh-en", 0, "old"},
      {"negative row", "doubao", false, 0, -1, std::nullopt, "zh-en", "zh-en", 0, "old"},
      {"meeting runs", "doubao", true, 0, 1, std::nullopt, "zh-en", "zh-en", 0, "old"},
      {"Qwen chooses by slot",
       "qwen",
       false,
       0,
       1,
       std::nullopt,
       "zh-en",
       "zh->en|en->zh",
       0,
       "old"},
      {"failed save",
       "doubao",
       false,
       0,
       1,
       "disk full",
       "zh-en",
       "zh-en",
       0,
       "语言设置保存失败，请重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(with(c.provider, "zh-en"), MeetingLanguages::zh_en(), c.translating);
    ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
    window.set_meeting_language_rows(rows_of({"zh", "en", "fr"}));
    window.show_status_notice(velsor::texts::verbatim_notice("old"));
    changes = 0;
    store.failure = c.save_failure;

    window.invoke_meeting_language_selected(c.side, c.row);

    EXPECT_EQ(settings().direction, c.direction_after);
    EXPECT_EQ(active(), c.active_after);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(window.get_status_notice().toStdString(), c.notice);
  }
}

TEST_F(MeetingLanguageControllers, FailedPickLeavesThePickersShowingTheLanguagesInForce) {
  prepare(with("doubao", "zh-en"), MeetingLanguages::zh_en(), false);
  ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
  const QString source = window.get_meeting_picker_source_code();
  // The picker moved before the handler ran.
  window.set_meeting_picker_source_code(QStringLiteral("en"));
  store.failure = "disk full";
  log::LogCapture capture;

  window.invoke_meeting_language_selected(0, 1);
  EXPECT_EQ(capture.texts_starting_with("VELSOR_SETTINGS"),
            std::vector<std::string>{"VELSOR_SETTINGS language save failed: disk full"});
  store.failure.reset();
  ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));

  EXPECT_EQ(window.get_meeting_picker_source_code(), source);
  EXPECT_EQ(settings().direction, "zh-en");
}

// A language pick or a Qwen slot that is saved writes the whole settings record, the monitor
// muted but left unsaved with it: the monitor's notice of that goes; a save refused again
// leaves it.
TEST_F(MeetingLanguageControllers, ASavedPickTakesDownTheMonitorsUnsavedMute) {
  struct Case {
    const char* name;
    std::string provider;
    std::optional<std::string> failure;
    bool stays;
  };
  for (const auto& c : std::vector<Case>{{"pick saved", "doubao", std::nullopt, false},
                                         {"pick refused", "doubao", "read-only", true},
                                         {"Qwen slot saved", "qwen", std::nullopt, false},
                                         {"Qwen slot refused", "qwen", "read-only", true}}) {
    SCOPED_TRACE(c.name);
    prepare(with(c.provider, "zh-en"), MeetingLanguages::zh_en(), false);
    ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
    const texts::Notice muted(texts::NoticeKind::monitor_muted_unsaved);
    window.show_monitor_notice(muted);
    store.failure = c.failure;
    if (c.provider == "qwen") {
      window.invoke_qwen_meeting_language_selected(1, 2);
    } else {
      window.invoke_meeting_language_selected(0, 1);
    }
    EXPECT_EQ(store.saved.empty(), c.failure.has_value());
    EXPECT_EQ(window.shown_monitor_notice(), c.stays ? muted : texts::Notice());
  }
}

// The swap bar's press, in every pair of languages the pickers offer both ways: each press
// exchanges the two languages, the second brings the first pair back, and the pickers follow.
TEST_F(MeetingLanguageControllers, EachSwapPressSwapsTheLanguages) {
  const auto text_of = [](std::string_view source, std::string_view target) {
    const auto pair = catalog::LanguagePair::make(source, target);
    EXPECT_TRUE(pair.has_value());
    switch (pair->kind) {
      case catalog::PairKind::ZhEn:
        return std::string("zh-en");
      case catalog::PairKind::EnZh:
        return std::string("en-zh");
      case catalog::PairKind::Other:
        break;
    }
    return format_language_route(MeetingLanguages::custom(*pair));
  };
  int pairs = 0;
  for (const auto source : catalog::doubao_languages()) {
    for (const auto target : catalog::doubao_languages()) {
      if (!catalog::provider_supports_both_ways(
              provider_wire::ProviderKind::DoubaoAst, source, target))
        continue;
      ++pairs;
      const std::string forth = text_of(source, target);
      const std::string back = text_of(target, source);
      SCOPED_TRACE(forth);
      prepare(with("doubao", forth), *route(forth), false);
      ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
      for (const auto& expected : {back, forth, back}) {
        window.invoke_apply_meeting_language_slot();
        EXPECT_EQ(settings().direction, expected);
        EXPECT_EQ(active(), expected);
        const auto [speak_source, speak_target] = route(expected)->speak();
        EXPECT_EQ(window.get_meeting_picker_source_code().toStdString(), speak_source);
        EXPECT_EQ(window.get_meeting_picker_target_code().toStdString(), speak_target);
      }
      EXPECT_EQ(changes, 3);
    }
  }
  // Chinese and English both ways at least.
  EXPECT_GE(pairs, 2);
}

// Swap languages keeps the keyboard and its name: each press is heard as the two languages the
// swap leaves, as the bar's buttons then name them, in the window's language.
TEST_F(MeetingLanguageControllers, EachSwapIsHeardAsTheLanguagesItLeaves) {
  struct Press {
    bool english;
    const char* direction;
    const char* heard;
  };
  const std::vector<Press> presses = {
      {false, "en-zh", "我说 English\n对方说 中文"},
      {false, "zh-en", "我说 中文\n对方说 English"},
      {true, "en-zh", "I speak English\nThey speak 中文"},
      {true, "zh-en", "I speak 中文\nThey speak English"},
  };
  prepare(with("doubao", "zh-en"), *route("zh-en"), false);
  ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
  const testing::ListeningApplication listening;
  testing::HeardOnTheWindow heard(window);
  for (const auto& press : presses) {
    SCOPED_TRACE(press.heard);
    window.set_english_ui(press.english);
    ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
    // As the swap bar does: the swap, then the word to the reader.
    window.invoke_apply_meeting_language_slot();
    heard.announcer.languages_swapped();
    heard.listen();
    EXPECT_EQ(settings().direction, press.direction);
    EXPECT_EQ(heard.texts.join(u'|').toStdString(), press.heard);
    heard.texts.clear();
  }
}

// A swap settings.toml refuses is heard as refused at each press, not only as the languages
// left as they were, which a listener takes for a swap done.
TEST_F(MeetingLanguageControllers, EachSwapThatCannotBeSavedIsHeardAsNotSaved) {
  prepare(with("doubao", "zh-en"), *route("zh-en"), false);
  ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
  const testing::ListeningApplication listening;
  testing::HeardOnTheWindow heard(window);
  store.failure = "disk full";
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    window.invoke_apply_meeting_language_slot();
    heard.announcer.languages_swapped();
    heard.listen();
    EXPECT_EQ(settings().direction, "zh-en");
    EXPECT_EQ(heard.texts.join(u'|').toStdString(),
              "语言设置保存失败，请重试\n我说 中文\n对方说 English");
    heard.texts.clear();
  }
}

// Picking the other side's language in the meeting's list swaps the two, and the keyboard comes
// back to the button picked for, whose new name is all it reads: the other side's new language
// is heard with it. A pick that leaves the other side as it was says nothing more.
TEST_F(MeetingLanguageControllers, APickThatSwapsTheSidesIsHeardForTheOtherSide) {
  struct Pick {
    int side;
    const char* code;
    bool english;
    const char* direction;
    const char* heard;
  };
  const std::vector<Pick> picks = {
      {1, "zh", false, "en-zh", "我说 English"},
      {0, "zh", false, "zh-en", "对方说 English"},
      {1, "en", false, "zh-en", ""},
      {0, "zh", true, "zh-en", ""},
      {0, "en", true, "en-zh", "They speak 中文"},
  };
  prepare(with("doubao", "zh-en"), *route("zh-en"), false);
  ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
  const testing::ListeningApplication listening;
  testing::HeardOnTheWindow heard(window);
  const auto row_of = [this](const char* code) {
    const QVariantList rows = window.meeting_language_rows_model()->rows();
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i].toMap().value(QStringLiteral("code")).toString() == QString::fromUtf8(code))
        return i;
    }
    return -1;
  };
  for (const auto& pick : picks) {
    SCOPED_TRACE(fmt::format("side {} picks {}", pick.side, pick.code));
    window.set_english_ui(pick.english);
    ASSERT_TRUE(meeting_languages::apply_from_window(*context, false));
    // As the language list does: the other side's language before, the pick, the word to the
    // reader.
    const QString other = pick.side == 0 ? window.get_meeting_picker_target_code()
                                         : window.get_meeting_picker_source_code();
    window.invoke_meeting_language_selected(pick.side, row_of(pick.code));
    heard.announcer.meeting_language_picked(pick.side, other);
    heard.listen();
    EXPECT_EQ(settings().direction, pick.direction);
    EXPECT_EQ(heard.texts.join(u'|').toStdString(), pick.heard);
    heard.texts.clear();
  }
}

TEST_F(MeetingLanguageControllers, QwenSlotStoresAllFourCodes) {
  struct Case {
    const char* name;
    std::string provider;
    bool translating;
    int slot;
    int index;
    std::optional<std::string> save_failure;
    std::optional<app::QwenMeetingLanguages> stored;
    std::string notice;
    // Languages in force afterwards: ignored picks leave them alone, a failed save has the
    // pickers and languages redrawn from the settings in force.
    std::string active_after = "en-zh";
  };
  const std::vector<Case> cases = {
      {"speak output", "qwen", false, 1, 2, std::nullopt, qwen("en", "ar", "zh", "en"), ""},
      {"last input", "qwen", false, 2, 59, std::nullopt, qwen("en", "zh", "uk", "en"), ""},
      {"output list has 29 entries", "qwen", false, 1, 29, std::nullopt, std::nullopt, "old"},
      {"input list has 60 entries", "qwen", false, 0, 60, std::nullopt, std::nullopt, "old"},
      {"negative index", "qwen", false, 3, -1, std::nullopt, std::nullopt, "old"},
      {"no such slot", "qwen", false, 4, 0, std::nullopt, std::nullopt, "old"},
      {"not Qwen", "doubao", false, 1, 2, std::nullopt, std::nullopt, "old"},
      {"meeting runs", "qwen", true, 1, 2, std::nullopt, std::nullopt, "old"},
      {"failed save",
       "qwen",
       false,
       1,
       2,
       "disk full",
       std::nullopt,
       "语言设置保存失败，请重试",
       "en->zh|zh->en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(with(c.provider, "en-zh"), MeetingLanguages::en_zh(), c.translating);
    window.show_status_notice(velsor::texts::verbatim_notice("old"));
    store.failure = c.save_failure;
    log::LogCapture capture;

    window.invoke_qwen_meeting_language_selected(c.slot, c.index);
    // A refused save is logged with its reason.
    EXPECT_EQ(capture.texts_starting_with("VELSOR_SETTINGS language save failed").size(),
              c.notice == "语言设置保存失败，请重试" ? 1U : 0U);

    EXPECT_EQ(settings().qwen_meeting_languages, c.stored);
    EXPECT_EQ(window.get_status_notice().toStdString(), c.notice);
    if (c.stored) {
      // The reconcile that follows carries the new codes to the next Start.
      const auto& q = *c.stored;
      EXPECT_EQ(
          active(),
          fmt::format(
              "{}->{}|{}->{}", q.speak_input, q.speak_output, q.listen_input, q.listen_output));
      EXPECT_EQ(changes, 1);
    } else {
      EXPECT_EQ(active(), c.active_after);
    }
  }
}

TEST_F(MeetingLanguageControllers, DirectionAlwaysEndsTheMeeting) {
  const std::string unsaved =
      "保存设置失败：无法写入 /home/u/.config/velsor/settings.toml：磁盘已满";
  struct Case {
    int value;
    std::optional<std::string> save_failure;
    std::string direction;
    // The status line's notice after the choice, over "old" standing before it.
    std::string notice;
  };
  for (const auto& c : std::vector<Case>{{1, std::nullopt, "en-zh", ""},
                                         {0, std::nullopt, "zh-en", ""},
                                         {7, std::nullopt, "zh-en", ""},
                                         // The choice holds for this run, and says it is unsaved.
                                         {1, "disk full", "en-zh", unsaved}}) {
    SCOPED_TRACE(c.value);
    prepare(with("doubao", c.direction == "en-zh" ? "zh-en" : "en-zh"),
            c.direction == "en-zh" ? MeetingLanguages::zh_en() : MeetingLanguages::en_zh(),
            true);
    window.show_status_notice(velsor::texts::verbatim_notice("old"));
    store.failure = c.save_failure;
    log::LogCapture capture;

    window.invoke_direction_selected(c.value);

    EXPECT_EQ(settings().direction, c.direction);
    EXPECT_EQ(active(), c.direction);
    EXPECT_EQ(store.saved.size(), c.save_failure ? 0U : 1U);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(window.get_translating());
    EXPECT_EQ(window.get_session_status_text().toStdString(), "方向已更改");
    EXPECT_EQ(window.get_status_notice().toStdString(), c.notice);
    EXPECT_EQ(capture.texts_starting_with("VELSOR_SETTINGS").size(), c.save_failure ? 1U : 0U);
  }
}

TEST_F(MeetingLanguageControllers, AnUnsavedDirectionIsToldInTheWindowsLanguageUntilASaveWorks) {
  prepare(with("doubao", "zh-en"), MeetingLanguages::zh_en(), false);
  window.set_english_ui(true);
  store.failure = "read-only";

  window.invoke_direction_selected(1);
  EXPECT_EQ(window.shown_status_notice().kind(), texts::NoticeKind::settings_save_failed);
  EXPECT_TRUE(window.get_status_notice().startsWith(QStringLiteral("Could not save settings: ")))
      << window.get_status_notice().toStdString();

  // The file can be written again: the next choice is saved and the failure taken down.
  store.failure.reset();
  window.invoke_direction_selected(0);
  ASSERT_EQ(store.saved.size(), 1U);
  EXPECT_EQ(store.saved.back().direction, "zh-en");
  EXPECT_TRUE(window.get_status_notice().isEmpty()) << window.get_status_notice().toStdString();
}

TEST_F(MeetingLanguageControllers, LanguageChangeStopsBothDirectionsThroughTheProgram) {
  context->changed = [this] { stop_meeting_directions(meeting_directions(p)); };
  p.run_markers[0].arm(0);
  p.run_markers[1].arm(0);
  window.invoke_direction_selected(1);
  expect_both_stopped(0);
  EXPECT_FALSE(p.run_markers[0].armed);
  EXPECT_FALSE(p.run_markers[1].armed);
}

// ---- pure rules -----------------------------------------------------------------------------

TEST(ResolvePair, GivesAPairTheServiceTranslatesBothWays) {
  struct Case {
    provider_wire::ProviderKind provider;
    std::optional<std::string> direction;
    std::string pair;
  };
  const std::vector<Case> cases = {
      {provider_wire::ProviderKind::DoubaoAst, "zh-en", "zh-en"},
      {provider_wire::ProviderKind::DoubaoAst, "en-zh", "en-zh"},
      {provider_wire::ProviderKind::DoubaoAst, std::nullopt, "zh-en"},
      // fr is no Doubao language, so it becomes zh; (zh, de) is not translated, so de becomes en.
      {provider_wire::ProviderKind::DoubaoAst, "fr->de", "zh-en"},
      {provider_wire::ProviderKind::DoubaoAst, "en->fr", "en-zh"},
      {provider_wire::ProviderKind::DoubaoAst, "ja->ko|ko->ja", "zh-en"},
      {provider_wire::ProviderKind::OpenAiTranslate, "fr->de", "fr->de"},
      {provider_wire::ProviderKind::OpenAiTranslate, "sw->de", "zh->de"},
      // English is tried before Chinese as the other side.
      {provider_wire::ProviderKind::OpenAiTranslate, "fr->sw", "fr->en"},
      {provider_wire::ProviderKind::GeminiLiveTranslate, "zh->pt", "zh-Hans->pt-BR"},
      {provider_wire::ProviderKind::QwenLiveTranslate, "yue->en", "zh-en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction.value_or("none"));
    const auto parsed = c.direction ? route(*c.direction) : std::nullopt;
    EXPECT_EQ(format_language_route(meeting_languages::resolve_pair(c.provider, parsed)), c.pair);
  }
}

TEST(CurrentQwenLanguages, StoredCodesElseTheDirectionNormalised) {
  struct Case {
    std::string direction;
    std::optional<app::QwenMeetingLanguages> stored;
    app::QwenMeetingLanguages expected;
  };
  const std::vector<Case> cases = {
      {"zh-en", std::nullopt, qwen("zh", "en", "en", "zh")},
      {"en-zh", std::nullopt, qwen("en", "zh", "zh", "en")},
      {"ja->ko", std::nullopt, qwen("ja", "ko", "ko", "ja")},
      {"yue->ja|de->zh", std::nullopt, qwen("yue", "ja", "de", "zh")},
      {"not a route", std::nullopt, qwen("zh", "en", "en", "zh")},
      // yue is an input only: as an output it falls back.
      {"ja->yue", std::nullopt, qwen("ja", "en", "yue", "ja")},
      {"zh-en", qwen("xx", "yue", "uk", "uk"), qwen("zh", "en", "uk", "zh")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    app::Settings s;
    s.direction = c.direction;
    s.qwen_meeting_languages = c.stored;
    EXPECT_EQ(meeting_languages::current_qwen_languages(s), c.expected);
  }
}

}  // namespace
}  // namespace velsor::program
