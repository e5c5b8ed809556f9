#pragma once
// The Hi-Fi Cable guide's decisions on its typed state (step, busy, the error's presence, the
// focus position) and on the platform the program was built for: the Tab cycle and the control
// each position focuses, which step a written step means, what the detection line shows, which
// picture a step shows and whether the first step offers the driver's download page. QML binds
// to the answers and keeps the texts.

#include <QObject>
#include <QSize>
#include <QString>

#include "velsor/core/build_platform.hpp"

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class CableGuideRules : public QObject {
  Q_OBJECT

 public:
  // The guide's focusable controls.
  enum Control : int {
    PrimaryButton = 0,
    SkipButton = 1,
    SecondaryButton = 2,
    BackButton = 3,
    SoundSettingsButton = 4,
    CloseButton = 5,
    DownloadTab = 6,
    InstallTab = 7,
    LicenceNote = 8
  };
  Q_ENUM(Control)
  // What the detection line shows: the running detection's text, the catalogue's error or the
  // virtual devices' detail.
  enum DetectionLine : int { Detecting = 0, CatalogError = 1, DevicesDetail = 2 };
  Q_ENUM(DetectionLine)

  // The guide's two steps.
  enum Step : int { DownloadStep = 0, InstallStep = 1 };
  Q_ENUM(Step)

  using BuildPlatform = platform::BuildPlatform;

  explicit CableGuideRules(QObject* parent = nullptr) : QObject(parent) {}

  // A step beyond the last is the last; others stay as written.
  static int clamped_step(int step);
  // Positions in the Tab cycle: primary, Skip, secondary (where the step shows it), the licence
  // note, close on the download step; primary, Skip, secondary, Back, the licence note, close
  // on the install step, with the sound settings before the note while an error is shown; on
  // both steps the two step tabs after close, as the tab row lies under it. The note lies below
  // every control of the step's scrolling area: as a stop it is scrolled into view.
  static int focus_count(int step, bool has_error,
                         BuildPlatform platform = platform::kBuildPlatform);
  // The position after (or before) `index` in a cycle of `count`.
  static int next_focus(int index, int count, bool backwards);
  // The control that position `index` focuses; a control that cannot take the focus now
  // leaves it to Skip (the primary button) or to close (the others).
  static Control focus_target(int index, int step, bool busy, bool has_error,
                              BuildPlatform platform = platform::kBuildPlatform);
  // The driver's download page exists on Windows only: on Linux the cable is the program's own
  // device, made by its installer, so the first step has no action.
  static bool secondary_shown(int step, BuildPlatform platform = platform::kBuildPlatform);
  // The download step's action always works; detection waits while audio work runs.
  static bool secondary_enabled(int step, bool busy,
                                BuildPlatform platform = platform::kBuildPlatform);
  // The step's picture, as a path inside the window's QML module: the driver's download page
  // and its installer on Windows, the system's sound panel with the cable and the terminal that
  // runs the program's installer on Linux.
  static QString illustration_for(int step, BuildPlatform platform = platform::kBuildPlatform);
  // The size the step's picture is drawn at (each platform's two pictures share these sizes).
  static QSize illustration_size_for(int step);
  static bool sound_settings_shown(int step, bool has_error);
  static DetectionLine detection_line(bool refreshing, bool has_catalog_error);

  Q_INVOKABLE int step_clamped(int step) const { return clamped_step(step); }
  Q_INVOKABLE int count_of_focus(int step, bool has_error) const {
    return focus_count(step, has_error);
  }
  Q_INVOKABLE int focus_after(int index, int count, bool backwards) const {
    return next_focus(index, count, backwards);
  }
  Q_INVOKABLE int target_of_focus(int index, int step, bool busy, bool has_error) const {
    return focus_target(index, step, busy, has_error);
  }
  Q_INVOKABLE bool is_secondary_enabled(int step, bool busy) const {
    return secondary_enabled(step, busy);
  }
  Q_INVOKABLE bool is_secondary_shown(int step) const { return secondary_shown(step); }
  Q_INVOKABLE QString illustration(int step) const { return illustration_for(step); }
  Q_INVOKABLE QSize illustration_size(int step) const { return illustration_size_for(step); }
  Q_INVOKABLE bool shows_sound_settings(int step, bool has_error) const {
    return sound_settings_shown(step, has_error);
  }
  Q_INVOKABLE int detection_line_of(bool refreshing, bool has_catalog_error) const {
    return detection_line(refreshing, has_catalog_error);
  }
};

}  // namespace velsor::ui
