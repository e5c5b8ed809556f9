#pragma once
// A client lease brought to the granted state (for 6 s) at a given instant, and a clock that
// jumps past that grant after a set number of readings.
#include <gtest/gtest.h>

#include "velsor/core/clock.hpp"
#include "velsor/lease/client_lease.hpp"

namespace velsor::rtc::testing {

struct LiveLease {
  explicit LiveLease(const Clock& clock) : LiveLease(clock.now()) {}
  explicit LiveLease(lease::Instant t) : lease(kIdentity, false, t) {
    using namespace lease;
    const Scope scope{kIdentity, 5};
    const auto token = this->lease.attach(t, 4)->token;
    EXPECT_TRUE(this->lease.on_bound(t, token, BoundFrame{1, scope, LeasePhase::active, 6000}));
    EXPECT_TRUE(this->lease.on_challenge(t, token, ChallengeFrame{scope, 1}));
    EXPECT_TRUE(this->lease.on_renewed(t, token, RenewedFrame{scope, 1, 6000}));
    auto id = this->lease.observe(t);
    EXPECT_TRUE(id);
    EXPECT_TRUE(this->lease.activate(t, *id));
    auto holder = lease::ClientLease::acquire(this->lease.cell(), t);
    EXPECT_TRUE(holder);
    if (holder) view = *holder;
  }

  static inline const lease::Identity kIdentity{{"run-1", 3}, "rt-1", "client-1"};
  lease::ClientLease lease;
  lease::LeaseHolder view;
};

// Reads `start` until armed; the reading after `readings` more jumps 7 s ahead (past any
// grant) and stays there until disarmed.
class SteppingClock final : public Clock {
 public:
  Monotonic::time_point now() const override {
    int left = left_.load();
    while (left > 0 && !left_.compare_exchange_weak(left, left - 1)) {}
    if (left == 0) jumped_ = true;
    return jumped_ ? start_ + std::chrono::seconds(7) : start_;
  }
  Wall::time_point wall_now() const override { return Wall::time_point{}; }
  void jump_after(int readings) { left_ = readings; }
  void disarm() {
    left_ = -1;
    jumped_ = false;
  }
  Monotonic::time_point start() const { return start_; }

 private:
  Monotonic::time_point start_{std::chrono::seconds(1000)};
  mutable std::atomic<int> left_{-1};
  mutable std::atomic<bool> jumped_{false};
};

}  // namespace velsor::rtc::testing
