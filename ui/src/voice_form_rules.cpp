/*
 * Decides what the voice creation form says and allows, from nothing but the codes and flags
 * passed in. A message code selects a notice, its Chinese or English text and the field it
 * concerns. A training state becomes a line through training_line, and training_notice words that
 * line. For the Tab key, tab_field picks the next stop, asks field_available whether it can take
 * the keyboard, and otherwise falls back to the close button.
 */
#include "velsor/ui/voice_form_rules.hpp"

#include <algorithm>
#include <array>

#include "velsor/texts/notice.hpp"

namespace velsor::ui {

namespace {

// Indexed by code − 1.
constexpr std::array<texts::NoticeKind, VoiceFormRules::kLastMessageCode> kCreationMessages{{
    texts::NoticeKind::voice_form_needs_api_key,
    texts::NoticeKind::voice_form_check_fields,
    texts::NoticeKind::voice_form_needs_reference,
    texts::NoticeKind::voice_form_retry_saving,
    texts::NoticeKind::voice_form_active_voice,
    texts::NoticeKind::voice_form_training,
    texts::NoticeKind::voice_form_no_attempts_left,
    texts::NoticeKind::voice_form_unused_voice_exists,
    texts::NoticeKind::voice_form_result_unknown,
    texts::NoticeKind::voice_form_request_failed,
    texts::NoticeKind::voice_form_receipt_not_saved,
    texts::NoticeKind::voice_form_account_changed,
    texts::NoticeKind::voice_form_display_name,
    texts::NoticeKind::voice_form_qwen_prefix,
    texts::NoticeKind::voice_form_doubao_slot,
    texts::NoticeKind::voice_form_reference_text,
    texts::NoticeKind::voice_form_preview_text,
    texts::NoticeKind::voice_form_workspace_invalid,
    texts::NoticeKind::voice_form_attempts_unresolved,
}};

QString creation_message(int code, bool english) {
  return QString::fromStdString(texts::render(VoiceFormRules::message_notice(code), english));
}

}  // namespace

QString VoiceFormRules::message_zh(int code) {
  return creation_message(code, false);
}

QString VoiceFormRules::message_en(int code) {
  return creation_message(code, true);
}

texts::Notice VoiceFormRules::message_notice(int code) {
  // Codes start at 1, so code 13 reads element 12, the display name notice. Zero, negative and too
  // large codes give a default notice and never index the table.
  if (code < 1 || code > kLastMessageCode) return {};
  return texts::Notice(kCreationMessages[static_cast<std::size_t>(code - 1)]);
}

texts::Notice VoiceFormRules::training_notice(int line) {
  switch (line) {
    case VoiceReadyLine:
      return texts::Notice(texts::NoticeKind::voice_form_voice_ready);
    case VoiceTrainingLine:
      return texts::Notice(texts::NoticeKind::voice_form_voice_training);
    case TrainingFailedLine:
      return texts::Notice(texts::NoticeKind::voice_form_training_failed);
    case SlotEmptyLine:
      return texts::Notice(texts::NoticeKind::voice_form_slot_empty);
    default:
      return {};
  }
}

// These numbers are positions in kCreationMessages, so reordering that table means changing the
// cases here. Codes 14 and 15, the Qwen prefix and the Doubao slot, share the identifier field.
VoiceFormRules::Field VoiceFormRules::error_field(int code) {
  switch (code) {
    case 13:
      return DisplayNameField;
    case 14:
    case 15:
      return IdentifierField;
    case 16:
      return ReferenceTextField;
    case 17:
      return PreviewTextField;
    default:
      return CloseField;
  }
}

// The retry code lifts only the need for a playable recording; a busy form, a running session or a
// voice in training still blocks the button.
bool VoiceFormRules::create_allowed(bool reference_playable, int code, bool busy, bool translating,
                                    int training_state, bool doubao) {
  // A result kept in memory is saved again without a new upload, so it needs no recording. A
  // Qwen attempt of unknown result is looked up by the next press, never sent again; a Doubao
  // one is settled by its slot's query instead.
  return (reference_playable || code == kRetrySavingCode) && !busy && !translating &&
         training_state != kTrainingState && !(doubao && code == kResultUnknownCode);
}

// Zero and below mean no line at all, while state 1 and anything above 4 read as an empty slot.
VoiceFormRules::TrainingLine VoiceFormRules::training_line(int training_state) {
  if (training_state <= 0) return NoTrainingLine;
  switch (training_state) {
    case 2:
      return VoiceReadyLine;
    case 3:
      return VoiceTrainingLine;
    case 4:
      return TrainingFailedLine;
    default:
      return SlotEmptyLine;
  }
}

// The close button is not listed and reports false like an unknown number; tab_field reaches it as
// its fallback.
bool VoiceFormRules::field_available(int field, bool doubao, bool create_enabled, bool busy,
                                     bool translating) {
  switch (field) {
    case DisplayNameField:
    case IdentifierField:
    case LanguageField:
    case ReferenceTextField:
      return true;
    case PreviewTextField:
    case SlotModeField:
    case RetrainField:
      return doubao;
    case CreateField:
      return create_enabled;
    case QueryField:
      return doubao && !busy && !translating;
    case LibraryField:
      return !busy;
    default:
      return false;
  }
}

int VoiceFormRules::tab_field(int current, bool backwards, bool doubao, bool create_enabled,
                              bool busy, bool translating) {
  // A running request or session leaves the keyboard nowhere but on the close button.
  if (busy || translating) return CloseField;
  // Stepping by one makes the fields' numbering the tab order, so renumbering them changes the
  // path. The branches jump over stops that are Doubao's alone or a disabled create button:
  // without Doubao and with create disabled, Tab goes from the reference text straight to the
  // library button, and Shift+Tab comes back the same way.
  int wanted = 0;
  if (backwards) {
    if (current == CloseField)
      wanted = LibraryField;
    else if (current == LibraryField && !doubao)
      wanted = create_enabled ? CreateField : ReferenceTextField;
    else if (current == QueryField && !create_enabled)
      wanted = RetrainField;
    else if (current == CreateField)
      wanted = doubao ? RetrainField : ReferenceTextField;
    else
      wanted = current - 1;
  } else {
    if (current == ReferenceTextField && !doubao)
      wanted = create_enabled ? CreateField : LibraryField;
    else if (current == RetrainField && !create_enabled)
      wanted = QueryField;
    else if (current == CreateField && !doubao)
      wanted = LibraryField;
    else
      wanted = current + 1;
  }
  return field_available(wanted, doubao, create_enabled, busy, translating) ? wanted : CloseField;
}

// Offsets are zero or negative once scrolled, so the view covers -offset to visible - offset. With
// top 300, height 40, offset -100 and visible 200, the field ends at 340, past 300, and the result
// is -140. The cap at 0 matters when the offset is positive, where it stops the content from being
// left below the top edge.
double VoiceFormRules::offset_showing(double top, double height, double offset, double visible) {
  if (top < -offset) return -top;
  if (top + height > visible - offset) return std::min(visible - top - height, 0.0);
  return offset;
}

}  // namespace velsor::ui
