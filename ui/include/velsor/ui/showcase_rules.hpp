#pragma once
// The welcome showcase's demo, decided on its typed state (the step 0 to 5, whether it plays,
// which side): who speaks, what each message's status is, how tall each waveform bar stands
// and which legend row is lit. QML binds to the answers and keeps the texts.

#include <QObject>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class ShowcaseRules : public QObject {
  Q_OBJECT

 public:
  // What a demo message says on its status line (and, while busy, on its second line).
  enum Status : int { Receiving = 0, Translating = 1, Delivered = 2, Ready = 3 };
  Q_ENUM(Status)

  static constexpr int kSteps = 6;
  // Steps 0 to 2 are your turn, 3 to 5 the partner's.
  static constexpr int kStepsPerTurn = 3;
  static constexpr int kStepMs = 1800;
  // A run of the demo: its six steps twice (21.6 s). Then it rests paused, so that a window left
  // on the sign-in page does not redraw for ever; the play button starts another run.
  static constexpr int kStepsPerRun = 2 * kSteps;

  explicit ShowcaseRules(QObject* parent = nullptr) : QObject(parent) {}

  // The step after `step`, wrapping from the last to the first.
  static int next_step(int step);
  // A side speaks during its own turn; while paused both sides are shown speaking.
  static bool panel_active(int step, bool playing, bool partner);
  static Status message_status(int step, bool playing, bool partner);
  // Received or being translated: the second line shows the progress, muted.
  static bool message_busy(int step, bool playing, bool partner);
  // The height factor of waveform bar `index` of a panel.
  static double bar_factor(bool active, int step, int index);
  // The legend row lit at `step`; none while paused.
  static bool legend_row_current(int step, bool playing, int row);
  // `family` when the machine has it, else `fallback`.
  static QString available_family(const QString& family, const QString& fallback);

  Q_INVOKABLE int step_after(int step) const { return next_step(step); }
  Q_INVOKABLE bool is_panel_active(int step, bool playing, bool partner) const {
    return panel_active(step, playing, partner);
  }
  Q_INVOKABLE int status_of(int step, bool playing, bool partner) const {
    return message_status(step, playing, partner);
  }
  Q_INVOKABLE bool is_busy(int step, bool playing, bool partner) const {
    return message_busy(step, playing, partner);
  }
  Q_INVOKABLE double factor_of_bar(bool active, int step, int index) const {
    return bar_factor(active, step, index);
  }
  Q_INVOKABLE bool is_legend_row_current(int step, bool playing, int row) const {
    return legend_row_current(step, playing, row);
  }
  Q_INVOKABLE QString family_or(const QString& family, const QString& fallback) const {
    return available_family(family, fallback);
  }
  Q_INVOKABLE int step_interval_ms() const { return kStepMs; }
  // Whether a run that has taken `steps_played` steps is over.
  Q_INVOKABLE bool is_run_over(int steps_played) const { return steps_played >= kStepsPerRun; }
};

}  // namespace velsor::ui
