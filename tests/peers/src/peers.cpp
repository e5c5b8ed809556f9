// The WebSocket server and the scripted CONNECT proxy: Beast, Asio SSL and coroutines.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "own_sockets.hpp"
#include "velsor/peers/proxy_peer.hpp"
#include "velsor/peers/ws_peer.hpp"

namespace velsor::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using own_sockets::listening_on;
using own_sockets::open_own;
using own_sockets::ReusePort;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A server thread with its io_context, stopped and joined by the destructor.
struct Runner {
  asio::io_context io;
  tcp::acceptor acceptor = listening_on(io, 0);
  // Kept once: the acceptor is closed and opened again while a peer is away.
  std::uint16_t bound_port = acceptor.local_endpoint().port();
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;

  void start() {
    thread = std::thread([this] { io.run(); });
  }
  void stop() {
    io.stop();
    if (thread.joinable()) thread.join();
  }
  std::uint16_t port() const { return bound_port; }

  // The next connection, accepted so that a child process does not inherit it.
  asio::awaitable<std::optional<tcp::socket>> accept_own() {
    return own_sockets::accept_own(acceptor);
  }

  template <class Pred>
  bool wait(std::chrono::milliseconds bound, Pred pred) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, pred);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

struct WsPeer::Impl {
  WsPeerOptions options;
  std::optional<asio::ssl::context> tls;
  std::vector<std::string> requests;
  std::vector<std::string> messages;
  std::size_t received = 0;  // every message, kept or not
  std::vector<std::string> closes;
  int accepted = 0;
  int ended = 0;
  int releases = 0;
  bool gate_shut = false;  // under runner.mutex
  int at_gate = 0;         // under runner.mutex
  // Connections accepted and not yet answered (see Answering), those at the gate among them.
  int answering = 0;  // under runner.mutex
  // A connection from its accept until its answer: the message before PeerAction::pushed()
  // written (or, without one, pushed() reached), or the connection's end, whichever comes first.
  class Answering {
   public:
    explicit Answering(Impl& impl) : impl_(impl) { count(+1); }
    ~Answering() { answered(); }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
    void answered() {
      if (!counted_) return;
      count(-1);
    }

   private:
    void count(int by) {
      {
        std::lock_guard lock(impl_.runner.mutex);
        impl_.answering += by;
      }
      counted_ = by > 0;
      impl_.runner.changed.notify_all();
    }
    Impl& impl_;
    bool counted_ = false;
  };
  // Pushed messages not yet written, and the timer that wakes the connection serving them:
  // both touched on the server's thread only.
  std::deque<std::string> to_push;
  asio::steady_timer* push_wake = nullptr;
  // Every connection serving pushed messages, in the order they began to, with the messages
  // meant for it alone (push_to_each's, and push_to's, which pushed_at counts) and the timer that
  // wakes it: touched on the server's thread only.
  struct Serving {
    std::deque<std::string> own;
    std::deque<std::string> counted;
    asio::steady_timer* wake = nullptr;
    // Set by reset_pushing: how many messages of to_push the connection still writes before it
    // is reset (those handed to push before the reset was asked for).
    std::optional<std::size_t> reset_after;
    // Set by close_serving: the close frame the connection sends once what it was handed is
    // written.
    std::optional<websocket::close_reason> close_with;
    // Set by black_hole_serving: the connection neither reads nor writes again, for good.
    bool silenced = false;
  };
  std::vector<Serving*> serving;
  // A connection's place among those serving pushed messages, from its enrolment to its end.
  // A connection is enrolled before the message that comes before PeerAction::pushed() goes
  // out: the client may act on that message (a session's start) before the write's completion
  // comes back to the server's thread, and what the test pushes from then on must wait for this
  // connection rather than pass it by. Server's thread only.
  class Enrolment {
   public:
    Enrolment(Impl& impl, const asio::any_io_executor& executor)
        : impl_(impl), wake_(executor, asio::steady_timer::time_point::max()) {
      self_.wake = &wake_;
      impl_.serving.push_back(&self_);
      {
        std::lock_guard lock(impl_.runner.mutex);
        ++impl_.pushing;
        ++impl_.serving_now;
      }
      impl_.runner.changed.notify_all();
    }
    Enrolment(const Enrolment&) = delete;
    Enrolment& operator=(const Enrolment&) = delete;
    ~Enrolment() {
      std::erase(impl_.serving, &self_);
      if (impl_.push_wake == &wake_) {
        impl_.push_wake = nullptr;
        impl_.push_reset = nullptr;
      }
      // A connection still served as the peer ends goes with the server's loop, after the
      // runner's lock and signal: nobody counts it any more.
      if (impl_.ended_serving) return;
      {
        std::lock_guard lock(impl_.runner.mutex);
        --impl_.serving_now;
      }
      impl_.runner.changed.notify_all();
    }
    Serving& self() { return self_; }
    asio::steady_timer& wake() { return wake_; }

