// The start-up benchmark's yardstick: a bare Qt Quick window with a tool bar, a list and a column
// of controls, nothing behind it. It writes "VELSOR_STARTUP first_frame" to standard error when
// its first frame is on screen, as the program does, and ends on SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <cstdio>

namespace {

// The engine parses this text at run time, so a mistake in it shows up as a failed load and not as
// a build error. `visible: true` makes loading alone show the window; main never calls show(). The
// root must stay a window type, because main casts it to QQuickWindow.
const char* const kWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    width: 1280
    height: 880
    visible: true
    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton { text: "Meeting" }
            ToolButton { text: "Venue" }
            ToolButton { text: "History" }
            Item { Layout.fillWidth: true }
            ToolButton { text: "Settings" }
        }
    }
    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        ListView {
            Layout.preferredWidth: 360
            Layout.fillHeight: true
            clip: true
            model: 200
            delegate: ItemDelegate {
                required property int index
                width: ListView.view.width
                text: "Session " + index
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            TextField { placeholderText: "Search"; Layout.fillWidth: true }
            ComboBox { model: ["Chinese", "English", "Japanese"] }
            Switch { text: "Monitor" }
            Slider { value: 0.5; Layout.fillWidth: true }
            CheckBox { text: "Use headphones" }
            Button { text: "Start" }
            Item { Layout.fillHeight: true }
        }
    }
}
)";

// Read end first, write end second, as pipe() fills them. At file scope because a signal handler
// gets no context argument.
int quit_pipe[2] = {-1, -1};

// Only async-signal-safe calls are allowed here, so the handler writes one byte and leaves
// quitting to the event loop. The byte's value is never read.
void on_term(int) {
  const char byte = 1;
  (void)!::write(quit_pipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (::pipe(quit_pipe) != 0) return 1;
  // Set up before the window loads: a SIGTERM during loading leaves its byte in the pipe, and the
  // notifier fires once exec() runs.
  QSocketNotifier quit(quit_pipe[0], QSocketNotifier::Read);
  QObject::connect(&quit, &QSocketNotifier::activated, &app, &QGuiApplication::quit);
  ::signal(SIGTERM, on_term);
  QQmlApplicationEngine engine;
  engine.loadData(kWindow);
  // loadData() returns nothing; a failed load shows only as an empty root list.
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
  if (window == nullptr) return 1;
  // With `app` as context the lambda runs on the main thread, even where a render thread emits the
  // signal. The single-shot connection keeps it to one line per process, though every later frame
  // emits again.
  QObject::connect(
      window,
      &QQuickWindow::frameSwapped,
      &app,
      [] { std::fputs("VELSOR_STARTUP first_frame\n", stderr); },
      Qt::SingleShotConnection);
  return app.exec();
}
