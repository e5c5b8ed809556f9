#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include <fstream>

#include "velsor/app/settings_store.hpp"
#include "velsor/app/settings_toml.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/files.hpp"

namespace velsor::app {
namespace {

using namespace velsor::test::file_tests;

// How long a test waits for something that should happen at once.
constexpr std::chrono::seconds kGenerousWait{10};

// Trims surrounding blanks and accepts a bare lower-case id, as the Qwen normaliser does.
std::optional<std::string> bare_workspace(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!is_valid_workspace_id(text)) return std::nullopt;
  return std::string(text);
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "Velsor";
  FaultInjectingFileSystem fs;
  SettingsStore store{dir, fs, bare_workspace, 4242};
};

TEST_F(SettingsStoreTest, NoFolderNoFileGivesDefaultsThenFirstSaveCreatesBoth) {
  log::LogCapture logs;
  EXPECT_EQ(store.load(), Settings{});
  EXPECT_TRUE(logs.texts().empty());
  EXPECT_FALSE(std::filesystem::exists(store.bad_copy()));
  ASSERT_TRUE(store.save(Settings{}));
  EXPECT_EQ(slurp(dir / "settings.toml"), write_settings_toml(Settings{}).value());
  EXPECT_EQ(store.temporary(), dir / "settings.4242.tmp");
  EXPECT_FALSE(std::filesystem::exists(store.temporary()));
}

TEST_F(SettingsStoreTest, SavedRecordLoadsBackUnchanged) {
  Settings s;
  s.onboarding_complete = true;
  s.configuration_coach_complete = true;
  s.listen_source_user_selected = true;
  s.speaker_volume = 40;
  s.voice_creations = {
      {"a", 1, "n", QwenCreationTarget{{QwenRegion::intl, ""}, "p"}, OutcomeRejected{}, false}};
  ASSERT_TRUE(store.save(s));
  EXPECT_EQ(store.load(), s);
}

// The migrations that run on a file that reads.
struct MigrationCase {
  const char* name;
  const char* document;
  std::function<void(const Settings&)> check;
};

TEST_F(SettingsStoreTest, ClampsAndMigrations) {
  const std::vector<MigrationCase> cases = {
      {"direction only: first-run screens skipped",
       "direction = \"en-zh\"",
       [](const Settings& s) {
         EXPECT_EQ(s.direction, "en-zh");
         EXPECT_TRUE(s.onboarding_complete);
         EXPECT_TRUE(s.configuration_coach_complete);
         EXPECT_FALSE(s.listen_source_user_selected);
         EXPECT_TRUE(s.qwen_realtime_clone);
       }},
      {"onboarding false keeps the guide false",
       "onboarding_complete = false",
       [](const Settings& s) {
         EXPECT_FALSE(s.onboarding_complete);
         EXPECT_FALSE(s.configuration_coach_complete);
       }},
      {"listen source present",
       "listen_source = \"system\"",
       [](const Settings& s) { EXPECT_TRUE(s.listen_source_user_selected); }},
      {"listen flag present wins",
       "listen_source = \"system\"\nlisten_source_user_selected = false",
       [](const Settings& s) { EXPECT_FALSE(s.listen_source_user_selected); }},
      {"qwen voice present",
       "qwen_voice = \"Serena\"",
       [](const Settings& s) { EXPECT_FALSE(s.qwen_realtime_clone); }},
      {"qwen voice with switch",
       "qwen_voice = \"Serena\"\nqwen_realtime_clone = true",
       [](const Settings& s) { EXPECT_TRUE(s.qwen_realtime_clone); }},
      {"selected clone",
       "selected_qwen_clone = \"v\"",
       [](const Settings& s) { EXPECT_FALSE(s.qwen_realtime_clone); }},
      {"venue keys do not count",
       "[venue]\nqwen_voice = \"Serena\"\nonboarding_complete = false",
       [](const Settings& s) {
         EXPECT_TRUE(s.qwen_realtime_clone);
         EXPECT_TRUE(s.venue.qwen_realtime_clone);
         EXPECT_TRUE(s.onboarding_complete);
       }},
      {"monitor clamp",
       "speak_monitor_volume = 200",
       [](const Settings& s) { EXPECT_EQ(s.speak_monitor_volume, 100); }},
      {"volume clamp",
       "speaker_volume = 4000",
       [](const Settings& s) { EXPECT_EQ(s.speaker_volume, 100u); }},
      {"pending becomes unknown",
       "voice_creations = [{ attempt_id = \"a\", started_at_ms = 1, name = \"n\", target = { "
       "Doubao = { slot = { "
       "Prepaid = { speaker_id = \"S\" } } } }, outcome = \"Pending\" }]",
       [](const Settings& s) {
         ASSERT_EQ(s.voice_creations.size(), 1u);
         EXPECT_TRUE(std::holds_alternative<OutcomeUnknown>(s.voice_creations[0].outcome));
       }},
      {"workspace trimmed",
       "qwen_workspace_id = \"  ws-1  \"",
       [](const Settings& s) { EXPECT_EQ(s.qwen_workspace_id, "ws-1"); }},
      {"workspace unrecognised kept",
       "qwen_workspace_id = \"WS-1\"",
       [](const Settings& s) { EXPECT_EQ(s.qwen_workspace_id, "WS-1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(store.file(), c.document);
    log::LogCapture logs;
    Settings s = store.load();
    EXPECT_TRUE(logs.texts().empty());
    c.check(s);
  }
}

TEST_F(SettingsStoreTest, UnreadableFileIsKeptAsBadCopyAndLoggedOnce) {
  const std::string broken = "direction = 7\nspeak_monitor_volume = 256\n";
  put(store.file(), broken);
  log::LogCapture logs;
  EXPECT_EQ(store.load(), Settings{});
  EXPECT_EQ(slurp(store.bad_copy()), broken);
  EXPECT_EQ(slurp(store.file()), broken);  // left alone until the next save
  auto lines = logs.texts_starting_with("VELSOR_SETTINGS");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("settings.toml.bad"), std::string::npos);
  EXPECT_NE(lines[0].find("using defaults"), std::string::npos);

  // Invalid UTF-8 counts as unreadable too.
  put(store.file(), "direction = \"\xff\"");
  EXPECT_EQ(store.load(), Settings{});
  EXPECT_EQ(slurp(store.bad_copy()), "direction = \"\xff\"");
}

// A file edited by hand while the program was closed loads with each value that does not read
// back at its default, and everything else the person set as they set it: the load says which
// values went, keeps the file as it was, and the next save writes the rest unchanged.
TEST_F(SettingsStoreTest, AHandEditedValueThatDoesNotReadGoesBackToItsDefaultAndTheRestStays) {
  Settings mine;
  mine.onboarding_complete = true;
  mine.configuration_coach_complete = true;
  mine.provider = provider_wire::ProviderKind::QwenLiveTranslate;
  mine.speaker_volume = 40;
  mine.speak_monitor_volume = 30;
  mine.ui_language = "zh";
  mine.dark_mode = true;
  mine.mic_source = "usb-mic";
  mine.qwen_clones = {{"Ada", {"v-ada", "m", {}, std::nullopt}},
                      {"Bea", {"v-bea", "m", {}, std::nullopt}}};
  mine.venue.input = "hall-mic";
  mine.venue.source_language = "ja";
  mine.venue.multi_output = true;
  mine.venue.additional_outputs = {{"hall-left", "fr"}, {"hall-right", "de"}};
  const std::string document = write_settings_toml(mine).value();
  // The document with the line that sets `key` replaced by `line`.
  const auto with_line = [&](std::string_view key, std::string_view line) {
    std::string edited = document;
    const auto at = edited.find("\n" + std::string(key) + " = ");
    EXPECT_NE(at, std::string::npos) << key;
    const auto end = edited.find('\n', at + 1);
    edited.replace(at + 1, end - at - 1, line);
    return edited;
  };
  // The document with the first `from` in it replaced by `to`.
  const auto with_text = [&](std::string_view from, std::string_view to) {
    std::string edited = document;
    edited.replace(edited.find(from), from.size(), to);
    return edited;
  };
  // The saved voices written as a list of tables, the second voice's name as `second_name`.
  const auto clones_under_headers = [&](std::string_view second_name) {
    const std::size_t begin = document.find("qwen_clones = [\n");
    const std::size_t end = document.find("\n]\n", begin) + 3;
    std::string edited = document;
    edited.erase(begin, end - begin);
    const std::string voice =
        "target_model = \"m\", scope = { region = \"intl\", workspace_id = \"\" } }\n";
    return edited + "\n[[qwen_clones]]\nname = \"Ada\"\nvoice = { voice_id = \"v-ada\", " + voice +
           "[[qwen_clones]]\n" + std::string(second_name) + "voice = { voice_id = \"v-bea\", " +
           voice;
  };
  struct Case {
    const char* what;
    std::string edited;
    std::vector<std::string> set_aside;
    std::function<void(Settings&)> back_to_default;
    std::vector<std::string> repeated = {};
    std::vector<std::string> joined = {};
  };
  // The venue's multi_output moved under a header of its own after the rest of the file.
  const auto under_venue_header = [&](std::string_view lines) {
    std::string edited = with_text("venue.multi_output = true\n", "");
    return edited + "\n[venue]\n" + std::string(lines);
  };
  const std::vector<Case> cases = {
      {"an unknown window language",
       with_line("ui_language", "ui_language = \"fr\""),
       {"ui_language"},
       [](Settings& s) { s.ui_language = "en"; }},
      {"a volume out of range",
       with_line("speak_monitor_volume", "speak_monitor_volume = 300"),
       {"speak_monitor_volume"},
       [](Settings& s) { s.speak_monitor_volume = 15; }},
      // Read as the first service, as the window reads a provider it does not know: nothing to
      // say, and no copy to keep.
      {"an unknown provider",
       with_line("provider", "provider = \"nonesuch\""),
       {},
       [](Settings& s) { s.provider = Settings{}.provider; }},
      {"a value of the wrong type",
       with_line("dark_mode", "dark_mode = \"yes\""),
       {"dark_mode"},
       [](Settings& s) { s.dark_mode = false; }},
      {"a line that does not parse",
       with_line("mic_source", "mic_source = = \"x\""),
       {"mic_source"},
       [](Settings& s) { s.mic_source = "default"; }},
      // The first stays in use: the second is left out, and named as a repeat.
      {"a key given twice",
       document + "\nspeaker_volume = 70\n",
       {},
       [](Settings&) {},
       {"speaker_volume"}},
      {"a venue key given twice",
       with_text("venue.input = \"hall-mic\"",
                 "venue.input = \"hall-mic\"\nvenue.input = \"other\""),
       {},
       [](Settings&) {},
       {"venue.input"}},
      // Given again, a key whose first value does not read is at its default: the later value is
      // left out as any repeat is.
      {"a key given twice, the first not reading",
       with_line("speaker_volume", "speaker_volume = \"loud\"") + "\nspeaker_volume = 70\n",
       {"speaker_volume"},
       [](Settings& s) { s.speaker_volume = Settings{}.speaker_volume; },
       {"speaker_volume"}},
      // A header that opens the venue again reads what is under it into the venue, not into the
      // table before it.
      {"the venue opened again by a header",
       under_venue_header("multi_output = true\n"),
       {},
       [](Settings&) {},
       {},
       {"venue"}},
      {"the venue opened again, a key of it given twice there",
       under_venue_header("multi_output = true\nmulti_output = false\n"),
       {},
       [](Settings&) {},
       {"venue.multi_output"},
       {"venue"}},
      {"the venue opened again, with a key it already has",
       under_venue_header("multi_output = true\ninput = \"other\"\n"),
       {},
       [](Settings&) {},
       {"venue.input"},
       {"venue"}},
      // A key given again in one element of a list of tables is named by that element.
      {"a voice's key given twice under its own header",
       clones_under_headers("name = \"Bea\"\nname = \"Cy\"\n"),
       {},
       [](Settings&) {},
       {"qwen_clones[1].name"}},
      // Only the value goes back: the venue's other values, outputs and languages stay.
      {"a venue value of the wrong type",
       with_text("\"hall-mic\"", "5"),
       {"venue.input"},
       [](Settings& s) { s.venue.input = "default"; }},
      // An output is its device and its language: one without its language goes as a whole.
      {"one value of one venue output",
       with_text("\"de\"", "[1]"),
       {"venue.additional_outputs[1]"},
       [](Settings& s) { s.venue.additional_outputs.pop_back(); }},
      {"one voice of two that does not read",
       with_text("\"Bea\"", "7"),
       {"qwen_clones[1]"},
       [](Settings& s) { s.qwen_clones.pop_back(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    put(store.file(), c.edited);
    Settings expected = mine;
    c.back_to_default(expected);
    log::LogCapture logs;
    const LoadedSettings loaded = store.load_reporting();
    EXPECT_FALSE(loaded.unreadable);
    EXPECT_EQ(loaded.set_aside, c.set_aside);
    EXPECT_EQ(loaded.repeated, c.repeated);
    EXPECT_EQ(loaded.joined, c.joined);
    EXPECT_EQ(loaded.settings, expected);
    const auto lines = logs.texts_starting_with("VELSOR_SETTINGS");
    if (c.set_aside.empty() && c.repeated.empty() && c.joined.empty()) {
      EXPECT_EQ(loaded.kept_as, std::filesystem::path());
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(loaded.kept_as, store.bad_copy());
      EXPECT_EQ(slurp(store.bad_copy()), c.edited);
      EXPECT_EQ(lines.size(), 1u);
      const std::string named = !c.set_aside.empty() ? "set aside " + c.set_aside.front()
                                : !c.repeated.empty()
                                    ? "left out the repeats of " + c.repeated.front()
                                    : "read as one table each of " + c.joined.front();
      if (!lines.empty()) {
        EXPECT_NE(lines[0].find(named), std::string::npos) << lines[0];
      }
    }
    EXPECT_TRUE(store.save(loaded.settings));
    EXPECT_EQ(store.load_reporting().settings, expected);
    EXPECT_TRUE(store.load_reporting().set_aside.empty());
    EXPECT_TRUE(store.load_reporting().repeated.empty());
    EXPECT_TRUE(store.load_reporting().joined.empty());
  }
}

// A newer failure keeps the copy before it too, and never more than two.
TEST_F(SettingsStoreTest, BadCopiesKeepTheTwoNewestFailures) {
  auto bad_copies = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      auto name = e.path().filename().string();
      if (name.starts_with("settings.toml.bad")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  put(store.file(), "direction = 1");
  store.load();
  put(store.file(), "direction = 2");
  store.load();
  EXPECT_EQ(slurp(store.bad_copy()), "direction = 2");
  EXPECT_EQ(slurp(store.older_bad_copy()), "direction = 1");

  put(store.file(), "direction = 3");
  store.load();
  EXPECT_EQ(slurp(store.bad_copy()), "direction = 3");
  EXPECT_EQ(slurp(store.older_bad_copy()), "direction = 2");
  EXPECT_EQ(bad_copies(), (std::vector<std::string>{"settings.toml.bad", "settings.toml.bad.1"}));

  // The same file loaded again (the installation job reloads it) pushes nothing out.
  log::LogCapture logs;
  store.load();
  EXPECT_EQ(logs.texts_starting_with("VELSOR_SETTINGS").size(), 1u);
  EXPECT_EQ(slurp(store.bad_copy()), "direction = 3");
  EXPECT_EQ(slurp(store.older_bad_copy()), "direction = 2");

  // A file that cannot be read at all is moved aside the same way.
  put(store.file(), "direction = 4");
  fs.fail(FsStep::read, IoError{IoErrorKind::io, "input/output error"});
  store.load();
  EXPECT_EQ(slurp(store.bad_copy()), "direction = 4");
  EXPECT_EQ(slurp(store.older_bad_copy()), "direction = 3");
  EXPECT_EQ(bad_copies(), (std::vector<std::string>{"settings.toml.bad", "settings.toml.bad.1"}));
}

// What stands at the settings path may be anything; only a regular file of a sane size is read.
// Anything else is moved aside like an unreadable file, promptly.
TEST_F(SettingsStoreTest, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const std::vector<Case> cases = {
      {"FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to an endless device",
       [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"larger than the limit",
       [](const auto& p) {
         put(p, "direction = \"en-zh\"\n");
         std::filesystem::resize_file(p, kMaxSettingsFileBytes + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    c.make(store.file());
    log::LogCapture logs;
    auto loading = std::async(std::launch::async, [&] { return store.load(); });
    if (loading.wait_for(kGenerousWait) != std::future_status::ready) {
      int fd = ::open(store.file().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      FAIL() << "load did not return";
    }
    EXPECT_EQ(loading.get(), Settings{});
    auto lines = logs.texts_starting_with("VELSOR_SETTINGS");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("moved it to"), std::string::npos) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(store.file())));
    ASSERT_TRUE(store.save(Settings{}));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(store.file())));
  }
}

// A link planted at a temporary name is neither written through nor left in place of a file.
TEST_F(SettingsStoreTest, LinksAtTheTemporaryNamesAreNotFollowed) {
  struct Case {
    const char* name;
    std::filesystem::path temporary;
    std::function<void()> run;
    std::filesystem::path written;  // the file the operation writes, a regular file afterwards
  };
  const std::vector<Case> cases = {
      {"save",
       dir / "settings.4242.tmp",
       [&] { ASSERT_TRUE(store.save(Settings{})); },
       store.file()},
      {"copy of a file that does not load",
       dir / "settings.toml.bad.4242.tmp",
       [&] {
         put(store.file(), "direction = 1");
         store.load();
       },
       store.bad_copy()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto victim = tmp / "victim";
    put(victim, "precious");
    std::filesystem::create_symlink(victim, c.temporary);
    c.run();
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.written)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c.temporary)));
  }
}

TEST_F(SettingsStoreTest, FolderAndFilesArePrivate) {
  ASSERT_TRUE(store.save(Settings{}));
  EXPECT_EQ(permission_bits(dir), platform::kPrivateFolderMode);
  EXPECT_EQ(permission_bits(store.file()), platform::kPrivateFileMode);
  put(store.file(), "direction = 1");
  store.load();
  EXPECT_EQ(permission_bits(store.bad_copy()), platform::kPrivateFileMode);
}

// Interrupted saves of processes that have ended leave temporary files; the next load removes
// them and nothing else.
TEST_F(SettingsStoreTest, LoadRemovesStaleTemporariesOfEndedSaves) {
  const int ended = ended_process_id();
  const int self = static_cast<int>(::getpid());
  const std::vector<std::string> stale = {fmt::format("settings.{}.tmp", ended),
                                          fmt::format("settings.toml.bad.{}.tmp", ended)};
  const std::vector<std::string> kept = {fmt::format("settings.{}.tmp", self),
                                         fmt::format("credentials.{}.1.tmp", ended),
                                         "settings.toml.bak",
                                         "settings.tmp",
                                         "notes.tmp"};
  for (const auto& name : stale) put(dir / name, "x");
  for (const auto& name : kept) put(dir / name, "x");
  put(store.file(), "direction = \"en-zh\"");
  EXPECT_EQ(store.load().direction, "en-zh");
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

TEST_F(SettingsStoreTest, LongReceiptListIsCutWhenLoaded) {
  Settings s;
  for (std::size_t i = 0; i < kMaxCreationReceipts + 10; ++i) {
    s.voice_creations.push_back(
        {std::to_string(i),
         i,
         "n",
         QwenCreationTarget{{QwenRegion::intl, ""}, "p"},
         i == 3 ? CreationOutcome{OutcomeUnknown{}} : CreationOutcome{OutcomeRejected{}},
         false});
  }
  ASSERT_TRUE(store.save(s));
  auto loaded = store.load().voice_creations;
  ASSERT_EQ(loaded.size(), kMaxCreationReceipts);
  // The ten oldest resolved receipts went: 0, 1, 2, 4, ..., 10; the open one stayed.
  EXPECT_EQ(loaded[0].attempt_id, "3");
  EXPECT_EQ(loaded[1].attempt_id, "11");
  EXPECT_EQ(loaded.back().attempt_id, std::to_string(kMaxCreationReceipts + 9));
}

TEST_F(SettingsStoreTest, FailedBadCopyIsStillOneLogLine) {
  put(store.file(), "direction = 1");
  fs.fail(FsStep::open_write, IoError{IoErrorKind::storage_full, "disk full"});
  log::LogCapture logs;
  EXPECT_EQ(store.load(), Settings{});
  auto lines = logs.texts_starting_with("VELSOR_SETTINGS");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("disk full"), std::string::npos);
  // With no room for a copy the file is moved aside instead, so the next save loses nothing.
  EXPECT_EQ(slurp(store.bad_copy()), "direction = 1");
  EXPECT_FALSE(std::filesystem::exists(store.file()));
}

// What a load tells the window: whether the defaults stand in for a file that exists, and where
// that file is kept, whichever way it was kept or when it could not be kept at all.
TEST_F(SettingsStoreTest, LoadReportsAFileThatDidNotLoadAndWhereItIsKept) {
  struct Case {
    const char* name;
    std::optional<std::string> document;  // none: no file
    std::vector<FsStep> failing;          // each fails once, in the order the load meets them
    bool unreadable;
    bool kept;
  };
  const IoError broken{IoErrorKind::io, "input/output error"};
  const std::string loads = "speaker_volume = 40\n";
  const std::string refused = "speaker_volume = 0.5\n";  // a float where this build has an integer
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {}, false, false},
      {"a file that loads", loads, {}, false, false},
      {"a value of a refused type: copied", refused, {}, true, true},
      {"no room for a copy: moved", refused, {FsStep::open_write}, true, true},
      {"neither copied nor moved", refused, {FsStep::open_write, FsStep::rename}, true, false},
      {"not read at all: moved", loads, {FsStep::read}, true, true},
      {"not read and not moved", loads, {FsStep::read, FsStep::rename}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (c.document) put(store.file(), *c.document);
    for (FsStep step : c.failing) fs.fail(step, broken);
    log::LogCapture logs;
    const LoadedSettings loaded = store.load_reporting();
    EXPECT_EQ(loaded.unreadable, c.unreadable);
    EXPECT_EQ(loaded.kept_as, c.kept ? store.bad_copy() : std::filesystem::path());
    if (c.kept) {
      EXPECT_TRUE(std::filesystem::exists(store.bad_copy()));
    }
    if (c.unreadable) {
      EXPECT_EQ(loaded.settings, Settings{});
    }
  }
  // The same file that failed before, its copy already kept: still said, and where it is.
  put(store.file(), refused);
  ASSERT_TRUE(store.load_reporting().unreadable);
  const LoadedSettings again = store.load_reporting();
  EXPECT_TRUE(again.unreadable);
  EXPECT_EQ(again.kept_as, store.bad_copy());
}

TEST_F(SettingsStoreTest, FileThatCannotBeReadIsMovedAsideBeforeDefaultsAreSaved) {
  put(store.file(), "speaker_volume = 40\n");
  fs.fail(FsStep::read, IoError{IoErrorKind::io, "input/output error"});
  log::LogCapture logs;
  EXPECT_EQ(store.load(), Settings{});
  auto lines = logs.texts_starting_with("VELSOR_SETTINGS");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("input/output error"), std::string::npos);
  EXPECT_NE(lines[0].find("settings.toml.bad"), std::string::npos);
  ASSERT_TRUE(store.save(Settings{}));
  EXPECT_EQ(slurp(store.bad_copy()), "speaker_volume = 40\n");
}

TEST_F(SettingsStoreTest, FailedSaveAtAnyStepLeavesOldOrNewDocument) {
  Settings old_s;
  old_s.direction = "en-zh";
  ASSERT_TRUE(store.save(old_s));
  const std::string old_text = slurp(store.file());
  Settings new_s = old_s;
  new_s.dark_mode = true;
  const std::string new_text = write_settings_toml(new_s).value();
  for (auto step : {FsStep::create_dirs,
                    FsStep::open_write,
                    FsStep::write,
                    FsStep::sync,
                    FsStep::rename,
                    FsStep::sync_dir}) {
    SCOPED_TRACE(static_cast<int>(step));
    ASSERT_TRUE(store.save(old_s));
    fs.fail(step, IoError{IoErrorKind::io, "injected"});
    log::LogCapture logs;
    auto r = store.save(new_s);
    const std::string on_disk = slurp(store.file());
    if (step == FsStep::sync_dir) {
      // The new document is in place: the save counts as done, and the sync failure is logged.
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(on_disk, new_text);
      EXPECT_EQ(logs.texts_starting_with("VELSOR_FILES saved").size(), 1u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "injected");
      EXPECT_EQ(on_disk, old_text);
    }
  }
}

TEST_F(SettingsStoreTest, WriterFailureIsKindOtherAndLeavesFile) {
  // A stored record that differs from the defaults: a save that removed or emptied the file
  // would load as the defaults, not as this.
  Settings stored;
  stored.onboarding_complete = true;
  stored.configuration_coach_complete = true;
  stored.direction = "en-zh";
  stored.speaker_volume = 35;
  ASSERT_TRUE(store.save(stored));
  const std::string stored_text = slurp(store.file());

  Settings s;
  s.voice_creations = {
      {"a", 9223372036854775808ull, "n", DoubaoCreationTarget{}, OutcomeRejected{}, false}};
  auto r = store.save(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::other);
  EXPECT_EQ(slurp(store.file()), stored_text);
  EXPECT_EQ(store.load(), stored);
}

}  // namespace
}  // namespace velsor::app
