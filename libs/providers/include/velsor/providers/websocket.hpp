#pragma once
// Opening provider and managed-node WebSockets: directly or through an HTTP CONNECT proxy taken
// from the system proxy settings, over TLS for wss, with one timed stage line per step.
//
// The coroutines here run on the caller's Asio executor. Cancelling one (a time-out race, a
// stop) abandons the connect wherever it is: the socket closes and the running stage is logged
// "incomplete". The Beast and TLS machinery lives in one translation unit behind WebSocket.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/core/env.hpp"
#include "velsor/core/result.hpp"
#include "velsor/provider-wire/provider_kind.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/managed_replies.hpp"
#include "velsor/providers/tls.hpp"

namespace velsor::providers {

template <class T>
using Task = boost::asio::awaitable<T>;

// The bound of a whole provider connect (with_connection_scope's default), and of a proxy
// tunnel (its TCP connect and its CONNECT exchange).
inline constexpr std::chrono::seconds kConnectTimeout{60};
inline constexpr std::chrono::seconds kProxyTunnelTimeout{60};
// How long what a socket has written may stay untaken by its peer (sent and not acknowledged,
// or held back by a window the peer keeps shut) before the system ends the connection. A
// session writes all the time it runs, silence included, so a connection whose path is gone
// (the machine moved to another network) ends within this bound whatever either side says.
// Without it, a write waits only once the system's send buffer is full, which at the pace of
// silence takes minutes on a fast link. A live path takes its data within a second or two,
// retransmissions included, so the bound lies well beyond that.
inline constexpr std::chrono::seconds kUnacknowledgedLimit{10};

// The client's own WebSocket limits, when the caller gives none.
inline constexpr std::size_t kDefaultMaxMessageBytes = std::size_t{64} << 20;
inline constexpr std::size_t kDefaultMaxFrameBytes = std::size_t{16} << 20;
inline constexpr std::size_t kDefaultWriteBufferBytes = std::size_t{128} << 10;

// WebSocket limits for the upgrade and the life of the socket. Absent: the client's defaults.
struct WebSocketConfig {
  std::size_t max_message_size = kDefaultMaxMessageBytes;
  std::size_t max_frame_size = kDefaultMaxFrameBytes;  // frames written are fragmented to this size
  std::size_t write_buffer_size = kDefaultWriteBufferBytes;
};

// What the connect learns from its surroundings. In the original design these were ambient
// (task-local values and the system's settings); here they travel with the call.
struct ConnectContext {
  // The attempt's connection number for the stage lines (0: none).
  std::uint64_t connection = 0;
  // Called when a managed node's upgrade reply carries a valid usage session id.
  std::function<void()> creation_observer;
  // Where the proxy variables are read.
  const Env* env = &system_env();
  // PEM bundle of trust anchors for wss without a caller TLS configuration; empty: the system
  // bundle. Read afresh on every connect.
  std::string root_bundle;
  // Bound of the proxy tunnel (its TCP connect and its CONNECT exchange).
  std::chrono::steady_clock::duration proxy_timeout = kProxyTunnelTimeout;
  // How long written data may stay untaken by the peer before the connection ends (to the
  // proxy, when there is one); tests shorten it.
  std::chrono::milliseconds unacknowledged_limit = kUnacknowledgedLimit;
  // The name lookup of a direct connect: the numeric addresses of `host`, tried in order. Empty:
  // the system's resolver. The lookup runs as a task of its own that a connect's deadline can
  // leave behind, so a lookup that never answers cannot hold the connect past its limit.
  using NameLookup = std::function<Task<Result<std::vector<std::string>>>(std::string host)>;
  NameLookup name_lookup;
  // The translation service whose personal key the connection carries, named to the person
  // when the service refuses that key. Absent: no person's key travels on it.
  std::optional<provider_wire::ProviderKind> key_service;
};

// One message read from a socket, or how the stream ended.
struct SocketRead {
  enum class Kind { text, binary, close, end_of_stream, error };
  Kind kind = Kind::error;
  std::string data;                 // text and binary: the payload; error: the error's text
  std::optional<CloseFrame> close;  // close: the frame, when the peer sent one
};

// An open WebSocket (over TCP, or TLS over TCP). One read and one write may be outstanding at
// a time. Dropping it closes the TCP connection without a close frame.
//
// Threads: the stream is not thread-safe. Every call, and the coroutines they return, must run
// on one strand of the connect's executor (or a single-threaded executor), also when a reader
// task and a writer task share the socket. Each returned task must be awaited while the
// WebSocket (and, for the writes, the caller's bytes) still exist.
class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  Task<SocketRead> read();
  // Each write and the close own what they send (it lives in the returned task), so a task
  // abandoned by a deadline, or started after its caller's buffer went, never reads freed bytes.
  Task<Result<void>> write_text(std::string text);
  Task<Result<void>> write_binary(std::vector<std::uint8_t> bytes);
  // Sends a close frame and waits for the peer's.
  Task<Result<void>> close(std::uint16_t code, std::string_view reason);

 private:
  std::unique_ptr<Impl> impl_;
};

// The open socket with the facts of a managed node's upgrade reply (absent for providers).
struct NodeConnection {
  WebSocket stream;
  std::optional<std::string> billing_group_id;
  bool continuous_control = false;
  bool meeting_recovery = false;
};

// Opens `url` (ws:// or wss://) with the extra upgrade `headers`. With a TLS configuration a
// wss URL runs TLS as a stage of its own; without, TLS and the upgrade are one stage over the
// root bundle of `context`.
Task<Result<NodeConnection, EngineError>> connect_provider_websocket(
    ConnectContext context, std::optional<TlsClientConfig> tls,
    std::optional<WebSocketConfig> config, std::string url, HeaderList headers);

// Runs one provider connect as attempt `connection` and bounds it by `limit`; past it the
// connect is dropped ("provider connection timed out").
Task<Result<NodeConnection, EngineError>> with_connection_scope(
    std::uint64_t connection, std::string url, HeaderList headers, ConnectContext context = {},
    std::chrono::steady_clock::duration limit = kConnectTimeout);

// The text of the next text or binary message (binary read as lossy UTF-8). A close gives its
// close_frame_message, the end of the stream "socket closed", a read error its text; all as
// Network errors. No time limit of its own.
Task<Result<std::string, EngineError>> wait_for_setup_reply(WebSocket& socket);

namespace doubao {
// Reads Doubao events until SessionStarted (150). SessionFailed (153) gives a Protocol error
// with its failure text (`secret` masked); a close, the end of the stream ("closed before
// SessionStarted") or a read error give Network errors; past `deadline`,
// Network "doubao session setup timed out". The secret is copied when the wait is created, so
// the caller's text need not outlive it.
Task<Result<void, EngineError>> wait_session_started(
    WebSocket& socket, std::string secret, std::chrono::steady_clock::time_point deadline);
}  // namespace doubao

// The proxy lookup target of a WebSocket URL: authority "host:port" (an IPv6 host in brackets)
// and the lookup URI "{http|https}://{authority}/".
struct WebSocketTarget {
  std::string uri;
  std::string authority;
  std::string lookup_scheme;

  // Any thread; pure.
  static Result<WebSocketTarget, EngineError> from_uri(std::string_view url);
};

}  // namespace velsor::providers
