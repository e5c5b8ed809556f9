#include "velsor/account/account_notice.hpp"

#include <gtest/gtest.h>

#include "velsor/account/requests.hpp"

namespace velsor::account {
namespace {

using texts::Notice;
using texts::NoticeKind;

// The service's code decides, never the words: a person reads the service's words without the
// code, the library's words as they are, and a taken phone number as its own notice.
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
      {"no words", "", Notice()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account_failure_notice(c.failure), c.shown);
    EXPECT_EQ(phone_taken(c.failure), c.shown.kind() == NoticeKind::phone_taken);
  }
}

}  // namespace
}  // namespace velsor::account
