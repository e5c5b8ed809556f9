#pragma once
// A component of the window's QML shown in a window of its own for a test, on an engine that
// knows the test's AppWindow. The Qt application is made here when no one made it yet, and goes
// with this object (with the timers the controllers parented to it).
#include <stdlib.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>
#include <string>

#include "app/application_end.hpp"
#include "quick_items.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

namespace velsor::program::testing {

class ShownQml {
 public:
  ShownQml() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  ShownQml(const ShownQml&) = delete;
  ShownQml& operator=(const ShownQml&) = delete;
  ~ShownQml() { close(); }

  // Shows `qml` (a document importing Velsor.Ui) at width × height; empty, or the errors.
  std::string show(ui::AppWindow& window, const QByteArray& qml, int width, int height) {
    close();
    engine_ = std::make_unique<QQmlEngine>();
    ui::prepare_engine(*engine_, window);
    QQmlComponent component(engine_.get());
    component.setData(qml, QUrl("shown.qml"));
    item_.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!item_) return component.errorString().toStdString() + " (no item)";
    shown_ = std::make_unique<QQuickWindow>();
    shown_->resize(width, height);
    item_->setParentItem(shown_->contentItem());
    shown_->show();
    return {};
  }

  void close() {
    item_.reset();
    shown_.reset();
    engine_.reset();
  }

  QQuickWindow* window() const { return shown_.get(); }

  // Waits, bounded, for an item of the shown component to exist (or to be gone).
  QQuickItem* find(const QString& name, bool present = true) {
    return wait_for_quick_item(item_.get(), name, present);
  }

 private:
  int argc_ = 1;
  char name_[7] = "velsor";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
  // Goes after the windows and engines declared below, before the application.
  EndsAfterWhatWindowsPosted delivered_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> shown_;
  std::unique_ptr<QQuickItem> item_;
};

}  // namespace velsor::program::testing
