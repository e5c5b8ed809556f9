#include "app/application_end.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace velsor::program {

namespace {

// How many times the posted events are delivered: the QML clock's stop posts the unified
// timer's, which posts nothing more; the spare rounds take what deleted objects post on going.
constexpr int kDeliveryRounds = 4;

}  // namespace

void deliver_what_ended_windows_posted() {
  if (QCoreApplication::instance() == nullptr) return;
  for (int round = 0; round < kDeliveryRounds; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace velsor::program
