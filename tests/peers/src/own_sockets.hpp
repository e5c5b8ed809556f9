#pragma once
// TCP sockets of the peers' own, which a child process does not inherit: the tests start
// children (the program, players, recorders, the audio host, other applications) while the peers
// run, and a listening socket or a connection a child holds stays open after the peer closed or
// reset it, where a server's cut reaches the client at once. Asio's own open and accept leave
// close-on-exec unset. Included by the peers' heavy translation units only.
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

namespace velsor::peers::own_sockets {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Several sockets of this process may be bound to one port: a peer that goes away keeps its
// port with a socket that does not listen, so that nothing else takes it meanwhile.
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Opens `socket` (an acceptor or a stream socket) close-on-exec from the moment it exists.
template <class Socket>
void open_own(Socket& socket) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  socket.assign(tcp::v4(), fd);
}

// A listening socket on 127.0.0.1:`port` (0: any free port) that shares its port.
inline tcp::acceptor listening_on(asio::io_context& io, std::uint16_t port) {
  tcp::acceptor acceptor(io);
  open_own(acceptor);
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.set_option(ReusePort(true));
  acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  acceptor.listen();
  // Accepted by hand after a readiness wait: an accept that finds nothing must not block.
  acceptor.native_non_blocking(true);
  return acceptor;
}

// The next connection of an acceptor made by listening_on, close-on-exec from the moment it
// exists; none once the acceptor is closed or fails.
inline asio::awaitable<std::optional<tcp::socket>> accept_own(tcp::acceptor& acceptor) {
  constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kAwait);
    if (ec) co_return std::nullopt;
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Another wait: a connection the client gave up before it was taken, or a signal.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) {
        continue;
      }
      co_return std::nullopt;
    }
    tcp::socket socket(acceptor.get_executor());
    socket.assign(tcp::v4(), fd);
    co_return socket;
  }
}

}  // namespace velsor::peers::own_sockets
