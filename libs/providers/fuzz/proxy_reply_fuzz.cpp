// libFuzzer target: the CONNECT proxy's reply as the client reads it (whether the head is
// complete, and whether it lets the tunnel open), on arbitrary bytes. Never a crash, an
// out-of-bounds read or a loop; only a status line of HTTP/1.0 or 1.1 opens the tunnel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velsor/providers/proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  (void)velsor::providers::ws_proxy::reply_complete(reply);
  if (velsor::providers::ws_proxy::check_reply(reply) &&
      !(reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "))) {
    std::abort();
  }
  return 0;
}
