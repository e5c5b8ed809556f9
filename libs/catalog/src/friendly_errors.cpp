#include "velsor/catalog/friendly_errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "velsor/provider-wire/redact.hpp"

namespace velsor::catalog {
namespace {

constexpr std::string_view kDirectionPrefixes[] = {"我说：", "我听："};
constexpr std::string_view kCodeSeparator = ": ";

// Only code candidates of these lengths are looked up.
constexpr std::size_t kMinCodeBytes = 12;
constexpr std::size_t kMaxCodeBytes = 27;
// Phrases are recognised only in texts at least this long.
constexpr std::size_t kMinPhraseBytes = 20;

constexpr std::string_view kDeviceChanged = "音频设备已变化，请检查设备后重试";
constexpr std::string_view kBusy = "音频处理暂时繁忙，请稍后重试";
constexpr std::string_view kDirectionEnded = "本方向翻译服务已结束，可停止后重新开始";

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kCodeTexts = {{
    {"RTC_INPUT_FORMAT", kDeviceChanged},
    {"RTC_DECODE_FORMAT", kDeviceChanged},
    {"RTC_OUTPUT_UNAVAILABLE", kDeviceChanged},
    {"RTC_OUTPUT_REQUIRES_48K", kDeviceChanged},
    {"RTC_OUTPUT_DEVICE_CHANGED", kDeviceChanged},
    {"RTC_SESSION_LIMIT", "本次翻译已达到时长上限，请重新开始"},
    {"RTC_DECODE_BACKLOG", kBusy},
    {"RTC_INPUT_BACKPRESSURE", kBusy},
    {"INSUFFICIENT_BALANCE", "余额不足，请充值后重试"},
    {"RTC_SPEAK_UNAVAILABLE", kDirectionEnded},
    {"RTC_LISTEN_UNAVAILABLE", kDirectionEnded},
    {"TRANSLATION_DIRECTION_ENDED", kDirectionEnded},
    {"会场音频采集已中断", "会场音频采集已中断，请检查麦克风后重新开始"},
}};

constexpr std::string_view kMissingKeyPhrase = "missing api key for ";
constexpr std::string_view kMissingKeyText = "未配置 API Key，请检查服务与密钥";
constexpr std::string_view kVenueSpeakerPhrase = "selected venue speaker is unavailable";
constexpr std::string_view kVenueSpeakerText = "所选会场扬声器不可用，请重新选择";

constexpr std::string_view kKeepWords[] = {
    "余额不足",
    "登录已失效",
    "密钥",
    "麦克风",
    "扬声器",
    "音频设备",
    "计费服务",
    "此账号",
    "不支持",
    "请更新",
    "报价",
    "上一场翻译仍在结算",
    "所选翻译节点不可用",
    "音色",
};

bool is_code(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

std::string_view choose_message(std::string_view text) {
  std::string_view code = text;
  std::string_view message = text;
  if (const std::size_t at = text.find(kCodeSeparator);
      at != std::string_view::npos && is_code(text.substr(0, at))) {
    code = text.substr(0, at);
    message = text.substr(at + kCodeSeparator.size());
  }
  if (code.size() >= kMinCodeBytes && code.size() <= kMaxCodeBytes) {
    for (const auto& [known, friendly] : kCodeTexts)
      if (code == known) return friendly;
  }
  if (text.size() >= kMinPhraseBytes) {
    if (text.starts_with(kMissingKeyPhrase)) return kMissingKeyText;
    if (text == kVenueSpeakerPhrase) return kVenueSpeakerText;
  }
  for (std::string_view word : kKeepWords)
    if (message.find(word) != std::string_view::npos) return message;
  return kGenericNetworkMessage;
}

}  // namespace

std::string friendly_error_text(std::string_view raw) {
  const std::string masked = redact_credentials(raw);
  std::string_view text = masked;
  std::string_view prefix;
  for (std::string_view candidate : kDirectionPrefixes) {
    if (text.starts_with(candidate)) {
      prefix = candidate;
      text.remove_prefix(candidate.size());
      break;
    }
  }
  return fmt::format("{}{}", prefix, choose_message(text));
}

}  // namespace velsor::catalog
