#pragma once
// Races an operation against a wait of the caller's choice (a hand-drivable sleep, a signal):
// the operation's result, or Elapsed when the wait ended first. The loser is cancelled and has
// unwound before the race returns. Whatever an operation hands back after it lost (many turn
// their cancellation into a failure value) is dropped. Both run on the calling task's strand.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <exception>
#include <expected>

#include "velsor/async/common.hpp"
#include "velsor/async/time.hpp"

namespace velsor::account::detail {

template <class T>
async::Task<std::expected<T, async::Elapsed>> race_wait(async::Task<T> op, async::Task<void> wait) {
  namespace asio = async::asio;
  auto ex = co_await asio::this_coro::executor;
  auto race =
      asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::deferred),
                                              asio::co_spawn(ex, std::move(wait), asio::deferred));
  auto [order, op_failure, value, wait_failure] =
      co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1 && !wait_failure) co_return std::unexpected(async::Elapsed{});
  if (op_failure) std::rethrow_exception(op_failure);
  co_return std::move(value);
}

}  // namespace velsor::account::detail
