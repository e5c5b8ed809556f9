// Blocking channels, oneshot, watch and park/unpark.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velsor/core/channel.hpp"
#include "velsor/core/oneshot.hpp"
#include "velsor/core/park.hpp"
#include "velsor/core/watch.hpp"

using namespace std::chrono_literals;
using velsor::chan::RecvError;
using velsor::chan::SendStatus;

namespace {

// A cap for waits that should end much sooner: a lost wakeup then fails the test instead of
// hanging it.
constexpr auto kGenerous = 10s;

// Counts live instances, to see when a channel drops what it holds.
struct Tracked {
  // Each constructor adds one and the destructor takes one away, so a moved-from object still
  // counts until it is destroyed.
  explicit Tracked(std::shared_ptr<std::atomic<int>> c) : live(std::move(c)) { ++*live; }
  Tracked(const Tracked& o) : live(o.live) { ++*live; }
  // Copies the pointer instead of moving it, because the destructor of the moved-from object still
  // dereferences live.
  Tracked(Tracked&& o) noexcept : live(o.live) { ++*live; }
  ~Tracked() { --*live; }
  std::shared_ptr<std::atomic<int>> live;
};

}  // namespace

// A handle is dropped by moving it into a local that dies at the closing brace. Closed needs both
// no senders and an empty queue, so is_closed turns true only once the second item is taken.
TEST(Channel, ClosesOnlyAfterLastSenderGoneAndQueueDrained) {
  auto [tx, rx] = velsor::chan::unbounded<int>();
  auto tx2 = tx;
  ASSERT_EQ(tx.try_send(1), SendStatus::sent);
  ASSERT_EQ(tx2.try_send(2), SendStatus::sent);
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.is_closed());
  EXPECT_EQ(rx.try_recv(), 1);
  { auto gone = std::move(tx2); }
  // The last sender is gone but an item is still queued: it is delivered first.
  EXPECT_FALSE(rx.is_closed());
  EXPECT_EQ(rx.recv(), std::optional<int>(2));
  EXPECT_TRUE(rx.is_closed());
  // An optional has no room for a reason, so recv shows a closed channel as nullopt, while the
  // other two calls name the error.
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::closed));
  EXPECT_EQ(rx.recv_timeout(1ms), std::unexpected(RecvError::closed));
}

// The first channel starts with three senders: tx, a and b. Reassigning a and dropping tx leave b
// alone, so the channel reads as empty until b.reset() and as closed after it.
TEST(Channel, CopiedAndReassignedSendersAreCounted) {
  auto [tx, rx] = velsor::chan::bounded<int>(4);
  auto [other_tx, other_rx] = velsor::chan::bounded<int>(4);
  std::optional<velsor::chan::Sender<int>> a(tx);
  std::optional<velsor::chan::Sender<int>> b(tx);
  *a = other_tx;  // a leaves the first channel
  *b = *b;        // self-assignment keeps the count
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty));
  b.reset();
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::closed));
  EXPECT_EQ(a->try_send(5), SendStatus::sent);
  EXPECT_EQ(other_rx.try_recv(), 5);
}

TEST(Channel, TrySendTellsFullFromClosed) {
  auto [tx, rx] = velsor::chan::bounded<std::string>(1);
  std::string first = "first", second = "second";
  EXPECT_EQ(tx.try_send(std::move(first)), SendStatus::sent);
  // std::move is only a cast here; try_send must not take the string unless it queues it, which
  // the next check confirms.
  EXPECT_EQ(tx.try_send(std::move(second)), SendStatus::full);
  EXPECT_EQ(second, "second") << "a value that was not sent stays with the caller";
  EXPECT_EQ(rx.try_recv(), "first");
  EXPECT_EQ(tx.try_send("third"), SendStatus::sent);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send("fourth"), SendStatus::closed);
  EXPECT_TRUE(tx.is_closed());
}

