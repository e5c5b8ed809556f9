#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app_fixture.hpp"
#include "velsor/app/archive_listing.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/core/log.hpp"
#include "velsor/test/files.hpp"
#include "velsor/test/slow_file_system.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::app {
namespace {

using namespace velsor::test::file_tests;
using std::chrono::milliseconds;

using testing::fixture;

class ArchiveTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "Velsor" / "sessions";
  FaultInjectingFileSystem fs;
  ManualClock clock{
      std::chrono::system_clock::time_point{std::chrono::milliseconds{1741943730250}}};
  int next_random = 0;

  SessionArchive::Deps deps() {
    SessionArchive::Deps d;
    d.fs = &fs;
    d.clock = &clock;
    d.random_hex32 = [this]() -> Result<std::string> {
      return fmt::format("{:032x}", ++next_random);
    };
    return d;
  }
  SessionArchive open() { return SessionArchive::open(dir, deps()).value(); }

  // The session as a later start reads it: its file, with its caption journal applied (read
  // from a copy of the folder, since an open writes the journal into the file).
  Session on_disk(const std::string& id) {
    const auto copy = tmp / "reopened";
    std::filesystem::remove_all(copy);
    std::filesystem::copy(dir, copy);
    ManualClock other;
    SessionArchive::Deps d;
    d.clock = &other;
    auto reopened = SessionArchive::open(copy, d).value();
    const Session* s = reopened.find(id);
    if (s == nullptr) {
      ADD_FAILURE() << id << " does not read";
      return {};
    }
    return *s;
  }
  std::uint64_t size_of(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
  }

  void write_session(const std::string& file, Session s) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / file, std::ios::binary) << encode_session(s);
  }
  Session stored(std::string id, const char* start) {
    Session s;
    s.id = std::move(id);
    s.started_at = time::parse_rfc3339(start).value();
    s.service = app::read_service_text("p");
    s.direction = "d";
    return s;
  }
  // A stored session of one caption, the record the export tests write out.
  Session stored_to_export() {
    Session s = stored("20250314T091530.250Z-e", "2025-03-14T09:15:30.250Z");
    s.captions = {{true, "hello", "你好", 0}};
    write_session(s.id + ".json", s);
    return s;
  }
};

TEST_F(ArchiveTest, OpenCreatesMissingFolder) {
  auto a = open();
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(a.sessions().empty());
  EXPECT_FALSE(a.current());
}

TEST_F(ArchiveTest, ScanSkipsWhatItCannotUseAndSortsNewestFirst) {
  write_session("20250101T000000.000Z-a.json",
                stored("20250101T000000.000Z-a", "2025-01-01T00:00:00Z"));
  write_session("20250301T000000.000Z-b.json",
                stored("20250301T000000.000Z-b", "2025-03-01T00:00:00Z"));
  write_session("abc.json", stored("not-abc", "2025-02-01T00:00:00Z"));    // name differs
  write_session("bad_id.json", stored("bad_id", "2025-02-01T00:00:00Z"));  // '_' in id
  write_session("e.json", stored("", "2025-02-01T00:00:00Z"));             // empty id
  write_session(".json", stored("", "2025-02-01T00:00:00Z"));              // no extension: silent
  std::ofstream(dir / "broken.json") << "{";                               // unreadable
  std::ofstream(dir / "readme.txt") << "hello";                            // not json: silent
  write_session("x.json.tmp", stored("x", "2025-02-01T00:00:00Z"));        // leftover: silent
  std::filesystem::create_directories(dir / "folder.json");                // folder: silent

  log::LogCapture logs;
  auto a = open();
  ASSERT_EQ(a.sessions().size(), 2u);
  EXPECT_EQ(a.sessions()[0].id, "20250301T000000.000Z-b");
  EXPECT_EQ(a.sessions()[1].id, "20250101T000000.000Z-a");
  auto lines = logs.texts();
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected;
  for (const char* f : {"e.json", "abc.json", "bad_id.json", "broken.json"}) {
    expected.push_back("VELSOR_ARCHIVE skipped unreadable session " + (dir / f).string());
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(a.unreadable_sessions(), expected.size());  // what the History says it could not list
  EXPECT_TRUE(std::filesystem::exists(dir / "abc.json"));  // left on disk
}

// The folder moved away while the program runs, and back: its finished sessions leave the list
// and come back with it, a file that does not read is counted again and read only once, and
// the open session stays listed throughout (its next save writes it again).
TEST_F(ArchiveTest, LooksAtTheFolderFollowItsFilesAwayAndBack) {
  // Finished meetings that hold a caption, as a start keeps them.
  const auto kept = [&](std::string id, const char* start) {
    Session s = stored(std::move(id), start);
    s.captions = {{true, "said", "", 1'000}};
    s.ended_at = s.started_at + std::chrono::minutes(5);
    return s;
  };
  write_session("20250101T000000.000Z-a.json",
                kept("20250101T000000.000Z-a", "2025-01-01T00:00:00Z"));
  write_session("20250301T000000.000Z-b.json",
                kept("20250301T000000.000Z-b", "2025-03-01T00:00:00Z"));
  std::ofstream(dir / "20250201T000000.000Z-c.json") << "{\"id\": \"2025";  // cut short
  auto shared = std::make_shared<Guarded<SessionArchive>>(open());
  const auto listed = [&] {
    std::vector<std::string> ids;
    for (const auto& s : lock_shared_history(shared)->sessions()) ids.push_back(s.id);
    return ids;
  };
  ASSERT_TRUE(
      lock_shared_history(shared)->begin_meeting(app::read_service_text("p"), "zh-en", "zh", "en"));
  const std::string open_id = lock_shared_history(shared)->current().value();
  const std::vector<std::string> all{open_id, "20250301T000000.000Z-b", "20250101T000000.000Z-a"};
  ASSERT_EQ(listed(), all);
  ASSERT_EQ(lock_shared_history(shared)->unreadable_sessions(), 1u);

  const auto away = tmp / "away";
  std::filesystem::rename(dir, away);
  FolderFollowed followed = follow_session_folder(shared);
  EXPECT_EQ(followed.gone,
            (std::vector<std::string>{"20250301T000000.000Z-b", "20250101T000000.000Z-a"}));
  EXPECT_FALSE(followed.arrived);
  EXPECT_EQ(listed(), std::vector<std::string>{open_id});
  EXPECT_EQ(lock_shared_history(shared)->unreadable_sessions(), 0u);
  EXPECT_FALSE(follow_session_folder(shared).changed());

  std::filesystem::rename(away, dir);
  log::LogCapture logs;
  followed = follow_session_folder(shared);
  EXPECT_TRUE(followed.arrived);
  EXPECT_TRUE(followed.gone.empty());
  EXPECT_EQ(listed(), all);
  EXPECT_EQ(lock_shared_history(shared)->unreadable_sessions(), 1u);
  EXPECT_FALSE(follow_session_folder(shared).changed());
  EXPECT_EQ(logs.texts(),
            std::vector<std::string>{"VELSOR_ARCHIVE skipped unreadable session " +
                                     (dir / "20250201T000000.000Z-c.json").string()});
}

// A session file that did not read is read again once it has changed, and its record listed:
// one copied into the folder while the program runs (a backup put back) and read by a look before
// its copy ended, and one mended in place at its own size (a backup copied over a file that a
// crash left full of zeros, whose size the crash kept). One that stays as it was is not read
// again at each look.
enum class Damage { cut_short, zeros_at_its_size };
class AFileThatDidNotRead : public ArchiveTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(AFileThatDidNotRead, IsReadAgainOnceItHasChanged) {
  const auto shared = std::make_shared<Guarded<SessionArchive>>(open());
  const std::string id = "20250101T000000.000Z-a";
  Session s = stored(id, "2025-01-01T00:00:00Z");
  s.captions = {{true, "said", "", 1'000}};
  s.ended_at = s.started_at + std::chrono::minutes(5);
  write_session(id + ".json", s);
  const auto path = dir / (id + ".json");
  const auto whole = std::filesystem::file_size(path);
  if (GetParam() == Damage::cut_short) {
    std::filesystem::resize_file(path, whole / 2);
  } else {
    std::ofstream(path, std::ios::binary) << std::string(whole, '\0');
    ASSERT_EQ(std::filesystem::file_size(path), whole);
  }
  // Damaged an hour before it is mended: the mend's own time tells it apart.
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_FALSE(follow_session_folder(shared).arrived);
  EXPECT_EQ(lock_shared_history(shared)->unreadable_sessions(), 1u);
  {
    log::LogCapture logs;
    EXPECT_FALSE(follow_session_folder(shared).changed());
    EXPECT_TRUE(logs.texts().empty()) << "an unchanged file is read again";
  }
  write_session(id + ".json", s);
  ASSERT_EQ(std::filesystem::file_size(path), whole);
  EXPECT_TRUE(follow_session_folder(shared).arrived);
  EXPECT_NE(lock_shared_history(shared)->find(id), nullptr);
  EXPECT_EQ(lock_shared_history(shared)->unreadable_sessions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Damages, AFileThatDidNotRead,
                         ::testing::Values(Damage::cut_short, Damage::zeros_at_its_size),
                         [](const auto& info) {
                           return info.param == Damage::cut_short ? std::string("CutShort")
                                                                  : std::string("ZerosAtItsSize");
                         });

// A folder that comes back while the program runs (moved back, a drive plugged in again) is
// cleared up as a start clears it: a person meets the same records, and the folder holds the
// same files, whether it came back before the start or after it.
TEST_F(ArchiveTest, AFolderThatComesBackIsClearedUpAsAStartClearsIt) {
  const std::string left_open = "20250103T100000.000Z-a";
  const std::string empty = "20250104T100000.000Z-b";
  const std::string finished = "20250105T100000.000Z-c";
  const auto fill = [&] {
    std::filesystem::remove_all(dir);
    Session open_one = stored(left_open, "2025-01-03T10:00:00Z");
    open_one.captions = {{true, "said", "", 2'000}, {false, "heard", "", 95'500}};
    write_session(left_open + ".json", open_one);
    write_session(empty + ".json", stored(empty, "2025-01-04T10:00:00Z"));
    Session done = stored(finished, "2025-01-05T10:00:00Z");
    done.captions = {{true, "said", "", 1'000}};
    done.ended_at = time::parse_rfc3339("2025-01-05T10:05:00Z").value();
    write_session(finished + ".json", done);
    put(dir / fmt::format("{}.json.{}.tmp", finished, ended_process_id()), "x");
  };
  // The records listed with their ends, then the files the folder holds.
  const auto met = [&](const SessionArchive& a) {
    std::vector<std::string> m;
    for (const auto& s : a.sessions())
      m.push_back(s.id + " ended " + (s.ended_at ? time::format_rfc3339(*s.ended_at) : "never"));
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    m.insert(m.end(), files.begin(), files.end());
    return m;
  };

  fill();
  auto at_start = open();
  at_start.remove_empty_sessions();
  at_start.end_sessions_left_open();
  const std::vector<std::string> before = met(at_start);
  ASSERT_EQ(before,
            (std::vector<std::string>{finished + " ended 2025-01-05T10:05:00Z",
                                      left_open + " ended 2025-01-03T10:01:35.500Z",
                                      left_open + ".json",
                                      finished + ".json"}));

  const auto away = tmp / "away";
  fill();
  std::filesystem::rename(dir, away);
  auto shared = std::make_shared<Guarded<SessionArchive>>(open());
  std::filesystem::remove(dir);
  std::filesystem::rename(away, dir);
  EXPECT_TRUE(follow_session_folder(shared).arrived);
  EXPECT_EQ(met(*lock_shared_history(shared)), before);
  EXPECT_EQ(on_disk(left_open).ended_at, time::parse_rfc3339("2025-01-03T10:01:35.500Z").value());
}

// A folder that is there but cannot be listed may still hold every record: they stay listed,
// and the look says why the folder could not be read; one gone says so too.
TEST_F(ArchiveTest, ALookSaysWhyTheFolderCouldNotBeListed) {
  Session s = stored("20250101T000000.000Z-a", "2025-01-01T00:00:00Z");
  s.captions = {{true, "said", "", 1'000}};
  s.ended_at = s.started_at + std::chrono::minutes(5);
  write_session(s.id + ".json", s);
  auto shared = std::make_shared<Guarded<SessionArchive>>(open());

  fs.fail(FsStep::list, IoError{IoErrorKind::permission_denied, "denied", IoOp::list, dir});
  FolderFollowed followed = follow_session_folder(shared);
  EXPECT_TRUE(followed.looked);
  ASSERT_TRUE(followed.unreachable);
  EXPECT_EQ(followed.unreachable->kind, IoErrorKind::permission_denied);
  EXPECT_TRUE(followed.gone.empty());
  EXPECT_NE(lock_shared_history(shared)->find(s.id), nullptr);

  std::filesystem::rename(dir, tmp / "away");
  followed = follow_session_folder(shared);
  ASSERT_TRUE(followed.unreachable);
  EXPECT_EQ(followed.unreachable->kind, IoErrorKind::not_found);
  EXPECT_EQ(followed.gone, std::vector<std::string>{s.id});

  std::filesystem::rename(tmp / "away", dir);
  followed = follow_session_folder(shared);
  EXPECT_TRUE(followed.looked);
  EXPECT_FALSE(followed.unreachable);
  EXPECT_TRUE(followed.arrived);
}

// A look whose listing an archive write overtook changes nothing: the listing may lack a file the
// write was making, and its session would leave the list though its file is on disk.
TEST_F(ArchiveTest, ALookThatAWriteOvertookChangesNothing) {
  auto a = open();
  const auto look = a.look_at_folder();
  ASSERT_TRUE(look);
  const auto present = SessionArchive::list_session_files(*look);
  ASSERT_TRUE(present);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "zh-en", "zh", "en"));
  const std::string id = a.current().value();
  ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"你好", "Hello", true}}));
  ASSERT_TRUE(a.finish_current());
  const auto change = a.follow_folder(*look, *present);
  EXPECT_TRUE(change.gone.empty());
  EXPECT_TRUE(change.arrived.empty());
  EXPECT_NE(a.find(id), nullptr);
}

TEST_F(ArchiveTest, FailingListingFailsOpen) {
  fs.fail(FsStep::list, IoError{IoErrorKind::io, "listing failed"});
  auto a = SessionArchive::open(dir, deps());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "listing failed");
}

TEST_F(ArchiveTest, BeginWritesTheNewSessionAtOnce) {
  auto a = open();
  ASSERT_TRUE(a.begin_meeting_with_listen(app::read_service_text("千问 Live"),
                                          "中文 ⇄ English",
                                          QwenMeetingLanguages{"zh", "en", "ja", "ko"}));
  ASSERT_EQ(a.sessions().size(), 1u);
  const Session& s = a.sessions()[0];
  EXPECT_EQ(s.id, "20250314T091530.250Z-00000000000000000000000000000001");
  EXPECT_EQ(a.current(), s.id);
  EXPECT_EQ(s.mode, SessionMode::meeting);
  EXPECT_EQ(s.listen_source_code, "ja");
  EXPECT_EQ(s.listen_target_code, "ko");
  EXPECT_EQ(on_disk(s.id), s);
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }

  const std::vector<CaptionRow> said{{"a", "b", true}};
  ASSERT_TRUE(a.update_captions(said));
  ASSERT_TRUE(a.begin_venue(app::read_service_text("豆包同声传译"), "zh", "en, ja"));
  EXPECT_EQ(a.sessions()[0].direction, "zh → en, ja");
  EXPECT_EQ(a.sessions()[0].mode, SessionMode::venue);
  // The meeting was finished before the venue session began.
  ASSERT_EQ(a.sessions().size(), 2u);
  EXPECT_TRUE(on_disk(a.sessions()[1].id).ended_at);
}

TEST_F(ArchiveTest, BeginFailsWhenTheOpenSessionCannotBeFinished) {
  auto a = open();
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string first = *a.current();
  ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"said", "", true}}));
  fs.fail(FsStep::open_write, IoError{IoErrorKind::storage_full, "full"});
  auto r = a.begin_meeting(app::read_service_text("p"), "d", "zh", "en");
  ASSERT_FALSE(r);
  EXPECT_EQ(a.sessions().size(), 1u);
  EXPECT_EQ(a.current(), first);
  EXPECT_FALSE(on_disk(first).ended_at);
}

