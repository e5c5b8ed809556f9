#include "velsor/ui/press_guard.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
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

int double_click_distance() {
  if (auto* app = qGuiApp) return app->styleHints()->mouseDoubleClickDistance();
  return kFallbackDoubleClickDistance;
}

std::optional<PressGuard::PressTime> press_time(const QInputEvent* event, bool key) {
  if (event->timestamp() == 0) return std::nullopt;
  return PressGuard::PressTime{.key = key, .ms = event->timestamp()};
}

}  // namespace

std::chrono::milliseconds double_click_interval() {
  if (auto* app = qGuiApp)
    return std::chrono::milliseconds(app->styleHints()->mouseDoubleClickInterval());
  return kFallbackDoubleClickInterval;
}

PressGuard::PressGuard(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  // A precise timer never ends the guard before the interval is over.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { lapse(); });
  delivery_timer_.setSingleShot(true);
  delivery_timer_.setInterval(0);
  connect(&delivery_timer_, &QTimer::timeout, this, [this] { pointer_in_delivery_ = false; });
  // The presses are watched from the moment a window can take them, so that the time of the
  // press that first arms the guard is known.
  if (qGuiApp)
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
      if (w) watch_windows();
    });
}

PressGuard::~PressGuard() {
  for (const auto& window : watched_) {
    if (window) window->removeEventFilter(this);
  }
}

void PressGuard::arm(Control control, QObject* item) {
  watch_windows();
  if (item)
    armed_item_ = QPointer<QObject>(item);
  else
    armed_item_.reset();
  layer_came_up_ = false;
  hold(control);
}

void PressGuard::arm_for_layer(QObject* layer, LayerChange change) {
  if (!layer || !pointer_in_delivery_ || !newest_press_pointer_) return;
  const bool armed_by_this_click = holding_ && armed_at_ && *armed_at_ == presses_;
  if (change == LayerChange::Goes && armed_by_this_click) return;
  arm(reinterpret_cast<Control>(layer), layer);
  layer_came_up_ = change == LayerChange::CameUp;
}

// The application's windows, watched from the first press that acted on and kept watched: the
// guard must see a held key's repeats also after it has ended. It watches each window itself,
// not the application: a screen reader's bridge takes every key press at the application, hands
// it to the reader and sends it on to its window again, so the application sees each press
// twice and the window once. Installed again, the guard's filter comes first on its window,
// before the window's own key handlers, which may take the press.
void PressGuard::watch_windows() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    window->installEventFilter(this);
    const bool known = std::ranges::any_of(
        watched_, [window](const QPointer<QWindow>& w) { return w.data() == window; });
    if (!known) watched_.emplace_back(window);
  }
  std::erase_if(watched_, [](const QPointer<QWindow>& window) { return window.isNull(); });
}

bool PressGuard::absorbs(Control control) {
  // A key held down is one press, however long it repeats.
  if (newest_press_repeats_) return true;
  if (!armed_at_) return false;
  // The press that reaches the control is counted before it: one press more than at the arm is
  // this one, and anything beyond it was something else.
  const bool one_press_more = presses_ == *armed_at_ + 1;
  // A double press is two presses of one kind: a key pressed after a click (or a click after a
  // key) is the person's next act, however soon it comes (Stop clicked, then the shortcut that
  // starts again). A press the guard never saw has no kind, and counts as before.
  const bool other_kind =
      one_press_more && armed_by_key_ && newest_press_key_ && *newest_press_key_ != *armed_by_key_;
  // Past the interval on the program's clock, only a press made within it comes late; an
  // activation that brought no press of its own (a screen reader's action) is a new one.
  const bool late_part = one_press_more && made_within_interval();
  if (control != control_ || presses_ > *armed_at_ + 1 || other_kind || (!holding_ && !late_part)) {
    end();
    return false;
  }
  hold(control);
  return true;
}

void PressGuard::end() {
  timer_.stop();
  armed_at_.reset();
  armed_press_time_.reset();
  armed_item_.reset();
  layer_came_up_ = false;
  if (!holding_) return;
  holding_ = false;
  Q_EMIT holding_changed();
}

// The interval has passed since the arm on the program's clock: the guard no longer holds, but a
// press made within it by the display server's clock may still come.
void PressGuard::lapse() {
  if (!armed_press_time_) {
    armed_at_.reset();
    armed_item_.reset();
    layer_came_up_ = false;
  }
  holding_ = false;
  Q_EMIT holding_changed();
}

// Whether the newest press was made within the interval after the one that armed the guard. The
// two clocks compared are one only for two presses of one kind; the server's clock may wrap at
// 32 bits.
bool PressGuard::made_within_interval() const {
  if (!armed_press_time_ || !newest_press_time_) return false;
  if (armed_press_time_->key != newest_press_time_->key) return false;
  const auto since = static_cast<std::uint32_t>(newest_press_time_->ms - armed_press_time_->ms);
  return since <= static_cast<std::uint64_t>(double_click_interval().count());
}

bool PressGuard::is_held_click() const {
  if (!armed_at_ || presses_ != *armed_at_ + 1 || !armed_by_pointer_ || !armed_item_) return false;
  if (!holding_ && !made_within_interval()) return false;
  if ((newest_press_at_ - armed_press_at_).manhattanLength() > double_click_distance())
    return false;
  const QObject* item = armed_item_->data();
  const auto* quick = qobject_cast<const QQuickItem*>(item);
  const bool stands = item && (!quick || (quick->isVisible() && quick->window()));
  // A layer that came up is held while it stands; a control that went, once it is gone.
  return layer_came_up_ ? stands : !stands;
}

void PressGuard::hold(Control control) {
  const bool was_holding = holding_;
  armed_at_ = presses_;
  armed_press_time_ = newest_press_time_;
  armed_by_pointer_ = newest_press_pointer_;
  armed_by_key_ = newest_press_key_;
  armed_press_at_ = newest_press_at_;
  control_ = control;
  const auto interval = double_click_interval();
  if (interval.count() <= 0) {
    end();
    return;
  }
  timer_.start(interval);
  holding_ = true;
  if (!was_holding) Q_EMIT holding_changed();
}

bool PressGuard::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
      newest_press_repeats_ = false;
      newest_press_key_ = false;
      newest_press_pointer_ = event->type() == QEvent::MouseButtonPress;
      if (newest_press_pointer_) {
        newest_press_at_ = static_cast<QMouseEvent*>(event)->scenePosition();
        pointer_in_delivery_ = true;
        delivery_timer_.start();
      }
      newest_press_time_ = press_time(static_cast<QInputEvent*>(event), false);
      break;
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
      return swallowing_click_;
    case QEvent::MouseButtonRelease: {
      pointer_in_delivery_ = true;
      delivery_timer_.start();
      const bool swallowed = swallowing_click_;
      swallowing_click_ = false;
      return swallowed;
    }
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (is_modifier(key->key())) return false;
      newest_press_repeats_ = key->isAutoRepeat();
      if (newest_press_repeats_) return false;
      newest_press_key_ = true;
      newest_press_pointer_ = false;
      newest_press_time_ = press_time(key, true);
      break;
    }
    default:
      return false;
  }
  ++presses_;
  swallowing_click_ = false;
  if (event->type() == QEvent::MouseButtonPress && is_held_click()) {
    // The second click of the press that took the control away or brought up a layer: held as
    // part of it, as the control's own press would have been.
    hold(control_);
    swallowing_click_ = true;
    return true;
  }
  if (armed_at_ && presses_ > *armed_at_ + 1) end();
  return false;
}

}  // namespace velsor::ui
