#pragma once
// The voice of a managed RTC run: which voice the managed service renders the translated speech
// in, sent as the `options` of the run's creation request. Pure; any thread.
#include <expected>
#include <string>
#include <string_view>

#include "velsor/api/run_requests.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/providers/provider_factory.hpp"

namespace velsor::account {

// Equal when the providers match and so do their voices (and, for Doubao, auto_zh_en).
using RtcVoiceOptions = api::ProviderOptions;

inline constexpr std::string_view kRtcProviderUnsupported = "RTC_PROVIDER_UNSUPPORTED";
inline constexpr std::string_view kRtcPersonalVoiceRequiresLocalApi =
    "RTC_PERSONAL_VOICE_REQUIRES_LOCAL_API";
inline constexpr std::string_view kRtcVoiceUnsupported = "RTC_VOICE_UNSUPPORTED";
// The voice of a Qwen run that names none.
inline constexpr std::string_view kDefaultQwenVoice = "Tina";

// The run's voice options for `provider` from the voice part of its configuration, or the code
// that refuses the start: only Doubao and Qwen, only their built-in voices (or the voice of the
// input), never a personal cloned voice. `auto_zh_en` is carried into Doubao's options.
std::expected<RtcVoiceOptions, std::string> rtc_voice_for_provider(
    provider_wire::ProviderKind provider, const providers::ProviderOptions& voice, bool auto_zh_en);

}  // namespace velsor::account
