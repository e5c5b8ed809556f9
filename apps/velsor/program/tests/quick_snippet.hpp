#pragma once
// One piece of the window's markup shown offscreen in a window of its own, over the given
// AppWindow, for tests that drive it through the controllers. The first snippet of a process
// makes the offscreen application. UI thread only.
#include <stdlib.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>
#include <string>

#include "quick_items.hpp"
#include "velsor/ui/qml_types.hpp"

namespace velsor::program::testing {

class QuickSnippet {
 public:
  QuickSnippet() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  ~QuickSnippet() {
    root_.reset();
    shown_.reset();
    engine_.reset();
  }
  QuickSnippet(const QuickSnippet&) = delete;
  QuickSnippet& operator=(const QuickSnippet&) = delete;

  // Shows `markup` (a QML document importing what it uses) at `width` × `height`; the error
  // text of the markup, empty when it was made.
  std::string show(ui::AppWindow& window, const char* markup, int width, int height) {
    engine_ = std::make_unique<QQmlEngine>();
    ui::prepare_engine(*engine_, window);
    QQmlComponent component(engine_.get());
    component.setData(markup, QUrl("snippet.qml"));
    root_.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!root_) return component.errorString().toStdString();
    shown_ = std::make_unique<QQuickWindow>();
    shown_->resize(width, height);
    root_->setParentItem(shown_->contentItem());
    shown_->show();
    return {};
  }

  // Waits, bounded, for an item of the snippet to exist (or to be gone).
  QQuickItem* item(const QString& name, bool present = true) const {
    return wait_for_quick_item(root_.get(), name, present);
  }

 private:
  int argc_ = 1;
  char name_[7] = "velsor";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> shown_;
  std::unique_ptr<QQuickItem> root_;
};

}  // namespace velsor::program::testing
