// A managed session on the service's proxy, against the scripted account service and a proxy
// that honours only the tokens it is told to: which token each upgrade carries, and what a
// refused one costs.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "net_fixture.hpp"
#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/proxy_session.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/providers/provider_factory.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

constexpr std::string_view kRenewed =
    R"({"access_token":"a-SECRET-1","refresh_token":"r-SECRET-1","expires_in_seconds":3600})";
constexpr std::string_view kUnauthorized =
    R"({"code":"UNAUTHORIZED","message":"登录已失效，请重新登录"})";

// The proxy: it refuses an upgrade whose token it does not honour with `refusal`.
struct Proxy {
  std::mutex mutex;
  std::set<std::string> honoured;
  std::string refusal{kUnauthorized};

  std::optional<std::pair<unsigned, std::string>> judge(const std::string& request) {
    std::lock_guard lock(mutex);
    for (const auto& token : honoured) {
      if (request.find("Bearer " + token + "\r\n") != std::string::npos) return std::nullopt;
    }
    return std::pair{401u, refusal};
  }
};

std::string bearer_of(const std::string& upgrade) {
  constexpr std::string_view kBearer = "Bearer ";
  const auto at = upgrade.find(kBearer);
  if (at == std::string::npos) return {};
  const auto from = at + kBearer.size();
  return upgrade.substr(from, upgrade.find("\r\n", from) - from);
}

class ProxySession : public testing::NetTest {
 protected:
  ProxySession() : svc_(service()) {
    EXPECT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 3600}));
    options_.judge = [this](const std::string& request) { return proxy_.judge(request); };
    options_.script = {peers::PeerAction::expect(),
                       peers::PeerAction::text(R"({"setupComplete":{}})")};
    peer_ws_.emplace(options_);
  }

  std::unique_ptr<ProxySessionProvider> provider() {
    const ManagedPreferences route{
        fmt::format("ws://127.0.0.1:{}/v1/proxy/gemini/realtime", peer_ws_->port()),
        "",
        std::nullopt,
        "venue",
        Direction::Speak};
    return std::make_unique<ProxySessionProvider>(
        svc_, [route, environment = environment_](const std::string& token) {
          ManagedPreferences presented = route;
          presented.access_token = token;
          return providers::build_translation_provider(
              provider_wire::ProviderKind::GeminiLiveTranslate,
              {},
              managed_provider_options({}, presented),
              environment);
        });
  }

  static std::string text(const providers::SetupResult& r) {
    return r ? "ok" : failure_text(r.error());
  }

  std::string connect(ProxySessionProvider& p, bool again) {
    return text(run([&]() -> async::Task<providers::SetupResult> {
      auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
      providers::SessionRequest request{"en", "zh", false};
      auto connecting = again ? p.reconnect(std::move(request), std::move(tx))
                              : p.connect(std::move(request), std::move(tx));
      co_return co_await std::move(connecting);
    }()));
  }

  std::vector<std::string> presented() const {
    std::vector<std::string> tokens;
    for (const auto& upgrade : peer_ws_->requests()) tokens.push_back(bearer_of(upgrade));
    return tokens;
  }

  AccountService svc_;
  Proxy proxy_;
  peers::WsPeerOptions options_;
  std::optional<peers::WsPeer> peer_ws_;
  providers::SessionEnvironment environment_;
};

// The held token counts as valid to the program, yet the proxy may refuse it (the service
// revoked it, or its lifetime ended sooner than the program measured). The refusal costs that
// token: it is renewed once and the upgrade tried once more; only a second refusal, or a
// renewal the service refuses, tells the person the sign-in is gone.
TEST_F(ProxySession, ARefusedTokenIsRenewedOnceAndTriedOnceMore) {
  struct Case {
    const char* name;
    std::set<std::string> honoured;
    std::string refusal;
    bool renewal_refused;
    bool reconnect;
    std::string outcome;
    std::vector<std::string> presented;
    std::size_t renewals;
  } cases[] = {
      {"renewed token honoured",
       {"a-SECRET-1"},
       std::string(kUnauthorized),
       false,
       false,
       "ok",
       {"a-SECRET-0", "a-SECRET-1"},
       1},
      {"renewed token honoured on a reconnection",
       {"a-SECRET-1"},
       std::string(kUnauthorized),
       false,
       true,
       "ok",
       {"a-SECRET-0", "a-SECRET-1"},
       1},
      {"renewed token refused too",
       {},
       std::string(kUnauthorized),
       false,
       false,
       zh(texts::NoticeKind::sign_in_expired),
       {"a-SECRET-0", "a-SECRET-1"},
       1},
      // The service ending the sign-in at its renewal ends it here too.
      {"renewal refused",
       {},
       std::string(kUnauthorized),
       true,
       false,
       zh(texts::NoticeKind::sign_in_expired),
       {"a-SECRET-0"},
       1},
      {"refusal that is not the token's",
       {},
       R"({"code":"INSUFFICIENT_BALANCE"})",
       false,
       false,
       zh(texts::NoticeKind::insufficient_balance_retry),
       {"a-SECRET-0"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(apply_token_response(svc_, {"a-SECRET-0", "r-SECRET-0", 3600}));
    const auto renewals_before = peer_.requests_for(testing::kRefresh).size();
    peer_ws_.reset();
    {
      std::lock_guard lock(proxy_.mutex);
      proxy_.honoured = c.honoured;
      proxy_.refusal = c.refusal;
    }
    peer_ws_.emplace(options_);
    route([&c](const HttpExchange& e) {
      if (e.path() != testing::kRefresh) return HttpAnswer::json(404, "{}");
      if (c.renewal_refused) return HttpAnswer::json(401, std::string(kUnauthorized));
      return HttpAnswer::json(200, std::string(kRenewed));
    });
    auto p = provider();
    EXPECT_EQ(connect(*p, c.reconnect), c.outcome);
    p->request_stop();
    EXPECT_EQ(presented(), c.presented);
    EXPECT_EQ(peer_.requests_for(testing::kRefresh).size() - renewals_before, c.renewals);
    // Whatever the proxy said, the sign-in is the renewal's to end.
    std::optional<std::string> kept = c.renewals > 0 ? "r-SECRET-1" : "r-SECRET-0";
    if (c.renewal_refused) kept.reset();
    EXPECT_EQ(svc_.state()->lock()->refresh_token, kept);
  }
}

}  // namespace
}  // namespace velsor::account