// The count reaches 2 because the temporaries are gone by the end of each statement, leaving the
// queued objects. Dropping the receiver must destroy those at once, though tx still lives.
TEST(Channel, DroppedReceiverClosesSendersAndDropsQueuedItems) {
  auto live = std::make_shared<std::atomic<int>>(0);
  auto [tx, rx] = velsor::chan::bounded<Tracked>(4);
  ASSERT_EQ(tx.try_send(Tracked(live)), SendStatus::sent);
  ASSERT_EQ(tx.try_send(Tracked(live)), SendStatus::sent);
  EXPECT_EQ(*live, 2);
  { auto gone = std::move(rx); }
  EXPECT_EQ(*live, 0);
  EXPECT_FALSE(tx.send(Tracked(live)));
  EXPECT_EQ(tx.send_timeout(Tracked(live), 1ms), SendStatus::closed);
  // The two refused values must be destroyed as well, or the count would stay above 0.
  EXPECT_EQ(*live, 0);
}

// The queue is full before the thread starts, so the second send can't finish until the main
// thread has taken 1.
TEST(Channel, SendWaitsForRoom) {
  auto [tx, rx] = velsor::chan::bounded<int>(1);
  ASSERT_EQ(tx.try_send(1), SendStatus::sent);
  std::atomic<bool> sent{false};
  // The init capture copies the sender, so the thread holds a handle of its own.
  std::thread sender([&, tx = tx]() mutable {
    EXPECT_TRUE(tx.send(2));
    sent = true;
  });
  EXPECT_EQ(rx.recv_timeout(kGenerous), 1);
  EXPECT_EQ(rx.recv_timeout(kGenerous), 2);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Channel, BlockedSendNoticesReceiverLeaving) {
  auto [tx, rx] = velsor::chan::bounded<int>(1);
  ASSERT_EQ(tx.try_send(1), SendStatus::sent);
  // -1 means no report yet, so a final 0 can come only from send returning false.
  std::atomic<int> outcome{-1};
  std::atomic<bool> started{false};
  std::thread sender([&, tx = tx]() mutable {
    started = true;
    outcome = tx.send(2) ? 1 : 0;
  });
  // Whether the receiver goes before or while the sender waits, the send must fail.
  while (!started) std::this_thread::yield();
  { auto gone = std::move(rx); }
  sender.join();
  EXPECT_EQ(outcome, 0);
}

// The sender may leave before the wait begins or during it. Both must give closed; a timeout would
// mean the wakeup was lost.
TEST(Channel, BlockedRecvWakesWhenLastSenderLeaves) {
  auto [tx, rx] = velsor::chan::unbounded<int>();
  std::thread leaver([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  EXPECT_EQ(rx.recv_timeout(kGenerous), std::unexpected(RecvError::closed));
  leaver.join();
}

// tx has to stay in scope, since without a sender both calls would answer closed.
TEST(Channel, RecvTimeoutReportsTimeoutWhileSendersRemain) {
  auto [tx, rx] = velsor::chan::unbounded<int>();
  EXPECT_EQ(rx.recv_timeout(1ms), std::unexpected(RecvError::timeout));
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty));
}

// 8000 items pass through a queue of 8, so senders have to wait for room. Order is checked per
// sender, as items of different senders may interleave freely.
TEST(Channel, ManyProducersDeliverEverythingInPerSenderOrder) {
  constexpr int kSenders = 4, kEach = 2000;
  auto [tx, rx] = velsor::chan::bounded<std::pair<int, int>>(8);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([s, tx = tx]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({s, i}));
    });
  }
  { auto gone = std::move(tx); }
  std::vector<int> next(kSenders, 0);
  int total = 0;
  // Ends when the last sender is gone. That is why the original tx is dropped above: with it
  // alive, recv would wait forever after the last item.
  while (auto item = rx.recv()) {
    EXPECT_EQ(item->second, next[item->first]++);
    ++total;
  }
  // Joining has to follow the drain, because senders blocked on a full queue would never finish.
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, kSenders * kEach);
}

TEST(Oneshot, DeliversTheValueOnce) {
  auto [tx, rx] = velsor::oneshot::channel<std::string>();
  EXPECT_FALSE(tx.is_closed());
  EXPECT_TRUE(tx.send("answer"));
  EXPECT_EQ(rx.recv(), "answer");
  // Once the value is taken no other can follow, so the answer is closed and not empty.
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::closed));
}

