// Awaitables that take something (an item, a slot, a version, a tick, a result) racing against
// whatever else may end the wait first: another branch of `||`, a deadline, a select's other
// arm. Whoever wins, what was taken is accounted for exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "support.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/oneshot.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/watch.hpp"

using namespace std::chrono_literals;
using namespace velsor::async;
using namespace boost::asio::experimental::awaitable_operators;
using chan::RecvError;
using chan::SendStatus;
using velsor::async::testing::run;

namespace {

// One taking operation with what makes it ready and what shows that nothing was lost or
// duplicated. `take` records what it got; `check` runs after the race, told who won.
struct Fixture {
  virtual ~Fixture() = default;
  virtual Task<void> take() = 0;
  virtual void make_ready() = 0;
  virtual void check(bool taker_won) = 0;
};

struct ChannelRecv : Fixture {
  std::pair<chan::Sender<std::string>, chan::Receiver<std::string>> ends =
      chan::unbounded<std::string>();
  std::optional<std::string> got;
  Task<void> take() override { got = co_await ends.second.recv(); }
  void make_ready() override { ends.first.try_send("item"); }
  void check(bool taker_won) override {
    auto left = ends.second.try_recv();
    if (taker_won) {
      EXPECT_EQ(got, "item");
      EXPECT_EQ(left, std::unexpected(RecvError::empty));
    } else {
      EXPECT_EQ(left, "item") << "the losing receive took the item";
    }
  }
};

struct SelectRecv : ChannelRecv {
  Task<void> take() override {
    auto r = co_await select(Order::biased, recv(ends.second), after(1h));
    if (r.index() == 0) got = std::get<0>(r);
  }
};

struct ChannelSend : Fixture {
  std::pair<chan::Sender<std::string>, chan::Receiver<std::string>> ends =
      chan::bounded<std::string>(1);
  bool sent = false;
  ChannelSend() { ends.first.try_send("first"); }
  Task<void> take() override { sent = co_await ends.first.send("second"); }
  void make_ready() override { EXPECT_EQ(ends.second.try_recv(), "first"); }
  void check(bool taker_won) override {
    auto left = ends.second.try_recv();
    if (taker_won) {
      EXPECT_TRUE(sent);
      EXPECT_EQ(left, "second");
    } else {
      EXPECT_EQ(left, std::unexpected(RecvError::empty)) << "the losing send sent its value";
    }
  }
};

struct SelectSend : ChannelSend {
  std::string frame = "second";
  Task<void> take() override {
    auto r = co_await select(Order::biased, send(ends.first, frame), after(1h));
    sent = r.index() == 0 && std::get<0>(r) == SendStatus::sent;
  }
  void check(bool taker_won) override {
    ChannelSend::check(taker_won);
    if (!taker_won) {
      EXPECT_EQ(frame, "second") << "the value is still the caller's";
    }
  }
};

struct OneshotRecv : Fixture {
  std::pair<oneshot::Sender<std::string>, oneshot::Receiver<std::string>> ends =
      oneshot::channel<std::string>();
  std::optional<std::expected<std::string, RecvError>> got;
  Task<void> take() override { got = co_await ends.second.recv(); }
  void make_ready() override { ends.first.send("answer"); }
  void check(bool taker_won) override {
    if (taker_won) {
      EXPECT_EQ(got, "answer");
    } else {
      EXPECT_EQ(ends.second.try_recv(), "answer") << "the losing receive took the answer";
    }
  }
};

struct WatchChanged : Fixture {
  std::pair<watch::Sender<int>, watch::Receiver<int>> ends = watch::channel<int>(0);
  bool got = false;
  Task<void> take() override { got = (co_await ends.second.changed()).has_value(); }
  void make_ready() override { ends.first.send(1); }
  void check(bool taker_won) override {
    if (taker_won) {
      EXPECT_TRUE(got);
      EXPECT_EQ(ends.second.has_changed(), false);
    } else {
      EXPECT_EQ(ends.second.has_changed(), true) << "the losing wait marked the change seen";
    }
  }
};

struct SelectChanged : WatchChanged {
  Task<void> take() override {
    auto r = co_await select(Order::biased, changed(ends.second), after(1h));
    got = r.index() == 0 && std::get<0>(r).has_value();
  }
};

struct IntervalTick : Fixture {
  // Made ready by being due from the start: only the "ready at once" race applies.
  Interval interval{1h, MissedTick::skip, std::chrono::steady_clock::now()};
  bool got = false;
  Task<void> take() override {
    (void)co_await interval.tick();
    got = true;
  }
  void make_ready() override {}
  void check(bool taker_won) override {
    EXPECT_EQ(got, taker_won);
    EXPECT_EQ(interval.poll_tick().has_value(), !taker_won) << "a tick was lost or taken twice";
  }
};

// Makes the taker ready, then wins the race on the same turn of the loop: the taker's wake-up
// is already on its way when it is cancelled.
Task<void> ready_then_win(Fixture& f) {
  co_await yield();
  co_await yield();
  f.make_ready();
}

// Wins on the next turn of the loop, before a taker that started after it can end.
Task<void> win_next_turn() {
  co_await yield();
}

using Make = std::function<std::unique_ptr<Fixture>()>;

template <class F>
Make make() {
  return [] { return std::make_unique<F>(); };
}

struct RaceCase {
  const char* what;
  Make fixture;
  bool can_park;  // false: the taker cannot be parked and then made ready from outside
};

const RaceCase kTakers[] = {
    {"channel receive", make<ChannelRecv>(), true},
    {"channel send", make<ChannelSend>(), true},
    {"oneshot receive", make<OneshotRecv>(), true},
    {"watch changed", make<WatchChanged>(), true},
    {"select receive", make<SelectRecv>(), true},
    {"select send", make<SelectSend>(), true},
    {"select changed", make<SelectChanged>(), true},
    {"interval tick", make<IntervalTick>(), false},
};

}  // namespace

