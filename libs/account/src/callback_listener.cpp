#include "velsor/account/callback_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>

#include "callback_io.hpp"
#include "velsor/async/time.hpp"

namespace velsor::account {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool is_loopback(const tcp::endpoint& peer) {
  return peer.address().is_loopback();
}

}  // namespace

std::optional<std::map<std::string, std::string>> decode_query(std::string_view query) {
  std::map<std::string, std::string> params;
  std::size_t start = 0;
  while (start < query.size()) {
    const std::size_t amp = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, amp - start);
    start = amp + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    // A repeated parameter makes the callback ambiguous.
    if (!params.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
  }
  return params;
}

struct CallbackListener::Impl {
  explicit Impl(async::Executor ex) : acceptor(ex) {}
  tcp::acceptor acceptor;
  std::optional<tcp::socket> accepted;  // the connection of the accepted callback
};

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CallbackListener::~CallbackListener() = default;

async::Task<Result<std::unique_ptr<CallbackListener>>> CallbackListener::bind() {
  auto impl = std::make_unique<Impl>(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return fail("无法接收本机登录回调");
  co_return std::make_unique<CallbackListener>(std::move(impl));
}

std::uint16_t CallbackListener::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string CallbackListener::redirect_uri() const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(kCallbackPath);
}

namespace {

// The shared outcome of the connection tasks of one wait.
struct WaitState {
  std::string expected_state;
  std::optional<std::pair<tcp::socket, std::map<std::string, std::string>>> found;
  tcp::acceptor* acceptor = nullptr;  // closed once a callback is found; cleared by the waiter
};

// The query of an acceptable callback request line, else none.
std::optional<std::map<std::string, std::string>> callback_params(std::string_view line,
                                                                  std::string_view state) {
  const std::size_t a = line.find(' ');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = line.find(' ', a + 1);
  if (b == std::string_view::npos || line.substr(0, a) != "GET" ||
      line.substr(b + 1) != "HTTP/1.1") {
    return std::nullopt;
  }
  const std::string_view target = line.substr(a + 1, b - a - 1);
  const std::size_t q = target.find('?');
  if (target.substr(0, q) != kCallbackPath) return std::nullopt;
  auto params = decode_query(q == std::string_view::npos ? "" : target.substr(q + 1));
  if (!params) return std::nullopt;
  auto it = params->find("state");
  if (it == params->end() || it->second != state) return std::nullopt;
  return params;
}

async::Task<void> serve_connection(std::shared_ptr<WaitState> wait, tcp::socket socket) {
  auto line =
      co_await async::timeout(kCallbackHeadLimit, callback_io::read_callback_request(socket));
  std::optional<std::map<std::string, std::string>> params;
  if (line && *line) params = callback_params(**line, wait->expected_state);
  if (!params) {
    (void)co_await async::timeout(
        kCallbackRefusalLimit,
        callback_io::write_callback_reply(socket, std::string(kBadRequestReply)));
    co_return;
  }
  if (wait->found) co_return;  // a second good callback: the first one stands
  wait->found.emplace(std::move(socket), std::move(*params));
  if (wait->acceptor != nullptr) {
    boost::system::error_code ignored;
    wait->acceptor->cancel(ignored);
  }
}

}  // namespace

async::Task<Result<std::map<std::string, std::string>>> CallbackListener::wait_for_callback(
    std::chrono::milliseconds limit, std::string expected_state, CallbackFlow flow) {
  auto wait = std::make_shared<WaitState>();
  wait->expected_state = std::move(expected_state);
  wait->acceptor = &impl_->acceptor;
  struct Detach {
    std::shared_ptr<WaitState> wait;
    ~Detach() { wait->acceptor = nullptr; }
  } detach{wait};

  auto accept_loop = [](std::shared_ptr<WaitState> wait,
                        tcp::acceptor& acceptor) -> async::Task<Result<void>> {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      // Cancelled: a callback was found, or the time limit ended the wait.
      if (wait->found || ec == asio::error::operation_aborted) co_return Result<void>{};
      if (ec) co_return fail("无法接收本机登录回调");
      boost::system::error_code peer_ec;
      const auto peer = socket.remote_endpoint(peer_ec);
      if (peer_ec || !is_loopback(peer)) continue;  // closed without an answer
      asio::co_spawn(
          acceptor.get_executor(), serve_connection(wait, std::move(socket)), asio::detached);
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto outcome = co_await async::timeout_at(deadline, accept_loop(wait, impl_->acceptor));
  // An accept loop that the deadline cancelled ends by itself rather than throwing; past the
  // deadline without a callback that is the wait timing out.
  const bool timed_out = !outcome || (!wait->found && std::chrono::steady_clock::now() >= deadline);
  if (timed_out) {
    co_return fail(flow == CallbackFlow::sign_in ? "登录超时，请返回 App 重新开始 Google 登录"
                                                 : "绑定超时，请返回 App 重试");
  }
  if (!*outcome) co_return fail((*outcome).error());
  if (!wait->found) co_return fail("无法接收本机登录回调");
  impl_->accepted.emplace(std::move(wait->found->first));
  co_return std::move(wait->found->second);
}

async::Task<void> CallbackListener::answer(std::string reply) {
  if (!impl_->accepted) co_return;
  (void)co_await async::timeout(
      kCallbackPageLimit, callback_io::write_callback_reply(*impl_->accepted, std::move(reply)));
  impl_->accepted.reset();
}

}  // namespace velsor::account
