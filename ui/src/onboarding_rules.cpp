/*
 * Decides which buttons an onboarding step offers; the comparisons rely on the step values rising
 * from Welcome to MeetingApp.
 */
#include "velsor/ui/onboarding_rules.hpp"

namespace velsor::ui {

bool OnboardingRules::primary_enabled(int step, bool devices_missing, bool install_requested) {
  if (step != VirtualDevices) return true;
  // Both must be clear: a requested install keeps the button disabled even once no device is
  // missing.
  return !devices_missing && !install_requested;
}

bool OnboardingRules::primary_finishes(int step) {
  return step >= MeetingApp;
}

bool OnboardingRules::shows_arrow(int step) {
  return step < MeetingApp;
}

int OnboardingRules::primary_allowance(int step) {
  // Shares the arrow's test, so the allowance always matches whether an arrow is drawn.
  return shows_arrow(step) ? kArrowAllowance : kPlainAllowance;
}

bool OnboardingRules::back_visible(int step) {
  return step > Welcome;
}

bool OnboardingRules::later_visible(int step, bool devices_missing) {
  return step == VirtualDevices && devices_missing;
}

bool OnboardingRules::later_enabled(bool install_requested) {
  return !install_requested;
}

}  // namespace velsor::ui
