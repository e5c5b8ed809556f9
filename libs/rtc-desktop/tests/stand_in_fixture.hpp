#pragma once
// A private copy of the stand-in library and owners started on it, loaded the real way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "velsor/core/thread.hpp"
#include "velsor/peers/rtc_stand_in.hpp"
#include "velsor/rtc-desktop/owner.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::rtc::testing {

inline constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

// The owner's threads start and end with the stand-in library loaded: a generous bound.
inline constexpr std::chrono::milliseconds kOwnerBound = std::chrono::seconds(20);

using velsor::test::wait_until;

// An owner thread ends on its own shortly after its last handle goes, and nobody joins it: until
// it has, it still calls into the stand-in library, whose statics (and the test program's) go at
// exit. Whether every owner thread has ended within the bound.
inline bool owner_threads_ended() {
  return wait_until(
      [] {
        const auto names = live_thread_names();
        return std::find(names.begin(), names.end(), "velsor-rtc-audio") == names.end();
      },
      kOwnerBound);
}

struct StandInOwner {
  explicit StandInOwner(const char* built = VELSOR_RTC_STAND_IN_PATH) : lib(built) {
    sdk = lib.folder() / "rtc-sdk.so";
    std::ofstream(sdk) << "sdk";
  }
  // The owners started here are gone by now (they are declared after it); their threads end
  // before the test does, so that none outlives the process's statics.
  ~StandInOwner() { EXPECT_TRUE(owner_threads_ended()) << "an RTC owner thread outlived its test"; }
  StandInOwner(const StandInOwner&) = delete;
  StandInOwner& operator=(const StandInOwner&) = delete;

  RtcResult<std::shared_ptr<RtcOwner>> start(RtcOwnerOptions options = {}) const {
    return RtcOwner::start(lib.path(), sdk, kAppId, options);
  }
  std::shared_ptr<RtcOwner> started(RtcOwnerOptions options = {}) const {
    auto owner = start(options);
    EXPECT_TRUE(owner) << owner.error().text();
    return owner ? *owner : nullptr;
  }

  peers::RtcStandIn lib;
  std::filesystem::path sdk;
};

}  // namespace velsor::rtc::testing
