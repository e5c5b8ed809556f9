#include "velsor/ui/showcase_rules.hpp"

#include <QFontDatabase>

namespace velsor::ui {

namespace {

// The turn a step belongs to, and the step's place within it (0 to 2), for any int.
int place_in_turn(int step) {
  const int r = step % ShowcaseRules::kStepsPerTurn;
  return r < 0 ? r + ShowcaseRules::kStepsPerTurn : r;
}
bool partner_turn(int step) {
  return step >= ShowcaseRules::kStepsPerTurn;
}

}  // namespace

int ShowcaseRules::next_step(int step) {
  const int next = (step + 1) % kSteps;
  return next < 0 ? next + kSteps : next;
}

bool ShowcaseRules::panel_active(int step, bool playing, bool partner) {
  return !playing || partner_turn(step) == partner;
}

ShowcaseRules::Status ShowcaseRules::message_status(int step, bool playing, bool partner) {
  if (!playing || partner_turn(step) != partner) return Ready;
  switch (place_in_turn(step)) {
    case 0:
      return Receiving;
    case 1:
      return Translating;
    default:
      return Delivered;
  }
}

bool ShowcaseRules::message_busy(int step, bool playing, bool partner) {
  const Status s = message_status(step, playing, partner);
  return s == Receiving || s == Translating;
}

double ShowcaseRules::bar_factor(bool active, int step, int index) {
  // Silent sides shrink to this share of their bars; a speaking side's bars take one of
  // eleven heights between 0.35 and 0.975, a different one per bar and per step.
  constexpr double kSilent = 0.3;
  constexpr int kLevels = 11;
  constexpr double kLevelStep = 0.0625;
  constexpr double kLowest = 0.35;
  if (!active) return kSilent;
  if (step == 0) return 1.0;
  int level = (3 * step + 7 * index) % kLevels;
  if (level < 0) level += kLevels;
  return level * kLevelStep + kLowest;
}

bool ShowcaseRules::legend_row_current(int step, bool playing, int row) {
  return playing && place_in_turn(step) == row;
}

QString ShowcaseRules::available_family(const QString& family, const QString& fallback) {
  // Every label of the showcase asks, and the list is built anew on each call. Qt reads the
  // machine's fonts once per process and the program adds none of its own, so the list read
  // the first time stays the answer.
  static const QStringList families = QFontDatabase::families();
  return families.contains(family) ? family : fallback;
}

}  // namespace velsor::ui