   private:
    Impl& impl_;
    asio::steady_timer wake_;
    Serving self_;
  };
  // Resets the connection serving pushed messages; set while one does.
  std::function<void()> push_reset;
  std::vector<std::chrono::steady_clock::time_point> pushed_at;  // under runner.mutex
  int pushing = 0;                                               // under runner.mutex
  int serving_now = 0;                                           // under runner.mutex
  // Set once the server's thread has stopped, before its loop and the connections it still
  // serves are destroyed.
  bool ended_serving = false;
  // Every accepted connection's socket while it is served: touched on the server's thread only.
  std::vector<tcp::socket*> open_sockets;
  // The server's thread and loop. The loop destroys the connections it still serves as it is
  // destroyed itself, and their ends touch the state above: it is declared after that state, so
  // that it goes first.
  Runner runner;
  // While the peer is away, the socket that holds its port without listening and the timer that
  // ends the outage: server's thread only. Declared after the loop, as they must go before it.
  std::optional<tcp::socket> port_holder;
  std::optional<asio::steady_timer> outage_end;
  // Until when the connections serving pushed messages neither read nor write while they stay
  // open (a provider that stops answering): server's thread only.
  std::chrono::steady_clock::time_point stalled_until{};

  // Returns once no stall holds; a stall moved later meanwhile is waited out too.
  asio::awaitable<void> unstalled() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (std::chrono::steady_clock::now() < stalled_until) {
      timer.expires_at(stalled_until);
      co_await timer.async_wait(kAwait);
    }
  }
  // The same for one serving connection, which never returns once it is silenced: it waits
  // until the peer ends.
  asio::awaitable<void> unstalled(const Serving& self) {
    co_await unstalled();
    if (!self.silenced) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
    for (;;) {
      auto [ec] = co_await timer.async_wait(kAwait);
      if (ec == asio::error::operation_aborted && !self.silenced) co_return;
    }
  }

  void record(std::vector<std::string>& into, std::string value) {
    {
      std::lock_guard lock(runner.mutex);
      into.push_back(std::move(value));
    }
    runner.changed.notify_all();
  }

  void record_message(std::string value) {
    const bool kept = !options.keeps || options.keeps(value);
    {
      std::lock_guard lock(runner.mutex);
      ++received;
      if (kept) messages.push_back(std::move(value));
    }
    runner.changed.notify_all();
  }

  // Waits until release() has been called `count` times; polls, as the test's thread calls it.
  asio::awaitable<void> released(int count) {
    constexpr auto kReleasePoll = std::chrono::milliseconds(5);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      {
        std::lock_guard lock(runner.mutex);
        if (releases >= count) co_return;
      }
      timer.expires_after(kReleasePoll);
      co_await timer.async_wait(kAwait);
    }
  }

  // Waits while the gate is shut; false when the client left meanwhile. The client's leaving is
  // seen without reading (its end of the connection shut or reset), so that whatever it sends
  // before it leaves stays for the script's next reads.
  template <class Stream>
  asio::awaitable<bool> passed_gate(websocket::stream<Stream>& ws) {
    constexpr auto kGatePoll = std::chrono::milliseconds(5);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto& socket = beast::get_lowest_layer(ws);
    bool waiting = false;
    // Counts the connection at the gate while it waits there; returns whether it still waits.
    auto still_shut = [&](bool leaving) {
      {
        std::lock_guard lock(runner.mutex);
        const bool shut = gate_shut && !leaving;
        if (shut != waiting) at_gate += shut ? 1 : -1;
        waiting = shut;
      }
      runner.changed.notify_all();
      return waiting;
    };
    while (still_shut(false)) {
      pollfd watched{socket.is_open() ? socket.native_handle() : -1, POLLRDHUP, 0};
      const bool gone = watched.fd < 0 || (::poll(&watched, 1, 0) > 0 &&
                                           (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)));
      if (gone) {
        still_shut(true);
        co_return false;
      }
      timer.expires_after(kGatePoll);
      co_await timer.async_wait(kAwait);
    }
    co_return true;
  }

  template <class Stream>
  asio::awaitable<void> serve_upgraded(websocket::stream<Stream>& ws, Answering& answering) {
    co_await run_script(ws, answering);
    std::lock_guard lock(runner.mutex);
    ++ended;
    runner.changed.notify_all();
  }

  // Writes its close frame itself (Beast's own close ends with a TLS close_notify), reads until
  // the client's close frame and resets the TCP connection from the control callback, before
  // Beast can answer or tear down.
  template <class Stream>
  static asio::awaitable<void> close_then_reset(websocket::stream<Stream>& ws, std::uint16_t code,
                                                const std::string& reason) {
    // A server frame is not masked; a reason below 124 bytes keeps the length in one byte.
    constexpr std::size_t kMaxShortReason = 123;
    const std::string_view kept(reason.data(), std::min(reason.size(), kMaxShortReason));
    std::string frame;
    frame.push_back(static_cast<char>(0x88));  // FIN, close
    frame.push_back(static_cast<char>(2 + kept.size()));
    frame.push_back(static_cast<char>(code >> 8));
    frame.push_back(static_cast<char>(code & 0xFF));
    frame.append(kept);
    auto [wec, written] = co_await asio::async_write(ws.next_layer(), asio::buffer(frame), kAwait);
    if (wec) co_return;
    auto& socket = beast::get_lowest_layer(ws);
    ws.control_callback([&socket](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) return;
      beast::error_code ignored;
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
    });
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws.async_read(buffer, kAwait);
      if (ec) co_return;
    }
  }

  // Resets the connection once what was written to it has reached the client. A reset discards
  // whatever the kernel has not sent yet: Nagle's algorithm may still hold the last small frame
  // back, waiting for the client's acknowledgement of the one before, and a loaded machine may
  // defer sending what was written. Waiting until nothing written is unacknowledged leaves all of
  // it in the client's receive queue, which the reset does not touch.
  static constexpr auto kAckPoll = std::chrono::milliseconds(1);
  static constexpr auto kAckBound = std::chrono::seconds(5);

  // Whether the client has acknowledged everything written to the socket (or the socket cannot
  // tell). Sends first what Nagle's algorithm holds.
  static bool all_acknowledged(tcp::socket& socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    int unacknowledged = 0;
    return ::ioctl(socket.native_handle(), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0;
  }

  static void reset_now(tcp::socket& socket) {
    beast::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  // `still_open` says whether the socket is still there: a connection served elsewhere, which
  // the client may end meanwhile (and which then needs no reset), is touched only while it holds.
  template <class StillOpen>
  static asio::awaitable<void> reset_written(tcp::socket& socket, StillOpen still_open) {
    asio::steady_timer poll(socket.get_executor());
    const auto give_up = std::chrono::steady_clock::now() + kAckBound;
    while (still_open() && !all_acknowledged(socket) &&
           std::chrono::steady_clock::now() < give_up) {
      poll.expires_after(kAckPoll);
      co_await poll.async_wait(kAwait);
    }
    if (still_open()) reset_now(socket);
  }

  // One reader records what the client sends while this loop writes what the test pushes;
  // the loop returns only once the reader has ended, so the reader never outlives `ws`.
  template <class Stream>
  asio::awaitable<void> serve_pushed(websocket::stream<Stream>& ws, Enrolment& enrolment) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer& wake = enrolment.wake();
    Serving& self = enrolment.self();
    bool reading = true;
    auto answer = options.answers ? options.answers() : nullptr;
    asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws.async_read(buffer, kAwait);
            if (ec == websocket::error::closed) {
              const auto& reason = ws.reason();
              record(closes,
                     std::to_string(static_cast<unsigned>(reason.code)) + " " +
                         std::string(reason.reason.data(), reason.reason.size()));
            }
            if (ec) break;
            // What reaches a silenced connection is lost on the way.
            if (self.silenced) co_await unstalled(self);
            std::string message = beast::buffers_to_string(buffer.data());
            if (answer) {
              auto replies = answer(message);
              for (auto& reply : replies) self.own.push_back(std::move(reply));
              if (!replies.empty()) wake.cancel();
            }
            record_message(std::move(message));
            // A stalled peer leaves what the client sends unread, control frames too.
            co_await unstalled(self);
          }
          reading = false;
          wake.cancel();
        },
        asio::detached);
    push_wake = &wake;
    push_reset = [this, &self] {
      self.reset_after = to_push.size();
      self.wake->cancel();
    };
    bool writable = true;
    while (reading) {
      co_await unstalled(self);
      // Its own messages first: they carry no time stamps of pushed_at.
      while (writable && !self.own.empty()) {
        const std::string data = std::move(self.own.front());
        self.own.pop_front();
        ws.binary(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(data), kAwait);
        writable = !ec;
      }
      // Once those before the reset are written, the rest wait for the next connection.
      auto reset_due = [&self] { return self.reset_after && *self.reset_after == 0; };
      // The shared messages are the newest connection's alone: an older one woken meanwhile (its
      // client gone, while the newest waits on a write) would take the next of them to a socket
      // the client has left, and the client would never see it.
      auto serves_shared = [&] { return reading && push_wake == &wake; };
      while (writable && (!self.counted.empty() || (serves_shared() && !to_push.empty())) &&
             !reset_due()) {
        std::deque<std::string>& queue = self.counted.empty() ? to_push : self.counted;
        const bool shared = &queue == &to_push;
        const std::string data = std::move(queue.front());
        queue.pop_front();
        // Counted as it leaves the queue: a reset asked for while this write is on its way counts
        // only what the queue still held.
        if (shared && self.reset_after) --*self.reset_after;
        ws.binary(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(data), kAwait);
        writable = !ec;
        if (!writable) break;
        {
          std::lock_guard lock(runner.mutex);
          pushed_at.push_back(std::chrono::steady_clock::now());
        }
        runner.changed.notify_all();
      }
      if (writable && self.close_with && !self.reset_after) {
        const websocket::close_reason reason = *self.close_with;
        self.close_with.reset();
        writable = false;
        auto [ec] = co_await ws.async_close(reason, kAwait);
        (void)ec;  // the client may have gone first
      }
      if (reset_due() || (self.reset_after && !writable)) {
        self.reset_after.reset();
        writable = false;
        co_await reset_written(beast::get_lowest_layer(ws), [] { return true; });
      }
      if (!reading) break;
      // What was handed over while a write was under way found no wait to wake: it goes now.
      const bool handed_meanwhile =
          writable &&
          (!self.own.empty() ||
           (!reset_due() && (!self.counted.empty() || (serves_shared() && !to_push.empty()))));
      if (handed_meanwhile) continue;
      wake.expires_at(asio::steady_timer::time_point::max());
      co_await wake.async_wait(kAwait);
    }
  }

  template <class Stream>
  asio::awaitable<void> run_script(websocket::stream<Stream>& ws, Answering& answering) {
    int holds = 0;
    // This connection's own last message: others record theirs into `messages` meanwhile.
    std::string last;
    const auto executor = co_await asio::this_coro::executor;
    std::optional<Enrolment> enrolment;
    const auto& script = options.script;
    for (std::size_t at = 0; at < script.size(); ++at) {
      const PeerAction& action = script[at];
      const bool sends = action.kind == PeerAction::Kind::send_text ||
                         action.kind == PeerAction::Kind::send_binary ||
                         action.kind == PeerAction::Kind::echo_last;
      const bool serves_next =
          at + 1 < script.size() && script[at + 1].kind == PeerAction::Kind::serve_pushed;
      if (sends && serves_next) enrolment.emplace(*this, executor);
      switch (action.kind) {
        case PeerAction::Kind::send_text:
        case PeerAction::Kind::send_binary: {
          ws.text(action.kind == PeerAction::Kind::send_text);
          auto [ec, n] = co_await ws.async_write(asio::buffer(action.data), kAwait);
          if (ec) co_return;
          break;
        }
        case PeerAction::Kind::close: {
          co_await ws.async_close(
              websocket::close_reason(static_cast<websocket::close_code>(action.code), action.data),
              kAwait);
          co_return;
        }
        case PeerAction::Kind::close_reset:
          co_await close_then_reset(ws, action.code, action.data);
          co_return;
        case PeerAction::Kind::drop: {
          beast::error_code ignored;
          beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ignored);
          beast::get_lowest_layer(ws).close(ignored);
          co_return;
        }
        case PeerAction::Kind::expect_message: {
          beast::flat_buffer buffer;
          auto [ec, n] = co_await ws.async_read(buffer, kAwait);
          if (ec) co_return;
          last = beast::buffers_to_string(buffer.data());
          record_message(last);
          break;
        }
        case PeerAction::Kind::await_message: {
          for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws.async_read(buffer, kAwait);
            if (ec) co_return;
            std::string got = beast::buffers_to_string(buffer.data());
            const bool found = got == action.data;
            last = got;
            record_message(std::move(got));
            if (found) break;
          }
          break;
        }
        case PeerAction::Kind::wait_release:
          ++holds;
          co_await released(holds);
          break;
        case PeerAction::Kind::serve_pushed:
          if (!enrolment) enrolment.emplace(*this, executor);
          answering.answered();
          co_await serve_pushed(ws, *enrolment);
          co_return;
        case PeerAction::Kind::gate:
          if (!co_await passed_gate(ws)) co_return;
          break;
        case PeerAction::Kind::echo_last: {
          std::string echo = last;
          if (const auto at = echo.find(action.data); at != std::string::npos)
            echo.replace(at, action.data.size(), action.with);
          ws.text(true);
          auto [ec, n] = co_await ws.async_write(asio::buffer(echo), kAwait);
          if (ec) co_return;
          break;
        }
      }
    }
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws.async_read(buffer, kAwait);
      if (ec == websocket::error::closed) {
        const auto& reason = ws.reason();
        record(closes,
               std::to_string(static_cast<unsigned>(reason.code)) + " " +
                   std::string(reason.reason.data(), reason.reason.size()));
      }
      if (ec) co_return;
      record_message(beast::buffers_to_string(buffer.data()));
    }
  }

  template <class Stream>
  asio::awaitable<void> serve_http(Stream& stream, Answering& answering) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(stream, buffer, request, kAwait);
    if (ec) co_return;
    std::string raw =
        std::string(request.method_string()) + " " + std::string(request.target()) + "\r\n";
    for (const auto& f : request) {
      raw += std::string(f.name_string()) + ": " + std::string(f.value()) + "\r\n";
    }
    record(requests, raw);
    if (options.stall) {
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(kAwait);
      co_return;
    }
    // Also a refusal that refuse_upgrades set while the peer runs.
    auto refusal = options.reject;
    if (!refusal && options.judge) refusal = options.judge(raw);
    if (refusal) {
      http::response<http::string_body> res{static_cast<http::status>(refusal->first), 11};
      res.set(http::field::content_type, "application/json");
      res.body() = refusal->second;
      res.prepare_payload();
      co_await http::async_write(stream, res, kAwait);
      co_return;
    }
    websocket::stream<Stream&> ws(stream);
    auto headers = options.reply_headers;
    ws.set_option(websocket::stream_base::decorator([headers](websocket::response_type& res) {
      for (const auto& [name, value] : headers) res.set(name, value);
    }));
    auto [aec] = co_await ws.async_accept(request, kAwait);
    if (aec) co_return;
    co_await serve_upgraded(ws, answering);
  }

  // Keeps a served connection's socket in open_sockets for as long as it is served.
  struct OpenSocket {
    Impl* impl;
    tcp::socket* socket;
    OpenSocket(Impl* i, tcp::socket& s) : impl(i), socket(&s) {
      impl->open_sockets.push_back(socket);
    }
    ~OpenSocket() { std::erase(impl->open_sockets, socket); }
    OpenSocket(const OpenSocket&) = delete;
    OpenSocket& operator=(const OpenSocket&) = delete;
  };

  asio::awaitable<void> serve(tcp::socket socket) {
    Answering answering(*this);
    if (!tls) {
      OpenSocket open(this, socket);
      co_await serve_http(socket, answering);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    OpenSocket open(this, stream.next_layer());
    if (options.stall) {
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(kAwait);
      co_return;
    }
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
    if (ec) co_return;
    co_await serve_http(stream, answering);
  }

  // The peer goes away: every connection is reset, once what was written to it has reached
  // the client, and nothing listens on the port (a connection is refused) until `outage` has
  // passed; the port stays held meanwhile. A second call while away moves the end of the outage.
  // Server thread.
  void go_away(std::chrono::milliseconds outage) {
    if (!port_holder) {
      port_holder.emplace(runner.io);
      open_own(*port_holder);
      port_holder->set_option(tcp::socket::reuse_address(true));
      port_holder->set_option(ReusePort(true));
      port_holder->bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), runner.port()));
      beast::error_code ignored;
      runner.acceptor.close(ignored);
    }
    for (tcp::socket* open : open_sockets) {
      // Each connection's own coroutine holds its socket: it is reset from here only while that
      // coroutine still serves it.
      const auto still_open = [this, open] {
        return std::ranges::find(open_sockets, open) != open_sockets.end();
      };
      asio::co_spawn(runner.io, reset_written(*open, still_open), asio::detached);
    }
    outage_end.emplace(runner.io, outage);
    outage_end->async_wait([this](const beast::error_code& ec) {
      if (ec) return;  // moved by a later call, or the peer is ending
      come_back();
    });
  }

  // The connections serving pushed messages go silent for `length`: they stay open, read
  // nothing more once their current read ends and write nothing; what is pushed meanwhile waits.
  // Server thread.
  void stall(std::chrono::milliseconds length) {
    stalled_until = std::chrono::steady_clock::now() + length;
    for (Serving* each : serving) each->wake->cancel();
  }

  // Every connection serving pushed messages now goes silent for good. Server thread.
  void black_hole_serving() {
    for (Serving* each : serving) {
      each->silenced = true;
      each->wake->cancel();
    }
  }

  // Listens on the same port again and serves the script as before. Server thread.
  void come_back() {
    runner.acceptor = listening_on(runner.io, runner.port());
    port_holder.reset();
    outage_end.reset();
    asio::co_spawn(runner.io, accept_loop(), asio::detached);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto got = co_await runner.accept_own();
      if (!got) co_return;
      tcp::socket socket = std::move(*got);
      {
        std::lock_guard lock(runner.mutex);
        ++accepted;
      }
      runner.changed.notify_all();
      asio::co_spawn(runner.io, serve(std::move(socket)), asio::detached);
    }
  }
};

