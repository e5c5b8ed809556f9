#include "velsor/account/account_notice.hpp"

#include <algorithm>
#include <string>

namespace velsor::account {
namespace {

constexpr std::string_view kCodeSeparator = ": ";
// The service's code of a phone number that another account already holds.
constexpr std::string_view kIdentityConflict = "IDENTITY_CONFLICT";
// The service's code of a verification code it did not take (wrong, or no longer valid).
constexpr std::string_view kInvalidCode = "INVALID_CODE";

bool is_refusal_code(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

// Whether the failure's head is `code` in either case (a service that writes its codes in
// lower case is still read).
bool begins_with_code(std::string_view failure, std::string_view code) {
  if (failure.size() < code.size() + kCodeSeparator.size() ||
      failure.substr(code.size(), kCodeSeparator.size()) != kCodeSeparator) {
    return false;
  }
  return std::equal(code.begin(), code.end(), failure.begin(), [](char wanted, char c) {
    return (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == wanted;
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
  // A code the person typed that the service refused: said in the window's language.
  if (begins_with_code(failure, kInvalidCode))
    return texts::Notice(texts::NoticeKind::code_rejected);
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