TEST_F(ArchiveTest, FailedBeginSaveKeepsSessionOpenForLaterSaves) {
  auto a = open();
  fs.fail(FsStep::rename, IoError{IoErrorKind::io, "rename"});
  EXPECT_FALSE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  ASSERT_TRUE(a.current());
  const std::vector<CaptionRow> rows{{"a", "b", true}};
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(a.update_captions(rows));
  EXPECT_EQ(on_disk(*a.current()).captions.size(), 1u);
}

TEST_F(ArchiveTest, CaptionMirroringAndTheTwoSecondThrottle) {
  auto a = open();
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  auto rows = [](int n) {
    std::vector<CaptionRow> r;
    for (int i = 0; i < n; ++i)
      r.push_back({"o" + std::to_string(i), "t" + std::to_string(i), i % 2 == 0});
    return r;
  };

  clock.advance(milliseconds(500));
  ASSERT_TRUE(a.update_captions(rows(3)));
  clock.advance(milliseconds(700));  // 1.2 s after the begin's save
  auto three = rows(3);
  three[0].translation = "changed";
  ASSERT_TRUE(a.update_captions(three));
  clock.advance(milliseconds(700));  // 1.9 s
  ASSERT_TRUE(a.update_captions(three));
  EXPECT_TRUE(on_disk(id).captions.empty());  // nothing written yet
  EXPECT_EQ(a.sessions()[0].captions.size(), 3u);
  EXPECT_EQ(a.sessions()[0].captions[0].translation, "changed");
  EXPECT_EQ(a.sessions()[0].captions[0].elapsed_ms, 500u);

  clock.advance(milliseconds(100));  // 2.0 s: written
  ASSERT_TRUE(a.update_captions(rows(5)));
  auto saved = on_disk(id);
  ASSERT_EQ(saved.captions.size(), 5u);
  EXPECT_EQ(saved.captions[0].elapsed_ms, 500u);  // updated in place, time kept
  EXPECT_EQ(saved.captions[0].translation, "t0");
  EXPECT_EQ(saved.captions[3].elapsed_ms, 2000u);  // appended together, one time
  EXPECT_EQ(saved.captions[4].elapsed_ms, 2000u);

  clock.advance(milliseconds(1999));
  ASSERT_TRUE(a.update_captions(rows(2)));
  EXPECT_EQ(a.sessions()[0].captions.size(), 2u);
  EXPECT_EQ(on_disk(id).captions.size(), 5u);

  // A failed save leaves the last save time, so the next update tries again.
  clock.advance(milliseconds(1));
  fs.fail(FsStep::write, IoError{IoErrorKind::io, "w"});
  EXPECT_FALSE(a.update_captions(rows(2)));
  ASSERT_TRUE(a.update_captions(rows(2)));
  EXPECT_EQ(on_disk(id).captions.size(), 2u);
}

// Captions that came within the interval of the last write wait for it to pass, and are then
// written without a caption after them: the last words of a meeting that goes quiet reach the
// disk while it runs, not only at its end, which a killed run never reaches.
TEST_F(ArchiveTest, CaptionsTheIntervalHeldBackAreWrittenOnceItHasPassed) {
  auto a = open();
  ASSERT_TRUE(a.save_held_captions());  // no session open: nothing to do
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  const int writes_after_begin = fs.calls(FsStep::open_write);
  ASSERT_TRUE(a.save_held_captions());  // none waits
  EXPECT_EQ(fs.calls(FsStep::open_write), writes_after_begin);

  clock.advance(milliseconds(300));
  ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"o0", "t0", true}}));
  clock.advance(milliseconds(1'600));  // 1.9 s after the begin's write
  ASSERT_TRUE(a.save_held_captions());
  EXPECT_TRUE(on_disk(id).captions.empty());
  clock.advance(milliseconds(100));  // 2.0 s
  ASSERT_TRUE(a.save_held_captions());
  auto saved = on_disk(id);
  ASSERT_EQ(saved.captions.size(), 1u);
  EXPECT_EQ(saved.captions[0].translation, "t0");
  EXPECT_EQ(saved.captions[0].elapsed_ms, 300u);
  // Written once: a look with nothing new writes nothing.
  const int writes_after_save = fs.calls(FsStep::open_write);
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(a.save_held_captions());
  EXPECT_EQ(fs.calls(FsStep::open_write), writes_after_save);

  // A write that failed is tried again at the next look.
  ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"o0", "t0", true}, {"o1", "t1", false}}));
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"o0", "t0", true}, {"o1", "t1!", false}}));
  EXPECT_EQ(on_disk(id).captions.size(), 2u);  // the update 5 s on wrote the row
  clock.advance(std::chrono::seconds(2));
  fs.fail(FsStep::write, IoError{IoErrorKind::io, "w"});
  EXPECT_FALSE(a.save_held_captions());
  ASSERT_TRUE(a.save_held_captions());
  EXPECT_EQ(on_disk(id).captions.at(1).translation, "t1!");
}

// A long running session: each periodic save writes what changed, the file stays as it was.
class ArchiveJournalTest : public ArchiveTest {
 protected:
  static std::vector<CaptionRow> rows(int n, const std::string& last = "t") {
    std::vector<CaptionRow> r;
    for (int i = 0; i < n; ++i)
      r.push_back({"o" + std::to_string(i), "t" + std::to_string(i), i % 2 == 0});
    if (n > 0) r.back().translation = last;
    return r;
  }
  std::filesystem::path file() { return dir / (id + ".json"); }
  std::filesystem::path journal() { return dir / (id + ".journal"); }
  // A save of the last row's new text, two seconds on.
  void save_last_row(const std::string& text, int n = 400) {
    clock.advance(std::chrono::seconds(2));
    const auto all = rows(n, text);
    ASSERT_TRUE(a.update_captions_from(all.size() - 1, std::span(all).last(1)));
  }
  void SetUp() override {
    a = open();
    ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
    id = *a.current();
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(a.update_captions(rows(400)));  // the journal's first save holds all 400
  }
  SessionArchive a;
  std::string id;
};