WsPeer::WsPeer(WsPeerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    auto& ctx = *impl_->tls;
    ctx.use_certificate_chain_file(impl_->options.tls->first);
    ctx.use_private_key_file(impl_->options.tls->second, asio::ssl::context::pem);
    if (!impl_->options.tls12_only_ciphers.empty()) {
      SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
      SSL_CTX_set_security_level(ctx.native_handle(), 0);
      SSL_CTX_set_cipher_list(ctx.native_handle(), impl_->options.tls12_only_ciphers.c_str());
    }
  }
  asio::co_spawn(impl_->runner.io, impl_->accept_loop(), asio::detached);
  impl_->runner.start();
}

WsPeer::~WsPeer() {
  impl_->runner.stop();
  impl_->ended_serving = true;
}

std::uint16_t WsPeer::port() const {
  return impl_->runner.port();
}

std::vector<std::string> WsPeer::requests() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->requests;
}

std::vector<std::string> WsPeer::messages() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->messages;
}

std::vector<std::string> WsPeer::closes() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->closes;
}

bool WsPeer::wait_for_closes(std::size_t n, std::chrono::milliseconds bound) const {
  return impl_->runner.wait(bound, [&] { return impl_->closes.size() >= n; });
}

int WsPeer::accepted() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->accepted;
}

