// The HTTPS server behind HttpsPeer and NodePeer: Beast over Asio SSL with coroutines (heavy to
// compile). Both peers share one server; the node's also upgrades WebSocket requests.
#include "velsor/peers/node_peer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "own_sockets.hpp"
#include "velsor/peers/https_peer.hpp"

namespace velsor::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Makes each awaited operation return its error code as the first tuple element instead of
// throwing, which is why the callers unpack `[ec, n]` and check it themselves.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
using TlsStream = asio::ssl::stream<tcp::socket>;
using WsStream = websocket::stream<TlsStream&>;

// A stalled answer keeps its connection this long (the peer goes long before).
constexpr auto kStallFor = std::chrono::hours(1);
// How often a held answer asks whether it may go.
constexpr auto kHeldPoll = std::chrono::milliseconds(1);

// Copies everything out of the request, since Beast hands out views into its own storage. Repeated
// headers remain separate entries.
HttpExchange to_exchange(const http::request<http::string_body>& req) {
  HttpExchange exchange;
  exchange.method = std::string(req.method_string());
  exchange.target = std::string(req.target());
  for (const auto& field : req) {
    exchange.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  exchange.body = req.body();
  return exchange;
}

// Applies the answer's options in a fixed order: a stall overrides the rest, then comes the delay,
// then the hold, then the decision to drop, and only then is anything written.
asio::awaitable<void> write_answer(TlsStream& stream, HttpAnswer answer) {
  auto executor = co_await asio::this_coro::executor;
  if (answer.stall) {
    asio::steady_timer forever(executor, kStallFor);
    co_await forever.async_wait(kAwait);
    co_return;
  }
  if (answer.delay.count() > 0) {
    asio::steady_timer wait(executor, answer.delay);
    co_await wait.async_wait(kAwait);
  }
  // Waits on a timer between polls rather than blocking, so the one server thread goes on serving
  // other connections. `held` is called on that thread.
  while (answer.held && answer.held()) {
    asio::steady_timer poll(executor, kHeldPoll);
    co_await poll.async_wait(kAwait);
  }
  // `drop_when_due` is asked only now, after the delay and the hold, so it can depend on what
  // happened meanwhile. Returning here sends no response and no TLS shutdown.
  if (answer.drop || (answer.drop_when_due && answer.drop_when_due())) co_return;
  http::response<http::string_body> res;
  res.result(answer.status);
  res.version(11);
  // `insert` keeps repeated names as separate headers, while the `set` below replaces any
  // connection header the answer brought.
  for (const auto& [name, value] : answer.headers) res.insert(name, value);
  res.set(http::field::connection, "close");
  res.body() = std::move(answer.body);
  if (answer.chunked) {
    res.chunked(true);
  } else {
    res.prepare_payload();
    // Must follow `prepare_payload`, which sets the true length. The override lets the header
    // disagree with the body: 10 bytes declared as 100 leave the client 90 short.
    if (answer.declared_length) res.content_length(*answer.declared_length);
  }
  auto [wec, w] = co_await http::async_write(stream, res, kAwait);
  if (wec) co_return;
  co_await stream.async_shutdown(kAwait);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

// What the test's thread and the node's thread share about one upgraded connection. The
// mutex guards the records; `ops` and `wake` belong to the node's thread alone.
struct NodeSocket::State {
  // `data` is the payload for text and binary and the reason for close; `code` matters only for
  // close.
  struct Op {
    enum class Kind { text, binary, close, kill } kind;
    std::string data;
    std::uint16_t code = 0;
  };

  // Filled in before the state is shared and not changed afterwards, so it is read without the
  // mutex.
  HttpExchange upgrade;
  asio::io_context* io = nullptr;  // null once the node has gone

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> messages;
  // Index of the next message for `read`. Messages are not removed when read, so `messages` still
  // returns the whole history.
  std::size_t read_cursor = 0;
  bool ended = false;
  std::optional<std::pair<std::uint16_t, std::string>> client_close;

  std::deque<Op> ops;
  // Points at a timer local to `serve_socket`, and is null whenever that coroutine is not there to
  // be woken.
  asio::steady_timer* wake = nullptr;

  // Hands an operation to the node's thread. `io` is checked and used under the mutex, so `stop`
  // cannot detach it in between. The handler's copy of `self` keeps the state alive until it has
  // run. Once the connection has ended, the operation is silently dropped.
  void post(Op op, const std::shared_ptr<State>& self) {
    std::lock_guard lock(mutex);
    if (io == nullptr || ended) return;
    asio::post(*io, [self, op = std::move(op)]() mutable {
      self->ops.push_back(std::move(op));
      // Cancelling the timer is the wake-up signal; if the writer is busy instead of waiting, it
      // finds the operation when it next checks the queue.
      if (self->wake) self->wake->cancel();
    });
  }

  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    // Notifies after the lock is released, so a woken thread does not at once block on the mutex.
    changed.notify_all();
  }
};

NodeSocket::NodeSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}