TEST_F(ArchiveJournalTest, PeriodicSavesAppendOnlyWhatChanged) {
  const std::string file_before = slurp(file());
  const auto journal_before = size_of(journal());
  ASSERT_GT(journal_before, 0u);
  save_last_row("first change");
  const auto one_line = size_of(journal()) - journal_before;
  EXPECT_GT(one_line, 0u);
  // One caption, not 400: a line of 400 captions is over 10 KB.
  EXPECT_LT(one_line, 200u);
  save_last_row("second change");
  EXPECT_EQ(slurp(file()), file_before);  // the file is not written again
  const auto stored = on_disk(id);
  ASSERT_EQ(stored.captions.size(), 400u);
  EXPECT_EQ(stored.captions.back().translation, "second change");
  EXPECT_EQ(stored.captions.front().original, "o0");
  // Rows taken back (a shorter list) are taken back on disk too.
  clock.advance(std::chrono::seconds(2));
  const auto fewer = rows(398);
  ASSERT_TRUE(a.update_captions_from(397, std::span(fewer).last(1)));
  EXPECT_EQ(on_disk(id).captions.size(), 398u);
  // The end writes the file whole and the journal goes.
  ASSERT_TRUE(a.finish_current());
  EXPECT_FALSE(std::filesystem::exists(journal()));
  const auto finished = decode_session(slurp(file())).value();
  EXPECT_EQ(finished.captions.size(), 398u);
  EXPECT_TRUE(finished.ended_at);
}

TEST_F(ArchiveJournalTest, AJournalAsLargeAsTheFileIsFoldedIntoIt) {
  const std::string file_before = slurp(file());
  int saves = 0;
  while (slurp(file()) == file_before && saves < 10000) {
    save_last_row(std::string(50, 'x') + std::to_string(++saves));
  }
  EXPECT_EQ(decode_session(slurp(file())).value().captions.back().translation,
            std::string(50, 'x') + std::to_string(saves));
  // Folded: the journal starts again, and stays below the file's size.
  EXPECT_FALSE(std::filesystem::exists(journal()));
  EXPECT_GT(saves, 10);
  save_last_row("after the fold");
  EXPECT_LT(size_of(journal()), size_of(file()));
  EXPECT_EQ(on_disk(id).captions.back().translation, "after the fold");
}

TEST_F(ArchiveJournalTest, AnOpenAppliesTheJournalOfARunThatDidNotEnd) {
  save_last_row("said last");
  // The run stops here without finishing; a later start reads what its saves wrote.
  {
    auto later = open();
    ASSERT_NE(later.find(id), nullptr);
    EXPECT_EQ(later.find(id)->captions.back().translation, "said last");
    EXPECT_FALSE(later.find(id)->ended_at);
  }
  EXPECT_FALSE(std::filesystem::exists(journal()));
  EXPECT_EQ(decode_session(slurp(file())).value().captions.back().translation, "said last");
}

TEST_F(ArchiveJournalTest, ATornLastLineAndAForeignJournalAreNotApplied) {
  save_last_row("whole");
  {
    std::ofstream torn(journal(), std::ios::app | std::ios::binary);
    torn << R"([400, [[true, "cut", "sh)";  // a write cut short: no line end
  }
  auto later = open();
  EXPECT_EQ(later.find(id)->captions.size(), 400u);
  EXPECT_EQ(later.find(id)->captions.back().translation, "whole");

  // A journal left beside a file written whole after it belongs to an older file: ignored.
  ASSERT_TRUE(later.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string other = *later.current();
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(later.update_captions(rows(3)));
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(later.update_captions(rows(3, "journalled")));
  const std::string stale = slurp(dir / (other + ".journal"));
  clock.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(later.update_captions(rows(2)));  // the end keeps two rows
  ASSERT_TRUE(later.finish_current());
  std::ofstream(dir / (other + ".journal"), std::ios::binary) << stale;
  auto again = open();
  EXPECT_TRUE(again.find(other)->ended_at);  // the finished file, not an older state
  EXPECT_EQ(again.find(other)->captions.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / (other + ".journal")));
}

TEST_F(ArchiveJournalTest, AFailedOrMissingJournalMakesTheNextSaveWriteTheWholeFile) {
  fs.fail(FsStep::write, IoError{IoErrorKind::io, "disk full"});
  clock.advance(std::chrono::seconds(2));
  const auto all = rows(400, "lost once");
  EXPECT_FALSE(a.update_captions_from(399, std::span(all).last(1)));
  save_last_row("saved whole");
  EXPECT_FALSE(std::filesystem::exists(journal()));
  EXPECT_EQ(decode_session(slurp(file())).value().captions.back().translation, "saved whole");
  // A journal removed by someone else is not continued without its head.
  save_last_row("journalled");
  ASSERT_TRUE(std::filesystem::remove(journal()));
  save_last_row("after removal");
  EXPECT_EQ(on_disk(id).captions.back().translation, "after removal");
}

TEST_F(ArchiveTest, FinishStampsAndClosesOnlyOnSuccess) {
  auto a = open();
  EXPECT_TRUE(a.finish_current());  // nothing open: nothing written
  EXPECT_EQ(fs.calls(FsStep::open_write), 0);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"said", "", true}}));
  clock.advance(std::chrono::seconds(90));
  fs.fail(FsStep::sync, IoError{IoErrorKind::io, "sync"});
  EXPECT_FALSE(a.finish_current());
  EXPECT_EQ(a.current(), id);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(a.finish_current());
  EXPECT_FALSE(a.current());
  EXPECT_EQ(time::format_rfc3339(*on_disk(id).ended_at), "2025-03-14T09:17:01.250Z");
  EXPECT_TRUE(
      a.update_captions(std::vector<CaptionRow>{{"x", "y", true}}));  // no session open: ignored
  ASSERT_EQ(on_disk(id).captions.size(), 1u);
  EXPECT_EQ(on_disk(id).captions[0].original, "said");
}

// A wall clock set back or forward while a session runs (a time sync, a change by hand) leaves
// the record as long as the session ran: while it runs, in the list and the record's meta line,
// and once it has ended.
TEST_F(ArchiveTest, ASessionIsAsLongAsItRanWhateverTheWallClockDidMeanwhile) {
  using std::chrono::minutes;
  for (const minutes jump : {minutes(-60), minutes(60), minutes(-1)}) {
    SCOPED_TRACE(jump.count());
    auto a = open();
    ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
    const std::string id = *a.current();
    ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"said", "", true}}));
    clock.advance(minutes(10));
    clock.set_wall(clock.wall_now() + jump);
    const std::string ten = duration_text(minutes(10), true);
    const auto rows = search(a, "", true);
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.front().summary.find(" · " + ten + " · "), std::string::npos)
        << rows.front().summary;
    EXPECT_NE(summary_line(a, *a.find(id), true, true).find(" · " + ten + " · "),
              std::string::npos);
    clock.advance(minutes(20));
    ASSERT_TRUE(a.finish_current());
    const Session ended = on_disk(id);
    ASSERT_TRUE(ended.ended_at);
    EXPECT_EQ(*ended.ended_at - ended.started_at, minutes(30));
    EXPECT_NE(summary_line(ended, true, false, clock).find(duration_text(minutes(30), true)),
              std::string::npos);
    ASSERT_TRUE(a.delete_session(id));
  }
}

// A laptop's lid closed for an hour in a ten-minute meeting that then goes on for twenty: the
// meeting ended when the person stopped it, so its record ends there and is 90 minutes long, a
// caption said after the lid was opened again sits where it was said, and a run killed after
// the sleep leaves the meeting as long as it ran up to its last bill, the sleep included, as
// the wall clock the start and the bills are read on counts it.
TEST_F(ArchiveTest, AMeetingTheMachineSleptThroughEndsWhenItWasStopped) {
  using std::chrono::minutes;
  auto a = open();
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"before", "", true}}));
  clock.advance(minutes(10));
  clock.sleep(minutes(60));
  clock.advance(minutes(5));
  ASSERT_TRUE(
      a.update_captions(std::vector<CaptionRow>{{"before", "", true}, {"after", "", true}}));
  ASSERT_TRUE(a.record_bill(
      id,
      {"b1", Direction::Speak, "m", 0, 0, 900'000, std::nullopt, true, std::nullopt, std::nullopt},
      false));
  const auto rows = search(a, "", true);
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows.front().summary.find(" · " + duration_text(minutes(75), true) + " · "),
            std::string::npos)
      << rows.front().summary;
  EXPECT_EQ(on_disk(id).captions.at(1).elapsed_ms, 75u * 60'000u);

  // Killed here (a copy of the folder as the run left it): the next start ends the meeting at
  // its last bill, after the sleep.
  {
    const auto killed = tmp / "killed";
    std::filesystem::copy(dir, killed);
    SessionArchive::Deps d;
    d.clock = &clock;
    auto next = SessionArchive::open(killed, d).value();
    EXPECT_EQ(next.end_sessions_left_open(), 1u);
    const Session* left = next.find(id);
    ASSERT_NE(left, nullptr);
    ASSERT_TRUE(left->ended_at);
    EXPECT_EQ(*left->ended_at - left->started_at, minutes(75));
  }

  clock.advance(minutes(15));
  ASSERT_TRUE(a.finish_current());
  const Session ended = on_disk(id);
  ASSERT_TRUE(ended.ended_at);
  EXPECT_EQ(*ended.ended_at - ended.started_at, minutes(90));
  EXPECT_EQ(*ended.ended_at, time::now(clock));
}

// Meetings begun after the wall clock was set back stay listed where the person saw them come,
// above the older ones, also after a restart and after a record goes and comes back; once the
// clock has passed the older starts again, a meeting is listed by its start as before.
TEST_F(ArchiveTest, AMeetingBegunAfterTheClockWentBackStaysOnTopAfterARestart) {
  using std::chrono::minutes;
  auto a = open();
  const auto meeting = [&](minutes length) {
    EXPECT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
    const std::string id = *a.current();
    EXPECT_TRUE(a.update_captions(std::vector<CaptionRow>{{"said", "", true}}));
    clock.advance(length);
    EXPECT_TRUE(a.finish_current());
    return id;
  };
  const auto ids_of = [](const SessionArchive& archive) {
    std::vector<std::string> ids;
    for (const Session& s : archive.sessions()) ids.push_back(s.id);
    return ids;
  };
  const std::string before = meeting(minutes(30));
  clock.set_wall(clock.wall_now() - std::chrono::hours(2));
  const std::string after = meeting(minutes(10));
  const std::string later = meeting(minutes(10));
  clock.set_wall(clock.wall_now() + std::chrono::hours(3));
  const std::string caught_up = meeting(minutes(10));
  const std::vector<std::string> seen{caught_up, later, after, before};
  ASSERT_EQ(ids_of(a), seen);
  // The start a record shows is still the clock's reading at its start.
  EXPECT_LT(a.find(after)->started_at, a.find(before)->started_at);
  EXPECT_FALSE(a.find(before)->listed_at);
  EXPECT_FALSE(a.find(caught_up)->listed_at);

  EXPECT_EQ(ids_of(open()), seen);
  auto deletion = a.delete_session(after);
  ASSERT_TRUE(deletion);
  a.restore_deleted(std::move(deletion->session));
  EXPECT_EQ(ids_of(a), seen);
}

TEST_F(ArchiveTest, BillsReplaceByIdAndUnknownSessionIsIgnored) {
  auto a = open();
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  provider_wire::UsageBill b{
      "b1", Direction::Speak, "m", 1, 0, 10, std::nullopt, false, std::nullopt, std::nullopt};
  ASSERT_TRUE(a.record_bill(id, b, true));
  b.finalized = true;
  b.ended_at_ms = 5;
  ASSERT_TRUE(a.record_bill(id, b, false));
  ASSERT_EQ(on_disk(id).bills.size(), 1u);
  ArchivedBill kept = ArchivedBill::from(b, false);
  kept.came_after_ms = 0;  // it came at once, while its session was open
  EXPECT_EQ(on_disk(id).bills[0], kept);
  // The file keeps the direction as its text.
  EXPECT_EQ(on_disk(id).bills[0].direction, "speak");
  b.direction = Direction::Listen;
  ASSERT_TRUE(a.record_bill(id, b, false));
  EXPECT_EQ(on_disk(id).bills[0].direction, "listen");
  const int writes = fs.calls(FsStep::open_write);
  EXPECT_TRUE(a.record_bill("nope", b, true));
  EXPECT_EQ(fs.calls(FsStep::open_write), writes);
}

