// The scriptable HTTPS service: Beast over Asio SSL with coroutines (heavy to compile).
#include "velsor/peers/https_peer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velsor::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> HttpExchange::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string HttpExchange::path() const {
  return target.substr(0, target.find('?'));
}

struct HttpsPeer::Impl {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<HttpExchange> requests;

  asio::awaitable<void> serve(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
    if (hec) co_return;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [rec, n] = co_await http::async_read(stream, buffer, req, kAwait);
    if (rec) co_return;
    HttpExchange exchange;
    exchange.method = std::string(req.method_string());
    exchange.target = std::string(req.target());
    for (const auto& field : req) {
      exchange.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    exchange.body = req.body();
    {
      std::lock_guard lock(mutex);
      requests.push_back(exchange);
    }
    changed.notify_all();
    HttpAnswer answer = handler(exchange);
    auto executor = co_await asio::this_coro::executor;
    if (answer.stall) {
      asio::steady_timer forever(executor, std::chrono::hours(1));
      co_await forever.async_wait(kAwait);
      co_return;
    }
    if (answer.delay.count() > 0) {
      asio::steady_timer wait(executor, answer.delay);
      co_await wait.async_wait(kAwait);
    }
    if (answer.drop) co_return;
    http::response<http::string_body> res;
    res.result(answer.status);
    res.version(11);
    for (const auto& [name, value] : answer.headers) res.insert(name, value);
    res.set(http::field::connection, "close");
    res.body() = std::move(answer.body);
    if (answer.chunked) {
      res.chunked(true);
    } else {
      res.prepare_payload();
      if (answer.declared_length) res.content_length(*answer.declared_length);
    }
    auto [wec, w] = co_await http::async_write(stream, res, kAwait);
    if (wec) co_return;
    co_await stream.async_shutdown(kAwait);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

HttpsPeer::HttpsPeer(std::string cert_file, std::string key_file, Handler handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls.use_certificate_chain_file(cert_file);
  impl_->tls.use_private_key_file(key_file, asio::ssl::context::pem);
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpsPeer::~HttpsPeer() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t HttpsPeer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::vector<HttpExchange> HttpsPeer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<HttpExchange> HttpsPeer::requests_for(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<HttpExchange> out;
  for (const auto& r : impl_->requests) {
    if (r.path() == path) out.push_back(r);
  }
  return out;
}

bool HttpsPeer::wait_for_requests(std::string_view path, std::size_t n,
                                  std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, bound, [&] {
    std::size_t count = 0;
    for (const auto& r : impl_->requests) count += r.path() == path ? 1 : 0;
    return count >= n;
  });
}

}  // namespace velsor::peers
