/*
 * Drives resolve_provider_voice with settings built in memory and checks both the voice it picks
 * and the refusal it returns. The Qwen and Doubao tests share one pattern: a base settings value
 * is filled once, and each row of a table copies it, changes the selection and resolves again.
 * Refusals are compared by their full English and Chinese wording, so a changed text in the notice
 * table fails here too. Two smaller checks show that one provider's saved choices do not leak into
 * a run of another.
 */
#include <gtest/gtest.h>

#include "velsor/run_voice/run_voice.hpp"
#include "velsor/test/saved_voices.hpp"

namespace velsor::run_voice {
namespace {

using test::saved;
using test::voices;

TEST(ProviderVoice, QwenResolutionAndItsRefusals) {
  // Nothing is selected yet, so the first resolution below takes the system voice and returns
  // before any saved voice or workspace is looked at.
  app::Settings s = voices("Ethan", false);
  s.qwen_clones = {saved("A", "voice-a", app::QwenRegion::intl, "ws-1"),
                   saved("B", "voice-b", app::QwenRegion::beijing)};
  s.qwen_region = "intl";

  auto system =
      resolve_provider_voice(provider_wire::ProviderKind::QwenLiveTranslate, s, std::nullopt);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->qwen_voice, "Ethan");
  EXPECT_FALSE(system->qwen_beijing);
  EXPECT_FALSE(system->qwen_clone);

