#include "velsor/account/managed_node_provider.hpp"

#include "velsor/account/node_probe.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/account/tokens.hpp"

namespace velsor::account {

namespace {

EngineError message(std::string_view text) {
  return EngineError::protocol(std::string(text));
}

}  // namespace

Result<std::string> managed_proxy_endpoint(const url::Url& node_origin,
                                           std::string_view provider_name) {
  url::Url endpoint = node_origin;
  endpoint.path = "/v1/proxy/" + std::string(provider_name) + "/realtime";
  endpoint.query.reset();
  endpoint.fragment.reset();
  const bool secure = endpoint.scheme == "https";
  const std::uint16_t port = endpoint.effective_port().value_or(secure ? 443 : 80);
  endpoint.scheme = secure ? "wss" : "ws";
  // Keep the port the origin used; drop it only where it is the new scheme's default.
  endpoint.port = port == (secure ? 443 : 80) ? std::nullopt : std::optional<std::uint16_t>(port);
  auto checked = url::parse(endpoint.serialize());
  if (!checked) return fail(std::string(kTranslationAddressInvalid));
  return checked->serialize();
}

ManagedNodeProvider::ManagedNodeProvider(AccountService account,
                                         std::shared_ptr<NodeSession> session,
                                         ManagedPreferences preferences,
                                         ManagedProviderBuilder build)
    : account_(std::move(account)),
      session_(std::move(session)),
      build_(std::move(build)),
      preferences_(std::move(preferences)) {}

ManagedPreferences ManagedNodeProvider::preferences() const {
  std::lock_guard lock(mutex_);
  return preferences_;
}

std::shared_ptr<TranslationProvider> ManagedNodeProvider::inner() const {
  std::lock_guard lock(mutex_);
  return inner_;
}

bool ManagedNodeProvider::session_over() const {
  return stopped_.load(std::memory_order_acquire) ||
         session_->failed.load(std::memory_order_acquire);
}

void ManagedNodeProvider::fail_cleanup() {
  {
    auto s = account_.state()->lock();
    // The next start measures the nodes afresh, unless the account has moved on meanwhile.
    if (!s.was_poisoned() && s->generation == session_->scope.generation) {
      s->node_probe_cache.reset();
    }
  }
  if (auto real = inner()) real->request_stop();
  if (!stopped_.exchange(true, std::memory_order_acq_rel)) {
    session_->active_providers.fetch_sub(1, std::memory_order_acq_rel);
  }
}

async::Task<SetupResult> ManagedNodeProvider::connect(SessionRequest request, EventSender events) {
  if (stopped_.load(std::memory_order_acquire) || inner()) {
    co_return std::unexpected(message(kSessionClosedOrStarted));
  }
  auto outcome = co_await connect_steps(std::move(request), std::move(events));
  if (!outcome) fail_cleanup();
  co_return outcome;
}

async::Task<SetupResult> ManagedNodeProvider::connect_steps(SessionRequest request,
                                                            EventSender events) {
  auto node = co_await resolve_session_node(account_, session_);
  if (!node) co_return std::unexpected(message(node.error()));
  auto token = co_await refresh_access_token(account_);
  if (!token) co_return std::unexpected(message(token.error()));
  if (auto same = account_.ensure_same_account(session_->scope); !same) {
    co_return std::unexpected(message(same.error()));
  }
  auto origin = validate_node_origin(api::ServiceNode{node->region, node->origin});
  if (!origin) co_return std::unexpected(message(origin.error()));
  const auto name = provider_key(session_->provider);
  if (!name) co_return std::unexpected(message(kTranslationAddressInvalid));
  auto endpoint = managed_proxy_endpoint(*origin, *name);
  if (!endpoint) co_return std::unexpected(message(endpoint.error()));

  ManagedPreferences prefs;
  {
    std::lock_guard lock(mutex_);
    preferences_.endpoint = std::move(*endpoint);
    preferences_.access_token = std::move(*token);
    preferences_.session_run = session_->session_id;
    prefs = preferences_;
  }
  if (stopped_.load(std::memory_order_acquire)) co_return std::unexpected(message(kManagedStopped));
  auto built = build_(session_->provider, prefs);
  if (!built) co_return std::unexpected(std::move(built.error()));
  std::shared_ptr<TranslationProvider> real = std::move(*built);
  {
    std::lock_guard lock(mutex_);
    inner_ = real;
  }
  auto connected = co_await real->connect(std::move(request), std::move(events));
  if (!connected) co_return connected;
  if (auto same = account_.ensure_same_account(session_->scope); !same) {
    co_return std::unexpected(message(same.error()));
  }
  if (session_over()) co_return std::unexpected(message(kSessionStoppedRetry));
  co_return connected;
}

async::Task<SetupResult> ManagedNodeProvider::reconnect(SessionRequest request,
                                                        EventSender events) {
  if (session_over()) co_return std::unexpected(message(kSessionStoppedRetry));
  std::shared_ptr<TranslationProvider> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(inner_);
    inner_.reset();
  }
  if (previous) previous->request_stop();
  previous.reset();
  co_return co_await connect(std::move(request), std::move(events));
}

Result<void, EngineError> ManagedNodeProvider::push_audio(AudioChunk chunk) {
  if (session_over()) return std::unexpected(message(kSessionStoppedRetry));
  auto real = inner();
  if (!real) return std::unexpected(message(kNotStartedYet));
  return real->push_audio(std::move(chunk));
}

async::Task<Result<void, EngineError>> ManagedNodeProvider::send_audio(AudioChunk chunk) {
  if (session_over()) co_return std::unexpected(message(kSessionStoppedRetry));
  auto real = inner();
  if (!real) co_return std::unexpected(message(kNotStartedYet));
  co_return co_await real->send_audio(std::move(chunk));
}

void ManagedNodeProvider::request_stop() {
  if (auto real = inner()) real->request_stop();
  if (!stopped_.exchange(true, std::memory_order_acq_rel)) {
    session_->active_providers.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace velsor::account
