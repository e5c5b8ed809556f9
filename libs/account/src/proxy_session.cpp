#include "velsor/account/proxy_session.hpp"

#include <utility>

#include "velsor/account/run_errors.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/core/log.hpp"

namespace velsor::account {

async::Task<Result<std::string, providers::EngineError>> session_access_token(
    AccountService account) {
  auto token = co_await refresh_access_token(std::move(account));
  if (token) co_return std::move(*token);
  const AccountError& failure = token.error();
  if (failure.notice().kind() != texts::NoticeKind::service_unreachable) {
    co_return std::unexpected(account_run_error(failure));
  }
  co_return std::unexpected(
      providers::EngineError::network(failure.log_text()).with_notice(failure.notice()));
}

namespace {

// Where the log says a refused token was presented; the provider's part of the path is not
// this code's to know.
constexpr std::string_view kProxyPathLabel = "/v1/proxy";

providers::EngineError stopped() {
  return providers::EngineError::noticed(texts::Notice(texts::NoticeKind::translation_stopped),
                                         providers::FailureReason::stopped);
}

// The service's refusal of the access token an upgrade carried.
bool refuses_token(const providers::EngineError& error) {
  return error.notice().kind() == texts::NoticeKind::sign_in_expired;
}

providers::EngineError closed() {
  return providers::EngineError::network("provider session already closed",
                                         providers::FailureReason::connection_lost);
}

}  // namespace

async::Task<providers::SetupResult> connect_renewing_once(AccountService account,
                                                          TokenConnect connect) {
  auto token = co_await session_access_token(account);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto outcome = co_await connect(*token);
  if (outcome || !refuses_token(outcome.error())) co_return outcome;
  // The proxy refused a token the program still counted valid (revoked by the service, or its
  // lifetime ended sooner than the program measured): that costs the token, not the sign-in.
  // One renewal decides whether the refresh token still stands; a second refusal is final.
  if (auto forgot = account.forget_access_token(*token); !forgot) {
    co_return std::unexpected(account_run_error(forgot.error()));
  }
  log::err("VELSOR_AUTH access_rejected retry=refresh path={}", kProxyPathLabel);
  auto renewed = co_await session_access_token(account);
  if (!renewed) co_return std::unexpected(std::move(renewed.error()));
  co_return co_await connect(*renewed);
}

ProxySessionProvider::ProxySessionProvider(AccountService account, ProxySessionBuilder build)
    : account_(std::move(account)), build_(std::move(build)) {}

ProxySessionProvider::~ProxySessionProvider() {
  request_stop();
}

std::shared_ptr<providers::TranslationProvider> ProxySessionProvider::inner() const {
  std::lock_guard lock(mutex_);
  return inner_;
}

async::Task<providers::SetupResult> ProxySessionProvider::connect(providers::SessionRequest request,
                                                                  providers::EventSender events) {
  co_return co_await connect_afresh(std::move(request), std::move(events));
}

async::Task<providers::SetupResult> ProxySessionProvider::reconnect(
    providers::SessionRequest request, providers::EventSender events) {
  std::shared_ptr<providers::TranslationProvider> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(inner_);
    inner_.reset();
  }
  if (previous) previous->request_stop();
  co_return co_await connect_afresh(std::move(request), std::move(events));
}

async::Task<providers::SetupResult> ProxySessionProvider::connect_afresh(
    providers::SessionRequest request, providers::EventSender events) {
  if (stopped_.load(std::memory_order_acquire)) co_return std::unexpected(stopped());
  co_return co_await connect_renewing_once(
      account_, [&](const std::string& token) { return connect_with(token, request, events); });
}

async::Task<providers::SetupResult> ProxySessionProvider::connect_with(
    std::string token, providers::SessionRequest request, providers::EventSender events) {
  auto built = build_(token);
  if (!built) co_return std::unexpected(std::move(built.error()));
  std::shared_ptr<providers::TranslationProvider> session = std::move(*built);
  std::shared_ptr<providers::TranslationProvider> previous;
  {
    std::lock_guard lock(mutex_);
    // Invariant: a session is kept only while no stop has come; one that came during the
    // renewal finds nothing to stop, so the session is not started at all.
    if (stopped_.load(std::memory_order_acquire)) co_return std::unexpected(stopped());
    previous = std::exchange(inner_, session);
  }
  if (previous) previous->request_stop();
  co_return co_await session->connect(std::move(request), std::move(events));
}

Result<void, providers::EngineError> ProxySessionProvider::push_audio(providers::AudioChunk chunk) {
  auto session = inner();
  if (!session) return std::unexpected(closed());
  return session->push_audio(std::move(chunk));
}

async::Task<Result<void, providers::EngineError>> ProxySessionProvider::send_audio(
    providers::AudioChunk chunk) {
  auto session = inner();
  if (!session) co_return std::unexpected(closed());
  co_return co_await session->send_audio(std::move(chunk));
}

bool ProxySessionProvider::sends_at_once() const {
  const auto session = inner();
  return !session || session->sends_at_once();
}

void ProxySessionProvider::request_stop() {
  std::shared_ptr<providers::TranslationProvider> session;
  {
    std::lock_guard lock(mutex_);
    stopped_.store(true, std::memory_order_release);
    session = inner_;
  }
  if (session) session->request_stop();
}

}  // namespace velsor::account
