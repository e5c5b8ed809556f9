// Vector icons in a clipped, scrolled area as the software renderer draws them: an icon wholly
// outside the clip draws nothing (the renderer would draw it unclipped), one that reaches the
// clip is cut at its edge, and one that comes back into view is drawn in the same frame.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

namespace {

// The clipped area's place in the window.
constexpr int kAreaX = 50;
constexpr int kAreaY = 50;
constexpr int kAreaWidth = 100;
constexpr int kAreaHeight = 60;

// A window with two icons in a clipped area, moved together by the content's y: a 24 px
// square filling its box at x 10, and at x 50 a 4 px square in the middle of a 40 px box.
constexpr const char* kFixture = R"(
import QtQuick
import Velsor.Ui
Window {
    width: 200; height: 200; visible: true; color: "white"
    Rectangle {
        x: 50; y: 50; width: 100; height: 60; color: "white"; clip: true
        Item {
            objectName: "content"
            FittedPath {
                x: 10; width: 24; height: 24; filled: true; color: "black"
                path: "M 0 0 L 24 0 L 24 24 L 0 24 Z"
            }
            FittedPath {
                x: 50; width: 40; height: 40; view_width: 40; view_height: 40
                filled: true; color: "black"
                path: "M 18 18 L 22 18 L 22 22 L 18 22 Z"
            }
        }
    }
})";

struct Inked {
  int inside = 0;   // dark pixels within the clipped area
  int outside = 0;  // dark pixels anywhere else
};

Inked inked(const QImage& picture) {
  Inked count;
  const QRect area(kAreaX, kAreaY, kAreaWidth, kAreaHeight);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (qGray(picture.pixel(x, y)) > 128) continue;
      (area.contains(x, y) ? count.inside : count.outside) += 1;
    }
  }
  return count;
}

TEST(ClippedIcons, AnIconOutsideItsClipDrawsNothingThere) {
  struct Case {
    const char* name;
    qreal first_y;  // the content's y in a first frame
    qreal y;        // and in the frame that is looked at
    bool drawn;     // whether the icons show inside the area
  };
  const Case cases[] = {
      {"inside", 10, 10, true},
      {"half above the clip", -12, -12, true},
      {"wholly above the clip", -40, -40, false},
      {"wholly below the clip", 70, 70, false},
      // The small square's box reaches 5 px into the area, the square does not.
      {"a box that reaches the clip with a path that does not", -35, -35, false},
      {"scrolled back into view", -40, 10, true},
      {"scrolled out of view", 10, -40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velsor::ui::AppWindow app;
    QQmlEngine engine;
    velsor::ui::prepare_engine(engine, app);
    QQmlComponent component(&engine);
    component.setData(kFixture, QUrl(QStringLiteral("qrc:/clip_watch_test.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window, nullptr);
    auto* content = window->findChild<QQuickItem*>(QStringLiteral("content"));
    ASSERT_NE(content, nullptr);
    content->setY(c.first_y);
    (void)window->grabWindow();
    content->setY(c.y);
    const Inked ink = inked(window->grabWindow());
    EXPECT_EQ(ink.outside, 0);
    if (c.drawn) {
      EXPECT_GT(ink.inside, 0);
    } else {
      EXPECT_EQ(ink.inside, 0);
    }
  }
}

}  // namespace
