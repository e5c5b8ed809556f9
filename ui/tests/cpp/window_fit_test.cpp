// The window on a screen smaller than the size it is made for: it stays within the screen's free
// area, and on a screen large enough it keeps the size and smallest size it asks for.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QTest>
#include <QWindow>

#include "test_support.hpp"
#include "velsor/ui/window_fit.hpp"

using velsor::ui::fit_window;
using velsor::ui::keep_window_on_screen;

namespace {

// The size the window opens at and the smallest size it allows.
const QSize kUsualSize(1280, 880);
const QSize kSmallestSize(980, 760);

}  // namespace

TEST(WindowFit, TheWindowStaysWithinTheScreensFreeArea) {
  struct Case {
    const char* screen;
    QSize available;
    QSize size;
    QSize minimum;
  };
  const Case cases[] = {
      {"a large screen", {1920, 1040}, kUsualSize, kSmallestSize},
      {"a screen just the usual size", kUsualSize, kUsualSize, kSmallestSize},
      {"a 1366 x 768 laptop less its panel", {1366, 728}, {1280, 728}, {980, 728}},
      {"1920 x 1080 at 150 %", {1280, 690}, {1280, 690}, {980, 690}},
      {"1920 x 1080 at 200 %", {960, 510}, {960, 510}, {960, 510}},
      {"narrower than the smallest width only", {900, 1000}, {900, 880}, {900, 760}},
      {"a screen that gives no free area yet", {}, kUsualSize, kSmallestSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    const auto fit = fit_window(kUsualSize, kSmallestSize, c.available);
    EXPECT_EQ(fit.size, c.size);
    EXPECT_EQ(fit.minimum, c.minimum);
  }
}

// A window made for a larger screen than the test's: shown, it lies within the screen's free area
// whole, frame and all, and the smallest size it allows fits there too.
TEST(WindowFit, AWindowLargerThanItsScreenOpensWithinIt) {
  QWindow window;
  window.setMinimumSize(kSmallestSize);
  window.resize(kUsualSize);
  const QRect free_area = window.screen()->availableGeometry();
  ASSERT_LT(free_area.width(), kSmallestSize.width()) << "the test's screen is too large";
  ASSERT_LT(free_area.height(), kUsualSize.height()) << "the test's screen is too large";
  keep_window_on_screen(window);
  window.setFramePosition(free_area.topLeft());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Its frame (this screen's windows have one) is held within the free area too.
  ASSERT_FALSE(window.frameMargins().isNull());
  const QRect whole = window.frameGeometry();
  EXPECT_TRUE(free_area.contains(whole))
      << whole.x() << "," << whole.y() << " " << whole.width() << "x" << whole.height();
  // Its smallest size is as small as the screen needs and no smaller.
  EXPECT_EQ(window.minimumSize(),
            kSmallestSize.boundedTo(free_area.size().shrunkBy(window.frameMargins())));
}
