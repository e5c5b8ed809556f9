#include "velsor/providers/failure_notice.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velsor/providers/proxy.hpp"
#include "velsor/test/readable_text.hpp"

namespace velsor::providers {
namespace {

using texts::Notice;
using texts::NoticeKind;

// What a person reads of a failed translation is decided on typed facts: the notice the
// failing code made, a missing key, a code of the service or of the run at the head of the
// words, a proxy's refusal of the person. Nothing else of the words passes, whatever they
// contain.
TEST(FailureNotice, DecidesOnTheNoticeTheKindAndTheCode) {
  struct Case {
    const char* name;
    EngineError error;
    NoticeKind kind;
  };
  const Case cases[] = {
      {"run code with detail",
       EngineError::coded("RTC_SESSION_LIMIT", "run 42 hit 7200 s"),
       NoticeKind::session_limit},
      {"device changed",
       EngineError::coded("RTC_OUTPUT_DEVICE_CHANGED", "id changed"),
       NoticeKind::audio_device_changed},
      {"back-pressure",
       EngineError::coded("RTC_INPUT_BACKPRESSURE", "9 blocks"),
       NoticeKind::audio_busy},
      {"balance",
       EngineError::coded("INSUFFICIENT_BALANCE", "wallet"),
       NoticeKind::insufficient_balance_retry},
      {"code alone",
       EngineError::coded("TRANSLATION_DIRECTION_ENDED"),
       NoticeKind::direction_ended},
      {"missing key",
       EngineError::missing_key(provider_wire::ProviderKind::QwenLiveTranslate),
       NoticeKind::missing_api_key},
      // The notice the failing code made wins over its code.
      {"made notice",
       EngineError::coded("RTC_SESSION_LIMIT", "x")
           .with_notice(Notice(NoticeKind::sign_in_expired)),
       NoticeKind::sign_in_expired},
      // Words are never shown as they came, whatever they hold.
      {"unknown code",
       EngineError::coded("UNKNOWN_CODE_XYZ", "麦克风被占用"),
       NoticeKind::generic_network},
      {"short code",
       EngineError::coded("RTC_STATE", "所选翻译节点不可用"),
       NoticeKind::generic_network},
      {"lower case",
       EngineError::coded("rtc_session_limit", "detail"),
       NoticeKind::generic_network},
      {"keyword", EngineError::protocol("余额不足"), NoticeKind::generic_network},
      // A code in the words is no code.
      {"code in words",
       EngineError::protocol("RTC_SESSION_LIMIT: run 42 hit 7200 s"),
       NoticeKind::generic_network},
      {"lost socket",
       EngineError::network("socket read failed", FailureReason::connection_lost),
       NoticeKind::generic_network},
      {"empty", EngineError::protocol(""), NoticeKind::generic_network},
      // The office proxy's answer is told as such, the person's refusal and one on the way alike.
      {"proxy refused", ws_proxy::proxy_refusal(407), NoticeKind::proxy_asks_sign_in},
      {"proxy forbids", ws_proxy::proxy_refusal(403), NoticeKind::proxy_forbids_target},
      {"proxy cannot reach",
       ws_proxy::check_reply("HTTP/1.1 502 Bad Gateway\r\n\r\n").error(),
       NoticeKind::proxy_refused_status},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Notice notice = failure_notice(c.error);
    EXPECT_EQ(notice.kind(), c.kind);
    for (bool english : {false, true}) {
      const std::string text = texts::render(notice, english);
      EXPECT_FALSE(test::has_raw_code(text)) << text;
      // Each language's reader reads their own: no sentence of the other shows through.
      EXPECT_FALSE(english ? test::has_chinese(text) : test::has_english_sentence(text)) << text;
    }
  }
}

TEST(FailureNotice, OnlyWholeKnownCodesHaveANotice) {
  EXPECT_EQ(code_notice("RTC_SESSION_LIMIT").kind(), NoticeKind::session_limit);
  EXPECT_TRUE(code_notice("RTC_SESSION_LIMIT ").empty());
  EXPECT_TRUE(code_notice("RTC_STATE").empty());
  EXPECT_TRUE(code_notice("").empty());
}

}  // namespace
}  // namespace velsor::providers
