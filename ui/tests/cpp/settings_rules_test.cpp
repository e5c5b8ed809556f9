// The settings window's rules: each tab's header action, the key state line, the provider
// sections of each service, what a choice in the fixed Chinese/English pair changes and when a
// counted Tab press moves the keyboard to the close button.

#include <gtest/gtest.h>

#include <QString>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/settings_rules.hpp"

using velsor::ui::SettingsRules;

TEST(SettingsRules, HeaderActionByTab) {
  for (auto [tab, action] : {std::pair{0, SettingsRules::NoHeaderAction},
                             std::pair{1, SettingsRules::DeviceRefresh},
                             std::pair{2, SettingsRules::NoHeaderAction},
                             std::pair{3, SettingsRules::AccountRefresh},
                             std::pair{4, SettingsRules::AccountRefresh},
                             std::pair{5, SettingsRules::NoHeaderAction},
                             std::pair{-1, SettingsRules::NoHeaderAction},
                             std::pair{6, SettingsRules::NoHeaderAction}}) {
    SCOPED_TRACE(tab);
    EXPECT_EQ(SettingsRules::action_of(tab), action);
  }
}

TEST(SettingsRules, KeyStatusNamesOnlyTheTwoSaveOutcomes) {
  struct Case {
    int status;
    bool key;
    SettingsRules::KeyStatus shown;
  };
  for (const Case c : {
           // A save outcome wins over the key flag, either way.
           Case{velsor::ui::ApiKeyStatus::SavedOnDevice, false, SettingsRules::KeySavedOnDevice},
           Case{velsor::ui::ApiKeyStatus::ThisRunOnly, true, SettingsRules::KeyForThisRunOnly},
           // Every other status falls back to the flag.
           Case{velsor::ui::ApiKeyStatus::Plain, true, SettingsRules::KeyConfigured},
           Case{velsor::ui::ApiKeyStatus::Plain, false, SettingsRules::KeyMissing},
           Case{7, false, SettingsRules::KeyMissing},
       }) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(SettingsRules::key_state(c.status, c.key), c.shown);
  }
}

TEST(SettingsRules, ProviderSectionsFollowTheService) {
  using R = SettingsRules;
  struct Case {
    int service;
    bool workspace;
    bool guide;
    bool voice;
  };
  for (const Case c : {Case{0, false, true, true},
                       Case{1, false, false, false},
                       Case{2, false, false, false},
                       Case{3, true, true, true},
                       Case{-1, false, false, false},
                       Case{4, false, false, false}}) {
    SCOPED_TRACE(c.service);
    EXPECT_EQ(R::section_shown(R::WorkspaceField, c.service), c.workspace);
    EXPECT_EQ(R::section_shown(R::KeyGuide, c.service), c.guide);
    EXPECT_EQ(R::section_shown(R::VoiceRow, c.service), c.voice);
  }
}

TEST(SettingsRules, FixedPairChoiceChangesTheDirectionOnlyWhenItDiffers) {
  struct Case {
    int row;    // 0 the language I speak, 1 theirs
    int index;  // 0 Chinese, 1 English
    int direction;
    int result;
  };
  for (const Case c : {
           Case{0, 0, 0, -1},  // I speak Chinese: already zh→en
           Case{0, 1, 0, 1},   // I speak English: en→zh
           Case{0, 0, 1, 0},
           Case{1, 1, 0, -1},  // they speak English: already zh→en
           Case{1, 0, 0, 1},   // they speak Chinese, so I speak English
           Case{1, 1, 1, 0},
           Case{1, 0, 7, -1},  // any direction but 0 is en→zh
       }) {
    SCOPED_TRACE(testing::Message() << c.row << " " << c.index << " " << c.direction);
    EXPECT_EQ(SettingsRules::pair_choice(c.row, c.index, c.direction), c.result);
  }
}

TEST(SettingsRules, MeetingLanguageCaptions) {
  const QStringList labels = {QStringLiteral("English"), QStringLiteral("简体中文")};
  const QString zh = QStringLiteral("中文"), en = QStringLiteral("English · 英语");
  struct Case {
    int row;  // 0 the language I speak, 1 theirs
    bool list_mode;
    int chosen;
    int direction;
    QString caption;
  };
  for (const Case& c : {
           Case{0, false, -1, 0, zh},
           Case{1, false, -1, 0, en},
           Case{0, false, -1, 1, en},
           Case{1, false, -1, 1, zh},
           Case{0, false, -1, 7, en},  // any direction but 0 is en→zh
           // The fixed pair's caption does not follow the list's row.
           Case{0, false, 1, 0, zh},
           Case{0, true, 1, 0, QStringLiteral("简体中文")},
           Case{1, true, 0, 1, QStringLiteral("English")},
           // A row outside the labels (a stored language the service lacks) shows nothing.
           Case{0, true, -1, 0, QString()},
           Case{1, true, 2, 0, QString()},
       }) {
    SCOPED_TRACE(testing::Message()
                 << c.row << " " << c.list_mode << " " << c.chosen << " " << c.direction);
    EXPECT_EQ(SettingsRules::caption_of(c.row, c.list_mode, labels, c.chosen, c.direction, zh, en),
              c.caption);
  }
  EXPECT_EQ(SettingsRules::caption_of(0, true, {}, 0, 0, zh, en), QString());
}

TEST(SettingsRules, OnlyAForwardCountedTabOutsideAZoneReachesTheCloseButton) {
  struct Case {
    int count;
    bool shift;
    int zone;
    bool moves;
  };
  for (const Case c : {Case{1, false, 0, true},
                       Case{7, false, 0, true},
                       Case{1, true, 0, false},
                       Case{1, false, 1, false},
                       Case{1, false, 4, false},
                       // The reset when the window closes, and anything below, is no press.
                       Case{0, false, 0, false},
                       Case{-1, false, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.count << " shift " << c.shift << " zone " << c.zone);
    EXPECT_EQ(SettingsRules::tab_reaches_close_button(c.count, c.shift, c.zone), c.moves);
  }
}
