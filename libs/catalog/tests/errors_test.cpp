/*
 * Checks how raw error texts become short messages for the user. A leading direction label is
 * kept, a known code or phrase gives its fixed message, and other text gives the general network
 * message unless it holds a keep-list word. Further tests cover the masking of credentials, the
 * translation of the fixed messages and the names printed for enums.
 */
#include <gtest/gtest.h>

#include <string>

#include "velsor/catalog/enum_names.hpp"
#include "velsor/catalog/friendly_errors.hpp"
#include "velsor/texts/runtime_text.hpp"

namespace velsor::catalog {
namespace {

// ---- Friendly error texts ----

TEST(FriendlyErrorText, PlacesCodesPhrasesAndKeepWords) {
  // Several rows come in pairs that differ in one detail and so mark a boundary. The venue speaker
  // phrase matches only as the whole text: with " now" added it gives the general message. The two
  // RTC_STATE rows differ only in the detail, which is kept when it holds a keep-list word.
  struct Case {
    std::string raw;
    std::string friendly;
  } cases[] = {
      {"我听：RTC_SESSION_LIMIT: run 42 hit 7200 s", "我听：本次翻译已达到时长上限，请重新开始"},
      {"RTC_OUTPUT_DEVICE_CHANGED: id changed", "音频设备已变化，请检查设备后重试"},
      {"RTC_INPUT_BACKPRESSURE: 9 blocks", "音频处理暂时繁忙，请稍后重试"},
      {"INSUFFICIENT_BALANCE: wallet", "余额不足，请充值后重试"},
      {"我说：TRANSLATION_DIRECTION_ENDED: x", "我说：本方向翻译服务已结束，可停止后重新开始"},
      {"会场音频采集已中断", "会场音频采集已中断，请检查麦克风后重新开始"},
      {"我说：余额不足", "我说：余额不足"},
      {"我说：socket read failed", "我说：网络不佳或连接暂时异常，请重试"},
      // An unknown code: the detail alone when it holds a keep-list word.
      {"UNKNOWN_CODE_XYZ: 麦克风被占用", "麦克风被占用"},
      // Too short to be looked up: RTC_STATE is 9 bytes; the keep-list applies to its detail.
      {"RTC_STATE: 所选翻译节点不可用", "所选翻译节点不可用"},
      {"RTC_STATE: broken", "网络不佳或连接暂时异常，请重试"},
      // A lower-case code is no code: the whole text is tested.
      {"rtc_session_limit: 麦克风", "rtc_session_limit: 麦克风"},
      {"rtc_session_limit: detail", "网络不佳或连接暂时异常，请重试"},
      {"missing api key for QwenLiveTranslate", "未配置 API Key，请检查服务与密钥"},
      {"我说：missing api key for DoubaoAst", "我说：未配置 API Key，请检查服务与密钥"},
      {"selected venue speaker is unavailable", "所选会场扬声器不可用，请重新选择"},
      {"selected venue speaker is unavailable now", "网络不佳或连接暂时异常，请重试"},
      {"", "网络不佳或连接暂时异常，请重试"},
      {"我听：", "我听：网络不佳或连接暂时异常，请重试"},
  };
  // The raw text is printed on failure, since all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(friendly_error_text(c.raw), c.friendly) << c.raw;
}

TEST(FriendlyErrorText, MasksCredentialsBeforeAnyTest) {
  const std::string out = friendly_error_text("请检查密钥 Authorization: Bearer sk-secret-123");
  EXPECT_EQ(out.find("sk-secret-123"), std::string::npos) << out;
  // The general message has no such word. Finding it shows that the secret is not gone merely
  // because the whole text was replaced by that message.
  EXPECT_NE(out.find("密钥"), std::string::npos);
}

TEST(FriendlyErrorText, EveryFriendlyTextButTheVenueSpeakerHasATableRow) {
  // An unchanged text is taken as a sign of a missing row, so a row whose English text equals the
  // Chinese one would fail as well. A new friendly text has to be added to this list by hand to be
  // covered.
  for (const char* text : {"音频设备已变化，请检查设备后重试",
                           "本次翻译已达到时长上限，请重新开始",
                           "音频处理暂时繁忙，请稍后重试",
                           "余额不足，请充值后重试",
                           "本方向翻译服务已结束，可停止后重新开始",
                           "会场音频采集已中断，请检查麦克风后重新开始",
                           "未配置 API Key，请检查服务与密钥",
                           "网络不佳或连接暂时异常，请重试"})
    EXPECT_NE(texts::runtime_text::localize(text, true), text) << text;
}

// ---- Display names ----

TEST(DisplayNames, PrintEnumsByTheirFixedNames) {
  // The enum is named without its namespace here, so it must also be visible from the catalog
  // namespace.
  EXPECT_EQ(provider_display_name(ProviderKind::OpenAiTranslate), "OpenAiTranslate");
  EXPECT_EQ(provider_display_name(ProviderKind::QwenLiveTranslate), "QwenLiveTranslate");
  EXPECT_EQ(direction_display_name(Direction::Speak), "Speak");
  EXPECT_EQ(direction_display_name(Direction::Listen), "Listen");
  EXPECT_EQ(route_mode_display_name(0), "Loopback");
  EXPECT_EQ(route_mode_display_name(1), "Live");
  EXPECT_EQ(optional_direction_display(std::nullopt), "None");
  EXPECT_EQ(optional_direction_display(Direction::Listen), "Some(Listen)");
}

}  // namespace
}  // namespace velsor::catalog
