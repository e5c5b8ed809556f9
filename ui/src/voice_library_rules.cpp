/*
 * Works out where Tab takes the keyboard in the voice library, and which actions and status
 * sentences apply there. The path is a circle: close button, Doubao's query controls, list rows,
 * prepare button, then close again, with disabled stops left out. tab_move walks it in both
 * directions, sharing after_form and before_list for the stops around the list. The results are
 * Move values, which tab and first_after_form turn into maps.
 */
#include "velsor/ui/voice_library_rules.hpp"

#include <algorithm>

namespace velsor::ui {

namespace {

// The kind goes out as a plain int. The index is a row for FocusRow and a zone for RequestZone;
// the other moves carry 0.
QVariantMap move_map(const VoiceLibraryRules::Move& m) {
  return {{QStringLiteral("kind"), static_cast<int>(m.kind)}, {QStringLiteral("index"), m.index}};
}

}  // namespace

VoiceLibraryRules::Move VoiceLibraryRules::after_form(int row_count, bool prepare_enabled) {
  if (row_count > 0) return {FocusRow, 0};
  return prepare_enabled ? Move{FocusPrepare, 0} : Move{FocusClose, 0};
}

VoiceLibraryRules::Move VoiceLibraryRules::before_list(bool doubao, bool query_enabled) {
  if (!doubao) return {FocusClose, 0};
  return {RequestZone, query_enabled ? QueryButtonZone : QueryFieldZone};
}

VoiceLibraryRules::Move VoiceLibraryRules::tab_move(const TabState& s) {
  const int list = list_zone_for(s.doubao);
  // This is -1 for an empty list, so each use first checks that there is a row.
  const int last_row = s.row_count - 1;
  if (s.zone == PrepareZone) {
    if (!s.shift) return {FocusClose, 0};
    return s.row_count >= 1 ? Move{FocusRow, last_row} : before_list(s.doubao, s.query_enabled);
  }
  // The confirmation card keeps the keyboard between its two buttons; Confirm is skipped while
  // it cannot act.
  if (s.confirmation_open) {
    // With two stops both directions are the same move, so shift is not read. Any zone but Cancel
    // leads to Cancel, which also brings the keyboard into the card from outside.
    const bool confirm_usable = !s.querying && !s.translating;
    return {RequestZone, s.zone == CancelZone && confirm_usable ? ConfirmZone : CancelZone};
  }
  if (s.zone == list) {
    if (s.shift) {
      return s.focused_row >= 1 ? Move{FocusRow, s.focused_row - 1}
                                : before_list(s.doubao, s.query_enabled);
    }
    // With three rows, row 1 moves on to row 2, and row 2 leaves the list. A focused row of -1
    // enters at row 0.
    if (s.focused_row + 1 < s.row_count) return {FocusRow, s.focused_row + 1};
    return s.prepare_enabled ? Move{FocusPrepare, 0} : Move{FocusClose, 0};
  }
  if (s.shift) {
    if (s.zone == CloseZone) {
      if (s.prepare_enabled) return {FocusPrepare, 0};
      return s.row_count >= 1 ? Move{FocusRow, last_row} : before_list(s.doubao, s.query_enabled);
    }
    if (s.doubao && s.zone == QueryButtonZone) return {RequestZone, QueryFieldZone};
    if (s.doubao && s.zone == QueryFieldZone) return {RequestZone, QueryChoiceZone};
    return {FocusClose, 0};
  }
  if (!s.doubao) return after_form(s.row_count, s.prepare_enabled);
  if (s.zone == CloseZone) return {RequestZone, QueryChoiceZone};
  if (s.zone == QueryChoiceZone) return {RequestZone, QueryFieldZone};
  // With the query button disabled, the field is the last stop before the rows, matching what
  // before_list returns on the way back.
  if (s.zone == QueryFieldZone && s.query_enabled) return {RequestZone, QueryButtonZone};
  return after_form(s.row_count, s.prepare_enabled);
}

// Scrolls no further than needed. In a view three rows high at offset 0, row 4 ends five rows
// down, so the offset becomes minus two rows; a row already in full view leaves it unchanged.
double VoiceLibraryRules::scrolled_to_row(int row, double offset, double visible_height) {
  const double top = static_cast<double>(row) * kRowHeight;
  const double bottom = top + kRowHeight;
  if (top < -offset) return -top;
  if (bottom > visible_height - offset) return std::min(visible_height - bottom, 0.0);
  return offset;
}

VoiceLibraryRules::UseAction VoiceLibraryRules::use_action(bool querying, bool translating,
                                                           bool compatible, bool in_use,
                                                           bool needs_confirmation) {
  if (querying || translating || !compatible || in_use) return IgnoreUse;
  return needs_confirmation ? AskConfirmation : SelectVoice;
}

// The cast needs the sentences up to VoiceIncompatible to keep the same numbers as the codes.
// Every higher code reads as a saved selection.
VoiceLibraryRules::StatusSentence VoiceLibraryRules::status_sentence(int code) {
  if (code <= 0) return NoStatus;
  if (code <= VoiceIncompatible) return static_cast<StatusSentence>(code);
  return SelectionSaved;
}

bool VoiceLibraryRules::query_allowed(bool key_set, bool querying, const QString& text) {
  return key_set && !querying && !text.isEmpty();
}

QVariantMap VoiceLibraryRules::tab(int zone, bool shift, bool doubao, bool confirmation_open,
                                   bool querying, bool translating, bool key_set,
                                   bool query_enabled, bool prepare_enabled, int row_count,
                                   int focused_row) const {
  // The values fill TabState by position, so their order must match its members; two swapped flags
  // would still compile.
  return move_map(tab_move({zone,
                            shift,
                            doubao,
                            confirmation_open,
                            querying,
                            translating,
                            key_set,
                            query_enabled,
                            prepare_enabled,
                            row_count,
                            focused_row}));
}

QVariantMap VoiceLibraryRules::first_after_form(int row_count, bool prepare_enabled) const {
  return move_map(after_form(row_count, prepare_enabled));
}

}  // namespace velsor::ui
