// The connect routine, the proxy tunnel and the socket: the only translation unit of this
// library that includes Beast, Asio SSL and coroutine machinery.
#include "velsor/providers/websocket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <limits>

#include "tls_impl.hpp"
#include "velsor/async/oneshot.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/url.hpp"
#include "velsor/provider-wire/doubao.hpp"
#include "velsor/providers/connect_stage.hpp"
#include "velsor/providers/proxy.hpp"
#include "velsor/providers/proxy_tunnel.hpp"

namespace velsor::providers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The TCP socket under a WebSocket stream (under its TLS, where there is one). Beast takes any
// failed write for the whole stream's failure and from then on ends every read at once, so the
// frames a peer sent just before it reset the connection, received already, would never be read:
// a provider's last usage and captions would go with the connection whenever the audio writer
// met the reset first. This socket keeps a failed write's error to itself and reports the write
// as done; the WebSocket hands the kept error to its writer, and reading goes on through what was
// received until the socket's own read meets the reset.
class KeptFailureSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;
  using lowest_layer_type = tcp::socket::lowest_layer_type;

  explicit KeptFailureSocket(tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& next_layer() noexcept { return socket_; }
  const tcp::socket& next_layer() const noexcept { return socket_; }
  lowest_layer_type& lowest_layer() noexcept { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const noexcept { return socket_.lowest_layer(); }
  // The first failed write's error; once set, it stays.
  const std::optional<beast::error_code>& write_failure() const { return write_failure_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(beast::error_code, std::size_t)>(
        [this, buffers, started = false](
            auto& self, beast::error_code ec = {}, std::size_t written = 0) mutable {
          if (!started) {
            started = true;
            socket_.async_write_some(buffers, std::move(self));
            return;
          }
          if (ec) {
            if (!write_failure_) write_failure_ = ec;
            ec = {};
            written = asio::buffer_size(buffers);
          }
          self.complete(ec, written);
        },
        token,
        socket_);
  }

 private:
  tcp::socket socket_;
  std::optional<beast::error_code> write_failure_;
};

// The WebSocket stream's closing handshake ends on the socket beneath, as for a bare socket
// (the streams here are only ever closed asynchronously).
template <class Handler>
void async_teardown(boost::beast::role_type role, KeptFailureSocket& socket, Handler&& handler) {
  boost::beast::websocket::async_teardown(
      role, socket.next_layer(), std::forward<Handler>(handler));
}

using PlainWs = websocket::stream<KeptFailureSocket>;
using TlsStream = asio::ssl::stream<KeptFailureSocket>;
using TlsWs = websocket::stream<TlsStream>;

KeptFailureSocket& kept_failure_socket(PlainWs& ws) {
  return ws.next_layer();
}
KeptFailureSocket& kept_failure_socket(TlsWs& ws) {
  return ws.next_layer().next_layer();
}

// Whether the running coroutine was asked to stop (its caller's time-out or stop won a race).
// A step that fails because of that leaves its stage "incomplete".
Task<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

std::string_view strip_brackets(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return host;
}

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (text::equals_ignore_ascii_case(name, n)) return true;
  }
  return false;
}

// A credential travels in these headers or query parameters.
bool carries_credential(const HeaderList& headers, const boost::urls::url_view& url) {
  for (const auto& [name, value] : headers) {
    if (is_one_of(name, {"authorization", "x-api-key", "x-goog-api-key"})) return true;
  }
  for (auto param : url.params()) {
    if (is_one_of(param.key, {"key", "api_key", "access_token", "token"})) return true;
  }
  return false;
}

EngineError protocol(std::string text) {
  return EngineError::protocol(std::move(text));
}
// A URL the connect cannot use: it is the program's or the service's, never typed by the person,
// who reads that it cannot be used; the log keeps which part failed.
EngineError unusable_address(std::string text) {
  return protocol(std::move(text))
      .with_notice(texts::Notice(texts::NoticeKind::translation_address_unusable));
}
EngineError network(std::string text, FailureReason reason = FailureReason::unclassified) {
  return EngineError::network(std::move(text), reason);
}

