/*
 * Checks creation targets and names, opens receipts for attempts and writes their results into the
 * settings. new_receipt returns a pending receipt that the caller must add to the settings and
 * save; record_outcome later finds it by its attempt id, sets its outcome and puts a created voice
 * in the saved list. The record functions check provider and scope or slot before they write, so a
 * refused result leaves the receipt unchanged.
 */
#include <algorithm>
#include <chrono>

#include "velsor/core/text.hpp"
#include "velsor/voices/creation.hpp"

namespace velsor::voices {

namespace {

Result<void> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Covers 0x00 to 0x1F, which includes tab and newline, and 0x7F to 0x9F, which is DEL and the C1
// controls.
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Decodes valid UTF-8 (the names come from the window as UTF-8).
bool any_control(std::string_view text) {
  // Whole characters are decoded because the bytes 0x80 to 0x9F also occur inside ordinary
  // letters. C2 85 gives (0x02 << 6) | 0x05 = 0x85, a control; C3 80 gives (0x03 << 6) | 0x00 =
  // 0xC0, the letter À, although its second byte alone would look like one.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c = b;
    std::size_t len = 1;
    if (b >= 0xF0) {
      len = 4;
      c = b & 0x07;
    } else if (b >= 0xE0) {
      len = 3;
      c = b & 0x0F;
    } else if (b >= 0xC0) {
      len = 2;
      c = b & 0x1F;
    }
    // The second bound stops at the end of the text, so a sequence cut short is not read past it.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (is_control(c)) return true;
    i += len;
  }
  return false;
}

std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value; it
  // becomes 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

const CreationReceipt* last_receipt_for(const std::vector<CreationReceipt>& receipts,
                                        const CreationTarget& target) {
  return latest_receipt_for(receipts, target);
}

// Stores a created Qwen voice: the entry of the same voice (id, region, workspace) takes the new
// record and, when the attempt had a name, that name; otherwise a new entry is appended.
void store_qwen_voice(std::vector<SavedQwenVoice>& saved, const QwenClonedVoice& voice,
                      const std::optional<std::string>& receipt_name) {
  for (auto& entry : saved) {
    // The same id in another region or workspace is a different voice and keeps its own entry.
    if (entry.voice.voice_id == voice.voice_id && entry.voice.scope == voice.scope) {
      entry.voice = voice;
      if (receipt_name) entry.name = *receipt_name;
      return;
    }
  }
  // Without a receipt name the voice id serves as the name, so a new entry is not left nameless.
  saved.push_back({receipt_name ? *receipt_name : voice.voice_id, voice});
}

}  // namespace

// Returns the first problem found, so a Qwen target with both a bad scope and a bad name reports
// the scope.
std::optional<TargetProblem> target_problem(const CreationTarget& target) {
  if (const auto* doubao = std::get_if<DoubaoCreationTarget>(&target)) {
    if (!doubao_slot_valid(doubao->slot)) return TargetProblem::doubao_slot;
    return std::nullopt;
  }
  const auto& qwen = std::get<QwenCreationTarget>(target);
  if (!qwen.scope.is_valid()) return TargetProblem::qwen_scope;
  const auto& name = qwen.preferred_name;
  // The name takes 1 to kMaxQwenNameBytes ASCII letters, digits or underscores: "my_voice1"
  // passes, "my-voice" does not. The explicit ranges keep the result independent of the locale.
  const bool name_ok = !name.empty() && name.size() <= kMaxQwenNameBytes &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '_';
                       });
  if (!name_ok) return TargetProblem::qwen_preferred_name;
  return std::nullopt;
}

std::string_view target_problem_text(TargetProblem problem) {
  switch (problem) {
    case TargetProblem::doubao_slot:
      return kInvalidDoubaoSlot;
    case TargetProblem::qwen_scope:
      return kInvalidQwenScope;
    case TargetProblem::qwen_preferred_name:
      return kInvalidQwenPreferredName;
  }
  return kInvalidDoubaoSlot;
}

Result<void> validate_target(const CreationTarget& target) {
  if (const auto problem = target_problem(target)) return refuse(target_problem_text(*problem));
  return {};
}

// The order matters: any_control relies on the UTF-8 check before it. Trimming serves the
// emptiness test alone, so " Ann " is valid and keeps its blanks. The limit counts characters, not
// bytes.
bool display_name_valid(std::string_view name) {
  return !text::trim(name).empty() && text::is_valid_utf8(name) &&
         text::char_count(name) <= kMaxDisplayNameChars && !any_control(name);
}

// Target and name are checked before an id is made, so a receipt exists only for an attempt that
// may be sent.
Result<CreationReceipt> new_receipt(const CreationTarget& target, std::string name) {
  if (auto ok = validate_target(target); !ok) return std::unexpected(ok.error());
  if (!display_name_valid(name)) return std::unexpected(std::string(kInvalidDisplayName));
  auto id = text::Uuid::new_v4();
  if (!id) return std::unexpected(id.error());
  CreationReceipt receipt;
  receipt.attempt_id = id->hyphenated();
  receipt.started_at_ms = now_unix_ms();
  receipt.name = std::move(name);
  receipt.target = target;
  receipt.outcome = OutcomePending{};
  return receipt;
}

