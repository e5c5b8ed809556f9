/*
 * Checks the path from a filled-in voice form to the input of a creation job, without a network.
 * Small builders supply a form, credentials and receipts, and the tests then change what they
 * need, mostly from tables of cases. Targets, receipt status, single fields and the preview text
 * are checked through their own functions. The rest goes through prepare_creation, which
 * validates, adds a receipt to the settings, saves them and only then returns the job input. A
 * refusal must leave the settings and the count of saves as they were, so those tests compare
 * snapshots as well as codes.
 */
#include <gtest/gtest.h>

#include "velsor/voices/creation_form.hpp"
#include "voices_fixture.hpp"

namespace velsor::voices::testing {
namespace {

using S = DoubaoVoiceState;
namespace code = creation_code;

// Both providers get a key, but no workspace is set here; a test that needs one adds it to its own
// copy.
providers::ProviderCredentials keys() {
  providers::ProviderCredentials k;
  k.dashscope = std::string(kKey);
  k.doubao = std::string(kKey);
  return k;
}

// The spaces round the display name let later tests see it trimmed: the receipt's name is expected
// to be "My voice".
CreationForm qwen_form() {
  CreationForm f;
  f.display_name = "  My voice  ";
  return f;
}

// Starts from the Qwen form, so the padded display name carries over. A case that assigns this to
// its form replaces every field, so it has to do that before it sets a bad slot or preview text.
CreationForm doubao_form() {
  CreationForm f = qwen_form();
  f.doubao_tab = true;
  f.use_existing_slot = false;
  f.voice_name = "S_prepaid01";
  return f;
}

// The outcome is overwritten after new_receipt has built the receipt, so a test can begin at any
// stage of an attempt. The fixed name "n" differs from the "My voice" of the forms, which tells a
// seeded receipt from one that prepare_creation added.
CreationReceipt receipt_with(CreationTarget target, CreationOutcome outcome) {
  auto r = *new_receipt(std::move(target), "n");
  r.outcome = std::move(outcome);
  return r;
}

TEST(CreationForm, TargetFromTheForm) {
  VoiceData settings;
  settings.qwen_region = "INTL";  // only "intl" exactly means international
  auto k = keys();
  k.qwen_workspace_id = "ws-7";
  auto form = qwen_form();
  // Outer spaces go, while case and underscore stay: "  Voice_2 " must give the target "Voice_2".
  form.voice_name = "  Voice_2 ";
  EXPECT_EQ(*creation_target_from_form(form, settings, k), qwen_target("Voice_2", beijing("ws-7")));
  // Workspace and name are both bad from here on. The workspace code is expected, so a workspace
  // problem takes precedence over a bad name.
  form.workspace_problem = 1;
  form.voice_name = "bad-name";
  EXPECT_EQ(creation_target_from_form(form, settings, k).error(), code::kWorkspaceInvalid);
  auto doubao = doubao_form();
  doubao.use_existing_slot = true;
  doubao.voice_name = std::string(kPostpaidName);
  doubao.workspace_problem = 1;  // a Qwen setting; not Doubao's concern
  EXPECT_EQ(*creation_target_from_form(doubao, settings, k),
            CreationTarget{DoubaoCreationTarget{DoubaoPostpaidSlot{std::string(kPostpaidName)}}});
}

// Each problem of a target has its own code, whatever words its failure carries.
TEST(CreationForm, AnUnusableTargetGivesItsProblemsCode) {
  VoiceData settings;
  auto k = keys();
  k.qwen_workspace_id = "ws-7";
  struct Case {
    const char* name;
    CreationForm form;
    std::optional<std::string> workspace;
    std::uint32_t code;
  };
  auto bad_qwen_name = qwen_form();
  bad_qwen_name.voice_name = "bad-name";
  auto bad_slot = doubao_form();
  bad_slot.voice_name = "not a slot";
  const std::vector<Case> cases = {
      {"qwen name", bad_qwen_name, "ws-7", code::kQwenNameInvalid},
      {"qwen workspace", qwen_form(), "not a workspace!", code::kWorkspaceInvalid},
      {"doubao slot", bad_slot, "ws-7", code::kDoubaoSlotInvalid},
  };
  for (const auto& c : cases) {
    auto with_workspace = k;
    with_workspace.qwen_workspace_id = c.workspace;
    auto form = c.form;
    // The workspace case has to fail for its workspace alone, so an empty name is replaced by a
    // good one. The bad names of the other cases are not empty and stay.
    if (form.voice_name.empty()) form.voice_name = "Voice_2";
    const auto target = creation_target_from_form(form, settings, with_workspace);
    ASSERT_FALSE(target.has_value()) << c.name;
    EXPECT_EQ(target.error(), c.code) << c.name;
  }
}

TEST(CreationForm, ReceiptStatusShownForTheTarget) {
  struct Case {
    CreationOutcome outcome;
    bool account_changed;
    CreationStatus expected;
  };
  const std::vector<Case> cases = {
      {OutcomePending{}, false, {0, code::kResultUnknown}},
      {OutcomeUnknown{}, false, {0, code::kResultUnknown}},
      {OutcomeRejected{}, false, {0, code::kNone}},
      {OutcomeQwenReady{qwen_voice("v")}, false, {2, code::kNone}},
      {OutcomeQwenReady{qwen_voice("v")}, true, {0, code::kAccountChanged}},
      {doubao_outcome("s", S::NotFound), false, {5, code::kNone}},
      {doubao_outcome("s", S::Training), false, {3, code::kNone}},
      {doubao_outcome("s", S::Failed), false, {4, code::kNone}},
      {doubao_outcome("s", S::Active, 5u), false, {2, code::kNone}},
      {doubao_outcome("s", S::Ready), false, {0, code::kServiceFailed}},
  };
  for (const auto& c : cases) {
    // Both receipts are for one target, and the status has to come from the later one in the list.
    // Were the older, rejected one used, the training case would give {0, kNone} instead of {3,
    // kNone}.
    auto older = receipt_with(qwen_target(), OutcomeRejected{});
    auto newer = receipt_with(qwen_target(), c.outcome);
    newer.account_changed = c.account_changed;
    EXPECT_EQ(receipt_status({older, newer}, qwen_target()), c.expected);
  }
  EXPECT_EQ(receipt_status({}, qwen_target()), std::nullopt);
}

// One way to make prepare_creation refuse. The callback gets references to all five inputs, in the
// order form, settings, credentials, reference audio, save, and alters only what its case needs.
// Everything it leaves alone is valid, so the expected code can come only from the change.
struct CodeCase {
  std::string what;
  std::function<void(CreationForm&, VoiceData&, providers::ProviderCredentials&,
                     std::shared_ptr<const std::vector<std::uint8_t>>&, FakeSave&)>
      change;
  std::uint32_t expected;
};

TEST(CreationForm, CreateActionCodes) {
  const std::vector<CodeCase> cases = {
      {"blank name",
       [](auto& f, auto&, auto&, auto&, auto&) { f.display_name = "  "; },
       code::kDisplayNameInvalid},
      {"name with a tab",
       [](auto& f, auto&, auto&, auto&, auto&) { f.display_name = "a\tb"; },
       code::kDisplayNameInvalid},
      {"81 characters",
       [](auto& f, auto&, auto&, auto&, auto&) { f.display_name = std::string(81, 'a'); },
       code::kDisplayNameInvalid},
      {"prefix",
       [](auto& f, auto&, auto&, auto&, auto&) { f.voice_name = "a-b"; },
       code::kQwenNameInvalid},
      {"workspace",
       [](auto& f, auto&, auto&, auto&, auto&) { f.workspace_problem = 2; },
       code::kWorkspaceInvalid},
      {"bad workspace id",
       [](auto&, auto&, auto& k, auto&, auto&) { k.qwen_workspace_id = "Not A Workspace"; },
       code::kWorkspaceInvalid},
      {"slot",
       [](auto& f, auto&, auto&, auto&, auto&) {
         f = doubao_form();
         f.voice_name = "bad slot";
       },
       code::kDoubaoSlotInvalid},
      // An attempt still under way, or whose account changed under it, is never looked up; a
      // Doubao slot's unknown attempt is settled by its query.
      {"open receipt",
       [](auto&, auto& s, auto&, auto&, auto&) {
         s.voice_creations.push_back(receipt_with(qwen_target(), OutcomePending{}));
       },
       code::kResultUnknown},
      {"unknown receipt of another account",
       [](auto&, auto& s, auto&, auto&, auto&) {
         auto receipt = receipt_with(qwen_target(), OutcomeUnknown{});
         receipt.account_changed = true;
         s.voice_creations.push_back(receipt);
       },
       code::kResultUnknown},
      {"unknown doubao receipt",
       [](auto& f, auto& s, auto&, auto&, auto&) {
         f = doubao_form();
         s.voice_creations.push_back(receipt_with(doubao_target(), OutcomeUnknown{}));
       },
       code::kResultUnknown},
      {"training receipt",
       [](auto& f, auto& s, auto&, auto&, auto&) {
         f = doubao_form();
         s.voice_creations.push_back(
             receipt_with(doubao_target(), doubao_outcome("S_prepaid01", S::Training)));
       },
       code::kTraining},
      {"no reference", [](auto&, auto&, auto&, auto& r, auto&) { r.reset(); }, code::kNoReference},
      {"no key", [](auto&, auto&, auto& k, auto&, auto&) { k.dashscope = " "; }, code::kNoApiKey},
      {"no doubao key",
       [](auto& f, auto&, auto& k, auto&, auto&) {
         f = doubao_form();
         k.doubao.reset();
       },
       code::kNoApiKey},
      {"reference text",
       [](auto& f, auto&, auto&, auto&, auto&) { f.reference_text = std::string(2001, 'x'); },
       code::kReferenceTextTooLong},
      {"preview text",
       [](auto& f, auto&, auto&, auto&, auto&) {
         f = doubao_form();
         // Trimmed, the text has three characters, one below the minimum of four. Counted with its
         // spaces it would have five and pass.
         f.preview_text = " abc ";
       },
       code::kPreviewTextLength},
      {"all receipts open",
       [](auto&, auto& s, auto&, auto&, auto&) {
         // The receipts are for N0 to N255, and none of these is the form's own target. The
         // refusal is therefore for the number of open receipts, not for an open attempt at the
         // same voice.
         for (int i = 0; i < 256; ++i)
           s.voice_creations.push_back(
               receipt_with(qwen_target("N" + std::to_string(i)), OutcomeUnknown{}));
       },
       code::kTooManyOpenReceipts},
      {"receipt not saved",
       [](auto&, auto&, auto&, auto&, auto& save) { save.fail = true; },
       code::kReceiptNotSaved},
  };
  for (const auto& c : cases) {
    VoiceData settings;
    auto form = qwen_form();
    auto k = keys();
    auto reference = shared_wav();
    FakeSave save;
    c.change(form, settings, k, reference, save);
    // Taken after the change, because some cases seed receipts that would otherwise look like a
    // side effect of the call. In the failed-save case the comparison shows that the new receipt
    // does not stay behind in the settings.
    const VoiceData before = settings;
    auto r = prepare_creation(settings, k, form, reference, save.fn());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, c.expected) << c.what;
    EXPECT_EQ(settings, before) << c.what;
    EXPECT_EQ(save.saves, 0) << c.what;
  }
}

// A field's refusal stands exactly while the create press would refuse the form for it again,
// whatever the other fields hold; no other code is a field's.
TEST(CreationForm, AFieldsRefusalStandsWhileThePressWouldRefuseIt) {
  // The last member says whether the refusal still applies to the changed form. For a code that
  // belongs to no field it is false even where the form would be refused for that very reason, as
  // in the workspace case.
  struct Case {
    std::string what;
    std::function<void(CreationForm&)> change;
    std::uint32_t code;
    bool stands;
  };
  const auto doubao = [](CreationForm& f) { f = doubao_form(); };
  const std::vector<Case> cases = {
      {"blank name", [](auto& f) { f.display_name = "  "; }, code::kDisplayNameInvalid, true},
      {"81 characters",
       [](auto& f) { f.display_name = std::string(81, 'a'); },
       code::kDisplayNameInvalid,
       true},
      {"name mended",
       [](auto& f) { f.display_name = " Evening "; },
       code::kDisplayNameInvalid,
       false},
      {"prefix", [](auto& f) { f.voice_name = "a b"; }, code::kQwenNameInvalid, true},
      {"prefix mended", [](auto& f) { f.voice_name = "a_b"; }, code::kQwenNameInvalid, false},
      {"prefix, workspace refused meanwhile",
       [](auto& f) {
         f.voice_name = "a b";
         f.workspace_problem = 1;
       },
       code::kQwenNameInvalid,
       true},
      {"slot",
       [&](auto& f) {
         doubao(f);
         f.voice_name = "bad slot";
       },
       code::kDoubaoSlotInvalid,
       true},
      {"slot mended", doubao, code::kDoubaoSlotInvalid, false},
      {"reference text",
       [](auto& f) { f.reference_text = std::string(2001, 'x'); },
       code::kReferenceTextTooLong,
       true},
      {"reference text mended",
       [](auto& f) { f.reference_text = std::string(2000, 'x'); },
       code::kReferenceTextTooLong,
       false},
      {"preview",
       [&](auto& f) {
         doubao(f);
         f.preview_text = " abc ";
       },
       code::kPreviewTextLength,
       true},
      {"preview emptied",
       [&](auto& f) {
         doubao(f);
         f.preview_text = " ";
       },
       code::kPreviewTextLength,
       false},
      {"preview on Qwen", [](auto& f) { f.preview_text = "abc"; }, code::kPreviewTextLength, false},
      {"workspace", [](auto& f) { f.workspace_problem = 1; }, code::kWorkspaceInvalid, false},
      {"no reference", [](auto&) {}, code::kNoReference, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VoiceData settings;
    auto form = qwen_form();
    c.change(form);
    EXPECT_EQ(field_refusal_stands(c.code, form, settings, keys()), c.stands);
    // Codes that belong to no field stop here; for them only the false answer above is checked.
    if (!field_refusal(c.code)) continue;
    // The press itself, on a form whose other fields and workspace pass their checks.
    if (c.code != code::kDisplayNameInvalid) form.display_name = "Evening";
    // The workspace is judged before the name. With its problem left in place the press would
    // answer kWorkspaceInvalid, and the "a b" prefix would never be put to the test.
    form.workspace_problem = 0;
    FakeSave save;
    auto pressed = prepare_creation(settings, keys(), form, shared_wav(), save.fn());
    // Holds in both directions: where the refusal no longer stands, the press may succeed or be
    // refused under another code, but not under this one.
    EXPECT_EQ(!pressed && pressed.error().code == c.code, c.stands);
  }
}

TEST(CreationForm, ReceiptThatCannotBeMadeRefusesWithCode2) {
  VoiceData settings;
  const VoiceData before = settings;
  FakeSave save;
  std::vector<std::string> asked;
  // Given as the last argument, this takes the place of the usual receipt maker. It notes each
  // name it is asked for, so the test can tell that it ran once and got the trimmed display name,
  // and then it fails.
  const ReceiptMaker no_attempt_id = [&](const CreationTarget& target, std::string name) {
    asked.push_back(name);
    EXPECT_EQ(target, qwen_target());
    return Result<CreationReceipt>(std::unexpected(std::string("no random source")));
  };
  auto r = prepare_creation(settings, keys(), qwen_form(), shared_wav(), save.fn(), no_attempt_id);
  ASSERT_FALSE(r);
  // The maker's own text, "no random source", is not passed on: the refusal carries the code and
  // an empty second member.
  EXPECT_EQ(r.error(), (CreationRefusal{code::kParametersRefused, std::nullopt}));
  // Every other check passed first; nothing was saved and no job input was handed out.
  EXPECT_EQ(asked, std::vector<std::string>{"My voice"});
  EXPECT_EQ(settings, before);
  EXPECT_EQ(save.saves, 0);
}

TEST(CreationForm, ReceiptIsSavedBeforeTheJobInputIsHandedOut) {
  VoiceData settings;
  // 256 receipts of which one is resolved: it makes room.
  settings.voice_creations.push_back(receipt_with(qwen_target("Old"), OutcomeRejected{}));
  // Together with the rejected receipt this makes 256, the count that is refused when all are
  // open. "Old" gives way to the new receipt, so the size is 256 again and "N0" moves to the
  // front.
  for (int i = 0; i < 255; ++i)
    settings.voice_creations.push_back(
        receipt_with(qwen_target("N" + std::to_string(i)), OutcomeUnknown{}));
  FakeSave save;
  auto form = qwen_form();
  // 2001 characters as typed, 1999 once trimmed. The limit of 2000 applies to the trimmed text,
  // which is also what the job receives.
  form.reference_text = std::string(1999, 'x') + "  ";
  auto r = prepare_creation(settings, keys(), form, shared_wav(), save.fn());
  ASSERT_TRUE(r);
  EXPECT_EQ(save.saves, 1);
  // The saved copy equals the final settings, so it already held the new receipt. A save made
  // before the receipt was added would differ by that entry.
  EXPECT_EQ(save.last, settings);
  ASSERT_EQ(settings.voice_creations.size(), 256u);
  const auto& receipt = settings.voice_creations.back();
  EXPECT_EQ(receipt.attempt_id, r->attempt_id);
  EXPECT_EQ(receipt.name, "My voice");
  EXPECT_EQ(settings.voice_creations.front().target, qwen_target("N0"));
  EXPECT_EQ(r->input.api_key, kKey);
  EXPECT_EQ(r->input.reference_text.size(), 1999u);
  EXPECT_EQ(r->input.target, qwen_target());
}

TEST(CreationForm, PreviewFollowsTheLanguageUntilTheUserEditsIt) {
  using texts::kChineseVoicePreview;
  using texts::kEnglishVoicePreview;
  // The text on show, whether the user has edited it, the language now in use (true for English),
  // and the text that must result. An emptied sample with edited set stays empty, so clearing it
  // does not bring the default back.
  struct Case {
    std::string_view shown;
    bool edited;
    bool english;
    std::string_view wanted;
  };
  const Case cases[] = {
      {kChineseVoicePreview, false, true, kEnglishVoicePreview},
      {kEnglishVoicePreview, false, false, kChineseVoicePreview},
      {kChineseVoicePreview, false, false, kChineseVoicePreview},
      // The user wrote the sample themselves, in either language: it is theirs now.
      {kChineseVoicePreview, true, true, kChineseVoicePreview},
      {kEnglishVoicePreview, true, false, kEnglishVoicePreview},
      {"mine", true, true, "mine"},
      {"", true, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relocalized_preview(c.shown, c.edited, c.english), c.wanted)
        << c.shown << " edited " << c.edited << " english " << c.english;
  }
}

}  // namespace
}  // namespace velsor::voices::testing