// What a session holds decides whether its end keeps it: a start that never reached its
// provider holds no caption and no bill that shows use (a connect that failed with the network
// gone bills its error alone), and leaves neither a file nor a session that the history would
// not list; anything a person made or was charged for keeps it, in memory, on disk and after a
// restart, where the history lists each session the archive holds.
TEST_F(ArchiveTest, AStartThatHeldNothingIsNotKeptAndOneThatHoldsAnythingIs) {
  const provider_wire::UsageBill used{
      "b1", Direction::Speak, "m", 1, 2, 40, std::nullopt, false, std::nullopt, std::nullopt};
  provider_wire::UsageBill counted = used;
  counted.connected_ms = 0;
  counted.tokens = provider_wire::TokenUsage{};
  counted.tokens->total_tokens = 12;
  // A connection that the provider closed at once, its usage confirmed.
  provider_wire::UsageBill confirmed = used;
  confirmed.connected_ms = 0;
  confirmed.finalized = true;
  provider_wire::UsageBill failed_connect = used;
  failed_connect.connected_ms = 0;
  failed_connect.failure = provider_wire::BillFailure::failed("", "Connection refused");
  struct Case {
    const char* what;
    bool caption;
    const provider_wire::UsageBill* bill;
    bool kept;
  };
  for (const Case& c : {Case{"nothing", false, nullptr, false},
                        Case{"a caption", true, nullptr, true},
                        Case{"a bill of a connection", false, &used, true},
                        Case{"a bill with tokens", false, &counted, true},
                        Case{"a bill its provider confirmed at once", false, &confirmed, true},
                        Case{"the bill of a connect that failed", false, &failed_connect, false},
                        Case{"a caption and a failed connect's bill", true, &failed_connect, true},
                        Case{"both", true, &used, true}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    auto a = open();
    ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
    const std::string id = *a.current();
    if (c.caption) {
      ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"said", "", true}}));
    }
    if (c.bill) {
      ASSERT_TRUE(a.record_bill(id, *c.bill, false));
    }
    ASSERT_TRUE(a.finish_current());
    EXPECT_FALSE(a.current());
    EXPECT_EQ(a.find(id) != nullptr, c.kept);
    EXPECT_EQ(std::filesystem::exists(dir / (id + ".json")), c.kept);
    EXPECT_EQ(search(a, "", true).size(), a.sessions().size());
    auto restarted = open();
    EXPECT_EQ(restarted.sessions().size(), c.kept ? 1u : 0u);
    EXPECT_EQ(search(restarted, "", true).size(), restarted.sessions().size());
    if (c.kept) {
      EXPECT_TRUE(restarted.sessions()[0].ended_at);
    }
  }
}

// A connection that answered just before the Stop bills after it, and the last translation
// often comes after it too: the session its end found empty comes back with them, in its place
// among the others (newest first), and is written with its end. The late bill of a connect that
// failed shows no use and brings nothing back.
TEST_F(ArchiveTest, ABillOrACaptionAfterTheEndBringsBackTheSessionItFoundEmpty) {
  const provider_wire::UsageBill bill{
      "b1", Direction::Speak, "m", 1, 2, 30, std::nullopt, true, std::nullopt, std::nullopt};
  provider_wire::UsageBill failed_connect = bill;
  failed_connect.connected_ms = 0;
  failed_connect.finalized = false;
  failed_connect.failure = provider_wire::BillFailure::failed("", "Connection refused");
  const std::vector<CaptionRow> said{{"late", "晚", false}};
  enum class Late : std::uint8_t { bill, caption, failed_connect_bill };
  for (const Late late : {Late::bill, Late::caption, Late::failed_connect_bill}) {
    SCOPED_TRACE(static_cast<int>(late));
    std::filesystem::remove_all(dir);
    auto a = open();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
      clock.advance(std::chrono::seconds(60));
      ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
      ids.push_back(*a.current());
      // The first and the last hold a caption; the one between holds nothing at its end.
      if (i != 1) {
        ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"said", "", true}}));
      }
    }
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(a.finish_current());
    ASSERT_EQ(a.sessions().size(), 2u);
    ASSERT_FALSE(a.find(ids[1]));
    switch (late) {
      case Late::bill:
        ASSERT_TRUE(a.record_bill(ids[1], bill, true));
        break;
      case Late::caption:
        ASSERT_TRUE(a.update_captions_of(ids[1], 0, said));
        break;
      case Late::failed_connect_bill:
        ASSERT_TRUE(a.record_bill(ids[1], failed_connect, true));
        EXPECT_EQ(a.sessions().size(), 2u);
        EXPECT_FALSE(a.find(ids[1]));
        EXPECT_FALSE(std::filesystem::exists(dir / (ids[1] + ".json")));
        continue;
    }
    ASSERT_EQ(a.sessions().size(), 3u);
    EXPECT_EQ(a.sessions()[0].id, ids[2]);
    EXPECT_EQ(a.sessions()[1].id, ids[1]);
    EXPECT_EQ(a.sessions()[2].id, ids[0]);
    const Session stored = on_disk(ids[1]);
    EXPECT_TRUE(stored.ended_at);
    EXPECT_EQ(stored.bills.size(), late == Late::bill ? 1u : 0u);
    EXPECT_EQ(stored.captions.size(), late == Late::bill ? 0u : 1u);
  }
}

// A begin whose first save failed leaves no file: the end of that start, which held nothing,
// succeeds all the same.
TEST_F(ArchiveTest, AnEmptyStartWhoseFileWasNeverWrittenEndsWithoutAFailure) {
  auto a = open();
  fs.fail(FsStep::rename, IoError{IoErrorKind::io, "rename"});
  EXPECT_FALSE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  ASSERT_TRUE(a.current());
  EXPECT_TRUE(a.finish_current());
  EXPECT_FALSE(a.current());
  EXPECT_TRUE(a.sessions().empty());
}

// Sessions that hold nothing, as earlier builds kept a start that never connected (finished)
// and as a run that ended before it could finish one leaves them (not finished), are removed
// at start-up; every other session stays, with its file.
TEST_F(ArchiveTest, StartUpRemovesTheSessionsThatHoldNothing) {
  Session finished_empty = stored("20250101T000000.000Z-a", "2025-01-01T00:00:00Z");
  finished_empty.ended_at = time::parse_rfc3339("2025-01-01T00:00:09Z").value();
  Session unfinished_empty = stored("20250102T000000.000Z-b", "2025-01-02T00:00:00Z");
  Session with_caption = stored("20250103T000000.000Z-c", "2025-01-03T00:00:00Z");
  with_caption.captions = {{true, "said", "", 0}};
  Session with_bill = stored("20250104T000000.000Z-d", "2025-01-04T00:00:00Z");
  with_bill.bills = {ArchivedBill::from(
      {"b1", Direction::Speak, "m", 1, 2, 30, std::nullopt, false, std::nullopt, std::nullopt},
      false)};
  // A start whose connect failed, as earlier builds kept it: its one bill says only why.
  Session failed_connect = stored("20250105T000000.000Z-e", "2025-01-05T00:00:00Z");
  failed_connect.ended_at = time::parse_rfc3339("2025-01-05T00:00:01Z").value();
  failed_connect.bills = {ArchivedBill::from({"b1",
                                              Direction::Speak,
                                              "m",
                                              1,
                                              2,
                                              0,
                                              std::nullopt,
                                              false,
                                              provider_wire::BillFailure::failed("", "refused"),
                                              std::nullopt},
                                             true)};
  for (const Session* s :
       {&finished_empty, &unfinished_empty, &with_caption, &with_bill, &failed_connect})
    write_session(s->id + ".json", *s);

  auto a = open();
  ASSERT_EQ(a.sessions().size(), 5u);
  log::LogCapture logs;
  EXPECT_EQ(a.remove_empty_sessions(), 3u);
  ASSERT_EQ(a.sessions().size(), 2u);
  EXPECT_EQ(a.sessions()[0].id, with_bill.id);
  EXPECT_EQ(a.sessions()[1].id, with_caption.id);
  EXPECT_EQ(logs.texts(),
            std::vector<std::string>{"VELSOR_ARCHIVE removed 3 sessions that held nothing"});
  EXPECT_FALSE(std::filesystem::exists(dir / (finished_empty.id + ".json")));
  EXPECT_FALSE(std::filesystem::exists(dir / (unfinished_empty.id + ".json")));
  EXPECT_FALSE(std::filesystem::exists(dir / (failed_connect.id + ".json")));
  auto restarted = open();
  EXPECT_EQ(restarted.sessions().size(), 2u);
  EXPECT_EQ(search(restarted, "", true).size(), 2u);
  EXPECT_EQ(restarted.remove_empty_sessions(), 0u);
}