TEST(TakingRace, TakerMadeReadyWhileParkedThenBeatenLosesNothing) {
  for (const auto& c : kTakers) {
    if (!c.can_park) continue;
    SCOPED_TRACE(c.what);
    auto f = c.fixture();
    const auto winner = run([](Fixture& f) -> Task<std::size_t> {
      auto r = co_await (f.take() || ready_then_win(f));
      co_return r.index();
    }(*f));
    EXPECT_EQ(winner, 1u) << "the rival is meant to win this race";
    f->check(winner == 0);
  }
}

TEST(TakingRace, TakerReadyAtOnceBehindAQueuedRivalLosesNothing) {
  for (const auto& c : kTakers) {
    SCOPED_TRACE(c.what);
    auto f = c.fixture();
    f->make_ready();
    const auto winner = run([](Fixture& f) -> Task<std::size_t> {
      auto r = co_await (win_next_turn() || f.take());
      co_return r.index();
    }(*f));
    f->check(winner == 1);
  }
}

namespace {

Task<std::string> answer_of(oneshot::Receiver<std::string> rx) {
  co_return (co_await rx.recv()).value_or("closed");
}

Task<void> join_into(JoinHandle<std::string>& task, std::optional<std::string>& out) {
  auto joined = co_await task.join();
  if (joined) out = *joined;
}

// Lets the task end (which wakes the join), then wins before the join has run.
Task<void> end_the_task_then_win(JoinHandle<std::string>& task, oneshot::Sender<std::string> tx) {
  co_await yield();
  tx.send("result");
  while (!task.is_finished()) co_await yield();
}

}  // namespace

TEST(TakingRace, JoinBeatenAfterTheTaskEndedLeavesTheResultForTheNextJoin) {
  run([]() -> Task<void> {
    auto [tx, rx] = oneshot::channel<std::string>();
    auto task = spawn(co_await boost::asio::this_coro::executor, answer_of(std::move(rx)));
    std::optional<std::string> first;
    auto r = co_await (join_into(task, first) || end_the_task_then_win(task, std::move(tx)));
    if (r.index() == 0) {
      EXPECT_EQ(first, "result");
    } else {
      auto again = co_await task.join();
      EXPECT_EQ(again, "result") << "the join that lost took the result";
    }
  }());
}

