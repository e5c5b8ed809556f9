#include "velsor/account/account_notice.hpp"

#include <gtest/gtest.h>

#include "velsor/account/requests.hpp"

namespace velsor::account {
namespace {

using texts::Notice;
using texts::NoticeKind;

// The service's code decides, never the words: a person reads the service's words without the
// code, the library's words as they are, and a taken phone number and a refused verification
// code as their own notices.
TEST(AccountFailureNotice, ReadsTheServiceCodeAndNeverShowsIt) {
  struct Case {
    const char* name;
    std::string failure;
    Notice shown;
  };
  const Case cases[] = {
      {"number taken on linking",
       server_error_message("/v1/auth/bind/sms/verify", {"IDENTITY_CONFLICT", "taken"}),
       Notice(NoticeKind::phone_taken)},
      {"a service refusal", "RATE_LIMITED: slow down", texts::reason_notice("slow down")},
      {"the library's words", "Velsor 服务端不可达", texts::reason_notice("Velsor 服务端不可达")},
      {"a lower-case head is no code", "rate_limited: x", texts::reason_notice("rate_limited: x")},
      // A code the person typed that the service refused, whatever its words and the case it
      // writes the code in.
      {"a wrong verification code", "INVALID_CODE: wrong code", Notice(NoticeKind::code_rejected)},
      {"a wrong verification code in lower case",
       "invalid_code: The verification code is wrong",
       Notice(NoticeKind::code_rejected)},
      {"a longer code is another", "INVALID_CODE_FORMAT: x", texts::reason_notice("x")},
      {"no words", "", Notice()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account_failure_notice(c.failure), c.shown);
    EXPECT_EQ(phone_taken(c.failure), c.shown.kind() == NoticeKind::phone_taken);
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
      {"server out of reach", account_failure_notice("Velsor 服务端不可达"), true},
      {"service refusal", account_failure_notice("RATE_LIMITED: slow down"), true},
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
