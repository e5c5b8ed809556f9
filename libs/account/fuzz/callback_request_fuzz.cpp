// Any bytes, in reads of any size, as a browser's request head on the loopback listener: the
// reader never keeps more than its limit, and what it accepts is consistent: the head ends with
// the last byte received, the request line is the text before the first CR LF, within its limit
// and valid UTF-8. The request line it returns always parses without fault, and a code the parser
// hands out has the codes' form.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "callback_io.hpp"
#include "velsor/account/callback_listener.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/core/text.hpp"

namespace {

namespace asio = boost::asio;
namespace account = velsor::account;
namespace io = velsor::account::callback_io;

// Hands out the input `chunk` bytes per read at most, then the end of the stream.
struct ChunkStream {
  velsor::async::Executor ex;
  std::string_view data;
  std::size_t chunk = 1;
  std::size_t pos = 0;

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          const std::size_t n = std::min({chunk, data.size() - pos, asio::buffer_size(buffers)});
          asio::buffer_copy(buffers, asio::buffer(data.substr(pos, n)));
          pos += n;
          const boost::system::error_code ec =
              n == 0 ? asio::error::eof : boost::system::error_code{};
          asio::post(ex, [handler = std::move(handler), ec, n]() mutable { handler(ec, n); });
        },
        token);
  }
};

bool code_form(std::string_view code) {
  return code.size() == account::kCallbackCodeLength &&
         std::all_of(code.begin(), code.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

// The reader's result and how many bytes it took from the stream.
velsor::async::Task<std::pair<velsor::Result<std::string>, std::size_t>> read_head(
    std::string_view data, std::size_t chunk) {
  ChunkStream stream{co_await asio::this_coro::executor, data, chunk};
  auto reading = io::read_callback_request(stream);
  auto line = co_await std::move(reading);
  co_return std::pair(std::move(line), stream.pos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the size of the reads; the rest is what the browser sends.
  const std::size_t chunk = 1 + bytes[0] % 128 * 4;
  const std::string_view data(reinterpret_cast<const char*>(bytes + 1), size - 1);
  auto got = velsor::async::block_on(read_head(data, chunk));
  if (!got) std::abort();
  const auto& [line, taken] = *got;
  // Reading stops once the head has arrived: what came after it was never taken.
  const std::string_view received = data.substr(0, taken);
  if (taken > io::kMaxHead + io::kReadChunk) std::abort();
  if (!line) {
    if (line.error() != io::kInvalid && line.error() != io::kTooLong) std::abort();
    if ((line.error() == io::kTooLong) != (taken > io::kMaxHead)) std::abort();
    return 0;
  }
  if (taken > io::kMaxHead || !received.ends_with("\r\n\r\n")) std::abort();
  if (received.find("\r\n\r\n") + 4 != taken) std::abort();
  if (!received.starts_with(*line + "\r\n") || line->find("\r\n") != std::string::npos) {
    std::abort();
  }
  if (line->size() > io::kMaxRequestLine || !velsor::text::is_valid_utf8(*line)) std::abort();
  for (const auto flow : {account::CallbackFlow::sign_in, account::CallbackFlow::binding}) {
    auto outcome = account::parse_callback(*line, 51234, std::string(43, 'S'), flow);
    if (!outcome) continue;
    using Kind = account::CallbackOutcome::Kind;
    const bool coded = outcome->kind == Kind::handoff_code || outcome->kind == Kind::binding_code;
    if (coded != !outcome->code.empty() || (coded && !code_form(outcome->code))) std::abort();
  }
  return 0;
}
