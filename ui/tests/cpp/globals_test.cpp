// The window's globals: the palette over dark_mode, the run-time text lookup and the platform
// flag, each kept in step with the window.

#include <gtest/gtest.h>

#include <QColor>
#include <QMetaProperty>
#include <QSignalSpy>
#include <set>
#include <string>

#include "test_support.hpp"
#include "velsor/ui/app_window.hpp"

using velsor::ui::AppWindow;

namespace {

// The palette as the window must show it, written out here rather than read from theme.json,
// so that a changed value, a dropped token or colour bytes read in the wrong order fail.
// Colours are 0xAARRGGBB.
struct PinnedColour {
  // Passed to QObject::property(), so it has to match the declared property name letter for
  // letter. A misspelt name gives an invalid QVariant, which the tests stop on.
  const char* name;
  QRgb light;
  QRgb dark;
};

// Rows are looked up by name, so their order is free. Translucent tokens carry their opacity in
// the top byte: accent_soft in light is 0x1a2f6feb, the RGB of accent at alpha 0x1a, 26 of 255 or
// about 10%.
constexpr PinnedColour kColours[] = {
    {"accent", 0xff2f6feb, 0xff5a8cf0},
    {"accent_strong", 0xff255ac0, 0xff77a2f4},
    {"accent_hover", 0xff2963d2, 0xff6a98f3},
    {"on_accent", 0xffffffff, 0xff0e1a33},
    {"accent_soft", 0x1a2f6feb, 0x1a5a8cf0},
    {"background", 0xfffafafa, 0xff1f1f1f},
    {"border", 0xffe5e5e5, 0xff363636},
    {"border_soft", 0xffededed, 0xff2d2d2d},
    {"danger", 0xffdc2626, 0xfff06363},
    {"danger_border", 0x4ddc2626, 0x4df06363},
    {"danger_strong", 0xffc12825, 0xfff27673},
    {"danger_soft", 0x1adc2626, 0x1af06363},
    {"text_secondary", 0xff2b2b2b, 0xffcccccc},
    {"text", 0xff111111, 0xffececec},
    {"focus_ring", 0x4d2f6feb, 0x4d5a8cf0},
    {"hover_overlay", 0x0d111111, 0x0dececec},
    {"accent_faded", 0xa62f6feb, 0xa65a8cf0},
    {"text_disabled", 0x4d111111, 0x4dececec},
    {"text_muted", 0xff6b6b6b, 0xffa1a1a1},
    {"scrim", 0x61111111, 0x99000000},
    {"pressed_overlay", 0x17111111, 0x17ececec},
    {"border_strong", 0x38111111, 0x38ececec},
    {"icon", 0xff636363, 0xffd1d1d1},
    {"icon_active", 0xff636363, 0xffd1d1d1},
    {"scroll_thumb_active", 0xff636363, 0xffd1d1d1},
    {"text_placeholder", 0xff8b8b8b, 0xff9f9f9f},
    {"panel", 0xfffcfcfc, 0xff2c2c2c},
    {"panel_hover", 0xfff4f4f4, 0xff313131},
    {"surface_raised", 0xffffffff, 0xff373737},
    {"shadow", 0x14111111, 0x66000000},
    {"sidebar", 0xfff1f1f1, 0xff101010},
    {"success", 0xff17a34a, 0xff3ec46d},
    {"success_soft", 0x1f17a34a, 0x1f3ec46d},
    {"surface", 0xffffffff, 0xff2a2a2a},
    {"warning", 0xffeab308, 0xffe8c14a},
    {"warning_text", 0xff7f6423, 0xffe8c14a},
    {"warning_soft", 0x29eab308, 0x29e8c14a},
    {"emphasis", 0xffeb6f2f, 0xfff08c5a},
};

struct PinnedMetric {
  const char* name;
  double value;
};

constexpr PinnedMetric kMetrics[] = {
    {"motion_slow", 200},   {"motion_fast", 150},   {"radius_large", 16},   {"radius_medium", 12},
    {"radius_small", 8},    {"space_1", 4},         {"space_2", 8},         {"space_3", 12},
    {"space_4", 16},        {"space_5", 20},        {"space_6", 24},        {"space_8", 32},
    {"text_size_2xl", 32},  {"text_size_base", 16}, {"text_size_lg", 20},   {"text_size_sm", 14},
    {"text_size_xl", 24},   {"text_size_xs", 12},   {"text_size_3xs", 10},  {"text_size_2xs", 11},
    {"text_size_body", 13}, {"text_size_md", 15},   {"text_size_lead", 18},
};

}  // namespace

