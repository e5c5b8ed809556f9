// The user's account refresh end to end: the real job thread reads the profile from a local
// https service, posts a redraw of the panel as soon as it has it, and then its completion.
#include <gtest/gtest.h>

#include <chrono>

#include "account/top_up_controllers.hpp"
#include "account_fixture.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/account/identity.hpp"
#include "velsor/account/tokens.hpp"
#include "velsor/peers/https_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "waiting_poster.hpp"

namespace velsor::program {
namespace {

using testing::q;

constexpr std::chrono::seconds kJobLimit{60};

constexpr std::string_view kProfile =
    R"({"api_version":1,"minimum_client_version":"0.1.0","reserve_window_ms":60000,)"
    R"("device_session_id":"d","billing_unit":"per_minute",)"
    R"("user":{"id":"peer-user","display_name":"Peer","login_methods":["sms"]},)"
    R"("wallet":{"currency":"CNY","balance_micro":2500000,"reserved_micro":0,"debt_micro":0,)"
    R"("available_micro":2500000},"service_price":{"currency":"CNY","version":"v",)"
    R"("micro_per_minute_per_stream":5}})";

TEST(TopUpEndToEnd, RefreshReadsTheProfileOnItsOwnThreadAndDrawsThePanel) {
  auto pki = peers::make_test_pki({"api.velsor.app"}, {"127.0.0.1"});
  peers::HttpsPeer peer(pki->server_cert, pki->server_key, [](const peers::HttpExchange& e) {
    if (e.method == "GET" && e.target == "/v1/me") {
      return peers::HttpAnswer::json(200, std::string(kProfile));
    }
    return peers::HttpAnswer::json(404, "{}");
  });
  account::HttpClientOptions options;
  options.default_headers = account::bootstrap_headers();
  account::HttpTestSeams seams;
  seams.extra_ca_pem_file = pki->ca_cert;
  seams.resolve = [port = peer.port()](std::string_view, std::uint16_t) {
    return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", port});
  };
  auto client = account::http_client_for_tests(std::move(options), std::move(seams));
  ASSERT_TRUE(client.has_value());

  test::TempDir dir;
  Program p;
  p.personal_mode = std::make_shared<Guarded<bool>>(false);
  p.selected_service = std::make_shared<Guarded<provider_wire::ProviderKind>>(
      provider_wire::ProviderKind::DoubaoAst);
  p.effective_keys = std::make_shared<Guarded<providers::ProviderCredentials>>();
  p.account.emplace(*url::parse("https://api.velsor.app/"),
                    *client,
                    std::make_shared<account::SignInStore>(
                        dir.path() / "account", std::make_shared<platform::FakeDataProtector>()));
  ASSERT_TRUE(account::apply_token_response(*p.account, {"a-token", "r-token", 600}));
  {
    auto s = p.account->state()->lock();
    s->store_load_pending = false;
    s->generation += 1;
  }
  auto poster = std::make_shared<testing::WaitingPoster>(kJobLimit);
  ui::AppWindow window;
  install_top_up_controllers(account_context(p), window, real_account_job_ports(poster));
  ASSERT_TRUE(poster->run_one());  // the start-up load

  window.invoke_refresh_account();
  EXPECT_EQ(window.get_account_notice(), q(zh(NoticeKind::syncing_account)));
  // First the redraw the job posts once the profile is read, which ends the syncing notice,
  // then its result.
  window.set_account_id(q(""));
  ASSERT_TRUE(poster->run_one());
  EXPECT_EQ(window.get_account_id(), q("peer-user"));
  EXPECT_EQ(window.get_account_notice(), q(""));
  window.set_account_id(q(""));
  ASSERT_TRUE(poster->run_one());
  EXPECT_EQ(window.get_account_notice(), q(""));
  EXPECT_EQ(window.get_account_id(), q("peer-user"));
  EXPECT_EQ(window.get_available_balance_text(), q("可用余额 ¥2.500"));
  EXPECT_TRUE(window.get_phone_linked());
}

}  // namespace
}  // namespace velsor::program
