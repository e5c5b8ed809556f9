#pragma once
// A translation node on 127.0.0.1 for the managed-run tests: the node peer with a test
// certificate, an HTTPS client and WebSocket connects that trust it, and a private event loop
// that runs a coroutine to its end with a generous bound.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "../../providers/tests/run_task.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/async/common.hpp"
#include "velsor/peers/node_peer.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/providers/websocket.hpp"

namespace velsor::managed_run::testing {

// Runs coroutines on one io_context owned by the test, so that sockets opened by one run may be
// used by the next.
using Loop = velsor::test::Runtime;

inline const peers::TestPki& node_pki() {
  static const auto made = peers::make_test_pki({"localhost"}, {"127.0.0.1"});
  return *made;
}

class NodeTest : public ::testing::Test {
 protected:
  using Handler = peers::NodePeer::Handler;
  using UpgradeHandler = peers::NodePeer::UpgradeHandler;

  NodeTest()
      : node_(
            node_pki().server_cert, node_pki().server_key,
            [this](const peers::HttpExchange& e) {
              std::lock_guard lock(mutex_);
              return handler_ ? handler_(e) : peers::HttpAnswer::json(404, "{}");
            },
            [this](const peers::HttpExchange& e) {
              std::lock_guard lock(mutex_);
              return upgrade_ ? upgrade_(e) : peers::UpgradeAnswer::accept();
            }) {}

  void route(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void on_upgrade(UpgradeHandler upgrade) {
    std::lock_guard lock(mutex_);
    upgrade_ = std::move(upgrade);
  }

  std::shared_ptr<account::HttpClient> client() {
    account::HttpTestSeams seams;
    seams.extra_ca_pem_file = node_pki().ca_cert;
    return *account::http_client_for_tests({}, std::move(seams));
  }

  std::string url(std::string_view path, std::string_view scheme = "https") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(node_.port()) + std::string(path);
  }

  Result<providers::NodeConnection, providers::EngineError> connect(
      std::string_view path, providers::HeaderList headers = {}) {
    providers::ConnectContext context;
    context.root_bundle = node_pki().ca_cert;
    auto task = providers::connect_provider_websocket(
        std::move(context), std::nullopt, std::nullopt, url(path, "wss"), std::move(headers));
    return loop_.run(std::move(task));
  }

  Loop loop_;
  std::mutex mutex_;
  Handler handler_;
  UpgradeHandler upgrade_;
  peers::NodePeer node_;
};

}  // namespace velsor::managed_run::testing
