/*
 * Keeps the lists of saved voices and creation receipts consistent as services report results and
 * new attempts start. The functions hold no state of their own: they work on vectors the caller
 * passes in and save nothing. Saved Doubao voices are reconciled by slot and speaker id, Qwen
 * voices by voice id and scope. For receipts, whether one is open decides both if a new attempt is
 * refused and which entries are dropped first. Receipts run from oldest to newest, so code that
 * adds or removes them must keep that order.
 */
#include "velsor/voices/voice_records.hpp"

#include <algorithm>

namespace velsor::voices {

bool is_valid_workspace_id(std::string_view id) {
  if (id.empty() || id.size() > 63) return false;
  // The empty case has to be gone by here, since front() and back() are undefined on an empty
  // view.
  if (id.front() == '-' || id.back() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Accepts an empty workspace id, which is_valid_workspace_id refuses.
bool QwenVoiceScope::is_valid() const {
  return workspace_id.empty() || is_valid_workspace_id(workspace_id);
}

const std::string& slot_id(const DoubaoVoiceSlot& slot) {
  if (const auto* p = std::get_if<DoubaoPrepaidSlot>(&slot)) return p->speaker_id;
  return std::get<DoubaoPostpaidSlot>(slot).custom_speaker_id;
}

std::optional<DoubaoClonedVoice> clone_from_metadata(const DoubaoVoiceSlot& slot,
                                                     const DoubaoCreationMetadata& metadata) {
  // Tests presence, not value: a reported model type of 0 still gives a clone.
  if (!metadata.model_type) return std::nullopt;
  return DoubaoClonedVoice{
      slot, metadata.speaker_id, metadata.state, *metadata.model_type, metadata.created_at_ms};
}

bool awaits_first_use_confirmation(const SavedDoubaoVoice& entry) {
  // Only Ready waits; a postpaid voice in state Active does not, even with usage_approved false.
  return is_postpaid(entry.voice.slot) && entry.voice.state == DoubaoVoiceState::Ready &&
         !entry.usage_approved;
}

void saved_voices::remove_slot(std::vector<SavedDoubaoVoice>& saved, const DoubaoVoiceSlot& slot) {
  std::erase_if(saved, [&](const SavedDoubaoVoice& e) { return e.voice.slot == slot; });
}

void saved_voices::remove_slot_conflicts(std::vector<SavedDoubaoVoice>& saved,
                                         const DoubaoVoiceSlot& slot, std::string_view speaker_id) {
  std::erase_if(saved, [&](const SavedDoubaoVoice& e) {
    return e.voice.slot == slot && e.voice.speaker_id != speaker_id;
  });
}

void apply_doubao_slot_report(std::vector<SavedDoubaoVoice>& saved, const DoubaoVoiceSlot& slot,
                              const std::optional<DoubaoClonedVoice>& usable,
                              const std::optional<std::string>& display_name) {
  if (!usable) {
    saved_voices::remove_slot(saved, slot);
    return;
  }
  const DoubaoClonedVoice& clone = *usable;
  // Afterwards the slot holds no other speaker. The search below still covers all slots, so a
  // speaker saved under a different slot is updated in place, not added twice.
  saved_voices::remove_slot_conflicts(saved, slot, clone.speaker_id);
  auto it = std::find_if(saved.begin(), saved.end(), [&](const SavedDoubaoVoice& e) {
    return e.voice.speaker_id == clone.speaker_id;
  });
  if (it != saved.end()) {
    // Approval belongs to the slot it was given for, so a speaker that moves from a prepaid to a
    // postpaid slot must be confirmed again. The comparison has to come before the next line
    // overwrites the old slot.
    if (!(it->voice.slot == clone.slot)) it->usage_approved = false;
    it->voice = clone;
    if (display_name) it->name = *display_name;
    return;
  }
  // Without a creation name the slot's text serves as the name. Approval starts false, so a new
  // postpaid voice in state Ready awaits confirmation.
  saved.push_back(SavedDoubaoVoice{display_name ? *display_name : slot_id(slot), clone, false});
}

const SavedDoubaoVoice* find_doubao_clone(const std::vector<SavedDoubaoVoice>& saved,
                                          std::string_view speaker_id) {
  for (const auto& e : saved) {
    if (e.voice.speaker_id == speaker_id) return &e;
  }
  return nullptr;
}

SavedDoubaoVoice* find_doubao_clone(std::vector<SavedDoubaoVoice>& saved,
                                    std::string_view speaker_id) {
  // The const reference selects the const overload; passing `saved` itself would make this
  // function call itself without end. The cast is sound because the vector is not const here.
  const auto& read_only = saved;
  return const_cast<SavedDoubaoVoice*>(find_doubao_clone(read_only, speaker_id));
}

const SavedQwenVoice* find_qwen_clone(const std::vector<SavedQwenVoice>& saved,
                                      std::string_view voice_id) {
  for (const auto& e : saved) {
    if (e.voice.voice_id == voice_id) return &e;
  }
  return nullptr;
}

void store_created_qwen_voice(std::vector<SavedQwenVoice>& saved, const std::string& name,
                              const QwenClonedVoice& voice) {
  for (auto& e : saved) {
    // The same voice id in another region or workspace stays a separate entry. The target model is
    // not part of the identity and is overwritten.
    if (e.voice.voice_id == voice.voice_id && e.voice.scope == voice.scope) {
      e.voice = voice;
      e.name = name;
      return;
    }
  }
  saved.push_back(SavedQwenVoice{name, voice});
}

bool CreationReceipt::is_open() const {
  if (std::holds_alternative<OutcomePending>(outcome) ||
      std::holds_alternative<OutcomeUnknown>(outcome))
    return true;
  if (auto* d = std::get_if<OutcomeDoubao>(&outcome))
    return d->metadata.state == DoubaoVoiceState::Training;
  return false;
}

ReceiptRefusal check_new_creation(const std::vector<CreationReceipt>& receipts,
                                  const CreationTarget& target) {
  std::size_t open = 0;
  bool open_for_target = false;
  for (const auto& r : receipts) {
    if (!r.is_open()) continue;
    ++open;
    if (r.target == target) open_for_target = true;
  }
  // Takes precedence over the limit: with 256 open receipts, one of them for this target, the
  // answer is open_receipt_for_target.
  if (open_for_target) return ReceiptRefusal::open_receipt_for_target;
  // Resolved receipts make room for new ones (add_creation_receipt); refusing because of them
  // would end voice creation for ever after the 256th attempt.
  if (open >= kMaxCreationReceipts) return ReceiptRefusal::too_many_open_receipts;
  return ReceiptRefusal::none;
}

namespace {

// Drops the oldest receipts until at most `keep` remain: resolved ones first, oldest first,
// then open ones, oldest first. Keeps the order of the rest.
void drop_oldest_receipts(std::vector<CreationReceipt>& receipts, std::size_t keep) {
  if (receipts.size() <= keep) return;
  std::size_t excess = receipts.size() - keep;
  std::vector<bool> drop(receipts.size(), false);
  // With keep 3 and the list open, resolved, open, open, open, excess is 2: the first pass drops
  // index 1, the second index 0, and indices 2 to 4 remain.
  for (bool open_pass : {false, true}) {
    for (std::size_t i = 0; i < receipts.size() && excess > 0; ++i) {
      if (drop[i] || receipts[i].is_open() != open_pass) continue;
      drop[i] = true;
      --excess;
    }
  }
  std::vector<CreationReceipt> kept;
  kept.reserve(keep);
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(receipts[i]));
  }
  receipts = std::move(kept);
}

}  // namespace

bool add_creation_receipt(std::vector<CreationReceipt>& receipts, CreationReceipt receipt) {
  const auto open = static_cast<std::size_t>(std::count_if(
      receipts.begin(), receipts.end(), [](const CreationReceipt& r) { return r.is_open(); }));
  if (open >= kMaxCreationReceipts) return false;
  // At most 255 receipts are open here, so the resolved ones cover the whole excess and no open
  // receipt is lost.
  drop_oldest_receipts(receipts, kMaxCreationReceipts - 1);
  receipts.push_back(std::move(receipt));
  // Invariant: at most kMaxCreationReceipts stored, the newest last.
  return true;
}

void limit_creation_receipts(std::vector<CreationReceipt>& receipts) {
  drop_oldest_receipts(receipts, kMaxCreationReceipts);
}

const CreationReceipt* latest_receipt_for(const std::vector<CreationReceipt>& receipts,
                                          const CreationTarget& target) {
  for (auto it = receipts.rbegin(); it != receipts.rend(); ++it) {
    if (it->target == target) return &*it;
  }
  return nullptr;
}

void mark_pending_receipts_unknown(std::vector<CreationReceipt>& receipts) {
  for (auto& r : receipts) {
    // Unknown still counts as open, so the receipt goes on blocking a new attempt for the same
    // target.
    if (std::holds_alternative<OutcomePending>(r.outcome)) r.outcome = OutcomeUnknown{};
  }
}

}  // namespace velsor::voices
