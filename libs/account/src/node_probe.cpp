#include "velsor/account/node_probe.hpp"

#include <algorithm>
#include <mutex>

#include "velsor/account/account_error.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/account/node_discovery.hpp"
#include "velsor/account/service_origin.hpp"
#include "velsor/api/service_nodes.hpp"
#include "velsor/async/detail/wait_list.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::uint64_t whole_ms(SteadyClock::duration d) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::vector<NodeMeasurement> candidates_of(const std::vector<api::ServiceNode>& nodes) {
  std::vector<NodeMeasurement> out;
  for (const auto& n : nodes) out.push_back({n.node_id, n.origin, {}});
  return out;
}

std::vector<NodeMeasurement> retain_listed_nodes(std::vector<NodeMeasurement> measured,
                                                 const std::vector<api::ServiceNode>& listed) {
  std::erase_if(measured, [&](const NodeMeasurement& m) {
    return std::none_of(listed.begin(), listed.end(), [&](const api::ServiceNode& n) {
      return n.node_id == m.node_id && n.origin == m.origin;
    });
  });
  return measured;
}

using regional::ProbeTarget;

// Measurements of the running tasks, collected by the probe.
struct Collector {
  std::mutex mutex;
  async::detail::WaitList changed{mutex};
  std::vector<NodeMeasurement> arrived;  // in order of arrival
  int running = 0;                       // invariant: tasks started and not yet ended
};

async::Task<bool> probe_node_once(const HttpClient& client, const ProbeTarget& target) {
  HttpRequest request;
  request.url = target.url;
  auto reply = co_await client.send(std::move(request));
  if (!reply || reply->status < 200 || reply->status > 299 || !reply->body) co_return false;
  if (target.health_check) co_return text::trim(text::utf8_lossy(*reply->body)) == "ok";
  auto probe = api::decode_node_probe(*reply->body);
  co_return probe && probe->api_version == 1 &&
      provider_wire::provider_of_key(probe->provider) == target.provider &&
      probe->node_id == target.node_id && probe->mode == target.mode &&
      (!target.rtc_required || probe->supports_rtc());
}

async::Task<void> measure_node(std::shared_ptr<const HttpClient> client, ProbeTarget target,
                               std::shared_ptr<Collector> collector) {
  struct Ended {
    std::shared_ptr<Collector> c;
    ~Ended() {
      std::lock_guard lock(c->mutex);
      c->running -= 1;
      c->changed.notify_all();
    }
  } ended{collector};
  auto sampling = regional::sample_node(
      std::move(client), std::move(target), [collector](const regional::NodeSample& sample) {
        std::lock_guard lock(collector->mutex);
        collector->arrived.push_back({sample.node_id, sample.origin, sample.mean});
        collector->changed.notify_all();
      });
  (void)co_await std::move(sampling);
}

async::Task<AccountResult<RegionOrigin>> fixed_choice(AccountService& service,
                                                      const std::shared_ptr<NodeSession>& session,
                                                      std::optional<RegionOrigin>& slot) {
  auto reply = co_await fetch_service_nodes(service, session);
  if (!reply) co_return fail(reply.error());
  const bool rtc = session->rtc && reply->transport != api::NodeTransport::wss;
  session->rtc_effective.store(rtc, std::memory_order_release);
  auto node =
      select_translation_node(candidates_of(reply->nodes), std::nullopt, session->node_preference);
  if (!node) {
    auto region = region_for_origin(origin_text(service.origin()), session->node_preference);
    if (!region) co_return fail(node.error());
    node = std::move(*region);
  }
  if (auto ok = validate_node_origin({node->region, node->origin}); !ok) co_return fail(ok.error());
  if (auto same = service.ensure_same_account(session->scope); !same) co_return fail(same.error());
  slot = *node;
  co_return std::move(*node);
}

// The node chosen from the measurements kept for this account, provider, mode and transport
// when they are recent and name a node still listed: none when there are none (or none of them
// is listed), a failure when the account state cannot be read or the account changed.
std::optional<AccountResult<RegionOrigin>> cached_choice(AccountService& service,
                                                         const NodeSession& session, bool rtc,
                                                         const api::ServiceNodes& reply) {
  std::optional<std::vector<NodeMeasurement>> cached;
  {
    const Instant now = service.now();
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
    const auto& c = s->node_probe_cache;
    if (c && c->user_id == session.scope.user_id && c->generation == session.scope.generation &&
        c->provider == session.provider && c->mode == session.mode && c->automatic &&
        c->rtc == rtc && now - c->measured_at < kNodeProbeCacheFor) {
      cached = c->measurements;
    }
  }
  if (!cached) return std::nullopt;
  auto node = select_translation_node(retain_listed_nodes(std::move(*cached), reply.nodes),
                                      reply.preferred_node,
                                      NodePreference::automatic);
  if (!node) return std::nullopt;
  if (auto same = service.ensure_same_account(session.scope); !same) return fail(same.error());
  return std::move(*node);
}