const HttpExchange& NodeSocket::upgrade() const {
  return state_->upgrade;
}

void NodeSocket::send_text(std::string data) {
  state_->post({State::Op::Kind::text, std::move(data)}, state_);
}

void NodeSocket::send_binary(std::string data) {
  state_->post({State::Op::Kind::binary, std::move(data)}, state_);
}

void NodeSocket::close(std::uint16_t code, std::string reason) {
  state_->post({State::Op::Kind::close, std::move(reason), code}, state_);
}

void NodeSocket::kill() {
  state_->post({State::Op::Kind::kill, {}}, state_);
}

// Messages left unread when the connection ends are still handed out one by one. Nullopt means
// that the bound passed or the connection ended with nothing unread.
std::optional<std::string> NodeSocket::read(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(
      lock, bound, [&] { return state_->read_cursor < state_->messages.size() || state_->ended; });
  if (state_->read_cursor >= state_->messages.size()) return std::nullopt;
  return state_->messages[state_->read_cursor++];
}

std::vector<std::string> NodeSocket::messages() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages;
}

bool NodeSocket::wait_for_messages(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mutex);
  // Counts all messages since the connection began, including those `read` has already returned.
  return state_->changed.wait_for(lock, bound, [&] { return state_->messages.size() >= n; });
}

bool NodeSocket::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

bool NodeSocket::wait_ended(std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, bound, [&] { return state_->ended; });
}

std::optional<std::pair<std::uint16_t, std::string>> NodeSocket::client_close() const {
  std::lock_guard lock(state_->mutex);
  return state_->client_close;
}

// ---------------------------------------------------------------------------------------------

namespace {

// One TLS port on 127.0.0.1 with its thread: every connection carries one request, answered by
// the handler, or (when upgrades are on and it asks for one) a WebSocket connection.
struct HttpsServer {
  HttpsPeer::Handler handler;
  bool upgrades = false;
  NodePeer::UpgradeHandler decide_upgrade;

  // The acceptor is built on `io`, so `io` must be declared first; it is then also destroyed after
  // it.
  asio::io_context io;
  // Neither the port nor a connection is inherited by a process the tests start meanwhile: one
  // that held a connection would keep it open after the node killed it.
  tcp::acceptor acceptor = own_sockets::listening_on(io, 0);
  asio::ssl::context tls{asio::ssl::context::tls_server};
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<HttpExchange> requests;                                        // under mutex
  std::vector<std::pair<std::string, std::shared_ptr<NodeSocket>>> sockets;  // under mutex
  std::vector<std::shared_ptr<NodeSocket::State>> socket_states;             // under mutex

  void start(const std::string& cert_file, const std::string& key_file) {
    tls.use_certificate_chain_file(cert_file);
    tls.use_private_key_file(key_file, asio::ssl::context::pem);
    // Queued before the thread starts, because `io.run()` returns as soon as it has no work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  // Stops the thread, then detaches every socket handle the test may still hold.
  void stop() {
    // The join comes before the detaching, so no coroutine can touch a state afterwards. Clearing
    // `io` makes later sends on a surviving handle do nothing instead of reaching a destroyed
    // context, and setting `ended` wakes threads blocked on the socket.
    io.stop();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex);
    for (const auto& state : socket_states) {
      state->update([&] {
        state->io = nullptr;
        state->ended = true;
      });
    }
  }

  std::uint16_t port() const { return acceptor.local_endpoint().port(); }

