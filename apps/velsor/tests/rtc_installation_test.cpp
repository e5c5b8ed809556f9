/*
 * Checks how load_rtc_installation turns rtc-desktop.json into an Installation in a cell, and
 * which code it gives when it refuses. The tests write the file into a temporary folder and load
 * it through deps(), whose file system, environment, cell and owner start belong to the fixture.
 * No library is really loaded, so the .so files need hold only one byte. What a load did shows in
 * the returned flag or error, the cell, owners_started and the log. A filled cell refuses another
 * load, so tests that load again after a success pass a fresh one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "app_fixture.hpp"
#include "velsor/app/rtc_installation.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/files.hpp"
#include "velsor/test/temp_dir.hpp"

namespace velsor::app {
namespace {

using platform::FaultInjectingFileSystem;
using platform::FileStatus;
using platform::FileType;

using testing::kAppId;

class RtcInstallationTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::filesystem::path bin = tmp / "bin";
  // Reads the real files under tmp, except where a test overrides a path's status.
  FaultInjectingFileSystem fs;
  MapEnv env;
  InstallationCell cell;
  // The installations the owner start accepted, in order; a start that fails through owner_failure
  // adds nothing.
  std::vector<Installation> owners_started;
  // When set, the owner start fails with this text.
  std::optional<std::string> owner_failure;

  // Makes both libraries but no rtc-desktop.json, so a test that writes nothing sees a machine
  // without an installation.
  void SetUp() override {
    std::filesystem::create_directories(bin / "rtc");
    std::ofstream(bin / "rtc" / "bridge.so") << "x";
    std::ofstream(bin / "rtc" / "sdk.so") << "x";
  }

  // Each call builds new deps, but they point at the same fs, env and cell, so what one load
  // leaves in the cell is seen by the next. A test that needs an empty cell replaces d.cell.
  RtcInstallationDeps deps() {
    RtcInstallationDeps d;
    d.fs = &fs;
    d.env = &env;
    d.cell = &cell;
    // No file named velsor exists here: the path serves to find the folder where rtc-desktop.json
    // is looked for by default.
    d.executable_path = [this]() -> Result<std::filesystem::path> { return bin / "velsor"; };
    d.start_sdk_audio_owner = [this](const Installation& i) -> Result<void> {
      if (owner_failure) return fail(*owner_failure);
      owners_started.push_back(i);
      return {};
    };
    return d;
  }

  // Replaces the whole file, so a test can call it again for its next case.
  void write(const std::string& text, const std::filesystem::path& at) {
    std::ofstream(at, std::ios::binary) << text;
  }
  void write(const std::string& text) { write(text, bin / "rtc-desktop.json"); }

  // A valid file with both flags left out. `extra` is put before the closing brace and must begin
  // with a comma: doc(R"(, "extra": 1)") ends in "rtc/./sdk.so", "extra": 1}. The dot inside the
  // sdk path is accepted, while a leading one is refused in CodeTable.
  static std::string doc(std::string extra = "", std::string bridge = "rtc/bridge.so") {
    return std::string(R"({"app_id": ")") + kAppId + R"(", "bridge_library": ")" + bridge +
           R"(", "sdk_library": "rtc/./sdk.so")" + extra + "}";
  }
};

TEST_F(RtcInstallationTest, NoFileAtDefaultPlaceIsNotAnError) {
  log::LogCapture logs;
  auto r = load_rtc_installation(deps());
  ASSERT_TRUE(r);
  // False without an error means there is nothing to use. A file named by the environment variable
  // gets no such leniency, as NamedFile shows.
  EXPECT_FALSE(*r);
  EXPECT_TRUE(logs.texts().empty());
  EXPECT_FALSE(cell.get());
}

TEST_F(RtcInstallationTest, DefaultsStartTheOwnerAndResolvePaths) {
  write(doc());
  log::LogCapture logs;
  auto r = load_rtc_installation(deps());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  ASSERT_EQ(owners_started.size(), 1u);
  auto inst = cell.get();
  ASSERT_TRUE(inst);
  // Paths compare element by element, so these lines also show that the dot in "rtc/./sdk.so" was
  // removed, not just that the same file is reached.
  EXPECT_EQ(inst->bridge_library, bin / "rtc" / "bridge.so");
  EXPECT_EQ(inst->sdk_library, bin / "rtc" / "sdk.so");
  EXPECT_TRUE(inst->sdk_audio_devices);
  EXPECT_FALSE(cell.meeting_transport());
  EXPECT_EQ(logs.texts(),
            std::vector<std::string>{"VELSOR_RTC_INSTALLATION meeting_transport=false "
                                     "sdk_audio_devices=true server_url=official_default"});
  // A second load in the same process.
  auto again = load_rtc_installation(deps());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "RTC_ALREADY_CONFIGURED");
}

// With neither use switched on, the libraries are not looked for: missing/bridge.so does not exist
// and the load still succeeds. A null server_url counts as left out.
TEST_F(RtcInstallationTest, BothFlagsOffNeedNoLibraries) {
  write(doc(R"(, "meeting_transport": false, "sdk_audio_devices": false, "server_url": null)",
            "missing/bridge.so"));
  log::LogCapture logs;
  auto r = load_rtc_installation(deps());
  ASSERT_TRUE(r) << r.error();
  // The same false as for no file at all; the filled cell and the log line tell the two apart.
  EXPECT_FALSE(*r);
  EXPECT_TRUE(cell.get());
  EXPECT_TRUE(owners_started.empty());
  EXPECT_EQ(logs.texts().size(), 1u);
}

TEST_F(RtcInstallationTest, MeetingTransportSetsTheFlag) {
  // The file may also be an array, read by position: app id, bridge, sdk, meeting_transport,
  // sdk_audio_devices.
  write(R"([")" + std::string(kAppId) + R"(", "rtc/bridge.so", "rtc/sdk.so", true, false])");
  auto r = load_rtc_installation(deps());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(cell.meeting_transport());
  // The load returns true when either flag is on, but an owner is started only for
  // sdk_audio_devices, which is off here.
  EXPECT_TRUE(owners_started.empty());
}

TEST_F(RtcInstallationTest, SizeLimitIsExactAndDecidedByOneRead) {
  std::string body = doc();
  // White space after the document is valid JSON, so padding sets the size without changing the
  // meaning: here the file is exactly at the limit, and below one byte over it.
  write(body + std::string(kMaxInstallationFileBytes - body.size(), ' '));
  ASSERT_TRUE(load_rtc_installation(deps()));
  // The load above filled the fixture's cell; with an empty one the refusal below can come only
  // from the size.
  InstallationCell fresh;
  auto d = deps();
  d.cell = &fresh;
  write(body + std::string(kMaxInstallationFileBytes - body.size() + 1, ' '));
  auto r = load_rtc_installation(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "RTC_INSTALLATION_SIZE");
  // A size check before the read would pass here: the file looks small, then grows.
  fs.override_status(bin / "rtc-desktop.json", FileStatus{FileType::regular, 10, 0, 0644});
  // The status now claims 10 bytes while the file still holds one more than the limit, so only the
  // bytes actually read can give this refusal.
  r = load_rtc_installation(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "RTC_INSTALLATION_SIZE");
}

struct CodeCase {
  const char* name;
  std::string text;  // the whole file
  const char* code;
};

TEST_F(RtcInstallationTest, CodeTable) {
  const std::string id = kAppId;
  auto with_bridge = [&](const std::string& bridge) { return doc("", bridge); };
  // The id has 32 characters, so id.substr(1) gives 31, an added "0" gives 33, and "g" plus
  // id.substr(1) keeps the length but has a letter that is refused. Those cases name libraries "a"
  // and "b" that do not exist and still get the app id code: the id is judged before the library
  // files are looked for. An unknown key refuses the file, and so does a server_url that is a
  // string, even an empty one.
  const std::vector<CodeCase> cases = {
      {"empty file", "", "RTC_INSTALLATION_FORMAT"},
      {"white space only", " \n", "RTC_INSTALLATION_FORMAT"},
      {"byte-order mark", "\xEF\xBB\xBF" + doc(), "RTC_INSTALLATION_FORMAT"},
      {"trailing comma", doc() + ",", "RTC_INSTALLATION_FORMAT"},
      {"seventh key", doc(R"(, "extra": 1)"), "RTC_INSTALLATION_FORMAT"},
      {"boolean as string", doc(R"(, "sdk_audio_devices": "true")"), "RTC_INSTALLATION_FORMAT"},
      {"duplicate key", doc(R"(, "app_id": "x")"), "RTC_INSTALLATION_FORMAT"},
      {"missing sdk_library",
       R"({"app_id": ")" + id + R"(", "bridge_library": "a"})",
       "RTC_INSTALLATION_FORMAT"},
      {"array of seven",
       R"([")" + id + R"(", "a", "b", false, false, null, 1])",
       "RTC_INSTALLATION_FORMAT"},
      {"server url string", doc(R"(, "server_url": "")"), "RTC_INSTALLATION_SERVER"},
      {"app id 31",
       R"({"app_id": ")" + id.substr(1) + R"(", "bridge_library": "a", "sdk_library": "b"})",
       "RTC_INSTALLATION_APP_ID"},
      {"app id 33",
       R"({"app_id": ")" + id + R"(0", "bridge_library": "a", "sdk_library": "b"})",
       "RTC_INSTALLATION_APP_ID"},
      {"app id g",
       R"({"app_id": "g)" + id.substr(1) + R"(", "bridge_library": "a", "sdk_library": "b"})",
       "RTC_INSTALLATION_APP_ID"},
      {"leading dot", with_bridge("./rtc/bridge.so"), "RTC_INSTALLATION_LIBRARY_PATH"},
      {"dot dot", with_bridge("rtc/../rtc/bridge.so"), "RTC_INSTALLATION_LIBRARY_PATH"},
      {"drive", with_bridge("C:rtc/bridge.so"), "RTC_INSTALLATION_LIBRARY_PATH"},
      {"empty", with_bridge(""), "RTC_INSTALLATION_LIBRARY_PATH"},
      {"missing library", with_bridge("rtc/none.so"), "RTC_INSTALLATION_LIBRARY_MISSING"},
      {"library is a folder", with_bridge("rtc"), "RTC_INSTALLATION_LIBRARY_MISSING"},
  };
  for (const auto& c : cases) {
    // Its own cell for each case, so the check that nothing was stored speaks for this case alone.
    InstallationCell fresh;
    auto d = deps();
    d.cell = &fresh;
    write(c.text);
    auto r = load_rtc_installation(d);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.code) << c.name;
    EXPECT_FALSE(fresh.get()) << c.name;
  }
  EXPECT_TRUE(owners_started.empty());
}

TEST_F(RtcInstallationTest, NamedFile) {
  // A variable that is set but empty is refused like a relative path, not treated as unset. These
  // failed loads leave the cell empty, which is why the good load at the end can still use it.
  env.set("VELSOR_RTC_DESKTOP_CONFIG", "relative.json");
  EXPECT_EQ(load_rtc_installation(deps()).error(), "RTC_INSTALLATION_PATH");
  env.set("VELSOR_RTC_DESKTOP_CONFIG", "");
  EXPECT_EQ(load_rtc_installation(deps()).error(), "RTC_INSTALLATION_PATH");
  env.set("VELSOR_RTC_DESKTOP_CONFIG", (tmp / "missing.json").string());
  EXPECT_EQ(load_rtc_installation(deps()).error(), "RTC_INSTALLATION_READ");
  // Relative library paths resolve against the named file's folder.
  std::filesystem::create_directories(tmp / "conf" / "rtc");
  std::ofstream(tmp / "conf" / "rtc" / "bridge.so") << "x";
  std::ofstream(tmp / "conf" / "rtc" / "sdk.so") << "x";
  write(doc(), tmp / "conf" / "rtc-desktop.json");
  env.set("VELSOR_RTC_DESKTOP_CONFIG", (tmp / "conf" / "rtc-desktop.json").string());
  ASSERT_TRUE(load_rtc_installation(deps()));
  EXPECT_EQ(cell.get()->bridge_library, tmp / "conf" / "rtc" / "bridge.so");
}

// Every place fault is refused here, by the loader's own rule, naming the file or folder and
// what is wrong with it; nothing is taken or started.
TEST_F(RtcInstallationTest, ALibraryInAPlaceOthersCouldChangeIsRefusedNamingThePlaceAndWhy) {
  const auto library = bin / "rtc" / "bridge.so";
  const auto elsewhere = tmp / "elsewhere" / "bridge.so";
  struct Case {
    const char* what;
    // Changes one thing about the freshly made libraries or their folder, before the file is
    // written and loaded.
    std::function<void()> spoil;
    const char* bridge;   // as the file names it
    std::string refusal;  // empty: taken
  };
  const auto writable = [](const std::filesystem::path& p) {
    return p.string() + " is writable by other users";
  };
  // Write permission for the group (0775) and for others (0757) are refused in the same words. For
  // a link the refusal names the file it leads to, and for an open folder it names the folder,
  // though the library in it is fine.
  const Case cases[] = {
      {"0755",
       [&] { std::filesystem::permissions(library, std::filesystem::perms(0755)); },
       "rtc/bridge.so",
       ""},
      {"0644",
       [&] { std::filesystem::permissions(library, std::filesystem::perms(0644)); },
       "rtc/bridge.so",
       ""},
      {"0775",
       [&] { std::filesystem::permissions(library, std::filesystem::perms(0775)); },
       "rtc/bridge.so",
       writable(library)},
      {"0757",
       [&] { std::filesystem::permissions(library, std::filesystem::perms(0757)); },
       "rtc/bridge.so",
       writable(library)},
      {"another user's",
       [&] { ASSERT_EQ(::chown(library.c_str(), 1001, 1001), 0) << "needs root"; },
       "rtc/bridge.so",
       library.string() + " belongs to another user"},
      {"a link to a 0777 library",
       [&] {
         std::filesystem::create_directories(elsewhere.parent_path());
         test::put(elsewhere, "x");
         std::filesystem::permissions(elsewhere, std::filesystem::perms(0777));
         std::filesystem::create_symlink(elsewhere, bin / "rtc" / "link.so");
       },
       "rtc/link.so",
       writable(elsewhere)},
      {"a folder others may write",
       [&] { std::filesystem::permissions(bin / "rtc", std::filesystem::perms(0777)); },
       "rtc/bridge.so",
       writable(bin / "rtc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Modes, owner and link from the case before would spoil this one, so everything is made anew.
    // Removing bin/rtc removes only the link, not what it points to, so that folder is removed
    // separately.
    std::filesystem::remove_all(bin / "rtc");
    std::filesystem::remove_all(elsewhere.parent_path());
    std::filesystem::create_directories(bin / "rtc");
    test::put(library, "x");
    test::put(bin / "rtc" / "sdk.so", "x");
    c.spoil();
    write(doc("", c.bridge));
    InstallationCell fresh;
    auto d = deps();
    d.cell = &fresh;
    // Cases that are taken record an owner, which would otherwise be counted against a later
    // refusal.
    owners_started.clear();
    auto r = load_rtc_installation(d);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "RTC_INSTALLATION_LIBRARY_UNSAFE (" + c.refusal + ")");
    EXPECT_FALSE(fresh.get());
    EXPECT_TRUE(owners_started.empty());
  }
}

// The owner is started before the cell is filled and the log line written, so a failed start
// leaves neither behind.
TEST_F(RtcInstallationTest, OwnerFailurePassesThroughAndLeavesCellEmpty) {
  write(doc());
  owner_failure = "RTC_OWNER_LOAD";
  log::LogCapture logs;
  auto r = load_rtc_installation(deps());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "RTC_OWNER_LOAD");
  EXPECT_FALSE(cell.get());
  EXPECT_TRUE(logs.texts().empty());
}

}  // namespace
}  // namespace velsor::app
