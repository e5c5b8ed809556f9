// Qt Quick Test runner for the window's QML: every test file gets its own engine, and with it a
// fresh AppWindow that the QML globals stand for.

#include <QQmlEngine>
#include <QtQuickTest>
#include <memory>
#include <vector>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    windows_.push_back(std::make_unique<velsor::ui::AppWindow>());
    // As start-up does: runtime texts follow the interface language.
    velsor::ui::install_runtime_text_hook(*windows_.back());
    velsor::ui::prepare_engine(*engine, *windows_.back());
  }

 private:
  std::vector<std::unique_ptr<velsor::ui::AppWindow>> windows_;
};

QUICK_TEST_MAIN_WITH_SETUP(velsor_ui_qml, Setup)

#include "main.moc"
