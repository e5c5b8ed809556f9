#include "velsor/ui/window_key_filter.hpp"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace velsor::ui {

WindowKeyFilter::~WindowKeyFilter() {
  if (window_) window_->removeEventFilter(this);
}

QObject* WindowKeyFilter::window() const {
  return window_;
}

void WindowKeyFilter::set_window(QObject* object) {
  auto* window = qobject_cast<QQuickWindow*>(object);
  if (window_ == window) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) {
    if (!attached_) focus_at_attach_ = window->activeFocusItem();
    attached_ = true;
    window_->installEventFilter(this);
  }
  Q_EMIT window_changed();
}

QObject* WindowKeyFilter::focus_at_attach() const {
  return focus_at_attach_;
}

bool WindowKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  WindowKeyEvent offered;
  offered.key = key->key();
  offered.text = key->text();
  offered.modifiers = static_cast<int>(key->modifiers());
  offered.auto_repeat = key->isAutoRepeat();
  offered.timestamp = static_cast<double>(key->timestamp());
  Q_EMIT pressed(&offered);
  return offered.accepted;
}

}  // namespace velsor::ui