  struct Case {
    const char* name;
    // Compared exactly with "intl": "INTL" counts as Beijing, so voice-a, saved for intl, is
    // refused although its workspace ws-1 matches.
    std::string region;
    // Checked before the saved voice is looked up, so true together with any selection is refused.
    bool realtime;
    std::string selected;
    // None reaches the check as an empty workspace, which voice-b, saved without one, accepts.
    std::optional<std::string_view> workspace;
    std::string error;  // empty: resolves with the saved voice
    std::string chinese;
  } cases[] = {
      {"saved voice in its workspace", "intl", false, "voice-a", "ws-1", "", ""},
      {"both modes",
       "intl",
       true,
       "voice-a",
       "ws-1",
       "Qwen's real-time cloned voice and a saved cloned voice cannot be used together",
       "千问的实时克隆音色与已保存的克隆音色不能同时使用"},
      {"missing saved voice",
       "intl",
       false,
       "voice-z",
       "ws-1",
       "The saved Qwen cloned voice is missing; choose a voice in audio settings",
       "已保存的千问克隆音色不存在，请在音频设置中选择音色"},
      {"other workspace",
       "intl",
       false,
       "voice-a",
       "ws-2",
       "The Qwen cloned voice's region or workspace does not match the current configuration",
       "千问克隆音色的地域或业务空间与当前配置不一致"},
      {"region other than intl is Beijing",
       "INTL",
       false,
       "voice-a",
       "ws-1",
       "The Qwen cloned voice's region or workspace does not match the current configuration",
       "千问克隆音色的地域或业务空间与当前配置不一致"},
      {"Beijing voice without workspace", "beijing", false, "voice-b", std::nullopt, "", ""},
      {"bad configured workspace",
       "beijing",
       false,
       "voice-b",
       "Bad_WS",
       "The Qwen workspace ID is invalid",
       "千问业务空间 ID 无效"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so one row's region or selection cannot carry over to the next.
    app::Settings t = s;
    t.qwen_region = c.region;
    t.qwen_realtime_clone = c.realtime;
    t.selected_qwen_clone = c.selected;
    auto voice =
        resolve_provider_voice(provider_wire::ProviderKind::QwenLiveTranslate, t, c.workspace);
    if (c.error.empty()) {
      ASSERT_TRUE(voice) << c.name << ": " << voice.error().text();
      ASSERT_TRUE(voice->qwen_clone) << c.name;
      EXPECT_EQ(voice->qwen_clone->voice_id, c.selected) << c.name;
    } else {
      ASSERT_FALSE(voice) << c.name;
      // Every refusal is a notice, which a Chinese window reads in Chinese and the log in
      // English.
      EXPECT_EQ(texts::render(voice.error().notice(), true), c.error) << c.name;
      // The flag of render() picks the language: true gives English, false Chinese.
      EXPECT_EQ(texts::render(voice.error().notice(), false), c.chinese) << c.name;
      EXPECT_EQ(voice.error().text(), c.error) << c.name;
    }
  }
  // `s` still holds Qwen voices, yet the result must equal a default ProviderVoice in every field:
  // this provider returns before any voice setting is read.
  EXPECT_EQ(
      resolve_provider_voice(provider_wire::ProviderKind::OpenAiTranslate, s, std::nullopt).value(),
      ProviderVoice{});
}

// Both voices are found by their id, so these refusals come from the session's own check and not
// from the lookup. "Tina" is a system voice name and cannot serve as a clone's id.
TEST(ProviderVoice, SavedVoiceChecksRefuseBadIdsAndModels) {
  app::Settings s = voices("Tina", false, "Tina");
  s.qwen_clones = {saved("built-in name", "Tina"), saved("model", "voice-m")};
  // Index 1 is "voice-m"; its id stays good, so only the model can be refused.
  s.qwen_clones[1].voice.target_model = "other-model";
  EXPECT_EQ(resolve_provider_voice(provider_wire::ProviderKind::QwenLiveTranslate, s, std::nullopt)
                .error()
                .text(),
            "The Qwen cloned voice ID is invalid");
  s.selected_qwen_clone = "voice-m";
  EXPECT_EQ(resolve_provider_voice(provider_wire::ProviderKind::QwenLiveTranslate, s, std::nullopt)
                .error()
                .text(),
            "The Qwen cloned voice was not made for the live translation model");
}

// A chosen saved Doubao clone speaks in place of the built-in voice; one that is gone or still
// awaits its first-use confirmation stops the run, named in both languages.
TEST(ProviderVoice, DoubaoResolutionAndItsRefusals) {
  using S = app::DoubaoVoiceState;
  app::Settings s;
  s.doubao_voice = std::string(kDoubaoVoiceVv);
  // Ready and unconfirmed like the postpaid voice below; only the kind of slot differs, and this
  // one resolves without a confirmation.
  const app::DoubaoClonedVoice prepaid{
      app::DoubaoPrepaidSlot{"S_prepaid01"}, "S_prepaid01", S::Ready, 5, {}};
  // The slot's id and the speaker id differ; a selection names the speaker id, "S_post01".
  const app::DoubaoClonedVoice postpaid{
      app::DoubaoPostpaidSlot{"MyVoiceSlot01"}, "S_post01", S::Ready, 5, {}};
  // The last field tells whether the first use was confirmed. S_post01 and S_post02 are both Ready
  // and postpaid, so that field alone decides which of them is refused.
  s.doubao_clones = {
      {"Prepaid", prepaid, false},
      {"Unconfirmed", postpaid, false},
      {"Confirmed", {app::DoubaoPostpaidSlot{"MyVoiceSlot02"}, "S_post02", S::Ready, 5, {}}, true},
      {"Active", {app::DoubaoPostpaidSlot{"MyVoiceSlot03"}, "S_post03", S::Active, 5, {}}, false}};
  struct Case {
    std::string selected;
    std::optional<std::string> clone;    // the speaker id the run uses
    // Set only when no clone is selected: `s` names a built-in speaker throughout, and a chosen
    // clone must leave this empty.
    std::optional<std::string> speaker;  // the built-in speaker
    std::string error;
    std::string chinese;
  } cases[] = {
      {"", std::nullopt, std::string(kDoubaoVoiceVv), "", ""},
      {"S_prepaid01", "S_prepaid01", std::nullopt, "", ""},
      {"S_post02", "S_post02", std::nullopt, "", ""},
      // Only a postpaid voice that is Ready asks first; an active one is already in use.
      {"S_post03", "S_post03", std::nullopt, "", ""},
      {"S_post01",
       std::nullopt,
       std::nullopt,
       "Confirm the first-use cost for this postpaid voice.",
       "请确认后付费音色的首次使用费用"},
      {"S_gone",
       std::nullopt,
       std::nullopt,
       "The saved Doubao cloned voice is missing; choose a voice in audio settings",
       "已保存的豆包克隆音色不存在，请在音频设置中选择音色"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    app::Settings t = s;
    t.selected_doubao_clone = c.selected;
    auto voice = resolve_provider_voice(provider_wire::ProviderKind::DoubaoAst, t, std::nullopt);
    if (!c.error.empty()) {
      ASSERT_FALSE(voice);
      EXPECT_EQ(texts::render(voice.error().notice(), true), c.error);
      EXPECT_EQ(texts::render(voice.error().notice(), false), c.chinese);
      // A refused result holds no voice, so the checks below must not read it.
      continue;
    }
    ASSERT_TRUE(voice) << voice.error().text();
    EXPECT_EQ(voice->doubao_speaker, c.speaker);
    // Turns the optional clone into an optional id, so a clone that should be absent is compared
    // as well as one that should be present.
    EXPECT_EQ(voice->doubao_clone ? std::optional(voice->doubao_clone->speaker_id) : std::nullopt,
              c.clone);
  }
  // A chosen clone belongs to the Doubao run only.
  s.selected_doubao_clone = "S_prepaid01";
  // The same selection resolves to a clone in the Doubao table above; under Qwen it must be
  // ignored without a refusal.
  EXPECT_FALSE(
      resolve_provider_voice(provider_wire::ProviderKind::QwenLiveTranslate, s, std::nullopt)
          ->doubao_clone);
}

}  // namespace
}  // namespace velsor::run_voice
