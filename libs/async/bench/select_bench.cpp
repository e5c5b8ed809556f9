// One round trip of a select that waits: the select parks on every arm, a peer coroutine on the
// same loop makes one arm ready, the waits of the other arms are cancelled, and the select takes
// the item. The arms that lose are what a busy select pays on every round: one losing receive,
// a receive and a deadline that lose, and the twelve arms of the engine's loop (eleven lose).
// Beside them a receive raced against a release that never comes, with unless_ready and with
// `||`: the shape of the provider session's reading, once for each frame.
#include <benchmark/benchmark.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <cstddef>

#include "velsor/async/runtime.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"

namespace velsor::async {
namespace {

using namespace std::chrono_literals;

// A deadline that never comes during a run.
constexpr auto kNever = std::chrono::hours(1);

// Answers every ping with one item on `out`, after the pinging select has parked.
Task<void> answer(chan::Receiver<int>& pings, chan::Sender<int>& out) {
  for (;;) {
    auto ping = co_await pings.recv();
    if (!ping) co_return;
    out.try_send(1);
  }
}

template <class Select>
void round_trips(benchmark::State& state, Select select_once) {
  auto outcome = block_on([](benchmark::State& state, Select select_once) -> Task<void> {
    auto [ping_tx, ping_rx] = chan::bounded<int>(1);
    auto [tx, rx] = chan::bounded<int>(1);
    const Executor ex = co_await asio::this_coro::executor;
    auto peer = spawn(ex, answer(ping_rx, tx));
    // The first round suspends once before it polls; later rounds wait right away.
    co_await yield();
    for (auto _ : state) {
      ping_tx.try_send(0);
      const std::size_t won = co_await select_once(rx);
      if (won != 0) state.SkipWithError("a losing arm won");
    }
    { auto done = std::move(ping_tx); }
    (void)co_await peer.join();
  }(state, select_once));
  if (!outcome) state.SkipWithError(outcome.error().message.c_str());
}

void SelectLosingRecv(benchmark::State& state) {
  auto [idle_tx, idle_rx] = chan::unbounded<int>();
  round_trips(state, [&](chan::Receiver<int>& rx) -> Task<std::size_t> {
    auto got = co_await select(Order::biased, recv(rx), recv(idle_rx));
    co_return got.index();
  });
}
BENCHMARK(SelectLosingRecv)->Name("Select/RoundTrip/LosingRecv");

void SelectLosingRecvAndDeadline(benchmark::State& state) {
  auto [idle_tx, idle_rx] = chan::unbounded<int>();
  round_trips(state, [&](chan::Receiver<int>& rx) -> Task<std::size_t> {
    auto got = co_await select(Order::biased, recv(rx), recv(idle_rx), after(kNever));
    co_return got.index();
  });
}
BENCHMARK(SelectLosingRecvAndDeadline)->Name("Select/RoundTrip/LosingRecvAndDeadline");

// The engine loop's shape: watches, an interval, channels, two arms switched off.
void SelectTwelveArms(benchmark::State& state) {
  auto [idle_tx, idle_rx] = chan::unbounded<int>();
  auto [watch_tx, watch_rx] = watch::channel<int>(0);
  Interval ticks(kNever, MissedTick::skip, std::chrono::steady_clock::now() + kNever);
  round_trips(state, [&](chan::Receiver<int>& rx) -> Task<std::size_t> {
    auto got = co_await select(Order::biased,
                               recv(rx),
                               changed(watch_rx),
                               changed(watch_rx),
                               changed(watch_rx),
                               tick(ticks),
                               recv(idle_rx),
                               maybe(false, recv(idle_rx)),
                               recv(idle_rx),
                               recv(idle_rx),
                               maybe(false, recv(idle_rx)),
                               recv(idle_rx),
                               recv(idle_rx));
    co_return got.index();
  });
}
BENCHMARK(SelectTwelveArms)->Name("Select/RoundTrip/TwelveArms");

// A receive raced against a release that never comes, as the provider session's reading races
// each frame's read: the release's wait loses every round, through its ready_op.
void UnlessReadyLosingRelease(benchmark::State& state) {
  auto [release_tx, release_rx] = oneshot::channel<bool>();
  round_trips(state, [&](chan::Receiver<int>& rx) -> Task<std::size_t> {
    auto got = co_await unless_ready(rx.recv(), recv(release_rx));
    co_return got.index();
  });
}
BENCHMARK(UnlessReadyLosingRelease)->Name("Select/RoundTrip/UnlessReadyLosingRelease");

// The same race as `||` with the release's ready() coroutine, which unwinds an exception each
// time it loses: what the reading paid before.
void OrReadyLosingRelease(benchmark::State& state) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto [release_tx, release_rx] = oneshot::channel<bool>();
  round_trips(state, [&](chan::Receiver<int>& rx) -> Task<std::size_t> {
    auto got = co_await (rx.recv() || release_rx.ready());
    co_return got.index();
  });
}
BENCHMARK(OrReadyLosingRelease)->Name("Select/RoundTrip/OrReadyLosingRelease");

}  // namespace
}  // namespace velsor::async
