// Async channels, oneshot and watch.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "support.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/oneshot.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/watch.hpp"

using namespace std::chrono_literals;
using namespace velsor::async;
using chan::RecvError;
using chan::SendStatus;
using velsor::async::testing::run;

namespace {

// The ways lose_a_receive() can cancel a waiting receive; the channel must come out of each one in
// the same state.
enum class Loss { select, race, deadline, abort };

// A receive that waits on an empty channel and is then cancelled in one of the ways a receive
// can lose.
Task<void> lose_a_receive(Loss how, chan::Receiver<int>& rx) {
  using namespace boost::asio::experimental::awaitable_operators;
  switch (how) {
    case Loss::select: {
      // Nothing is ever sent during this helper, so the timer, arm 1, has to win even though the
      // biased order looks at the receive first.
      auto got = co_await select(Order::biased, recv(rx), after(5ms));
      EXPECT_EQ(got.index(), 1u);
      break;
    }
    case Loss::race: {
      auto got = co_await (rx.recv() || sleep_for(5ms));
      EXPECT_EQ(got.index(), 1u);
      break;
    }
    case Loss::deadline: {
      // timeout() returns only after the losing receive has unwound, so rx is free again for the
      // caller.
      auto got = co_await timeout(5ms, rx.recv());
      EXPECT_FALSE(got.has_value());
      break;
    }
    case Loss::abort: {
      auto task = spawn(co_await boost::asio::this_coro::executor,
                        [](chan::Receiver<int>& r) -> Task<void> { (void)co_await r.recv(); }(rx));
      // Gives the spawned task time to reach its wait, so that the abort interrupts a suspended
      // receive and not a task that has yet to start.
      co_await sleep_for(5ms);
      task.abort();
      auto joined = co_await task.join();
      // Cancelled, not panicked: abort() set the request flag before the receive was interrupted.
      EXPECT_TRUE(!joined && joined.error().is_cancelled());
      break;
    }
  }
}

}  // namespace

TEST(AsyncChannel, ReceiveThatLosesLeavesTheChannelFullyUsable) {
  for (Loss how : {Loss::select, Loss::race, Loss::deadline, Loss::abort}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto [tx, rx] = chan::bounded<int>(1);
    // The channel ends are passed as parameters because a coroutine's frame stores its parameters,
    // while lambda captures stay behind in the closure object.
    run([](Loss how, chan::Sender<int>& tx, chan::Receiver<int>& rx) -> Task<void> {
      co_await lose_a_receive(how, rx);
      EXPECT_EQ(tx.try_send(1), SendStatus::sent);
      // With a capacity of 1, the first send fills the queue and this one must be refused; a
      // cancelled receive may neither take the item nor change the room available.
      EXPECT_EQ(tx.try_send(2), SendStatus::full);
      EXPECT_EQ(co_await rx.recv(), std::optional<int>(1));
      // And again after a second loss, now with the item sent while the receive waits.
      co_await lose_a_receive(how, rx);
      EXPECT_EQ(tx.try_send(3), SendStatus::sent);
      // The timer arm bounds the wait: a lost item then shows up as index 1 instead of hanging the
      // test.
      auto got = co_await select(Order::biased, recv(rx), after(velsor::async::testing::kGenerous));
      EXPECT_EQ(got.index(), 0u);
      EXPECT_EQ(std::get<0>(got), std::optional<int>(3));
    }(how, tx, rx));
  }
}

TEST(AsyncChannel, ClosesOnlyAfterLastSenderGoneAndQueueDrained) {
  auto [tx, rx] = chan::unbounded<std::string>();
  // Takes the sender by value, so that no live sender stays behind in the test body to keep the
  // channel open.
  run([](chan::Sender<std::string> tx, chan::Receiver<std::string>& rx) -> Task<void> {
    auto copy = tx;
    EXPECT_EQ(tx.try_send("a"), SendStatus::sent);
    EXPECT_EQ(copy.try_send("b"), SendStatus::sent);
    // The senders leave from another thread while the receiver drains.
    std::thread leaver([tx = std::move(tx), copy = std::move(copy)]() mutable {
      // Moving the senders into locals destroys them when the thread's function returns, whatever
      // becomes of the closure.
      auto a = std::move(tx);
      auto b = std::move(copy);
    });
    EXPECT_EQ(co_await rx.recv(), std::optional<std::string>("a"));
    EXPECT_EQ(co_await rx.recv(), std::optional<std::string>("b"));
    // Waits here if the other thread still holds a sender; the end is reported only once both are
    // gone and "a" and "b" have been taken.
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
    EXPECT_TRUE(rx.is_closed());
    EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::closed));
    leaver.join();
  }(std::move(tx), rx));
}

TEST(AsyncChannel, TrySendTellsFullFromClosed) {
  auto [tx, rx] = chan::bounded<int>(2);
  EXPECT_EQ(tx.try_send(1), SendStatus::sent);
  EXPECT_EQ(tx.try_send(2), SendStatus::sent);
  EXPECT_EQ(tx.try_send(3), SendStatus::full);
  EXPECT_EQ(tx.len(), 2u);
  { auto gone = std::move(rx); }
  // The same call that was just refused as full now reports closed, although two items were queued
  // when the receiver went.
  EXPECT_EQ(tx.try_send(3), SendStatus::closed);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.len(), 0u) << "queued items went with the receiver";
}

