// What a History search costs after months of daily use: 400 sessions over two years, most of
// a few dozen captions, one in twenty of thousands, searched as a person types a word letter by
// letter. The search runs on the window's thread with the archive's lock held, once per letter.
// A word no caption holds reads every caption of every session; the first letter of a common
// word stops at the first caption that holds it.
//
// BM_OpenHistoryArchive: the same archive read as start-up reads it, on the window's thread
// before the first frame.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velsor/app/archive_listing.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/app/session_archive.hpp"

namespace velsor::app {
namespace {

constexpr int kSessions = 400;
constexpr int kLongEvery = 20;
constexpr int kShortCaptions = 60;
constexpr int kLongCaptions = 3000;

std::filesystem::path scratch_dir() {
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  auto dir = base / fmt::format("velsor-history-search-bench-{}", ::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

Session archived_session(int n) {
  Session s;
  s.mode = n % 50 == 7 ? SessionMode::venue : SessionMode::meeting;
  s.source_code = "zh";
  s.target_code = "en";
  // One session every 1.8 days, back from the end of 2026.
  const auto start =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 31} - std::chrono::hours{43} * n;
  s.id = fmt::format("s{:04}", n);
  s.started_at = std::chrono::time_point_cast<time::UtcTime::duration>(start);
  s.ended_at = s.started_at + std::chrono::minutes{50};
  s.service = read_service_text("千问 Live");
  s.direction = "中文 ⇄ English";
  const int count = n % kLongEvery == 0 ? kLongCaptions : kShortCaptions;
  for (int i = 0; i < count; ++i) {
    s.captions.push_back({i % 2 == 0,
                          fmt::format("我们下周再讨论第{}项预算，请大家先看一下材料。", i),
                          fmt::format("Let us discuss budget item {} next week; please read the "
                                      "papers first.",
                                      i),
                          static_cast<std::uint64_t>(i) * 1500});
  }
  return s;
}

class HistoryArchive {
 public:
  HistoryArchive() : dir_(scratch_dir()) {
    write_files();
    archive_.emplace(SessionArchive::open(dir_, {}).value());
  }
  ~HistoryArchive() { std::filesystem::remove_all(dir_); }
  const SessionArchive& archive() const { return *archive_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  void write_files() {
    for (int n = 0; n < kSessions; ++n) {
      const Session s = archived_session(n);
      std::ofstream(dir_ / (s.id + ".json"), std::ios::binary) << encode_session(s);
    }
  }
  std::filesystem::path dir_;
  std::optional<SessionArchive> archive_;
};

// Made at the first benchmark that reads it; its folder goes at the program's exit.
const HistoryArchive& history() {
  static const HistoryArchive shared;
  return shared;
}

void BM_HistorySearchLetter(benchmark::State& state, const char* typed) {
  const SessionArchive& archive = history().archive();
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto found = search(archive, typed, true);
    rows = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK_CAPTURE(BM_HistorySearchLetter, empty, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistorySearchLetter, common_first_letter, "b")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistorySearchLetter, found_nowhere, "zq")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistorySearchLetter, found_nowhere_chinese, "会议纪要")
    ->Unit(benchmark::kMillisecond);

// The archive read at start-up: every file of the folder (here from memory, not a disk).
void BM_OpenHistoryArchive(benchmark::State& state) {
  const auto& dir = history().dir();
  for (auto _ : state) {
    auto archive = SessionArchive::open(dir, {});
    benchmark::DoNotOptimize(archive);
  }
}
BENCHMARK(BM_OpenHistoryArchive)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velsor::app
