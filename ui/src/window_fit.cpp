#include "velsor/ui/window_fit.hpp"

#include <QEvent>
#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QScreen>
#include <QWindow>
#include <memory>

namespace velsor::ui {

WindowFit fit_window(QSize size, QSize minimum, QSize available) {
  if (available.isEmpty()) return {size, minimum};
  const QSize smallest = minimum.boundedTo(available);
  return {size.boundedTo(available).expandedTo(smallest), smallest};
}

namespace {

void fit_to_screen(QWindow& window, QSize asked_minimum) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) return;
  const QMargins frame = window.frameMargins();
  const QSize available = screen->availableSize().shrunkBy(frame);
  const WindowFit fit = fit_window(window.size(), asked_minimum, available);
  window.setMinimumSize(fit.minimum);
  if (fit.size != window.size()) window.resize(fit.size);
}

// The window's frame (its title bar) is known once the desktop has framed the shown window, by
// the time it is first exposed: the window is fitted again then, frame and all.
class FrameWatch : public QObject {
 public:
  FrameWatch(QWindow& window, QSize asked_minimum)
      : QObject(&window), window_(window), asked_minimum_(asked_minimum) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Expose && window_.isExposed()) {
      window_.removeEventFilter(this);
      fit_to_screen(window_, asked_minimum_);
    }
    return false;
  }

 private:
  QWindow& window_;
  QSize asked_minimum_;
};

}  // namespace

void keep_window_on_screen(QWindow& window) {
  const QSize asked_minimum = window.minimumSize();
  // The free area of the screen the window is on now: a panel added or a scaling changed.
  auto watched = std::make_shared<QMetaObject::Connection>();
  auto watch = [&window, asked_minimum, watched](QScreen* screen) {
    QObject::disconnect(*watched);
    if (screen != nullptr) {
      *watched = QObject::connect(
          screen, &QScreen::availableGeometryChanged, &window, [&window, asked_minimum] {
            fit_to_screen(window, asked_minimum);
          });
    }
    fit_to_screen(window, asked_minimum);
  };
  QObject::connect(&window, &QWindow::screenChanged, &window, watch);
  watch(window.screen());
  window.installEventFilter(new FrameWatch(window, asked_minimum));
}

}  // namespace velsor::ui
