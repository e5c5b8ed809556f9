#pragma once
// The client side of the two voice-cloning services: the personal key's header rules, the
// reference WAV's checks, the request bodies, the reply readers, and the calls themselves.
// Every failure is a VoiceEnrollmentError that says whether the service may nevertheless have
// acted on the request (result_unknown), so that an attempt is kept open instead of repeated.
//
// The pure functions may run on any thread. The calls block the calling thread: each runs its
// requests on a private event loop of that thread (a creation job's or a status query's own
// thread), with a client made for that call alone.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velsor/core/json_value.hpp"
#include "velsor/providers/doubao_voice.hpp"
#include "velsor/providers/runtime_helpers.hpp"
#include "velsor/voices/voice_records.hpp"

namespace velsor::account {
class HttpClient;
}

namespace velsor::voices {

struct CreationTiming;

template <class T>
using Enrolled = std::expected<T, providers::VoiceEnrollmentError>;

inline constexpr std::string_view kQwenEnrollmentPath = "/api/v1/services/audio/tts/customization";
inline constexpr std::string_view kQwenEnrollmentModel = "qwen-voice-enrollment";
inline constexpr std::string_view kDoubaoSpeechOrigin = "https://openspeech.bytedance.com";
inline constexpr std::string_view kDoubaoEnrollmentBase = "/api/v3/tts";
inline constexpr std::string_view kDoubaoQueryPath = "get_voice";
inline constexpr std::string_view kDoubaoClonePath = "voice_clone";

// A WAV is at least its 44-byte header; the services take at most 9,999,999 bytes, and Qwen's
// base64 data URL must stay below 10,000,000 characters (7,499,982 bytes of WAV).
inline constexpr std::size_t kMinReferenceBytes = 44;
inline constexpr std::size_t kMaxReferenceBytes = 9'999'999;
inline constexpr std::size_t kMaxBase64Groups = 2'499'994;
inline constexpr std::size_t kMaxReferenceTextChars = 2000;
inline constexpr std::size_t kMinDemoTextChars = 4;
inline constexpr std::size_t kMaxDemoTextChars = 300;
inline constexpr std::size_t kMaxQwenNameBytes = 16;
inline constexpr std::size_t kMaxDemoAudioBytes = 8192;
inline constexpr std::size_t kMaxGmtCreateBytes = 64;
inline constexpr std::size_t kMaxSpeakerIdChars = 256;
// How many of the newest Qwen voices a look-up for a lost creation answer reads.
inline constexpr std::size_t kVoiceListPage = 100;

// Where the calls go and on what. Tests point both services at a local peer through
// origin_override ("https://host:port" in place of every public host) and hand in a client
// that trusts their certificate authority.
struct EnrollmentConnection {
  std::optional<std::string> origin_override;
  // None: each call builds its own client with the built-in roots, no redirects, no retries.
  std::shared_ptr<const account::HttpClient> client;
  // None: the real clock and the event loop's timer (creation_timing.hpp).
  std::shared_ptr<const CreationTiming> timing = nullptr;
};

// ---- pure rules ----

// The key as a header value, its bytes unchanged: blank gives MissingApiKey, a control
// character other than tab "invalid voice enrollment api key".
Enrolled<std::string> parse_api_key(std::string_view key);
// A RIFF/WAVE file of at least 44 bytes within the upload limit (the base64 limit for Qwen).
Enrolled<void> validate_reference_audio(std::span<const std::uint8_t> bytes, bool sent_as_base64);
// The reply's "code" as a text fit to show: 1 to 80 of letters, digits, '.', '_', '-' and not
// containing the key; else none.
std::optional<std::string> response_code_text(const json::Value* code, std::string_view api_key);
// The Qwen enrollment URL of a scope (the public regional host, or the workspace's own host).
Enrolled<std::string> qwen_endpoint_url(const QwenVoiceScope& scope,
                                        const EnrollmentConnection& connection);
// The Doubao service's base URL ("{origin}/api/v3/tts").
std::string doubao_base_url(const EnrollmentConnection& connection);

// The body that names a Doubao slot; the slot's own check refuses a malformed id.
Enrolled<json::Value> speaker_request_body(const DoubaoVoiceSlot& slot);
// The Qwen creation body; the name, language and reference text checks come first.
Enrolled<json::Value> qwen_creation_body(std::span<const std::uint8_t> wav,
                                         std::string_view preferred_name, std::string_view language,
                                         std::string_view reference_text);
// The Doubao clone body; the reference, language, demo and reference text checks come first.
Enrolled<json::Value> doubao_clone_body(const DoubaoVoiceSlot& slot,
                                        std::span<const std::uint8_t> wav,
                                        std::string_view language, std::string_view demo_text,
                                        std::string_view reference_text);

// What a Doubao reply says about a slot: the stored fields and what only a reply carries.
struct DoubaoSpeakerStatus {
  DoubaoVoiceSlot slot;
  DoubaoCreationMetadata metadata;
  std::optional<std::string> demo_audio;
  bool operator==(const DoubaoSpeakerStatus&) const = default;
};

// The created voice in a Qwen reply's "output", checked against the client's scope.
Enrolled<QwenClonedVoice> read_created_voice(const json::Value& output, const QwenVoiceScope& scope,
                                             bool result_unknown);
// The body that asks the Qwen service for its newest voices.
json::Value qwen_list_body();
// The voices of `scope` in a Qwen list reply's "output"; entries of another model or scope are
// left out. `complete`: the reply held fewer entries than were asked for, so no voice was left
// off. An output without a "voice_list" array is an invalid response.
struct ListedVoices {
  std::vector<QwenClonedVoice> voices;
  bool complete = false;
};
Enrolled<ListedVoices> read_listed_voices(const json::Value& output, const QwenVoiceScope& scope);

// What the service's voice list says of a creation whose answer was lost.
struct LostAnswerVerdict {
  enum class Kind : std::uint8_t {
    made,     // the one voice the library does not hold is of the attempt's prefix: `voice`
    none,     // the whole list holds no voice the library does not: the service made nothing
    unclear,  // anything else: which voice is the attempt's, if any, cannot be told
  };
  Kind kind = Kind::unclear;
  std::optional<QwenClonedVoice> voice;
};
// The service names a voice after its prefix ("qwen-tts-vc-{prefix}-…"): a voice is of the
// prefix when one of the id's '-'-separated parts is the prefix itself. Voices whose ids are in
// `saved_ids` were made before. An attempt is taken as having made nothing only when the list is
// complete and every voice in it was made before: a voice that did not carry the prefix, or a
// list cut short, must not let the person create the voice a second time.
LostAnswerVerdict voice_made_by(const ListedVoices& listed, std::string_view preferred_name,
                                const std::vector<std::string>& saved_ids);

// A Doubao reply about `slot`; every failure is an invalid response with `result_unknown`.
Enrolled<DoubaoSpeakerStatus> parse_speaker_status(const json::Value& reply,
                                                   const DoubaoVoiceSlot& slot,
                                                   bool result_unknown);
// The first object of the array whose "model_type" is the number 5.
const json::Value* find_model_entry(const json::Array& entries);

// ---- conversions to the provider checks ----

// Whether a Qwen voice may be used in `scope` (the provider's cloned-voice check).
bool qwen_voice_fits(const QwenClonedVoice& voice, const QwenVoiceScope& scope);
// The usable cloned voice a Doubao answer describes, or none (not ready, no translation model,
// a speaker id that does not fit the slot).
std::optional<DoubaoClonedVoice> usable_doubao_voice(const DoubaoVoiceSlot& slot,
                                                     const DoubaoCreationMetadata& m);
// A saved Doubao voice as the provider's session speaks with it.
providers::DoubaoClonedVoice provider_doubao_voice(const DoubaoClonedVoice& voice);
// Whether a saved Doubao voice still passes the provider's check.
bool doubao_voice_usable(const DoubaoClonedVoice& voice);
// The provider's slot check.
bool doubao_slot_valid(const DoubaoVoiceSlot& slot);

// ---- calls (blocking; the caller's thread runs them) ----

// One Qwen creation request: may create a voice.
Enrolled<QwenClonedVoice> create_qwen_voice(const EnrollmentConnection& connection,
                                            std::string_view api_key, const QwenVoiceScope& scope,
                                            std::span<const std::uint8_t> wav,
                                            std::string_view preferred_name,
                                            std::string_view language,
                                            std::string_view reference_text);
// One Doubao status query: changes nothing at the service.
Enrolled<DoubaoSpeakerStatus> query_doubao_speaker(const EnrollmentConnection& connection,
                                                   std::string_view api_key,
                                                   const DoubaoVoiceSlot& slot);

}  // namespace velsor::voices
