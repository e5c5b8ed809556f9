/*
 * Reads the window in two independent ways: by walking its Qt Quick scene, and by grabbing the
 * screen. The scene walks start at the content item, go breadth-first and skip invisible items.
 * They share one test of being drawn: an item counts when its rectangle, cut by the window and its
 * clipping parents, keeps some area and its combined opacity reaches the threshold. The picture
 * functions know nothing of items and only grab and compare pixels.
 */
#include "drawn.hpp"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace velsor::program::day {
namespace {

// Below this the item is as good as transparent.
constexpr qreal kTransparent = 0.01;

// The part of `item` the window can show: its rectangle in the scene, cut by the window and by
// every clipping parent; empty when nothing of it is drawn. `opacity` is its opacity with every
// parent's.
QRectF shown_rect(QQuickItem& item, const QRectF& window_rect, qreal& opacity) {
  QRectF rect = item.mapRectToScene(item.boundingRect()) & window_rect;
  opacity = item.opacity();
  // The walk stops once nothing is left of the rectangle, so `opacity` may then lack the outer
  // parents' share; callers must test the rectangle as well. Opacities multiply: 0.5 inside a
  // parent of 0.5 gives 0.25.
  for (QQuickItem* up = item.parentItem(); up != nullptr && !rect.isEmpty();
       up = up->parentItem()) {
    opacity *= up->opacity();
    if (up->clip()) rect &= up->mapRectToScene(up->boundingRect());
  }
  return rect;
}

QString simplified(const QString& text) {
  return text.simplified();
}

}  // namespace

QQuickWindow* program_window() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(w); quick != nullptr && quick->isVisible()) {
      return quick;
    }
  }
  return nullptr;
}

QStringList drawn_texts(QQuickWindow& window) {
  const QRectF window_rect(0, 0, window.width(), window.height());
  std::vector<std::pair<QPointF, QString>> found;
  std::deque<QQuickItem*> queue{window.contentItem()};
  while (!queue.empty()) {
    QQuickItem* item = queue.front();
    queue.pop_front();
    if (item == nullptr || !item->isVisible()) continue;
    // Children are queued before the item itself is judged, since a container without text, or one
    // lying outside the window, can still have drawn children.
    for (QQuickItem* child : item->childItems()) queue.push_back(child);
    const char* property = nullptr;
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
      property = "text";
    } else if (item->inherits("QQuickTextInput")) {
      property = "displayText";  // a password field's bullets, never the password
    }
    if (property == nullptr) continue;
    const QString text = simplified(item->property(property).toString());
    if (text.isEmpty()) continue;
    qreal opacity = 1;
    const QRectF rect = shown_rect(*item, window_rect, opacity);
    if (rect.isEmpty() || opacity < kTransparent) continue;
    found.emplace_back(rect.topLeft(), text);
  }
  // Positions are those of the cut rectangles, so a text scrolled partly above the window sorts at
  // y 0. Equal positions keep the order of the walk.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
  });
  QStringList texts;
  for (auto& [at, text] : found) texts.push_back(std::move(text));
  return texts;
}

bool drawn(const QStringList& texts, const QString& text) {
  const QString wanted = simplified(text);
  // Every string contains the empty one, so without this a blank text would count as drawn
  // whenever anything is.
  if (wanted.isEmpty()) return false;
  return std::any_of(
      texts.begin(), texts.end(), [&](const QString& t) { return t.contains(wanted); });
}

QQuickItem* drawn_item(QQuickWindow& window, const QString& name) {
  const QRectF window_rect(0, 0, window.width(), window.height());
  std::deque<QQuickItem*> queue{window.contentItem()};
  while (!queue.empty()) {
    QQuickItem* item = queue.front();
    queue.pop_front();
    if (item == nullptr || !item->isVisible()) continue;
    // A name ending in ':' stands for every name it begins ("history_row:").
    const bool matches =
        name.endsWith(':') ? item->objectName().startsWith(name) : item->objectName() == name;
    // A match that is not drawn does not end the search: a later item of the same name, or one of
    // its own children, may still be returned.
    if (matches) {
      qreal opacity = 1;
      if (!shown_rect(*item, window_rect, opacity).isEmpty() && opacity >= kTransparent) {
        return item;
      }
    }
    for (QQuickItem* child : item->childItems()) queue.push_back(child);
  }
  return nullptr;
}

bool wholly_drawn(QQuickItem& item) {
  QQuickWindow* window = item.window();
  if (window == nullptr || !item.isVisible()) return false;
  qreal opacity = 1;
  const QRectF whole = item.mapRectToScene(item.boundingRect());
  const QRectF shown = shown_rect(item, QRectF(0, 0, window->width(), window->height()), opacity);
  // Any cut makes the two rectangles differ: an item 100 wide at x 1250 in a window 1280 wide
  // shows only 30.
  return opacity >= kTransparent && !whole.isEmpty() && shown == whole;
}

QPointF screen_centre(QQuickItem& item) {
  const QPointF in_scene = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
  QQuickWindow* window = item.window();
  return window != nullptr ? QPointF(window->mapToGlobal(in_scene.toPoint())) : in_scene;
}

// The fixed 32-bit format is what lets pixels_differing read each row as QRgb values.
QImage screen_picture() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  // The root window's contents, read from the display server.
  return screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

std::size_t pixels_differing(const QImage& a, const QImage& b) {
  // Pictures of different sizes count as wholly different: 100x50 against 80x60 gives 100 * 60 =
  // 6000.
  if (a.size() != b.size())
    return static_cast<std::size_t>(std::max(a.width(), b.width())) *
           static_cast<std::size_t>(std::max(a.height(), b.height()));
  std::size_t differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* row_a = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* row_b = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) differing += row_a[x] != row_b[x] ? 1 : 0;
  }
  return differing;
}

}  // namespace velsor::program::day
