#include <gtest/gtest.h>

#include "velsor/providers/connection_loss.hpp"

namespace velsor {
namespace {

TEST(ConnectionLoss, NetworkAlwaysAndOnlyTheListedProtocolTexts) {
  EXPECT_TRUE(is_connection_loss(EngineError::network("")));
  EXPECT_TRUE(is_connection_loss(EngineError::network("anything")));
  for (const char* text : {"socket read failed",
                           "provider write timed out",
                           "翻译服务连接已中断",
                           "provider audio input backlog exceeded",
                           "RTC_LISTEN_UNAVAILABLE"})
    EXPECT_TRUE(is_connection_loss(EngineError::protocol(text))) << text;
  for (const char* text : {"socket read failed ",
                           "provider write failed: reset",
                           "RTC_STATE",
                           "我说：翻译服务连接已中断",
                           ""})
    EXPECT_FALSE(is_connection_loss(EngineError::protocol(text))) << text;
  EXPECT_FALSE(is_connection_loss(EngineError::resample("socket read failed")));
  EXPECT_FALSE(is_connection_loss(EngineError::missing_key(ProviderKind::DoubaoAst)));
  EXPECT_FALSE(is_connection_loss(EngineError::sample_rate_mismatch(1, 2)));
}

}  // namespace
}  // namespace velsor