// With the sender alive the two receive calls say empty and timeout; both are temporary answers,
// unlike the closed that follows the drop.
TEST(Oneshot, SenderDroppedUnansweredReportsClosed) {
  auto [tx, rx] = velsor::oneshot::channel<int>();
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty));
  EXPECT_EQ(rx.recv_timeout(1ms), std::unexpected(RecvError::timeout));
  std::thread worker([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  EXPECT_EQ(rx.recv_timeout(kGenerous), std::unexpected(RecvError::closed));
  worker.join();
}

TEST(Oneshot, ReceiverGoneOrReplacedMakesSendFail) {
  {
    auto [tx, rx] = velsor::oneshot::channel<int>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
  {
    auto [tx, rx] = velsor::oneshot::channel<int>();
    auto [tx2, rx2] = velsor::oneshot::channel<int>();
    rx = std::move(rx2);  // the first channel loses its receiver
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
    // Shows that rx now belongs to the second channel: what tx2 sends arrives through it.
    EXPECT_TRUE(tx2.send(2));
    EXPECT_EQ(rx.recv(), 2);
  }
}

// Each reader keeps its own idea of what it has seen. late starts at version 1 and so has nothing
// new, while first, made before the send, has.
TEST(Watch, NewReaderHasSeenTheCurrentVersion) {
  auto [tx, first] = velsor::watch::channel<int>(0);
  EXPECT_EQ(first.has_changed(), false);
  tx.send(1);
  auto late = tx.subscribe();
  EXPECT_EQ(late.has_changed(), false) << "subscribed after the send";
  EXPECT_EQ(late.borrow(), 1);
  EXPECT_EQ(first.has_changed(), true);
  tx.send(2);
  EXPECT_EQ(late.has_changed(), true);
}

TEST(Watch, BorrowDoesNotMarkSeenButBorrowAndUpdateDoes) {
  auto [tx, rx] = velsor::watch::channel<std::string>("a");
  tx.send("b");
  EXPECT_EQ(rx.borrow(), "b");
  EXPECT_EQ(rx.has_changed(), true);
  EXPECT_EQ(rx.borrow_and_update(), "b");
  EXPECT_EQ(rx.has_changed(), false);
  // A callback that returns false publishes nothing, so readers see no change; returning true
  // publishes the edit made in place.
  EXPECT_FALSE(tx.send_if_modified([](std::string&) { return false; }));
  EXPECT_EQ(rx.has_changed(), false);
  EXPECT_TRUE(tx.send_if_modified([](std::string& v) {
    v += "!";
    return true;
  }));
  EXPECT_TRUE(rx.changed_timeout(kGenerous).has_value());
  EXPECT_EQ(rx.borrow(), "b!");
}

TEST(Watch, ChangedWakesOnSendAndReportsClosedWhenSenderGoes) {
  auto [tx, rx] = velsor::watch::channel<int>(0);
  std::thread writer([tx = std::move(tx)]() mutable {
    tx.send(7);
    auto gone = std::move(tx);
  });
  // The writer may have sent 7 and left before this call. An unseen version must still be reported
  // ahead of closed.
  ASSERT_TRUE(rx.changed().has_value());
  EXPECT_EQ(rx.borrow(), 7);
  // The sender is gone (or about to be); no newer version will come.
  writer.join();
  // Closed, and not a second change, because the first changed() marked version 7 as seen; borrow
  // alone would not have.
  EXPECT_EQ(rx.changed(), std::unexpected(RecvError::closed));
  EXPECT_EQ(rx.changed_timeout(1ms), std::unexpected(RecvError::closed));
}

// The parker holds at most one token. The first park uses it up, so the second wait runs into its
// timeout and returns false.
TEST(Park, UnparkBeforeParkIsKept) {
  velsor::Parker parker;
  auto unparker = parker.unparker();
  unparker.unpark();
  unparker.unpark();  // tokens do not add up
  parker.park();      // returns at once
  EXPECT_FALSE(parker.park_timeout(1ms));
}

TEST(Park, UnparkFromAnotherThreadWakesPark) {
  velsor::Parker parker;
  std::thread waker([u = parker.unparker()] { u.unpark(); });
  // True means a token was received, whether unpark ran before the wait or during it.
  EXPECT_TRUE(parker.park_timeout(kGenerous));
  waker.join();
}
