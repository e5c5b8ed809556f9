// The window's globals: the palette over dark_mode, the run-time text lookup and the platform
// flag, each kept in step with the window.

#include <gtest/gtest.h>

#include <QColor>
#include <QSignalSpy>

#include "test_support.hpp"
#include "velsor/ui/app_window.hpp"

using velsor::ui::AppWindow;

namespace {

QColor parse_colour(const QString& text) {
  // #aarrggbb with the alpha first, or #rrggbb.
  return QColor::fromString(text);
}

}  // namespace

TEST(Theme, EveryTokenHasItsValueInBothThemes) {
  AppWindow window;
  auto* theme = window.global_theme();
  const auto tokens = palette()["tokens"].toArray();
  ASSERT_EQ(tokens.size(), 54);
  for (bool dark : {false, true}) {
    theme->set_dark_mode(dark);
    for (const auto& entry : tokens) {
      const auto token = entry.toObject();
      const QByteArray name = token["name"].toString().toUtf8();
      SCOPED_TRACE(name.toStdString() + (dark ? " dark" : " light"));
      const QVariant value = theme->property(name.constData());
      ASSERT_TRUE(value.isValid());
      if (token["kind"].toString() == "colour") {
        const QColor expected = parse_colour(token[dark ? "dark" : "light"].toString());
        EXPECT_EQ(value.value<QColor>().rgba(), expected.rgba());
      } else {
        EXPECT_EQ(value.toDouble(), token["value"].toDouble());
      }
    }
  }
}

TEST(Theme, SwitchingRepaintsAtOnceAndKeepsMetrics) {
  AppWindow window;
  auto* theme = window.global_theme();
  QSignalSpy spy(theme, &velsor::ui::Theme::dark_mode_changed);
  EXPECT_EQ(theme->background(), QColor(0xfa, 0xfa, 0xfa));
  EXPECT_EQ(theme->surface_selected(), QColor(0xff, 0xff, 0xff));
  theme->set_dark_mode(true);
  theme->set_dark_mode(true);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(theme->background(), QColor(0x1f, 0x1f, 0x1f));
  EXPECT_EQ(theme->surface_selected(), QColor(0x37, 0x37, 0x37));
  EXPECT_EQ(theme->scrim().alpha(), 0x99);
  EXPECT_EQ(theme->radius_small(), 8);
  EXPECT_EQ(theme->motion_fast(), 150);
}

TEST(RuntimeText, PassesTextsThroughUntilInstalled) {
  AppWindow window;
  auto* texts = window.runtime_text();
  window.set_english_ui(true);
  EXPECT_TRUE(texts->english());
  EXPECT_EQ(texts->tr(QStringLiteral("已停止")), QStringLiteral("已停止"));

  QSignalSpy revision(texts, &velsor::ui::RuntimeTextGlobal::revision_changed);
  texts->install(
      [](const QString& text, bool english) {
        return english ? QStringLiteral("EN:") + text : QStringLiteral("ZH:") + text;
      },
      window.get_english_ui());
  EXPECT_EQ(revision.count(), 1);
  EXPECT_TRUE(texts->enabled());
  EXPECT_EQ(texts->tr(QStringLiteral("已停止")), QStringLiteral("EN:已停止"));
  window.set_english_ui(false);
  EXPECT_EQ(texts->tr(QStringLiteral("已停止")), QStringLiteral("ZH:已停止"));

  texts->install(nullptr, false);  // enabled without a lookup: the empty text
  EXPECT_EQ(texts->tr(QStringLiteral("已停止")), QString());
}

TEST(RuntimeText, EnglishCopyNotifiesOnlyOnChange) {
  AppWindow window;
  QSignalSpy spy(window.runtime_text(), &velsor::ui::RuntimeTextGlobal::english_changed);
  window.set_english_ui(false);
  EXPECT_EQ(spy.count(), 0);
  window.set_english_ui(true);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(window.runtime_text()->english());
}

TEST(Platform, FollowsWindowsPlatform) {
  AppWindow window;
  EXPECT_FALSE(window.platform()->is_windows());
  window.set_windows_platform(true);
  EXPECT_TRUE(window.platform()->is_windows());
  window.set_windows_platform(false);
  EXPECT_FALSE(window.platform()->is_windows());
}
