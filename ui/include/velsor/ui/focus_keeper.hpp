#pragma once
// Keeps the keyboard on a control when the control that holds it can no longer take it: when
// that control is disabled, hidden or destroyed (a page state greys it, a loader replaces it),
// Qt hands the focus to the enclosing key scope, where no control shows a ring and the next
// Tab or Space reaches nothing useful. The keeper gives it instead to the nearest usable
// control of the same layer (a direct child of `layers`): the next one in Tab order, else the
// one before, with the focus ring drawn as Tab draws it. A control that is usable again before
// the hand-over runs (greyed for a moment) keeps the keyboard; one greyed by a key pressed on
// it is handed over only after the double-click interval, so that the same key pressed again at
// once never presses the neighbour: a Space or Return meanwhile presses nothing, wherever the
// keyboard is, and holds it that long again; any other key hands it over at once and acts there.
// One that becomes usable again while the keyboard still rests where it was put and no key was
// pressed since takes it back. A Tab or Shift+Tab pressed before the hand-over moves one stop from
// where the lost control stood. UI thread only.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <optional>
#include <vector>

#include "velsor/ui/hold_clock.hpp"

class QQuickItem;
class QQuickWindow;

namespace velsor::ui {

class FocusKeeper : public QObject {
  Q_OBJECT
  // The item whose direct children are the window's layers; the keeper watches its window.
  Q_PROPERTY(QQuickItem* layers READ layers WRITE set_layers NOTIFY layers_changed)

 public:
  explicit FocusKeeper(QObject* parent = nullptr);
  ~FocusKeeper() override;

  QQuickItem* layers() const;
  void set_layers(QQuickItem* layers);
  // Times the hold after a press on `clock` from now on (the keeper does not own it); null
  // times it on the steady clock again. A hold that runs is over.
  void set_clock(HoldClock* clock);

 Q_SIGNALS:
  void layers_changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QQuickItem> layers_;
  QPointer<QQuickWindow> window_;
  // The last Tab stop that held the keyboard.
  QPointer<QQuickItem> holder_;
  // A hand-over waiting for the event loop (or the next key press, whichever comes first):
  // `lost_` lost the keyboard to `fallen_to`, its layer's key scope; `before_` and `after_` were
  // the usable stops before and after it then, in Tab order. Set together, cleared together by
  // `drop_pending`.
  QPointer<QQuickItem> lost_;
  QPointer<QQuickItem> fallen_to_;
  QPointer<QQuickItem> layer_;
  std::vector<QPointer<QQuickItem>> before_;
  std::vector<QPointer<QQuickItem>> after_;
  bool pending_ = false;
  // The pending hand-over waits for the double-click interval after the key press that greyed
  // the control (see `keyboard_lost`); Space and Return meanwhile do not run it. The clock's
  // countdown runs while it is held; each Space or Return pressed meanwhile starts it again.
  bool held_for_press_ = false;
  SteadyHoldClock steady_clock_;
  QPointer<HoldClock> given_clock_;
  // Where the last key press went (the item that held the keyboard) and when, on the clock.
  QPointer<QQuickItem> pressed_on_;
  std::optional<std::chrono::milliseconds> pressed_at_;
  // A control the keeper moved the keyboard away from and the control it put it on; cleared by
  // any key press or by the keyboard leaving `landing_`.
  QPointer<QQuickItem> displaced_;
  QPointer<QQuickItem> landing_;

  HoldClock& clock();
  void attach();
  void focus_changed();
  void keyboard_lost(QQuickItem* lost, QQuickItem* fallen_to);
  void hand_over();
  // Whether the pending hand-over still has the keyboard to hand: it rests where it fell.
  bool still_lost() const;
  void drop_pending();
  // Moves the keyboard one stop from the lost control's place, forth for a Tab or back for a
  // Shift+Tab pressed while the hand-over is pending; false (nothing done) with no such stop.
  bool tab_from_place(bool forth);
  void come_back();
  QQuickItem* layer_of(QQuickItem* item) const;
  static QQuickItem* landing_after(const std::vector<QQuickItem*>& stops,
                                   const std::vector<QPointer<QQuickItem>>& before);
};

}  // namespace velsor::ui
