/*
 * Works out the size, scroll position and image file of the meeting setup example, from its
 * arguments alone.
 */
#include "velsor/ui/setup_example_rules.hpp"

#include <algorithm>

namespace velsor::ui {

// Two screenshots share the width left by the gaps. A view narrower than the gaps gives 0, not a
// negative width.
double SetupExampleRules::screenshot_width_for(double visible_width) {
  return std::max(std::min((visible_width - kRowGaps) * 0.5, kMaxScreenshotWidth), 0.0);
}

// The offset is 0 at the top and negative further down. With view 300 and content 500 the lowest
// is -200, so -180 less a step of 50 stops there. Content that fits stays at 0.
double SetupExampleRules::scrolled(double offset, double view, double content, double step,
                                   bool down) {
  if (down) return std::max(std::min(view - content, 0.0), offset - step);
  return std::min(offset + step, 0.0);
}

QString SetupExampleRules::screenshot_for(bool windows, bool english, BuildPlatform platform) {
  // On Linux both variants show the meeting application as it lists this program's own cables.
  const QString variant = platform == BuildPlatform::gnu_linux ? QStringLiteral("linux")
                          : windows                            ? QStringLiteral("windows")
                                                               : QStringLiteral("macos");
  return QStringLiteral("images/meeting-setup-%1-%2.svg")
      .arg(variant, english ? QStringLiteral("en") : QStringLiteral("zh"));
}

}  // namespace velsor::ui
