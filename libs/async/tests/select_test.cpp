// Select: readiness first, then take in the chosen order; nothing lost.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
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
using velsor::async::testing::Cleanup;
using velsor::async::testing::run;

// Every exception thrown in this process is counted on its way out (the count is what the
// losing arms of a select must not add to).
namespace {
std::atomic<int> exceptions_thrown{0};
}  // namespace

extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept {
  using Allocate = void* (*)(std::size_t);
  static const auto real = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  exceptions_thrown.fetch_add(1, std::memory_order_relaxed);
  return real(size);
}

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
    for (int i = 0; i < kEach; ++i) {
      ASSERT_EQ(velsor::async::testing::send_from_thread(tx, i), SendStatus::sent);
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

// The waits of a select's losing arms end without an exception, whatever kind the arms are: on
// every round a select cancels all its arms but one, and unwinding is costly.
TEST(Select, LosingArmsEndWithoutAnException) {
  auto [tx, rx] = chan::bounded<int>(1);
  auto [idle_tx, idle_rx] = chan::bounded<std::string>(1);
  idle_tx.try_send("full");
  auto [otx, orx] = oneshot::channel<int>();
  auto [wtx, wrx] = watch::channel<int>(0);
  Interval ticks(1h, MissedTick::skip, std::chrono::steady_clock::now() + 1h);
  std::string unsent = "waits for room";
  // Counted inside the coroutine: the test's own deadline around it ends by an exception.
  int thrown = -1;
  run([](chan::Sender<int>& tx,
         chan::Receiver<int>& rx,
         chan::Sender<std::string>& idle_tx,
         oneshot::Receiver<int>& orx,
         watch::Receiver<int>& wrx,
         Interval& ticks,
         std::string& unsent,
         int& thrown) -> Task<void> {
    constexpr int kRounds = 20;
    auto ex = co_await boost::asio::this_coro::executor;
    // Suspended once, so that each select below polls at once and then waits.
    co_await yield();
    const int before = exceptions_thrown.load();
    for (int round = 0; round < kRounds; ++round) {
      // Sent once the select below waits on every arm.
      boost::asio::post(ex, [&tx, round] { tx.try_send(round); });
      auto got = co_await select(Order::biased,
                                 changed(wrx),
                                 recv(orx),
                                 send(idle_tx, unsent),
                                 tick(ticks),
                                 maybe(false, recv(rx)),
                                 after(1h),
                                 recv(rx));
      EXPECT_EQ(got.index(), 6u);
      EXPECT_EQ(std::get<6>(got), std::optional<int>(round));
    }
    thrown = exceptions_thrown.load() - before;
  }(tx, rx, idle_tx, orx, wrx, ticks, unsent, thrown));
  EXPECT_EQ(thrown, 0);
  // What lost is untouched.
  EXPECT_EQ(unsent, "waits for room");
  EXPECT_EQ(orx.try_recv(), std::unexpected(chan::RecvError::empty));
  EXPECT_EQ(wrx.has_changed(), false);
}

// A read raced against a rarely ready arm, as a reading loop does on every frame: the arm's wait
// that loses ends without an exception, however many rounds it loses.
TEST(Select, UnlessReadyLosingWaitEndsWithoutAnException) {
  auto [tx, rx] = chan::bounded<int>(1);
  auto [release_tx, release_rx] = oneshot::channel<bool>();
  int thrown = -1;
  run([](chan::Sender<int>& tx,
         chan::Receiver<int>& rx,
         oneshot::Receiver<bool>& release_rx,
         int& thrown) -> Task<void> {
    constexpr int kRounds = 50;
    auto ex = co_await boost::asio::this_coro::executor;
    co_await yield();
    const int before = exceptions_thrown.load();
    for (int round = 0; round < kRounds; ++round) {
      // Sent once both sides of the race are waiting.
      boost::asio::post(ex, [&tx, round] { tx.try_send(round); });
      auto got = co_await unless_ready(rx.recv(), recv(release_rx));
      EXPECT_EQ(got.index(), 0u);
      EXPECT_EQ(std::get<0>(got), std::optional<int>(round));
    }
    thrown = exceptions_thrown.load() - before;
  }(tx, rx, release_rx, thrown));
  EXPECT_EQ(thrown, 0);
  EXPECT_EQ(release_rx.try_recv(), std::unexpected(chan::RecvError::empty));
}

namespace {

// An operation that completes although it was cancelled, as a socket read whose frame had already
// arrived when the race was decided against it: it yields twice, so that the arm's wait, ready
// at once, ends first.
Task<std::optional<int>> finishes_anyway(bool& unwound) {
  Cleanup done{&unwound};
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  co_await yield();
  co_await yield();
  co_return 7;
}

Task<std::optional<int>> waits_for(chan::Receiver<int>& rx, bool& unwound) {
  Cleanup done{&unwound};
  co_return co_await rx.recv();
}

// Longer than the abort below by far, shorter than the test's own deadline.
constexpr auto kOperationsOwnEnd = 5s;
constexpr auto kAbortAfter = 10ms;

}  // namespace

// The arm ready first ends the race at once: the operation is cancelled and has unwound, and
// the arm's value is still there. An operation that had completed all the same keeps its result
// even though the arm won, so nothing it took is lost.
TEST(Select, UnlessReadyEndsTheOperationOnceTheArmIsReady) {
  enum class Op { waits_for_an_empty_channel, had_already_finished };
  struct Case {
    const char* name;
    Op op;
    std::variant<std::optional<int>, std::monostate> expected;
  };
  for (const Case& c :
       {Case{"arm ready, nothing to read", Op::waits_for_an_empty_channel, std::monostate{}},
        Case{"arm ready first, the operation finished all the same",
             Op::had_already_finished,
             std::optional<int>(7)}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = chan::bounded<int>(1);
    auto [release_tx, release_rx] = oneshot::channel<bool>();
    bool unwound = false;
    auto op = c.op == Op::had_already_finished ? finishes_anyway(unwound) : waits_for(rx, unwound);
    if (c.op == Op::had_already_finished) (void)release_tx.send(true);
    const auto got = run([](Task<std::optional<int>> op,
                            oneshot::Sender<bool>& release_tx,
                            oneshot::Receiver<bool>& release_rx)
                             -> Task<std::variant<std::optional<int>, std::monostate>> {
      auto ex = co_await boost::asio::this_coro::executor;
      // Sent once the race waits, unless sent before.
      boost::asio::post(ex, [&release_tx] { (void)release_tx.send(true); });
      co_return co_await unless_ready(std::move(op), recv(release_rx));
    }(std::move(op), release_tx, release_rx));
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(unwound);
    EXPECT_EQ(release_rx.try_recv(), (std::expected<bool, chan::RecvError>(true)));
  }
}

// Neither a failing operation nor an abort of the caller waits for an arm that never becomes
// ready: the failure is rethrown at once, and the abort ends the operation where it waits.
TEST(Select, UnlessReadyDoesNotWaitForTheArmOnceTheOperationFailsOrIsAborted) {
  enum class End { fails, aborted };
  for (const End end : {End::fails, End::aborted}) {
    SCOPED_TRACE(end == End::fails ? "the operation fails" : "the caller aborts");
    auto [never_tx, never_rx] = oneshot::channel<bool>();
    bool unwound = false;
    bool finished = false;
    auto op = [](End end, bool& unwound, bool& finished) -> Task<int> {
      Cleanup done{&unwound};
      if (end == End::fails) throw std::runtime_error("read failed");
      co_await sleep_for(kOperationsOwnEnd);
      finished = true;
      co_return 1;
    }(end, unwound, finished);
    const std::string outcome =
        run([](End end, Task<int> op, oneshot::Receiver<bool>& never_rx) -> Task<std::string> {
          try {
            auto race = unless_ready(std::move(op), recv(never_rx));
            if (end == End::fails) {
              (void)co_await std::move(race);
              co_return "returned";
            }
            auto raced = co_await timeout(kAbortAfter, std::move(race));
            co_return raced ? "returned" : "aborted";
          } catch (const std::runtime_error& error) {
            co_return std::string("threw ") + error.what();
          }
        }(end, std::move(op), never_rx));
    EXPECT_EQ(outcome, end == End::fails ? "threw read failed" : "aborted");
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(finished);
    EXPECT_EQ(never_rx.try_recv(), std::unexpected(chan::RecvError::empty));
  }
}

namespace {

// An arm of the caller's own with only a ready() coroutine: a receive of ints that fails its
// wait with `failure` when one is set.
struct PlainArm {
  using Output = int;
  chan::Receiver<int>* rx;
  bool* unwound;
  const char* failure = nullptr;
  std::optional<int> poll() {
    auto got = rx->try_recv();
    if (!got) return std::nullopt;
    return *got;
  }
  Task<void> ready() {
    *unwound = false;
    Cleanup done{unwound};
    if (failure != nullptr) throw std::runtime_error(failure);
    co_await rx->ready();
  }
};

enum class Plain { wins, loses, fails_while_another_wins, fails_alone };

}  // namespace

// Arms without ready_op wait through their ready() coroutine: it wins, loses (and has unwound by
// the time the select returns), or fails; a failed wait leaves the others waiting, and only when
// every wait failed does the select report the failure.
TEST(Select, ArmWithOnlyAReadyCoroutine) {
  for (auto how :
       {Plain::wins, Plain::loses, Plain::fails_while_another_wins, Plain::fails_alone}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto [plain_tx, plain_rx] = chan::bounded<int>(1);
    auto [other_tx, other_rx] = chan::bounded<int>(1);
    bool unwound = true;
    const char* failure =
        how == Plain::fails_while_another_wins || how == Plain::fails_alone ? "broken" : nullptr;
    auto outcome = run([](Plain how,
                          PlainArm arm,
                          chan::Sender<int>& plain_tx,
                          chan::Sender<int>& other_tx,
                          chan::Receiver<int>& other_rx) -> Task<std::string> {
      auto ex = co_await boost::asio::this_coro::executor;
      // Suspended once, so that the select below polls at once and then waits.
      co_await yield();
      auto& feed = how == Plain::wins ? plain_tx : other_tx;
      // Fed two turns on: after the arm's ready() has begun (and failed, when it fails), while the
      // other arm waits.
      boost::asio::post(ex, [&feed, ex] { boost::asio::post(ex, [&feed] { feed.try_send(5); }); });
      try {
        if (how == Plain::fails_alone) {
          (void)co_await select(Order::biased, arm);
          co_return "returned";
        }
        auto got = co_await select(Order::biased, arm, recv(other_rx));
        co_return got.index() == 0 ? "plain " + std::to_string(std::get<0>(got))
                                   : "other " + std::to_string(*std::get<1>(got));
      } catch (const std::runtime_error& error) {
        co_return std::string("threw ") + error.what();
      }
    }(how, PlainArm{&plain_rx, &unwound, failure}, plain_tx, other_tx, other_rx));
    const char* expected = how == Plain::wins          ? "plain 5"
                           : how == Plain::fails_alone ? "threw broken"
                                                       : "other 5";
    EXPECT_EQ(outcome, expected);
    EXPECT_TRUE(unwound) << "the arm's wait has ended when the select returns";
    EXPECT_EQ(plain_rx.try_recv(), std::unexpected(chan::RecvError::empty));
  }
}
