#pragma once
// The Qwen live translate session: the workspace and cloned-voice checks, the endpoint, the
// two-step set-up (session.created, then session.updated with the voice echo), the server
// event classifier and the latency probe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/provider-wire/caption_segments.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/providers/runtime_helpers.hpp"
#include "velsor/providers/session_pumps.hpp"
#include "velsor/providers/websocket.hpp"

namespace velsor::providers {

enum class QwenRegion : std::uint8_t { intl, beijing };

// Where a cloned voice lives; an empty workspace means the public regional endpoint.
struct QwenVoiceScope {
  QwenRegion region = QwenRegion::intl;
  std::string workspace_id;
};

struct QwenClonedVoice {
  std::string voice_id;
  std::string target_model;
  std::optional<std::string> created_at;
};

// A cloned voice with the scope it was created in.
struct QwenCloneRecord {
  QwenClonedVoice voice;
  QwenVoiceScope scope;
};

namespace qwen {

inline constexpr std::string_view kModel =
    provider_wire::provider_model_id(provider_wire::ProviderKind::QwenLiveTranslate);
inline constexpr std::string_view kRealtimePath = "/api-ws/v1/realtime";

// The service's hosts are configuration: the public realtime host of each region and the
// per-workspace host suffix (a workspace host is "<workspace id><suffix>").
inline constexpr std::string_view kIntlHost = "dashscope-intl.aliyuncs.com";
inline constexpr std::string_view kBeijingHost = "dashscope.aliyuncs.com";
inline constexpr std::string_view kIntlWorkspaceSuffix = ".ap-southeast-1.maas.aliyuncs.com";
// 29 characters with the leading dot.
inline constexpr std::string_view kBeijingWorkspaceSuffix = ".cn-beijing.maas.aliyuncs.com";

bool is_workspace_id(std::string_view text);
// A bare workspace id (trimmed) or the id of a cn-beijing workspace URL; nullopt otherwise.
std::optional<std::string> parse_workspace_id(std::string_view text);
// Checks a cloned voice against the configured scope; nullopt when it may be used.
std::optional<VoiceEnrollmentError> validate_cloned_voice(const QwenCloneRecord& clone,
                                                          const QwenVoiceScope& configured);

// The classifier of one frame.
ServerEvent parse_server_event(std::string_view frame);

// The classifier of one connection's frames, in the order they come: each as parse_server_event
// gives it, a caption followed by the item its frame names ("item_id"), each side's own. A
// caption of another item while one is open ends the open one first with an empty completed
// text (the service left its final out), and the late captions of an item ended that way give
// nothing.
class FrameReader {
 public:
  // Reader task.
  std::vector<ServerEvent> read(std::string_view frame);

 private:
  provider_wire::CaptionSegments segments_;
};

// Phase of the set-up: 0 awaiting session.created, 1 awaiting session.updated, 2 updated.
// Returns the frame of an "error" reply; advances 1 → 2 on session.updated.
std::optional<std::string> observe_setup_event(std::uint8_t& phase, std::string_view frame);

bool is_speech_target(std::string_view code);
bool is_input_language(std::string_view code);

}  // namespace qwen

// The first-voice-to-first-audio latency of one session; shared by push and reader.
struct QwenLatencyProbe {
  std::chrono::steady_clock::time_point ready;
  std::uint64_t session = 0;
  std::atomic<std::uint64_t> first_voice_mark{0};  // 0 until the first voiced chunk; then ms + 1
  std::atomic<bool> first_audio_logged{false};
  std::atomic<bool> speech_started_logged{false};
  std::atomic<bool> speech_stopped_seen{false};

  // Push path: measures a chunk until the first voiced one. Any thread.
  void observe_input(std::span<const std::uint8_t> pcm);
  // Reader: the speech markers and the first translated audio. Reader task.
  void observe(std::string_view frame, const ServerEvent& event);
};

class QwenProvider final : public SlotProvider {
 public:
  QwenProvider(std::optional<std::string> api_key, std::optional<std::string> workspace,
               std::optional<QwenRegion> region, std::optional<std::string> voice,
               std::optional<std::string> endpoint_override);

  // Set by the factory before the first connect.
  void set_cloned_voice(std::optional<QwenCloneRecord> clone) { cloned_voice_ = std::move(clone); }
  void set_realtime_clone(bool on) { realtime_clone_ = on; }
  void set_environment(SessionEnvironment environment) { environment_ = std::move(environment); }

  // The endpoint of personal access, or why there is none.
  Result<std::string, EngineError> realtime_url() const;
  const std::optional<std::string>& workspace_id() const { return workspace_id_; }

  Result<void, EngineError> push_audio(AudioChunk chunk) override;

 private:
  async::Task<SetupResult> connect_session(SessionRequest request, EventSender events) override;

  std::string voice_;
  std::optional<std::string> workspace_id_;
  std::optional<QwenCloneRecord> cloned_voice_;
  std::optional<std::string> endpoint_override_;
  std::optional<QwenRegion> region_;
  bool realtime_clone_ = false;
  SessionEnvironment environment_;
  mutable std::mutex latency_lock_;
  std::shared_ptr<QwenLatencyProbe> latency_;  // replaced whole on each confirmed set-up
};

}  // namespace velsor::providers
