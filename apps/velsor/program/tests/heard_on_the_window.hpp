#pragma once
// What a screen reader hears of a real window: the window's own announcer, listened to.
#include <stdlib.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QStringList>
#include <memory>

#include "velsor/ui/announcer.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program::testing {

// The application the announcer's timers and the listener's waits run in, made for a test that
// has none and ended with it.
class ListeningApplication {
 public:
  ListeningApplication() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }

 private:
  int argc_ = 1;
  char name_[6] = "tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

// What a screen reader hears of the window, in order.
struct HeardOnTheWindow {
  explicit HeardOnTheWindow(ui::AppWindow& window) : announcer(&window) {
    QObject::connect(&announcer, &ui::Announcer::announced, [this](const QString& text) {
      texts.push_back(text);
    });
  }
  // Lets what the reader would hear of the changes so far be announced.
  void listen() {
    QSignalSpy spy(&announcer, &ui::Announcer::announced);
    (void)spy.wait(3 * static_cast<int>(ui::kAnnouncementSpacing.count()));
  }
  ui::Announcer announcer;
  QStringList texts;
};

}  // namespace velsor::program::testing
