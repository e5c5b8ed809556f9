#include "velsor/ui/focus_visibility.hpp"

#include <QEvent>
#include <QGuiApplication>

namespace velsor::ui {

FocusVisibility::FocusVisibility(QObject* parent) : QObject(parent) {
  if (auto* app = qGuiApp) app->installEventFilter(this);
}

FocusVisibility::~FocusVisibility() {
  if (auto* app = qGuiApp) app->removeEventFilter(this);
}

bool FocusVisibility::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
      // A focus move that follows (a popup or dialog the press opened takes the keyboard)
      // keeps them hidden: the person is using the pointer.
      show_rings(false);
      break;
    case QEvent::KeyPress:
      show_rings(true);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void FocusVisibility::show_rings(bool shown) {
  if (rings_shown_ == shown) return;
  rings_shown_ = shown;
  Q_EMIT rings_shown_changed();
}

}  // namespace velsor::ui