using Endpoints = std::vector<tcp::endpoint>;

// The lookup itself, on the connect's executor; its answer goes to `answer` whenever it comes.
Task<void> run_name_lookup(ConnectContext::NameLookup lookup, std::string host, std::uint16_t port,
                           async::oneshot::Sender<Result<Endpoints>> answer) {
  Result<Endpoints> out = Endpoints{};
  if (lookup) {
    auto addresses = co_await lookup(host);
    if (!addresses) {
      out = fail(addresses.error());
    } else {
      for (const auto& text : *addresses) {
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(text, ec);
        if (ec) {
          out = fail("name lookup gave an invalid address");
          break;
        }
        out->emplace_back(address, port);
      }
    }
  } else {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), kAwait);
    if (ec) {
      out = fail(ec.message());
    } else {
      for (const auto& entry : results) out->push_back(entry.endpoint());
    }
  }
  // A connect that gave up has dropped the receiver; the answer goes nowhere then.
  (void)answer.send(std::move(out));
}

// A system lookup cannot be cancelled (it blocks a thread of the resolver until it answers), and
// a race waits for every branch to end: run inline, a lookup that hangs would hold the connect's
// deadline with it. So it runs as a detached task, and only the wait for its answer is
// cancellable.
Task<Result<Endpoints>> look_up(const ConnectContext& context, std::string host,
                                std::uint16_t port) {
  auto [answer, answered] = async::oneshot::channel<Result<Endpoints>>();
  // Awaited on its own line: g++ 12 mishandles temporaries of a call that also holds a co_await.
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor,
                 run_name_lookup(context.name_lookup, std::move(host), port, std::move(answer)),
                 asio::detached);
  // A connect given up by its deadline ends here, quietly: the lookup goes on without it.
  std::optional<std::expected<Result<Endpoints>, async::oneshot::RecvError>> got;
  try {
    got.emplace(co_await answered.recv());
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
    co_return fail("cancelled");
  }
  if (!*got) co_return fail("name lookup ended without an answer");
  co_return std::move(**got);
}

// Bounds how long what the socket writes may stay untaken by the peer: past it the system ends
// the connection, and the session's next read or write fails as a lost connection. A system
// without the option keeps its own (much longer) bound.
void limit_unacknowledged(tcp::socket& socket, std::chrono::milliseconds limit) {
#ifdef TCP_USER_TIMEOUT
  using UserTimeout = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_USER_TIMEOUT>;
  const auto ms =
      std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, std::numeric_limits<int>::max());
  boost::system::error_code ignored;
  socket.set_option(UserTimeout(static_cast<int>(ms)), ignored);
#else
  (void)socket;
  (void)limit;
#endif
}

// Resolves and connects to the addresses one after another.
Task<Result<tcp::socket>> tcp_connect(const ConnectContext& context, std::string host,
                                      std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  auto endpoints = co_await look_up(context, std::move(host), port);
  if (!endpoints) co_return fail(endpoints.error());
  if (endpoints->empty()) co_return fail("could not resolve to any address");
  tcp::socket socket(executor);
  auto [cec, endpoint] = co_await asio::async_connect(socket, *endpoints, kAwait);
  (void)endpoint;
  if (cec) co_return fail(cec.message());
  socket.set_option(tcp::no_delay(true));
  limit_unacknowledged(socket, context.unacknowledged_limit);
  co_return socket;
}

