// The voice creation form's decisions: the message of each creation code and the field that
// repeats it, the create action's enabled rule, the training line, the Tab walk of both
// providers and the offset that scrolls a focused row into view.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "velsor/ui/voice_form_rules.hpp"

using velsor::ui::VoiceFormRules;

TEST(VoiceFormRules, MessagesCoverCodesOneToNineteenOnly) {
  std::set<QString> chinese, english;
  for (int code = 1; code <= 19; ++code) {
    EXPECT_FALSE(VoiceFormRules::message_zh(code).isEmpty()) << code;
    EXPECT_FALSE(VoiceFormRules::message_en(code).isEmpty()) << code;
    chinese.insert(VoiceFormRules::message_zh(code));
    english.insert(VoiceFormRules::message_en(code));
  }
  // Each code says something of its own.
  EXPECT_EQ(chinese.size(), 19U);
  EXPECT_EQ(english.size(), 19U);
  for (int code : {0, -1, 20, 1000}) {
    EXPECT_TRUE(VoiceFormRules::message_zh(code).isEmpty()) << code;
    EXPECT_TRUE(VoiceFormRules::message_en(code).isEmpty()) << code;
  }
  EXPECT_EQ(VoiceFormRules::message_en(1), "Configure an API key for this service first");
  EXPECT_EQ(VoiceFormRules::message_zh(9),
            QStringLiteral(
                "创建结果未知，不会自动重试。豆包可查询槽位；千问请在服务控制台核对账号记录。"));
  EXPECT_EQ(VoiceFormRules::message_en(13),
            "Enter a display name of up to 80 characters without control characters");
  EXPECT_EQ(
      VoiceFormRules::message_zh(18),
      QStringLiteral("业务空间配置有误，请在千问设置中检查 Space ID 或 API URL；尚未上传音频"));
  EXPECT_EQ(VoiceFormRules::message_zh(19),
            QStringLiteral("所有 256 条创建记录均未完成，请先核对已有记录"));
  EXPECT_EQ(VoiceFormRules::message_en(19),
            "All 256 stored creation attempts are still unresolved. Check an earlier attempt "
            "first.");
}

TEST(VoiceFormRules, ErrorLinesBelongToTheirFields) {
  struct Case {
    int code;
    VoiceFormRules::Field field;
  };
  for (const Case& c : {Case{13, VoiceFormRules::DisplayNameField},
                        Case{14, VoiceFormRules::IdentifierField},
                        Case{15, VoiceFormRules::IdentifierField},
                        Case{16, VoiceFormRules::ReferenceTextField},
                        Case{17, VoiceFormRules::PreviewTextField},
                        Case{12, VoiceFormRules::CloseField},
                        Case{18, VoiceFormRules::CloseField},
                        Case{19, VoiceFormRules::CloseField},
                        Case{0, VoiceFormRules::CloseField}}) {
    EXPECT_EQ(VoiceFormRules::error_field(c.code), c.field) << c.code;
  }
}

TEST(VoiceFormRules, CreateEnabledRule) {
  struct Case {
    bool playable;
    int code;
    bool busy;
    bool translating;
    int training;
    bool doubao;
    bool enabled;
  };
  for (const Case& c : {
           Case{true, 0, false, false, 0, false, true},
           Case{false, 0, false, false, 0, false, false},
           // A kept result is saved again without a recording.
           Case{false, 4, false, false, 0, false, true},
           Case{false, 4, true, false, 0, false, false},
           Case{false, 4, false, false, 3, false, false},
           // A Qwen result unknown is looked up by the press; a Doubao one by its slot's query.
           Case{true, 9, false, false, 0, false, true},
           Case{true, 9, false, false, 0, true, false},
           Case{true, 0, true, false, 0, false, false},
           Case{true, 0, false, true, 0, false, false},
           Case{true, 0, false, false, 3, false, false},
           Case{true, 0, false, false, 2, false, true},
           Case{true, 8, false, false, 4, true, true},
       }) {
    EXPECT_EQ(VoiceFormRules::create_allowed(
                  c.playable, c.code, c.busy, c.translating, c.training, c.doubao),
              c.enabled)
        << c.playable << ' ' << c.code << ' ' << c.busy << ' ' << c.translating << ' ' << c.training
        << ' ' << c.doubao;
  }
}

