#include "velsor/ui/focus_keeper.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ranges>
#include <vector>

#include "velsor/ui/press_guard.hpp"

namespace velsor::ui {

namespace {

bool within(const QQuickItem* item, const QQuickItem* outer) {
  for (auto* i = item; i; i = i->parentItem()) {
    if (i == outer) return true;
  }
  return false;
}

bool usable_here(const QQuickItem* item) {
  return item->isVisible() && item->isEnabled();
}

// The usable Tab stops under `item` in Tab order (the order of the item tree). The subtree that
// holds `lost` is left out; `lost_at` is then the number of stops that come before it.
void collect_stops(QQuickItem* item, const QQuickItem* lost, std::vector<QQuickItem*>& stops,
                   qsizetype& lost_at) {
  for (auto* child : item->childItems()) {
    const bool holds_lost = lost && within(lost, child);
    if (holds_lost && (child == lost || !usable_here(child))) {
      lost_at = static_cast<qsizetype>(stops.size());
      continue;
    }
    if (!usable_here(child)) continue;
    if (child->activeFocusOnTab()) stops.push_back(child);
    collect_stops(child, lost, stops, lost_at);
  }
}

// 1 for Tab, -1 for Shift+Tab, 0 for any other key.
int tab_direction(const QKeyEvent& key) {
  const auto mods = key.modifiers() & ~Qt::KeypadModifier;
  if (key.key() == Qt::Key_Backtab || (key.key() == Qt::Key_Tab && mods == Qt::ShiftModifier))
    return -1;
  return key.key() == Qt::Key_Tab && mods == Qt::NoModifier ? 1 : 0;
}

// A key that presses the control under the keyboard, whatever the modifiers; Return with Ctrl
// or Meta is the window's start/stop shortcut, which has a guard of its own.
bool presses(const QKeyEvent& key) {
  switch (key.key()) {
    case Qt::Key_Space:
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return !(key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    default:
      return false;
  }
}

bool modifier_alone(const QKeyEvent& key) {
  switch (key.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return true;
    default:
      return false;
  }
}

std::vector<QQuickItem*> stops_of(QQuickItem* layer) {
  std::vector<QQuickItem*> stops;
  qsizetype unused = -1;
  collect_stops(layer, nullptr, stops, unused);
  return stops;
}

}  // namespace

FocusKeeper::FocusKeeper(QObject* parent) : QObject(parent) {
  connect(&steady_clock_, &HoldClock::ran_out, this, &FocusKeeper::hand_over);
}

FocusKeeper::~FocusKeeper() {
  if (auto* app = qGuiApp) app->removeEventFilter(this);
}

HoldClock& FocusKeeper::clock() {
  return given_clock_ ? *given_clock_ : steady_clock_;
}

void FocusKeeper::set_clock(HoldClock* clock) {
  // The readings of two clocks do not compare: a press read on the old one is no press now,
  // and a hold the old one timed is over.
  if (held_for_press_) hand_over();
  if (given_clock_) disconnect(given_clock_, nullptr, this, nullptr);
  pressed_at_.reset();
  given_clock_ = clock;
  if (clock) connect(clock, &HoldClock::ran_out, this, &FocusKeeper::hand_over);
}

QQuickItem* FocusKeeper::layers() const {
  return layers_;
}

void FocusKeeper::set_layers(QQuickItem* layers) {
  if (layers_ == layers) return;
  layers_ = layers;
  attach();
  Q_EMIT layers_changed();
}

void FocusKeeper::attach() {
  if (window_) disconnect(window_, nullptr, this, nullptr);
  window_ = layers_ ? layers_->window() : nullptr;
  if (layers_) {
    connect(layers_, &QQuickItem::windowChanged, this, &FocusKeeper::attach, Qt::UniqueConnection);
  }
  if (!window_) return;
  connect(window_, &QQuickWindow::activeFocusItemChanged, this, &FocusKeeper::focus_changed);
  if (auto* app = qGuiApp) app->installEventFilter(this);
  focus_changed();
}

QQuickItem* FocusKeeper::layer_of(QQuickItem* item) const {
  for (auto* i = item; i; i = i->parentItem()) {
    if (i->parentItem() == layers_) return i;
  }
  return nullptr;
}

void FocusKeeper::focus_changed() {
  if (!window_) return;
  auto* now = window_->activeFocusItem();
  QQuickItem* lost = holder_;
  if (now && now->activeFocusOnTab()) {
    if (landing_ && now != landing_) {
      displaced_ = nullptr;
      landing_ = nullptr;
    }
    if (holder_ != now) {
      if (holder_) disconnect(holder_, nullptr, this, nullptr);
      holder_ = now;
      // Qt leaves the focus on a control that is hidden under it (only greying one moves
      // it): that too is a loss.
      auto lost_in_place = [this, now] {
        if (holder_ == now && window_ && window_->activeFocusItem() == now && !usable_here(now))
          keyboard_lost(now, now);
      };
      connect(now, &QQuickItem::visibleChanged, this, lost_in_place);
      connect(now, &QQuickItem::enabledChanged, this, lost_in_place);
    }
    return;
  }
  // The focus fell from the control to a key scope around it: Qt's answer to a control that
  // was greyed, hidden or removed. A move to any other element was asked for by the window.
  if (lost && now && now != lost && within(lost, now)) keyboard_lost(lost, now);
}

void FocusKeeper::keyboard_lost(QQuickItem* lost, QQuickItem* fallen_to) {
  // A second loss before the first is handed over (a row greyed after its button) keeps the
  // first: it says where the person was.
  if (pending_) return;
  auto* layer = layer_of(lost);
  // The layer itself going (its loader emptied) hands the keyboard over on its own.
  if (!layer || !within(fallen_to, layer)) return;
  // The lost control is still in the tree here (Qt moves the focus before it takes an item
  // out), so where it stood is known even when it is being destroyed.
  std::vector<QQuickItem*> stops;
  qsizetype lost_at = -1;
  collect_stops(layer, lost, stops, lost_at);
  lost_ = lost;
  fallen_to_ = fallen_to;
  layer_ = layer;
  const auto split = stops.begin() + std::max<qsizetype>(lost_at, 0);
  before_.assign(stops.begin(), split);
  after_.assign(split, stops.end());
  pending_ = true;
  // Greyed by a key pressed on it (a Stop that stops, a Send code whose countdown starts): the
  // control is busy with that press and usually comes back. A second press of the same key
  // within the double-click interval is part of the first, and reaches nothing, as before; the
  // hand-over waits for the interval to end, and Qt gives the keyboard back to the control
  // itself if it can be used again by then.
  const auto since_press =
      pressed_at_ ? clock().now() - *pressed_at_ : std::chrono::milliseconds(0);
  const auto interval = double_click_interval();
  held_for_press_ = pressed_on_ == lost && pressed_at_ && since_press < interval;
  // Ahead of every other filter, so that a key that comes before the event loop turns reaches
  // the control the keyboard lands on, not the scope it fell to.
  if (auto* app = qGuiApp) app->installEventFilter(this);
  if (held_for_press_) {
    clock().start(interval - since_press);
    return;
  }
  // Two turns later: a hand-over the window asked for in answer to the same change (a page
  // that puts the keyboard on its own note while its form is hidden, and back) comes first.
  QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, &FocusKeeper::hand_over); });
}