Task<Result<tcp::socket, EngineError>> connect_via_http_proxy(std::string authority,
                                                              ws_proxy::ProxyAnswer proxy,
                                                              const ConnectContext& context) {
  const std::uint64_t connection = context.connection;
  const std::string host(strip_brackets(proxy.host));
  if (host.empty()) co_return std::unexpected(network("HTTP proxy has no host"));

  std::optional<tcp::socket> socket;
  {
    ConnectStage stage("proxy_tcp", connection);
    auto connected = co_await tcp_connect(context, host, proxy.port.value_or(80));
    if (!connected) {
      if (co_await cancelled()) co_return std::unexpected(network("cancelled"));
      stage.finish(false);
      co_return std::unexpected(network("HTTP proxy connection failed: " + connected.error()));
    }
    stage.finish(true);
    socket.emplace(std::move(*connected));
  }

  // Every failure from here on leaves this stage "incomplete"; only success marks it.
  ConnectStage stage("proxy_connect", connection);
  auto joined = co_await ws_proxy::exchange_connect(*socket, authority, proxy.authorization);
  if (!joined) co_return std::unexpected(joined.error());
  stage.finish(true);
  co_return std::move(*socket);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The socket

// The open stream behind a WebSocket. Its type (over plain TCP or over TLS) is chosen once,
// when the connect builds it; every call goes straight to that stream.
struct WebSocket::Impl {
  virtual ~Impl() = default;
  virtual Task<SocketRead> read() = 0;
  virtual Task<Result<void>> write_text(std::string text) = 0;
  virtual Task<Result<void>> write_binary(std::vector<std::uint8_t> bytes) = 0;
  virtual Task<Result<void>> close(std::uint16_t code, std::string reason) = 0;
};

namespace {

template <class Ws>
class SocketOver final : public WebSocket::Impl {
 public:
  SocketOver(std::unique_ptr<Ws> ws, std::shared_ptr<TlsClientConfig::Impl> tls)
      : ws_(std::move(ws)), tls_(std::move(tls)) {
    // Beast answers a peer's close frame and tears the connection down inside the read that
    // received it, so a peer that resets the connection (or leaves out TLS close_notify) after
    // its close makes that read fail although the close arrived. Noted here, the close is what
    // the read reports.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) close_received_ = true;
    });
  }

  Task<SocketRead> read() override {
    buffer_.clear();
    SocketRead result;
    auto [ec, n] = co_await ws_->async_read(buffer_, kAwait);
    (void)n;
    if (!ec) {
      result.kind = ws_->got_text() ? SocketRead::Kind::text : SocketRead::Kind::binary;
      result.data = beast::buffers_to_string(buffer_.data());
      co_return result;
    }
    if (ec == websocket::error::closed || close_received_) {
      result.kind = SocketRead::Kind::close;
      const websocket::close_reason& reason = ws_->reason();
      if (reason.code != websocket::close_code::none || !reason.reason.empty()) {
        result.close = CloseFrame{static_cast<std::uint16_t>(reason.code),
                                  std::string(reason.reason.data(), reason.reason.size())};
      }
      co_return result;
    }
    if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
        ec == asio::ssl::error::stream_truncated) {
      result.kind = SocketRead::Kind::end_of_stream;
      co_return result;
    }
    result.kind = SocketRead::Kind::error;
    result.data = ec.message();
    co_return result;
  }

  // The bytes are parameters of the coroutine, so they live in its frame until the write ends.
  Task<Result<void>> write_text(std::string text) override {
    co_return co_await write(true, asio::buffer(text));
  }

  Task<Result<void>> write_binary(std::vector<std::uint8_t> bytes) override {
    co_return co_await write(false, asio::buffer(bytes));
  }

  Task<Result<void>> close(std::uint16_t code, std::string reason) override {
    const websocket::close_reason frame(static_cast<websocket::close_code>(code),
                                        beast::string_view(reason.data(), reason.size()));
    auto [ec] = co_await ws_->async_close(frame, kAwait);
    if (ec) co_return fail(ec.message());
    co_return Result<void>{};
  }

 private:
  // Only from write_text and write_binary, whose frames hold `data` until this ends.
  Task<Result<void>> write(bool text, asio::const_buffer data) {
    const auto& failure = kept_failure_socket(*ws_).write_failure();
    if (failure) co_return fail(failure->message());
    ws_->text(text);
    auto [ec, n] = co_await ws_->async_write(data, kAwait);
    (void)n;
    if (ec) co_return fail(ec.message());
    if (failure) co_return fail(failure->message());
    co_return Result<void>{};
  }

  std::unique_ptr<Ws> ws_;
  std::shared_ptr<TlsClientConfig::Impl> tls_;  // keeps the TLS context alive with the stream
  beast::flat_buffer buffer_;
  bool close_received_ = false;  // set by the control callback, during a read
};

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

