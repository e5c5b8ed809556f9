/*
 * Separates notices that report progress, success or nothing at all from those that report a
 * failure.
 */
#include "velsor/account/account_notice.hpp"

namespace velsor::account {

bool reports_failure(const texts::Notice& notice) {
  using texts::NoticeKind;
  switch (notice.kind()) {
    case NoticeKind::none:
    case NoticeKind::waiting_for_browser:
    case NoticeKind::sending_code:
    case NoticeKind::verifying_code:
    case NoticeKind::linking_code:
    case NoticeKind::syncing_account:
    case NoticeKind::signed_in_notice:
    case NoticeKind::signed_out_notice:
    case NoticeKind::google_linked:
    case NoticeKind::phone_linked:
    case NoticeKind::browser_reopened:
    case NoticeKind::code_sent:
    case NoticeKind::binding_code_sent:
      return false;
    // Every kind not listed above counts as a failure, so a new harmless kind must be added to the
    // list.
    default:
      return true;
  }
}

}  // namespace velsor::account
