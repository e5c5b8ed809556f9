// Guarded<T>: poisoning by a failure in mid-update.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "velsor/core/guarded.hpp"

namespace {

void fail_while_holding(velsor::Guarded<std::vector<int>>& g) {
  try {
    auto guard = g.lock();
    guard->push_back(1);
    throw std::runtime_error("mid-update");
  } catch (const std::runtime_error&) {}
}

}  // namespace

TEST(Guarded, FailureInMidUpdateIsReportedToTheNextLocker) {
  velsor::Guarded<std::vector<int>> g;
  EXPECT_FALSE(g.lock().was_poisoned());
  fail_while_holding(g);
  EXPECT_TRUE(g.is_poisoned());
  {
    auto guard = g.lock();
    EXPECT_TRUE(guard.was_poisoned());
    EXPECT_EQ(guard->size(), 1u) << "the half-changed data is still there to use";
  }
  // Poison stays until cleared, and a normal release does not clear it.
  EXPECT_TRUE(g.lock().was_poisoned());
  g.clear_poison();
  EXPECT_FALSE(g.lock().was_poisoned());
}

TEST(Guarded, PoisonIsSeenFromAnotherThreadAndByTryLock) {
  velsor::Guarded<std::vector<int>> g;
  std::thread t([&] { fail_while_holding(g); });
  t.join();
  auto guard = g.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_TRUE(guard->was_poisoned());
}

TEST(Guarded, LockTakenDuringAnotherUnwindDoesNotPoison) {
  // A destructor that runs during unwinding and locks cleanly must not poison: only a guard
  // that was alive when the exception started counts.
  velsor::Guarded<int> g(0);
  struct Cleanup {
    velsor::Guarded<int>* g;
    ~Cleanup() { *g->lock() += 1; }
  };
  try {
    Cleanup c{&g};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {}
  auto guard = g.lock();
  EXPECT_FALSE(guard.was_poisoned());
  EXPECT_EQ(*guard, 1);
}

TEST(Guarded, TryLockIsBusyWhileHeld) {
  velsor::Guarded<int> g(5);
  auto held = g.lock();
  std::thread t([&] { EXPECT_FALSE(g.try_lock().has_value()); });
  t.join();
}

TEST(Guarded, MovedGuardStillPoisons) {
  velsor::Guarded<int> g(0);
  try {
    auto first = g.lock();
    auto moved = std::move(first);
    *moved = 3;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {}
  EXPECT_TRUE(g.is_poisoned());
  EXPECT_EQ(*g.lock(), 3);
}
