/*
 * Checks how a voice creation receipt is opened, matched against a target and closed by a
 * provider's answer. The first group calls the receipt functions directly; the second goes through
 * record_outcome, which finds the receipt in the settings, applies the job's result to it and to
 * the saved voices, and passes the settings to a saver. Each RecordFixture owns its settings and
 * saver, so no state passes between tests. Within a test the order of calls matters, because later
 * checks build on the outcome that earlier calls left.
 */
#include <gtest/gtest.h>

#include "velsor/voices/creation.hpp"
#include "voices_fixture.hpp"

namespace velsor::voices::testing {
namespace {

using S = DoubaoVoiceState;

// Takes a string rather than a char because a character such as 声 is three bytes in UTF-8; n
// counts whole units, and 0 gives an empty string.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(CreationReceipts, NewReceiptChecksTargetThenName) {
  struct Case {
    CreationTarget target;
    std::string name;
    std::string expected;
  };
  // The display name limit counts characters, not bytes: 80 of 声 pass although they fill 240
  // bytes, and 81 fail. Blank names and control characters are refused too, including the two-byte
  // U+0085. The preferred name A234567890123456x fails at 17 characters, while the default
  // target's 13 pass.
  const std::vector<Case> cases = {
      {qwen_target(), repeat("声", 80), "ok"},
      {qwen_target(), repeat("声", 81), "invalid voice display name"},
      {qwen_target(), "   ", "invalid voice display name"},
      {qwen_target(), "name\n", "invalid voice display name"},
      {qwen_target(), "a\xc2\x85", "invalid voice display name"},
      {qwen_target("with-hyphen"), "n", "invalid qwen preferred name"},
      {qwen_target("A234567890123456x"), "n", "invalid qwen preferred name"},
      {qwen_target("ok", beijing("Bad_Space")), "n", "invalid qwen scope"},
      {doubao_target("bad id"), "n", "invalid doubao slot"},
  };
  for (const auto& c : cases) {
    auto r = new_receipt(c.target, c.name);
    EXPECT_EQ(r ? "ok" : r.error(), c.expected) << c.name;
    // A refused case holds no receipt, so reading through r below would be undefined.
    if (!r) continue;
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->attempt_id.size(), 36u);
    EXPECT_TRUE(std::holds_alternative<OutcomePending>(r->outcome));
    // The bound pins the unit to milliseconds since the Unix epoch; a count of seconds would be
    // about a thousand times too small.
    EXPECT_GT(r->started_at_ms, 1'700'000'000'000u);
  }
}

TEST(CreationReceipts, TargetsAndOpenReceipts) {
  // Name and workspace are equal here, so the region alone must make the targets differ.
  EXPECT_FALSE(qwen_target("n", beijing("ws")) ==
               qwen_target("n", QwenVoiceScope{QwenRegion::intl, "ws"}));
  auto receipt = *new_receipt(doubao_target(), "n");
  // A slot in training keeps its receipt open, but only for the slot it names; the same receipt
  // closes once the state becomes Ready.
  receipt.outcome = doubao_outcome("S_prepaid01", S::Training);
  EXPECT_TRUE(receipt_is_open_for(receipt, doubao_target()));
  EXPECT_FALSE(receipt_is_open_for(receipt, doubao_target("S_other01")));
  receipt.outcome = doubao_outcome("S_prepaid01", S::Ready);
  EXPECT_FALSE(receipt_is_open_for(receipt, doubao_target()));
}

