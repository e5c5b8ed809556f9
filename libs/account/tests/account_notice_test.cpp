#include "velsor/account/account_notice.hpp"

#include <gtest/gtest.h>

#include "velsor/account/requests.hpp"

namespace velsor::account {
namespace {

using texts::Notice;
using texts::NoticeKind;

// The service's code decides, never the words: a person reads the service's words without the
// code, the library's own failures as their notices, and a taken phone number (on linking only)
// and a refused verification code as their own notices, while the service's words stay with
// the failure for the log.
TEST(AccountFailureNotice, ReadsTheServiceCodeAndNeverShowsIt) {
  struct Case {
    const char* name;
    AccountError failure;
    Notice shown;
    std::string logged;
  };
  const Case cases[] = {
      {"number taken on linking",
       server_refusal("/v1/auth/bind/sms/verify", {"IDENTITY_CONFLICT", "taken"}),
       Notice(NoticeKind::phone_taken),
       "IDENTITY_CONFLICT: taken"},
      {"number taken on sign-in is only words",
       server_refusal("/v1/auth/sms/verify", {"IDENTITY_CONFLICT", "taken"}),
       texts::reason_notice("taken"),
       "IDENTITY_CONFLICT: taken"},
      {"a service refusal",
       server_refusal("/v1/me", {"RATE_LIMITED", "slow down"}),
       texts::reason_notice("slow down"),
       "RATE_LIMITED: slow down"},
      {"the library's own failure",
       AccountError(NoticeKind::service_unreachable),
       Notice(NoticeKind::service_unreachable),
       "Unable to reach the Velsor server"},
      {"a lower layer's words",
       AccountError::reason("rate_limited: x"),
       texts::reason_notice("rate_limited: x"),
       "rate_limited: x"},
      // A code the person typed that the service refused, whatever its words and the case it
      // writes the code in.
      {"a wrong verification code",
       server_refusal("/v1/auth/sms/verify", {"INVALID_CODE", "wrong code"}),
       Notice(NoticeKind::code_rejected),
       "INVALID_CODE: wrong code"},
      {"a wrong verification code in lower case, on linking",
       server_refusal("/v1/auth/bind/sms/verify",
                      {"invalid_code", "The verification code is wrong"}),
       Notice(NoticeKind::code_rejected),
       "invalid_code: The verification code is wrong"},
      {"a longer code is another",
       server_refusal("/v1/auth/sms/verify", {"INVALID_CODE_FORMAT", "x"}),
       texts::reason_notice("x"),
       "INVALID_CODE_FORMAT: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.failure.notice(), c.shown);
    EXPECT_EQ(c.failure.log_text(), c.logged);
  }
}

// Progress and confirmations keep the ordinary ink; a failure, and any words of the service or
// the library (the server out of reach), take the error colour.
TEST(AccountFailureNotice, TellsFailuresFromProgress) {
  struct Case {
    const char* name;
    Notice notice;
    bool failure;
  };
  const Case cases[] = {
      {"nothing shown", Notice(), false},
      {"waiting for the browser", Notice(NoticeKind::waiting_for_browser), false},
      {"sending a code", Notice(NoticeKind::sending_code), false},
      {"code sent", Notice(NoticeKind::code_sent, {"+86 138", 5}), false},
      {"signed in", Notice(NoticeKind::signed_in_notice), false},
      {"phone linked", Notice(NoticeKind::phone_linked), false},
      {"server out of reach", Notice(NoticeKind::service_unreachable), true},
      {"service refusal", server_refusal("/v1/me", {"RATE_LIMITED", "slow down"}).notice(), true},
      {"service unavailable", Notice(NoticeKind::service_unavailable), true},
      {"phone taken", Notice(NoticeKind::phone_taken), true},
      {"invalid number", Notice(NoticeKind::phone_invalid), true},
      {"no service address", Notice(NoticeKind::no_service_address), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reports_failure(c.notice), c.failure);
  }
}

}  // namespace
}  // namespace velsor::account
