/*
 * Turns a provider and its stored voice options into the voice choice of a run, or into a refusal
 * with a text code. Both supported providers refuse a personal clone before anything else is
 * looked at. After that, the input voice or a checked built-in name is chosen, and a name that is
 * not built in is refused rather than replaced.
 */
#include "velsor/account/rtc_voice.hpp"

#include <array>

#include "velsor/provider-wire/qwen.hpp"

namespace velsor::account {

namespace {

// The Doubao speakers the managed service renders.
constexpr std::array<std::string_view, 2> kDoubaoBuiltinSpeakers = {
    "zh_male_jingqiangkanye_emo_mars_bigtts", "zh_female_vv_uranus_bigtts"};

std::unexpected<RtcVoiceRefusal> refuse(RtcVoiceRefusal refusal) {
  return std::unexpected(refusal);
}

api::VoiceChoice builtin(std::string_view name) {
  return api::voice_choice::Builtin{std::string(name)};
}

}  // namespace

std::string_view rtc_voice_refusal_code(RtcVoiceRefusal refusal) {
  // There is no default label: voice_unsupported, and any value outside the enumerators, leaves
  // the switch for the final return.
  switch (refusal) {
    case RtcVoiceRefusal::provider_unsupported:
      return "RTC_PROVIDER_UNSUPPORTED";
    case RtcVoiceRefusal::personal_voice_requires_local_api:
      return "RTC_PERSONAL_VOICE_REQUIRES_LOCAL_API";
    case RtcVoiceRefusal::voice_unsupported:
      break;
  }
  return "RTC_VOICE_UNSUPPORTED";
}

std::expected<RtcVoiceOptions, RtcVoiceRefusal> rtc_voice_for_provider(
    provider_wire::ProviderKind provider, const providers::ProviderOptions& voice,
    bool auto_zh_en) {
  switch (provider) {
    case provider_wire::ProviderKind::QwenLiveTranslate: {
      // Tested before qwen_realtime_clone, so options with both set are refused.
      if (voice.qwen_clone) return refuse(RtcVoiceRefusal::personal_voice_requires_local_api);
      // Cloning the speaker in real time needs no voice name: any stored one is ignored.
      if (voice.qwen_realtime_clone) return api::provider_options::Qwen{api::voice_choice::Input{}};
      // Only a missing name takes the default. A stored empty string is checked as it stands,
      // unlike the Doubao case below, where empty counts as no voice.
      const std::string_view name = voice.qwen_voice ? *voice.qwen_voice : kDefaultQwenVoice;
      if (!provider_wire::qwen::is_builtin_voice(name))
        return refuse(RtcVoiceRefusal::voice_unsupported);
      return api::provider_options::Qwen{builtin(name)};
    }
    case provider_wire::ProviderKind::DoubaoAst: {
      if (voice.doubao_clone) return refuse(RtcVoiceRefusal::personal_voice_requires_local_api);
      if (!voice.doubao_voice || voice.doubao_voice->empty()) {
        return api::provider_options::Doubao{api::voice_choice::Input{}, auto_zh_en};
      }
      // The match is exact: a name differing in case or surrounding spaces is refused below.
      for (const auto speaker : kDoubaoBuiltinSpeakers) {
        if (*voice.doubao_voice == speaker) {
          return api::provider_options::Doubao{builtin(speaker), auto_zh_en};
        }
      }
      return refuse(RtcVoiceRefusal::voice_unsupported);
    }
    case provider_wire::ProviderKind::GeminiLiveTranslate:
    case provider_wire::ProviderKind::OpenAiTranslate:
      break;
  }
  return refuse(RtcVoiceRefusal::provider_unsupported);
}

}  // namespace velsor::account
