#include "velsor/texts/notice.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "velsor/core/build_platform.hpp"
#include "velsor/test/readable_text.hpp"
#include "velsor/texts/runtime_text.hpp"
#include "velsor/texts/runtime_text_table.hpp"

namespace velsor::texts {
namespace {

using test::has_chinese;
using test::has_raw_code;

// A notice of `kind` with every hole of its row filled by a distinct plain value.
Notice with_sample_values(NoticeKind kind) {
  const RuntimeTextEntry& row = *runtime_text_row(static_cast<std::size_t>(kind));
  std::vector<NoticeArg> args;
  for (const TemplateSegment& s : parse_template(row.chinese)) {
    if (!s.hole) continue;
    if (args.size() <= s.number) args.resize(s.number + 1, NoticeArg(""));
    args[s.number] = NoticeArg("v" + std::to_string(s.number));
  }
  return Notice(kind, std::move(args));
}

// Every notice the program can show, in both languages: an English window never shows Chinese
// and no window shows an internal code.
TEST(Notice, EveryKindReadsInBothLanguagesWithoutChineseInEnglishOrCodes) {
  std::set<NoticeKind> seen;
  for (NoticeKind kind : kTableNoticeKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_TRUE(seen.insert(kind).second) << "a kind is listed twice";
    const Notice notice = with_sample_values(kind);
    const std::string chinese = render(notice, false);
    const std::string english = render(notice, true);
    EXPECT_FALSE(chinese.empty());
    EXPECT_FALSE(english.empty());
    EXPECT_FALSE(has_chinese(english)) << english;
    EXPECT_FALSE(has_raw_code(english)) << english;
    EXPECT_FALSE(has_raw_code(chinese)) << chinese;
    // Every value reaches the text in both languages.
    for (const NoticeArg& arg : notice.args()) {
      if (arg.text().empty()) continue;
      EXPECT_NE(chinese.find(arg.text()), std::string::npos) << chinese;
      EXPECT_NE(english.find(arg.text()), std::string::npos) << english;
    }
  }
}

// The refusals of a start the client makes itself, and the settings folder it cannot find, in
// both languages: each kind says its own fact (a word of it in each language), the English
// holds no Chinese and the Chinese no English sentence of the program's own.
TEST(Notice, EachRefusalOfAStartReadsInBothLanguages) {
  struct Case {
    NoticeKind kind;
    const char* chinese;  // a part the Chinese text holds
    const char* english;  // a part the English text holds
  };
  const Case cases[] = {
      {NoticeKind::cloned_voice_not_managed, "克隆音色不能用于 Velsor 托管服务", "managed service"},
      {NoticeKind::doubao_voice_target_unsupported, "只能说中文或英文", "only Chinese or English"},
      {NoticeKind::doubao_voice_unsupported, "豆包不支持所选的音色", "Doubao does not offer"},
      {NoticeKind::doubao_languages_unsupported, "语言组合", "chosen languages"},
      {NoticeKind::doubao_dialogue_endpoint, "对话产品", "dialogue product"},
      {NoticeKind::qwen_voice_unsupported, "千问不支持所选的音色", "Qwen does not offer"},
      {NoticeKind::qwen_voice_modes_combined, "不能同时使用", "cannot be used together"},
      {NoticeKind::qwen_region_missing, "千问地域", "Qwen region"},
      {NoticeKind::qwen_target_unsupported, "用语音译成", "speak the chosen target"},
      {NoticeKind::qwen_source_unsupported, "输入语言", "input language"},
      {NoticeKind::openai_not_translation_model, "不是翻译模型", "translation model"},
      {NoticeKind::provider_target_unsupported, "v0 不支持译成 v1", "v0 cannot translate into v1"},
      {NoticeKind::settings_folder_unknown, "设置文件夹", "settings folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    const Notice notice = with_sample_values(c.kind);
    const std::string chinese = render(notice, false);
    const std::string english = render(notice, true);
    EXPECT_NE(chinese.find(c.chinese), std::string::npos) << chinese;
    EXPECT_NE(english.find(c.english), std::string::npos) << english;
    EXPECT_TRUE(has_chinese(chinese)) << chinese;
    EXPECT_FALSE(has_chinese(english)) << english;
    EXPECT_FALSE(test::has_english_sentence(chinese)) << chinese;
    EXPECT_EQ(log_text(notice), english);
  }
}

// The check above finds the program's English words in a Chinese text and lets names pass.
TEST(Notice, AnEnglishSentenceIsFoundAndANameIsNot) {
  for (const char* words :
       {"qwen region is not selected", "个人 cloned voice, not managed", "The disk is full"})
    EXPECT_TRUE(test::has_english_sentence(words)) << words;
  for (const char* name : {"个人克隆音色不能用于 Velsor 托管服务",
                           "请改用自己的 API key",
                           "OpenAI 服务地址",
                           "HTTP 403，代码 X"})
    EXPECT_FALSE(test::has_english_sentence(name)) << name;
}

TEST(Notice, AKindIsItsRowOfTheTable) {
  const Notice notice(NoticeKind::microphone_retrying, {"speak input unavailable: desk_mic"});
  EXPECT_EQ(render(notice, false), "所选麦克风不可用，正在重试：speak input unavailable: desk_mic");
  EXPECT_EQ(render(notice, true),
            "Selected microphone unavailable, retrying: speak input unavailable: desk_mic");
}

// Row numbers skip ahead where a line of work began its own range: a kind past the skip is still
// its own row, and a number in the skip is no row.
TEST(Notice, AKindPastASkipInTheNumberingIsItsOwnRow) {
  const auto table = runtime_text_table();
  ASSERT_EQ(table.front().number, 1U);
  std::size_t skips = 0;
  for (std::size_t i = 1; i < table.size(); ++i) {
    ASSERT_LT(table[i - 1].number, table[i].number);
    EXPECT_EQ(runtime_text_row(table[i].number), &table[i]);
    if (table[i].number == table[i - 1].number + 1) continue;
    ++skips;
    const std::size_t skipped = table[i - 1].number + 1;
    EXPECT_EQ(runtime_text_row(skipped), nullptr) << skipped;
    EXPECT_TRUE(render(Notice(static_cast<NoticeKind>(skipped)), false).empty());
  }
  EXPECT_GE(skips, 1U);
  EXPECT_EQ(runtime_text_row(0), nullptr);
  EXPECT_EQ(render(Notice(NoticeKind::waiting_for_devices), false), "正在等待音频设备恢复");
  EXPECT_EQ(render(Notice(NoticeKind::listen_no_reply), true),
            "Listen: no answer from the translation service yet");
}

TEST(Notice, ValuesReasonsAndNestedNoticesEachRenderInTheirOwnWay) {
  struct Case {
    const char* name;
    Notice notice;
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      // A value stays as it is, even when it reads like a text of the table.
      {"value",
       Notice(NoticeKind::session_save_failed, {"连接失败"}),
       "保存会话失败：连接失败",
       "Could not save session: 连接失败"},
      // A reason is shown through the table.
      {"reason",
       Notice(NoticeKind::session_save_failed, {Reason{"连接失败"}}),
       "保存会话失败：连接失败",
       "Could not save session: Connection failed"},
      {"nested",
       Notice(NoticeKind::speaking_failure, {Notice(NoticeKind::session_limit)}),
       "我说：本次翻译已达到时长上限，请重新开始",
       "Speaking: This session reached its duration limit. Please start again."},
      {"missing value",
       Notice(NoticeKind::session_save_failed),
       "保存会话失败：",
       "Could not save session: "},
      {"none", Notice(), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.notice, false), c.chinese);
    EXPECT_EQ(render(c.notice, true), c.english);
  }
}

TEST(Notice, StructuralKindsJoinLinesAndPassTextsOn) {
  const Notice lines = notice_lines(
      {Notice(NoticeKind::speak_recovered), Notice(), Notice(NoticeKind::listen_waiting)});
  EXPECT_EQ(render(lines, false), "我说已恢复\n我听准备失败，等待另一方向就绪");
  EXPECT_EQ(render(lines, true),
            "Speak recovered\nListen unavailable; waiting for the other direction");
  EXPECT_TRUE(notice_lines({Notice(), Notice()}).empty());

  EXPECT_EQ(render(reason_notice("连接失败"), true), "Connection failed");
  EXPECT_EQ(render(reason_notice("device busy"), false), "device busy");
  EXPECT_TRUE(reason_notice("").empty());
  EXPECT_EQ(render(verbatim_notice("连接失败"), true), "连接失败");
  EXPECT_TRUE(verbatim_notice("").empty());
}

TEST(Notice, ARowThatStatesAFactOfWindowsShowsItsCounterpartOnLinux) {
  const Notice notice(NoticeKind::audio_setup_unavailable, {"x"});
  if (platform::kBuildPlatform == platform::BuildPlatform::windows) {
    EXPECT_EQ(render(notice, false), "Windows 虚拟声卡配置不可用：x");
    EXPECT_EQ(render(notice, true), "Windows virtual audio configuration unavailable: x");
    return;
  }
  EXPECT_EQ(render(notice, false), "PulseAudio 虚拟声卡配置不可用：x");
  EXPECT_EQ(render(notice, true), "PulseAudio virtual device configuration unavailable: x");
}

}  // namespace
}  // namespace velsor::texts