bool receipt_is_open_for(const CreationReceipt& receipt, const CreationTarget& target) {
  return receipt.target == target && receipt.is_open();
}

Result<void> record_qwen_voice(CreationReceipt& receipt, const QwenClonedVoice& voice) {
  const auto* qwen = std::get_if<QwenCreationTarget>(&receipt.target);
  if (qwen == nullptr) return refuse(kReceiptProviderMismatch);
  if (!qwen_voice_fits(voice, qwen->scope)) return refuse(kReceiptScopeMismatch);
  receipt.outcome = OutcomeQwenReady{voice};
  return {};
}

// Stores the metadata whatever its state, so a training or failed report is recorded too; a
// receipt with a Doubao outcome does not by itself mean a finished voice.
Result<void> record_doubao_voice(CreationReceipt& receipt, const DoubaoSpeakerStatus& voice) {
  const auto* doubao = std::get_if<DoubaoCreationTarget>(&receipt.target);
  if (doubao == nullptr) return refuse(kReceiptProviderMismatch);
  if (!(doubao->slot == voice.slot)) return refuse(kReceiptSlotMismatch);
  receipt.outcome = OutcomeDoubao{voice.metadata};
  return {};
}

// Writes a result into a copy of the settings, then saves it. With an attempt id it settles that
// one receipt; without one, a Doubao answer applies to the receipts of its slot.
Result<void> record_outcome(VoiceData& settings, const CompletedCreation& completed,
                            const SettingsSave& save) {
  VoiceData copy = settings;
  auto& receipts = copy.voice_creations;
  // The branches below rely on the result being one of these three: what is neither a failure nor
  // a Qwen voice is dereferenced as a Doubao status.
  const auto* doubao_result = std::get_if<DoubaoSpeakerStatus>(&completed.result);
  const auto* qwen_result = std::get_if<QwenClonedVoice>(&completed.result);
  const auto* failure = std::get_if<CreationFailure>(&completed.result);

  std::optional<std::string> receipt_name;
  if (completed.attempt_id) {
    auto it = std::find_if(receipts.begin(), receipts.end(), [&](const CreationReceipt& r) {
      return r.attempt_id == *completed.attempt_id;
    });
    if (it == receipts.end()) return refuse(kMissingReceipt);
    if (!(it->target == completed.target)) return refuse(kTargetMismatch);
    it->account_changed = !completed.account_unchanged;
    if (failure != nullptr) {
      // A failure that may still have created a voice becomes unknown, not rejected, since
      // rejected would let the same target be created a second time.
      it->outcome = failure->result_unknown ? CreationOutcome{OutcomeUnknown{}}
                                            : CreationOutcome{OutcomeRejected{}};
    } else if (qwen_result != nullptr) {
      if (auto ok = record_qwen_voice(*it, *qwen_result); !ok) return ok;
    } else if (auto ok = record_doubao_voice(*it, *doubao_result); !ok) {
      return ok;
    }
    receipt_name = it->name;
  } else {
    // NotFound, or an answer after the account changed, leaves the receipts as they are.
    if (doubao_result != nullptr && doubao_result->metadata.state != DoubaoVoiceState::NotFound &&
        completed.account_unchanged) {
      for (auto& receipt : receipts) {
        if (!(receipt.target == completed.target)) continue;
        if (auto ok = record_doubao_voice(receipt, *doubao_result); !ok) return ok;
      }
    }
    // The latest attempt for the target lends its name to the voice stored below.
    if (const auto* last = last_receipt_for(receipts, completed.target)) receipt_name = last->name;
  }

  // After an account change the receipt above still gets its outcome and its mark, but no voice
  // enters the saved lists. A failure stores no voice either, yet its receipt is still saved.
  if (failure == nullptr && completed.account_unchanged) {
    if (qwen_result != nullptr) {
      const auto* target = std::get_if<QwenCreationTarget>(&completed.target);
      // With an attempt id the record functions have already made these checks; without one, this
      // is where a result that does not match its target is refused.
      if (target == nullptr) return refuse(kProviderMismatch);
      if (!qwen_voice_fits(*qwen_result, target->scope)) return refuse(kInvalidCreatedVoice);
      store_qwen_voice(copy.qwen_clones, *qwen_result, receipt_name);
    } else {
      const auto* target = std::get_if<DoubaoCreationTarget>(&completed.target);
      if (target == nullptr) return refuse(kProviderMismatch);
      if (!(doubao_result->slot == target->slot)) return refuse(kSlotMismatch);
      // The report is passed on even without a usable voice, as while the slot is training.
      apply_doubao_slot_report(copy.doubao_clones,
                               target->slot,
                               usable_doubao_voice(target->slot, doubao_result->metadata),
                               receipt_name);
    }
  }

  if (!save(copy)) return refuse(kResultSaveFailed);
  // Invariant: the live settings change only once the copy is on disk.
  settings = std::move(copy);
  return {};
}

}  // namespace velsor::voices