TEST(CreationReceipts, RecordingAnswersChecksProviderScopeAndSlot) {
  auto qwen = *new_receipt(qwen_target(), "n");
  auto doubao = *new_receipt(doubao_target(), "n");
  const auto intl_voice = qwen_voice("v1", {QwenRegion::intl, ""});
  EXPECT_EQ(record_qwen_voice(qwen, intl_voice).error(), "receipt voice scope mismatch");
  EXPECT_EQ(record_qwen_voice(doubao, qwen_voice("v1")).error(), "receipt provider mismatch");
  // The refused answer must leave the receipt pending, as the next call records a valid voice on
  // this same object.
  EXPECT_TRUE(std::holds_alternative<OutcomePending>(qwen.outcome));
  ASSERT_TRUE(record_qwen_voice(qwen, qwen_voice("v1")));
  EXPECT_EQ(std::get<OutcomeQwenReady>(qwen.outcome).voice.voice_id, "v1");

  // The qwen receipt already holds a voice by now, and the provider mismatch is still what gets
  // reported.
  EXPECT_EQ(record_doubao_voice(qwen, doubao_answer("S_prepaid01", S::Ready)).error(),
            "receipt provider mismatch");
  EXPECT_EQ(record_doubao_voice(doubao, doubao_answer("S_other01", S::Ready)).error(),
            "receipt voice slot mismatch");
  ASSERT_TRUE(record_doubao_voice(doubao, doubao_answer("S_prepaid01", S::Ready)));
  EXPECT_EQ(std::get<OutcomeDoubao>(doubao.outcome).metadata.state, S::Ready);
}

// Settings holding one Pending receipt of `target`, named "Mine".
struct RecordFixture {
  explicit RecordFixture(CreationTarget target) {
    auto r = *new_receipt(target, "Mine");
    // The id is copied before the receipt is moved into the settings. It also outlives the
    // receipt, so a test can clear the list and still record under a known attempt.
    attempt = r.attempt_id;
    settings.voice_creations.push_back(std::move(r));
  }
  Result<void> record(CreationJobResult result, CreationTarget target,
                      bool account_unchanged = true) {
    return record_outcome(
        settings, {std::move(result), std::move(target), attempt, account_unchanged}, save.fn());
  }
  // Needs at least one receipt, since back() on an empty vector is undefined; the case that clears
  // the list must not call this.
  const CreationReceipt& receipt() const { return settings.voice_creations.back(); }
  VoiceData settings;
  std::string attempt;
  FakeSave save;
};

TEST(RecordOutcome, FailuresResolveTheReceipt) {
  RecordFixture unknown(qwen_target());
  // The failures here differ in their last two fields: 9 with true leaves the outcome unknown, 10
  // with false makes it rejected. Recording either one counts as success.
  ASSERT_TRUE(unknown.record(CreationFailure{texts::verbatim_notice("t"), 9, true}, qwen_target()));
  EXPECT_TRUE(std::holds_alternative<OutcomeUnknown>(unknown.receipt().outcome));
  RecordFixture rejected(qwen_target());
  ASSERT_TRUE(
      rejected.record(CreationFailure{texts::verbatim_notice("t"), 10, false}, qwen_target()));
  EXPECT_TRUE(std::holds_alternative<OutcomeRejected>(rejected.receipt().outcome));
  EXPECT_TRUE(rejected.settings.qwen_clones.empty());
}

TEST(RecordOutcome, RefusalsChangeNothing) {
  struct Case {
    // May be empty, for cases that need no change to the fixture.
    std::function<void(RecordFixture&)> prepare;
    CreationJobResult result;
    CreationTarget target;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {[](RecordFixture& f) { f.settings.voice_creations.clear(); },
       qwen_voice("v1"),
       qwen_target(),
       "missing creation receipt"},
      {{}, qwen_voice("v1"), qwen_target("Other"), "creation target mismatch"},
      {{}, doubao_answer("S_prepaid01", S::Ready), qwen_target(), "receipt provider mismatch"},
      {{}, qwen_voice("v1", {QwenRegion::intl, ""}), qwen_target(), "receipt voice scope mismatch"},
      {[](RecordFixture& f) { f.save.fail = true; },
       qwen_voice("v1"),
       qwen_target(),
       "creation result save failed"},
  };
  for (const auto& c : cases) {
    RecordFixture f(qwen_target());
    // Calling an empty std::function throws, hence the test first.
    if (c.prepare) c.prepare(f);
    // Taken after prepare, which may itself clear the receipts; an earlier copy would report that
    // as a change made by record. With a failing saver, equality shows that the settings in memory
    // keep their old contents too.
    const VoiceData before = f.settings;
    auto r = f.record(c.result, c.target);
    EXPECT_EQ(r ? "ok" : r.error(), c.expected);
    EXPECT_EQ(f.settings, before) << c.expected;
  }
}