TEST(Theme, EveryColourHasItsPinnedValueInBothThemes) {
  AppWindow window;
  auto* theme = window.global_theme();
  for (bool dark : {false, true}) {
    // Set explicitly for light as well, so the check does not lean on the theme a new window
    // starts in.
    theme->set_dark_mode(dark);
    for (const auto& colour : kColours) {
      SCOPED_TRACE(std::string(colour.name) + (dark ? " dark" : " light"));
      const QVariant value = theme->property(colour.name);
      // Without this stop an unknown name would convert to a default QColor and show up as a wrong
      // colour instead of a missing property.
      ASSERT_TRUE(value.isValid());
      // rgba() keeps the alpha byte, where rgb() would report full opacity: light scrim 0x61111111
      // would come back as 0xff111111.
      EXPECT_EQ(value.value<QColor>().rgba(), dark ? colour.dark : colour.light);
    }
  }
}

TEST(Theme, MetricsHaveTheirPinnedValues) {
  AppWindow window;
  for (const auto& metric : kMetrics) {
    SCOPED_TRACE(metric.name);
    const QVariant value = window.global_theme()->property(metric.name);
    ASSERT_TRUE(value.isValid());
    // Exact comparison of doubles holds here because the pinned values are whole numbers.
    EXPECT_EQ(value.toDouble(), metric.value);
  }
}

// A token added to the palette gets a pinned value here too.
TEST(Theme, EveryPropertyIsPinned) {
  AppWindow window;
  const QMetaObject* meta = window.global_theme()->metaObject();
  // These two are neither colour nor metric, so they are listed by name and their values are not
  // compared in this test.
  std::set<std::string> pinned{"dark_mode", "monospace_family"};
  for (const auto& colour : kColours) pinned.insert(colour.name);
  for (const auto& metric : kMetrics) pinned.insert(metric.name);
  std::set<std::string> present;
  // Starting at propertyOffset() leaves out properties inherited from base classes, such as
  // QObject's objectName.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
    present.insert(meta->property(i).name());
  // Set equality fails in both directions: on a property without a pinned row and on a row whose
  // property is gone.
  EXPECT_EQ(present, pinned);
}

TEST(Theme, SwitchingRepaintsAtOnceAndKeepsMetrics) {
  AppWindow window;
  auto* theme = window.global_theme();
  QSignalSpy spy(theme, &velsor::ui::Theme::dark_mode_changed);
  // Read before the first switch, so this also pins that a new window starts light.
  EXPECT_EQ(theme->background(), QColor(0xfa, 0xfa, 0xfa));
  EXPECT_EQ(theme->surface_raised(), QColor(0xff, 0xff, 0xff));
  theme->set_dark_mode(true);
  // Repeating the current value must not emit the signal again, hence a count of 1 after two
  // calls.
  theme->set_dark_mode(true);
  EXPECT_EQ(spy.count(), 1);
  // No event loop runs between the switch and these reads, so the colours must already be new when
  // set_dark_mode() returns.
  EXPECT_EQ(theme->background(), QColor(0x1f, 0x1f, 0x1f));
  EXPECT_EQ(theme->surface_raised(), QColor(0x37, 0x37, 0x37));
  // The scrim changes opacity with the theme too, from 0x61 (97) in light to 0x99 (153) in dark.
  EXPECT_EQ(theme->scrim().alpha(), 0x99);
  EXPECT_EQ(theme->radius_small(), 8);
  EXPECT_EQ(theme->motion_fast(), 150);
}

TEST(Platform, FollowsWindowsPlatform) {
  AppWindow window;
  EXPECT_FALSE(window.platform()->is_windows());
  // The flag is set on the window and read back through platform(), which shows the two stay
  // linked.
  window.set_windows_platform(true);
  EXPECT_TRUE(window.platform()->is_windows());
  // Switching back proves that the flag follows the window both ways and does not stick once true.
  window.set_windows_platform(false);
  EXPECT_FALSE(window.platform()->is_windows());
}
