// Qt Quick Test runner for the window's QML: every test file gets its own engine, and with it a
// fresh AppWindow that the QML globals stand for. TestHooks lets a test switch that window's
// interface language, which QML itself cannot.

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <memory>
#include <vector>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

class TestHooks : public QObject {
  Q_OBJECT

 public:
  explicit TestHooks(velsor::ui::AppWindow& window) : window_(window) {}

  // "" shows the texts as written (Chinese), "en" English; false for any other name.
  Q_INVOKABLE bool select_language(const QString& name) {
    const bool selected = window_.select_language(name).has_value();
    window_.set_english_ui(window_.language_index() == 1);
    return selected;
  }

 private:
  velsor::ui::AppWindow& window_;
};

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    windows_.push_back(std::make_unique<velsor::ui::AppWindow>());
    // As start-up does: runtime texts follow the interface language.
    velsor::ui::install_runtime_text_hook(*windows_.back());
    velsor::ui::prepare_engine(*engine, *windows_.back());
    hooks_.push_back(std::make_unique<TestHooks>(*windows_.back()));
    engine->rootContext()->setContextProperty(QStringLiteral("TestHooks"), hooks_.back().get());
  }

 private:
  std::vector<std::unique_ptr<velsor::ui::AppWindow>> windows_;
  std::vector<std::unique_ptr<TestHooks>> hooks_;
};

QUICK_TEST_MAIN_WITH_SETUP(velsor_ui_qml, Setup)

#include "main.moc"
