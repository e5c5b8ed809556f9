#pragma once
// A managed direction over the service's WebSocket proxy: on connect it resolves the start's
// shared node, gets a valid access token, fills the managed preferences (the node's proxy
// address, the token, the session run) and builds and connects the real provider from them.
// Audio and stops go to the real provider once it exists.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/account/account_state.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/account/node_session.hpp"
#include "velsor/providers/provider_credentials.hpp"
#include "velsor/providers/provider_factory.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::account {

// The managed section of a direction's provider settings.
struct ManagedPreferences {
  std::string endpoint;      // the node's providers::WebSocket proxy address; written by connect
  std::string access_token;  // written by connect
  std::optional<std::string> session_run;  // the node session's id; written by connect
  std::string_view mode;                   // "meeting" or "venue"
  Direction direction = Direction::Speak;
};

// Called while the real provider connects, when the service reports that it created the
// translation task.
using CreationObserver = std::function<void()>;

// Builds the real provider of `provider` that connects to
// the preferences' endpoint with their token, direction, mode and session run, and calls the
// observer (when set) once the service has created its task.
using ManagedProviderBuilder =
    std::function<Result<std::shared_ptr<providers::TranslationProvider>, providers::EngineError>(
        provider_wire::ProviderKind provider, const ManagedPreferences&, CreationObserver)>;

// Where managed WebSocket sessions connect in place of their node's proxy address: the
// endpoint's scheme, host and port replace the route's, whose path and query stay as the proxy
// serves them, and the sessions connect in `context` (its trust anchors, its name lookup). Only
// tests that run a managed start against local peers set one; the program itself never does.
struct ManagedSessionRedirect {
  std::string endpoint;  // a ws:// or wss:// URL
  providers::ConnectContext context;
};

// `url` with the scheme, host and port of `peer`, its path and query kept; when either does not
// parse, the failure a person reads as an address that cannot be used. Any thread.
Result<std::string, providers::EngineError> moved_to_peer(std::string_view url,
                                                          std::string_view peer);

// The program's builder: the provider sessions' own factory, given the personal keys and the
// direction's route and voice settings, with the preferences as the managed route. `environment`
// is where the sessions connect (production's by default); a `redirect` replaces the route's
// address and trust anchor.
ManagedProviderBuilder session_factory_builder(
    providers::ProviderCredentials credentials, providers::ProviderOptions settings,
    providers::SessionEnvironment environment = {},
    std::optional<ManagedSessionRedirect> redirect = std::nullopt);

// The options the factory gets for the preferences: the settings with the managed route set.
providers::ProviderOptions managed_provider_options(providers::ProviderOptions settings,
                                                    const ManagedPreferences& prefs);

// The proxy address of `provider` on a node origin: the origin's path replaced by
// "/v1/proxy/{provider key}/realtime", wss for an https origin and ws otherwise.
AccountResult<std::string> managed_proxy_endpoint(const url::Url& node_origin,
                                                  provider_wire::ProviderKind provider);

class ManagedNodeProvider final : public providers::TranslationProvider {
 public:
  // `client_events` (optional) is the start attempt's trail, which the connect advances.
  ManagedNodeProvider(AccountService account, std::shared_ptr<NodeSession> session,
                      ManagedPreferences preferences, ManagedProviderBuilder build,
                      client_events::SharedContext client_events = nullptr);
  // Takes over one hold on `session`; stops the real provider and gives the hold back unless
  // request_stop already did.
  ~ManagedNodeProvider() override;
  ManagedNodeProvider(const ManagedNodeProvider&) = delete;
  ManagedNodeProvider& operator=(const ManagedNodeProvider&) = delete;

  // Engine session task.
  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override;
  // Engine session task. The real provider is stopped and dropped, then connect runs afresh.
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override;
  // Any thread.
  Result<void, providers::EngineError> push_audio(providers::AudioChunk chunk) override;
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override;
  // Any thread. The real provider's answer; before there is one both sends fail at once.
  bool sends_at_once() const override;
  // Any thread. Stops the real provider and leaves the session's count of active providers.
  void request_stop() override;

  // The preferences as connect last wrote them. Any thread.
  ManagedPreferences preferences() const;

 private:
  async::Task<providers::SetupResult> connect_steps(providers::SessionRequest request,
                                                    providers::EventSender events);
  // The steps from the access token on, at the resolved node: the real provider built with the
  // token and connected.
  async::Task<providers::SetupResult> connect_at_node(RegionOrigin node, std::string token,
                                                      providers::SessionRequest request,
                                                      providers::EventSender events);
  void fail_cleanup();
  // The real provider, no longer the direction's.
  std::shared_ptr<providers::TranslationProvider> take_inner();
  bool session_over() const;
  std::shared_ptr<providers::TranslationProvider> inner() const;

  AccountService account_;
  std::shared_ptr<NodeSession> session_;
  ManagedProviderBuilder build_;
  client_events::SharedContext client_events_;
  mutable std::mutex mutex_;
  ManagedPreferences preferences_;  // under mutex_
  std::shared_ptr<providers::TranslationProvider>
      inner_;                         // under mutex_; once set, only replaced by connect
  std::atomic<bool> stopped_{false};  // never cleared
};

}  // namespace velsor::account
