#include "velsor/ui/clip_watch.hpp"

#include <QThread>

namespace velsor::ui {

namespace {

enum class Renderer { unknown, software, other };

// The renderer `window` draws with, known once its scene graph is made.
Renderer renderer_of(QQuickWindow& window) {
  const QSGRendererInterface* renderer = window.rendererInterface();
  if (renderer == nullptr || renderer->graphicsApi() == QSGRendererInterface::Unknown) {
    return Renderer::unknown;
  }
  return renderer->graphicsApi() == QSGRendererInterface::Software ? Renderer::software
                                                                   : Renderer::other;
}

}  // namespace

void ClipWatch::set_target(QQuickItem* target) {
  if (target_ == target) return;
  QObject::disconnect(window_connection_);
  target_ = target;
  if (target_) {
    window_connection_ =
        connect(target_, &QQuickItem::windowChanged, this, [this] { follow_window(); });
  }
  follow_window();
  Q_EMIT target_changed();
}

void ClipWatch::follow_window() {
  QQuickWindow* window = target_ ? target_->window() : nullptr;
  if (window != window_) {
    disconnect_frames();
    window_ = window;
    if (window_) {
      // Before each frame, rendered or grabbed, is synchronised: a change made here is part
      // of that frame. A render loop of its own thread synchronises there while this one
      // waits; the items are then brought up to date after the animations, on this thread.
      frame_connections_[0] = connect(
          window_,
          &QQuickWindow::beforeSynchronizing,
          this,
          [this] {
            if (QThread::currentThread() == thread()) update();
          },
          Qt::DirectConnection);
      frame_connections_[1] =
          connect(window_, &QQuickWindow::afterAnimating, this, [this] { update(); });
    }
  }
  update();
}

void ClipWatch::disconnect_frames() {
  for (auto& connection : frame_connections_) QObject::disconnect(connection);
}

void ClipWatch::update() {
  const Renderer renderer = window_ ? renderer_of(*window_) : Renderer::unknown;
  if (renderer == Renderer::other) {
    // This renderer clips shapes itself: nothing to watch in this window.
    disconnect_frames();
  }
  const bool inside = renderer != Renderer::software || !target_ || reaches_view(*target_);
  if (inside == inside_) return;
  inside_ = inside;
  Q_EMIT inside_changed();
}

bool ClipWatch::reaches_view(const QQuickItem& item) {
  QRectF box = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
  for (const QQuickItem* up = item.parentItem(); up != nullptr; up = up->parentItem()) {
    if (!up->clip()) continue;
    box &= up->mapRectToScene(up->clipRect());
    if (box.isEmpty()) return false;
  }
  return true;
}

}  // namespace velsor::ui