// A run killed during a meeting (a crash, the power gone) leaves its session without an end. The
// next start ends it at the last thing it holds, on disk too, so that History shows how long the
// meeting lasted rather than a length that grows to the present; a session with an end keeps it.
TEST_F(ArchiveTest, StartUpEndsTheSessionsAKilledRunLeftOpen) {
  const auto at = [](const char* text) { return time::parse_rfc3339(text).value(); };
  const auto bill_ending = [](std::uint64_t ended_at_ms) {
    return ArchivedBill::from({"b1",
                               Direction::Speak,
                               "m",
                               1735898400000,
                               ended_at_ms,
                               30,
                               std::nullopt,
                               false,
                               std::nullopt,
                               std::nullopt},
                              false);
  };
  struct Case {
    const char* what;
    std::vector<std::uint64_t> caption_elapsed_ms;
    std::optional<std::uint64_t> bill_end_ms;  // Unix milliseconds
    std::optional<const char*> ended;          // as the file holds it
    const char* end;                           // the end it has after the start
  };
  const std::vector<Case> cases = {
      {"captions: the last one",
       {2'000, 95'500},
       std::nullopt,
       std::nullopt,
       "2025-01-03T10:01:35.500Z"},
      {"a bill that ended after the last caption",
       {60'000},
       1735898520000,
       std::nullopt,
       "2025-01-03T10:02:00Z"},
      {"a bill that ended before the last caption",
       {180'000},
       1735898520000,
       std::nullopt,
       "2025-01-03T10:03:00Z"},
      {"a bill alone", {}, 1735898520000, std::nullopt, "2025-01-03T10:02:00Z"},
      {"an end of its own", {60'000}, std::nullopt, "2025-01-03T10:30:00Z", "2025-01-03T10:30:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    Session s = stored("20250103T100000.000Z-a", "2025-01-03T10:00:00Z");
    for (const auto elapsed : c.caption_elapsed_ms)
      s.captions.push_back({true, "said", "", elapsed});
    if (c.bill_end_ms) s.bills.push_back(bill_ending(*c.bill_end_ms));
    if (c.ended) s.ended_at = at(*c.ended);
    write_session(s.id + ".json", s);
    const int writes_before = fs.calls(FsStep::open_write);

    auto a = open();
    log::LogCapture logs;
    EXPECT_EQ(a.end_sessions_left_open(), c.ended ? 0u : 1u);
    ASSERT_TRUE(a.find(s.id) != nullptr);
    EXPECT_EQ(a.find(s.id)->ended_at, at(c.end));
    EXPECT_EQ(on_disk(s.id).ended_at, at(c.end));
    // A session with an end of its own is not written again.
    EXPECT_EQ(fs.calls(FsStep::open_write) > writes_before, !c.ended);
    EXPECT_EQ(logs.texts(),
              c.ended ? std::vector<std::string>{}
                      : std::vector<std::string>{
                            "VELSOR_ARCHIVE ended 1 sessions an earlier run left open"});
    // The length History shows stays what the meeting lasted, however late it is read.
    const std::string shown = summary_line(a, *a.find(s.id), true, false);
    clock.advance(std::chrono::hours(30));
    EXPECT_EQ(summary_line(a, *a.find(s.id), true, false), shown);
    EXPECT_EQ(open().end_sessions_left_open(), 0u);
  }
}

// A run killed while the wall clock had jumped (a time sync, a change by hand) leaves its meeting
// as long as it ran up to its last bill: History does not show the jump as part of the meeting,
// nor a meeting of ten minutes as shorter than a second.
TEST_F(ArchiveTest, AKilledRunsMeetingIsAsLongAsItRanWhateverTheWallClockDid) {
  using std::chrono::minutes;
  for (const minutes jump : {minutes(60), minutes(-60)}) {
    SCOPED_TRACE(jump.count());
    std::filesystem::remove_all(dir);
    auto a = open();
    ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
    const std::string id = *a.current();
    ASSERT_TRUE(a.update_captions(std::vector<CaptionRow>{{"said", "", true}}));
    const auto wall_ms = [&] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<milliseconds>(clock.wall_now().time_since_epoch()).count());
    };
    const std::uint64_t bill_start = wall_ms();
    clock.advance(minutes(10));
    clock.set_wall(clock.wall_now() + jump);
    // The connection ends (a reconnect replaced it) and bills by the wall clock, as it does.
    ASSERT_TRUE(a.record_bill(id,
                              {"b1",
                               Direction::Speak,
                               "m",
                               bill_start,
                               wall_ms(),
                               600'000,
                               std::nullopt,
                               true,
                               std::nullopt,
                               std::nullopt},
                              false));
    // Killed here: the next start ends what it left open.
    auto next = open();
    EXPECT_EQ(next.end_sessions_left_open(), 1u);
    const Session ended = on_disk(id);
    ASSERT_TRUE(ended.ended_at);
    EXPECT_EQ(*ended.ended_at - ended.started_at, minutes(10));
    EXPECT_NE(summary_line(ended, true, false, clock).find(duration_text(minutes(10), true)),
              std::string::npos)
        << summary_line(ended, true, false, clock);
  }
}

// The end a start could not write stays in memory; the next start writes it.
TEST_F(ArchiveTest, AnEndTheDiskRefusedAtStartUpIsWrittenByTheNextStart) {
  Session s = stored("20250103T100000.000Z-a", "2025-01-03T10:00:00Z");
  s.captions = {{true, "said", "", 95'000}};
  write_session(s.id + ".json", s);
  const auto end = time::parse_rfc3339("2025-01-03T10:01:35Z").value();

  auto a = open();
  fs.fail(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
  log::LogCapture logs;
  EXPECT_EQ(a.end_sessions_left_open(), 1u);
  EXPECT_EQ(a.find(s.id)->ended_at, end);
  EXPECT_FALSE(on_disk(s.id).ended_at);
  ASSERT_EQ(logs.texts().size(), 2u);
  EXPECT_TRUE(logs.texts()[0].starts_with("VELSOR_ARCHIVE could not end session " + s.id))
      << logs.texts()[0];

  auto next = open();
  EXPECT_EQ(next.end_sessions_left_open(), 1u);
  EXPECT_EQ(on_disk(s.id).ended_at, end);
}

TEST_F(ArchiveTest, DeleteRefusals) {
  write_session("20250101T000000.000Z-a.json",
                stored("20250101T000000.000Z-a", "2025-01-01T00:00:00Z"));
  write_session("20250102T000000.000Z-b.json",
                stored("20250102T000000.000Z-b", "2025-01-02T00:00:00Z"));
  auto a = open();
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));

  auto open_one = a.delete_session(*a.current());
  ASSERT_FALSE(open_one);
  EXPECT_EQ(open_one.error().kind, ArchiveError::Kind::session_open);
  EXPECT_EQ(texts::render(archive_error_notice(open_one.error()), true),
            "An active session cannot be deleted");

  auto unknown = a.delete_session("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ArchiveError::Kind::no_such_session);
  EXPECT_EQ(texts::render(archive_error_notice(unknown.error()), false), "会话不存在");

  // A file the system cannot remove says which file and why, in the reader's language.
  const auto file = dir / "20250101T000000.000Z-a.json";
  fs.fail(FsStep::remove, IoError{IoErrorKind::permission_denied, "read-only"});
  auto kept = a.delete_session("20250101T000000.000Z-a");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind, ArchiveError::Kind::io);
  EXPECT_EQ(kept.error().io.kind, IoErrorKind::permission_denied);
  EXPECT_EQ(texts::render(archive_error_notice(kept.error()), true),
            fmt::format("Could not delete {}: Access is denied", file.string()));
  EXPECT_EQ(texts::render(archive_error_notice(kept.error()), false),
            fmt::format("无法删除 {}：没有访问权限", file.string()));
  EXPECT_TRUE(a.find("20250101T000000.000Z-a"));
  EXPECT_TRUE(std::filesystem::exists(file));

  ASSERT_TRUE(a.delete_session("20250102T000000.000Z-b"));
  EXPECT_FALSE(a.find("20250102T000000.000Z-b"));
  EXPECT_FALSE(std::filesystem::exists(dir / "20250102T000000.000Z-b.json"));
  EXPECT_EQ(a.sessions().size(), 2u);
}

TEST_F(ArchiveTest, SrtExportGoldenFile) {
  Session s = stored("20250314T091530.250Z-e", "2025-03-14T09:15:30.250Z");
  s.mode = SessionMode::meeting;
  s.captions = {{true, "  你好\n", "Hello", 0},
                {false, "second", "第二", 2500},
                {true, "third", "", 20000},
                {false, "same start", "x", 20000},
                {true, "earlier next", "y", 3723004},
                {true, "last", "z", 1000}};
  write_session(s.id + ".json", s);
  auto a = open();
  auto path = a.export_srt(s.id, tmp / "Downloads", false);
  ASSERT_TRUE(path) << path.error().io.message;
  EXPECT_EQ(*path, tmp / "Downloads" / "Velsor-20250314T091530.250Z-e.srt");
  EXPECT_EQ(slurp(*path), fixture("export_golden.srt"));
  // Exporting again replaces the file.
  ASSERT_TRUE(a.export_srt(s.id, tmp / "Downloads", false));
  EXPECT_EQ(slurp(*path), fixture("export_golden.srt"));

  auto missing = a.export_srt("nope", tmp / "Other", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ArchiveError::Kind::no_such_session);
  EXPECT_FALSE(std::filesystem::exists(tmp / "Other"));
}

TEST(Srt, VenueLabelsTimestampsAndSaturation) {
  Session venue;
  venue.mode = SessionMode::venue;
  venue.captions = {{true, "a", "b", 0}, {false, "c", "d", 4000}};
  const std::string text = srt_text(venue, false);
  EXPECT_EQ(text,
            "1\n00:00:00,000 --> 00:00:04,000\n[会场] a\nb\n\n2\n00:00:04,000 --> "
            "00:00:09,000\n[会场] c\nd\n\n");
  EXPECT_EQ(srt_text(Session{}, false), "");
  EXPECT_EQ(srt_timestamp(3'723'004), "01:02:03,004");
  EXPECT_EQ(srt_timestamp(360'000'000), "100:00:00,000");

  Session edge;
  edge.captions = {{true, "a", "b", UINT64_MAX - 10}, {true, "c", "d", UINT64_MAX}};
  const std::string top = srt_timestamp(UINT64_MAX);
  // Ends never wrap round to before their starts.
  EXPECT_NE(srt_text(edge, false).find(srt_timestamp(UINT64_MAX - 10) + " --> " + top),
            std::string::npos);
  EXPECT_NE(srt_text(edge, false).find(top + " --> " + top), std::string::npos);
}

// Each block names its speaker in the language the user exports in; the rest of the file is the
// same in both.
TEST(Srt, SpeakersAreNamedInTheExportsLanguage) {
  Session meeting;
  meeting.captions = {{true, "a", "b", 0}, {false, "c", "d", 4000}};
  Session venue = meeting;
  venue.mode = SessionMode::venue;
  auto blocks = [](std::string_view first, std::string_view second) {
    return fmt::format(
        "1\n00:00:00,000 --> 00:00:04,000\n[{}] a\nb\n\n2\n00:00:04,000 --> "
        "00:00:09,000\n[{}] c\nd\n\n",
        first,
        second);
  };
  struct Case {
    const char* name;
    const Session& session;
    bool english;
    std::string text;
  };
  const Case cases[] = {
      {"meeting, Chinese", meeting, false, blocks("我", "对方")},
      {"meeting, English", meeting, true, blocks("Me", "Them")},
      {"venue, Chinese", venue, false, blocks("会场", "会场")},
      {"venue, English", venue, true, blocks("Venue", "Venue")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(srt_text(c.session, c.english), c.text);
  }
}

// A caption's text goes into one block: valid UTF-8, and no blank line that would end the block
// early.
TEST(Srt, CaptionTextsAreValidUtf8WithoutBlankLines) {
  struct Case {
    const char* name;
    std::string raw;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"blank line", "a\n\nb", "a\nb"},
      {"several blank lines", "a\n\n\n\nb", "a\nb"},
      {"line of white space", "a\n \t\u3000\nb", "a\nb"},
      {"CR LF", "a\r\n\r\nb\r\nc", "a\nb\nc"},
      {"CR alone", "a\rb", "a\nb"},
      {"invalid bytes",
       "a\xff\xfe"
       "b\xe4\xbd",
       "a\ufffd\ufffdb\ufffd"},
      {"surrounding white space", " \n a \n ", "a"},
      {"inner spaces kept", "a  b\n c", "a  b\n c"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.captions = {{true, c.raw, c.raw, 0}};
    EXPECT_EQ(srt_text(s, false),
              "1\n00:00:00,000 --> 00:00:05,000\n[我] " + c.written + "\n" + c.written + "\n\n");
  }
}

TEST_F(ArchiveTest, ExportReplacesWhatStandsAtItsNameAndLeavesNothingWhenItFails) {
  Session s = stored_to_export();
  auto a = open();
  const auto folder = tmp / "Downloads";
  const auto path = folder / "Velsor-20250314T091530.250Z-e.srt";
  // A link that leads nowhere: written through, it would make the file it names.
  const auto victim = tmp / "victim";
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(victim, path);
  ASSERT_TRUE(a.export_srt(s.id, folder, false));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(victim)));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  EXPECT_EQ(slurp(path), srt_text(s, false));

  // A failed export keeps the earlier file whole and leaves no temporary file behind.
  for (auto step : {FsStep::write, FsStep::sync, FsStep::rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    a = open();
    fs.fail(step, IoError{IoErrorKind::storage_full, "full"});
    ASSERT_FALSE(a.export_srt(s.id, folder, false));
    EXPECT_EQ(slurp(path), srt_text(s, false));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{path.filename().string()});
  }
}

TEST_F(ArchiveTest, FolderAndSessionFilesArePrivate) {
  auto a = open();
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  EXPECT_EQ(permission_bits(tmp / "Velsor"), platform::kPrivateFolderMode);
  EXPECT_EQ(permission_bits(dir), platform::kPrivateFolderMode);
  EXPECT_EQ(permission_bits(dir / (*a.current() + ".json")), platform::kPrivateFileMode);
}

TEST_F(ArchiveTest, OpenRemovesStaleTemporariesOfEndedSaves) {
  const int ended = ended_process_id();
  const int self = static_cast<int>(::getpid());
  const std::string id = "20250101T000000.000Z-a";
  const std::vector<std::string> stale = {fmt::format("{}.json.{}.tmp", id, ended)};
  const std::vector<std::string> kept = {fmt::format("{}.json.{}.tmp", id, self),
                                         fmt::format("bad_id.json.{}.tmp", ended),
                                         fmt::format("{}.json.{}", id, ended),
                                         id + ".json.tmp",
                                         "notes.tmp"};
  for (const auto& name : stale) put(dir / name, "x");
  for (const auto& name : kept) put(dir / name, "x");
  auto a = open();
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

// An export killed in mid-write left its temporary file in the user's folder: the next export
// there clears it, and nothing else of the folder's.
TEST_F(ArchiveTest, ExportRemovesStaleTemporariesOfEndedExportsOnly) {
  Session s = stored("20250314T091530.250Z-e", "2025-03-14T09:15:30.250Z");
  s.captions = {{true, "hello", "你好", 0}};
  write_session(s.id + ".json", s);
  const int ended = ended_process_id();
  const int also_ended = ended_process_id();
  const int self = static_cast<int>(::getpid());
  const std::string other = "20250101T000000.000Z-a";
  const auto folder = tmp / "Downloads";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> stale = {fmt::format("Velsor-{}.srt.{}.tmp", s.id, ended),
                                          fmt::format("Velsor-{}.srt.{}.tmp", other, ended)};
  const std::vector<std::string> kept = {fmt::format("Velsor-{}.srt.{}.tmp", other, self),
                                         fmt::format("Velsor-bad_id.srt.{}.tmp", ended),
                                         fmt::format("{}.srt.{}.tmp", other, ended),
                                         fmt::format("velsor-{}.srt.{}.tmp", other, ended),
                                         fmt::format("Velsor-{}.json.{}.tmp", other, ended),
                                         fmt::format("Velsor-{}.srt.{}", other, ended),
                                         fmt::format("Velsor-{}.srt.0{}.tmp", other, ended),
                                         "Velsor-" + other + ".srt.tmp",
                                         "Velsor-" + other + ".srt",
                                         "notes.tmp"};
  for (const auto& name : stale) put(folder / name, "x");
  for (const auto& name : kept) put(folder / name, "x");
  // Neither a folder nor a link of the pattern is a file an export made.
  const auto folder_of_pattern = folder / fmt::format("Velsor-{}.srt.{}.tmp", other, also_ended);
  std::filesystem::create_directory(folder_of_pattern);
  put(tmp / "target", "precious");
  const auto link_of_pattern = folder / fmt::format("Velsor-{}.srt.{}.tmp", s.id, also_ended);
  std::filesystem::create_symlink(tmp / "target", link_of_pattern);

  auto a = open();
  ASSERT_TRUE(a.export_srt(s.id, folder, false));
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(folder_of_pattern));
  EXPECT_TRUE(std::filesystem::is_symlink(link_of_pattern));
  EXPECT_EQ(slurp(tmp / "target"), "precious");
  EXPECT_EQ(slurp(folder / ("Velsor-" + s.id + ".srt")), srt_text(s, false));
}

// What stands at an export's name and is not these subtitles, in either language, may be the
// person's: an export corrected in an editor, or one of the meeting before it went on.
TEST_F(ArchiveTest, ExportKeepsAFileOfOtherContentAtItsNameAndTakesTheNextFreeName) {
  Session s = stored_to_export();
  auto a = open();
  const auto folder = tmp / "Downloads";
  const auto name = [&](std::string_view copy) {
    return folder / fmt::format("Velsor-{}{}.srt", s.id, copy);
  };
  std::filesystem::create_directories(folder);
  put(name(""), "1\n00:00:00,000 --> 00:00:05,000\n[我] hello, corrected\n你好\n\n");
  // A link to a file of the person's is not written through either.
  put(tmp / "notes", "mine");
  std::filesystem::create_symlink(tmp / "notes", name(" (2)"));

  struct Case {
    const char* what;
    bool english;
    bool caption_added;
    std::filesystem::path written;
  };
  const Case cases[] = {
      {"the first free name", false, false, name(" (3)")},
      {"the same subtitles again: the same file", false, false, name(" (3)")},
      {"in English: the same subtitles, the same file", true, false, name(" (3)")},
      {"back in Chinese: the same file", false, false, name(" (3)")},
      {"a caption more: the next name", false, true, name(" (4)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.caption_added) {
      s.captions.push_back({false, "more", "更多", 3000});
      write_session(s.id + ".json", s);
      a = open();
    }
    auto path = a.export_srt(s.id, folder, c.english);
    ASSERT_TRUE(path) << path.error().io.message;
    EXPECT_EQ(*path, c.written);
    EXPECT_EQ(slurp(*path), srt_text(s, c.english));
  }
  EXPECT_NE(slurp(name(" (3)")), slurp(name(" (4)")));
  EXPECT_EQ(slurp(name("")), "1\n00:00:00,000 --> 00:00:05,000\n[我] hello, corrected\n你好\n\n");
  EXPECT_TRUE(std::filesystem::is_symlink(name(" (2)")));
  EXPECT_EQ(slurp(tmp / "notes"), "mine");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 4u);
}

TEST_F(ArchiveTest, PoisonedLockIsRecoveredWithOneLogLine) {
  auto shared = std::make_shared<Guarded<SessionArchive>>(open());
  std::thread worker([&] {
    try {
      auto g = lock_shared_history(shared);
      (void)g->begin_meeting(app::read_service_text("p"), "d", "zh", "en");
      throw std::runtime_error("worker failed");
    } catch (const std::runtime_error&) {}
  });
  worker.join();
  log::LogCapture logs;
  {
    auto g = lock_shared_history(shared);
    EXPECT_EQ(g->sessions().size(), 1u);  // as the failed holder left it
  }
  { auto g = lock_shared_history(shared); }
  EXPECT_EQ(
      logs.texts(),
      std::vector<std::string>{"VELSOR_ARCHIVE recovering shared history after a worker panic"});
}

// ---- The archive on a writer of its own ------------------------------------------------------

// The archive as the program runs it: its files written by a writer over `disk`.
class ArchiveOnItsWriter : public ArchiveTest {
 protected:
  SessionArchive open_on(platform::FileSystem& disk) {
    auto started = ArchiveWriter::start(
        disk,
        [this](const ArchiveWrite& w, const IoError& e) {
          std::lock_guard lock(failures_mutex);
          failures.emplace_back(w.path, e.message);
          told.push_back(e);
          told_venue.push_back(w.venue_record);
        },
        [this] { ++recoveries; });
    EXPECT_TRUE(started.has_value());
    writer = *started;
    auto d = deps();
    d.fs = &disk;
    d.writer = writer;
    return SessionArchive::open(dir, d).value();
  }
  static std::vector<CaptionRow> rows(int n) {
    std::vector<CaptionRow> r;
    for (int i = 0; i < n; ++i)
      r.push_back({"o" + std::to_string(i), "t" + std::to_string(i), i % 2 == 0});
    return r;
  }

  std::shared_ptr<ArchiveWriter> writer;
  std::mutex failures_mutex;
  std::vector<std::pair<std::filesystem::path, std::string>> failures;
  // The failures as the person is told of them, and whether each was of a venue's record.
  std::vector<IoError> told;
  std::vector<bool> told_venue;
  std::atomic<int> recoveries = 0;
};

// No change waits for the disk: every one of them returns while the disk takes no write at all
// (one that waited would wait until the hold's bound), and readers find it at once.
TEST_F(ArchiveOnItsWriter, OnADiskThatTakesNothingNoChangeWaitsAndEveryCaptionReachesTheDisk) {
  test::SlowFileSystem disk(milliseconds(0), fs);
  auto a = open_on(disk);
  disk.hold_at_most(test::kGenerous);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  for (const int n : {3, 5}) {
    clock.advance(SessionArchive::kCaptionSaveInterval);
    ASSERT_TRUE(a.update_captions(rows(n)));
  }
  // Readers find every change at once, while its writes are still on their way.
  EXPECT_GT(writer->pending(), 0u);
  ASSERT_NE(a.find(id), nullptr);
  EXPECT_EQ(a.find(id)->captions.size(), 5u);
  auto srt = a.srt_export(id, false);
  ASSERT_TRUE(srt.has_value());
  EXPECT_NE(srt->text.find("o4"), std::string::npos);
  ASSERT_TRUE(a.finish_current());
  EXPECT_EQ(disk.slow_steps(), 0);
  disk.release();
  EXPECT_FALSE(disk.outlasted()) << "a change waited for the disk";

  ASSERT_TRUE(writer->finish(test::kGenerous));
  const auto stored = on_disk(id);
  ASSERT_EQ(stored.captions.size(), 5u);
  EXPECT_EQ(stored.captions[4].translation, "t4");
  EXPECT_TRUE(stored.ended_at);
  EXPECT_FALSE(std::filesystem::exists(dir / (id + ".journal")));
  EXPECT_TRUE(failures.empty());
}

TEST_F(ArchiveOnItsWriter, WritesReachTheDiskInTheOrderTheyWereMade) {
  test::SlowFileSystem disk(milliseconds(0), fs);
  auto a = open_on(disk);
  disk.hold();
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string deleted = *a.current();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(2)));
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(a.delete_session(deleted));
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string kept = *a.current();
  for (const int n : {1, 4}) {
    clock.advance(SessionArchive::kCaptionSaveInterval);
    ASSERT_TRUE(a.update_captions(rows(n)));
  }
  // Nothing is on disk yet; the archive already holds the second meeting alone.
  EXPECT_EQ(a.find(deleted), nullptr);
  EXPECT_EQ(a.sessions().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / (kept + ".json")));
  disk.release();

  ASSERT_TRUE(writer->finish(test::kGenerous));
  // The removal came after the deleted meeting's writes, and the last caption save last.
  EXPECT_FALSE(std::filesystem::exists(dir / (deleted + ".json")));
  EXPECT_EQ(on_disk(kept).captions.size(), 4u);
  EXPECT_TRUE(failures.empty());
}