TEST(VoiceFormRules, TrainingLine) {
  struct Case {
    int state;
    VoiceFormRules::TrainingLine line;
  };
  for (const Case& c : {Case{-2, VoiceFormRules::NoTrainingLine},
                        Case{0, VoiceFormRules::NoTrainingLine},
                        Case{1, VoiceFormRules::SlotEmptyLine},
                        Case{2, VoiceFormRules::VoiceReadyLine},
                        Case{3, VoiceFormRules::VoiceTrainingLine},
                        Case{4, VoiceFormRules::TrainingFailedLine},
                        Case{5, VoiceFormRules::SlotEmptyLine}}) {
    EXPECT_EQ(VoiceFormRules::training_line(c.state), c.line) << c.state;
  }
}

namespace {

// The fields Tab visits from the close button until it comes back to it.
std::vector<int> tab_cycle(bool backwards, bool doubao, bool create_enabled) {
  std::vector<int> visited;
  int at = 0;
  for (int step = 0; step < 20; ++step) {
    at = VoiceFormRules::tab_field(at, backwards, doubao, create_enabled, false, false);
    visited.push_back(at);
    if (at == 0) break;
  }
  return visited;
}

}  // namespace

TEST(VoiceFormRules, TabCyclesOfBothProviders) {
  struct Case {
    bool backwards;
    bool doubao;
    bool create_enabled;
    std::vector<int> cycle;
  };
  for (const Case& c : {
           Case{false, false, true, {1, 2, 3, 4, 8, 10, 0}},
           Case{false, false, false, {1, 2, 3, 4, 10, 0}},
           Case{false, true, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}},
           Case{false, true, false, {1, 2, 3, 4, 5, 6, 7, 9, 10, 0}},
           Case{true, false, true, {10, 8, 4, 3, 2, 1, 0}},
           Case{true, false, false, {10, 4, 3, 2, 1, 0}},
           Case{true, true, true, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
           Case{true, true, false, {10, 9, 7, 6, 5, 4, 3, 2, 1, 0}},
       }) {
    EXPECT_EQ(tab_cycle(c.backwards, c.doubao, c.create_enabled), c.cycle)
        << c.backwards << ' ' << c.doubao << ' ' << c.create_enabled;
  }
}

TEST(VoiceFormRules, TabWhileWorkingOrFromStaleFieldsLandsOnTheCloseButton) {
  for (int from = 0; from <= 10; ++from) {
    EXPECT_EQ(VoiceFormRules::tab_field(from, false, true, true, true, false), 0) << from;
    EXPECT_EQ(VoiceFormRules::tab_field(from, true, true, true, false, true), 0) << from;
  }
  // A Qwen form left with a Doubao field number: its neighbours are not there.
  EXPECT_EQ(VoiceFormRules::tab_field(6, false, false, true, false, false), 0);
  EXPECT_EQ(VoiceFormRules::tab_field(9, true, false, false, false, false), 0);
  // The library button is reachable while translating is off and no request runs only.
  EXPECT_FALSE(VoiceFormRules::field_available(10, false, true, true, false));
  EXPECT_TRUE(VoiceFormRules::field_available(10, false, false, false, true));
  EXPECT_FALSE(VoiceFormRules::field_available(9, true, true, false, true));
  EXPECT_FALSE(VoiceFormRules::field_available(11, true, true, false, false));
  EXPECT_FALSE(VoiceFormRules::field_available(-1, true, true, false, false));
}

TEST(VoiceFormRules, OffsetShowingARow) {
  struct Case {
    double top, height, offset, visible, expected;
  };
  for (const Case& c : {
           // Fully visible: nothing moves.
           Case{40, 38, 0, 300, 0},
           Case{340, 38, -100, 300, -100},
           // Below: its bottom meets the bottom edge.
           Case{290, 38, 0, 300, -28},
           Case{500, 96, -100, 300, -296},
           // Above: its top meets the top edge, even when taller than the viewport.
           Case{20, 38, -100, 300, -20},
           Case{20, 400, -100, 300, -20},
           // Taller than the viewport from the top: its bottom meets the bottom edge.
           Case{0, 20, 0, 10, -10},
       }) {
    EXPECT_DOUBLE_EQ(VoiceFormRules::offset_showing(c.top, c.height, c.offset, c.visible),
                     c.expected)
        << c.top << ' ' << c.height << ' ' << c.offset;
  }
}