// Starts measuring every listed node at once; each task reports to `collector`.
AccountResult<void> start_measurements(AccountService& service, const NodeSession& session,
                                       bool rtc, const api::ServiceNodes& reply,
                                       const async::Executor& executor,
                                       const std::shared_ptr<Collector>& collector,
                                       std::vector<async::JoinHandle<void>>& tasks) {
  const std::string_view provider = provider_wire::provider_key(session.provider);
  for (const auto& node : reply.nodes) {
    auto origin = validate_node_origin(node);
    if (!origin) return fail(origin.error());
    const bool legacy_health = !rtc && session.legacy_discovery.load(std::memory_order_acquire) &&
                               node.node_id == kRegionInternational &&
                               origin->origin() == service.origin().origin();
    const std::string_view path =
        rtc ? "/v1/rtc/node-probe" : (legacy_health ? "/health/ready" : "/v1/node-probe");
    auto target_url = service_url(*origin, path);
    if (!target_url) return fail(texts::NoticeKind::node_probe_address_invalid);
    if (!legacy_health) {
      target_url->query = url::form_encode(
          {{"provider", std::string(provider)}, {"mode", std::string(session.mode)}});
    }
    ProbeTarget target{std::move(*target_url),
                       node.node_id,
                       node.origin,
                       legacy_health,
                       rtc,
                       session.provider,
                       std::string(session.mode)};
    {
      std::lock_guard lock(collector->mutex);
      collector->running += 1;
    }
    tasks.push_back(
        async::spawn(executor, measure_node(service.client(), std::move(target), collector)));
  }
  return {};
}

// The newest measurement of each node, collected until every task has ended or the window has
// passed (a shorter one from the first measurement on).
async::Task<std::vector<NodeMeasurement>> collect_measurements(
    std::shared_ptr<Collector> collector) {
  std::vector<NodeMeasurement> measured;
  auto deadline = SteadyClock::now() + kMeasureWindow;
  std::size_t taken = 0;
  for (;;) {
    bool all_ended = false;
    {
      std::lock_guard lock(collector->mutex);
      for (; taken < collector->arrived.size(); ++taken) {
        if (measured.empty()) deadline = std::min(deadline, SteadyClock::now() + kWindowAfterFirst);
        const auto& m = collector->arrived[taken];
        auto it = std::find_if(measured.begin(), measured.end(), [&](const NodeMeasurement& x) {
          return x.node_id == m.node_id;
        });
        if (it != measured.end()) {
          *it = m;
        } else {
          measured.push_back(m);
        }
      }
      all_ended = collector->running == 0;
    }
    if (all_ended || SteadyClock::now() >= deadline) break;
    const std::size_t seen = taken;
    auto more = [collector, seen]() -> async::Task<void> {
      co_await async::detail::wait_until(collector, collector->changed, [&] {
        return collector->arrived.size() > seen || collector->running == 0;
      });
    };
    (void)co_await async::timeout_at(deadline, more());
  }
  co_return measured;
}

// Keeps the measurements for the next start.
AccountResult<void> keep_measurements(AccountService& service, const NodeSession& session, bool rtc,
                                      const std::vector<NodeMeasurement>& measured) {
  {
    const Instant now = service.now();
    auto s = service.state()->lock();
    if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
    s->node_probe_cache = NodeProbeCache{session.scope.user_id,
                                         measured,
                                         now,
                                         session.mode,
                                         session.scope.generation,
                                         true,
                                         rtc,
                                         session.provider};
  }
  return {};
}

// The route measured for the account, kept while a provider of its session is active and the
// account is still the one signed in.
AccountResult<void> remember_route(AccountService& service, const NodeSession& session,
                                   const RegionOrigin& node) {
  if (session.active_providers.load(std::memory_order_acquire) == 0) return {};
  const Instant now = service.now();
  auto s = service.state()->lock();
  if (s.was_poisoned()) return fail(texts::NoticeKind::account_state_unavailable);
  if (s->generation == session.scope.generation && !s->sign_out_incomplete && s->profile &&
      s->profile->user.id == session.scope.user_id) {
    s->measured_route = MeasuredRoute{session.scope.user_id,
                                      node.region,
                                      now,
                                      session.mode,
                                      session.scope.generation,
                                      session.provider};
  }
  return {};
}

}  // namespace

async::Task<std::optional<regional::NodeSample>> regional::sample_node(
    std::shared_ptr<const HttpClient> client, ProbeTarget target,
    std::function<void(const NodeSample&)> progress) {
  std::uint32_t successes = 0;
  SteadyClock::duration total{};
  // The attempts follow each other at once; a success does not end the sampling early.
  for (int attempt = 0; attempt < kSamplesPerNode; ++attempt) {
    const auto start = SteadyClock::now();
    auto exchange = probe_node_once(*client, target);
    auto ok = co_await async::timeout(kSampleTimeout, std::move(exchange));
    if (!ok || !*ok) continue;
    total += SteadyClock::now() - start;
    successes += 1;
    if (progress) progress({target.node_id, target.origin, total / successes});
  }
  log::err("VELSOR_PROBE node={} successful_samples={}", target.node_id, successes);
  if (successes == 0) co_return std::nullopt;
  co_return NodeSample{target.node_id, target.origin, total / successes};
}