TEST_F(ArchiveOnItsWriter, TheEndWaitsForQueuedWritesWithinItsBoundAndSaysWhenItIsReached) {
  test::SlowFileSystem disk(milliseconds(0), fs);
  auto a = open_on(disk);
  disk.hold();
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  {
    log::LogCapture logs;
    EXPECT_FALSE(writer->finish(milliseconds(50)));
    EXPECT_EQ(logs.texts_starting_with("VELSOR_ARCHIVE"),
              std::vector<std::string>{"VELSOR_ARCHIVE 1 archive writes still queued after 50 ms"});
  }
  disk.release();
  EXPECT_TRUE(writer->finish(test::kGenerous));
  EXPECT_TRUE(std::filesystem::exists(dir / (id + ".json")));
}

TEST_F(ArchiveOnItsWriter, AFailedWriteIsReportedAndTheNextSaveWritesTheFileWhole) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  ASSERT_TRUE(writer->finish(test::kGenerous));
  log::LogCapture logs;
  // The journal's first line is cut short by a full disk.
  fs.fail(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(3)));
  ASSERT_TRUE(writer->finish(test::kGenerous));
  {
    std::lock_guard lock(failures_mutex);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, dir / (id + ".journal"));
    EXPECT_EQ(failures[0].second, "disk full");
    // Told as the session's own file, the one a person may know of, being written.
    EXPECT_EQ(told[0].path, dir / (id + ".json"));
    EXPECT_EQ(told[0].op, platform::IoOp::write);
    EXPECT_EQ(told[0].kind, IoErrorKind::storage_full);
  }
  EXPECT_EQ(logs.texts_starting_with("VELSOR_ARCHIVE write failed: ").size(), 1u);
  EXPECT_EQ(recoveries, 0);
  // The next save, still within the meeting, brings everything to disk, and says so once.
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(4)));
  ASSERT_TRUE(writer->finish(test::kGenerous));
  EXPECT_EQ(on_disk(id).captions.size(), 4u);
  EXPECT_EQ(recoveries, 1);
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(5)));
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(writer->finish(test::kGenerous));
  EXPECT_EQ(recoveries, 1);
}