bool WsPeer::wait_for_messages(std::size_t n, std::chrono::milliseconds bound) const {
  return impl_->runner.wait(bound, [&] { return impl_->received >= n; });
}

void WsPeer::release() {
  std::lock_guard lock(impl_->runner.mutex);
  ++impl_->releases;
}

void WsPeer::shut_gate() {
  std::lock_guard lock(impl_->runner.mutex);
  impl_->gate_shut = true;
}

void WsPeer::open_gate() {
  std::lock_guard lock(impl_->runner.mutex);
  impl_->gate_shut = false;
}

int WsPeer::at_gate() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->at_gate;
}

int WsPeer::unanswered() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->answering - impl_->at_gate;
}

bool WsPeer::wait_for_unanswered(int n, std::chrono::milliseconds bound) const {
  return impl_->runner.wait(bound, [&] { return impl_->answering - impl_->at_gate == n; });
}

bool WsPeer::wait_at_gate(int n, std::chrono::milliseconds bound) const {
  return impl_->runner.wait(bound, [&] { return impl_->at_gate >= n; });
}

int WsPeer::ended() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->ended;
}

bool WsPeer::wait_for_ended(int n, std::chrono::milliseconds bound) const {
  return impl_->runner.wait(bound, [&] { return impl_->ended >= n; });
}

