#pragma once
// Private: reading the browser's request head and writing the answer on one accepted
// connection of the loopback sign-in listener. Templates over the stream so that tests can
// drive them through socket pairs.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "velsor/account/account_error.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/text.hpp"

namespace velsor::account::callback_io {

inline constexpr std::size_t kReadChunk = 512;
inline constexpr std::size_t kMaxHead = 16384;
inline constexpr std::size_t kMaxRequestLine = 4096;

// Reads the request head, which must end exactly with the last byte received, and returns its
// request line. A transfer encoding or a content length other than 0 is refused.
template <class Stream>
async::Task<AccountResult<std::string>> read_callback_request(Stream& stream) {
  namespace asio = boost::asio;
  std::string request;
  request.reserve(kReadChunk);
  char chunk[kReadChunk];
  for (;;) {
    auto [ec, n] =
        co_await stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) co_return fail(texts::NoticeKind::sign_in_callback_invalid);
    request.append(chunk, n);
    if (request.size() > kMaxHead) co_return fail(texts::NoticeKind::sign_in_callback_too_long);
    if (request.size() < 4) continue;
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const std::size_t line_end = request.find("\r\n");
    if (line_end > kMaxRequestLine) co_return fail(texts::NoticeKind::sign_in_callback_invalid);
    if (end + 4 != request.size()) co_return fail(texts::NoticeKind::sign_in_callback_invalid);
    const std::string_view block =
        line_end == end ? std::string_view{}
                        : std::string_view(request).substr(line_end + 2, end - line_end - 2);
    if (!text::is_valid_utf8(block)) co_return fail(texts::NoticeKind::sign_in_callback_invalid);
    std::size_t start = 0;
    while (start <= block.size() && !block.empty()) {
      const std::size_t next = std::min(block.find("\r\n", start), block.size());
      const std::string_view line = block.substr(start, next - start);
      if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        const std::string_view name = line.substr(0, colon);
        if (text::equals_ignore_ascii_case(name, "transfer-encoding")) {
          co_return fail(texts::NoticeKind::sign_in_callback_invalid);
        }
        if (text::equals_ignore_ascii_case(name, "content-length") &&
            text::trim(line.substr(colon + 1)) != "0") {
          co_return fail(texts::NoticeKind::sign_in_callback_invalid);
        }
      }
      start = next + 2;
    }
    std::string line = request.substr(0, line_end);
    if (!text::is_valid_utf8(line)) co_return fail(texts::NoticeKind::sign_in_callback_invalid);
    co_return line;
  }
}

// Writes the whole answer, then shuts the sending direction down.
template <class Stream>
async::Task<AccountResult<void>> write_callback_reply(Stream& stream, std::string reply) {
  namespace asio = boost::asio;
  auto [ec, n] =
      co_await asio::async_write(stream, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(AccountError::reason(ec.message()));
  boost::system::error_code ignored;
  stream.shutdown(Stream::shutdown_send, ignored);
  co_return AccountResult<void>{};
}

}  // namespace velsor::account::callback_io