  // `pred` runs with the mutex held, so it must read the members directly; calling something that
  // locks, such as `requests_for`, would deadlock.
  template <class Pred>
  bool wait(std::chrono::milliseconds bound, Pred pred) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, pred);
  }

  std::vector<HttpExchange> requests_for(std::string_view path) const {
    std::lock_guard lock(mutex);
    std::vector<HttpExchange> out;
    for (const auto& r : requests) {
      if (r.path() == path) out.push_back(r);
    }
    return out;
  }

  bool wait_for_requests(std::string_view path, std::size_t n,
                         std::chrono::milliseconds bound) const {
    return wait(bound, [&] {
      std::size_t count = 0;
      for (const auto& r : requests) count += r.path() == path ? 1 : 0;
      return count >= n;
    });
  }

  // Reads the client's frames into the state until the connection ends.
  static asio::awaitable<void> read_frames(WsStream& ws, std::shared_ptr<NodeSocket::State> state,
                                           asio::steady_timer& wake, bool& reading) {
    for (;;) {
      // A fresh buffer for each message, as `async_read` appends to what the buffer already holds.
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws.async_read(buffer, kAwait);
      if (ec) {
        // Only a proper WebSocket close fills `client_close`. After a reset or any other error it
        // remains empty, though the connection still counts as ended.
        if (ec == websocket::error::closed) {
          const auto& reason = ws.reason();
          state->update([&] {
            state->client_close.emplace(static_cast<std::uint16_t>(reason.code),
                                        std::string(reason.reason.data(), reason.reason.size()));
          });
        }
        break;
      }
      state->update([&] { state->messages.push_back(beast::buffers_to_string(buffer.data())); });
    }
    // Cleared before the cancel, so the writer sees it once woken. Both coroutines run on the one
    // thread, so a plain bool is enough.
    reading = false;
    wake.cancel();
  }

  // Writes what the test asks for while the reader records what the client sends; returns only
  // once the reader has ended, so that the reader never outlives `ws`.
  static asio::awaitable<void> serve_socket(WsStream& ws,
                                            std::shared_ptr<NodeSocket::State> state) {
    auto executor = co_await asio::this_coro::executor;
    // A timer that does not expire by itself, used as an event: `cancel` on it resumes the writer.
    asio::steady_timer wake(executor, asio::steady_timer::time_point::max());
    bool reading = true;
    asio::co_spawn(executor, read_frames(ws, state, wake, reading), asio::detached);
    state->wake = &wake;
    // Goes false after a kill, a close or a failed write. Later operations are then left unsent,
    // but the loop still waits for the reader to finish.
    bool writable = true;
    while (reading) {
      while (writable && !state->ops.empty()) {
        auto op = std::move(state->ops.front());
        state->ops.pop_front();
        using Kind = NodeSocket::State::Op::Kind;
        if (op.kind == Kind::kill) {
          auto& socket = beast::get_lowest_layer(ws);
          beast::error_code ignored;
          // With a linger time of zero, closing resets the TCP connection instead of ending it in
          // order, so the client sees an abrupt loss with no close frame. The reader's pending
          // read then fails and ends the loop.
          socket.set_option(asio::socket_base::linger(true, 0), ignored);
          socket.close(ignored);
          writable = false;
        } else if (op.kind == Kind::close) {
          // The reader sees the client's answer and ends the connection.
          co_await ws.async_close(
              websocket::close_reason(static_cast<websocket::close_code>(op.code), op.data),
              kAwait);
          writable = false;
        } else {
          // Sets the frame type for the write that follows: true sends text, false binary.
          ws.text(op.kind == Kind::text);
          auto [ec, n] = co_await ws.async_write(asio::buffer(op.data), kAwait);
          writable = !ec;
        }
      }
      // The reader may have ended during a write above, when its cancel had no wait to interrupt.
      // Without this second check the wait below would have nothing left to wake it.
      if (!reading) break;
      wake.expires_at(asio::steady_timer::time_point::max());
      co_await wake.async_wait(kAwait);
    }
    // Cleared before the timer goes out of scope, since operations already posted may still run
    // and would cancel a destroyed timer.
    state->wake = nullptr;
    state->update([&] { state->ended = true; });
  }

  asio::awaitable<void> upgrade(TlsStream& stream, const http::request<http::string_body>& req,
                                HttpExchange exchange) {
    // With no upgrade handler set, every upgrade is accepted.
    UpgradeAnswer answer = decide_upgrade ? decide_upgrade(exchange) : UpgradeAnswer::accept();
    if (answer.refuse) {
      // A refusal is sent as an ordinary HTTP answer, so delays, holds and drops work for it too.
      // No socket is recorded.
      co_await write_answer(stream, std::move(*answer.refuse));
      co_return;
    }
    WsStream ws(stream);
    ws.set_option(websocket::stream_base::decorator(
        [headers = std::move(answer.headers)](websocket::response_type& res) {
          for (const auto& [name, value] : headers) res.set(name, value);
        }));
    // `serve` has already read the request from the stream, so the handshake is given it instead
    // of waiting for another.
    auto [aec] = co_await ws.async_accept(req, kAwait);
    if (aec) co_return;
    auto state = std::make_shared<NodeSocket::State>();
    state->upgrade = exchange;
    state->io = &io;
    {
      // Published only once the handshake is done and the state is filled in. `sockets` is for
      // lookup by path; `socket_states` lets `stop` reach the state behind each handle.
      std::lock_guard lock(mutex);
      socket_states.push_back(state);
      sockets.emplace_back(exchange.path(), std::make_shared<NodeSocket>(state));
    }
    changed.notify_all();
    co_await serve_socket(ws, std::move(state));
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    TlsStream stream(std::move(socket), tls);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
    // A client that rejects the certificate or breaks off the handshake ends here, so it leaves no
    // entry in `requests`.
    if (hec) co_return;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [rec, n] = co_await http::async_read(stream, buffer, req, kAwait);
    if (rec) co_return;
    HttpExchange exchange = to_exchange(req);
    {
      // Recorded before the answer is chosen, so a waiting thread sees the request even if its
      // answer is stalled, held or dropped. Upgrade requests are recorded as well.
      std::lock_guard lock(mutex);
      requests.push_back(exchange);
    }
    changed.notify_all();
    if (upgrades && websocket::is_upgrade(req)) {
      co_await upgrade(stream, req, std::move(exchange));
      co_return;
    }
    // The handler runs on the server's only thread, so while it blocks no other connection makes
    // progress.
    co_await write_answer(stream, handler(exchange));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await own_sockets::accept_own(acceptor);
      if (!socket) co_return;
      // Each connection gets its own coroutine, so a stalled or held one does not keep the loop
      // from accepting the next.
      asio::co_spawn(io, serve(std::move(*socket)), asio::detached);
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

struct HttpsPeer::Impl : HttpsServer {};

HttpsPeer::HttpsPeer(std::string cert_file, std::string key_file, Handler handler)
    : impl_(std::make_unique<Impl>()) {
  // Set before `start`, as the server thread may call the handler as soon as it runs.
  impl_->handler = std::move(handler);
  impl_->start(cert_file, key_file);
}

HttpsPeer::~HttpsPeer() {
  // The thread must be joined before `impl_` is destroyed: it uses the members, and destroying a
  // joinable `std::thread` terminates the process.
  impl_->stop();
}

std::uint16_t HttpsPeer::port() const {
  return impl_->port();
}

std::vector<HttpExchange> HttpsPeer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<HttpExchange> HttpsPeer::requests_for(std::string_view path) const {
  return impl_->requests_for(path);
}

bool HttpsPeer::wait_for_requests(std::string_view path, std::size_t n,
                                  std::chrono::milliseconds bound) const {
  return impl_->wait_for_requests(path, n, bound);
}

// ---------------------------------------------------------------------------------------------

struct NodePeer::Impl : HttpsServer {};

// For example, run `r1` with leaf `events` gives `/v1/rtc/runs/r1/events`.
std::string NodePeer::run_path(std::string_view run_id, std::string_view leaf) {
  return "/v1/rtc/runs/" + std::string(run_id) + "/" + std::string(leaf);
}

NodePeer::NodePeer(std::string cert_file, std::string key_file, Handler handler,
                   UpgradeHandler upgrade)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // Both upgrade settings are read on the server thread without a lock, so they too must be in
  // place before `start`.
  impl_->upgrades = true;
  impl_->decide_upgrade = std::move(upgrade);
  impl_->start(cert_file, key_file);
}