void WsPeer::push(std::string binary) {
  asio::post(impl_->runner.io, [impl = impl_.get(), data = std::move(binary)]() mutable {
    impl->to_push.push_back(std::move(data));
    if (impl->push_wake) impl->push_wake->cancel();
  });
}

void WsPeer::push_to_each(std::string binary) {
  asio::post(impl_->runner.io, [impl = impl_.get(), data = std::move(binary)] {
    for (Impl::Serving* each : impl->serving) {
      each->own.push_back(data);
      each->wake->cancel();
    }
  });
}

void WsPeer::push_to(std::size_t connection, std::string binary) {
  asio::post(impl_->runner.io,
             [impl = impl_.get(), connection, data = std::move(binary)]() mutable {
               if (connection >= impl->serving.size()) return;
               Impl::Serving* to = impl->serving[impl->serving.size() - 1 - connection];
               to->counted.push_back(std::move(data));
               to->wake->cancel();
             });
}

void WsPeer::reset_pushing() {
  asio::post(impl_->runner.io, [impl = impl_.get()] {
    if (impl->push_reset) impl->push_reset();
  });
}

void WsPeer::refuse_upgrades(std::optional<std::pair<unsigned, std::string>> reject) {
  asio::post(impl_->runner.io,
             [impl = impl_.get(), reject = std::move(reject)] { impl->options.reject = reject; });
}

