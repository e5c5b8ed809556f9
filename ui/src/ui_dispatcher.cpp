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
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(closure));
  }
  // Invariant: one queued call of run_next per queued closure, so each call takes the oldest.
  // The call names no data of its own; Qt drops it if the dispatcher itself is gone.
  return QMetaObject::invokeMethod(this, "run_next", Qt::QueuedConnection);
}

void UiDispatcher::run_next() {
  std::function<void()> closure;
  {
    std::lock_guard lock(mutex_);
    if (queued_.empty()) return;
    closure = std::move(queued_.front());
    queued_.pop_front();
  }
  if (!closed()) closure();
}

void UiDispatcher::close() {
  closed_.store(true, std::memory_order_release);
}

}  // namespace velsor::ui
