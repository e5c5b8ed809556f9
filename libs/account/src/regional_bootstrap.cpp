/*
 * Picks the service origin to start with by timing both official ones. bootstrap_regions runs
 * measure_origin for the two regions as separate tasks, which put their averages into a shared
 * list under its mutex; once both are joined, select_translation_node takes the fastest. An origin
 * with no accepted reply is left out, and when neither answers the result is empty, not an error.
 */
#include "velsor/account/regional_bootstrap.hpp"

#include <array>
#include <mutex>
#include <vector>

#include "velsor/account/identity.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/async/task.hpp"

namespace velsor::account {

namespace {

constexpr std::uint32_t kAccountNodeApiVersion = 1;

struct Row {
  std::string_view region;
  std::string_view (*origin)();
};
// Table order: the China region first.
constexpr std::array<Row, 2> kRegionRows = {
    {{kRegionChina, &official_china_origin},
     {kRegionInternational, &official_international_origin}}};

}  // namespace

bool is_official_origin(std::string_view region, std::string_view origin,
                        const api::AccountNodeProbe& reply) {
  // The version test becomes the reply's ok flag, so a node that speaks another API version is
  // turned down like one that names the wrong region or origin.
  return regional_reply_matches(region,
                                origin,
                                RegionalReply{reply.api_version == kAccountNodeApiVersion,
                                              reply.node_id,
                                              reply.origin,
                                              reply.preferred_node});
}

// The client and clock are held by reference across waits, so both must outlive the task. Attempts
// run one after another, not at once.
async::Task<std::optional<OriginTiming>> measure_origin(const HttpClient& client,
                                                        std::string origin, std::string region,
                                                        const Clock& clock) {
  std::chrono::nanoseconds total{0};
  int accepted = 0;
  std::string preferred;
  for (int attempt = 0; attempt < kOriginAttempts; ++attempt) {
    const auto started = clock.now();
    // The origin text followed directly by the path, as given.
    auto target = url::parse(origin + std::string(kAccountNodePath));
    if (!target) continue;
    HttpRequest request;
    request.url = std::move(*target);
    auto sent = client.send(std::move(request));
    auto reply = co_await std::move(sent);
    if (!reply || reply->status < 200 || reply->status > 299 || !reply->body) continue;
    auto decoded = api::decode_account_node_probe(*reply->body);
    if (!decoded || !is_official_origin(region, origin, *decoded)) continue;
    // Only accepted replies add to the sum, and the time covers decoding and checking as well as
    // the request. Replies of 80 ms and 120 ms beside a failed attempt average 200 / 2 = 100 ms.
    total += clock.now() - started;
    ++accepted;
    preferred = decoded->preferred_node;
  }
  // Also keeps the division below from dividing by zero.
  if (accepted == 0) co_return std::nullopt;
  co_return OriginTiming{
      std::move(region), std::move(origin), total / accepted, std::move(preferred)};
}

async::Task<std::optional<std::string>> bootstrap_regions(std::shared_ptr<const HttpClient> client,
                                                          const Clock& clock) {
  auto ex = co_await async::asio::this_coro::executor;
  // Filled in completion order by the two measurements.
  auto done = std::make_shared<std::pair<std::mutex, std::vector<OriginTiming>>>();
  std::vector<async::JoinHandle<void>> tasks;
  for (const Row& row : kRegionRows) {
    // The closure dies at the end of each loop pass while its coroutine may still run. It
    // therefore captures nothing and takes what it needs as parameters, which live in the
    // coroutine's own frame.
    auto measure = [](std::shared_ptr<const HttpClient> client,
                      std::string origin,
                      std::string region,
                      const Clock& clock,
                      std::shared_ptr<std::pair<std::mutex, std::vector<OriginTiming>>>
                          done) -> async::Task<void> {
      auto measuring = measure_origin(*client, std::move(origin), std::move(region), clock);
      auto timing = co_await std::move(measuring);
      if (!timing) co_return;
      std::lock_guard lock(done->first);
      done->second.push_back(std::move(*timing));
    };
    tasks.push_back(async::spawn(
        ex, measure(client, std::string(row.origin()), std::string(row.region), clock, done)));
  }
  // Both tasks must end before the list is read, and before this function gives up the clock they
  // refer to.
  for (auto& task : tasks) (void)co_await task.join();

  std::vector<NodeMeasurement> candidates;
  bool shanghai_preferred = false;
  {
    std::lock_guard lock(done->first);
    for (const auto& timing : done->second) {
      // One accepted reply that prefers China is enough. The preference only settles equal
      // averages: at 40 ms against 60 ms the faster node wins whichever is preferred.
      if (timing.preferred_node == kRegionChina) shanghai_preferred = true;
      candidates.push_back({timing.region, timing.origin, timing.average_latency});
    }
  }
  const std::string_view preferred = shanghai_preferred ? kRegionChina : kRegionInternational;
  auto chosen =
      select_translation_node(std::move(candidates), preferred, NodePreference::automatic);
  if (!chosen) co_return std::nullopt;
  if (!url::parse(chosen->origin)) co_return std::nullopt;
  co_return std::move(chosen->origin);
}

async::Task<std::optional<std::string>> bootstrap_regions_job() {
  HttpClientOptions options;
  // measure_origin sets neither headers nor a timeout on its requests, so both are given to the
  // client here.
  options.default_headers = bootstrap_headers();
  options.timeout = kBootstrapRequestTimeout;
  auto client = HttpClient::create(std::move(options));
  if (!client) co_return std::nullopt;
  auto bootstrap = bootstrap_regions(std::move(*client), system_clock());
  co_return co_await std::move(bootstrap);
}

}  // namespace velsor::account
