#include "velsor/ui/ui_dispatcher.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

namespace velsor::ui {

UiDispatcher::UiDispatcher(QObject* parent) : QObject(parent) {
  if (auto* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &UiDispatcher::close);
}

UiDispatcher::~UiDispatcher() {
  close();
}

bool UiDispatcher::post(std::function<void()> closure) {
  if (closed()) return false;
  // The context object `this` makes Qt drop the call if the dispatcher itself is gone.
  return QMetaObject::invokeMethod(
      this,
      [this, closure = std::move(closure)] {
        if (!closed()) closure();
      },
      Qt::QueuedConnection);
}

void UiDispatcher::close() {
  closed_.store(true, std::memory_order_release);
}

}  // namespace velsor::ui
