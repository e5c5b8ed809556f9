// Every component of the window's markup compiles with the QML modules as they are installed: an
// import that the machine lacks fails here, in CI, and not in front of a user the first time the
// component is created.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/qml_types.hpp"

namespace {

// The window's own module holds a few hundred components.
constexpr int kFewestComponents = 200;

TEST(WindowComponents, EveryComponentCompilesWithTheInstalledModules) {
  velsor::ui::AppWindow app;
  QQmlEngine engine;
  velsor::ui::prepare_engine(engine, app);
  int compiled = 0;
  QDirIterator files(QStringLiteral(":/qt/qml/Velsor"),
                     {QStringLiteral("*.qml")},
                     QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    SCOPED_TRACE(path.toStdString());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + path));
    while (component.isLoading()) QCoreApplication::processEvents();
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    // A generic family resolves to whatever fonts a machine has: texts name their face.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (const char* generic : {"\"monospace\"", "\"sans-serif\"", "\"serif\""}) {
      EXPECT_FALSE(file.readAll().contains(generic)) << generic;
      file.seek(0);
    }
    ++compiled;
  }
  EXPECT_GE(compiled, kFewestComponents);
}

}  // namespace
