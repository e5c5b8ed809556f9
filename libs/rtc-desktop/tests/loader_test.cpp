// Loading the library: the error table, libraries that are never called again, and the way
// from the installation to an owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "stand_in_fixture.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/rtc-desktop/installation.hpp"

namespace velsor::rtc {
namespace {

using testing::kAppId;
using testing::StandInOwner;

TEST(RtcLoader, ErrorTable) {
  struct Case {
    const char* name;
    const char* built;
    // Prepares the stand-in and answers the (bridge, sdk, app id) to start with.
    std::function<RtcLoader(const StandInOwner&)> setup;
    std::string error;
    bool library_called;
  };
  auto plain = [](const StandInOwner& f) { return RtcLoader{f.lib.path(), f.sdk, kAppId}; };
  const Case cases[] = {
      {"relative library path",
       VELSOR_RTC_STAND_IN_PATH,
       [](const StandInOwner& f) {
         // filename() drops the folders, which leaves a relative path to a library that does
         // exist, so only the form of the path is refused.
         return RtcLoader{f.lib.path().filename(), f.sdk, kAppId};
       },
       "RTC_LIBRARY_PATH:-1",
       false},
      {"missing library file",
       VELSOR_RTC_STAND_IN_PATH,
       [](const StandInOwner& f) {
         return RtcLoader{f.lib.folder() / "absent.so", f.sdk, kAppId};
       },
       "RTC_LIBRARY_PATH:-1",
       false},
      {"relative sdk path",
       VELSOR_RTC_STAND_IN_PATH,
       [](const StandInOwner& f) {
         return RtcLoader{f.lib.path(), "rtc-sdk.so", kAppId};
       },
       "RTC_LIBRARY_PATH:-1",
       false},
      {"app id with an inner NUL",
       VELSOR_RTC_STAND_IN_PATH,
       [](const StandInOwner& f) {
         // The length 7 is given so that the string keeps its inner NUL; built from the literal
         // alone it would stop at "abc".
         return RtcLoader{f.lib.path(), f.sdk, std::string("abc\0def", 7)};
       },
       "RTC_STRING:-1",
       false},
      {"a file that is no library",
       VELSOR_RTC_STAND_IN_PATH,
       [](const StandInOwner& f) {
         // The text is 13 bytes long, the number the expected message quotes.
         std::ofstream(f.lib.folder() / "text.so") << "not a library";
         return RtcLoader{f.lib.folder() / "text.so", f.sdk, kAppId};
       },
       "RTC_BRIDGE_LOAD:-1 ({folder}/text.so is too short for its ELF headers (13 bytes))",
       false},
      {"a library file others may write",
       VELSOR_RTC_STAND_IN_PATH,
       [&](const StandInOwner& f) {
         // Write permission for the group is enough to be refused; the file does not have to be
         // writable by everyone.
         std::filesystem::permissions(
             f.lib.path(), std::filesystem::perms::group_write, std::filesystem::perm_options::add);
         return plain(f);
       },
       "RTC_BRIDGE_LOAD:-1 ({library} is writable by other users)",
       false},
      {"an SDK library in a folder others may write",
       VELSOR_RTC_STAND_IN_PATH,
       [](const StandInOwner& f) {
         const auto open = f.lib.folder() / "open";
         std::filesystem::create_directory(open);
         // Only the folder is opened up here, not the file in it, and the expected message names
         // the folder.
         std::filesystem::permissions(open, std::filesystem::perms::all);
         std::ofstream(open / "rtc-sdk.so") << "sdk";
         return RtcLoader{f.lib.path(), open / "rtc-sdk.so", kAppId};
       },
       "RTC_BRIDGE_LOAD:-1 ({folder}/open is writable by other users)",
       false},
      // A link is walked as written: the folder that holds it counts, not only where it leads.
      {"a link to the library in a folder others may write",
       VELSOR_RTC_STAND_IN_PATH,
       [](const StandInOwner& f) {
         const auto open = f.lib.folder() / "open";
         std::filesystem::create_directory(open);
         std::filesystem::permissions(open, std::filesystem::perms::all);
         std::filesystem::create_symlink(f.lib.path(), open / "lib.so");
         return RtcLoader{open / "lib.so", f.sdk, kAppId};
       },
       "RTC_BRIDGE_LOAD:-1 ({folder}/open is writable by other users)",
       false},
      {"a link to the SDK library in a folder others may write",
       VELSOR_RTC_STAND_IN_PATH,
       [](const StandInOwner& f) {
         const auto open = f.lib.folder() / "open";
         std::filesystem::create_directory(open);
         std::filesystem::permissions(open, std::filesystem::perms::all);
         std::filesystem::create_symlink(f.sdk, open / "rtc-sdk.so");
         return RtcLoader{f.lib.path(), open / "rtc-sdk.so", kAppId};
       },
       "RTC_BRIDGE_LOAD:-1 ({folder}/open is writable by other users)",
       false},
      {"another interface revision",
       VELSOR_RTC_STAND_IN_PATH,
       [&](const StandInOwner& f) {
         f.lib.set_result("abi", 4);
         return plain(f);
       },
       "RTC_BRIDGE_ABI:-1",
       true},
      {"one export missing (one never called)",
       VELSOR_RTC_STAND_IN_NO_PLAY_PATH,
       plain,
       "RTC_BRIDGE_SYMBOL:-1",
       true},
      {"create fails",
       VELSOR_RTC_STAND_IN_PATH,
       [&](const StandInOwner& f) {
         f.lib.set_result("create", -7);
         return plain(f);
       },
       "RTC_CREATE:-7",
       true},
      {"create succeeds without an instance",
       VELSOR_RTC_STAND_IN_PATH,
       [&](const StandInOwner& f) {
         // The call reports success but yields no handle, so the error carries -1 in place of a
         // code from the library.
         f.lib.set_null_handle(true);
         return plain(f);
       },
       "RTC_CREATE:-1",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since the setups change file permissions and scripted results that
    // must not reach the next case.
    StandInOwner f(c.built);
    const RtcLoader values = c.setup(f);
    auto owner = RtcOwner::start(values.bridge_library, values.sdk_library, values.app_id);
    ASSERT_FALSE(owner);
    std::string expected = text::replace_all(c.error, "{library}", f.lib.path().string());
    EXPECT_EQ(owner.error().text(),
              text::replace_all(expected, "{folder}", f.lib.folder().string()));
    EXPECT_EQ(f.lib.count("abi") > 0, c.library_called);
    // create is reached once in the two cases whose error begins with RTC_CREATE and not at all in
    // the others: a wrong revision or a missing export stops the start before it.
    EXPECT_EQ(f.lib.count("create"), 0u + (c.error.starts_with("RTC_CREATE") ? 1 : 0));
  }
}

// The first recorded call must be create, with the SDK path in canonical form, so links are
// resolved before the library sees it. Starting alone opens no audio, hence no play.
TEST(RtcLoader, StartsTheThreadAndCreatesWithTheSdkPathAndAppId) {
  StandInOwner f;
  auto owner = f.started();
  ASSERT_TRUE(owner);
  EXPECT_FALSE(owner->thread_ended());
  const auto names = live_thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "velsor-rtc-audio"), names.end());
  const auto calls = f.lib.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "create " + std::filesystem::canonical(f.sdk).string() + " " + kAppId);
  EXPECT_EQ(f.lib.count("play"), 0u);
}

