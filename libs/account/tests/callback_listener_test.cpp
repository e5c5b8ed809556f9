#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "callback_io.hpp"
#include "velsor/account/callback_listener.hpp"
#include "velsor/async/runtime.hpp"

namespace velsor::account {
namespace {

namespace asio = boost::asio;
using local_socket = asio::local::stream_protocol::socket;
using namespace std::chrono_literals;

// A stream that hands the reader one byte per read.
struct OneByteAtATime {
  local_socket& socket;
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket.async_read_some(
        asio::buffer(buffers.data(), std::min<std::size_t>(1, buffers.size())),
        std::forward<Token>(token));
  }
};

// Feeds `input` (then closes the sending side) and reads it back with the head reader.
std::string read_head(const std::string& input, bool byte_by_byte) {
  asio::io_context io;  // the writer's, used with blocking calls only
  local_socket writer(io);
  std::thread feed;
  auto got = async::block_on([&]() -> async::Task<Result<std::string>> {
    local_socket reader(co_await async::asio::this_coro::executor);
    asio::local::connect_pair(reader, writer);
    feed = std::thread([&] {
      boost::system::error_code ec;
      asio::write(writer, asio::buffer(input), ec);
      writer.shutdown(local_socket::shutdown_send, ec);
    });
    if (byte_by_byte) {
      OneByteAtATime slow{reader};
      co_return co_await callback_io::read_callback_request(slow);
    }
    co_return co_await callback_io::read_callback_request(reader);
  }());
  feed.join();
  return *got ? **got : (*got).error();
}

TEST(CallbackHead, ReaderTable) {
  const std::string line = "GET /velsor/callback?state=s HTTP/1.1";
  const std::string invalid(callback_io::kInvalid);
  struct Case {
    std::string input, result;
  };
  const std::vector<Case> cases = {
      {line + "\r\nHost: 127.0.0.1\r\n\r\n", line},
      {line + "\r\n\r\n", line},
      {line + "\r\ncOnTeNt-LeNgTh:  0 \r\n\r\n", line},
      {line + "\r\nContent-Length: 5\r\n\r\n", invalid},
      {line + "\r\nContent-Length: 00\r\n\r\n", invalid},
      {line + "\r\nTRANSFER-encoding: identity\r\n\r\n", invalid},
      {line + "\r\nContent-Length : 5\r\n\r\n", line},
      {line + "\r\nHost: x\r\n\r\nX", invalid},
      {line + "\r\nX-Bad: \xff\xfe\r\n\r\n", invalid},
      {line + "\r\nHost: x\r\n", invalid},  // closed before the blank line
      {"GET /" + std::string(4096 - 14, 'a') + " HTTP/1.1\r\n\r\n",
       "GET /" + std::string(4096 - 14, 'a') + " HTTP/1.1"},
      {"GET /" + std::string(4097 - 14, 'a') + " HTTP/1.1\r\n\r\n", invalid},
      {std::string(16385, 'a'), std::string(callback_io::kTooLong)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_head(c.input, false), c.result) << c.input.substr(0, 80);
  }
  // One byte per read: the search starts again from the first byte after every read.
  for (const auto& c : {cases[0], cases[3], cases[9], cases[12]}) {
    EXPECT_EQ(read_head(c.input, true), c.result) << c.input.substr(0, 80);
  }
}

TEST(CallbackHead, ReplyIsWrittenWholeThenTheSendingSideCloses) {
  asio::io_context io;
  local_socket b(io);
  const std::string reply(300, 'r');
  auto written = async::block_on([&]() -> async::Task<Result<void>> {
    local_socket a(co_await async::asio::this_coro::executor);
    asio::local::connect_pair(a, b);
    co_return co_await callback_io::write_callback_reply(a, reply);
  }());
  ASSERT_TRUE(written && *written);
  std::string received;
  boost::system::error_code ec;
  asio::read(b, asio::dynamic_buffer(received), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(received, reply);
}

// A raw TCP client of the listener on its own thread: sends `request` and reads until the
// listener closes. Joined by its owner after the listener's event loop has ended.
struct RawClient {
  std::atomic<bool> done{false};
  std::string answer;
  std::thread thread;

  RawClient(std::uint16_t port, std::string request)
      : thread([this, port, request = std::move(request)] {
          asio::io_context io;
          asio::ip::tcp::socket socket(io);
          boost::system::error_code ec;
          socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
          if (!ec) asio::write(socket, asio::buffer(request), ec);
          if (!ec) asio::read(socket, asio::dynamic_buffer(answer), ec);
          done = true;
        }) {}
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~RawClient() { join(); }
};

async::Task<bool> all_done(const std::vector<std::unique_ptr<RawClient>>& clients) {
  for (int i = 0; i < 4000; ++i) {
    bool done = true;
    for (const auto& c : clients) done = done && c->done;
    if (done) co_return true;
    co_await async::sleep_for(5ms);
  }
  co_return false;
}

TEST(CallbackListener, OnlyTheExpectedPathAndStateAreAccepted) {
  std::unique_ptr<RawClient> stalled, good;
  std::vector<std::unique_ptr<RawClient>> refused;
  auto outcome = async::block_on([&]() -> async::Task<Result<std::map<std::string, std::string>>> {
    auto listener = std::move(*co_await CallbackListener::bind());
    EXPECT_EQ(listener->redirect_uri(),
              "http://127.0.0.1:" + std::to_string(listener->port()) + "/velsor/callback");
    const auto port = listener->port();
    auto waiting = async::spawn(co_await async::asio::this_coro::executor,
                                listener->wait_for_callback(30s, "s1", CallbackFlow::sign_in));
    // A client that never finishes its head must not hold up the others.
    stalled = std::make_unique<RawClient>(port, "GET /velsor/callback?sta");
    for (std::string bad : {std::string("garbage\r\n\r\n"),
                            std::string("GET /velsor/callback?state=wrong&code=c HTTP/1.1\r\n\r\n"),
                            std::string("GET /velsor/callback?code=c HTTP/1.1\r\n\r\n"),
                            std::string("GET /other?state=s1 HTTP/1.1\r\n\r\n"),
                            std::string("POST /velsor/callback?state=s1 HTTP/1.1\r\n\r\n"),
                            std::string("GET /velsor/callback?state=s1&state=s1 HTTP/1.1\r\n\r\n"),
                            std::string(20000, 'x')}) {
      refused.push_back(std::make_unique<RawClient>(port, bad));
    }
    EXPECT_TRUE(co_await all_done(refused));
    good = std::make_unique<RawClient>(
        port, "GET /velsor/callback?state=s1&code=a%2Bb+c HTTP/1.1\r\nHost: x\r\n\r\n");
    auto params = co_await waiting.join();
    co_await listener->answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    co_return params ? std::move(*params) : fail("join failed");
  }());
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->at("code"), "a+b c");
  good->join();
  EXPECT_EQ(good->answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  for (const auto& c : refused) EXPECT_EQ(c->answer, kBadRequestReply);
}

TEST(CallbackListener, TimeLimitEndsTheWait) {
  auto outcome = async::block_on([]() -> async::Task<std::string> {
    auto listener = std::move(*co_await CallbackListener::bind());
    auto got = co_await listener->wait_for_callback(50ms, "s", CallbackFlow::binding);
    co_return got ? "ok" : got.error();
  }());
  EXPECT_EQ(*outcome, "绑定超时，请返回 App 重试");
}

}  // namespace
}  // namespace velsor::account