bool FocusKeeper::still_lost() const {
  // Something else took the keyboard meanwhile (a layer that opened, the window's handler).
  if (!window_ || !fallen_to_ || window_->activeFocusItem() != fallen_to_) return false;
  // A control hidden under the keyboard keeps it (Qt leaves it there): shown again before the
  // hand-over (a page that hid its form for a moment and gave the keyboard back), it stays.
  if (lost_ == fallen_to_ && usable_here(lost_)) return false;
  return layer_ && layer_->window() == window_;
}

void FocusKeeper::drop_pending() {
  pending_ = false;
  held_for_press_ = false;
  clock().stop();
  before_.clear();
  after_.clear();
  lost_ = fallen_to_ = nullptr;
}

bool FocusKeeper::tab_from_place(bool forth) {
  if (!pending_ || !still_lost()) return false;
  const auto stops = stops_of(layer_);
  const auto usable = [&stops](const QPointer<QQuickItem>& stop) {
    return stop && std::ranges::find(stops, stop.data()) != stops.end();
  };
  QQuickItem* target = nullptr;
  if (forth) {
    const auto next = std::ranges::find_if(after_, usable);
    if (next != after_.end()) target = *next;
  } else {
    const auto previous = std::ranges::find_if(before_ | std::views::reverse, usable);
    if (previous != std::ranges::rend(before_)) target = *previous;
  }
  // None left on that side in the layer: the hand-over puts the keyboard on the nearest stop
  // and the key goes on from there, out of the layer as Tab goes from its end.
  if (!target) return false;
  drop_pending();
  displaced_ = nullptr;
  landing_ = nullptr;
  target->forceActiveFocus(forth ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void FocusKeeper::hand_over() {
  if (!pending_) return;
  QPointer<QQuickItem> lost = lost_;
  const bool handed = still_lost();
  const auto before = std::move(before_);
  drop_pending();
  if (!handed) return;
  displaced_ = nullptr;
  landing_ = nullptr;
  const auto stops = stops_of(layer_);
  if (stops.empty()) return;
  auto* landing = landing_after(stops, before);
  landing->forceActiveFocus(Qt::TabFocusReason);
  if (window_->activeFocusItem() != landing || !lost) return;
  displaced_ = lost;
  landing_ = landing;
  connect(lost, &QQuickItem::enabledChanged, this, &FocusKeeper::come_back, Qt::UniqueConnection);
  connect(lost, &QQuickItem::visibleChanged, this, &FocusKeeper::come_back, Qt::UniqueConnection);
}

// The control after the last of `before` still usable (the controls that stood before the lost
// one, greyed with it or not) is its replacement, or the next one; with none after it, that last
// one itself. With none of `before` left, the layer's first control.
QQuickItem* FocusKeeper::landing_after(const std::vector<QQuickItem*>& stops,
                                       const std::vector<QPointer<QQuickItem>>& before) {
  for (auto anchor = before.rbegin(); anchor != before.rend(); ++anchor) {
    const auto at = std::find(stops.begin(), stops.end(), anchor->data());
    if (!*anchor || at == stops.end()) continue;
    return std::next(at) != stops.end() ? *std::next(at) : *at;
  }
  return stops.front();
}

void FocusKeeper::come_back() {
  if (!displaced_ || !landing_ || !window_ || window_->activeFocusItem() != landing_) return;
  auto* layer = layer_of(landing_);
  if (!displaced_->window() || !usable_here(displaced_) || layer_of(displaced_) != layer) return;
  QPointer<QQuickItem> back = displaced_;
  displaced_ = nullptr;
  landing_ = nullptr;
  back->forceActiveFocus(Qt::TabFocusReason);
}

bool FocusKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && window_ && watched == window_) {
    // A Tab pressed while the keyboard waits to be handed over was meant for the lost control:
    // it moves one stop from where that control stood, as it would have from the control
    // itself. Handed over first and then delivered, it would move from the landing, a stop
    // further than the person asked for (a sidebar row a new session pushes out of the list as
    // they tab down it).
    // A Tab with no stop on its side goes on from the landing, also while the hand-over is held
    // for a press: from the key scope it would start again at the scope's first control. A
    // modifier pressed on its own (the Shift of a Shift+Tab) leaves the hand-over waiting.
    // Space or Return pressed while the hand-over is held is one more press of the control that
    // greyed, as by one who thinks the presses do not take: it presses nothing, also where the
    // window has put the keyboard meanwhile on a control of its choice (a Stop that leaves no
    // Start gives it to the control held before), and the hold runs on for the interval from
    // it, so that a run of presses never ends on the neighbour however long it lasts. Any other
    // key ends the hold: the person has gone on from the press, and the key acts where the
    // keyboard lands (a letter typed in the field it lands in).
    const auto& key = *static_cast<QKeyEvent*>(event);
    if (held_for_press_ && presses(key)) {
      clock().start(double_click_interval());
      return true;
    }
    const int direction = tab_direction(key);
    const bool tabbed = direction != 0 && tab_from_place(direction > 0);
    if (!tabbed && !modifier_alone(key)) hand_over();
    // The person acted where the keyboard landed: it stays there.
    displaced_ = nullptr;
    landing_ = nullptr;
    pressed_on_ = window_->activeFocusItem();
    pressed_at_ = clock().now();
    if (tabbed) return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velsor::ui