Task<SocketRead> WebSocket::read() {
  return impl_->read();
}

Task<Result<void>> WebSocket::write_text(std::string text) {
  return impl_->write_text(std::move(text));
}

Task<Result<void>> WebSocket::write_binary(std::vector<std::uint8_t> bytes) {
  return impl_->write_binary(std::move(bytes));
}

Task<Result<void>> WebSocket::close(std::uint16_t code, std::string_view reason) {
  return impl_->close(code, std::string(reason));
}

// ---------------------------------------------------------------------------------------------
// The target and the connect

// Reads the URL's explicit port into `port`, which keeps its default when the URL names none.
// False when the port is not 1 to 65535: Boost.URL wraps larger ports (83979 reads as 18443),
// which would connect somewhere else.
static bool read_port(const boost::urls::url_view& u, std::uint16_t& port) {
  // After an authority the path is empty or begins with '/': Boost.URL 1.81 reads "h:+80/" as
  // an empty port followed by the path "+80/".
  const auto path = u.encoded_path();
  if (!path.empty() && path.front() != '/') return false;
  if (!u.has_port() || u.port().empty()) return true;
  const auto explicit_port = url::parse_port(std::string_view(u.port().data(), u.port().size()));
  if (!explicit_port) return false;
  port = *explicit_port;
  return true;
}

// The proxy lookup target of an already parsed URL.
static Result<WebSocketTarget, EngineError> target_of(const boost::urls::url_view& u) {
  const std::string_view scheme = u.scheme();
  if (scheme != "ws" && scheme != "wss")
    return std::unexpected(unusable_address("unsupported WebSocket scheme"));
  if (!u.has_authority() || u.encoded_host().empty()) {
    return std::unexpected(unusable_address("missing WebSocket host"));
  }
  WebSocketTarget target;
  target.lookup_scheme = scheme == "ws" ? "http" : "https";
  std::uint16_t port = scheme == "wss" ? 443 : 80;
  if (!read_port(u, port)) return std::unexpected(unusable_address("invalid WebSocket host"));
  const std::string host(u.encoded_host_address());
  if (host.find(':') != std::string::npos && !host.starts_with('[')) {
    target.authority = fmt::format("[{}]:{}", host, port);
  } else {
    target.authority = fmt::format("{}:{}", host, port);
  }
  target.uri = fmt::format("{}://{}/", target.lookup_scheme, target.authority);
  if (!boost::urls::parse_uri(target.uri))
    return std::unexpected(unusable_address("invalid WebSocket host"));
  return target;
}

Result<WebSocketTarget, EngineError> WebSocketTarget::from_uri(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(unusable_address("invalid WebSocket host"));
  return target_of(*parsed);
}

