// The Hi-Fi Cable guide's focus cycle, its step and detection-line rules and its pictures, for
// tables of guide states on both platforms.

#include <gtest/gtest.h>

#include "velsor/ui/cable_guide_rules.hpp"

using velsor::platform::BuildPlatform;
using velsor::ui::CableGuideRules;
using Control = CableGuideRules::Control;

TEST(CableGuideRules, EachPositionFocusesAControlThatCanTakeIt) {
  struct Case {
    int step;
    bool busy;
    bool error;
    std::vector<Control> targets;  // positions 0 to 8
    BuildPlatform platform = BuildPlatform::windows;
  };
  using C = CableGuideRules;
  const Case cases[] = {
      {0,
       false,
       false,
       {C::PrimaryButton,
        C::SkipButton,
        C::SecondaryButton,
        C::LicenceNote,
        C::CloseButton,
        C::DownloadTab,
        C::InstallTab,
        C::CloseButton,
        C::CloseButton}},
      // The download page's action works while busy; Done does not.
      {0,
       true,
       true,
       {C::SkipButton,
        C::SkipButton,
        C::SecondaryButton,
        C::LicenceNote,
        C::CloseButton,
        C::DownloadTab,
        C::InstallTab,
        C::CloseButton,
        C::CloseButton}},
      {1,
       false,
       false,
       {C::PrimaryButton,
        C::SkipButton,
        C::SecondaryButton,
        C::BackButton,
        C::LicenceNote,
        C::CloseButton,
        C::DownloadTab,
        C::InstallTab,
        C::CloseButton}},
      {1,
       false,
       true,
       {C::PrimaryButton,
        C::SkipButton,
        C::SecondaryButton,
        C::BackButton,
        C::SoundSettingsButton,
        C::LicenceNote,
        C::CloseButton,
        C::DownloadTab,
        C::InstallTab}},
      // Detection and the sound settings wait while audio work runs; the licence note and the
      // step tabs do not.
      {1,
       true,
       true,
       {C::SkipButton,
        C::SkipButton,
        C::CloseButton,
        C::BackButton,
        C::CloseButton,
        C::LicenceNote,
        C::CloseButton,
        C::DownloadTab,
        C::InstallTab}},
      // On Linux there is no download page: the first step's third position is the note.
      {0,
       false,
       false,
       {C::PrimaryButton,
        C::SkipButton,
        C::LicenceNote,
        C::CloseButton,
        C::DownloadTab,
        C::InstallTab,
        C::CloseButton,
        C::CloseButton,
        C::CloseButton},
       BuildPlatform::gnu_linux},
      {1,
       false,
       true,
       {C::PrimaryButton,
        C::SkipButton,
        C::SecondaryButton,
        C::BackButton,
        C::SoundSettingsButton,
        C::LicenceNote,
        C::CloseButton,
        C::DownloadTab,
        C::InstallTab},
       BuildPlatform::gnu_linux},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "step " << c.step << " busy " << c.busy << " error " << c.error);
    for (int i = 0; i < static_cast<int>(c.targets.size()); ++i) {
      EXPECT_EQ(CableGuideRules::focus_target(i, c.step, c.busy, c.error, c.platform), c.targets[i])
          << i;
    }
    EXPECT_EQ(CableGuideRules::focus_target(-1, c.step, c.busy, c.error, c.platform),
              C::CloseButton);
  }
}

TEST(CableGuideRules, TheCycleWrapsBothWays) {
  EXPECT_EQ(CableGuideRules::focus_count(0, true, BuildPlatform::windows), 7);
  EXPECT_EQ(CableGuideRules::focus_count(0, true, BuildPlatform::gnu_linux), 6);
  for (const BuildPlatform platform : {BuildPlatform::windows, BuildPlatform::gnu_linux}) {
    EXPECT_EQ(CableGuideRules::focus_count(1, false, platform), 8);
    EXPECT_EQ(CableGuideRules::focus_count(1, true, platform), 9);
  }
  struct Case {
    int index;
    int count;
    bool backwards;
    int next;
  };
  for (const Case c : {Case{3, 4, false, 0},
                       Case{0, 4, true, 3},
                       Case{5, 6, false, 0},
                       Case{0, 6, true, 5},
                       Case{2, 5, false, 3},
                       Case{2, 5, true, 1},
                       // A position left over from a longer cycle comes back into range.
                       Case{5, 5, false, 1},
                       Case{0, 0, false, 0}}) {
    SCOPED_TRACE(testing::Message() << c.index << " of " << c.count << " back " << c.backwards);
    EXPECT_EQ(CableGuideRules::next_focus(c.index, c.count, c.backwards), c.next);
  }
}

TEST(CableGuideRules, StepsAndDetectionLine) {
  for (auto [written, shown] :
       {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 1}, std::pair{5, 1}, std::pair{-1, -1}}) {
    EXPECT_EQ(CableGuideRules::clamped_step(written), shown) << written;
  }
  using C = CableGuideRules;
  EXPECT_EQ(C::detection_line(true, true), C::Detecting);
  EXPECT_EQ(C::detection_line(true, false), C::Detecting);
  EXPECT_EQ(C::detection_line(false, true), C::CatalogError);
  EXPECT_EQ(C::detection_line(false, false), C::DevicesDetail);
}

// The driver's download page and its installer are Windows facts: a Linux build shows the sound
// panel with the program's cable and the terminal that runs the program's installer, and no
// download action.
TEST(CableGuideRules, PicturesAndTheDownloadActionByPlatform) {
  using C = CableGuideRules;
  struct Case {
    BuildPlatform platform;
    int step;
    const char* picture;
    bool secondary;
  };
  for (const Case& c : {
           Case{BuildPlatform::windows, C::DownloadStep, "images/hifi-cable-download.svg", true},
           Case{BuildPlatform::windows, C::InstallStep, "images/hifi-cable-installer.svg", true},
           Case{BuildPlatform::gnu_linux,
                C::DownloadStep,
                "images/cable-guide-sound-panel-linux.svg",
                false},
           Case{BuildPlatform::gnu_linux,
                C::InstallStep,
                "images/cable-guide-installer-linux.svg",
                true},
       }) {
    SCOPED_TRACE(c.picture);
    EXPECT_EQ(C::illustration_for(c.step, c.platform).toStdString(), c.picture);
    EXPECT_EQ(C::secondary_shown(c.step, c.platform), c.secondary);
    // An action that is not shown is never enabled, busy or not.
    EXPECT_EQ(C::secondary_enabled(c.step, false, c.platform), c.secondary);
  }
  EXPECT_EQ(C::illustration_size_for(C::DownloadStep), QSize(438, 469));
  EXPECT_EQ(C::illustration_size_for(C::InstallStep), QSize(906, 554));
}
