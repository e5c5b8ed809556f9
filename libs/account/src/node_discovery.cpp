#include "velsor/account/node_discovery.hpp"

#include "velsor/account/account_error.hpp"
#include "velsor/account/requests.hpp"
#include "velsor/account/run_errors.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/url.hpp"

namespace velsor::account {

bool take_hold(NodeSession& session) {
  auto held = session.active_providers.load(std::memory_order_acquire);
  // A read followed by an add could revive a session whose last hold went in between.
  while (held > 0) {
    if (session.active_providers.compare_exchange_weak(held, held + 1, std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;
}

void give_back_hold(NodeSession& session, std::atomic<bool>& released) {
  if (!released.exchange(true, std::memory_order_acq_rel)) {
    session.active_providers.fetch_sub(1, std::memory_order_acq_rel);
  }
}

AccountResult<std::shared_ptr<NodeSession>> make_node_session(AccountScope scope,
                                                              std::string_view mode,
                                                              provider_wire::ProviderKind provider,
                                                              NodePreference preference,
                                                              bool rtc_meeting_transport) {
  auto id = new_idempotency_key();
  if (!id) return fail(id.error());
  auto session = std::make_shared<NodeSession>();
  session->scope = std::move(scope);
  session->session_id = std::move(*id);
  session->mode = mode;
  session->provider = provider;
  session->node_preference = preference;
  session->rtc =
      rtc_meeting_transport && (provider == provider_wire::ProviderKind::DoubaoAst ||
                                provider == provider_wire::ProviderKind::QwenLiveTranslate);
  session->rtc_effective.store(session->rtc);
  return session;
}

namespace {

std::uint64_t elapsed_ms(Instant since, Instant now) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

api::ServiceNodes legacy_list(const url::Url& origin) {
  api::ServiceNodes nodes;
  nodes.reason = "legacy_account_node";
  nodes.api_version = 1;
  nodes.ttl_seconds = 0;
  nodes.preferred_node = std::string(kRegionInternational);
  nodes.nodes.push_back({std::string(kRegionInternational), origin.origin()});
  return nodes;
}

// The list, or its failure with `reason` set to why when the Velsor service was out of reach or
// late, or at the renewal before it; left as the caller set it for any other.
async::Task<AccountResult<api::ServiceNodes>> discover_nodes(AccountService service,
                                                             NodeSession& session,
                                                             providers::FailureReason& reason) {
  if (auto same = service.ensure_same_account(session.scope); !same) co_return fail(same.error());
  auto token = co_await refresh_access_token(service);
  if (!token) {
    reason = start_stop_reason(token.error());
    co_return fail(token.error());
  }
  auto target = service_url(service.origin(), "/v1/service-nodes");
  if (!target) co_return fail(target.error());
  target->query =
      url::form_encode({{"provider", std::string(provider_wire::provider_key(session.provider))},
                        {"mode", std::string(session.mode)},
                        {"rtc_capable", session.rtc ? "true" : "false"}});

  const Instant started = service.now();
  HttpRequest request;
  request.url = std::move(*target);
  request.headers.emplace_back("authorization", "Bearer " + *token);
  request.headers.emplace_back("cache-control", "no-cache, no-store");
  request.timeout = kNodesTimeout;
  request.max_body = kMaxNodesReply;
  auto reply = co_await service.client()->send(std::move(request));

  // An account change wins over whatever the request produced.
  if (auto same = service.ensure_same_account(session.scope); !same) co_return fail(same.error());
  if (!reply) {
    const bool timeout = reply.error().timeout;
    log::err("VELSOR_NODE_DISCOVERY outcome={} elapsed_ms={}",
             timeout ? "timeout" : "network_error",
             elapsed_ms(started, service.now()));
    reason = timeout ? providers::FailureReason::node_request_timed_out
                     : providers::FailureReason::node_connect_failed;
    co_return fail(timeout ? texts::NoticeKind::node_request_timed_out
                           : texts::NoticeKind::node_connect_failed);
  }
  const unsigned status = reply->status;
  if (status < 200 || status > 299) {
    if (status == 401 || status == 403) co_return fail(texts::NoticeKind::node_access_expired);
    if (status == 404) {
      session.legacy_discovery.store(true, std::memory_order_release);
      co_return legacy_list(service.origin());
    }
    log::err("VELSOR_NODE_DISCOVERY outcome=http_error status={} elapsed_ms={}",
             status,
             elapsed_ms(started, service.now()));
    co_return fail(texts::NoticeKind::node_config_unavailable);
  }
  if (!reply->body) {
    co_return fail(reply->body.error() == BodyError::too_large
                       ? texts::NoticeKind::node_reply_too_large
                       : texts::NoticeKind::node_reply_incomplete);
  }
  auto nodes = api::decode_service_nodes(*reply->body);
  if (!nodes) co_return fail(texts::NoticeKind::node_reply_invalid);
  if (nodes->api_version != 1 || nodes->nodes.size() > kMaxNodes ||
      nodes->ttl_seconds > kMaxNodesTtlSeconds) {
    co_return fail(texts::NoticeKind::node_protocol_incompatible);
  }
  for (const auto& node : nodes->nodes) {
    if (auto allowed = validate_node_origin(node); !allowed) co_return fail(allowed.error());
  }
  if (nodes->nodes.size() == 2 && nodes->nodes[0].node_id == nodes->nodes[1].node_id) {
    co_return fail(texts::NoticeKind::node_reply_repeated);
  }
  if (auto same = service.ensure_same_account(session.scope); !same) co_return fail(same.error());
  co_return std::move(*nodes);
}

}  // namespace

async::Task<AccountResult<api::ServiceNodes>> fetch_service_nodes(
    AccountService service, std::shared_ptr<NodeSession> session) {
  // The service answered, but with no list the start can use (a refusal, an error, a reply
  // that cannot be read), or the account changed meanwhile: the account service stopped it.
  auto reason = providers::FailureReason::account_refused;
  auto discovering = discover_nodes(std::move(service), *session, reason);
  auto nodes = co_await std::move(discovering);
  if (!nodes) session->discovery_failure.store(reason);
  co_return nodes;
}

}  // namespace velsor::account
