/*
 * Builds and briefly uses the core concurrency types together in one test, checking results for
 * the bounded channel and the ready thread, while the watch channel, guarded value, parker and
 * oneshot channel are merely constructed.
 */
#include <gtest/gtest.h>
#include "velsor/core/channel.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/oneshot.hpp"
#include "velsor/core/watch.hpp"
#include "velsor/core/park.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/core/drop_counter.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/env.hpp"

TEST(Smoke, Compiles) {
  auto [tx, rx] = velsor::chan::bounded<int>(1);
  EXPECT_EQ(tx.try_send(1), velsor::chan::SendStatus::sent);
  // The first value still fills the single slot, so this send reports full instead of waiting.
  EXPECT_EQ(tx.try_send(2), velsor::chan::SendStatus::full);
  auto r = velsor::spawn_ready<int>("velsor-smoke-worker-long-name", {"exited", "smoke"},
                                    [](velsor::Ready<int>& ready) { ready.report(7); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second, 7);
  EXPECT_TRUE(r->first.join());
  auto [wtx, wrx] = velsor::watch::channel<int>(0);
  velsor::Guarded<int> g(1);
  velsor::Parker p;
  auto [otx, orx] = velsor::oneshot::channel<int>();
}