namespace {

// Items for the stress tests below; VELSOR_RACE_ITEMS raises it for a long run.
constexpr int kDefaultRaceItems = 3000;
// A plain thread feeds or drains the channel with gaps of this order, which is also the order of
// the deadline, so that items keep arriving as deadlines fire.
constexpr auto kMinGap = 50us;
constexpr auto kMaxGap = 150us;
constexpr auto kDeadline = 100us;

// Bounds a stress run, which takes about 100 µs an item.
template <class T>
T run_stress(int items, Task<T> task) {
  const auto limit = velsor::async::testing::kGenerous + items * 1ms;
  auto outcome = block_on(timeout(limit, std::move(task)));
  if (!outcome || !*outcome) {
    ADD_FAILURE() << "the stress run failed or did not finish in time";
    return T{};
  }
  return std::move(**outcome);
}

int race_items() {
  if (const char* text = std::getenv("VELSOR_RACE_ITEMS")) {
    const int n = std::atoi(text);
    if (n > 0) return n;
  }
  return kDefaultRaceItems;
}

void gap(std::minstd_rand& random) {
  std::uniform_int_distribution<long> pick(kMinGap.count(), kMaxGap.count());
  std::this_thread::sleep_for(std::chrono::microseconds(pick(random)));
}

enum class Guard { timeout, race, select };

// One receive bounded by a deadline: the item, or nullopt when the deadline came first. Closed
// shows as -1.
Task<std::optional<int>> recv_within(Guard guard, chan::Receiver<int>& rx) {
  switch (guard) {
    case Guard::timeout: {
      auto r = co_await timeout(kDeadline, rx.recv());
      if (!r) co_return std::nullopt;
      co_return r->value_or(-1);
    }
    case Guard::race: {
      auto r = co_await (rx.recv() || sleep_for(kDeadline));
      if (r.index() == 1) co_return std::nullopt;
      co_return std::get<0>(r).value_or(-1);
    }
    case Guard::select: {
      auto r = co_await select(Order::random, recv(rx), after(kDeadline));
      if (r.index() == 1) co_return std::nullopt;
      co_return std::get<0>(r).value_or(-1);
    }
  }
  co_return std::nullopt;
}

Task<std::vector<int>> receive_all(Guard guard, chan::Receiver<int>& rx) {
  std::vector<int> got;
  for (;;) {
    auto item = co_await recv_within(guard, rx);
    if (item == -1) break;
    if (item) got.push_back(*item);
  }
  co_return got;
}

}  // namespace

TEST(TakingRace, ReceiveBoundedByADeadlineLosesNothingFromAThread) {
  const int items = race_items();
  struct Case {
    Guard guard;
    std::size_t threads;  // 0: the test's own single-threaded loop; else a runtime's task
  } cases[] = {{Guard::timeout, 0}, {Guard::race, 0}, {Guard::select, 0}, {Guard::timeout, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "guard " << static_cast<int>(c.guard) << ", threads " << c.threads);
    auto [tx, rx] = chan::unbounded<int>();
    std::thread producer([items, tx = std::move(tx)]() mutable {
      std::minstd_rand random(7);
      for (int i = 0; i < items; ++i) {
        tx.try_send(i);
        gap(random);
      }
    });
    std::vector<int> got;
    if (c.threads == 0) {
      got = run_stress(items, receive_all(c.guard, rx));
    } else {
      auto runtime = Runtime::start("velsor-race", c.threads);
      ASSERT_TRUE(runtime.has_value());
      auto task = runtime->spawn(receive_all(c.guard, rx));
      auto joined = run_stress(
          items,
          [](JoinHandle<std::vector<int>>& t) -> Task<std::expected<std::vector<int>, JoinError>> {
            co_return co_await t.join();
          }(task));
      ASSERT_TRUE(joined.has_value());
      got = std::move(*joined);
    }
    producer.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(items)) << "items were lost";
    for (int i = 0; i < items; ++i) ASSERT_EQ(got[i], i);
  }
}

TEST(TakingRace, SendBoundedByADeadlineSendsExactlyWhatItReports) {
  const int items = race_items();
  auto [tx, rx] = chan::bounded<int>(1);
  std::vector<int> received;
  std::thread consumer([&received, rx = std::move(rx)]() mutable {
    std::minstd_rand random(11);
    for (;;) {
      auto got = rx.try_recv();
      if (got) {
        received.push_back(*got);
      } else if (got.error() == RecvError::closed) {
        return;
      }
      gap(random);
    }
  });
  const int elapsed = run_stress(items, [](int items, chan::Sender<int> tx) -> Task<int> {
    int elapsed = 0;
    for (int i = 0; i < items; ++i) {
      // A value reported not sent is sent again: were it sent anyway, it would arrive twice.
      for (;;) {
        auto r = co_await timeout(kDeadline, tx.send(i));
        if (r) {
          EXPECT_TRUE(*r);
          break;
        }
        ++elapsed;
      }
    }
    co_return elapsed;
  }(items, std::move(tx)));
  consumer.join();
  EXPECT_GT(elapsed, 0) << "no deadline fired: the race was not run";
  ASSERT_EQ(received.size(), static_cast<std::size_t>(items));
  for (int i = 0; i < items; ++i) ASSERT_EQ(received[i], i);
}