namespace {

// Everything the connect needs of the URL, read from it once.
struct Request {
  std::string scheme;
  std::string host;         // URI host, brackets removed
  std::string host_header;  // authority without user information
  std::string target;       // path and query
  std::uint16_t port = 0;
  HeaderList headers;
  // The proxy lookup target; its error ends the connect only on a route that needs it.
  Result<WebSocketTarget, EngineError> lookup =
      std::unexpected(unusable_address("missing WebSocket host"));
};

template <class Ws>
void apply_config(Ws& ws, const std::optional<WebSocketConfig>& config, const HeaderList& headers) {
  const WebSocketConfig c = config.value_or(WebSocketConfig{});
  ws.read_message_max(c.max_message_size);
  ws.auto_fragment(true);
  ws.write_buffer_bytes(std::min(c.max_frame_size, c.write_buffer_size));
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
}

// The upgrade over an open stream (plain or TLS), timed by `stage`.
template <class Ws>
Task<Result<NodeConnection, EngineError>> upgrade(std::unique_ptr<Ws> ws, ConnectStage& stage,
                                                  const Request& request, bool managed,
                                                  const ConnectContext& context,
                                                  std::shared_ptr<TlsClientConfig::Impl> tls) {
  websocket::response_type response;
  auto [ec] = co_await ws->async_handshake(response, request.host_header, request.target, kAwait);
  if (ec) {
    if (co_await cancelled()) co_return std::unexpected(network("cancelled"));
    UpgradeFailure failure;
    failure.client_text = ec.message();
    if (ec == websocket::error::upgrade_declined && response.result_int() != 0) {
      failure.http_status = static_cast<std::uint16_t>(response.result_int());
      failure.body = response.body();
    }
    EngineError error = rejection_message_for_code(managed, failure, context.key_service);
    stage.finish(false);
    co_return std::unexpected(std::move(error));
  }
  HeaderList reply_headers;
  for (const auto& field : response) {
    reply_headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  report_usage_session(managed, reply_headers, context.creation_observer);
  const NodeFacts facts = read_node_facts(reply_headers);
  stage.finish(true);

  co_return NodeConnection{
      WebSocket(std::make_unique<SocketOver<Ws>>(std::move(ws), std::move(tls))),
      facts.billing_group_id,
      facts.continuous_control,
      facts.meeting_recovery};
}

Task<Result<NodeConnection, EngineError>> connect_websocket(
    tcp::socket socket, const Request& request, const std::optional<TlsClientConfig>& tls_config,
    const std::optional<WebSocketConfig>& config, bool managed, const ConnectContext& context) {
  if (request.scheme == "ws") {
    ConnectStage stage("websocket_upgrade", context.connection);
    auto ws = std::make_unique<PlainWs>(std::move(socket));
    apply_config(*ws, config, request.headers);
    co_return co_await upgrade(std::move(ws), stage, request, managed, context, nullptr);
  }

  if (tls_config) {
    // Separate TLS: its own stage with exactly the caller's configuration.
    if (request.host.empty()) co_return std::unexpected(unusable_address("WebSocket host missing"));
    auto tls = tls_config->impl();
    auto ws = std::make_unique<TlsWs>(std::move(socket), tls->context);
    if (!set_tls_server_name(ws->next_layer().native_handle(), request.host)) {
      co_return std::unexpected(unusable_address("invalid TLS hostname"));
    }
    {
      ConnectStage stage("tls", context.connection);
      auto [ec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, kAwait);
      if (ec) {
        if (co_await cancelled()) co_return std::unexpected(network("cancelled"));
        stage.finish(false);
        co_return std::unexpected(network("TLS handshake failed"));
      }
      stage.finish(true);
    }
    ConnectStage stage("websocket_upgrade", context.connection);
    apply_config(*ws, config, request.headers);
    co_return co_await upgrade(std::move(ws), stage, request, managed, context, std::move(tls));
  }

  // Combined: TLS over the root bundle read now, then the upgrade, as one stage.
  ConnectStage stage("tls_websocket_combined", context.connection);
  auto roots = context.root_bundle.empty() ? TlsClientConfig::system_roots()
                                           : TlsClientConfig::from_pem_file(context.root_bundle);
  if (!roots) {
    stage.finish(false);
    // A person reads why no secure connection can be made; the log keeps OpenSSL's words.
    co_return std::unexpected(
        EngineError::network(roots.error().text()).with_notice(tls_failure_notice(roots.error())));
  }
  auto tls = roots->impl();
  auto ws = std::make_unique<TlsWs>(std::move(socket), tls->context);
  if (!set_tls_server_name(ws->next_layer().native_handle(), request.host)) {
    stage.finish(false);
    co_return std::unexpected(unusable_address("invalid TLS hostname"));
  }
  auto [ec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, kAwait);
  if (ec) {
    if (co_await cancelled()) co_return std::unexpected(network("cancelled"));
    EngineError error =
        rejection_message_for_code(managed, UpgradeFailure{{}, {}, ec.message()}, std::nullopt);
    stage.finish(false);
    co_return std::unexpected(std::move(error));
  }
  apply_config(*ws, config, request.headers);
  co_return co_await upgrade(std::move(ws), stage, request, managed, context, std::move(tls));
}

// The TCP step: the route choice, the proxy lookup and the direct connect.
Task<Result<tcp::socket, EngineError>> connect_tcp(const Request& request,
                                                   const ConnectContext& context) {
  if (!ws_proxy::is_local_host(request.host)) {
    const auto& target = request.lookup;
    if (!target) co_return std::unexpected(target.error());
    auto lookup = ws_proxy::system_proxy_for(*context.env, target->lookup_scheme, request.host);
    if (!lookup) co_return std::unexpected(lookup.error());
    if (const auto& proxy = *lookup) {
      if (proxy->scheme != "http") {
        co_return std::unexpected(network(
            "WebSocket requires an HTTP CONNECT proxy; configure the VPN HTTP/HTTPS proxy"));
      }
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor, context.proxy_timeout);
      auto raced = co_await (connect_via_http_proxy(target->authority, *proxy, context) ||
                             timer.async_wait(kAwait));
      if (raced.index() == 1) {
        co_return std::unexpected(
            network("WebSocket proxy connection timed out", FailureReason::proxy_timed_out));
      }
      co_return std::move(std::get<0>(raced));
    }
  }
  if (request.host.empty()) co_return std::unexpected(unusable_address("WebSocket host missing"));
  ConnectStage stage("dns_tcp", context.connection);
  auto socket = co_await tcp_connect(context, request.host, request.port);
  if (!socket) {
    if (co_await cancelled()) co_return std::unexpected(network("cancelled"));
    stage.finish(false);
    co_return std::unexpected(network(socket.error()));
  }
  stage.finish(true);
  co_return std::move(*socket);
}

}  // namespace

