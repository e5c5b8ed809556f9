// From rtc-desktop.json to the RTC media library, end to end: the installation file is read as
// at start-up, and the bridge loads the library it names (the stand-in) by path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app_fixture.hpp"
#include "velsor/app/rtc_installation.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/peers/rtc_stand_in.hpp"
#include "velsor/rtc-desktop/installation.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::app {
namespace {

using testing::kAppId;

// Owner threads end on their own after their last handle; wait for them before the test ends.
bool owner_threads_ended() {
  constexpr std::chrono::milliseconds kOwnerBound = std::chrono::seconds(20);
  return test::wait_until(
      [] {
        const auto names = live_thread_names();
        return std::find(names.begin(), names.end(), "velsor-rtc-audio") == names.end();
      },
      kOwnerBound);
}

struct Installed {
  explicit Installed(const std::string& extra = "") {
    const auto folder = lib.folder();
    std::ofstream(folder / "sdk.so") << "sdk";
    // The libraries are named by bare file name, so they resolve against this folder. `extra`
    // lands just before the closing brace and must begin with a comma.
    std::ofstream(folder / "rtc-desktop.json")
        << R"({"app_id": ")" << kAppId << R"(", "bridge_library": ")"
        << lib.path().filename().string()
        << R"(", "sdk_library": "sdk.so", "sdk_audio_devices": true)" << extra << "}";
    deps.env = &env;
    deps.cell = &cell;
    deps.executable_path = [folder]() -> Result<std::filesystem::path> {
      return folder / "velsor";
    };
    // Starts a real owner on the paths the loader resolved. The handle in `shared` keeps that
    // owner alive for the test, and a failed start hands its text to the loader as the load's
    // error.
    deps.start_sdk_audio_owner = [this](const Installation& i) -> Result<void> {
      auto owner = rtc::RtcOwner::start(i.bridge_library, i.sdk_library, i.app_id);
      if (!owner) return fail(owner.error().text());
      shared = *owner;
      return {};
    };
  }

  // The cell's installation in the form rtc_runtime_for_installation takes, or nothing while the
  // cell is empty.
  std::optional<rtc::RtcInstallationView> view() const {
    auto inst = cell.get();
    if (!inst) return std::nullopt;
    return rtc::RtcInstallationView{
        inst->bridge_library, inst->sdk_library, inst->app_id, inst->sdk_audio_devices};
  }

  peers::RtcStandIn lib{VELSOR_RTC_STAND_IN_PATH};
  MapEnv env;
  InstallationCell cell;
  RtcInstallationDeps deps;
  std::shared_ptr<rtc::RtcOwner> shared;
};

TEST(RtcBridgeInstallation, TheFileLeadsTheBridgeToTheLibrary) {
  {
    Installed f;
    auto loaded = load_rtc_installation(f.deps);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(*loaded);
    ASSERT_TRUE(f.shared);
    // The callback offers the owner that the load started, and the pointer comparison below shows
    // that this very one comes back.
    auto owner = rtc::rtc_runtime_for_installation(
        f.view(), [&]() -> std::optional<std::shared_ptr<rtc::RtcOwner>> { return f.shared; });
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(owner->get(), f.shared.get());
    auto joined = (*owner)->join_direction(0, "chan", "tok", 1, 2);
    ASSERT_TRUE(joined) << joined.error().text();
    const auto calls = f.lib.calls();
    // One create and one join: asking for the runtime did not create a second time.
    ASSERT_EQ(calls.size(), 2u);
    // The library receives the canonical path of sdk.so, although the file says only "sdk.so".
    EXPECT_EQ(
        calls[0],
        "create " + std::filesystem::canonical(f.lib.folder() / "sdk.so").string() + " " + kAppId);
    EXPECT_EQ(calls[1], "join 0 chan tok 1 2");
  }
  // Waits outside the block, because f.shared and `owner` are handles that keep the owner thread
  // running until the block ends.
  EXPECT_TRUE(owner_threads_ended());
}

TEST(RtcBridgeInstallation, ALibraryThatFailsItsChecksFailsTheLoad) {
  {
    Installed f;
    // The number in the error is -1, not the 4 the library answers. The text comes from
    // RtcOwner::start and passes through the loader unchanged, and the cell stays empty although
    // the file itself is valid.
    f.lib.set_result("abi", 4);
    auto loaded = load_rtc_installation(f.deps);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "RTC_BRIDGE_ABI:-1");
    EXPECT_FALSE(f.cell.get());
  }
  {
    // A library file that others may replace is refused before it is loaded.
    Installed f;
    std::filesystem::permissions(
        f.lib.path(), std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    auto loaded = load_rtc_installation(f.deps);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              "RTC_INSTALLATION_LIBRARY_UNSAFE (" + f.lib.path().string() +
                  " is writable by other users)");
    EXPECT_EQ(f.lib.count("abi"), 0u);
  }
  EXPECT_TRUE(owner_threads_ended());
}

}  // namespace
}  // namespace velsor::app
