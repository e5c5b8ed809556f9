#include <gtest/gtest.h>

#include <fstream>

#include "velsor/app/settings_store.hpp"
#include "velsor/app/settings_toml.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/files.hpp"

namespace velsor::app {
namespace {

using namespace velsor::test::file_tests;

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
  const std::string broken =
      "direction = \"zh-en\"\nspeak_monitor_volume = 256\n[[qwen_clones]]\nname = \"mine\"\n";
  put(store.file(), broken);
  log::LogCapture logs;
  EXPECT_EQ(store.load(), Settings{});
  EXPECT_EQ(slurp(store.bad_copy()), broken);
  EXPECT_EQ(slurp(store.file()), broken);  // left alone until the next save
  auto lines = logs.texts_starting_with("VELSOR_SETTINGS");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("settings.toml.bad"), std::string::npos);
  EXPECT_NE(lines[0].find("using defaults"), std::string::npos);

  // A newer failure replaces the copy.
  put(store.file(), "direction = ");
  EXPECT_EQ(store.load(), Settings{});
  EXPECT_EQ(slurp(store.bad_copy()), "direction = ");

  // Invalid UTF-8 counts as unreadable too.
  put(store.file(), "direction = \"\xff\"");
  EXPECT_EQ(store.load(), Settings{});
  EXPECT_EQ(slurp(store.bad_copy()), "direction = \"\xff\"");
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