// A full disk fails every save of a meeting until there is room: the first failure is told and
// logged, the others neither (a log line for each save would grow the log on that full disk),
// the end of the spell is logged, and after room was made a new failure is told again.
TEST_F(ArchiveOnItsWriter, ASpellOfFailuresIsToldOnceAndTheNextSpellAgain) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  ASSERT_TRUE(writer->finish(test::kGenerous));
  const auto spell = [&](int first_rows) {
    // Waited for as the program does while it runs (finish() is the end of a run's).
    const auto written = [&] { return test::wait_until([&] { return writer->idle(); }); };
    fs.fail_always(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
    for (int n = first_rows; n < first_rows + 4; ++n) {
      clock.advance(SessionArchive::kCaptionSaveInterval);
      ASSERT_TRUE(a.update_captions(rows(n)));
      ASSERT_TRUE(written());
    }
    fs.clear();
    clock.advance(SessionArchive::kCaptionSaveInterval);
    ASSERT_TRUE(a.update_captions(rows(first_rows + 4)));
    ASSERT_TRUE(written());
  };
  log::LogCapture logs;
  spell(1);
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(recoveries, 1);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_ARCHIVE write failed").size(), 1u);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_ARCHIVE write recovered: ").size(), 1u);
  spell(6);
  EXPECT_EQ(failures.size(), 2u);
  EXPECT_EQ(recoveries, 2);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_ARCHIVE write failed").size(), 2u);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_ARCHIVE write recovered: ").size(), 2u);
}

// A caption journal line that met a full disk leaves the meeting short on the disk; once room is
// made the periodic try writes the meeting whole, though it has gone quiet and saves nothing of
// its own, and the disk is said to hold every session again.
TEST_F(ArchiveOnItsWriter, RoomMadeDuringAQuietMeetingTakesTheCaptionsAFullDiskRefused) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  const auto written = [&] { return test::wait_until([&] { return writer->idle(); }); };
  ASSERT_TRUE(written());
  fs.fail_always(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(3)));
  ASSERT_TRUE(written());
  a.write_owed_files();  // a try while the disk is still full changes nothing
  ASSERT_TRUE(written());
  EXPECT_EQ(recoveries, 0);
  fs.clear();
  a.write_owed_files();
  ASSERT_TRUE(written());
  EXPECT_EQ(recoveries, 1);
  EXPECT_EQ(on_disk(id).captions.size(), 3u);
  {
    std::lock_guard lock(failures_mutex);
    EXPECT_EQ(failures.size(), 1u);
  }
  // The meeting goes on, its next captions on the disk with the others.
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(5)));
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(writer->finish(test::kGenerous));
  EXPECT_EQ(on_disk(id).captions.size(), 5u);
}

// A failed save is told as the record it was of, a venue's or a meeting's, so that the window can
// say which record is not being kept.
TEST_F(ArchiveOnItsWriter, AFailedSaveSaysWhetherItWasOfAVenue) {
  auto a = open_on(fs);
  const auto written = [&] { return test::wait_until([&] { return writer->idle(); }); };
  int spells = 0;
  for (const bool venue : {true, false}) {
    SCOPED_TRACE(venue ? "venue" : "meeting");
    fs.fail_always(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
    if (venue) {
      ASSERT_TRUE(a.begin_venue(app::read_service_text("p"), "zh", "en"));
    } else {
      ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
    }
    clock.advance(SessionArchive::kCaptionSaveInterval);
    ASSERT_TRUE(a.update_captions(rows(1)));
    ASSERT_TRUE(written());
    fs.clear();
    ASSERT_TRUE(a.finish_current());
    ASSERT_TRUE(written());
    EXPECT_EQ(recoveries, ++spells);
  }
  std::lock_guard lock(failures_mutex);
  EXPECT_EQ(told_venue, (std::vector<bool>{true, false}));
}

// A deletion refused by a folder made read-only is its own failure, told to the one who asked:
// the meeting begun after it on that folder, whose saves fail too, is still told and logged as a
// spell of its own, and no end of a spell is logged for the refusal.
TEST_F(ArchiveOnItsWriter, ARefusedDeletionLeavesTheNextFailedSaveToldAndLogged) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string ended = *a.current();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(1)));
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(writer->finish(test::kGenerous));
  log::LogCapture logs;
  const IoError refused_here{IoErrorKind::permission_denied, "read-only"};
  fs.fail_always(FsStep::remove, refused_here);
  auto kept = a.delete_session(ended);
  ASSERT_TRUE(kept);
  auto refused = kept->removal->wait(test::kGenerous);
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(*refused);
  a.restore_deleted(std::move(kept->session));

  fs.fail_always(FsStep::write, refused_here);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(1)));
  ASSERT_TRUE(test::wait_until([&] { return writer->idle(); }));
  {
    std::lock_guard lock(failures_mutex);
    EXPECT_EQ(failures.size(), 1u) << "the meeting's failed save is told";
  }
  EXPECT_EQ(logs.texts_starting_with("VELSOR_ARCHIVE write failed: ").size(), 2u);

  fs.clear();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(2)));
  ASSERT_TRUE(test::wait_until([&] { return writer->idle(); }));
  EXPECT_EQ(recoveries, 1);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_ARCHIVE write recovered: ").size(), 1u);
}

// A write cut short by a full disk leaves nothing behind: a half-written temporary would hold the
// room the next write needs, so that writes failed and succeeded by turns, and the person heard
// the failure again each time.
TEST_F(ArchiveOnItsWriter, AWriteCutShortLeavesNoHalfWrittenFileBehind) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  ASSERT_TRUE(writer->finish(test::kGenerous));
  fs.fail_always(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
  for (const int n : {2, 3}) {
    clock.advance(SessionArchive::kCaptionSaveInterval);
    ASSERT_TRUE(a.update_captions(rows(n)));
  }
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(writer->finish(test::kGenerous));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << fmt::format("{}", fmt::join(left, ", "));
}

// A meeting whose end could not be written (a full disk) is written whole once there is room:
// with the next file that is written, and the archive is whole again only then.
TEST_F(ArchiveOnItsWriter, AnEndThatFailedIsWrittenWithTheNextFileOnceThereIsRoom) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string first = *a.current();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(1)));
  ASSERT_TRUE(writer->finish(test::kGenerous));
  fs.fail_always(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
  // The first meeting's end and the second one's begin both fail.
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(3)));
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string second = *a.current();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(1)));
  ASSERT_TRUE(writer->finish(test::kGenerous));
  EXPECT_FALSE(on_disk(first).ended_at);
  EXPECT_EQ(recoveries, 0);
  fs.clear();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(2)));
  ASSERT_TRUE(test::wait_until([&] { return recoveries > 0; }));
  EXPECT_EQ(recoveries, 1);
  EXPECT_TRUE(on_disk(first).ended_at);
  EXPECT_EQ(on_disk(first).captions.size(), 3u);
  EXPECT_EQ(on_disk(second).captions.size(), 2u);
}

// A meeting ended on a full disk, with nothing written after it: the periodic try writes its
// end once room is made, without waiting for another meeting or the end of the run, and tells
// that the disk holds everything again; a try while the disk is still full writes nothing and
// logs nothing (the tries come every few seconds for as long as the disk stays full), and none
// is made while nothing is owed.
TEST_F(ArchiveOnItsWriter, AnEndThatFailedIsWrittenByTheNextTryOnceThereIsRoom) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  ASSERT_TRUE(writer->finish(test::kGenerous));
  a.write_owed_files();
  EXPECT_TRUE(writer->idle()) << "nothing is owed: no try is queued";
  fs.fail_always(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(2)));
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(test::wait_until([&] { return writer->idle(); }));
  ASSERT_TRUE(writer->owes_file(id));
  {
    log::LogCapture logs;
    for (int tries = 0; tries < 3; ++tries) {
      a.write_owed_files();
      ASSERT_TRUE(test::wait_until([&] { return writer->idle(); }));
    }
    EXPECT_TRUE(logs.texts_starting_with("VELSOR_ARCHIVE").empty());
  }
  EXPECT_FALSE(on_disk(id).ended_at);
  EXPECT_EQ(recoveries, 0);
  fs.clear();
  a.write_owed_files();
  ASSERT_TRUE(test::wait_until([&] { return recoveries > 0; }));
  EXPECT_TRUE(on_disk(id).ended_at);
  EXPECT_EQ(on_disk(id).captions.size(), 2u);
  EXPECT_FALSE(writer->owes_file(id));
}

// A look at the folder waits for a failed file's try to end: taken while the try runs, the
// listing would lack a file that was never on the disk and the look would take its record off the
// list as though someone had removed it.
TEST_F(ArchiveOnItsWriter, ALookAtTheFolderWaitsForAFailedFilesTry) {
  test::SlowFileSystem disk(milliseconds(0), fs);
  auto a = open_on(disk);
  fs.fail_always(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(1)));
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(test::wait_until([&] { return writer->idle(); }));
  ASSERT_TRUE(writer->owes_file(id));
  fs.clear();
  disk.hold_at_most(test::kGenerous);
  a.write_owed_files();
  auto look = a.look_at_folder();
  EXPECT_FALSE(look.has_value()) << "no look while the try runs";
  if (look) {
    auto present = SessionArchive::list_session_files(*look);
    disk.release();
    ASSERT_TRUE(test::wait_until([&] { return !writer->owes_file(id); }));
    ASSERT_TRUE(present);
    EXPECT_TRUE(a.follow_folder(*look, *present).gone.empty());
  }
  disk.release();
  ASSERT_TRUE(test::wait_until([&] { return writer->idle(); }));
  EXPECT_FALSE(disk.outlasted());
  look = a.look_at_folder();
  ASSERT_TRUE(look.has_value());
  auto present = SessionArchive::list_session_files(*look);
  ASSERT_TRUE(present);
  EXPECT_TRUE(a.follow_folder(*look, *present).gone.empty());
  EXPECT_NE(a.find(id), nullptr);
  EXPECT_EQ(on_disk(id).captions.size(), 1u);
}

