#pragma once
// A set-up step (a write, a wait for the service's replies) run against a deadline.
//
// A socket operation that a deadline cancels does not throw: it completes with its own error
// ("Operation canceled"), and a race against a timer hands back whatever the operation
// completed with. For a set-up step that error is the deadline passing, so the step's caller
// must see Elapsed, never the cancellation's text.
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include <expected>
#include <optional>
#include <utility>

#include "velsor/async/common.hpp"
#include "velsor/async/time.hpp"

namespace velsor::providers {

namespace setup_detail {

// The step's outcome, or nullopt when it failed after it was cancelled.
template <class T, class E>
async::Task<std::optional<std::expected<T, E>>> unless_cancelled(
    async::Task<std::expected<T, E>> step) {
  // Named, not a temporary of the co_return: g++ 12 misreads a temporary optional there.
  std::optional<std::expected<T, E>> out;
  out.emplace(co_await std::move(step));
  if (!*out) {
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) out.reset();
  }
  co_return out;
}

}  // namespace setup_detail

// The step's own outcome, or Elapsed when `deadline` cancelled it, however the step then ended.
template <class T, class E>
async::Task<std::expected<std::expected<T, E>, async::Elapsed>> setup_step_until(
    async::Instant deadline, async::Task<std::expected<T, E>> step) {
  auto got = co_await async::timeout_at(deadline, setup_detail::unless_cancelled(std::move(step)));
  if (!got || !*got) co_return std::unexpected(async::Elapsed{});
  co_return std::move(**got);
}

template <class T, class E>
async::Task<std::expected<std::expected<T, E>, async::Elapsed>> setup_step_within(
    async::Duration limit, async::Task<std::expected<T, E>> step) {
  return setup_step_until(std::chrono::steady_clock::now() + limit, std::move(step));
}

}  // namespace velsor::providers
