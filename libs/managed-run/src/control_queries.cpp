/*
 * Asks a run's control service about a run or a creation with one POST each, and probes a node
 * with a GET. Both queries check their inputs locally first, in an order that decides which code
 * the caller sees, then share run_query, which races control_query_exchange against the deadline;
 * nothing is retried here. Query failures come back as codes, while the probes fold every failure
 * into false. The coroutines take their strings and client by value, so a caller's temporaries may
 * go while they are suspended.
 */
#include "velsor/managed-run/control_queries.hpp"

// g++ 12 mistakes asio's coroutine frame allocation, once inlined, for a mismatched new and
// delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "velsor/api/service_nodes.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/text.hpp"

namespace velsor::managed_run {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool is_ipv4_loopback(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t index = 0;
  const char* at = host.data();
  const char* end = host.data() + host.size();
  while (index < parts.size()) {
    const char* start = at;
    auto [next, error] = std::from_chars(at, end, parts[index]);
    // The length test also refuses padded parts such as 0127, whose value alone would pass.
    if (error != std::errc{} || next == start || next - start > 3 || parts[index] > 255) {
      return false;
    }
    at = next;
    ++index;
    if (index < parts.size()) {
      if (at == end || *at != '.') return false;
      ++at;
    }
  }
  return at == end && parts[0] == 127;
}

// A header value: visible bytes, spaces and tabs; no control characters.
bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

SteadyClock::time_point earlier(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::min(a, b);
}

// Steps shared by both queries once the endpoint, the deadline and the credential passed:
// the body is checked and the exchange run until `deadline`; a reply checked at or after the
// deadline counts as late.
async::Task<QueryResult<std::string>> run_query(std::shared_ptr<const account::HttpClient> client,
                                                url::Url endpoint, std::string authorization,
                                                std::string body,
                                                SteadyClock::time_point deadline) {
  // kQueryBodyLimit caps both directions: the request here, and the reply through the last
  // argument below.
  if (body.size() > kQueryBodyLimit) co_return std::unexpected(kQueryRequest);
  auto exchange = control_query_exchange(std::move(client),
                                         std::move(endpoint),
                                         std::move(authorization),
                                         std::move(body),
                                         kQueryBodyLimit);
  auto raced = co_await async::timeout_at(deadline, std::move(exchange));
  if (!raced || SteadyClock::now() >= deadline) co_return std::unexpected(kQueryTimeout);
  // The outer optional speaks only of time; the exchange's own result, body or code, passes
  // through unchanged.
  co_return std::move(*raced);
}

}  // namespace

QueryClientFactory default_query_client_factory() {
  return [] { return account::HttpClient::create(account::HttpClientOptions{}); };
}

// Compares text only and resolves no name. Brackets are dropped first, so [::1] and ::1 are alike;
// a longer spelling of the same IPv6 address is not recognised.
bool is_loopback_host(std::string_view host) {
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  return text::equals_ignore_ascii_case(host, "localhost") || host == "::1" ||
         is_ipv4_loopback(host);
}

// The credential travels in a header of the request, so plain http is accepted for a loopback host
// only; https may name any host. User info in the address is refused in both cases. `strict` also
// refuses a query or a fragment, even an otherwise valid one.
QueryResult<url::Url> check_query_endpoint(std::string_view endpoint, bool strict) {
  auto parsed = url::parse(endpoint);
  if (!parsed || parsed->host.empty() || parsed->has_user_info) {
    return std::unexpected(kQueryEndpoint);
  }
  const bool secure = parsed->scheme == "https";
  const bool local_plain = parsed->scheme == "http" && is_loopback_host(parsed->host);
  if (!secure && !local_plain) return std::unexpected(kQueryEndpoint);
  if (strict && (parsed->query || parsed->fragment)) return std::unexpected(kQueryEndpoint);
  return std::move(*parsed);
}

QueryResult<std::string> query_authorization(std::string_view credential) {
  if (credential.empty() || credential.size() > kMaxQueryCredentialBytes) {
    return std::unexpected(kQueryAuth);
  }
  std::string value = "Bearer ";
  value.append(credential);
  // A line break in the credential would end the header early, so the finished value is checked
  // before it reaches a request.
  if (!valid_header_value(value)) return std::unexpected(kQueryAuth);
  return value;
}

