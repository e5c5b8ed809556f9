#include "velsor/account/account_notice.hpp"

#include <algorithm>
#include <string>

namespace velsor::account {
namespace {

constexpr std::string_view kCodeSeparator = ": ";
// The service's code of a phone number that another account already holds.
constexpr std::string_view kIdentityConflict = "IDENTITY_CONFLICT";

bool is_refusal_code(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

}  // namespace

std::string_view refusal_code(std::string_view failure) {
  const std::size_t at = failure.find(kCodeSeparator);
  if (at == std::string_view::npos || !is_refusal_code(failure.substr(0, at))) return {};
  return failure.substr(0, at);
}

bool phone_taken(std::string_view failure) {
  return refusal_code(failure) == kIdentityConflict;
}

texts::Notice account_failure_notice(std::string_view failure) {
  if (phone_taken(failure)) return texts::Notice(texts::NoticeKind::phone_taken);
  const std::string_view code = refusal_code(failure);
  if (code.empty()) return texts::reason_notice(std::string(failure));
  return texts::reason_notice(std::string(failure.substr(code.size() + kCodeSeparator.size())));
}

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
    default:
      return true;
  }
}

}  // namespace velsor::account
