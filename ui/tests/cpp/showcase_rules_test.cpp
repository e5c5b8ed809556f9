// The welcome showcase's demo rules where the Quick Tests do not reach: steps out of the demo's
// range, and the waveform's heights over a whole cycle.

#include <gtest/gtest.h>

#include <set>

#include "velsor/ui/showcase_rules.hpp"

using velsor::ui::ShowcaseRules;

TEST(ShowcaseRules, StepsWrapAndStayInRange) {
  for (auto [step, next] : {std::pair{0, 1},
                            std::pair{4, 5},
                            std::pair{5, 0},
                            std::pair{-1, 0},
                            std::pair{-7, 0},
                            std::pair{11, 0}}) {
    EXPECT_EQ(ShowcaseRules::next_step(step), next) << step;
  }
  // A negative step lights the row of its non-negative remainder.
  EXPECT_TRUE(ShowcaseRules::legend_row_current(-1, true, 2));
  EXPECT_TRUE(ShowcaseRules::legend_row_current(4, true, 1));
  EXPECT_FALSE(ShowcaseRules::legend_row_current(4, false, 1));
}

TEST(ShowcaseRules, SpeakingBarsTakeDifferentHeightsEveryStep) {
  for (int step = 1; step < ShowcaseRules::kSteps; ++step) {
    std::set<double> heights;
    for (int bar = 0; bar < 12; ++bar) {
      const double f = ShowcaseRules::bar_factor(true, step, bar);
      EXPECT_GE(f, 0.35);
      EXPECT_LE(f, 0.975);
      heights.insert(f);
      EXPECT_EQ(ShowcaseRules::bar_factor(false, step, bar), 0.3);
    }
    // Seven steps per bar over eleven levels: eleven of the twelve bars differ.
    EXPECT_EQ(heights.size(), 11U) << step;
  }
  EXPECT_EQ(ShowcaseRules::bar_factor(true, 0, 5), 1.0);
}