// One POST without a time limit of its own; run_query supplies that. No answer at all, a refused
// credential, another status and an oversized body each keep a separate code.
async::Task<QueryResult<std::string>> control_query_exchange(
    std::shared_ptr<const account::HttpClient> client, url::Url endpoint, std::string authorization,
    std::string body, std::size_t limit) {
  account::HttpRequest request;
  request.method = "POST";
  request.url = std::move(endpoint);
  request.headers = {{"Authorization", std::move(authorization)},
                     {"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.max_body = limit;
  auto sending = client->send(std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(kQueryFailed);
  // Tested before the general status check, which would otherwise report a refused credential as
  // kQueryHttp.
  if (reply->status == 401) co_return std::unexpected(kQueryUnauthorized);
  if (reply->status != 200) co_return std::unexpected(kQueryHttp);
  // The body is a result of its own: a reply can arrive with status 200 and still have failed
  // while its body was read.
  if (!reply->body) {
    co_return std::unexpected(reply->body.error() == account::BodyError::too_large ? kQuerySize
                                                                                   : kQueryFailed);
  }
  if (reply->body->size() > limit) co_return std::unexpected(kQuerySize);
  co_return std::move(*reply->body);
}

async::Task<QueryResult<api::QueryStatus>> query_run_status(
    std::string query_url, std::string credential, api::Identity expected, async::Instant deadline,
    QueryClientFactory make_client, std::chrono::milliseconds limit) {
  auto endpoint = check_query_endpoint(query_url, true);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  // The tighter bound wins: with a limit of 5 s and a deadline 3 s away, the query gets 3 s. The
  // time spent on the checks and on making the client counts too.
  const auto query_deadline = earlier(SteadyClock::now() + limit, deadline);
  if (SteadyClock::now() >= query_deadline) co_return std::unexpected(kQueryTimeout);
  auto authorization = query_authorization(credential);
  if (!authorization) co_return std::unexpected(authorization.error());
  std::string body = api::encode_status_query(api::StatusQuery{.identity = expected});
  if (!make_client) co_return std::unexpected(kQueryClient);
  // The client is made only after the local checks have passed, so a bad address or credential
  // costs none. A failed result and a null client give the same code.
  auto client = make_client();
  if (!client || !*client) co_return std::unexpected(kQueryClient);
  auto querying = run_query(std::move(*client),
                            std::move(*endpoint),
                            std::move(*authorization),
                            std::move(body),
                            query_deadline);
  auto reply = co_await std::move(querying);
  if (!reply) co_return std::unexpected(reply.error());
  auto status = api::decode_query_status(*reply);
  if (!status) co_return std::unexpected(kQueryResponse);
  // recover_control_channel takes its control epoch from this status, so a well-formed reply about
  // another identity must not get through.
  if (status->identity != expected) co_return std::unexpected(kQueryScope);
  co_return std::move(*status);
}

// Unlike query_run_status, this uses the caller's client and lets the endpoint carry a query or
// fragment. The time limit starts before the endpoint is parsed but is tested after it, so a bad
// endpoint is reported as such even when the time is already up.
async::Task<QueryResult<api::CreationStatus>> query_creation(
    std::shared_ptr<const account::HttpClient> client, std::string endpoint, std::string credential,
    api::CreationQuery query, async::Instant deadline, std::chrono::milliseconds limit) {
  if (query.protocol_version != 1) co_return std::unexpected(kQueryVersion);
  const auto query_deadline = earlier(SteadyClock::now() + limit, deadline);
  auto parsed = check_query_endpoint(endpoint, false);
  if (!parsed) co_return std::unexpected(parsed.error());
  if (SteadyClock::now() >= query_deadline) co_return std::unexpected(kQueryTimeout);
  auto authorization = query_authorization(credential);
  if (!authorization) co_return std::unexpected(authorization.error());
  if (!client) co_return std::unexpected(kQueryClient);
  auto querying = run_query(std::move(client),
                            std::move(*parsed),
                            std::move(*authorization),
                            api::encode_creation_query(query),
                            query_deadline);
  auto reply = co_await std::move(querying);
  if (!reply) co_return std::unexpected(reply.error());
  auto status = api::decode_creation_status(*reply);
  if (!status) co_return std::unexpected(kQueryResponse);
  co_return std::move(*status);
}

// Has no time limit itself; node_probe_exchange adds one. Accepts any 2xx status, where the
// queries insist on 200.
async::Task<bool> probe_rtc_node(std::shared_ptr<const account::HttpClient> client,
                                 std::string probe_url, NodeProbeCheck check) {
  auto parsed = url::parse(probe_url);
  if (!parsed || !client) co_return false;
  account::HttpRequest request;
  request.method = "GET";
  request.url = std::move(*parsed);
  auto sending = client->send(std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply || reply->status < 200 || reply->status > 299 || !reply->body) co_return false;
  // A bare "ok" cannot tell whether the node supports RTC, so the text form counts only when RTC
  // is not required; otherwise the reply must decode as a node probe.
  if (check.text_check && !check.rtc_required) {
    co_return text::trim(text::utf8_lossy(*reply->body)) == "ok";
  }
  auto probe = api::decode_node_probe(*reply->body);
  if (!probe) co_return false;
  // The node must name itself as the expected one: an answer from a healthy node with another
  // provider, id or mode is a failed probe.
  co_return probe->api_version == 1 &&
      provider_wire::provider_of_key(probe->provider) == check.provider &&
      probe->node_id == check.node_id && probe->mode == check.mode &&
      (!check.rtc_required || probe->supports_rtc());
}

async::Task<bool> node_probe_exchange(std::shared_ptr<const account::HttpClient> client,
                                      std::string probe_url, NodeProbeCheck check,
                                      async::Instant deadline) {
  auto probing = probe_rtc_node(std::move(client), std::move(probe_url), std::move(check));
  auto raced = co_await async::timeout_at(deadline, std::move(probing));
  // False when the deadline came first as well as when the probe itself failed; the caller cannot
  // tell the two apart.
  co_return raced&&* raced;
}

}  // namespace velsor::managed_run
