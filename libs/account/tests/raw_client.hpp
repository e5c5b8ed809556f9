#pragma once
// A raw TCP client of the loopback callback listener, playing the browser (or a hostile local
// program) on a thread of its own.
#include <poll.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace velsor::account::testing {

namespace asio = boost::asio;

// A raw TCP client of the listener on its own thread: connects, sends `request` (with
// `byte_every` set, one byte at a time, each after at most that long without an answer) and reads
// until the listener closes. Joined by its owner.
struct RawClient {
  std::atomic<bool> connected{false};
  std::atomic<bool> done{false};
  std::atomic<bool> refused{false};  // nobody listened on the port
  std::string answer;
  std::thread thread;

  RawClient(std::uint16_t port, std::string request,
            std::optional<std::chrono::milliseconds> byte_every = std::nullopt,
            bool hang_up = false)
      : thread([this, port, request = std::move(request), byte_every, hang_up] {
          asio::io_context io;
          asio::ip::tcp::socket socket(io);
          boost::system::error_code ec;
          socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
          refused = ec.failed();
          connected = true;
          if (!ec && byte_every) {
            // The listener's answer or close ends the trickle.
            for (std::size_t i = 0; i < request.size() && !ec; ++i) {
              asio::write(socket, asio::buffer(request.data() + i, 1), ec);
              pollfd p{socket.native_handle(), POLLIN, 0};
              if (::poll(&p, 1, static_cast<int>(byte_every->count())) > 0) break;
            }
          } else if (!ec) {
            asio::write(socket, asio::buffer(request), ec);
          }
          ec = {};
          if (!hang_up) asio::read(socket, asio::dynamic_buffer(answer), ec);
          done = true;
        }) {}
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~RawClient() { join(); }
};

}  // namespace velsor::account::testing
