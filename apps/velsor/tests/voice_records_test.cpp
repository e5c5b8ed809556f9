/*
 * Exercises the rules for lists of saved cloned voices and of creation receipts, all held in plain
 * vectors that the tested functions edit in place. Voice tests check which entry survives when a
 * slot or speaker is reported again. Receipt tests follow a creation attempt: it is checked
 * against the list, added while pending, then given an outcome that decides whether it still
 * blocks its target and counts toward the cap. Attempt ids stand for list positions, so comparing
 * id lists proves both which receipts remain and their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "velsor/app/voice_records.hpp"

namespace velsor::app {
namespace {

DoubaoClonedVoice clone(DoubaoVoiceSlot slot, std::string speaker,
                        DoubaoVoiceState state = DoubaoVoiceState::Ready) {
  return DoubaoClonedVoice{std::move(slot), std::move(speaker), state, 5, std::nullopt};
}

TEST(SavedVoiceFilters, RemoveOnlyTheSlotsVoicesAndKeepTheOrder) {
  const DoubaoVoiceSlot a = DoubaoPrepaidSlot{"S_a"};
  const DoubaoVoiceSlot b = DoubaoPrepaidSlot{"S_b"};
  // Same text, other kind: not the same slot.
  const DoubaoVoiceSlot a_postpaid = DoubaoPostpaidSlot{"S_a"};
  const std::vector<SavedDoubaoVoice> list = {{"one", clone(a, "spk-1")},
                                              {"two", clone(b, "spk-2")},
                                              {"three", clone(a, "spk-3")},
                                              {"four", clone(a_postpaid, "spk-4")}};
  const auto names = [](const std::vector<SavedDoubaoVoice>& saved) {
    std::vector<std::string> out;
    for (const auto& e : saved) out.push_back(e.name);
    return out;
  };
  struct Case {
    std::function<void(std::vector<SavedDoubaoVoice>&)> filter;
    std::vector<std::string> left;
  };
  // With slot a and spk-3, the conflict filter drops only "one", which shares the slot but has
  // another speaker. "three" matches both and stays, and "four" sits in a postpaid slot. Slot b
  // holds just spk-2, so nothing there conflicts.
  const Case cases[] = {
      {[&](auto& s) { saved_voices::remove_slot(s, a); }, {"two", "four"}},
      {[&](auto& s) { saved_voices::remove_slot(s, DoubaoPrepaidSlot{"S_none"}); },
       {"one", "two", "three", "four"}},
      {[&](auto& s) { saved_voices::remove_slot_conflicts(s, a, "spk-3"); },
       {"two", "three", "four"}},
      {[&](auto& s) { saved_voices::remove_slot_conflicts(s, b, "spk-2"); },
       {"one", "two", "three", "four"}},
  };
  for (const Case& c : cases) {
    // The filters edit their argument, so each case starts from a fresh copy.
    auto saved = list;
    c.filter(saved);
    EXPECT_EQ(names(saved), c.left);
  }
}

// The steps share one list and each builds on the state left by the one before, so their order
// matters.
TEST(DoubaoSlotReport, KeepsOneEntryPerSlotAndSpeaker) {
  const DoubaoVoiceSlot a = DoubaoPostpaidSlot{"custom-a"};
  const DoubaoVoiceSlot b = DoubaoPostpaidSlot{"custom-b"};
  std::vector<SavedDoubaoVoice> saved;

  apply_doubao_slot_report(saved, a, clone(a, "S_1"), std::nullopt);
  // ASSERT stops the test here, because the following lines index saved[0] and need it to exist.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "custom-a");  // a status query names it after the slot
  EXPECT_FALSE(saved[0].usage_approved);
  // A postpaid voice waits for confirmation until usage_approved is set; the flag alone changes
  // the answer two lines later.
  EXPECT_TRUE(awaits_first_use_confirmation(saved[0]));
  saved[0].usage_approved = true;
  EXPECT_FALSE(awaits_first_use_confirmation(saved[0]));

  // Same slot, same speaker: approval kept.
  apply_doubao_slot_report(saved, a, clone(a, "S_1", DoubaoVoiceState::Active), std::nullopt);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].usage_approved);
  EXPECT_EQ(saved[0].voice.state, DoubaoVoiceState::Active);

  // Same speaker reported in another slot: approval cleared, name kept.
  apply_doubao_slot_report(saved, b, clone(b, "S_1"), std::nullopt);
  // The entry is matched by speaker and moved to slot b, so the list does not grow. Approval
  // belongs to the pairing of slot and speaker, so it does not carry over.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(saved[0].usage_approved);
  EXPECT_EQ(saved[0].name, "custom-a");
  EXPECT_EQ(saved[0].voice.slot, b);

  // A new speaker for the slot replaces the slot's old entry.
  apply_doubao_slot_report(saved, b, clone(b, "S_2"), std::string("Finished"));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].voice.speaker_id, "S_2");
  // A name passed with the report is used for the new entry in place of the slot's name.
  EXPECT_EQ(saved[0].name, "Finished");

  // Training (not usable) removes the slot's entry; Ready later brings it back.
  apply_doubao_slot_report(saved, b, std::nullopt, std::nullopt);
  EXPECT_TRUE(saved.empty());
  apply_doubao_slot_report(saved, b, clone(b, "S_2"), std::nullopt);
  ASSERT_EQ(saved.size(), 1u);
  // Removal also discarded the name "Finished", so the returning voice is named after its slot
  // again.
  EXPECT_EQ(saved[0].name, "custom-b");
}

TEST(DoubaoSlotReport, PrepaidNeverAwaitsConfirmation) {
  SavedDoubaoVoice e{"n", clone(DoubaoPrepaidSlot{"S_1"}, "S_1"), false};
  EXPECT_FALSE(awaits_first_use_confirmation(e));
  // The two metadata values differ only in their third field. Without it there is no clone, even
  // though the state is Ready.
  EXPECT_EQ(clone_from_metadata(DoubaoPrepaidSlot{"S"},
                                {"S", DoubaoVoiceState::Ready, std::nullopt, 3, 1}),
            std::nullopt);
  auto c = clone_from_metadata(DoubaoPrepaidSlot{"S"}, {"S", DoubaoVoiceState::Ready, 5, 3, 1});
  // Stops before the optional is dereferenced below.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->created_at_ms, 1u);
}

TEST(QwenLibrary, StoresByIdentityAndFindsFirstByVoiceId) {
  std::vector<SavedQwenVoice> saved;
  QwenClonedVoice v{"v1", "m", {QwenRegion::intl, "w"}, std::nullopt};
  store_created_qwen_voice(saved, "first", v);
  QwenClonedVoice other_scope = v;
  // The voice id stays "v1" and only the region changes, which is enough to make it a separate
  // entry.
  other_scope.scope.region = QwenRegion::beijing;
  store_created_qwen_voice(saved, "second", other_scope);
  ASSERT_EQ(saved.size(), 2u);
  v.created_at = "t";
  store_created_qwen_voice(saved, "renamed", v);
  ASSERT_EQ(saved.size(), 2u);
  // Region, workspace and voice id match the first entry, so it is overwritten in place, name
  // included. A different created_at does not make a new identity.
  EXPECT_EQ(saved[0].name, "renamed");
  EXPECT_EQ(saved[0].voice.created_at, "t");
  // Both entries have the id "v1"; the lookup ignores scope and returns the earlier one.
  EXPECT_EQ(find_qwen_clone(saved, "v1")->name, "renamed");
  EXPECT_EQ(find_qwen_clone(saved, "nope"), nullptr);
}

TEST(QwenVoiceScope, WorkspaceRule) {
  // An id may be empty, or up to 63 characters long with no hyphen at either end. Upper-case
  // letters and underscores are refused.
  for (auto [id, ok] : std::vector<std::pair<std::string, bool>>{{"", true},
                                                                 {"a", true},
                                                                 {"ws-1", true},
                                                                 {std::string(63, 'a'), true},
                                                                 {std::string(64, 'a'), false},
                                                                 {"-a", false},
                                                                 {"a-", false},
                                                                 {"Ws", false},
                                                                 {"a_b", false}}) {
    EXPECT_EQ((QwenVoiceScope{QwenRegion::intl, id}.is_valid()), ok) << id;
  }
}

// Gives every receipt the same id, so tests that must tell receipts apart overwrite attempt_id
// afterwards.
CreationReceipt receipt(CreationTarget target, CreationOutcome outcome) {
  return CreationReceipt{"id", 0, "n", std::move(target), std::move(outcome), false};
}

TEST(CreationReceipts, OpenReceiptBlocksItsTargetOnly) {
  const CreationTarget q{QwenCreationTarget{{QwenRegion::intl, "w"}, "name_a"}};
  const CreationTarget q_other{QwenCreationTarget{{QwenRegion::intl, "w"}, "name_b"}};
  const CreationTarget d{DoubaoCreationTarget{DoubaoPrepaidSlot{"S"}}};
  struct Case {
    CreationOutcome outcome;
    bool open;
  };
  // An unknown outcome stays open like a pending one, since the attempt may have succeeded. A
  // Doubao outcome depends on its voice state: Training is open, Ready is closed.
  for (const auto& c : std::vector<Case>{
           {OutcomePending{}, true},
           {OutcomeUnknown{}, true},
           {OutcomeRejected{}, false},
           {OutcomeQwenReady{}, false},
           {OutcomeDoubao{{"S", DoubaoVoiceState::Training, 5, std::nullopt, std::nullopt}}, true},
           {OutcomeDoubao{{"S", DoubaoVoiceState::Ready, 5, std::nullopt, std::nullopt}}, false},
       }) {
    std::vector<CreationReceipt> list{receipt(q, c.outcome), receipt(d, c.outcome)};
    EXPECT_EQ(list[0].is_open(), c.open);
    EXPECT_EQ(check_new_creation(list, q),
              c.open ? ReceiptRefusal::open_receipt_for_target : ReceiptRefusal::none);
    // q_other shares the scope with q and differs only in name, so an open receipt for q must not
    // block it.
    EXPECT_EQ(check_new_creation(list, q_other), ReceiptRefusal::none);
  }
}

TEST(CreationReceipts, CapCountsOpenReceiptsOnly) {
  const CreationTarget t{QwenCreationTarget{{QwenRegion::intl, ""}, "fresh"}};
  std::vector<CreationReceipt> list;
  // The 300 receipts exceed the cap but are all resolved, so a new creation is still allowed.
  for (int i = 0; i < 300; ++i) {
    list.push_back(receipt(QwenCreationTarget{{QwenRegion::intl, ""}, "n" + std::to_string(i)},
                           OutcomeRejected{}));
  }
  EXPECT_EQ(check_new_creation(list, t), ReceiptRefusal::none);
  // Opens exactly as many receipts as the cap. The target "fresh" matches none of them, so the
  // refusal can only come from the count; resolving one receipt lifts it.
  for (std::size_t i = 0; i < kMaxCreationReceipts; ++i) list[i].outcome = OutcomeUnknown{};
  EXPECT_EQ(check_new_creation(list, t), ReceiptRefusal::too_many_open_receipts);
  list[0].outcome = OutcomeRejected{};
  EXPECT_EQ(check_new_creation(list, t), ReceiptRefusal::none);
}

// A list of receipts numbered 0.. (attempt ids "0", "1", ...), oldest first; `open(i)` says
// which of them are still open.
std::vector<CreationReceipt> numbered_receipts(std::size_t count,
                                               const std::function<bool(std::size_t)>& open) {
  std::vector<CreationReceipt> list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(
        receipt(QwenCreationTarget{{QwenRegion::intl, ""}, "n" + std::to_string(i)},
                open(i) ? CreationOutcome{OutcomeUnknown{}} : CreationOutcome{OutcomeRejected{}}));
    list.back().attempt_id = std::to_string(i);
  }
  return list;
}

std::vector<std::string> ids(const std::vector<CreationReceipt>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.attempt_id);
  return out;
}

// Half-open range: from is included and to is not, so id_range(0, 3) gives "0", "1", "2".
std::vector<std::string> id_range(std::size_t from, std::size_t to) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < to; ++i) out.push_back(std::to_string(i));
  return out;
}

// Each case starts with a list exactly at the cap. Adding then has to drop one resolved receipt,
// or refuse when every receipt is open.
TEST(CreationReceipts, NewAttemptDropsTheOldestResolvedReceiptWhenFull) {
  const std::size_t full = kMaxCreationReceipts;
  struct Case {
    const char* name;
    std::function<bool(std::size_t)> open;
    bool added;
    std::vector<std::string> dropped;  // attempt ids no longer stored
  };
  const std::vector<Case> cases = {
      {"all resolved: the oldest goes", [](std::size_t) { return false; }, true, {"0"}},
      {"one resolved in the middle goes", [](std::size_t i) { return i != 100; }, true, {"100"}},
      {"the oldest resolved goes, not the oldest",
       [](std::size_t i) { return i < 10 || i % 2 == 1; },
       true,
       {"10"}},
      {"all open: refused, nothing changes", [](std::size_t) { return true; }, false, {}},
  };
  for (const auto& c : cases) {
    // Names the case in failure output, since all cases run the same lines.
    SCOPED_TRACE(c.name);
    auto list = numbered_receipts(full, c.open);
    auto fresh = receipt(QwenCreationTarget{{QwenRegion::intl, ""}, "fresh"}, OutcomePending{});
    fresh.attempt_id = "fresh";
    // The check must agree with what the add does next: it reports none exactly when the add
    // succeeds.
    EXPECT_EQ(check_new_creation(list, fresh.target),
              c.added ? ReceiptRefusal::none : ReceiptRefusal::too_many_open_receipts);
    EXPECT_EQ(add_creation_receipt(list, fresh), c.added);
    // Starts from all the original ids, takes out the dropped ones and puts "fresh" at the end.
    // This also proves that the remaining receipts keep their order and that a refused add leaves
    // the list alone.
    auto expected = id_range(0, full);
    std::erase_if(expected, [&](const std::string& id) {
      return std::find(c.dropped.begin(), c.dropped.end(), id) != c.dropped.end();
    });
    if (c.added) expected.push_back("fresh");
    EXPECT_EQ(ids(list), expected);
  }
}

TEST(CreationReceipts, ManyCreateAndResolveCyclesKeepTheNewestReceipts) {
  std::vector<CreationReceipt> list;
  constexpr std::size_t kCycles = 2000;
  for (std::size_t i = 0; i < kCycles; ++i) {
    auto r = receipt(QwenCreationTarget{{QwenRegion::intl, ""}, "n"}, OutcomePending{});
    r.attempt_id = std::to_string(i);
    ASSERT_EQ(check_new_creation(list, r.target), ReceiptRefusal::none) << i;
    ASSERT_TRUE(add_creation_receipt(list, r)) << i;
    // Every cycle uses the same target, so the receipt must be resolved here; left pending, it
    // would block the next cycle's check.
    list.back().outcome = OutcomeRejected{};
    ASSERT_LE(list.size(), kMaxCreationReceipts);
  }
  // With a cap of 256, the ids left are 1744 to 1999.
  EXPECT_EQ(ids(list), id_range(kCycles - kMaxCreationReceipts, kCycles));
}

// Unlike adding a receipt, which refuses when all are open, cutting an overlong list also drops
// open receipts once no resolved ones are left.
TEST(CreationReceipts, LongerListIsCutToTheNewestResolvedOnesFirst) {
  struct Case {
    const char* name;
    std::size_t count;
    std::function<bool(std::size_t)> open;
    std::vector<std::string> kept;
  };
  const std::size_t full = kMaxCreationReceipts;
  // Ids 0 to n - 1 without the half-open range [from, to).
  auto all_but = [](std::size_t n, std::size_t from, std::size_t to) {
    auto v = id_range(0, n);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(from),
            v.begin() + static_cast<std::ptrdiff_t>(to));
    return v;
  };
  // The expected lists put the cap at 256, so 300 receipts are 44 too many. In the last case ids
  // 290 to 299 go first, then 0 to 33, leaving 34 to 289.
  const std::vector<Case> cases = {
      {"at the limit: untouched", full, [](std::size_t) { return true; }, id_range(0, full)},
      {"all resolved: the newest stay",
       300,
       [](std::size_t) { return false; },
       id_range(300 - full, 300)},
      {"all open: the newest stay",
       300,
       [](std::size_t) { return true; },
       id_range(300 - full, 300)},
      // 0..99 open, 100..299 resolved: the 44 oldest resolved go, every open one stays.
      {"resolved go first", 300, [](std::size_t i) { return i < 100; }, all_but(300, 100, 144)},
      // Only 10 resolved (the newest ten): they go, then the 34 oldest open ones.
      {"then the oldest open", 300, [](std::size_t i) { return i < 290; }, id_range(34, 290)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = numbered_receipts(c.count, c.open);
    limit_creation_receipts(list);
    EXPECT_EQ(ids(list), c.kept);
  }
}

TEST(CreationReceipts, LatestForTargetAndPendingMigration) {
  const CreationTarget d{DoubaoCreationTarget{DoubaoPrepaidSlot{"S"}}};
  std::vector<CreationReceipt> list{
      receipt(d, OutcomePending{}),
      receipt(DoubaoCreationTarget{DoubaoPrepaidSlot{"T"}}, OutcomePending{}),
      receipt(d, OutcomeRejected{})};
  // Only this receipt gets its own id, so the lookup below proves that the later of the two
  // receipts for d is returned, not the first.
  list[2].attempt_id = "later";
  EXPECT_EQ(latest_receipt_for(list, d)->attempt_id, "later");
  mark_pending_receipts_unknown(list);
  // Both pending receipts change, whatever their target, while the rejected one keeps its outcome.
  // Unknown still counts as open, so the targets stay blocked.
  EXPECT_TRUE(std::holds_alternative<OutcomeUnknown>(list[0].outcome));
  EXPECT_TRUE(std::holds_alternative<OutcomeUnknown>(list[1].outcome));
  EXPECT_TRUE(std::holds_alternative<OutcomeRejected>(list[2].outcome));
}

}  // namespace
}  // namespace velsor::app
