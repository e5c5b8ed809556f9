// A process killed at any moment of a save leaves the complete old or new document, and the
// next load of the folder clears away what the killed save left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "velsor/app/archived_service.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/app/settings_store.hpp"
#include "velsor/app/settings_toml.hpp"
#include "velsor/test/files.hpp"

namespace velsor::app {
namespace {

using namespace velsor::test::file_tests;

constexpr int kRounds = 300;
// The size of the documents saved: a kill often lands while one is being written.
constexpr std::size_t kDocumentBytes = 20'000;
// The kill lands this long, at most, after the child reported its first finished save: a few
// saves' time, so that kills fall inside and between saves.
constexpr std::chrono::microseconds kMaxKillDelay{1000};
// A child makes this many saves, then waits to be killed: a kill that comes late finds it idle
// instead of burning time in saves no one looks at.
constexpr int kSavesPerChild = 8;
// How long the parent waits for the child's first save at most.
constexpr int kGenerousWaitMs = 10'000;

// Where the test's files go: a memory-backed folder when the machine has one. Syncing to a disk
// takes milliseconds per save, which would make hundreds of rounds take minutes; what a killed
// process leaves does not depend on the disk.
std::filesystem::path files_base() {
  const std::filesystem::path shm = "/dev/shm";
  std::error_code ec;
  if (std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0) return shm;
  return std::filesystem::temp_directory_path();
}

// The temporary files in `dir`.
std::size_t temporaries_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") ++n;
  }
  return n;
}

struct KillCounts {
  int rounds = 0;
};

// Runs `saves` in a child process, which reports each finished save through `saved` and then
// waits, kills it at a random moment after the first save, kRounds times, and calls `check`
// after each kill.
KillCounts kill_saving_child(const std::function<void(const std::function<void()>& saved)>& saves,
                             const std::function<void()>& check) {
  KillCounts counts;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay_us(0, kMaxKillDelay.count());
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return counts;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      saves([fd = fds[1]] { (void)::write(fd, "s", 1); });
      for (;;) ::pause();
    }
    ::close(fds[1]);
    pollfd first{fds[0], POLLIN, 0};
    char byte = 0;
    const bool started = ::poll(&first, 1, kGenerousWaitMs) == 1 && ::read(fds[0], &byte, 1) == 1;
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    if (!started || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      ADD_FAILURE() << "the saving child stopped on its own in round " << round;
      return counts;
    }
    ++counts.rounds;
    check();
    if (::testing::Test::HasFailure()) return counts;
  }
  return counts;
}

// A record whose file is large enough that a kill often lands while it is being written, and
// cheap to write and read back.
Settings large_settings(char fill) {
  Settings s;
  s.onboarding_complete = true;
  s.configuration_coach_complete = true;
  s.qwen_workspace_id = std::string(kDocumentBytes, fill);
  return s;
}

TEST(KillDuringSave, SettingsFileIsAlwaysWholeAndNoTemporariesPileUp) {
  TempDir tmp(files_base());
  const auto dir = tmp / "Velsor";
  const Settings a = large_settings('a');
  const Settings b = large_settings('b');
  ASSERT_NE(write_settings_toml(a).value(), write_settings_toml(b).value());
  ASSERT_TRUE(SettingsStore(dir).save(a));

  std::size_t most_left = 0;
  int cut_short = 0;  // rounds that left a temporary file: the kill fell inside a save
  auto counts = kill_saving_child(
      [&](const std::function<void()>& saved) {
        SettingsStore store(dir);  // this process's id in its temporary name
        for (int i = 0; i < kSavesPerChild; ++i) {
          if (!store.save(i % 2 == 0 ? b : a)) ::_exit(2);
          saved();
        }
      },
      [&] {
        const std::size_t left = temporaries_in(dir);
        most_left = std::max(most_left, left);
        if (left > 0) ++cut_short;
        Settings loaded = SettingsStore(dir).load();
        EXPECT_TRUE(loaded == a || loaded == b);
        EXPECT_FALSE(std::filesystem::exists(dir / "settings.toml.bad"));
        EXPECT_EQ(temporaries_in(dir), 0u);
      });
  EXPECT_EQ(counts.rounds, kRounds);
  // At most the one save that was cut short: nothing piles up.
  EXPECT_LE(most_left, 1u);
  RecordProperty("saves_cut_short", cut_short);
}