TEST(RecordOutcome, FailedSaveCanBeRetriedWithTheSameRecord) {
  RecordFixture f(qwen_target());
  f.save.fail = true;
  EXPECT_FALSE(f.record(qwen_voice("v1"), qwen_target()));
  f.save.fail = false;
  // The retry works because the failed save left the receipt as it was, under the same attempt id.
  ASSERT_TRUE(f.record(qwen_voice("v1"), qwen_target()));
  ASSERT_EQ(f.settings.qwen_clones.size(), 1u);
  EXPECT_EQ(f.settings.qwen_clones[0].name, "Mine");
  // FakeSave sets last only when a save succeeds, so this compares the written settings with those
  // in memory.
  EXPECT_EQ(f.save.last, f.settings);
}

TEST(RecordOutcome, QwenVoiceIsStoredOnceAndUpdatedInPlace) {
  RecordFixture f(qwen_target());
  f.settings.qwen_clones.push_back({"Old name", qwen_voice("v1")});
  f.settings.qwen_clones.push_back({"Other", qwen_voice("v2")});
  auto updated = qwen_voice("v1");
  updated.created_at = "later";
  // The voice id decides the match: v1 at index 0 takes the receipt's name and the new creation
  // time, and the count stays at 2 instead of growing to 3.
  ASSERT_TRUE(f.record(updated, qwen_target()));
  ASSERT_EQ(f.settings.qwen_clones.size(), 2u);
  EXPECT_EQ(f.settings.qwen_clones[0].name, "Mine");
  EXPECT_EQ(f.settings.qwen_clones[0].voice.created_at, "later");
}

TEST(RecordOutcome, ChangedAccountMarksTheReceiptAndStoresNoVoice) {
  RecordFixture f(qwen_target());
  // With the account changed the call still succeeds and the receipt keeps the finished voice, but
  // the list of saved clones stays empty.
  ASSERT_TRUE(f.record(qwen_voice("v1"), qwen_target(), false));
  EXPECT_TRUE(f.receipt().account_changed);
  EXPECT_TRUE(std::holds_alternative<OutcomeQwenReady>(f.receipt().outcome));
  EXPECT_TRUE(f.settings.qwen_clones.empty());
}

TEST(RecordOutcome, DoubaoAnswersRewriteTheSlotsSavedVoices) {
  // The same slot as doubao_target() uses by default, which ties the saved voice below to the
  // receipt's target.
  const DoubaoVoiceSlot slot = DoubaoPrepaidSlot{"S_prepaid01"};
  const DoubaoClonedVoice old_voice{slot, "S_prepaid01", S::Ready, 5, std::nullopt};
  // Training: not usable yet, the slot's saved voice goes.
  RecordFixture training(doubao_target());
  training.settings.doubao_clones.push_back({"Old", old_voice, true});
  ASSERT_TRUE(training.record(doubao_answer("S_prepaid01", S::Training), doubao_target()));
  EXPECT_TRUE(training.settings.doubao_clones.empty());
  EXPECT_TRUE(training.receipt().is_open());
  // Ready with the translation model: stored under the receipt's name.
  RecordFixture ready(doubao_target());
  // doubao_answer fills in model 5 unless told otherwise, so this answer carries a model as well
  // as the Ready state.
  ASSERT_TRUE(ready.record(doubao_answer("S_prepaid01", S::Ready), doubao_target()));
  ASSERT_EQ(ready.settings.doubao_clones.size(), 1u);
  EXPECT_EQ(ready.settings.doubao_clones[0].name, "Mine");
  EXPECT_FALSE(ready.receipt().is_open());
  // The wrong slot is refused.
  RecordFixture other(doubao_target());
  EXPECT_EQ(other.record(doubao_answer("S_other01", S::Ready), doubao_target()).error(),
            "receipt voice slot mismatch");
}

}  // namespace
}  // namespace velsor::voices::testing
