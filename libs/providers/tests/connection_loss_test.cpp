/*
 * Pins which engine errors count as a lost connection. A network error counts whatever its text,
 * while a protocol error is judged by its FailureReason alone, so the cases pair neutral words
 * with reasons that count and telling words with reasons that do not.
 */
#include <gtest/gtest.h>

#include "velsor/providers/connection_loss.hpp"

namespace velsor::providers {
namespace {

TEST(ConnectionLoss, NetworkAlwaysAndProtocolOnlyByItsReason) {
  EXPECT_TRUE(is_connection_loss(EngineError::network("")));
  EXPECT_TRUE(is_connection_loss(EngineError::network("anything")));
  for (auto reason : {FailureReason::connection_lost,
                      FailureReason::write_timed_out,
                      FailureReason::speak_unavailable,
                      FailureReason::listen_unavailable})
    EXPECT_TRUE(is_connection_loss(EngineError::protocol("any words", reason)))
        << static_cast<int>(reason);
  // The text reads like a dropped socket on purpose: a false result here can only come from the
  // reason.
  for (auto reason : {FailureReason::unclassified,
                      FailureReason::stopped,
                      FailureReason::all_directions_unavailable,
                      FailureReason::direction_ended,
                      FailureReason::node_request_timed_out})
    EXPECT_FALSE(is_connection_loss(EngineError::protocol("socket read failed", reason)))
        << static_cast<int>(reason);
  // Words alone decide nothing.
  for (const char* text :
       {"socket read failed", "翻译服务连接已中断", "RTC_LISTEN_UNAVAILABLE", "RTC_STATE", ""})
    EXPECT_FALSE(is_connection_loss(EngineError::protocol(text))) << text;
  // The same words under another error kind still do not count.
  EXPECT_FALSE(is_connection_loss(EngineError::resample("socket read failed")));
  EXPECT_FALSE(
      is_connection_loss(EngineError::missing_key(provider_wire::ProviderKind::DoubaoAst)));
  EXPECT_FALSE(is_connection_loss(EngineError::sample_rate_mismatch(1, 2)));
}

}  // namespace
}  // namespace velsor::providers