Task<Result<NodeConnection, EngineError>> connect_provider_websocket(
    ConnectContext context, std::optional<TlsClientConfig> tls,
    std::optional<WebSocketConfig> config, std::string url, HeaderList headers) {
  install_default_crypto_provider();

  bool managed = false;
  for (const auto& [name, value] : headers) {
    if (text::equals_ignore_ascii_case(name, "x-velsor-mode")) managed = true;
  }

  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    co_return std::unexpected(unusable_address("HTTP format error: " + parsed.error().message()));
  }
  const auto& u = *parsed;
  if (!u.has_authority())
    co_return std::unexpected(unusable_address("URL error: No host name in the URL"));
  if (u.encoded_host().empty()) {
    co_return std::unexpected(unusable_address("URL error: URL contains empty host name"));
  }
  Request request;
  request.scheme = std::string(u.scheme());
  if (request.scheme != "ws" && request.scheme != "wss") {
    co_return std::unexpected(unusable_address("unsupported WebSocket scheme"));
  }
  request.host = std::string(strip_brackets(u.encoded_host_address()));
  request.host_header = std::string(u.encoded_host_and_port());
  request.target = std::string(u.encoded_target());
  if (request.target.empty() || request.target.front() != '/') request.target.insert(0, "/");
  request.port = request.scheme == "wss" ? 443 : 80;
  if (!read_port(u, request.port)) {
    co_return std::unexpected(unusable_address("HTTP format error: invalid port"));
  }

  request.headers.push_back({"Host", request.host_header});
  // The values come from a key or a setting the person saved: the window tells them so, the
  // words stay the log's.
  const texts::Notice unusable_header(texts::NoticeKind::request_header_unusable);
  for (auto& [name, value] : headers) {
    if (!valid_header_name(name)) {
      co_return std::unexpected(protocol("invalid HTTP header name").with_notice(unusable_header));
    }
    if (!valid_header_value(value)) {
      co_return std::unexpected(
          protocol("failed to parse header value").with_notice(unusable_header));
    }
    // A later header replaces every earlier value under the same name.
    std::erase_if(request.headers,
                  [&](const auto& h) { return text::equals_ignore_ascii_case(h.first, name); });
    request.headers.emplace_back(name, value);
  }

  // A key or token never travels in the clear, except to this machine.
  if (request.scheme == "ws" && !ws_proxy::is_local_host(request.host) &&
      carries_credential(headers, u)) {
    co_return std::unexpected(
        protocol("refusing to send credentials over ws:// to a remote host")
            .with_notice(texts::Notice(texts::NoticeKind::unencrypted_address_refused)));
  }

  request.lookup = target_of(u);

  auto socket = co_await connect_tcp(request, context);
  if (!socket) co_return std::unexpected(socket.error());
  co_return co_await connect_websocket(std::move(*socket), request, tls, config, managed, context);
}

