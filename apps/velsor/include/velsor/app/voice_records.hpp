#pragma once
// The voice records as the program's settings know them: the voice library's records
// (velsor/voices/voice_records.hpp) under the program's own names, and the step between the
// whole settings record and the voice part the voice library works on.
#include <functional>

#include "velsor/core/result.hpp"
#include "velsor/voices/voice_records.hpp"

namespace velsor::app {

using voices::add_creation_receipt;
using voices::apply_doubao_slot_report;
using voices::awaits_first_use_confirmation;
using voices::check_new_creation;
using voices::clone_from_metadata;
using voices::CreationOutcome;
using voices::CreationReceipt;
using voices::CreationTarget;
using voices::DoubaoClonedVoice;
using voices::DoubaoCreationMetadata;
using voices::DoubaoCreationTarget;
using voices::DoubaoPostpaidSlot;
using voices::DoubaoPrepaidSlot;
using voices::DoubaoVoiceSlot;
using voices::DoubaoVoiceState;
using voices::find_doubao_clone;
using voices::find_qwen_clone;
using voices::is_postpaid;
using voices::is_valid_workspace_id;
using voices::kMaxCreationReceipts;
using voices::latest_receipt_for;
using voices::limit_creation_receipts;
using voices::mark_pending_receipts_unknown;
using voices::OutcomeDoubao;
using voices::OutcomePending;
using voices::OutcomeQwenReady;
using voices::OutcomeRejected;
using voices::OutcomeUnknown;
using voices::QwenClonedVoice;
using voices::QwenCreationTarget;
using voices::QwenRegion;
using voices::QwenVoiceScope;
using voices::ReceiptRefusal;
using voices::SavedDoubaoVoice;
using voices::SavedQwenVoice;
using voices::slot_id;
using voices::store_created_qwen_voice;
namespace saved_voices = voices::saved_voices;

}  // namespace velsor::app
