#include "velsor/ui/window_key_filter.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace velsor::ui {

WindowKeyFilter::~WindowKeyFilter() {
  detach();
}

// Where the filter sits: on the window, or on the application for a filter that goes ahead.
void WindowKeyFilter::attach() {
  if (!window_) return;
  QObject* host = ahead_ ? static_cast<QObject*>(QCoreApplication::instance()) : window_.data();
  if (host) host->installEventFilter(this);
}

void WindowKeyFilter::detach() {
  if (window_) window_->removeEventFilter(this);
  if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool WindowKeyFilter::ahead() const {
  return ahead_;
}

void WindowKeyFilter::set_ahead(bool ahead) {
  if (ahead_ == ahead) return;
  detach();
  ahead_ = ahead;
  attach();
  Q_EMIT ahead_changed();
}

QObject* WindowKeyFilter::window() const {
  return window_;
}

void WindowKeyFilter::set_window(QObject* object) {
  auto* window = qobject_cast<QQuickWindow*>(object);
  if (window_ == window) return;
  detach();
  window_ = window;
  if (window_) {
    if (!attached_) focus_at_attach_ = window->activeFocusItem();
    attached_ = true;
    attach();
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
