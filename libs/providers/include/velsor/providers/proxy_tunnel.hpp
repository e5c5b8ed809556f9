#pragma once
// The HTTP CONNECT exchange over a stream already connected to the proxy. It carries Asio
// templates: include it only in the translation units that do socket work.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/proxy.hpp"

namespace velsor::providers::ws_proxy {

// Asks the proxy to join the stream to `authority` ("host:port", an IPv6 host in brackets) and
// reads its reply up to the blank line, one byte per read so that nothing of the tunnelled
// stream after it is taken. Success leaves the stream joined to the target. Runs on the
// stream's executor; the stream's own expiry (if it has one) bounds the exchange.
template <class Stream>
async::Task<Result<void, EngineError>> exchange_connect(
    Stream& stream, std::string_view authority, const std::optional<std::string>& authorization) {
  constexpr auto await = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto request = connect_request(authority, authorization);
  if (!request) co_return std::unexpected(request.error());
  auto [wec, written] =
      co_await boost::asio::async_write(stream, boost::asio::buffer(*request), await);
  (void)written;
  if (wec) {
    co_return std::unexpected(EngineError::network("HTTP proxy CONNECT failed: " + wec.message()));
  }
  std::string reply;
  reply.reserve(kReplyInitialCapacity);
  for (;;) {
    if (reply.size() >= kMaxReplyBytes) {
      co_return std::unexpected(EngineError::network("HTTP proxy response headers too large"));
    }
    char byte;
    auto [rec, n] = co_await boost::asio::async_read(stream, boost::asio::buffer(&byte, 1), await);
    if (rec == boost::asio::error::eof || (!rec && n == 0)) {
      co_return std::unexpected(
          EngineError::network("HTTP proxy CONNECT response failed: early eof"));
    }
    if (rec) {
      co_return std::unexpected(
          EngineError::network("HTTP proxy CONNECT response failed: " + rec.message()));
    }
    reply.push_back(byte);
    if (reply_complete(reply)) break;
  }
  co_return check_reply(reply);
}

}  // namespace velsor::providers::ws_proxy
