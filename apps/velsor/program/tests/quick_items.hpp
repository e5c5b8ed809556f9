#pragma once
// Finding the items of a QML window shown in a test: by object name, at once or waiting
// (bounded) for the item to come or to go.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QString>
#include <QStyleHints>
#include <chrono>

namespace velsor::program::testing {

// When a press meant as a new one may come: a press of a button that takes a second press as part
// of the first, within the platform's double-click interval, belongs to the press before it.
inline std::chrono::steady_clock::time_point past_the_double_click_interval() {
  constexpr auto kPastTheInterval = std::chrono::milliseconds(50);
  return std::chrono::steady_clock::now() +
         std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()) +
         kPastTheInterval;
}

inline QQuickItem* find_quick_item(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (auto* found = find_quick_item(child, name)) return found;
  }
  return nullptr;
}

// Runs the event loop until an item named `name` under `root` exists (or, with `present` false,
// is gone), at most five seconds; returns what is found then.
inline QQuickItem* wait_for_quick_item(QQuickItem* root, const QString& name, bool present = true) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  QQuickItem* found = nullptr;
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    found = find_quick_item(root, name);
  } while ((found != nullptr) != present && std::chrono::steady_clock::now() < until);
  return found;
}

}  // namespace velsor::program::testing
