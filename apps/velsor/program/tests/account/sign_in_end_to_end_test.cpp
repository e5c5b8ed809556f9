// The sign-in and sign-out controllers with the real account jobs on their own threads, against
// a local account peer: the completions come back through a poster that the test drains on its
// own (the UI) thread.

#include "sign_in_fixture.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/peers/https_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "waiting_poster.hpp"

namespace velsor::program::testing {
namespace {

// The peer's certificate is made for this name, and the account URL in the constructor spells the
// same host out again, so change both together.
constexpr std::string_view kHost = "api.velsor.app";
constexpr std::chrono::seconds kCompletionBound{30};

// The test depends on two values here: expires_in_seconds of 300 becomes the "5 分钟" in the dialog
// message (300 / 60 = 5), and the challenge id must come back in the verify request.
constexpr std::string_view kSentBody =
    R"({"challenge_id":"ch-e2e","phone_masked":"+86 138****0000","expires_in_seconds":300,)"
    R"("resend_after_seconds":60,"send_state":"sent"})";
constexpr std::string_view kTokenBody =
    R"({"access_token":"a-e2e","refresh_token":"r-e2e","expires_in_seconds":600})";
constexpr std::string_view kProfileBody =
    R"({"api_version":1,"minimum_client_version":"0.1.0","reserve_window_ms":60000,)"
    R"("device_session_id":"e2e","user":{"id":"peer-user","display_name":"Peer",)"
    R"("login_methods":["sms"]},"wallet":{"currency":"USD","balance_micro":1,)"
    R"("reserved_micro":0,"debt_micro":0,"available_micro":1},)"
    R"("service_price":{"currency":"USD","version":"v1","micro_per_minute_per_stream":5}})";

class EndToEnd : public MeetingHarness {
 public:
  EndToEnd()
      : pki(peers::make_test_pki({std::string(kHost)}, {"127.0.0.1"})),
        peer(pki->server_cert, pki->server_key, [](const peers::HttpExchange& e) {
          if (e.method == "POST" && e.path() == "/v1/auth/sms/send") {
            return peers::HttpAnswer::json(200, std::string(kSentBody));
          }
          if (e.method == "POST" && e.path() == "/v1/auth/sms/verify") {
            return peers::HttpAnswer::json(200, std::string(kTokenBody));
          }
          if (e.method == "GET" && e.path() == "/v1/me") {
            return peers::HttpAnswer::json(200, std::string(kProfileBody));
          }
          if (e.method == "POST" && e.path() == "/v1/auth/logout") {
            return peers::HttpAnswer::json(200, "{}");
          }
          return peers::HttpAnswer::json(404, "{}");
        }) {
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = pki->ca_cert;
    // Every lookup leads to the peer's loopback port, whatever host and port were asked for, so
    // the URL can keep the real service name. The port is copied into the lambda, which therefore
    // holds no reference to the peer.
    seams.resolve = [port = peer.port()](std::string_view, std::uint16_t) {
      return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", port});
    };
    auto client = account::http_client_for_tests({}, std::move(seams));
    must(client.has_value(), "account client");
    p.account.emplace(*url::parse("https://api.velsor.app/"), *client, store, clock);
    auto jobs = real_account_jobs(poster, window.as_weak());
    install_sign_in_controllers(account_context(p), window, jobs);
    install_account_linking_controllers(account_context(p), window, jobs);
  }

  // Must stay declared before the peer: members are initialised in declaration order, and the
  // peer's initialiser reads the certificate and key from here.
  std::unique_ptr<peers::TestPki> pki;
  peers::HttpsPeer peer;
  std::shared_ptr<WaitingPoster> poster = std::make_shared<WaitingPoster>(kCompletionBound);
};

TEST(SignInEndToEnd, CodeSignInThenSignOutAtTheAccountPeer) {
  EndToEnd t;
  t.window.set_sms_sign_in_available(true);
  t.window.set_sign_in_dialog_visible(true);
  t.window.set_phone_number(q("138 0013 8000"));
  t.window.invoke_send_sms_code();
  // The completion touches the window only when it is run here, on the test's thread, so the
  // checks on the window must come after this call.
  ASSERT_TRUE(t.poster->run_one());
  EXPECT_FALSE(t.window.get_sms_busy());
  EXPECT_EQ(s(t.window.get_sign_in_dialog_message()),
            "验证码已发送至 +86 138****0000，5 分钟内有效");
  const auto sends = t.peer.requests_for("/v1/auth/sms/send");
  ASSERT_EQ(sends.size(), 1U);
  // The number typed as "138 0013 8000" goes out without its spaces and with +86 in front.
  EXPECT_NE(sends[0].body.find("+8613800138000"), std::string::npos);

  t.window.set_sms_code(q("123456"));
  t.window.invoke_verify_sms_code();
  ASSERT_TRUE(t.poster->run_one());
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::signed_in_notice));
  EXPECT_FALSE(t.window.get_sign_in_dialog_visible());
  ASSERT_TRUE(t.p.account->account_view().has_value());
  // This id occurs only in the /v1/me answer, so one completion covers both the token exchange and
  // the profile read.
  EXPECT_EQ(t.p.account->account_view()->user.id, "peer-user");
  const auto verifies = t.peer.requests_for("/v1/auth/sms/verify");
  ASSERT_EQ(verifies.size(), 1U);
  EXPECT_NE(verifies[0].body.find("ch-e2e"), std::string::npos);

  t.window.invoke_sign_out();
  ASSERT_TRUE(t.poster->run_one());
  EXPECT_EQ(s(t.window.get_account_notice()), zh(NoticeKind::signed_out_notice));
  EXPECT_FALSE(t.p.account->account_view().has_value());
  // Counted without further waiting: the logout request must have reached the peer by the time the
  // sign-out completion has run.
  EXPECT_EQ(t.peer.requests_for("/v1/auth/logout").size(), 1U);
}

}  // namespace
}  // namespace velsor::program::testing
