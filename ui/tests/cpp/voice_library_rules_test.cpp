// The voice library's keyboard cycle, its scroll-into-view rule, what choosing a saved voice
// leads to, the status sentence of each result code and when a query may start.

#include <gtest/gtest.h>

#include <string>

#include "velsor/ui/voice_library_rules.hpp"

using velsor::ui::VoiceLibraryRules;

namespace {

VoiceLibraryRules::Move close() {
  return {VoiceLibraryRules::FocusClose, 0};
}
VoiceLibraryRules::Move prepare() {
  return {VoiceLibraryRules::FocusPrepare, 0};
}
VoiceLibraryRules::Move row(int i) {
  return {VoiceLibraryRules::FocusRow, i};
}
VoiceLibraryRules::Move zone(int z) {
  return {VoiceLibraryRules::RequestZone, z};
}

std::string describe(const VoiceLibraryRules::Move& m) {
  return std::to_string(static_cast<int>(m.kind)) + "/" + std::to_string(m.index);
}

}  // namespace

TEST(VoiceLibraryRules, TabMovesThroughTheCycle) {
  struct Case {
    const char* what;
    VoiceLibraryRules::TabState state;
    VoiceLibraryRules::Move expected;
  };
  // zone, shift, doubao, confirmation, querying, translating, key, query_enabled, prepare,
  // rows, focused row
  const Case cases[] = {
      {"qwen: close enters the list",
       {0, false, false, false, false, false, true, false, true, 3, 0},
       row(0)},
      {"qwen: no rows, close goes to prepare",
       {0, false, false, false, false, false, true, false, true, 0, 0},
       prepare()},
      {"qwen: no rows, prepare disabled, close stays",
       {0, false, false, false, true, false, true, false, false, 0, 0},
       close()},
      {"qwen: shift on close, prepare disabled, stays",
       {0, true, false, false, true, false, true, false, false, 0, 0},
       close()},
      {"qwen: shift on close goes to prepare",
       {0, true, false, false, false, false, true, false, true, 3, 0},
       prepare()},
      {"qwen: shift on close, prepare disabled, last row",
       {0, true, false, false, false, true, true, false, false, 3, 0},
       row(2)},
      {"list: next row", {3, false, false, false, false, false, true, false, true, 3, 1}, row(2)},
      {"list: last row wraps to prepare",
       {3, false, false, false, false, false, true, false, true, 3, 2},
       prepare()},
      {"list: last row, prepare disabled, close",
       {3, false, false, false, false, true, true, false, false, 3, 2},
       close()},
      {"list: shift on a row goes up",
       {3, true, false, false, false, false, true, false, true, 3, 2},
       row(1)},
      {"list: shift on the first row leaves to close",
       {3, true, false, false, false, false, true, false, true, 3, 0},
       close()},
      {"prepare: tab to close",
       {5, false, false, false, false, false, true, false, true, 3, 0},
       close()},
      {"prepare: shift to the last row",
       {5, true, false, false, false, false, true, false, true, 3, 0},
       row(2)},
      {"prepare: shift, no rows, qwen, close",
       {5, true, false, false, false, false, true, false, true, 0, 0},
       close()},
      {"doubao: close to the choice",
       {0, false, true, false, false, false, true, true, true, 2, 0},
       zone(1)},
      {"doubao: choice to the field",
       {1, false, true, false, false, false, true, true, true, 2, 0},
       zone(2)},
      {"doubao: field to the button",
       {2, false, true, false, false, false, true, true, true, 2, 0},
       zone(3)},
      {"doubao: field skips a disabled button",
       {2, false, true, false, false, false, true, false, true, 2, 0},
       row(0)},
      {"doubao: button to the first row",
       {3, false, true, false, false, false, true, true, true, 2, 0},
       row(0)},
      {"doubao: list zone is 4",
       {4, false, true, false, false, false, true, true, true, 2, 0},
       row(1)},
      {"doubao: shift on the first row, button enabled",
       {4, true, true, false, false, false, true, true, true, 2, 0},
       zone(3)},
      {"doubao: shift on the first row, button disabled",
       {4, true, true, false, false, false, true, false, true, 2, 0},
       zone(2)},
      {"doubao: shift button to field",
       {3, true, true, false, false, false, true, true, true, 2, 0},
       zone(2)},
      {"doubao: shift field to choice",
       {2, true, true, false, false, false, true, true, true, 2, 0},
       zone(1)},
      {"doubao: shift choice to close",
       {1, true, true, false, false, false, true, true, true, 2, 0},
       close()},
      {"doubao: shift prepare, no rows, to the field",
       {5, true, true, false, false, false, false, false, true, 0, 0},
       zone(2)},
      {"card: cancel to confirm",
       {99, false, false, true, false, false, true, false, true, 3, 1},
       zone(100)},
      {"card: confirm back to cancel",
       {100, true, false, true, false, false, true, false, true, 3, 1},
       zone(99)},
      {"card: stays on cancel while translating",
       {99, false, false, true, false, true, true, false, false, 3, 1},
       zone(99)},
      {"card: stays on cancel while querying",
       {99, true, true, true, true, false, true, false, false, 3, 1},
       zone(99)},
      {"card: a row zone goes to cancel",
       {3, false, false, true, false, false, true, false, true, 3, 1},
       zone(99)},
      {"card: prepare keeps its own tab",
       {5, false, false, true, false, false, true, false, true, 3, 1},
       close()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = VoiceLibraryRules::tab_move(c.state);
    EXPECT_EQ(got, c.expected) << describe(got) << " expected " << describe(c.expected);
  }
}

TEST(VoiceLibraryRules, ScrollShowsTheRowWhole) {
  struct Case {
    int row;
    double offset;
    double visible;
    double expected;
  };
  for (const Case& c : {
           Case{3, 0, 200, -88},     // ends below: its bottom meets the bottom
           Case{1, -300, 300, -72},  // starts above: its top meets the top
           Case{0, 0, 50, -22},      // a list shorter than a row
           Case{2, 0, 300, 0},       // fully visible: unchanged
           Case{7, 0, 200, -376},
           Case{3, -376, 200, -216},
           Case{5, -216, 200, -232},
           Case{4, -232, 200, -232},
           Case{0, -10, 300, 0},
       }) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " from " + std::to_string(c.offset));
    EXPECT_DOUBLE_EQ(VoiceLibraryRules::scrolled_to_row(c.row, c.offset, c.visible), c.expected);
  }
}

