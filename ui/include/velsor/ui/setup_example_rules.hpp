#pragma once
// The meeting set-up example's decisions: which picture it shows, how wide the picture is and
// where the keyboard's scroll keys move its body. QML binds to the answers and keeps the texts.

#include <QObject>
#include <QString>

#include "velsor/core/build_platform.hpp"

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class SetupExampleRules : public QObject {
  Q_OBJECT
  Q_PROPERTY(double arrow_step READ arrow_step CONSTANT)

 public:
  // The picture is never wider than this, in px.
  static constexpr double kMaxScreenshotWidth = 360;
  // What the picture leaves of the body's width: the 24 px gap and the 16 px right padding.
  static constexpr double kRowGaps = 40;
  // One arrow key's scroll step, in px.
  static constexpr double kArrowStep = 40;

  using BuildPlatform = platform::BuildPlatform;

  explicit SetupExampleRules(QObject* parent = nullptr) : QObject(parent) {}

  // The picture's width in a body `visible_width` wide: half of what the gaps leave, at most
  // 360, never below 0.
  static double screenshot_width_for(double visible_width);
  // The vertical offset (0 at the top, negative below) after scrolling `step` px down or up in
  // a view `view` high over content `content` high: never above the top nor below the end.
  static double scrolled(double offset, double view, double content, double step, bool down);
  // The picture of the Windows or the macOS example in the interface language, as a path inside
  // the window's QML module; where the program is built for Linux, the picture of a meeting
  // application that lists this program's cables, whichever the variant.
  static QString screenshot_for(bool windows, bool english,
                                platform::BuildPlatform platform = platform::kBuildPlatform);

  double arrow_step() const { return kArrowStep; }
  Q_INVOKABLE double screenshot_width(double visible_width) const {
    return screenshot_width_for(visible_width);
  }
  Q_INVOKABLE double scroll(double offset, double view, double content, double step,
                            bool down) const {
    return scrolled(offset, view, content, step, down);
  }
  Q_INVOKABLE QString screenshot(bool windows, bool english) const {
    return screenshot_for(windows, english);
  }
};

}  // namespace velsor::ui
