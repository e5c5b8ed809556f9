// How long the browser's real callback waits for its answer while other local programs hold
// connections to the sign-in listener: idle connections, a 1 MiB head and clients that trickle
// their head a byte at a time. Timed from the callback's connect to the last byte of the page.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.hpp"
#include "velsor/account/callback_listener.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/core/oneshot.hpp"

namespace velsor::account {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kTrickling = 4;
constexpr std::chrono::milliseconds kTrickleEvery{500};
const std::string kState(43, 'S');
const std::string kCallback = "GET /velsor/callback?state=" + kState +
                              "&handoff_code=" + std::string(43, 'C') + " HTTP/1.1\r\n\r\n";
constexpr CallbackPage kPage = CallbackPage::signed_in;

void BM_CallbackBesideIdleConnections(benchmark::State& state) {
  const auto idle_count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto [port_tx, port_rx] = oneshot::channel<std::uint16_t>();
    // The flow's own loop: binds, waits and answers with the page.
    std::thread flow([&port_tx] {
      (void)async::block_on([&]() -> async::Task<void> {
        auto listener = std::move(*co_await CallbackListener::bind());
        (void)port_tx.send(listener->port());
        auto got = co_await listener->wait_for_callback(60s, kState, CallbackFlow::sign_in);
        if (got) co_await listener->send_callback_page(kPage);
      }());
    });
    const std::uint16_t port = *port_rx.recv();
    std::vector<std::unique_ptr<testing::RawClient>> hostile;
    hostile.push_back(std::make_unique<testing::RawClient>(port, std::string(1 << 20, 'a')));
    for (int i = 0; i < kTrickling; ++i) {
      hostile.push_back(std::make_unique<testing::RawClient>(port, kCallback, kTrickleEvery));
    }
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> idle;
    for (std::size_t i = 0; i < idle_count; ++i) {
      idle.emplace_back(io).connect({asio::ip::make_address("127.0.0.1"), port});
    }
    const auto from = std::chrono::steady_clock::now();
    testing::RawClient good(port, kCallback);
    good.join();
    const auto took = std::chrono::steady_clock::now() - from;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    if (good.answer != callback_page_reply(kPage)) state.SkipWithError("no page");
    flow.join();
    idle.clear();
    hostile.clear();
  }
}
BENCHMARK(BM_CallbackBesideIdleConnections)
    ->Arg(0)
    ->Arg(8)
    ->Arg(64)
    ->Arg(260)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace velsor::account
