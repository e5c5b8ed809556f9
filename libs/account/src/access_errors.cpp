#include "velsor/account/access_errors.hpp"

#include <array>

namespace velsor::account {

namespace {

// The service's codes for a sign-in that no longer holds.
constexpr std::array<std::string_view, 5> kLostAccessCodes = {"UNAUTHORIZED",
                                                              "USER_DISABLED",
                                                              "ACCOUNT_DISABLED",
                                                              "SESSION_REVOKED",
                                                              "CLIENT_UPDATE_REQUIRED"};
// What a person reads of an expired sign-in or authorisation.
constexpr std::array kLostAccessNotices = {texts::NoticeKind::sign_in_expired,
                                           texts::NoticeKind::access_expired_sign_in_again};

}  // namespace

AccessCheckOutcome classify_access_error(const AccountError& failure) {
  for (const auto lost : kLostAccessCodes) {
    if (failure.code() == lost) return AccessCheckOutcome::lost;
  }
  for (const auto lost : kLostAccessNotices) {
    if (failure.notice().kind() == lost) return AccessCheckOutcome::lost;
  }
  return AccessCheckOutcome::deferred;
}

}  // namespace velsor::account
