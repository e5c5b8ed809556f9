#pragma once
// The account service against a scriptable HTTPS peer: the peer holds a test certificate for
// the official host names, the client trusts the test CA and maps every host to the peer.
// Every line logged during a test is captured; at the end none may carry a token.
#include <gtest/gtest.h>
#include <chrono>

#include <functional>
#include <mutex>

#include "account_fixture.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/account/identity.hpp"
#include "velsor/account/regions.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/core/log.hpp"
#include "velsor/peers/https_peer.hpp"

namespace velsor::account::testing {

// Account-service paths the tests answer.
inline constexpr std::string_view kMe = "/v1/me";
inline constexpr std::string_view kNodes = "/v1/service-nodes";
inline constexpr std::string_view kLogout = "/v1/auth/logout";
inline constexpr std::string_view kRefresh = "/v1/auth/refresh";

// Every token a test hands to the service contains this marker.
inline constexpr std::string_view kSecretMark = "SECRET";

class NetTest : public ::testing::Test {
 protected:
  using Handler = peers::HttpsPeer::Handler;

  NetTest()
      : pki_(peers::make_test_pki(
            {host(official_international_origin()), host(official_china_origin())}, {"127.0.0.1"})),
        peer_(pki_->server_cert, pki_->server_key, [this](const peers::HttpExchange& e) {
          // Held during the call, so that route() waits for a call under way: a fixture that
          // routes to nothing before its members go knows that no handler still runs. A
          // handler may take locks of its own, which a test must not hold while it routes.
          std::lock_guard lock(mutex_);
          return handler_ ? handler_(e) : peers::HttpAnswer::json(404, "{}");
        }) {}

  void TearDown() override {
    for (const auto& line : capture_.texts()) {
      EXPECT_EQ(line.find(kSecretMark), std::string::npos) << "a token was logged: " << line;
    }
  }

  static std::string host(std::string_view origin) { return std::string(origin.substr(8)); }

  void route(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::shared_ptr<HttpClient> client(bool trust_test_ca = true) {
    HttpClientOptions options;
    options.default_headers = bootstrap_headers();
    return client_with(std::move(options), trust_test_ca);
  }

  // The options of a client whose requests give up after `limit`, for a test to set one of the
  // shorter limits below it.
  HttpClientOptions options_with_limit(std::chrono::milliseconds limit) {
    HttpClientOptions options;
    options.default_headers = bootstrap_headers();
    options.timeout = limit;
    return options;
  }

  // A client with its own options, pointed at the peer like the others.
  std::shared_ptr<HttpClient> client_with(HttpClientOptions options, bool trust_test_ca = true) {
    HttpTestSeams seams;
    if (trust_test_ca) seams.extra_ca_pem_file = pki_->ca_cert;
    const std::uint16_t port = peer_.port();
    seams.resolve = [port](std::string_view, std::uint16_t) {
      return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", port});
    };
    return *http_client_for_tests(std::move(options), std::move(seams));
  }

  AccountService service() { return store_.service(client()); }

  template <class T>
  static T run(async::Task<T> task) {
    auto out = async::block_on(std::move(task));
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }

  log::LogCapture capture_;
  StoreFixture store_;
  std::unique_ptr<peers::TestPki> pki_;
  std::mutex mutex_;
  Handler handler_;
  peers::HttpsPeer peer_;
};

}  // namespace velsor::account::testing
