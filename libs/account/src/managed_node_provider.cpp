/*
 * Runs one translation direction through a service node: it resolves the node, turns its origin
 * into a WebSocket endpoint, has the builder make the real provider and forwards audio to it.
 * connect and reconnect share connect_steps, where a refused token can lead to a second pass
 * through connect_at_node. mutex_ guards inner_ and preferences_, while the stop and failure flags
 * are atomics checked again after awaits. The direction's hold on the shared session is given back
 * on a stop, on destruction, after a failed connect, or after a reconnect that failed for a reason
 * other than a lost connection.
 */
#include "velsor/account/managed_node_provider.hpp"

#include <utility>

#include "velsor/account/account_error.hpp"
#include "velsor/account/node_probe.hpp"
#include "velsor/account/proxy_session.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/providers/connection_loss.hpp"

namespace velsor::account {

namespace {

providers::EngineError message(const AccountError& failure) {
  return account_run_error(failure);
}

providers::EngineError message(texts::NoticeKind kind) {
  return providers::EngineError::noticed(texts::Notice(kind));
}

// The run was stopped before or while this step ran.
providers::EngineError stopped(texts::NoticeKind kind) {
  return providers::EngineError::noticed(texts::Notice(kind), providers::FailureReason::stopped);
}

}  // namespace

// Only the scheme, host and port of the node's origin survive; the path is replaced, and any query
// or fragment is dropped.
AccountResult<std::string> managed_proxy_endpoint(const url::Url& node_origin,
                                                  provider_wire::ProviderKind provider) {
  url::Url endpoint = node_origin;
  endpoint.path = "/v1/proxy/" + std::string(provider_wire::provider_key(provider)) + "/realtime";
  endpoint.query.reset();
  endpoint.fragment.reset();
  const bool secure = endpoint.scheme == "https";
  // An https origin without a port gives 443, which is then left out of the wss address; https on
  // 8443 keeps 8443, and http on 443 keeps 443 because the default for ws is 80.
  const std::uint16_t port = endpoint.effective_port().value_or(secure ? 443 : 80);
  endpoint.scheme = secure ? "wss" : "ws";
  // Keep the port the origin used; drop it only where it is the new scheme's default.
  endpoint.port = port == (secure ? 443 : 80) ? std::nullopt : std::optional<std::uint16_t>(port);
  // The edited parts are serialized and parsed again, so a combination that does not form a valid
  // address fails here rather than at connect time.
  auto checked = url::parse(endpoint.serialize());
  if (!checked) return fail(texts::NoticeKind::translation_address_invalid);
  return checked->serialize();
}

// The settings come in by value, so the caller's copy keeps its own route while this one gets the
// endpoint, token and run of the current attempt.
providers::ProviderOptions managed_provider_options(providers::ProviderOptions settings,
                                                    const ManagedPreferences& prefs) {
  settings.managed = providers::ManagedRoute{
      .url = prefs.endpoint,
      .token = prefs.access_token,
      .session_run = prefs.session_run,
      .mode = prefs.mode,
      .direction = prefs.direction,
  };
  return settings;
}

// Swaps in the peer's scheme, host and port but keeps the path and query of the original address,
// so the provider's proxy path survives the redirect. Whatever path the peer address carries is
// ignored.
Result<std::string, providers::EngineError> moved_to_peer(std::string_view url,
                                                          std::string_view peer) {
  auto target = url::parse(url);
  auto to = url::parse(peer);
  if (!target || !to) {
    return std::unexpected(
        providers::EngineError::protocol("invalid managed proxy redirect")
            .with_notice(texts::Notice(texts::NoticeKind::translation_address_unusable)));
  }
  target->scheme = to->scheme;
  target->host = to->host;
  target->port = to->port;
  return target->serialize();
}

ManagedProviderBuilder session_factory_builder(providers::ProviderCredentials credentials,
                                               providers::ProviderOptions settings,
                                               providers::SessionEnvironment environment,
                                               std::optional<ManagedSessionRedirect> redirect) {
  // The captures are owned copies and are not moved out by a call, so the builder can be used
  // again for a token retry or a reconnect.
  return [credentials = std::move(credentials),
          settings = std::move(settings),
          environment = std::move(environment),
          redirect = std::move(redirect)](provider_wire::ProviderKind provider,
                                          const ManagedPreferences& prefs,
                                          CreationObserver observer)
             -> Result<std::shared_ptr<providers::TranslationProvider>, providers::EngineError> {
    providers::SessionEnvironment connect_environment = environment;
    ManagedPreferences routed = prefs;
    if (redirect) {
      auto moved = moved_to_peer(prefs.endpoint, redirect->endpoint);
      if (!moved) return std::unexpected(std::move(moved.error()));
      routed.endpoint = std::move(*moved);
      connect_environment.context = redirect->context;
    }
    // Set after the redirect's context has been copied in; the other way round, that copy would
    // overwrite the observer.
    connect_environment.context.creation_observer = std::move(observer);
    auto built = providers::build_translation_provider(
        provider, credentials, managed_provider_options(settings, routed), connect_environment);
    if (!built) return std::unexpected(std::move(built.error()));
    return std::shared_ptr<providers::TranslationProvider>(std::move(*built));
  };
}

ManagedNodeProvider::ManagedNodeProvider(AccountService account,
                                         std::shared_ptr<NodeSession> session,
                                         ManagedPreferences preferences,
                                         ManagedProviderBuilder build,
                                         client_events::SharedContext client_events)
    : account_(std::move(account)),
      session_(std::move(session)),
      build_(std::move(build)),
      client_events_(std::move(client_events)),
      preferences_(std::move(preferences)) {}

// A stop or a failed connect may already have run the same steps, so they have to bear being
// repeated.
ManagedNodeProvider::~ManagedNodeProvider() {
  request_stop();
}

ManagedPreferences ManagedNodeProvider::preferences() const {
  std::lock_guard lock(mutex_);
  return preferences_;
}

// Hands out a shared copy, so the caller can use the provider without the mutex and it stays alive
// even if inner_ is replaced meanwhile.
std::shared_ptr<providers::TranslationProvider> ManagedNodeProvider::inner() const {
  std::lock_guard lock(mutex_);
  return inner_;
}

// True once this direction was stopped or the session it shares was marked as failed; either one
// ends the audio and bars a reconnect.
bool ManagedNodeProvider::session_over() const {
  return stopped_.load(std::memory_order_acquire) ||
         session_->failed.load(std::memory_order_acquire);
}

// Empties the slot under the mutex and leaves the stopping to the caller, outside it. Until a new
// provider is stored, audio calls report that translation has not started.
std::shared_ptr<providers::TranslationProvider> ManagedNodeProvider::take_inner() {
  std::lock_guard lock(mutex_);
  auto taken = std::move(inner_);
  inner_.reset();
  return taken;
}

void ManagedNodeProvider::fail_cleanup() {
  {
    // The scope releases the account state before the provider is stopped and the hold is given
    // back.
    auto s = account_.state()->lock();
    // The next start measures the nodes afresh, unless the account has moved on meanwhile.
    if (!s.was_poisoned() && s->generation == session_->scope.generation) {
      s->node_probe_cache.reset();
    }
  }
  if (auto real = inner()) real->request_stop();
  give_back_hold(*session_, stopped_);
}

// For the first start only: a stopped object, or one that already has a provider, is refused. A
// failure after the provider was stored leaves it in place, so a second connect is refused too.
async::Task<providers::SetupResult> ManagedNodeProvider::connect(providers::SessionRequest request,
                                                                 providers::EventSender events) {
  if (stopped_.load(std::memory_order_acquire) || inner()) {
    co_return std::unexpected(message(texts::NoticeKind::session_closed_or_started));
  }
  auto outcome = co_await connect_steps(std::move(request), std::move(events));
  if (!outcome) fail_cleanup();
  co_return outcome;
}

async::Task<providers::SetupResult> ManagedNodeProvider::connect_steps(
    providers::SessionRequest request, providers::EventSender events) {
  // The client events are optional, so each use is guarded; phases advance from node selection to
  // creation once a node is known.
  if (client_events_) {
    client_events::advance_phase(*client_events_, api::ClientEventPhase::node_selection);
    // Before a node is resolved the target is the preferred region, none when automatic.
    std::optional<std::string> preferred;
    if (auto region = preference_region(session_->node_preference)) {
      preferred = std::string(*region);
    }
    client_events::note_route(*client_events_, std::move(preferred), session_->provider);
  }
  auto node = co_await resolve_session_node(account_, session_);
  if (!node) {
    // What the account says of why no node serves the run is written for the person.
    co_return std::unexpected(providers::EngineError::protocol(node.error().log_text(),
                                                               session_->discovery_failure.load())
                                  .with_notice(node.error().notice()));
  }
  if (client_events_) {
    client_events::set_route(
        *client_events_, api::ClientEventTransport::websocket, node->region, session_->provider);
    client_events::advance_phase(*client_events_, api::ClientEventPhase::creation);
  }
  // The callback may run a second time with a renewed token, so request and events are passed as
  // copies; moving them would leave the second attempt empty. Its reference captures hold because
  // the call is awaited right here.
  co_return co_await connect_renewing_once(account_, [&](const std::string& token) {
    return connect_at_node(*node, token, request, events);
  });
}

async::Task<providers::SetupResult> ManagedNodeProvider::connect_at_node(
    RegionOrigin node, std::string token, providers::SessionRequest request,
    providers::EventSender events) {
  // Checked before the token is put to use, since the account may have changed while the node was
  // being resolved or the token renewed.
  if (auto same = account_.ensure_same_account(session_->scope); !same) {
    co_return std::unexpected(message(same.error()));
  }
  auto origin = validate_node_origin(api::ServiceNode{node.region, node.origin});
  if (!origin) co_return std::unexpected(message(origin.error()));
  auto endpoint = managed_proxy_endpoint(*origin, session_->provider);
  if (!endpoint) co_return std::unexpected(message(endpoint.error()));

  ManagedPreferences prefs;
  {
    // The shared preferences are updated and copied in one locked step; the builder then works
    // from the copy, without the mutex held.
    std::lock_guard lock(mutex_);
    preferences_.endpoint = std::move(*endpoint);
    preferences_.access_token = std::move(token);
    preferences_.session_run = session_->session_id;
    prefs = preferences_;
  }
  // Last look at the stop flag before a provider is built, for a stop that came while the node or
  // token was awaited.
  if (stopped_.load(std::memory_order_acquire))
    co_return std::unexpected(stopped(texts::NoticeKind::translation_stopped));
  // The observer is handed to the real provider when it is built, and records task_created for
  // this direction when the service reports the task while the provider connects.
  CreationObserver observer;
  if (client_events_) {
    // Captures the shared context and the direction by value, because the provider may call the
    // observer after this coroutine's locals are gone.
    observer = [events = client_events_, direction = prefs.direction] {
      client_events::push_event(*events,
                                api::ClientEventName::task_created,
                                api::ClientEventPhase::creation,
                                std::nullopt,
                                std::nullopt,
                                direction);
    };
  }
  auto built = build_(session_->provider, prefs, std::move(observer));
  if (!built) co_return std::unexpected(std::move(built.error()));
  std::shared_ptr<providers::TranslationProvider> real = std::move(*built);
  std::shared_ptr<providers::TranslationProvider> refused;  // a first attempt's, its token refused
  {
    std::lock_guard lock(mutex_);
    // Stored before connecting so that request_stop can reach the provider while its connect is
    // still pending. The exchange yields the earlier attempt's provider, if there was one, to be
    // stopped once the mutex is free.
    refused = std::exchange(inner_, real);
  }
  if (refused) refused->request_stop();
  if (client_events_) client_events::note_run(*client_events_, session_->session_id);
  auto connected = co_await real->connect(std::move(request), std::move(events));
  if (!connected) co_return connected;
  // The account may have changed while the connection was being made, so a successful connect
  // still counts as a failure if the scope no longer matches.
  if (auto same = account_.ensure_same_account(session_->scope); !same) {
    co_return std::unexpected(message(same.error()));
  }
  // Likewise, a stop or a session failure during the await turns success into a stopped error, and
  // the caller's failure path then stops the provider.
  if (session_over()) co_return std::unexpected(stopped(texts::NoticeKind::session_stopped_retry));
  co_return connected;
}

// Replaces the provider within the same run. Unlike connect it accepts an existing provider, which
// it removes and stops before the node is resolved again.
async::Task<providers::SetupResult> ManagedNodeProvider::reconnect(
    providers::SessionRequest request, providers::EventSender events) {
  if (session_over()) co_return std::unexpected(stopped(texts::NoticeKind::session_stopped_retry));
  if (auto previous = take_inner()) previous->request_stop();
  auto outcome = co_await connect_steps(std::move(request), std::move(events));
  if (outcome) co_return outcome;
  // Any other failure is final for this direction: the cached node measurements are dropped and
  // the hold is given back.
  if (!providers::is_connection_loss(outcome.error())) {
    fail_cleanup();
    co_return outcome;
  }
  // The network is still gone: the session tries again within its budget, so the direction
  // keeps its hold on the run and the nodes measured, and gives them back at its stop. Only the
  // attempt's own provider goes.
  if (auto attempt = take_inner()) attempt->request_stop();
  co_return outcome;
}

Result<void, providers::EngineError> ManagedNodeProvider::push_audio(providers::AudioChunk chunk) {
  // The flags come first, so a stopped run reports that it was stopped even though its provider
  // may still be stored.
  if (session_over()) return std::unexpected(stopped(texts::NoticeKind::session_stopped_retry));
  auto real = inner();
  if (!real) return std::unexpected(message(texts::NoticeKind::translation_not_started));
  return real->push_audio(std::move(chunk));
}

async::Task<Result<void, providers::EngineError>> ManagedNodeProvider::send_audio(
    providers::AudioChunk chunk) {
  if (session_over()) co_return std::unexpected(stopped(texts::NoticeKind::session_stopped_retry));
  // The local shared pointer keeps this provider alive through the await, even if a reconnect
  // swaps inner_ in the meantime.
  auto real = inner();
  if (!real) co_return std::unexpected(message(texts::NoticeKind::translation_not_started));
  co_return co_await real->send_audio(std::move(chunk));
}

// Answers true while there is no provider; afterwards the real provider decides.
bool ManagedNodeProvider::sends_at_once() const {
  const auto real = inner();
  return !real || real->sends_at_once();
}

// Stops the current provider before giving back the hold. The provider stays in inner_, so a later
// connect is still refused.
void ManagedNodeProvider::request_stop() {
  if (auto real = inner()) real->request_stop();
  give_back_hold(*session_, stopped_);
}

}  // namespace velsor::account
