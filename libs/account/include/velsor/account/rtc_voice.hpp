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

// Why a managed RTC run cannot render the configured voice.
enum class RtcVoiceRefusal {
  provider_unsupported,               // the provider has no managed RTC run
  personal_voice_requires_local_api,  // a cloned voice lives only with the user's own keys
  voice_unsupported,                  // a voice name that is none of the built-in ones
};

// The run's code of a refusal, as the start reports it: "RTC_VOICE_UNSUPPORTED", ….
std::string_view rtc_voice_refusal_code(RtcVoiceRefusal refusal);

// The voice of a Qwen run that names none.
inline constexpr std::string_view kDefaultQwenVoice = "Tina";

// The run's voice options for `provider` from the voice part of its configuration, or why the
// start is refused: only Doubao and Qwen, only their built-in voices (or the voice of the
// input), never a personal cloned voice. `auto_zh_en` is carried into Doubao's options.
std::expected<RtcVoiceOptions, RtcVoiceRefusal> rtc_voice_for_provider(
    provider_wire::ProviderKind provider, const providers::ProviderOptions& voice, bool auto_zh_en);

}  // namespace velsor::account
