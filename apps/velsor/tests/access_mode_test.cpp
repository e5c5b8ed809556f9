/*
 * Checks how the stored access mode and its user-selected flag together decide three answers,
 * first over a table of settings, then through the setter that writes both fields.
 */
#include <gtest/gtest.h>

#include <vector>

#include "velsor/app/settings.hpp"

namespace velsor::app {
namespace {

TEST(AccessMode, StartUpTheAccountPanelAndAStartReadTheSettingsEachTheirWay) {
  struct Case {
    const char* mode;
    bool user_selected;
    bool names_key;  // start-up's mode
    bool chosen;     // the account panel's and a start's, with the account known
  };
  // Matching is exact, so a capital P or an empty mode does not name the key. The second row names
  // it but, without the user's selection, is not chosen.
  for (const auto& c : std::vector<Case>{
           {"personal_key", true, true, true},
           {"personal_key", false, true, false},
           {"managed", true, false, false},
           {"managed", false, false, false},
           {"Personal_key", true, false, false},
           {"", true, false, false},
       }) {
    Settings s;
    s.access_mode = c.mode;
    s.access_mode_user_selected = c.user_selected;
    SCOPED_TRACE(std::string(c.mode) + (c.user_selected ? " chosen" : ""));
    EXPECT_EQ(names_personal_key(s), c.names_key);
    EXPECT_EQ(personal_key_chosen(s), c.chosen);
    // The mode in force is passed as the opposite of the expected answer, so merely handing it
    // back would fail every row.
    EXPECT_EQ(personal_mode_for_start(s, true, !c.chosen), c.chosen);
    // Without an account the mode in force stays, whatever the settings say.
    EXPECT_TRUE(personal_mode_for_start(s, false, true));
    EXPECT_FALSE(personal_mode_for_start(s, false, false));
  }
}

TEST(AccessMode, TheWindowsChoiceIsSavedAsTheUsersOwn) {
  Settings s;
  choose_access_mode(s, true);
  EXPECT_EQ(s.access_mode, "personal_key");
  EXPECT_TRUE(s.access_mode_user_selected);
  EXPECT_TRUE(personal_key_chosen(s));
  // The flag stays true for managed too, so the mode alone makes the last check false.
  choose_access_mode(s, false);
  EXPECT_EQ(s.access_mode, "managed");
  EXPECT_TRUE(s.access_mode_user_selected);
  EXPECT_FALSE(personal_key_chosen(s));
}

}  // namespace
}  // namespace velsor::app
