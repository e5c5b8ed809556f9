#pragma once
// The small HTTPS requests a managed run sends to its node besides its two sockets: the control
// queries (a JSON POST answered by one JSON record: the run's status, or what became of a
// creation) and the node probe (one GET that says whether a node serves what a start needs).
//
// Every query ends in its decoded reply or one CONTROL_QUERY_ code; the probe answers only yes or
// no. All are coroutines on the caller's executor and touch no shared state.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "velsor/account/http_client.hpp"
#include "velsor/api/run_replies.hpp"
#include "velsor/api/run_requests.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"
#include "velsor/provider-wire/provider_kind.hpp"

namespace velsor::managed_run {

inline constexpr std::string_view kQueryEndpoint = "CONTROL_QUERY_ENDPOINT";
inline constexpr std::string_view kQueryTimeout = "CONTROL_QUERY_TIMEOUT";
inline constexpr std::string_view kQueryAuth = "CONTROL_QUERY_AUTH";
inline constexpr std::string_view kQueryRequest = "CONTROL_QUERY_REQUEST";
inline constexpr std::string_view kQueryClient = "CONTROL_QUERY_CLIENT";
inline constexpr std::string_view kQueryFailed = "CONTROL_QUERY_FAILED";
inline constexpr std::string_view kQueryUnauthorized = "CONTROL_QUERY_UNAUTHORIZED";
inline constexpr std::string_view kQueryHttp = "CONTROL_QUERY_HTTP";
inline constexpr std::string_view kQuerySize = "CONTROL_QUERY_SIZE";
inline constexpr std::string_view kQueryResponse = "CONTROL_QUERY_RESPONSE";
inline constexpr std::string_view kQueryScope = "CONTROL_QUERY_SCOPE";
inline constexpr std::string_view kQueryVersion = "CONTROL_QUERY_VERSION";

// A query's outcome: the reply, or one of the codes above (static texts).
template <class T>
using QueryResult = Result<T, std::string_view>;

// The largest request and reply body of a control query, in bytes.
inline constexpr std::size_t kQueryBodyLimit = 8192;
// The bearer credential of a query: 1 to this many bytes.
inline constexpr std::size_t kMaxQueryCredentialBytes = 4096;
// How long one status query, and one creation query, may take at most.
inline constexpr std::chrono::seconds kStatusQueryTime{2};
inline constexpr std::chrono::seconds kCreationQueryTime{5};

// Makes the HTTP client of a query (no default headers, no redirects, no retries).
using QueryClientFactory =
    std::function<account::AccountResult<std::shared_ptr<account::HttpClient>>()>;
// The program's factory: the client with the built-in roots.
QueryClientFactory default_query_client_factory();

// Whether `host` (brackets around an IPv6 address ignored) is a loopback host: the name
// localhost in any letter case, an IPv4 address 127.x.y.z, or ::1. Pure.
bool is_loopback_host(std::string_view host);

// The endpoint rules of a query: a URL with a host, no user name or password, scheme https (or
// http on a loopback host); `strict` also refuses a query part and a fragment. The URL, or
// CONTROL_QUERY_ENDPOINT. Pure.
QueryResult<url::Url> check_query_endpoint(std::string_view endpoint, bool strict);

// The authorization value "Bearer {credential}", or CONTROL_QUERY_AUTH when the credential is
// empty, longer than 4096 bytes or not usable in a header. Pure.
QueryResult<std::string> query_authorization(std::string_view credential);

// The shared query request: POST `body` as JSON to `endpoint` with the authorization value and
// read the reply body up to `limit` bytes. The caller bounds it by its own deadline.
// Codes: CONTROL_QUERY_FAILED (no reply head, a failing body), CONTROL_QUERY_UNAUTHORIZED (401),
// CONTROL_QUERY_HTTP (another status but 200), CONTROL_QUERY_SIZE (announced or found over
// `limit`).
async::Task<QueryResult<std::string>> control_query_exchange(
    std::shared_ptr<const account::HttpClient> client, url::Url endpoint, std::string authorization,
    std::string body, std::size_t limit);

// The status query of a run: POST the run's StatusQuery to its query URL and return the status
// when it names `expected`. Bounded by the earlier of now + `limit` (2 s unless a test says) and
// `deadline`.
async::Task<QueryResult<api::QueryStatus>> query_run_status(
    std::string query_url, std::string credential, api::Identity expected, async::Instant deadline,
    QueryClientFactory make_client, std::chrono::milliseconds limit = kStatusQueryTime);

// The creation query: POST `query` to `endpoint` ("v1/rtc/creations/query" on the node) and
// return the decoded CreationStatus as it came (the caller checks its scope and flags). Bounded
// by the earlier of now + `limit` (5 s unless a test says) and `deadline`. CONTROL_QUERY_VERSION
// when the query is not at protocol version 1 (nothing is sent).
async::Task<QueryResult<api::CreationStatus>> query_creation(
    std::shared_ptr<const account::HttpClient> client, std::string endpoint, std::string credential,
    api::CreationQuery query, async::Instant deadline,
    std::chrono::milliseconds limit = kCreationQueryTime);

// What a node probe must find.
struct NodeProbeCheck {
  std::string node_id;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  std::string mode;
  bool rtc_required = false;
  // Without `rtc_required`: the body is the word "ok" (white space around it ignored) instead of
  // a NodeProbe record.
  bool text_check = false;
};

// One GET of `probe_url` with no further headers: true when the node answers 2xx with what
// `check` asks for (a NodeProbe at api_version 1 naming the same node, provider and mode, with
// rtc when required; or "ok" in the text check). Every failure is false. Unbounded: the caller
// bounds it.
async::Task<bool> probe_rtc_node(std::shared_ptr<const account::HttpClient> client,
                                 std::string probe_url, NodeProbeCheck check);

// probe_rtc_node bounded by `deadline` (false when it passes first).
async::Task<bool> node_probe_exchange(std::shared_ptr<const account::HttpClient> client,
                                      std::string probe_url, NodeProbeCheck check,
                                      async::Instant deadline);

}  // namespace velsor::managed_run
