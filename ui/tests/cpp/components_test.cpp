// Every component of the window's markup compiles with the QML modules as they are installed: an
// import that the machine lacks fails here, in CI, and not in front of a user the first time the
// component is created. The markup comes compiled with the program: creating the window
// compiles nothing at run time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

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

// A component the engine had to compile from its source is written to the disk cache; one that
// was compiled with the program is taken from the program itself and leaves nothing there.
TEST(WindowComponents, TheWindowIsCreatedFromUnitsCompiledWithTheProgram) {
  QTemporaryDir cache_home;
  ASSERT_TRUE(cache_home.isValid());
  const QByteArray previous = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", cache_home.path().toUtf8());
  const QString cache =
      QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/qmlcache");
  {
    velsor::ui::AppWindow app;
    QQmlEngine engine;
    velsor::ui::prepare_engine(engine, app);
    QQmlComponent root(&engine, velsor::ui::root_component_url());
    while (root.isLoading()) QCoreApplication::processEvents();
    ASSERT_TRUE(root.isReady()) << root.errorString().toStdString();
    const std::unique_ptr<QObject> window(root.create());
    ASSERT_NE(qobject_cast<QQuickWindow*>(window.get()), nullptr);
  }
  QStringList written;
  for (QDirIterator files(cache, QDir::Files, QDirIterator::Subdirectories); files.hasNext();) {
    written << files.next();
  }
  if (previous.isNull()) {
    qunsetenv("XDG_CACHE_HOME");
  } else {
    qputenv("XDG_CACHE_HOME", previous);
  }
  EXPECT_TRUE(cache.startsWith(cache_home.path())) << cache.toStdString();
  EXPECT_TRUE(written.isEmpty()) << written.size() << " units compiled at run time, first "
                                 << written.value(0).toStdString();
}

}  // namespace
