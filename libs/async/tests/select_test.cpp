// Select: readiness first, then take in the chosen order; nothing lost.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

using namespace std::chrono_literals;
using namespace velsor::async;
using chan::SendStatus;
using velsor::async::testing::run;

TEST(Select, BiasedTakesFromTheFirstReadyArmAndLosesNothing) {
  constexpr int kEach = 500;
  auto [tx_a, rx_a] = chan::bounded<int>(kEach);
  auto [tx_b, rx_b] = chan::bounded<int>(kEach);
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(tx_a.try_send(i), SendStatus::sent);
    ASSERT_EQ(tx_b.try_send(i), SendStatus::sent);
  }
  { auto a = std::move(tx_a), b = std::move(tx_b); }
  auto order = run(
      [](chan::Receiver<int>& a, chan::Receiver<int>& b) -> Task<std::vector<std::pair<int, int>>> {
        std::vector<std::pair<int, int>> got;
        bool a_open = true, b_open = true;
        while (a_open || b_open) {
          auto r = co_await select(Order::biased, recv(a), recv(b));
          const int arm = static_cast<int>(r.index());
          auto& item = arm == 0 ? std::get<0>(r) : std::get<1>(r);
          if (!item) {
            (arm == 0 ? a_open : b_open) = false;
            // A closed arm stays ready; once one is closed, drain the other directly.
            auto& other = arm == 0 ? b : a;
            while (auto rest = co_await other.recv()) got.emplace_back(1 - arm, *rest);
            break;
          }
          got.emplace_back(arm, *item);
        }
        co_return got;
      }(rx_a, rx_b));
  ASSERT_EQ(order.size(), 2u * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(order[i], std::make_pair(0, i)) << "the first arm wins while it is ready";
    EXPECT_EQ(order[kEach + i], std::make_pair(1, i));
  }
}