void WsPeer::close_serving(std::uint16_t code, std::string reason) {
  asio::post(impl_->runner.io, [impl = impl_.get(), code, reason = std::move(reason)] {
    for (Impl::Serving* each : impl->serving) {
      each->close_with = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
      each->wake->cancel();
    }
  });
}

void WsPeer::go_away(std::chrono::milliseconds outage) {
  asio::post(impl_->runner.io, [impl = impl_.get(), outage] { impl->go_away(outage); });
}

void WsPeer::stall(std::chrono::milliseconds length) {
  asio::post(impl_->runner.io, [impl = impl_.get(), length] { impl->stall(length); });
}

void WsPeer::black_hole_serving() {
  asio::post(impl_->runner.io, [impl = impl_.get()] { impl->black_hole_serving(); });
}

std::vector<std::chrono::steady_clock::time_point> WsPeer::pushed_at() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->pushed_at;
}

bool WsPeer::wait_for_pushed(std::size_t n, std::chrono::milliseconds bound) const {
  return impl_->runner.wait(bound, [&] { return impl_->pushed_at.size() >= n; });
}

int WsPeer::pushing() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->pushing;
}

int WsPeer::serving_now() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->serving_now;
}

bool WsPeer::wait_for_pushing(int n, std::chrono::milliseconds bound) const {
  return impl_->runner.wait(bound, [&] { return impl_->pushing >= n; });
}

