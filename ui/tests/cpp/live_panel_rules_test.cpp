// Which status texts the live panel treats as carrying a raw failure code, and what it shows
// for them: a code never reaches the window as it is, and ordinary messages stay untouched.

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "velsor/catalog/friendly_errors.hpp"
#include "velsor/ui/live_panel_rules.hpp"

using velsor::ui::LivePanelRules;

TEST(LivePanelRules, OnlyTextsThatStartWithACodeAreReplaced) {
  struct Case {
    const char* text;
    bool code;
  };
  const std::vector<Case> cases = {
      {"RTC_STATE", true},
      {"RTC_STATE: 所选翻译节点不可用", true},
      {"RTC_LISTEN_UNAVAILABLE:detail", true},
      {"RTC_2: x", true},
      // No underscore: a word in capitals, not a code.
      {"OK", false},
      {"HTTP: 500", false},
      // A code must end the text or be followed by a colon.
      {"RTC_STATE is broken", false},
      {"RTC_STATE。", false},
      {"_RTC: x", false},
      {"rtc_state: x", false},
      {"连接失败", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(LivePanelRules::carries_code(text), c.code);
    const QString shown = LivePanelRules::shown_status(text);
    if (c.code) {
      EXPECT_EQ(shown.toStdString(), velsor::catalog::friendly_error_text(c.text));
      EXPECT_FALSE(shown.contains(QStringLiteral("RTC_")));
    } else {
      EXPECT_EQ(shown, text);
    }
  }
}
