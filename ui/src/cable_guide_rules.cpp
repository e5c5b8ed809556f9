/*
 * Decides what a two-step cable guide shows and where its keyboard focus goes, purely from the
 * arguments passed in; no state is kept between calls. focus_count gives the length of the focus
 * cycle, next_focus moves an index round it, and focus_target turns that index into a control.
 * Count and target must be asked with the same step, error and platform, or the index names
 * another control.
 */
#include "velsor/ui/cable_guide_rules.hpp"

namespace velsor::ui {

namespace {

// The two step tabs close the cycle, after the close button above them; the licence note and
// close come before them.
constexpr int kStepTabs = 2;
constexpr int kNoteAndClose = 2;

}  // namespace

int CableGuideRules::clamped_step(int step) {
  return step > InstallStep ? InstallStep : step;
}

int CableGuideRules::focus_count(int step, bool has_error, BuildPlatform platform) {
  // Primary, Skip and the secondary button on the download step; Back as well on the install
  // step, and the sound settings while an error is shown.
  constexpr int kDownloadButtons = 3;
  constexpr int kInstallButtons = 4;
  const int buttons = step != InstallStep ? (secondary_shown(step, platform) ? kDownloadButtons
                                                                             : kDownloadButtons - 1)
                                          : (has_error ? kInstallButtons + 1 : kInstallButtons);
  return buttons + kNoteAndClose + kStepTabs;
}

// Adding count - 1 steps back without going below zero: from 0 of 7, (0 + 6) % 7 is 6. An index of
// -1 going forwards lands on 0.
int CableGuideRules::next_focus(int index, int count, bool backwards) {
  if (count <= 0) return 0;
  const int next = (index + (backwards ? count - 1 : 1)) % count;
  // The remainder takes the sign of a negative index, so it is shifted back into range.
  return next < 0 ? next + count : next;
}

CableGuideRules::Control CableGuideRules::focus_target(int index, int step, bool busy,
                                                       bool has_error, BuildPlatform platform) {
  // The tail is matched before the switch because its place moves with the button count. On the
  // download step outside Windows the count is 6, so index 2 is the licence note, not the
  // secondary button.
  const int tabs_at = focus_count(step, has_error, platform) - kStepTabs;
  if (index == tabs_at) return DownloadTab;
  if (index == tabs_at + 1) return InstallTab;
  if (index == tabs_at - 1) return CloseButton;
  if (index == tabs_at - 2) return LicenceNote;
  switch (index) {
    case 0:
      // While busy, indexes 0 and 1 both give Skip; the cycle keeps its length.
      return busy ? SkipButton : PrimaryButton;
    case 1:
      return SkipButton;
    case 2:
      return secondary_enabled(step, busy, platform) ? SecondaryButton : CloseButton;
    case 3:
      return step == InstallStep ? BackButton : CloseButton;
    case 4:
      return sound_settings_shown(step, has_error) && !busy ? SoundSettingsButton : CloseButton;
    default:
      return CloseButton;
  }
}

bool CableGuideRules::secondary_shown(int step, BuildPlatform platform) {
  return step == InstallStep || platform == BuildPlatform::windows;
}

bool CableGuideRules::secondary_enabled(int step, bool busy, BuildPlatform platform) {
  if (!secondary_shown(step, platform)) return false;
  // Being busy disables this button only past the download step.
  return step == DownloadStep || !busy;
}

QString CableGuideRules::illustration_for(int step, BuildPlatform platform) {
  const bool install = step == InstallStep;
  if (platform == BuildPlatform::windows) {
    return install ? QStringLiteral("images/hifi-cable-installer.svg")
                   : QStringLiteral("images/hifi-cable-download.svg");
  }
  return install ? QStringLiteral("images/cable-guide-installer-linux.svg")
                 : QStringLiteral("images/cable-guide-sound-panel-linux.svg");
}

QSize CableGuideRules::illustration_size_for(int step) {
  return step == InstallStep ? QSize(906, 554) : QSize(438, 469);
}

bool CableGuideRules::sound_settings_shown(int step, bool has_error) {
  return step == InstallStep && has_error;
}

CableGuideRules::DetectionLine CableGuideRules::detection_line(bool refreshing,
                                                               bool has_catalog_error) {
  // A refresh under way hides an earlier catalog error.
  if (refreshing) return Detecting;
  return has_catalog_error ? CatalogError : DevicesDetail;
}

}  // namespace velsor::ui
