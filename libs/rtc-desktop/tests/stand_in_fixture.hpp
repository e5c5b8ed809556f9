#pragma once
// A private copy of the stand-in library and owners started on it, loaded the real way.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "velsor/peers/rtc_stand_in.hpp"
#include "velsor/rtc-desktop/owner.hpp"

namespace velsor::rtc::testing {

inline constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

// Waits until `ready` holds, checking every millisecond, for at most 20 s.
inline bool eventually(const std::function<bool()>& ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct StandInOwner {
  explicit StandInOwner(const char* built = VELSOR_RTC_STAND_IN_PATH) : lib(built) {
    sdk = lib.folder() / "rtc-sdk.so";
    std::ofstream(sdk) << "sdk";
  }

  Result<std::shared_ptr<RtcOwner>> start(RtcOwnerOptions options = {}) const {
    return RtcOwner::start(lib.path(), sdk, kAppId, options);
  }
  std::shared_ptr<RtcOwner> started(RtcOwnerOptions options = {}) const {
    auto owner = start(options);
    EXPECT_TRUE(owner) << owner.error();
    return owner ? *owner : nullptr;
  }

  peers::RtcStandIn lib;
  std::filesystem::path sdk;
};

}  // namespace velsor::rtc::testing