// The end of a run tries once more what failed: a meeting ended on a full disk, room made, and
// the program closed with nothing else written.
TEST_F(ArchiveOnItsWriter, TheEndOfARunWritesWhatFailedOnceThereIsRoom) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  ASSERT_TRUE(writer->finish(test::kGenerous));
  fs.fail(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(2)));
  ASSERT_TRUE(a.finish_current());
  // Only the journal's line failed; the end is written whole after it.
  ASSERT_TRUE(writer->finish(test::kGenerous));
  EXPECT_TRUE(on_disk(id).ended_at);
  EXPECT_EQ(recoveries, 1);

  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string kept = *a.current();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(1)));
  ASSERT_TRUE(writer->finish(test::kGenerous));
  fs.fail_always(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
  ASSERT_TRUE(a.finish_current());
  // The program ends while the disk is still full: nothing reaches it, and it is said.
  {
    log::LogCapture logs;
    ASSERT_TRUE(writer->finish(test::kGenerous));
    EXPECT_EQ(logs.texts_starting_with("VELSOR_ARCHIVE write failed again: ").size(), 1u);
  }
  EXPECT_FALSE(on_disk(kept).ended_at);
  fs.clear();
  ASSERT_TRUE(writer->finish(test::kGenerous));
  EXPECT_TRUE(on_disk(kept).ended_at);
  EXPECT_EQ(on_disk(kept).captions.size(), 1u);
  EXPECT_EQ(recoveries, 2);
}

// A session deleted after its write failed is not written again.
TEST_F(ArchiveOnItsWriter, ASessionDeletedAfterItsWriteFailedIsNotWrittenAgain) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string id = *a.current();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(1)));
  ASSERT_TRUE(writer->finish(test::kGenerous));
  fs.fail(FsStep::write, IoError{IoErrorKind::storage_full, "disk full"});
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(a.delete_session(id));
  ASSERT_TRUE(writer->finish(test::kGenerous));
  EXPECT_FALSE(std::filesystem::exists(dir / (id + ".json")));
}

// The sessions folder removed while the program runs (by hand, or by a clean-up tool): the
// meeting then running, and one begun after, are still kept, in the folder made again.
TEST_F(ArchiveOnItsWriter, ASessionsFolderRemovedWhileRunningIsMadeAgainAndNothingIsLost) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string running = *a.current();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(2)));
  ASSERT_TRUE(writer->finish(test::kGenerous));
  ASSERT_TRUE(std::filesystem::exists(dir / (running + ".journal")));

  std::filesystem::remove_all(dir);
  for (const int n : {3, 5}) {
    clock.advance(SessionArchive::kCaptionSaveInterval);
    ASSERT_TRUE(a.update_captions(rows(n)));
  }
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(writer->finish(test::kGenerous));
  ASSERT_TRUE(std::filesystem::exists(dir / (running + ".json")));
  EXPECT_EQ(on_disk(running).captions.size(), 5u);
  EXPECT_TRUE(on_disk(running).ended_at);

  std::filesystem::remove_all(dir);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string next = *a.current();
  clock.advance(SessionArchive::kCaptionSaveInterval);
  ASSERT_TRUE(a.update_captions(rows(1)));
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(writer->finish(test::kGenerous));
  ASSERT_TRUE(std::filesystem::exists(dir / (next + ".json")));
  EXPECT_EQ(on_disk(next).captions.size(), 1u);
  // Made again as private as the start makes it.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::lock_guard lock(failures_mutex);
  EXPECT_TRUE(failures.empty());
}

// The sessions folder taken away twice while the program runs, each time with a meeting running
// that makes it again: moved away (by hand, in a file manager), the folder made again holds a
// copy of every session the person had, so that nothing is split between two folders, and the
// moved one is left as it was; removed, also into a trash, it holds only the meetings since.
struct FolderGoneCase {
  const char* name;
  // Takes the folder away to the place named with `n` (1, 2) under `tmp`; the place it went to,
  // or none when it was removed.
  std::optional<std::filesystem::path> (*take_away)(const std::filesystem::path& dir,
                                                    const std::filesystem::path& tmp, int n);
  bool copied_back;
};

std::optional<std::filesystem::path> moved_away(const std::filesystem::path& dir,
                                                const std::filesystem::path& tmp, int n) {
  const auto away = tmp / fmt::format("sessions-{}", n);
  std::filesystem::rename(dir, away);
  return away;
}
std::optional<std::filesystem::path> removed(const std::filesystem::path& dir,
                                             const std::filesystem::path&, int) {
  std::filesystem::remove_all(dir);
  return std::nullopt;
}
std::optional<std::filesystem::path> trashed(const std::filesystem::path& dir,
                                             const std::filesystem::path& tmp, int n) {
  const auto trash = tmp / ".local" / "share" / "Trash" / "files";
  std::filesystem::create_directories(trash);
  const auto away = trash / fmt::format("sessions.{}", n);
  std::filesystem::rename(dir, away);
  return away;
}

void PrintTo(const FolderGoneCase& c, std::ostream* os) {
  *os << c.name;
}

class ASessionsFolderGone : public ArchiveOnItsWriter,
                            public ::testing::WithParamInterface<FolderGoneCase> {
 protected:
  static std::vector<std::string> ids_in(const std::filesystem::path& folder) {
    std::vector<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".json") ids.push_back(entry.path().stem().string());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_P(ASessionsFolderGone, AMeetingMakesItAgainWithTheSessionsThePersonStillHas) {
  auto shared = std::make_shared<Guarded<SessionArchive>>(open_on(fs));
  const auto meeting = [&](int captions) {
    auto a = lock_shared_history(shared);
    EXPECT_TRUE(a->begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
    clock.advance(SessionArchive::kCaptionSaveInterval);
    EXPECT_TRUE(a->update_captions(rows(captions)));
    return *a->current();
  };
  const auto end = [&](int captions) {
    auto a = lock_shared_history(shared);
    clock.advance(SessionArchive::kCaptionSaveInterval);
    EXPECT_TRUE(a->update_captions(rows(captions)));
    EXPECT_TRUE(a->finish_current());
  };
  const std::string kept = meeting(2);
  end(3);
  std::vector<std::string> had{kept};
  for (const int n : {1, 2}) {
    SCOPED_TRACE(n);
    const std::string running = meeting(1);
    ASSERT_TRUE(writer->finish(test::kGenerous));
    std::vector<std::string> held = had;
    held.push_back(running);
    std::sort(held.begin(), held.end());
    const auto away = GetParam().take_away(dir, tmp.path(), n);
    // The program looks at the folder and finds it gone.
    EXPECT_FALSE(follow_session_folder(shared).gone.empty());
    end(4);
    ASSERT_TRUE(writer->finish(test::kGenerous));

    std::vector<std::string> now{running};
    if (GetParam().copied_back) now = held;
    EXPECT_EQ(ids_in(dir), now);
    EXPECT_EQ(on_disk(running).captions.size(), 4u);
    EXPECT_TRUE(on_disk(running).ended_at);
    // Each as it last was, also one that was copied from the folder made again before.
    if (GetParam().copied_back) {
      for (const auto& id : had) EXPECT_EQ(on_disk(id).captions.size(), id == kept ? 3u : 4u);
    }
    if (away) {
      EXPECT_EQ(ids_in(*away), held);
    }
    // The next look lists what the folder made again holds.
    follow_session_folder(shared);
    std::vector<std::string> listed;
    for (const auto& s : lock_shared_history(shared)->sessions()) listed.push_back(s.id);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, now);
    had = now;
  }
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::lock_guard lock(failures_mutex);
  EXPECT_TRUE(failures.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, ASessionsFolderGone,
                         ::testing::Values(FolderGoneCase{"moved", moved_away, true},
                                           FolderGoneCase{"removed", removed, false},
                                           FolderGoneCase{"trashed", trashed, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// On the writer, as the program runs: the end of a start that held nothing removes the file its
// begin queued, and where that file was never written (its failed write was reported) it
// reports nothing more.
TEST_F(ArchiveOnItsWriter, TheEndOfAStartThatHeldNothingRemovesItsFileAndNoMissingOneFails) {
  auto a = open_on(fs);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string written = *a.current();
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(writer->finish(test::kGenerous));
  fs.fail(FsStep::rename, IoError{IoErrorKind::io, "rename"});
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  const std::string unwritten = *a.current();
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(writer->finish(test::kGenerous));
  EXPECT_TRUE(a.sessions().empty());
  for (const auto& id : {written, unwritten})
    EXPECT_FALSE(std::filesystem::exists(dir / (id + ".json"))) << id;
  std::lock_guard lock(failures_mutex);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, dir / (unwritten + ".json"));
}

// A record whose file went while the program ran (a clean-up tool, the folder removed by hand)
// is deleted as asked: it leaves the list, and neither the caller nor the writer hears of a
// failure, as the next start would not list it either.
TEST_F(ArchiveOnItsWriter, ARecordWhoseFileIsGoneAlreadyIsDeleted) {
  for (const bool on_writer : {false, true}) {
    SCOPED_TRACE(on_writer);
    std::filesystem::remove_all(dir);
    auto a = on_writer ? open_on(fs) : open();
    ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
    const std::string id = *a.current();
    ASSERT_TRUE(a.update_captions(rows(1)));
    ASSERT_TRUE(a.finish_current());
    if (writer) {
      ASSERT_TRUE(writer->finish(test::kGenerous));
    }
    ASSERT_TRUE(std::filesystem::exists(dir / (id + ".json")));
    std::filesystem::remove_all(dir);

    auto deleted = a.delete_session(id);
    ASSERT_TRUE(deleted) << texts::render(archive_error_notice(deleted.error()), true);
    EXPECT_EQ(a.find(id), nullptr);
    EXPECT_TRUE(a.sessions().empty());
    if (on_writer) {
      ASSERT_TRUE(deleted->removal);
      auto told = deleted->removal->wait(test::kGenerous);
      ASSERT_TRUE(told.has_value());
      EXPECT_TRUE(*told) << told->error().message;
      ASSERT_TRUE(writer->finish(test::kGenerous));
      std::lock_guard lock(failures_mutex);
      EXPECT_TRUE(failures.empty());
    }
    writer.reset();
  }
}

// A deletion's removal on the writer is told to the one who waits for it, who may list the
// session again where it stood; one who gave up waiting leaves a failure to the writer's report.
TEST_F(ArchiveOnItsWriter, ADeletionsRemovalIsToldToItsWaiterOrReportedOnceTheWaiterGaveUp) {
  test::SlowFileSystem disk(milliseconds(0), fs);
  auto a = open_on(disk);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
    ids.push_back(*a.current());
    ASSERT_TRUE(a.update_captions(rows(1)));
  }
  ASSERT_TRUE(a.finish_current());
  ASSERT_TRUE(writer->finish(test::kGenerous));
  const std::string middle = ids[1];
  fs.fail_always(FsStep::remove, IoError{IoErrorKind::permission_denied, "read-only"});

  auto kept = a.delete_session(middle);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->removal);
  EXPECT_EQ(a.find(middle), nullptr);
  auto told = kept->removal->wait(test::kGenerous);
  ASSERT_TRUE(told.has_value());
  ASSERT_FALSE(*told);
  EXPECT_EQ(told->error().kind, IoErrorKind::permission_denied);
  a.restore_deleted(std::move(kept->session));
  ASSERT_EQ(a.sessions().size(), 3u);
  EXPECT_EQ(a.sessions()[1].id, middle);
  EXPECT_EQ(a.sessions()[1].captions.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / (middle + ".json")));

  // Behind a write the disk holds, the waiter gives up; the removal's failure is then reported.
  disk.hold_at_most(test::kGenerous);
  ASSERT_TRUE(a.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
  auto late = a.delete_session(middle);
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->removal->wait(milliseconds(50)).has_value());
  disk.release();
  EXPECT_FALSE(disk.outlasted());
  ASSERT_TRUE(writer->finish(test::kGenerous));
  std::lock_guard lock(failures_mutex);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, dir / (middle + ".json"));
}

}  // namespace
}  // namespace velsor::app
