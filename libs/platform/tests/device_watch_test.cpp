// The PulseAudio device watch against a private daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "velsor/platform/com.hpp"
#include "velsor/platform/device_watch.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/testing/pulse_server.hpp"

namespace velsor::platform {
namespace {

using velsor::test::wait_until;

TEST(PulseDeviceWatch, FiresWhenADeviceComesAndGoes) {
  auto server = testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  std::atomic<int> changes{0};
  auto watch = start_pulse_device_watch([&] { ++changes; });
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_EQ(changes.load(), 0);

  auto sink = (*server)->load_module("module-null-sink", {"sink_name=watched"});
  ASSERT_TRUE(sink) << sink.error();
  ASSERT_TRUE(wait_until([&] { return changes.load() > 0; }));
  const int after_add = changes.load();
  ASSERT_TRUE((*server)->unload_module(*sink));
  ASSERT_TRUE(wait_until([&] { return changes.load() > after_add; }));

  // Losing the server counts as a change too.
  const int before_loss = changes.load();
  server->reset();
  ASSERT_TRUE(wait_until([&] { return changes.load() > before_loss; }));
  watch->reset();  // no call after this
}

TEST(PulseDeviceWatch, FailsWithoutAServer) {
  setenv("PULSE_SERVER", "unix:/nonexistent/velsor/native", 1);
  auto watch = start_pulse_device_watch([] {});
  unsetenv("PULSE_SERVER");
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().rfind("device watch: ", 0), 0u) << watch.error();
}

TEST(ComApartment, EnteringSucceedsOnThisPlatform) {
  EXPECT_GE(system_com().enter_multithreaded(), 0);
  system_com().leave();
}

}  // namespace
}  // namespace velsor::platform