Task<Result<NodeConnection, EngineError>> with_connection_scope(
    std::uint64_t connection, std::string url, HeaderList headers, ConnectContext context,
    std::chrono::steady_clock::duration limit) {
  context.connection = connection;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  auto raced = co_await (
      connect_provider_websocket(
          std::move(context), std::nullopt, std::nullopt, std::move(url), std::move(headers)) ||
      timer.async_wait(kAwait));
  if (raced.index() == 1)
    co_return std::unexpected(
        network("provider connection timed out", FailureReason::connect_timed_out));
  co_return std::move(std::get<0>(raced));
}

Task<Result<std::string, EngineError>> wait_for_setup_reply(WebSocket& socket) {
  for (;;) {
    SocketRead r = co_await socket.read();
    switch (r.kind) {
      case SocketRead::Kind::text:
        co_return std::move(r.data);
      case SocketRead::Kind::binary:
        co_return text::utf8_lossy(std::string_view(r.data));
      case SocketRead::Kind::close:
        co_return std::unexpected(
            network(close_frame_message(r.close), close_frame_reason(r.close)));
      case SocketRead::Kind::end_of_stream:
        co_return std::unexpected(network("socket closed"));
      case SocketRead::Kind::error:
        co_return std::unexpected(network(std::move(r.data)));
    }
  }
}

namespace doubao {
namespace {

Task<Result<void, EngineError>> read_until_started(WebSocket& socket, std::string secret) {
  for (;;) {
    SocketRead r = co_await socket.read();
    switch (r.kind) {
      case SocketRead::Kind::text:
      case SocketRead::Kind::binary: {
        const auto bytes = provider_wire::doubao_wire::view(r.data);
        const auto code = provider_wire::doubao_wire::event_code(bytes);
        if (code == provider_wire::doubao_wire::kSessionStartedEvent)
          co_return Result<void, EngineError>{};
        if (code == provider_wire::doubao_wire::kSessionFailedEvent) {
          co_return std::unexpected(
              protocol(provider_wire::doubao_wire::session_failed_message(bytes, secret)));
        }
        break;
      }
      case SocketRead::Kind::close:
        co_return std::unexpected(
            network(close_frame_message(r.close), close_frame_reason(r.close)));
      case SocketRead::Kind::end_of_stream:
        co_return std::unexpected(network("closed before SessionStarted"));
      case SocketRead::Kind::error:
        co_return std::unexpected(network(std::move(r.data)));
    }
  }
}

}  // namespace

Task<Result<void, EngineError>> wait_session_started(
    WebSocket& socket, std::string secret, std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  auto raced = co_await (read_until_started(socket, std::move(secret)) || timer.async_wait(kAwait));
  if (raced.index() == 1) co_return std::unexpected(network("doubao session setup timed out"));
  co_return std::move(std::get<0>(raced));
}

}  // namespace doubao
}  // namespace velsor::providers