async::Task<AccountResult<RegionOrigin>> probe_account_node(AccountService service,
                                                            std::shared_ptr<NodeSession> session,
                                                            std::optional<RegionOrigin>& slot,
                                                            SteadyClock::time_point started) {
  if (session->node_preference != NodePreference::automatic) {
    co_return co_await fixed_choice(service, session, slot);
  }
  std::shared_ptr<AsyncLock> probe_lock;
  {
    auto s = service.state()->lock();
    if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
    probe_lock = s->node_probe_lock;
  }
  auto held = co_await probe_lock->lock();

  auto reply = co_await fetch_service_nodes(service, session);
  if (!reply) co_return fail(reply.error());
  if (reply->nodes.empty()) {
    if (auto region = region_for_origin(origin_text(service.origin()), NodePreference::automatic)) {
      api::ServiceNode only{region->region, region->origin};
      if (auto ok = validate_node_origin(only); !ok) co_return fail(ok.error());
      reply->nodes.push_back(std::move(only));
    }
  }
  const bool rtc = session->rtc && reply->transport != api::NodeTransport::wss;
  session->rtc_effective.store(rtc, std::memory_order_release);

  if (auto cached = cached_choice(service, *session, rtc, *reply)) {
    if (!*cached) co_return fail(cached->error());
    log::err("VELSOR_START phase=node cached=true elapsed_ms={}",
             whole_ms(SteadyClock::now() - started));
    slot = **cached;
    co_return std::move(**cached);
  }

  // Measure every listed node at once.
  auto collector = std::make_shared<Collector>();
  std::vector<async::JoinHandle<void>> tasks;
  struct AbortAll {
    std::vector<async::JoinHandle<void>>& tasks;
    ~AbortAll() {
      for (auto& t : tasks) t.abort();
    }
  } abort_all{tasks};
  auto executor = co_await async::asio::this_coro::executor;
  if (auto started_all =
          start_measurements(service, *session, rtc, *reply, executor, collector, tasks);
      !started_all) {
    co_return fail(started_all.error());
  }
  auto collecting = collect_measurements(collector);
  std::vector<NodeMeasurement> measured = co_await std::move(collecting);
  for (auto& t : tasks) t.abort();

  if (auto same = service.ensure_same_account(session->scope); !same) co_return fail(same.error());
  auto node = select_translation_node(measured, reply->preferred_node, NodePreference::automatic);
  if (!node) {
    node = select_translation_node(
        candidates_of(reply->nodes), reply->preferred_node, NodePreference::automatic);
    if (!node) co_return fail(node.error());
  }
  if (auto kept = keep_measurements(service, *session, rtc, measured); !kept) {
    co_return fail(kept.error());
  }
  log::err("VELSOR_START phase=node cached=false elapsed_ms={}",
           whole_ms(SteadyClock::now() - started));
  log::out("VELSOR_NODE {} reason={}", node->region, reply->reason);
  if (auto remembered = remember_route(service, *session, *node); !remembered) {
    co_return fail(remembered.error());
  }
  slot = *node;
  co_return std::move(*node);
}

async::Task<AccountResult<RegionOrigin>> resolve_session_node(
    AccountService service, std::shared_ptr<NodeSession> session) {
  const auto started = SteadyClock::now();
  if (auto same = service.ensure_same_account(session->scope); !same) co_return fail(same.error());
  auto held = co_await session->node_lock.lock();
  if (session->failed.load()) co_return fail(texts::NoticeKind::session_connect_failed);
  if (session->node) co_return *session->node;
  auto node = co_await probe_account_node(service, session, session->node, started);
  // Marked before the lock goes, so that a waiting resolver fails at once.
  if (!node) session->failed.store(true);
  co_return node;
}

async::Task<AccountResult<void>> probe_translation_route(AccountService service,
                                                         provider_wire::ProviderKind provider,
                                                         std::string_view mode,
                                                         bool rtc_meeting_transport) {
  auto scope = service.current_account_scope();
  if (!scope) co_return fail(scope.error());
  auto session =
      make_node_session(*scope, mode, provider, NodePreference::automatic, rtc_meeting_transport);
  if (!session) co_return fail(session.error());
  auto node = co_await resolve_session_node(service, *session);
  if (auto same = service.ensure_same_account(*scope); !same) co_return fail(same.error());
  const Instant now = service.now();
  auto s = service.state()->lock();
  if (s.was_poisoned()) co_return fail(texts::NoticeKind::account_state_unavailable);
  if (s->generation != scope->generation || s->sign_out_incomplete || !s->profile ||
      s->profile->user.id != scope->user_id) {
    co_return fail(texts::NoticeKind::account_state_changed);
  }
  if (!node) {
    s->measured_route.reset();
    co_return fail(node.error());
  }
  s->measured_route =
      MeasuredRoute{scope->user_id, node->region, now, (*session)->mode, s->generation, provider};
  co_return AccountResult<void>{};
}

}  // namespace velsor::account