TEST(KillDuringSave, SessionFileIsAlwaysWholeAndNoTemporariesPileUp) {
  TempDir tmp(files_base());
  const auto dir = tmp / "Velsor" / "sessions";
  std::string id;
  Session first;
  // Two versions of the session, each with one large bill under the same id.
  auto with_bill = [&](char fill) {
    provider_wire::UsageBill bill;
    bill.id = "bill";
    bill.direction = Direction::Speak;
    bill.model = "m";
    bill.connected_ms = 60000;
    bill.failure = provider_wire::BillFailure::failed({}, std::string(kDocumentBytes, fill));
    return bill;
  };
  const provider_wire::UsageBill bill_a = with_bill('a');
  const provider_wire::UsageBill bill_b = with_bill('b');
  {
    // A session is kept once it holds a bill of a connection that was used.
    auto archive = SessionArchive::open(dir).value();
    ASSERT_TRUE(archive.begin_meeting(app::read_service_text("p"), "d", "zh", "en"));
    id = *archive.current();
    ASSERT_TRUE(archive.record_bill(id, bill_a, false));
    ASSERT_TRUE(archive.finish_current());
    first = archive.sessions().front();
  }
  auto expected_text = [&](const provider_wire::UsageBill& bill) {
    Session s = first;
    s.bills = {ArchivedBill::from(bill, false)};
    return encode_session(s);
  };
  const std::string text_a = expected_text(bill_a);
  const std::string text_b = expected_text(bill_b);
  {
    auto archive = SessionArchive::open(dir).value();
    ASSERT_TRUE(archive.record_bill(id, bill_a, false));
  }
  const auto file = dir / (id + ".json");
  ASSERT_EQ(slurp(file), text_a);

  std::size_t most_left = 0;
  int cut_short = 0;
  auto counts = kill_saving_child(
      [&](const std::function<void()>& saved) {
        auto archive = SessionArchive::open(dir);
        if (!archive) ::_exit(2);
        for (int i = 0; i < kSavesPerChild; ++i) {
          if (!archive->record_bill(id, i % 2 == 0 ? bill_b : bill_a, false)) ::_exit(2);
          saved();
        }
      },
      [&] {
        const std::size_t left = temporaries_in(dir);
        most_left = std::max(most_left, left);
        if (left > 0) ++cut_short;
        const std::string on_disk = slurp(file);
        EXPECT_TRUE(on_disk == text_a || on_disk == text_b) << on_disk.size() << " bytes";
        auto archive = SessionArchive::open(dir);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->sessions().size(), 1u);
        EXPECT_EQ(temporaries_in(dir), 0u);
      });
  EXPECT_EQ(counts.rounds, kRounds);
  EXPECT_LE(most_left, 1u);
  RecordProperty("saves_cut_short", cut_short);
}

// The export goes to the user's own folder, which the program never loads: what a killed export
// left there is cleared by the next export, and the file under its name is always whole.
TEST(KillDuringSave, ExportIsAlwaysWholeAndTheNextExportClearsWhatAKilledOneLeft) {
  TempDir tmp(files_base());
  const auto folder = tmp / "Downloads";
  const std::string id = "20250314T091530.250Z-e";
  auto exported = [&](char fill) {
    return SrtExport{fmt::format("Velsor-{}.srt", id),
                     std::string(kDocumentBytes, fill),
                     &platform::real_file_system(),
                     fmt::format(".{}.tmp", ::getpid())};
  };
  const auto file = folder / fmt::format("Velsor-{}.srt", id);
  ASSERT_TRUE(write_srt_export(exported('a'), folder));
  // What a user keeps beside the exports is never taken for one of them.
  put(folder / "notes.tmp", "mine");

  std::size_t most_left = 0;
  int cut_short = 0;
  auto counts = kill_saving_child(
      [&](const std::function<void()>& saved) {
        for (int i = 0; i < kSavesPerChild; ++i) {
          if (!write_srt_export(exported(i % 2 == 0 ? 'b' : 'a'), folder)) ::_exit(2);
          saved();
        }
      },
      [&] {
        const std::size_t left = temporaries_in(folder) - 1;  // notes.tmp stays
        most_left = std::max(most_left, left);
        if (left > 0) ++cut_short;
        const std::string on_disk = slurp(file);
        EXPECT_TRUE(on_disk == exported('a').text || on_disk == exported('b').text)
            << on_disk.size() << " bytes";
        ASSERT_TRUE(write_srt_export(exported('a'), folder));
        EXPECT_EQ(temporaries_in(folder), 1u);
        EXPECT_EQ(slurp(folder / "notes.tmp"), "mine");
      });
  EXPECT_EQ(counts.rounds, kRounds);
  EXPECT_LE(most_left, 1u);
  RecordProperty("exports_cut_short", cut_short);
}

}  // namespace
}  // namespace velsor::app
