#pragma once
// The Doubao simultaneous-interpretation session: the checks before connecting (languages,
// voice, key, endpoint), the set-up (StartSession, then SessionStarted), and the three tasks
// that carry a running session: a packetizer that cuts PCM into TaskRequests (silence in
// pauses), a socket writer that sends them and FinishSession on stop, and a reader that turns
// the service's events into provider events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/providers/doubao_voice.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/providers/session_pumps.hpp"

namespace velsor::providers {

namespace doubao {

inline constexpr std::string_view kDefaultEndpoint =
    "wss://openspeech.bytedance.com/api/v4/ast/v2/translate";
// The speech-dialogue product answers on the same host but is not a translation service.
inline constexpr std::string_view kDialoguePath = "/api/v3/realtime/dialogue";
inline constexpr std::string_view kResourceId = "volc.service_type.10053";
inline constexpr std::string_view kPlatform = "macos";
inline constexpr std::string_view kClonedVoiceModel = "seed-icl-2.0";
inline constexpr std::string_view kBilingualCode = "zhen";
inline constexpr std::string_view kDefaultSource = "zh";

// 80 ms of 16 kHz mono 16-bit PCM.
inline constexpr std::size_t kPacketBytes = 2560;
inline constexpr std::chrono::milliseconds kSilenceTick{80};
inline constexpr std::size_t kMessageChannelCapacity = 8;
inline constexpr std::chrono::seconds kSetupDeadline{60};

inline constexpr std::string_view kReadFailedText = "doubao read failed";

// The override unchanged, else the default endpoint; an endpoint of the dialogue product is
// refused ("dialogue endpoint is not the translation product").
Result<std::string, EngineError> endpoint_url(const std::optional<std::string>& endpoint_override);

struct LanguagePair {
  std::string source;
  std::string target;
};
// "zhen" both ways for a bilingual request; otherwise the source (or "zh") and the target,
// which must be zh→en or en→zh.
Result<LanguagePair, EngineError> session_languages(const SessionRequest& request);

// The voice a session asks for, after its checks: a cloned voice (personal access only),
// else a built-in voice id (empty: the service default).
struct VoiceChoice {
  std::optional<DoubaoClonedVoice> clone;
  std::optional<std::string> voice_id;
  bool managed = false;
};
// The StartSession message for `languages` and `voice`, or the refusal.
Result<std::vector<std::uint8_t>, EngineError> start_session_message(std::string_view session_id,
                                                                     const LanguagePair& languages,
                                                                     const VoiceChoice& voice);

// What the reader keeps between frames: the odd byte of translated speech that waits for its
// partner, and how many odd-length chunks came.
struct ReaderState {
  std::uint64_t odd_chunks = 0;
  bool has_carry = false;
  std::uint8_t carry = 0;
};

// What one binary frame of the service means for the session.
struct FrameOutcome {
  std::optional<ProviderEvent> event;
  bool last = false;  // SessionFinished or SessionFailed: the reader ends
};
// `secret` is masked out of a failure text. Any thread.
FrameOutcome read_frame(std::string_view frame, std::string_view secret, ReaderState& state);

}  // namespace doubao

class DoubaoProvider final : public SlotProvider {
 public:
  DoubaoProvider(std::optional<std::string> api_key, std::optional<std::string> endpoint_override);

  // Set by the factory before the first connect.
  void set_cloned_voice(std::optional<DoubaoClonedVoice> clone) { clone_ = std::move(clone); }
  void set_voice(std::optional<std::string> voice) { voice_ = std::move(voice); }
  void set_environment(SessionEnvironment environment) { environment_ = std::move(environment); }

 private:
  async::Task<SetupResult> connect_session(SessionRequest request, EventSender events) override;

  std::optional<DoubaoClonedVoice> clone_;
  std::optional<std::string> endpoint_override_;
  std::optional<std::string> voice_;
  SessionEnvironment environment_;
};

}  // namespace velsor::providers