TEST(RtcLoader, ALibraryThatFailedACheckIsNeverCalledAgain) {
  struct Case {
    const char* name;
    std::function<void(const peers::RtcStandIn&)> break_it;
    std::function<void(const peers::RtcStandIn&)> mend_it;
    std::string error;
  };
  const Case cases[] = {
      {"interface revision",
       [](const auto& lib) { lib.set_result("abi", 4); },
       [](const auto& lib) { lib.clear_result("abi"); },
       "RTC_BRIDGE_ABI:-1"},
      {"create without an instance",
       [](const auto& lib) { lib.set_null_handle(true); },
       [](const auto& lib) { lib.set_null_handle(false); },
       "RTC_CREATE:-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInOwner f;
    c.break_it(f.lib);
    EXPECT_EQ(f.start().error().text(), c.error);
    // Taken after the first start and before the second, so a further call would show as a
    // difference.
    const auto abi_calls = f.lib.count("abi");
    const auto create_calls = f.lib.count("create");
    c.mend_it(f.lib);
    auto again = f.start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), c.error);
    EXPECT_EQ(f.lib.count("abi"), abi_calls);
    EXPECT_EQ(f.lib.count("create"), create_calls);
  }
}

TEST(RtcLoader, AFailedCreateMayBeTriedAgain) {
  StandInOwner f;
  f.lib.set_result("create", -3);
  // The create's failure comes typed: its code, and what the library answered beside it.
  EXPECT_EQ(f.start().error(), (RtcError{"RTC_CREATE", -3, {}}));
  f.lib.clear_result("create");
  EXPECT_TRUE(f.start());
}

TEST(RtcInstallation, RuntimeForInstallation) {
  StandInOwner f;
  const RtcInstallationView view{f.lib.path(), f.sdk, kAppId, false};

  EXPECT_EQ(rtc_runtime_for_installation(std::nullopt, {}).error(), "RTC_NOT_CONFIGURED");

  // The library's own devices without a shared owner: no thread, no library call.
  RtcInstallationView sdk_audio = view;
  sdk_audio.sdk_audio_devices = true;
  // Set by the callback, so the test can tell that a shared owner was asked for before the
  // refusal.
  bool asked = false;
  auto none = [&]() -> std::optional<std::shared_ptr<RtcOwner>> {
    asked = true;
    return std::nullopt;
  };
  EXPECT_EQ(rtc_runtime_for_installation(sdk_audio, none).error(), "RTC_AUDIO_NOT_CONFIGURED");
  EXPECT_TRUE(asked);
  EXPECT_EQ(f.lib.count("create"), 0u);

  // With one, that owner itself.
  auto shared = f.started();
  auto same = rtc_runtime_for_installation(
      sdk_audio, [&]() -> std::optional<std::shared_ptr<RtcOwner>> { return shared; });
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->get(), shared.get());

  // Otherwise a fresh owner each time.
  auto first = rtc_runtime_for_installation(view, none);
  auto second = rtc_runtime_for_installation(view, none);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->get(), second->get());
  // One create for shared and one each for first and second; handing out the shared owner and the
  // refusals above added none.
  EXPECT_EQ(f.lib.count("create"), 3u);
}

}  // namespace
}  // namespace velsor::rtc