TEST(AsyncChannel, SendWaitsForRoomAndNoticesClosure) {
  auto [tx, rx] = chan::bounded<int>(1);
  // Owns the receiver, so that it can later be handed to another thread and destroyed there.
  run([](chan::Sender<int>& tx, chan::Receiver<int> rx) -> Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    EXPECT_EQ(tx.try_send(1), SendStatus::sent);
    auto blocked = spawn(ex, tx.send(2));
    // Lets the spawned send run up to its wait for room before its state is checked.
    co_await yield();
    EXPECT_FALSE(blocked.is_finished()) << "no room yet";
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(1));
    // Equal to true only if the task ended without a JoinError and the send itself returned true.
    EXPECT_EQ(co_await blocked.join(), true);
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(2));

    // Fills the single slot again, so that the next send has to wait until the receiver is
    // dropped.
    EXPECT_EQ(tx.try_send(3), SendStatus::sent);
    auto refused = spawn(ex, tx.send(4));
    auto watcher = spawn(ex, tx.closed());
    co_await yield();
    // One drop from a foreign thread has to wake two waiting tasks: the send, which returns false,
    // and closed().
    std::thread dropper([rx = std::move(rx)]() mutable { auto gone = std::move(rx); });
    EXPECT_EQ(co_await refused.join(), false);
    EXPECT_TRUE((co_await watcher.join()).has_value());
    dropper.join();
  }(tx, std::move(rx)));
}

TEST(AsyncChannel, ThreadsFeedACoroutine) {
  constexpr int kThreads = 4, kEach = 2000;
  // Room for 16 against 4 * 2000 = 8000 items, so the threads keep running into a full queue while
  // the coroutine drains it.
  auto [tx, rx] = chan::bounded<std::pair<int, int>>(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread gets its own copy of the sender. The original is dropped after the loop, or the
    // receive loop below would never see the channel close.
    threads.emplace_back([t, tx = tx]() mutable {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_EQ(velsor::async::testing::send_from_thread(tx, std::pair{t, i}), SendStatus::sent);
      }
    });
  }
  { auto gone = std::move(tx); }
  const int total = run([](chan::Receiver<std::pair<int, int>>& rx) -> Task<int> {
    std::vector<int> next(kThreads, 0);
    int n = 0;
    while (auto item = co_await rx.recv()) {
      // Order is promised per sender only: (0,0), (2,0), (0,1) passes, while (0,1) before (0,0)
      // fails.
      EXPECT_EQ(item->second, next[item->first]++);
      ++n;
    }
    co_return n;
  }(rx));
  // Joined after the drain, since the queue cannot hold everything the threads have to send.
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, kThreads * kEach);
}

TEST(AsyncOneshot, ThreadAnswersACoroutine) {
  auto [tx, rx] = oneshot::channel<std::string>();
  // The answer may arrive before or after the receive starts waiting; the result must be the same.
  std::thread worker([tx = std::move(tx)]() mutable { tx.send("done"); });
  auto got =
      run([](oneshot::Receiver<std::string>& rx) -> Task<std::expected<std::string, RecvError>> {
        co_return co_await rx.recv();
      }(rx));
  worker.join();
  EXPECT_EQ(got, "done");
}

TEST(AsyncOneshot, SenderDroppedUnansweredReportsClosed) {
  auto [tx, rx] = oneshot::channel<int>();
  // While the sender lives, an unanswered channel is empty, not closed.
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty));
  std::thread worker([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  auto got = run([](oneshot::Receiver<int>& rx) -> Task<std::expected<int, RecvError>> {
    co_return co_await rx.recv();
  }(rx));
  worker.join();
  EXPECT_EQ(got, std::unexpected(RecvError::closed));

  // The opposite direction: once the receiver is gone, the sender sees the closure and its send is
  // refused.
  auto [tx2, rx2] = oneshot::channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_FALSE(tx2.send(1));
}

TEST(AsyncWatch, NewReaderHasSeenTheCurrentVersionAndBorrowDoesNotMarkSeen) {
  auto [tx, first] = watch::channel<int>(0);
  tx.send(1);
  // subscribe() starts the reader at version 1's state, whereas the first reader still stands at
  // the version the channel was created with.
  auto late = tx.subscribe();
  EXPECT_EQ(late.has_changed(), false);
  EXPECT_EQ(first.has_changed(), true);
  EXPECT_EQ(first.borrow(), 1);
  // Still unseen after borrow(); only borrow_and_update() below moves the reader forward.
  EXPECT_EQ(first.has_changed(), true);
  EXPECT_EQ(first.borrow_and_update(), 1);
  EXPECT_EQ(first.has_changed(), false);
}

TEST(AsyncWatch, ChangedWaitsForANewerVersionThenReportsClosed) {
  auto [tx, rx] = watch::channel<int>(0);
  std::thread writer([tx = std::move(tx)]() mutable {
    tx.send(5);
    auto gone = std::move(tx);
  });
  run([](watch::Receiver<int>& rx) -> Task<void> {
    // Whether the sender has gone already or not, the unseen version is reported first.
    EXPECT_TRUE((co_await rx.changed()).has_value());
    EXPECT_EQ(rx.borrow(), 5);
    // Nothing newer can follow the 5, so this waits, if need be, until the writer thread has
    // dropped the sender.
    EXPECT_EQ(co_await rx.changed(), std::unexpected(RecvError::closed));
  }(rx));
  writer.join();
}
