#pragma once
// A client lease brought to the granted state on a clock the test moves by hand.
#include <gtest/gtest.h>

#include "velsor/core/clock.hpp"
#include "velsor/providers/client_lease.hpp"

namespace velsor::rtc::testing {

struct LiveLease {
  explicit LiveLease(const ManualClock& clock) : lease(kIdentity, false, clock.now()) {
    using namespace lease;
    const Instant t = clock.now();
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

}  // namespace velsor::rtc::testing
