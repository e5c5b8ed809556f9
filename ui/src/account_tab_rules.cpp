/*
 * Answers, from plain values passed in, which sections of a tab are visible, which note or status
 * applies and whether a control is usable. Nothing is stored between calls, so they can come in
 * any order.
 */
#include "velsor/ui/account_tab_rules.hpp"

namespace velsor::ui {

bool AccountTabRules::shows(int section, const TabState& s) {
  const bool account_page = s.signed_in && !s.usage_view;
  switch (section) {
    // Shown signed in or out, unlike the rows below that need account_page.
    case IdentityCard:
      return !s.usage_view;
    case SignInRow:
      // Signed out, the invitation stands on both pages.
      return !s.signed_in;
    case SignInMethodsHeading:
    case GoogleLinkRow:
    case PhoneLinkRow:
    case BalanceHeading:
    case BalanceRow:
    case ServiceModeHeading:
    case ServiceModeRow:
    case ApiUsageRow:
    case AccountInfoHeading:
    case AccountInfoRow:
    case SignOutRow:
      return account_page;
    case ServicesKeysRow:
      // Keys are managed only in personal API mode.
      return account_page && !s.managed_mode;
    case TokenUsageHeading:
    case TokenUsageIntro:
    case TokenUsageGap:
    case TokenUsageRows:
    case UsageRecordsNote:
    case ManagedUsageHeading:
    case ManagedUsageRow:
      return s.usage_view;
    case TokenUsageEmpty:
      return s.usage_view && !s.has_usage_rows;
    // This link and the notice line ignore both sign-in and page, so they can appear in either
    // view.
    case RechargeLink:
      return s.has_pending_link;
    case NoticeLine:
      return s.has_notice;
    // section is a plain int, so an enumerator without a case lands here and stays hidden.
    default:
      return false;
  }
}

AccountTabRules::ModeNote AccountTabRules::mode_note(bool session_active, bool managed_mode) {
  // An active session outranks the mode: (true, true) gives StopFirstNote, not ManagedNote.
  if (session_active) return StopFirstNote;
  return managed_mode ? ManagedNote : PersonalNote;
}

bool AccountTabRules::mode_switchable(bool account_busy, bool session_active) {
  return !account_busy && !session_active;
}

bool AccountTabRules::link_enabled(bool linked, bool account_busy) {
  return !linked && !account_busy;
}

AccountTabRules::QrStatus AccountTabRules::qr_status(bool loading, bool failed) {
  // Loading is tested first, so a failure flag still set during a retry reads as QrLoading.
  if (loading) return QrLoading;
  return failed ? QrFailed : QrIdle;
}

bool AccountTabRules::own_scroll_bar(bool window_ready, double content_height,
                                     double visible_height) {
  // Strictly greater: content of 400 in a visible 400 gets no bar, 401 does.
  return window_ready && content_height > visible_height;
}

}  // namespace velsor::ui
