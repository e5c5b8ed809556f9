#pragma once
// Runs a drive loop on a private event loop against the scripted provider.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <functional>

#include "scripted_provider.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/task.hpp"
#include "velsor/engine/drive.hpp"
#include "velsor/test/wait_async.hpp"

// ASSERT_* returns from the function, which a coroutine cannot: these end the coroutine instead.
#define CO_ASSERT_TRUE(c)             \
  if (!(c)) {                         \
    ADD_FAILURE() << "false: " << #c; \
    co_return;                        \
  }
#define CO_ASSERT_FALSE(c) CO_ASSERT_TRUE(!(c))
#define CO_ASSERT_EQ(a, b)               \
  if (!((a) == (b))) {                   \
    ADD_FAILURE() << #a << " != " << #b; \
    co_return;                           \
  }

namespace velsor::engine::test {

inline constexpr auto kGenerous = std::chrono::seconds(20);

// Polls `done` between turns of the event loop until it holds or the generous bound passes.
inline async::Task<bool> eventually(std::function<bool()> done) {
  return velsor::test::wait_until_async(std::move(done), kGenerous);
}

// 1600 mono samples at 16 kHz: exactly one 100 ms packet each once the format is adopted.
inline CaptureChunk tone_chunk(float value, Direction source = Direction::Speak) {
  CaptureChunk chunk;
  chunk.samples.assign(1600, value);
  chunk.channels = 1;
  chunk.source = source;
  chunk.sample_rate = 16000;
  return chunk;
}

inline std::int16_t first_sample(const providers::AudioChunk& chunk) {
  const auto& b = *chunk.pcm;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8)));
}

struct Session {
  std::shared_ptr<ProviderLog> log = std::make_shared<ProviderLog>();
  ScriptedProvider* provider = nullptr;
  std::unique_ptr<ScriptedProvider> owned = std::make_unique<ScriptedProvider>(log);
  async::watch::Sender<bool> stop;
  std::optional<async::chan::Sender<CaptureChunk>> capture;
  std::optional<CaptureReceiver> capture_rx;
  std::optional<async::chan::Receiver<provider_wire::UsageBill>> bills;
  std::optional<BillSender> bill_tx;
  // What the loop reported of its connection, in order (the loop runs on the test's thread).
  std::vector<ConnectionHealth> health;

  explicit Session(std::size_t capture_capacity = 64)
      : stop(std::move(async::watch::channel(false).first)) {
    provider = owned.get();
    auto [tx, rx] = async::chan::bounded<CaptureChunk>(capture_capacity);
    capture.emplace(std::move(tx));
    capture_rx.emplace(std::move(rx));
    auto [btx, brx] = async::chan::unbounded<provider_wire::UsageBill>();
    bills.emplace(std::move(brx));
    bill_tx.emplace(std::move(btx));
  }

  DriveInputs inputs(SessionState state, DriveTimings timings = {}) {
    auto [etx, erx] = async::chan::bounded<providers::ProviderEvent>(1);
    return DriveInputs{std::move(state),
                       providers::SessionRequest{"en", "zh", false},
                       std::move(*capture_rx),
                       std::move(erx),
                       stop.subscribe(),
                       std::move(owned),
                       std::nullopt,
                       std::nullopt,
                       timings,
                       [this](const ConnectionHealth& h) { health.push_back(h); }};
  }
  BillIdentity bill_identity() { return BillIdentity{"bill-1", *bill_tx}; }
  std::vector<provider_wire::UsageBill> take_bills() {
    std::vector<provider_wire::UsageBill> out;
    while (auto b = bills->try_recv()) out.push_back(std::move(*b));
    return out;
  }
};

// Waits until the loop reads the events of a connected provider: an event it has taken proves it.
inline async::Task<bool> connected(Session& s) {
  if (!co_await eventually([&] {
        std::lock_guard lock(s.log->mutex);
        return s.log->events.has_value();
      })) {
    co_return false;
  }
  if (!s.log->emit({providers::ProviderEvent::Ignored{}})) co_return false;
  co_return co_await eventually([&] {
    std::lock_guard lock(s.log->mutex);
    return s.log->events->len() == 0;
  });
}

inline SessionState qwen_state(bool reconnect_on_close = false) {
  return SessionState(
      Direction::Speak, provider_wire::ProviderKind::QwenLiveTranslate, true, reconnect_on_close);
}

// Runs `body` on a private single-threaded loop.
template <class F>
void run(F body) {
  auto outcome = async::block_on(body());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
}

}  // namespace velsor::engine::test
