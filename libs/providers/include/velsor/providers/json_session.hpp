#pragma once
// The JSON live-translation sessions whose whole difference is data: which target languages they
// take, how a personal key reaches the endpoint, the set-up exchange that confirms the session,
// and how audio frames are written and server frames read. One session shape serves them all.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/providers/session_pumps.hpp"
#include "velsor/providers/websocket.hpp"

namespace velsor::providers {

// Where a personal-key session connects.
struct SessionRoute {
  std::string url;
  HeaderList headers;
};

// What sets one JSON session apart. Plain functions and constants: one static value per service.
struct JsonSessionKind {
  // Its key names it in the set-up failure texts ("unsupported {} target {}", "{} session setup
  // timed out").
  provider_wire::ProviderKind kind = provider_wire::ProviderKind::GeminiLiveTranslate;
  // How long the set-up may take when the environment sets no limit.
  std::chrono::steady_clock::duration setup_limit = std::chrono::seconds(12);
  bool (*is_target)(std::string_view code) = nullptr;
  // The personal-key route, or why there is none (the key may be absent).
  Result<SessionRoute, EngineError> (*personal_route)(
      const std::optional<std::string>& endpoint_override,
      const std::optional<std::string>& api_key) = nullptr;
  // The exchange on a connected socket up to the confirmed session; each write is bounded by
  // `write_limit`.
  async::Task<Result<void, EngineError>> (*setup)(WebSocket& socket, std::string target,
                                                  async::Duration write_limit) = nullptr;
  std::string (*encode_audio)(std::span<const std::uint8_t> pcm) = nullptr;
  // Written on stop; none when empty.
  std::string (*close_text)() = nullptr;
  // Exactly one of the two classifiers is set.
  ServerEvent (*classify)(std::string_view frame) = nullptr;
  std::vector<ServerEvent> (*classify_all)(std::string_view frame) = nullptr;
};

class JsonSessionProvider : public SlotProvider {
 public:
  // Set before the first connect.
  void set_environment(SessionEnvironment environment) { environment_ = std::move(environment); }

 protected:
  JsonSessionProvider(const JsonSessionKind& kind, std::optional<std::string> api_key,
                      std::optional<std::string> endpoint_override);

 private:
  async::Task<SetupResult> connect_session(SessionRequest request, EventSender events) final;

  const JsonSessionKind& kind_;
  std::optional<std::string> endpoint_override_;
  SessionEnvironment environment_;
};

}  // namespace velsor::providers
