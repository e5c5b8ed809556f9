#pragma once
// A managed session on the service's WebSocket proxy, whose upgrade must carry an access token
// the service still honours: every connect and reconnect takes the held token while it is valid,
// else a renewal, and builds the provider's session afresh with it. A meeting or a venue may
// outlast a token by hours, and the program may have stood idle past one before the start.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::account {

// The access token a managed session presents: the held one while it is valid, else a renewal.
// A renewal that could not reach the account service is the network gone, as a connection that
// could not be made is, so that a reconnection tries again within its budget; the person still
// reads that the service was out of reach. Any event loop.
async::Task<Result<std::string, providers::EngineError>> session_access_token(
    AccountService account);

// One connection made with `access_token`. Called on the engine session task.
using TokenConnect =
    std::function<async::Task<providers::SetupResult>(const std::string& access_token)>;

// Connects with the access token session_access_token gives. A refusal of that token by the
// service (its upgrade answered "UNAUTHORIZED" or "SESSION_REVOKED") costs the token, not the
// sign-in: it is forgotten, renewed once and `connect` called once more; a second refusal, or a
// renewal the service refuses, is the sign-in gone. Any event loop; `connect` is awaited within.
async::Task<providers::SetupResult> connect_renewing_once(AccountService account,
                                                          TokenConnect connect);

// The provider's session for one access token: its proxy address, direction and scene fixed by
// the caller. Called on the engine session task.
using ProxySessionBuilder =
    std::function<Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError>(
        const std::string& access_token)>;

class ProxySessionProvider final : public providers::TranslationProvider {
 public:
  ProxySessionProvider(AccountService account, ProxySessionBuilder build);
  ~ProxySessionProvider() override;
  ProxySessionProvider(const ProxySessionProvider&) = delete;
  ProxySessionProvider& operator=(const ProxySessionProvider&) = delete;

  // Engine session task. A token, then the session built with it and connected. A refusal of
  // that token by the proxy costs the token: it is forgotten and renewed once, and a second
  // refusal is the sign-in gone.
  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override;
  // Engine session task. The running session is stopped and dropped, then connect runs afresh
  // with the token valid now.
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override;
  // Any thread. Before a session exists, or between a reconnect's two, the audio meets a
  // closed session.
  Result<void, providers::EngineError> push_audio(providers::AudioChunk chunk) override;
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override;
  // Any thread. The session's answer; before there is one, push_audio's.
  bool sends_at_once() const override;
  // Any thread. Stops the session for good, also one a connect under way is about to build.
  void request_stop() override;

 private:
  // A token, then a session with it; a session the proxy refuses for its token gets one more
  // with a renewed token.
  async::Task<providers::SetupResult> connect_afresh(providers::SessionRequest request,
                                                     providers::EventSender events);
  // The session built with `token` replaces the one held (stopped) and connects.
  async::Task<providers::SetupResult> connect_with(std::string token,
                                                   providers::SessionRequest request,
                                                   providers::EventSender events);
  std::shared_ptr<providers::TranslationProvider> inner() const;

  AccountService account_;
  ProxySessionBuilder build_;
  mutable std::mutex mutex_;
  // Under mutex_; replaced by each connect, dropped by each reconnect before its own.
  std::shared_ptr<providers::TranslationProvider> inner_;
  std::atomic<bool> stopped_{false};  // never cleared
};

}  // namespace velsor::account