// ---------------------------------------------------------------------------------------------

struct ScriptedProxy::Impl {
  ProxyScript script;  // under runner.mutex
  Runner runner;
  std::vector<std::string> requests;
  // The client sides of the tunnels open now, touched on the proxy's thread only.
  std::vector<std::weak_ptr<tcp::socket>> tunnels;

  static asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
    char buf[8192];
    for (;;) {
      auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), kAwait);
      if (ec) break;
      auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf, n), kAwait);
      if (wec) break;
    }
    beast::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
  }

  static asio::awaitable<void> wait_forever() {
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await forever.async_wait(kAwait);
  }

  asio::awaitable<void> serve(tcp::socket client) {
    std::string request;
    auto [ec, n] =
        co_await asio::async_read_until(client, asio::dynamic_buffer(request), "\r\n\r\n", kAwait);
    if (ec) co_return;
    const std::string head = request.substr(0, n);
    ProxyScript now;
    {
      std::lock_guard lock(runner.mutex);
      requests.push_back(head);
      now = script;
    }
    runner.changed.notify_all();

    if (now.mode == ProxyScript::Mode::stall) {
      co_await wait_forever();
      co_return;
    }
    if (now.answer_delay.count() > 0) {
      asio::steady_timer late(co_await asio::this_coro::executor, now.answer_delay);
      co_await late.async_wait(kAwait);
    }
    if (now.mode == ProxyScript::Mode::reply_only) {
      co_await asio::async_write(client, asio::buffer(now.reply), kAwait);
      if (now.close_after_reply) co_return;
      co_await wait_forever();
      co_return;
    }
    // Tunnel: "CONNECT host:port HTTP/1.1".
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    const std::string authority = head.substr(first_space + 1, second_space - first_space - 1);
    const auto colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    std::string port = authority.substr(colon + 1);
    if (now.divert_port) {
      host = "127.0.0.1";
      port = std::to_string(*now.divert_port);
    } else if (const auto named = now.host_ports.find(host); named != now.host_ports.end()) {
      host = "127.0.0.1";
      port = std::to_string(named->second);
    }
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [rec, endpoints] = co_await resolver.async_resolve(host, port, kAwait);
    if (rec) co_return;
    tcp::socket upstream(co_await asio::this_coro::executor);
    auto [cec, ep] = co_await asio::async_connect(upstream, endpoints, kAwait);
    if (cec) co_return;
    auto [wec, wn] = co_await asio::async_write(client, asio::buffer(now.reply), kAwait);
    if (wec) co_return;
    auto shared_client = std::make_shared<tcp::socket>(std::move(client));
    auto shared_up = std::make_shared<tcp::socket>(std::move(upstream));
    std::erase_if(tunnels, [](const auto& t) { return t.expired(); });
    tunnels.push_back(shared_client);
    asio::co_spawn(
        runner.io,
        [shared_client, shared_up]() -> asio::awaitable<void> {
          co_await pump(*shared_up, *shared_client);
        },
        asio::detached);
    co_await pump(*shared_client, *shared_up);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto got = co_await runner.accept_own();
      if (!got) co_return;
      asio::co_spawn(runner.io, serve(std::move(*got)), asio::detached);
    }
  }
};

ScriptedProxy::ScriptedProxy(ProxyScript script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  asio::co_spawn(impl_->runner.io, impl_->accept_loop(), asio::detached);
  impl_->runner.start();
}

ScriptedProxy::~ScriptedProxy() {
  impl_->runner.stop();
}

std::uint16_t ScriptedProxy::port() const {
  return impl_->runner.port();
}

std::vector<std::string> ScriptedProxy::requests() const {
  std::lock_guard lock(impl_->runner.mutex);
  return impl_->requests;
}

bool ScriptedProxy::wait_for_requests(std::size_t n, std::chrono::milliseconds bound) const {
  return impl_->runner.wait(bound, [&] { return impl_->requests.size() >= n; });
}

void ScriptedProxy::rescript(ProxyScript script) {
  std::lock_guard lock(impl_->runner.mutex);
  impl_->script = std::move(script);
}

void ScriptedProxy::cut_tunnels() {
  asio::post(impl_->runner.io, [impl = impl_.get()] {
    for (const auto& weak : impl->tunnels) {
      if (auto socket = weak.lock()) {
        beast::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
      }
    }
    impl->tunnels.clear();
  });
}

}  // namespace velsor::peers
