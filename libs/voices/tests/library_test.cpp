/*
 * Checks how saved cloned voices are worded, stored, selected and listed, using in-memory settings
 * instead of a live voice service. Query answers go through apply_query_result and selections
 * through select_saved_clone; both change a VoiceData in place and write it through a FakeSave,
 * which can be told to fail and records what it was given. The row and label tests then read such
 * settings back through saved_voice_rows and selected_clone_labels. Tests share no state: each
 * builds its own settings, and table-driven ones that change settings rebuild them for every case.
 */
#include <gtest/gtest.h>

#include "velsor/providers/qwen_session.hpp"
#include "velsor/voices/creation_form.hpp"
#include "velsor/voices/library.hpp"
#include "voices_fixture.hpp"

namespace velsor::voices::testing {
namespace {

using S = DoubaoVoiceState;
namespace qs = query_status;

// Every status and refusal the voice manager shows, in both languages: each is its own notice,
// never a text of the library read back.
TEST(VoiceLibrary, EveryStatusReadsInBothLanguages) {
  struct Case {
    // Holds a CloneRefusal as well as the qs alternatives, so refusals and query outcomes can
    // share one table.
    VoiceQueryStatus status;
    std::string zh;
    std::string en;
  };
  // The HTTP code is optional: 401 with "AuthFailed" shows both, while 500 without a code drops
  // the whole ", code ..." part. The flag in NetworkFailure picks the timeout wording when true.
  // The text inside WorkerFailure is not shown to the user; the notice gives general advice
  // instead.
  const std::vector<Case> cases = {
      {qs::Idle{}, "", ""},
      {qs::NoApiKey{},
       "请先在翻译设置中配置这个服务的 API key。",
       "Configure this service's API key in translation settings first."},
      {qs::HttpFailure{401, "AuthFailed"},
       "音色查询失败（HTTP 401, code AuthFailed）。",
       "Voice query failed (HTTP 401, code AuthFailed)."},
      {qs::HttpFailure{500, std::nullopt},
       "音色查询失败（HTTP 500）。",
       "Voice query failed (HTTP 500)."},
      {qs::NetworkFailure{true},
       "音色查询超时，请检查网络连接后重试。",
       "The voice query timed out. Check your connection and try again."},
      {qs::NetworkFailure{false},
       "无法连接音色服务，请检查网络连接。",
       "Could not connect to the voice service. Check your connection."},
      {qs::InvalidMetadata{},
       "音色服务返回的元数据无效，请重新查询状态。",
       "The voice service returned invalid metadata. Check its status again."},
      {qs::NotStarted{}, "无法启动音色查询，请重试", "Could not start the voice query. Try again."},
      {qs::WorkerFailure{"invalid doubao clone slot id"},
       "请检查音色 ID，以及翻译设置中的 API key 和业务空间。",
       "Check the voice ID, API key and workspace in translation settings."},
      {qs::AnswerUnusable{},
       "返回的音色元数据无效，请重新查询状态。",
       "The returned voice metadata is invalid. Check its status again."},
      {CloneRefusal::Translating,
       "翻译中不能更改音色，请先停止翻译",
       "Stop translation before changing voices."},
      {CloneRefusal::Unavailable,
       "已保存的音色不可用，请重新选择",
       "The saved voice is unavailable. Select another voice."},
      {CloneRefusal::ScopeMismatch,
       "音色的模型、地域或业务空间与当前配置不一致",
       "The voice model, region or workspace does not match your translation settings."},
      {CloneRefusal::SaveFailed,
       "音色设置保存失败，请重试",
       "Could not save voice settings. Try again."},
      {CloneRefusal::NeedsConfirmation,
       "请确认后付费音色的首次使用费用",
       "Confirm the first-use cost for this postpaid voice."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    // The second argument of render picks the language: false gives Chinese, true gives English.
    EXPECT_EQ(texts::render(query_status_notice(c.status), false), c.zh);
    EXPECT_EQ(texts::render(query_status_notice(c.status), true), c.en);
  }
}

// The voice settings page words a refusal as its own notice line does.
TEST(VoiceLibrary, TheSettingsPageWordsARefusalInBothLanguages) {
  struct Case {
    CloneRefusal refusal;
    std::string zh;
    std::string en;
  };
  // The Chinese texts equal those of the query notices, but the English ones differ for every
  // refusal except NeedsConfirmation, for example "Stop translation before changing voices"
  // without its full stop. A change to the English wording in one table therefore doesn't carry
  // over to the other.
  const Case cases[] = {
      {CloneRefusal::Translating,
       "翻译中不能更改音色，请先停止翻译",
       "Stop translation before changing voices"},
      {CloneRefusal::Unavailable,
       "已保存的音色不可用，请重新选择",
       "The saved voice is unavailable; choose another voice"},
      {CloneRefusal::ScopeMismatch,
       "音色的模型、地域或业务空间与当前配置不一致",
       "The voice model, region or workspace does not match the current configuration."},
      {CloneRefusal::SaveFailed,
       "音色设置保存失败，请重试",
       "Couldn't save the voice setting; try again"},
      {CloneRefusal::NeedsConfirmation,
       "请确认后付费音色的首次使用费用",
       "Confirm the first-use cost for this postpaid voice."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(texts::render(refusal_notice(c.refusal), false), c.zh);
    EXPECT_EQ(texts::render(refusal_notice(c.refusal), true), c.en);
  }
}

// A client that could not be made ran no query; a refusal of the query's own values did.
TEST(VoiceLibrary, AClientThatCannotStartIsAQueryThatDidNotStart) {
  EXPECT_EQ(status_from_error(providers::VoiceEnrollmentError::client_unavailable()),
            VoiceQueryStatus(qs::NotStarted{}));
  // The refusal's problem becomes the text carried by WorkerFailure, so this comparison also pins
  // that string.
  EXPECT_EQ(status_from_error(providers::VoiceEnrollmentError::refused(
                providers::VoiceEnrollmentError::Problem::invalid_doubao_slot)),
            VoiceQueryStatus(qs::WorkerFailure{"invalid doubao clone slot id"}));
}

// Applies one answer to settings that start without saved voices. A test may fill settings or set
// save.fail before calling apply, and afterwards inspect both members.
struct ApplyFixture {
  VoiceData settings;
  FakeSave save;
  Result<QueryApplied, VoiceQueryStatus> apply(const DoubaoSpeakerStatus& answer) {
    return apply_query_result(settings, answer, save.fn());
  }
};

TEST(VoiceLibrary, UsableAnswerIsStoredUnderTheSlotsId) {
  ApplyFixture f;
  auto r = f.apply(doubao_answer("S_prepaid01", S::Ready));
  ASSERT_TRUE(r);
  // The state in the result is a number for the outcome: 1 here means a usable voice was stored.
  // The tests below pin 2 for not found, 3 for training, 4 for failed and 5 for ready but without
  // a model.
  EXPECT_EQ(r->state, 1);
  // Asserted rather than expected, because the lines below index the first element.
  ASSERT_EQ(f.settings.doubao_clones.size(), 1u);
  EXPECT_EQ(f.settings.doubao_clones[0].name, "S_prepaid01");
  // A newly stored voice starts without approval; an answer from the service never stands in for
  // the user's confirmation here.
  EXPECT_FALSE(f.settings.doubao_clones[0].usage_approved);
}

TEST(VoiceLibrary, AnswerMovingAVoiceToAnotherSlotClearsItsApproval) {
  ApplyFixture f;
  const DoubaoVoiceSlot old_slot = DoubaoPostpaidSlot{"OldSlot0001"};
  // Saved under the same speaker id as the answer but in a different, postpaid slot, and already
  // approved. The match is made on the speaker, so the entry is updated instead of a second one
  // being added: the user's name "Named" stays, the state moves from Ready to Active, and the
  // approval given for the old slot is dropped.
  f.settings.doubao_clones.push_back(
      {"Named", {old_slot, "S_prepaid01", S::Ready, 5, std::nullopt}, true});
  ASSERT_TRUE(f.apply(doubao_answer("S_prepaid01", S::Active)));
  ASSERT_EQ(f.settings.doubao_clones.size(), 1u);
  EXPECT_EQ(f.settings.doubao_clones[0].name, "Named");
  EXPECT_FALSE(f.settings.doubao_clones[0].usage_approved);
  EXPECT_EQ(f.settings.doubao_clones[0].voice.state, S::Active);
}

TEST(VoiceLibrary, AnswersWithoutAUsableVoice) {
  struct Case {
    S state;
    int expected;
  };
  for (const auto& c : std::vector<Case>{{S::NotFound, 2}, {S::Training, 3}, {S::Failed, 4}}) {
    ApplyFixture f;
    // A voice that was ready before the query, so the test can show that an answer without a
    // usable voice removes it.
    f.settings.doubao_clones.push_back(
        {"x", {DoubaoPrepaidSlot{"S_prepaid01"}, "S_prepaid01", S::Ready, 5, {}}, false});
    // A creation receipt for the same slot, with its outcome still unknown, shows what each answer
    // does to a pending creation.
    auto receipt = *new_receipt(doubao_target(), "n");
    receipt.outcome = OutcomeUnknown{};
    receipt.account_changed = true;
    f.settings.voice_creations.push_back(receipt);
    auto r = f.apply(doubao_answer("S_prepaid01", c.state, std::nullopt));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, c.expected);
    EXPECT_TRUE(f.settings.doubao_clones.empty());
    const auto& stored = f.settings.voice_creations[0];
    // NotFound leaves the receipt as it was, still unknown and with account_changed set. Training
    // and Failed do tell what became of the creation, so they are recorded as its outcome and
    // clear the flag.
    if (c.state == S::NotFound) {
      EXPECT_TRUE(std::holds_alternative<OutcomeUnknown>(stored.outcome));
      EXPECT_TRUE(stored.account_changed);
    } else {
      EXPECT_EQ(std::get<OutcomeDoubao>(stored.outcome).metadata.state, c.state);
      EXPECT_FALSE(stored.account_changed);
    }
  }
  ApplyFixture ready_without_model;
  // Ready alone isn't enough: without the last value the answer gives state 5 and no voice is
  // stored.
  auto r = ready_without_model.apply(doubao_answer("S_prepaid01", S::Ready, std::nullopt));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, 5);
  EXPECT_EQ(ready_without_model.save.saves, 0);  // nothing changed, nothing to save
}

TEST(VoiceLibrary, FailedSaveLeavesTheSettings) {
  ApplyFixture f;
  f.save.fail = true;
  EXPECT_EQ(f.apply(doubao_answer("S_prepaid01", S::Ready)).error(),
            VoiceQueryStatus(CloneRefusal::SaveFailed));
  // The new voice must not stay in memory when it couldn't be written, or the running settings
  // would differ from the saved ones.
  EXPECT_TRUE(f.settings.doubao_clones.empty());
}

// The voices a selection may be asked for: two Qwen voices (one of another region than the
// configured Beijing), and Doubao voices in each state the library tells apart; Qwen clones the
// speaker in real time until a saved voice of its own is chosen.
VoiceData selectable_voices() {
  VoiceData settings;
  // Starts true so that a granted Qwen selection has something to switch off and a Doubao one
  // something to leave alone.
  settings.qwen_realtime_clone = true;
  settings.qwen_clones.push_back({"One", qwen_voice("v1")});
  settings.qwen_clones.push_back({"Intl", qwen_voice("intl", {QwenRegion::intl, ""})});
  // Uses one id as the name, slot and speaker, so a case can select the voice by that same id.
  const auto prepaid = [](std::string id, S state = S::Ready) {
    return SavedDoubaoVoice{id, {DoubaoPrepaidSlot{id}, id, state, 5, {}}, false};
  };
  // Order matters: the postpaid voice must stay at index 1, where the selection tests look for it.
  settings.doubao_clones = {
      prepaid("S_prepaid01"),
      {"Post",
       {DoubaoPostpaidSlot{std::string(kPostpaidName)}, "S_post01", S::Ready, 5, {}},
       false},
      prepaid("S_training1", S::Training),
      prepaid("S_unsettled"),
      prepaid("S_settled01"),
  };
  // Both voices are Ready and differ only in their receipts. The one with no outcome yet blocks
  // its slot, while the rejected one no longer does.
  auto unsettled = *new_receipt(doubao_target("S_unsettled"), "n");
  auto settled = *new_receipt(doubao_target("S_settled01"), "n");
  settled.outcome = OutcomeRejected{};
  settings.voice_creations = {unsettled, settled};
  return settings;
}

// Each refusal of a selection, and what a granted one stores: the chosen voice of its service
// (a Qwen one ending Qwen's real-time cloning, a Doubao one leaving Qwen's mode as it was) and,
// for a postpaid Doubao voice confirmed by the user, its approval. A refused selection saves
// nothing.
TEST(VoiceLibrary, SelectingASavedVoice) {
  using R = CloneRefusal;
  struct Case {
    std::string name;
    // Holds the voice id, whether the choice comes from the Doubao page, and whether the user
    // confirmed the cost.
    CloneChoice choice;
    bool translating;
    bool save_fails;
    // Empty when the selection is granted.
    std::optional<CloneRefusal> expected;
  };
  // An id is looked up only among the voices of the page it comes from, so "v1" is Unavailable on
  // the Doubao page although it is saved. Confirmation doesn't override a running translation: the
  // confirmed postpaid voice is still refused with Translating.
  const std::vector<Case> cases = {
      {"qwen", {"v1", false, false}, false, false, std::nullopt},
      {"qwen while translating", {"v1", false, false}, true, false, R::Translating},
      {"qwen id on the doubao page", {"v1", true, false}, false, false, R::Unavailable},
      {"unknown qwen voice", {"gone", false, false}, false, false, R::Unavailable},
      {"qwen of another region", {"intl", false, false}, false, false, R::ScopeMismatch},
      {"qwen save fails", {"v1", false, false}, false, true, R::SaveFailed},
      {"prepaid doubao", {"S_prepaid01", true, false}, false, false, std::nullopt},
      {"doubao id on the qwen page", {"S_prepaid01", false, false}, false, false, R::Unavailable},
      {"doubao while translating", {"S_prepaid01", true, false}, true, false, R::Translating},
      {"postpaid unconfirmed", {"S_post01", true, false}, false, false, R::NeedsConfirmation},
      {"postpaid confirmed", {"S_post01", true, true}, false, false, std::nullopt},
      {"postpaid confirmed while translating",
       {"S_post01", true, true},
       true,
       false,
       R::Translating},
      {"postpaid confirmed, save fails", {"S_post01", true, true}, false, true, R::SaveFailed},
      {"doubao still training", {"S_training1", true, false}, false, false, R::Unavailable},
      {"doubao slot with an unsettled creation",
       {"S_unsettled", true, false},
       false,
       false,
       R::Unavailable},
      {"doubao slot with a settled creation",
       {"S_settled01", true, false},
       false,
       false,
       std::nullopt},
      {"unknown doubao voice", {"S_gone", true, true}, false, false, R::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceData settings = selectable_voices();
    const VoiceData before = settings;
    FakeSave save;
    save.fail = c.save_fails;
    auto r = select_saved_clone(settings, {}, c.choice, c.translating, save.fn());
    // Turns success into an empty optional, so one comparison checks both that a case is granted
    // or refused and which refusal it gets.
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.expected);
    if (!r) {
      EXPECT_EQ(settings, before);
      // Cases with a failing save come through here too, so saves counts only writes that
      // succeeded.
      EXPECT_EQ(save.saves, 0);
      continue;
    }
    const std::string id(c.choice.voice_id);
    // Built from the earlier settings plus the permitted changes and compared as a whole, so a
    // change to any other compared field fails the case.
    VoiceData expected = before;
    (c.choice.doubao_page ? expected.selected_doubao_clone : expected.selected_qwen_clone) = id;
    if (!c.choice.doubao_page) expected.qwen_realtime_clone = false;
    // Index 1 is the postpaid voice, the only one granted with confirmation in this table. Another
    // granted, confirmed case would need its own index here.
    if (c.choice.confirmed) expected.doubao_clones[1].usage_approved = true;
    EXPECT_EQ(settings, expected);
    // What was written must match what is in memory, approval included.
    EXPECT_EQ(save.last, expected);
  }
}

// Once approved, a postpaid voice is chosen again without asking, and is no longer marked.
TEST(VoiceLibrary, AnApprovedPostpaidVoiceIsNotAskedForAgain) {
  VoiceData settings = selectable_voices();
  FakeSave save;
  ASSERT_TRUE(select_saved_clone(settings, {}, {"S_post01", true, true}, false, save.fn()));
  // Moves the selection away first, so the next call is a real new choice that relies on the
  // stored approval, with confirmed set to false.
  ASSERT_TRUE(select_saved_clone(settings, {}, {"S_prepaid01", true, false}, false, save.fn()));
  EXPECT_TRUE(select_saved_clone(settings, {}, {"S_post01", true, false}, false, save.fn()));
  EXPECT_EQ(settings.selected_doubao_clone, "S_post01");
  const auto rows = saved_voice_rows(settings, {}, true).rows;
  EXPECT_FALSE(rows[1].needs_confirmation);
  EXPECT_TRUE(rows[1].selected);
}

TEST(VoiceLibrary, RowsAndLabels) {
  VoiceData settings;
  settings.qwen_region = "intl";
  settings.qwen_clones.push_back({"Beijing voice", qwen_voice("v1")});
  settings.qwen_clones.push_back({"Intl voice", qwen_voice("v2", {QwenRegion::intl, ""})});
  settings.selected_qwen_clone = "v2";
  providers::ProviderCredentials keys;
  // Only the Qwen key is set, so key_present is true for the Qwen page and false for the Doubao
  // page below.
  keys.dashscope = "k";
  const auto qwen = saved_voice_rows(settings, keys, false);
  EXPECT_TRUE(qwen.key_present);
  ASSERT_EQ(qwen.rows.size(), 2u);
  // A voice from another region than the configured one is still listed, but with all its flags
  // off. Its label joins the voice id and a time, while the user's name for it is kept separately.
  EXPECT_EQ(
      qwen.rows[0],
      (SavedVoiceRow{"v1 · 2026-12-18 10:00:00", "v1", "Beijing voice", false, false, false}));
  EXPECT_TRUE(qwen.rows[1].usable);
  EXPECT_TRUE(qwen.rows[1].selected);

  const DoubaoVoiceSlot postpaid = DoubaoPostpaidSlot{std::string(kPostpaidName)};
  settings.doubao_clones.push_back({"Post", {postpaid, "S_spk", S::Ready, 5, {}}, false});
  const auto doubao = saved_voice_rows(settings, keys, true);
  EXPECT_FALSE(doubao.key_present);
  ASSERT_EQ(doubao.rows.size(), 1u);
  // Needing confirmation and being usable are independent: the row can be chosen, but choosing it
  // has to ask first.
  EXPECT_TRUE(doubao.rows[0].needs_confirmation);
  EXPECT_TRUE(doubao.rows[0].usable);
  // A receipt for the slot keeps the voice from being used until it is resolved.
  settings.voice_creations.push_back(*new_receipt(DoubaoCreationTarget{postpaid}, "n"));
  EXPECT_FALSE(saved_voice_rows(settings, keys, true).rows[0].usable);
  settings.voice_creations.back().outcome = OutcomeRejected{};
  EXPECT_TRUE(saved_voice_rows(settings, keys, true).rows[0].usable);

  // Chosen but awaiting its confirmation again: the row asks instead of showing it in use.
  settings.selected_doubao_clone = "S_spk";
  EXPECT_FALSE(saved_voice_rows(settings, keys, true).rows[0].selected);
  settings.doubao_clones[0].usage_approved = true;
  EXPECT_TRUE(saved_voice_rows(settings, keys, true).rows[0].selected);
  // Clears the choice so that the first label check sees a service with no voice selected, which
  // gives an empty label.
  settings.selected_doubao_clone.clear();

  EXPECT_EQ(selected_clone_labels(settings, false), (SelectedLabels{"Intl voice", ""}));
  // An id that matches no saved voice gives the notice text rather than an empty label, so a lost
  // voice can be told from no choice at all.
  settings.selected_qwen_clone = "deleted";
  settings.selected_doubao_clone = "S_spk";
  EXPECT_EQ(selected_clone_labels(settings, true),
            (SelectedLabels{"The saved voice is unavailable. Select another voice.", "Post"}));
}

TEST(VoiceLibrary, WorkspaceConfiguredAsItsUrlIsTheWorkspace) {
  VoiceData settings;
  settings.qwen_clones.push_back({"Mine", qwen_voice("v1", beijing("ws-7"))});
  providers::ProviderCredentials keys;
  // The scheme, the host suffix and the trailing slash are all stripped, leaving "ws-7", the scope
  // the saved voice carries. Without that, the voice would count as belonging to another
  // workspace.
  keys.qwen_workspace_id =
      "https://ws-7" + std::string(providers::qwen::kBeijingWorkspaceSuffix) + "/";
  EXPECT_EQ(configured_qwen_scope(settings, keys), beijing("ws-7"));
  EXPECT_TRUE(saved_voice_rows(settings, keys, false).rows[0].usable);
  // The creation form names the same scope, so what it creates is listed as usable.
  CreationForm form;
  EXPECT_EQ(*creation_target_from_form(form, settings, keys),
            qwen_target(form.voice_name, beijing("ws-7")));
  // A value that isn't a valid workspace name must not match the saved voice: the row stays listed
  // but can't be used.
  keys.qwen_workspace_id = "Not A Workspace";
  EXPECT_FALSE(saved_voice_rows(settings, keys, false).rows[0].usable);
}

}  // namespace
}  // namespace velsor::voices::testing