TEST(VoiceLibraryRules, ChoosingAVoice) {
  struct Case {
    bool querying, translating, compatible, in_use, needs_confirmation;
    VoiceLibraryRules::UseAction expected;
  };
  for (const Case& c : {
           Case{false, false, true, false, false, VoiceLibraryRules::SelectVoice},
           Case{false, false, true, false, true, VoiceLibraryRules::AskConfirmation},
           Case{true, false, true, false, true, VoiceLibraryRules::IgnoreUse},
           Case{false, true, true, false, false, VoiceLibraryRules::IgnoreUse},
           Case{false, false, false, false, true, VoiceLibraryRules::IgnoreUse},
           Case{false, false, true, true, false, VoiceLibraryRules::IgnoreUse},
       }) {
    EXPECT_EQ(VoiceLibraryRules::use_action(
                  c.querying, c.translating, c.compatible, c.in_use, c.needs_confirmation),
              c.expected);
  }
}

TEST(VoiceLibraryRules, StatusSentenceAndQueryGate) {
  struct Case {
    int code;
    VoiceLibraryRules::StatusSentence expected;
  };
  for (const Case& c : {Case{-1, VoiceLibraryRules::NoStatus},
                        Case{0, VoiceLibraryRules::NoStatus},
                        Case{1, VoiceLibraryRules::VoicesSynced},
                        Case{2, VoiceLibraryRules::VoiceNotCreated},
                        Case{3, VoiceLibraryRules::VoiceTraining},
                        Case{4, VoiceLibraryRules::TrainingFailed},
                        Case{5, VoiceLibraryRules::VoiceIncompatible},
                        Case{6, VoiceLibraryRules::SelectionSaved},
                        Case{7, VoiceLibraryRules::SelectionSaved}}) {
    EXPECT_EQ(VoiceLibraryRules::status_sentence(c.code), c.expected) << c.code;
  }
  EXPECT_TRUE(VoiceLibraryRules::query_allowed(true, false, QStringLiteral("  ")));
  EXPECT_FALSE(VoiceLibraryRules::query_allowed(true, false, QString()));
  EXPECT_FALSE(VoiceLibraryRules::query_allowed(false, false, QStringLiteral("S_1")));
  EXPECT_FALSE(VoiceLibraryRules::query_allowed(true, true, QStringLiteral("S_1")));
}
