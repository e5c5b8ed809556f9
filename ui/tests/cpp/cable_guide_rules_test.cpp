// The Hi-Fi Cable guide's focus cycle and its step and detection-line rules, for tables of
// guide states.

#include <gtest/gtest.h>

#include "velsor/ui/cable_guide_rules.hpp"

using velsor::ui::CableGuideRules;
using Control = CableGuideRules::Control;

TEST(CableGuideRules, EachPositionFocusesAControlThatCanTakeIt) {
  struct Case {
    int step;
    bool busy;
    bool error;
    std::vector<Control> targets;  // positions 0 to 6
  };
  using C = CableGuideRules;
  const Case cases[] = {
      {0,
       false,
       false,
       {C::PrimaryButton,
        C::SkipButton,
        C::SecondaryButton,
        C::CloseButton,
        C::CloseButton,
        C::CloseButton,
        C::CloseButton}},
      // The download page's action works while busy; Done does not.
      {0,
       true,
       true,
       {C::SkipButton,
        C::SkipButton,
        C::SecondaryButton,
        C::CloseButton,
        C::CloseButton,
        C::CloseButton,
        C::CloseButton}},
      {1,
       false,
       false,
       {C::PrimaryButton,
        C::SkipButton,
        C::SecondaryButton,
        C::BackButton,
        C::CloseButton,
        C::CloseButton,
        C::CloseButton}},
      {1,
       false,
       true,
       {C::PrimaryButton,
        C::SkipButton,
        C::SecondaryButton,
        C::BackButton,
        C::SoundSettingsButton,
        C::CloseButton,
        C::CloseButton}},
      // Detection and the sound settings wait while audio work runs.
      {1,
       true,
       true,
       {C::SkipButton,
        C::SkipButton,
        C::CloseButton,
        C::BackButton,
        C::CloseButton,
        C::CloseButton,
        C::CloseButton}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "step " << c.step << " busy " << c.busy << " error " << c.error);
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(CableGuideRules::focus_target(i, c.step, c.busy, c.error), c.targets[i]) << i;
    EXPECT_EQ(CableGuideRules::focus_target(-1, c.step, c.busy, c.error), C::CloseButton);
  }
}

TEST(CableGuideRules, TheCycleWrapsBothWays) {
  EXPECT_EQ(CableGuideRules::focus_count(0, true), 4);
  EXPECT_EQ(CableGuideRules::focus_count(1, false), 5);
  EXPECT_EQ(CableGuideRules::focus_count(1, true), 6);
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