TEST(Select, RandomStartServesBothReadyArmsAndLosesNothing) {
  constexpr int kRounds = 2000;
  auto [tx_a, rx_a] = chan::unbounded<int>();
  auto [tx_b, rx_b] = chan::unbounded<int>();
  for (int i = 0; i < kRounds; ++i) {
    tx_a.try_send(i);
    tx_b.try_send(i);
  }
  auto counts = run([](chan::Receiver<int>& a, chan::Receiver<int>& b) -> Task<std::vector<int>> {
    std::vector<int> next(2, 0);
    for (int round = 0; round < kRounds; ++round) {
      auto r = co_await select(Order::random, recv(a), recv(b));
      const std::size_t arm = r.index();
      const auto& item = arm == 0 ? std::get<0>(r) : std::get<1>(r);
      EXPECT_EQ(item, std::optional<int>(next[arm]++));
    }
    co_return next;
  }(rx_a, rx_b));
  EXPECT_EQ(counts[0] + counts[1], kRounds);
  // A fair coin over 2000 rounds stays far inside these bounds.
  EXPECT_GT(counts[0], kRounds / 4);
  EXPECT_GT(counts[1], kRounds / 4);
  // What was not taken is still queued, in order.
  EXPECT_EQ(rx_a.len() + rx_b.len(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(rx_a.try_recv(), counts[0]);
  EXPECT_EQ(rx_b.try_recv(), counts[1]);
}

TEST(Select, WaitingSelectWithProducersOnThreadsLosesNothing) {
  constexpr int kEach = 3000;
  auto [tx_a, rx_a] = chan::bounded<int>(4);
  auto [tx_b, rx_b] = chan::bounded<int>(4);
  auto produce = [](chan::Sender<int> tx) {
    for (int i = 0; i < kEach;) {
      if (tx.try_send(i) == SendStatus::sent)
        ++i;
      else
        std::this_thread::yield();
    }
  };
  std::thread pa(produce, std::move(tx_a));
  std::thread pb(produce, std::move(tx_b));
  auto next = run([](chan::Receiver<int>& a, chan::Receiver<int>& b) -> Task<std::vector<int>> {
    std::vector<int> next(2, 0);
    std::vector<bool> open(2, true);
    while (open[0] || open[1]) {
      // Closed arms are left out by racing only the open ones.
      std::size_t arm = 0;
      std::optional<int> item;
      if (open[0] && open[1]) {
        auto r = co_await select(Order::random, recv(a), recv(b));
        arm = r.index();
        item = arm == 0 ? std::get<0>(r) : std::get<1>(r);
      } else {
        arm = open[0] ? 0 : 1;
        item = co_await (arm == 0 ? a : b).recv();
      }
      if (!item) {
        open[arm] = false;
        continue;
      }
      EXPECT_EQ(*item, next[arm]++);
    }
    co_return next;
  }(rx_a, rx_b));
  pa.join();
  pb.join();
  EXPECT_EQ(next, (std::vector<int>{kEach, kEach}));
}

TEST(Select, OtherArmKinds) {
  run([]() -> Task<void> {
    // A deadline already passed is ready at once; one in the future loses to a ready channel.
    auto [tx, rx] = chan::unbounded<int>();
    tx.try_send(9);
    auto first =
        co_await select(Order::biased, at(std::chrono::steady_clock::now() + 1h), recv(rx));
    EXPECT_EQ(first.index(), 1u);
    auto second = co_await select(Order::biased, recv(rx), after(1ms));
    EXPECT_EQ(second.index(), 1u);

    // A oneshot answered, a oneshot abandoned.
    auto [otx, orx] = oneshot::channel<std::string>();
    otx.send("yes");
    auto third = co_await select(Order::biased, after(1h), recv(orx));
    EXPECT_EQ(std::get<1>(third), "yes");
    auto [otx2, orx2] = oneshot::channel<std::string>();
    { auto gone = std::move(otx2); }
    auto fourth = co_await select(Order::biased, after(1h), recv(orx2));
    EXPECT_EQ(std::get<1>(fourth), std::unexpected(chan::RecvError::closed));

    // A watch change is marked seen by the select; then the sender goes.
    auto [wtx, wrx] = watch::channel<int>(0);
    wtx.send(1);
    auto fifth = co_await select(Order::biased, changed(wrx), after(1h));
    EXPECT_EQ(fifth.index(), 0u);
    EXPECT_EQ(wrx.has_changed(), false);
    { auto gone = std::move(wtx); }
    auto sixth = co_await select(Order::biased, changed(wrx), after(1h));
    EXPECT_EQ(std::get<0>(sixth), std::unexpected(chan::RecvError::closed));

    // Interval ticks through select.
    Interval ticks(1ms, MissedTick::skip);
    auto t1 = co_await select(Order::biased, tick(ticks), after(1h));
    auto t2 = co_await select(Order::biased, tick(ticks), after(1h));
    EXPECT_EQ(t1.index(), 0u);
    EXPECT_EQ(t2.index(), 0u);
    EXPECT_LT(std::get<0>(t1), std::get<0>(t2));
  }());
}

TEST(Select, SendArmKeepsTheValueWhenAnotherArmWins) {
  auto [tx, rx] = chan::bounded<std::string>(1);
  auto [stop_tx, stop_rx] = watch::channel<bool>(false);
  run([](chan::Sender<std::string>& tx,
         chan::Receiver<std::string>& rx,
         watch::Sender<bool>& stop_tx,
         watch::Receiver<bool>& stop_rx) -> Task<void> {
    std::string frame = "first";
    auto sent = co_await select(Order::biased, changed(stop_rx), send(tx, frame));
    EXPECT_EQ(std::get<1>(sent), SendStatus::sent);

    // The queue is full: the send waits, and a stop wins while it waits.
    frame = "second";
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(
        ex,
        [](watch::Sender<bool>& stop) -> Task<void> {
          co_await yield();
          stop.send(true);
        }(stop_tx),
        boost::asio::detached);
    auto stopped = co_await select(Order::biased, changed(stop_rx), send(tx, frame));
    EXPECT_EQ(stopped.index(), 0u);
    EXPECT_EQ(frame, "second") << "not sent, still the caller's";

    // Room appears while the send waits.
    auto drain = spawn(ex, [](chan::Receiver<std::string>& rx) -> Task<std::optional<std::string>> {
      co_await yield();
      co_return co_await rx.recv();
    }(rx));
    auto later = co_await select(Order::biased, changed(stop_rx), send(tx, frame));
    EXPECT_EQ(std::get<1>(later), SendStatus::sent);
    auto drained = co_await drain.join();
    EXPECT_TRUE(drained.has_value() && *drained == std::optional<std::string>("first"));
    EXPECT_EQ(rx.try_recv(), "second");
  }(tx, rx, stop_tx, stop_rx));
}
