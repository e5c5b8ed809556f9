#pragma once
// The first-run guide's step rules: which footer buttons exist, when the primary button may be
// used, what it does and how much room its label gets, decided on the window's step number and
// the virtual-device flags. QML binds to the answers and keeps the texts.

#include <QObject>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class OnboardingRules : public QObject {
  Q_OBJECT

 public:
  enum Step : int { Welcome = 0, Permissions = 1, VirtualDevices = 2, MeetingApp = 3 };
  Q_ENUM(Step)

  // Room beside the label of the primary button: with the arrow, and without it on the last step.
  static constexpr int kArrowAllowance = 60;
  static constexpr int kPlainAllowance = 34;

  explicit OnboardingRules(QObject* parent = nullptr) : QObject(parent) {}

  // The virtual-device step is a gate: it stays shut while the devices are missing or an
  // installation runs. Every other step may be left.
  static bool primary_enabled(int step, bool devices_missing, bool install_requested);
  // From the last step on the primary button finishes the guide instead of advancing.
  static bool primary_finishes(int step);
  static bool shows_arrow(int step);
  static int primary_allowance(int step);
  static bool back_visible(int step);
  // Leaving the virtual-device step without the devices is offered while they are missing.
  static bool later_visible(int step, bool devices_missing);
  static bool later_enabled(bool install_requested);
  // The guide covers the whole window: it is not run again while a meeting is translated (or
  // being started) or a venue is interpreted, which it would hide and leave running unseen.
  static bool restart_held(bool translating, bool start_pending, bool venue_running) {
    return translating || start_pending || venue_running;
  }

  Q_INVOKABLE bool primary_enabled_at(int step, bool devices_missing,
                                      bool install_requested) const {
    return primary_enabled(step, devices_missing, install_requested);
  }
  Q_INVOKABLE bool finishes_at(int step) const { return primary_finishes(step); }
  Q_INVOKABLE bool arrow_at(int step) const { return shows_arrow(step); }
  Q_INVOKABLE int allowance_at(int step) const { return primary_allowance(step); }
  Q_INVOKABLE bool back_at(int step) const { return back_visible(step); }
  Q_INVOKABLE bool later_at(int step, bool devices_missing) const {
    return later_visible(step, devices_missing);
  }
  Q_INVOKABLE bool later_enabled_while(bool install_requested) const {
    return later_enabled(install_requested);
  }
  Q_INVOKABLE bool restart_held_while(bool translating, bool start_pending,
                                      bool venue_running) const {
    return restart_held(translating, start_pending, venue_running);
  }
};

}  // namespace velsor::ui
