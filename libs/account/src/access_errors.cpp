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
// The beginnings of the managed sessions' own texts for an expired sign-in or authorisation.
constexpr std::array<std::string_view, 2> kLostAccessTexts = {"登录已失效", "登录或使用授权已失效"};

}  // namespace

AccessCheckOutcome classify_access_error(std::string_view failure) {
  const std::string_view code = failure.substr(0, failure.find(':'));
  for (const auto lost : kLostAccessCodes) {
    if (code == lost) return AccessCheckOutcome::lost;
  }
  for (const auto lost : kLostAccessTexts) {
    if (failure.starts_with(lost)) return AccessCheckOutcome::lost;
  }
  return AccessCheckOutcome::deferred;
}

}  // namespace velsor::account
