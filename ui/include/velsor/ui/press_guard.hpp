#pragma once
// One press of a control whose action must run once is one action, however quickly it is pressed
// again. A press that started, stopped or cancelled a session changes what the start/stop
// control does next ("Start" becomes "Cancel", "Stop" becomes "Start"); a button that toggles
// offers the way back; one that opens the browser or creates a voice does it again. So the
// second press of a quick double click, a triple click or a repeated key would undo or redo the
// first: a Stop pressed twice would start the meeting again, send the voice and bill it; a
// create pressed twice would store and bill two voices. While the guard holds, such a press is
// taken as part of the first. It holds from that press for the platform's double-click
// interval, and ends early as soon as anything else is pressed in the application (a pointer
// button or a key other than a modifier), another control acts or another page is shown, so
// that a person who goes on to do something else is never ignored; a press of the other kind
// than the one that armed it (a key after a click, a click after a key) is such a new act. A
// press the display server timed within the interval after the one that armed the guard (both
// keys or both pointer presses) is part of it also when it reaches the window later than that,
// as it does while a busy program is still drawing its answer to the first. A control that goes
// with its press (the button that closes a notice or a prompt) cannot take the second click of a
// double click itself: that click would land on whatever lay beneath the button, and press it.
// While the guard holds for a pointer press of such a control, the next click is part of that press
// and reaches nothing. So is the next click after one that closed a layer (a dialog, a notice, a
// sheet, Settings), whichever of its controls closed it: that click would press what the layer
// covered. And so is the next click after one that brought up a layer (a list, a sheet, a dialog):
// the layer's backdrop, or the control that opened it, would take it and close the layer at once.
// (A key's second press is held by the window's prompt key guard.) UI thread only.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class QWindow;

namespace velsor::ui {

// The interval when no platform gives one (no application object yet).
inline constexpr std::chrono::milliseconds kFallbackDoubleClickInterval{400};
// How far apart, in pixels, the two clicks of a double click may be when no platform says.
inline constexpr int kFallbackDoubleClickDistance = 5;

// The platform's double-click interval: how soon after a press another counts as part of it.
std::chrono::milliseconds double_click_interval();

class PressGuard : public QObject {
  Q_OBJECT

 public:
  // When a press was made, as its event says: the display server's clock, in milliseconds.
  struct PressTime {
    bool key = false;
    std::uint64_t ms = 0;
  };

  explicit PressGuard(QObject* parent = nullptr);
  ~PressGuard() override;

  // What a press acts on: the start/stop control's page, or one control of its own.
  using Control = std::uintptr_t;

  // A press of `control` has just acted: from now on the guard holds (again). `item`, when
  // given, is the element the control is: should it be gone (deleted or hidden) when the next
  // pointer press comes within the interval, that press is taken whole and delivered nowhere.
  void arm(Control control, QObject* item = nullptr);
  // A layer (`layer`, the element that shows it) has just come up or is about to go. When a click
  // being delivered brought it or closes it, the next click within the interval and the
  // double-click distance is part of that click: while the layer stands, or once it has gone. A
  // closing click that has armed the guard for its own control already keeps that arm: a control
  // that stands takes its own second press as its guard decides.
  enum class LayerChange { CameUp, Goes };
  void arm_for_layer(QObject* layer, LayerChange change = LayerChange::CameUp);
  // Whether a press of `control` now belongs to the press that armed the guard (or
  // is the repeat of a key held down, which is one press however long it is held). When it
  // belongs to the guarded press, the guard holds on from it; when it does not, the guard ends.
  bool absorbs(Control control);
  // Something else happened (another page was shown): the guard ends.
  void end();

  bool holding() const { return holding_; }

  // Counts the presses on the application's windows from now on, so that the time of the press
  // that arms the guard next is known. The guard does so by itself when a window takes the
  // keyboard, if the application was made before the guard.
  void watch_windows();

 Q_SIGNALS:
  void holding_changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void hold(Control control);
  void lapse();
  bool made_within_interval() const;
  // Whether the pointer press just counted is the next click after a pointer press of a control
  // that has gone since, or after one that brought up a layer.
  bool is_held_click() const;

  QTimer timer_;
  // The windows whose presses the guard counts.
  std::vector<QPointer<QWindow>> watched_;
  // Presses seen on the application's windows since the first arm (a held key's repeats are
  // not new presses).
  std::uint64_t presses_ = 0;
  // Whether the newest key or pointer press was a held key's repeat.
  bool newest_press_repeats_ = false;
  // Whether the newest press was a pointer press, and whether the one that armed the guard was.
  bool newest_press_pointer_ = false;
  bool armed_by_pointer_ = false;
  // Whether the newest press was a key's, and whether the one that armed the guard was (none
  // before the guard has seen a press): only a press of the same kind can be the second of a
  // double press.
  std::optional<bool> newest_press_key_;
  std::optional<bool> armed_by_key_;
  // The element of the control that armed the guard, when one was given.
  std::optional<QPointer<QObject>> armed_item_;
  // Where the newest pointer press was made and where the one that armed the guard was (in its
  // window): only a click as near to it as a double-click's second is taken for a gone control.
  QPointF newest_press_at_;
  QPointF armed_press_at_;
  // Whether a layer came up with the click that armed the guard (one that went is held as a
  // control that went).
  bool layer_came_up_ = false;
  // Whether a pointer press or release is being delivered now (until the event loop next turns).
  bool pointer_in_delivery_ = false;
  QTimer delivery_timer_;
  // A click taken whole: its double-click, moves and release reach nothing either.
  bool swallowing_click_ = false;
  // When the newest press was made; none when its event carries no time (a copy a screen
  // reader's bridge sends on).
  std::optional<PressTime> newest_press_time_;
  // The count of presses when the guard was armed or last absorbed a press, and when that press
  // was made. Set while the guard holds; kept past the interval while that press's time is known,
  // for a press made within it that comes late.
  std::optional<std::uint64_t> armed_at_;
  std::optional<PressTime> armed_press_time_;
  // Whether the interval since the arm has not yet passed on the program's clock.
  bool holding_ = false;
  Control control_ = 0;
};

}  // namespace velsor::ui