NodePeer::~NodePeer() {
  impl_->stop();
}

std::uint16_t NodePeer::port() const {
  return impl_->port();
}

std::string NodePeer::origin() const {
  return "https://127.0.0.1:" + std::to_string(port()) + "/";
}

std::vector<HttpExchange> NodePeer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<HttpExchange> NodePeer::requests_for(std::string_view path) const {
  return impl_->requests_for(path);
}

bool NodePeer::wait_for_requests(std::string_view path, std::size_t n,
                                 std::chrono::milliseconds bound) const {
  return impl_->wait_for_requests(path, n, bound);
}

// Lists the sockets in the order their handshakes completed, including ended ones. `path` is
// compared without the query string.
std::vector<std::shared_ptr<NodeSocket>> NodePeer::sockets(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::shared_ptr<NodeSocket>> out;
  for (const auto& [p, socket] : impl_->sockets) {
    if (p == path) out.push_back(socket);
  }
  return out;
}

// `n` counts from one, so 2 asks for the second socket on that path. Gives null if there are still
// fewer when the bound passes, or if `n` is zero.
std::shared_ptr<NodeSocket> NodePeer::wait_socket(std::string_view path, std::size_t n,
                                                  std::chrono::milliseconds bound) const {
  impl_->wait(bound, [&] {
    std::size_t count = 0;
    for (const auto& entry : impl_->sockets) count += entry.first == path ? 1 : 0;
    return count >= n;
  });
  // Looks again instead of using the wait's result. `wait` has released the mutex by now, which
  // `sockets` needs to lock, and entries are only ever added, so a count once reached still holds.
  const auto found = sockets(path);
  return found.size() >= n && n > 0 ? found[n - 1] : nullptr;
}

}  // namespace velsor::peers
