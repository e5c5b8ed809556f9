#include "velsor/ui/start_press_guard.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QWindow>
#include <algorithm>

namespace velsor::ui {

namespace {

bool is_modifier(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds double_click_interval() {
  if (auto* app = qGuiApp)
    return std::chrono::milliseconds(app->styleHints()->mouseDoubleClickInterval());
  return kFallbackDoubleClickInterval;
}

}  // namespace

StartPressGuard::StartPressGuard(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  // A precise timer never ends the guard before the interval is over.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { end(); });
}

StartPressGuard::~StartPressGuard() {
  for (const auto& window : watched_) {
    if (window) window->removeEventFilter(this);
  }
}

void StartPressGuard::arm(int page) {
  watch_windows();
  hold(page);
}

// The application's windows, watched from the first press that acted on and kept watched: the
// guard must see a held key's repeats also after it has ended. It watches each window itself,
// not the application: a screen reader's bridge takes every key press at the application, hands
// it to the reader and sends it on to its window again, so the application sees each press
// twice and the window once. Installed again, the guard's filter comes first on its window,
// before the window's own key handlers, which may take the press.
void StartPressGuard::watch_windows() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    window->installEventFilter(this);
    const bool known = std::ranges::any_of(
        watched_, [window](const QPointer<QWindow>& w) { return w.data() == window; });
    if (!known) watched_.emplace_back(window);
  }
  std::erase_if(watched_, [](const QPointer<QWindow>& window) { return window.isNull(); });
}

bool StartPressGuard::absorbs(int page) {
  // A key held down is one press, however long it repeats.
  if (newest_press_repeats_) return true;
  if (!armed_at_) return false;
  // The press that reaches the control is counted before it: one press more than at the arm is
  // this one, and anything beyond it was something else.
  if (page != page_ || presses_ > *armed_at_ + 1) {
    end();
    return false;
  }
  hold(page);
  return true;
}

void StartPressGuard::end() {
  timer_.stop();
  if (!armed_at_) return;
  armed_at_.reset();
  Q_EMIT holding_changed();
}

void StartPressGuard::hold(int page) {
  const bool was_holding = armed_at_.has_value();
  armed_at_ = presses_;
  page_ = page;
  const auto interval = double_click_interval();
  if (interval.count() <= 0) {
    end();
    return;
  }
  timer_.start(interval);
  if (!was_holding) Q_EMIT holding_changed();
}

bool StartPressGuard::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
      newest_press_repeats_ = false;
      break;
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (is_modifier(key->key())) return false;
      newest_press_repeats_ = key->isAutoRepeat();
      if (newest_press_repeats_) return false;
      break;
    }
    default:
      return false;
  }
  ++presses_;
  if (armed_at_ && presses_ > *armed_at_ + 1) end();
  return false;
}

}  // namespace velsor::ui
