#include "velsor/ui/window_key_filter.hpp"

#include <xcb/xproto.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointerEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdint>
#include <deque>

namespace velsor::ui {
namespace {

// When each key was pressed, as the display server said. The accessibility bridge that a screen
// reader brings holds every press until the reader has seen it and then delivers a copy that
// carries no timestamp; the press's native event still reaches the application first, at once
// and with its time. A copy is matched to its press by the key's scan code, in order: the copies
// come in the order of the presses, and a press the reader kept for itself never comes.
class PressTimes : public QAbstractNativeEventFilter {
 public:
  // A copy comes within moments of its press; a press this much older than the newest one is
  // not waited for any more (the reader kept it, or the bridge was off when it came).
  static constexpr std::uint32_t kRememberedMs = 10'000;
  // Presses remembered at most, should many come within that time.
  static constexpr std::size_t kRememberedPresses = 64;

  static PressTimes& instance() {
    static PressTimes times;
    return times;
  }

  // The time of the press a copy with `scan_code` was made from, which it and the presses
  // before it give up; 0 when none was seen.
  std::uint32_t take(std::uint32_t scan_code) {
    for (auto it = presses_.begin(); it != presses_.end(); ++it) {
      if (it->scan_code != scan_code) continue;
      const std::uint32_t time = it->time;
      presses_.erase(presses_.begin(), it + 1);
      return time;
    }
    return 0;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks an event sent by another client.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    presses_.push_back({press->detail, press->time});
    // The server's clock is 32 bits of milliseconds and wraps: the difference of two unsigned
    // times is the age.
    while (presses_.size() > kRememberedPresses ||
           press->time - presses_.front().time > kRememberedMs) {
      presses_.pop_front();
    }
    return false;
  }

 private:
  PressTimes() = default;
  struct Press {
    std::uint32_t scan_code;
    std::uint32_t time;
  };
  // Oldest first; the newest is last.
  std::deque<Press> presses_;
};

}  // namespace

WindowKeyFilter::~WindowKeyFilter() {
  detach();
}

// Where the filter sits: on the window, or on the application for a filter that goes ahead.
void WindowKeyFilter::attach() {
  if (!window_) return;
  QObject* host = ahead_ ? static_cast<QObject*>(QCoreApplication::instance()) : window_.data();
  if (host) host->installEventFilter(this);
  // The filter that goes ahead offers each press with the time it was made, also a press the
  // accessibility bridge delivers late without it.
  if (ahead_ && host)
    QCoreApplication::instance()->installNativeEventFilter(&PressTimes::instance());
}

void WindowKeyFilter::detach() {
  if (window_) window_->removeEventFilter(this);
  if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool WindowKeyFilter::ahead() const {
  return ahead_;
}

void WindowKeyFilter::set_ahead(bool ahead) {
  if (ahead_ == ahead) return;
  detach();
  ahead_ = ahead;
  attach();
  Q_EMIT ahead_changed();
}

QObject* WindowKeyFilter::window() const {
  return window_;
}

void WindowKeyFilter::set_window(QObject* object) {
  auto* window = qobject_cast<QQuickWindow*>(object);
  if (window_ == window) return;
  detach();
  window_ = window;
  if (window_) {
    if (!attached_) focus_at_attach_ = window->activeFocusItem();
    attached_ = true;
    attach();
  }
  Q_EMIT window_changed();
}

QObject* WindowKeyFilter::focus_at_attach() const {
  return focus_at_attach_;
}

bool WindowKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  if (event->type() == QEvent::MouseButtonPress) {
    Q_EMIT pointer_pressed(nullptr);
    return false;
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    // Seen before the release is delivered, so the item that took the press still holds it
    // (a pointer handler is held for the item it sits in): that item acts on this release.
    auto* release = static_cast<QPointerEvent*>(event);
    if (release->pointCount() == 0) return false;
    QObject* grabber = release->exclusiveGrabber(release->point(0));
    auto* item = qobject_cast<QQuickItem*>(grabber);
    if (!item && grabber) item = qobject_cast<QQuickItem*>(grabber->parent());
    Q_EMIT pointer_pressed(item);
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  WindowKeyEvent offered;
  offered.key = key->key();
  offered.text = key->text();
  offered.modifiers = static_cast<int>(key->modifiers());
  offered.auto_repeat = key->isAutoRepeat();
  // Only the filter ahead takes a copy's press from the times seen: one press, taken once.
  std::uint64_t stamp = key->timestamp();
  if (stamp == 0 && ahead_) stamp = PressTimes::instance().take(key->nativeScanCode());
  offered.timestamp = static_cast<double>(stamp);
  Q_EMIT pressed(&offered);
  return offered.accepted;
}

}  // namespace velsor::ui
