#pragma once
// A translation node on one 127.0.0.1 TLS port, running on its own thread until the object
// goes. Plain HTTPS requests (creation, creation query, control status query, stop, node probe)
// are answered by the test's handler; WebSocket upgrades (the control and meeting channels of a
// run) are accepted, or refused by the test's upgrade handler, and each upgraded connection is
// handed to the test as a `NodeSocket` that it drives from its own thread: send frames, read the
// client's frames, close or kill the connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velsor/peers/https_peer.hpp"

namespace velsor::peers {

// How the node answers a WebSocket upgrade.
struct UpgradeAnswer {
  std::optional<HttpAnswer> refuse;  // answer with this instead of upgrading
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers of the 101 reply

  static UpgradeAnswer accept() { return {}; }
  static UpgradeAnswer refused(HttpAnswer answer) {
    UpgradeAnswer a;
    a.refuse = std::move(answer);
    return a;
  }
};

// One upgraded WebSocket connection of the node. Every function may be called from any thread;
// the frames are written by the node's thread in the order they were asked for. The object may
// outlive the node (it then does nothing).
class NodeSocket {
 public:
  struct State;
  explicit NodeSocket(std::shared_ptr<State> state);

  // The upgrade request (its target and headers).
  const HttpExchange& upgrade() const;
  void send_text(std::string data);
  void send_binary(std::string data);
  // A close frame; the connection ends once the client answers it.
  void close(std::uint16_t code, std::string reason = {});
  // Ends the TCP connection at once (a reset, without a close frame).
  void kill();

  // The client's next message not read before, waiting (bounded) for it; none when the bound
  // passed or the connection ended first.
  std::optional<std::string> read(std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Every message the client sent so far, read or not.
  std::vector<std::string> messages() const;
  bool wait_for_messages(std::size_t n,
                         std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // The connection ended: closed by either side, killed, or dropped by the client.
  bool ended() const;
  bool wait_ended(std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // The client's close frame as code and reason, when it sent one.
  std::optional<std::pair<std::uint16_t, std::string>> client_close() const;

 private:
  std::shared_ptr<State> state_;
};

class NodePeer {
 public:
  // Called on the node's thread, one request at a time.
  using Handler = HttpsPeer::Handler;
  using UpgradeHandler = std::function<UpgradeAnswer(const HttpExchange&)>;

  // Paths of the node's endpoints, as the requests carry them.
  static constexpr std::string_view kCreationPath = "/v1/rtc/meetings";
  static constexpr std::string_view kCreationQueryPath = "/v1/rtc/creations/query";
  static constexpr std::string_view kProbePath = "/v1/rtc/node-probe";
  static std::string run_path(std::string_view run_id, std::string_view leaf);  // control, ...
  static std::string control_path(std::string_view run_id) { return run_path(run_id, "control"); }
  static std::string meeting_path(std::string_view run_id) { return run_path(run_id, "meeting"); }
  static std::string query_path(std::string_view run_id) { return run_path(run_id, "query"); }
  static std::string stop_path(std::string_view run_id) { return run_path(run_id, "stop"); }

  // Without an upgrade handler every upgrade is accepted.
  NodePeer(std::string cert_file, std::string key_file, Handler handler,
           UpgradeHandler upgrade = {});
  ~NodePeer();
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:{port}/".
  std::string origin() const;

  // Every request received so far (upgrades included), in order of arrival.
  std::vector<HttpExchange> requests() const;
  std::vector<HttpExchange> requests_for(std::string_view path) const;
  bool wait_for_requests(std::string_view path, std::size_t n,
                         std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  // The connections upgraded on `path` so far, in order of arrival.
  std::vector<std::shared_ptr<NodeSocket>> sockets(std::string_view path) const;
  // Waits (bounded) for the `n`-th (from 1) connection upgraded on `path`; null when it did not
  // come in time.
  std::shared_ptr<NodeSocket> wait_socket(
      std::string_view path, std::size_t n = 1,
      std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velsor::peers
