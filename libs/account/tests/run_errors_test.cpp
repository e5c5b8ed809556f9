#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>

#include "velsor/account/run_errors.hpp"

namespace velsor::account {
namespace {

TEST(ErrorValues, AbsentValuesBecomeTheirCodes) {
  EXPECT_EQ(rtc_endpoint_error(std::optional<int>{}).error(),
            providers::EngineError::coded("RTC_ENDPOINT"));
  EXPECT_EQ(rtc_direction_not_ready_error(std::optional<int>{}).error().code(),
            "RTC_DIRECTION_NOT_READY");
  EXPECT_EQ(rtc_price_unavailable_error(std::optional<int>{}).error().code(),
            "RTC_PRICE_UNAVAILABLE");
  EXPECT_EQ(rtc_venue_session_id_error(std::optional<std::string>{}).error().code(),
            "RTC_VENUE_SESSION_ID");
  EXPECT_EQ(rtc_venue_session_id_error(std::optional<std::string>{"v1"}).value(), "v1");
  EXPECT_EQ(
      rtc_lease_state_error(std::expected<int, std::string>(std::unexpected("x"))).error().code(),
      "RTC_LEASE_STATE");
  EXPECT_EQ(rtc_ready_ticket_error(std::expected<int, std::string>(5)).value(), 5);
  EXPECT_EQ(rtc_ready_revoked_error(std::optional<int>{3}).error().code(), "RTC_READY_REVOKED");
  EXPECT_TRUE(rtc_ready_revoked_error(std::optional<int>{}).has_value());
  EXPECT_EQ(message_error("dropped").text(), "dropped");
}

TEST(ErrorValues, AccountErrorsAreTheAccountLayersTexts) {
  EXPECT_EQ(not_signed_in_error(std::optional<std::string>{}).error(), "请先登录 Velsor");
  EXPECT_EQ(not_signed_in_error(std::optional<std::string>{"a-token"}).value(), "a-token");
  // Node discovery refuses an unreadable list with the very text of the builder.
  EXPECT_EQ(node_response_invalid_error(), "翻译节点响应无效");
}

// A failed file step reaches a run as its notice, while the run's words for the log stay the
// file layer's own.
TEST(ErrorValues, AFailedFileStepReachesTheRunAsItsNoticeAndItsLogText) {
  const platform::IoError io{platform::IoErrorKind::storage_full,
                             "write /x/signin.bin: No space left on device (os error 28)",
                             platform::IoOp::write,
                             "/x/signin.bin",
                             28};
  const auto run = account_run_error(AccountError::io(io));
  EXPECT_EQ(run.notice(), AccountError::io(io).notice());
  EXPECT_EQ(texts::render(run.notice(), true), "Could not write /x/signin.bin: The disk is full");
  EXPECT_EQ(run.text(), io.message);
}

// A refusal reaches a run with its code; the notice its code has of its own goes with it, and
// one without such a notice is read as its code and words, even when the notice given is the one
// its words would make.
TEST(ErrorValues, ARefusalReachesTheRunWithItsCodeAndOnlyANoticeOfItsOwn) {
  const texts::Notice own(texts::NoticeKind::sign_in_first);
  const auto noticed = account_run_error(AccountError::refused("UNAUTHENTICATED", "expired", own));
  EXPECT_EQ(noticed.code(), "UNAUTHENTICATED");
  EXPECT_EQ(noticed.notice(), own);

  const auto plain = account_run_error(AccountError::refused("RATE_LIMITED", "slow down"));
  EXPECT_EQ(plain.code(), "RATE_LIMITED");
  EXPECT_EQ(plain.text(), "slow down");
  EXPECT_TRUE(plain.notice().empty());

  const auto shown_as_words = account_run_error(
      AccountError::refused("RATE_LIMITED", "slow down", texts::reason_notice("slow down")));
  EXPECT_EQ(shown_as_words.notice(), texts::reason_notice("slow down"));
}

TEST(ErrorValues, APoisonedRunStateLockGivesRtcStateAndIsReleased) {
  Guarded<int> state(7);
  {
    auto ok = rtc_state_error(state);
    ASSERT_TRUE(ok);
    EXPECT_EQ(**ok, 7);
  }
  try {
    auto guard = state.lock();
    throw 1;
  } catch (int) {}
  ASSERT_TRUE(state.is_poisoned());
  auto failed = rtc_state_error(state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "RTC_STATE");
  EXPECT_TRUE(state.try_lock().has_value());  // not held after the error
}

TEST(ErrorValues, SessionMediaIdIsCheckedOnlyWhenPresent) {
  auto absent = check_session_media_id(std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto good = check_session_media_id(std::string("media-1.a_b"));
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->has_value());
  EXPECT_EQ((*good)->text(), "media-1.a_b");
  for (const char* bad : {"", "-leading", "has space", "slash/inside"}) {
    auto refused = check_session_media_id(std::string(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "会话媒体 ID 无效") << bad;
    EXPECT_EQ(texts::render(refused.error().notice(), true), "The session media ID is invalid");
  }
}

}  // namespace
}  // namespace velsor::account
