// RFC 3339 text, compact ids and local display through the injectable clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "velsor/core/clock.hpp"
#include "velsor/core/time.hpp"

namespace {

using namespace velsor;
using namespace std::chrono;

time::UtcTime at(std::int64_t seconds, std::int64_t nanos = 0) {
  return time::UtcTime{std::chrono::seconds{seconds} + nanoseconds{nanos}};
}

TEST(Time, ParseRfc3339ToUtc) {
  const std::int64_t base = 1741943730;  // 2025-03-14T09:15:30Z
  const std::pair<std::string_view, time::UtcTime> cases[] = {
      {"2025-03-14T09:15:30Z", at(base)},
      {"2025-03-14T17:15:30.25+08:00", at(base, 250'000'000)},
      {"2025-03-14t04:15:30.000000001-05:00", at(base, 1)},
      {"2025-03-14 09:15:30.1234567891z", at(base, 123'456'789)},
      {"1970-01-01T00:00:00+00:00", at(0)},
      {"1969-12-31T23:59:59.5Z", at(-1, 500'000'000)},
      {"2024-02-29T00:00:00Z", at(1709164800)},
  };
  for (const auto& [text, expected] : cases) {
    auto r = time::parse_rfc3339(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, expected) << text;
  }
  for (std::string_view bad : {"",
                               "2025-03-14",
                               "2025-03-14T09:15:30",
                               "2025-02-29T00:00:00Z",
                               "2025-13-01T00:00:00Z",
                               "2025-03-14T24:00:00Z",
                               "2025-03-14T09:15:30.Z",
                               "2025-03-14T09:15:30+0800",
                               "2025-03-14T09:15:30Z ",
                               "25-03-14T09:15:30Z",
                               // beyond what 64-bit nanoseconds hold
                               "2263-01-01T00:00:00Z",
                               "9999-12-31T23:59:59Z",
                               "1600-01-01T00:00:00Z",
                               "0000-01-01T00:00:00Z"}) {
    EXPECT_FALSE(time::parse_rfc3339(bad)) << bad;
  }
}

TEST(Time, FormatRfc3339FractionByExactness) {
  const std::int64_t base = 1741943730;
  const std::pair<time::UtcTime, std::string_view> cases[] = {
      {at(base), "2025-03-14T09:15:30Z"},
      {at(base, 250'000'000), "2025-03-14T09:15:30.250Z"},
      {at(base, 250'001'000), "2025-03-14T09:15:30.250001Z"},
      {at(base, 1), "2025-03-14T09:15:30.000000001Z"},
      {at(-1, 500'000'000), "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& [t, text] : cases) {
    EXPECT_EQ(time::format_rfc3339(t), text);
    EXPECT_EQ(time::parse_rfc3339(text).value(), t) << text;
  }
}

TEST(Time, CompactIdTruncatesMilliseconds) {
  ManualClock clock(system_clock::time_point{
      duration_cast<system_clock::duration>(seconds{1797445800} + nanoseconds{123'999'000})});
  EXPECT_EQ(time::compact_utc_id(time::now(clock)), "20261216T183000.123Z");
  EXPECT_EQ(time::compact_utc_id(at(1741943730)), "20250314T091530.000Z");
}

TEST(Time, CivilFormattingWithEnglishMonths) {
  const char* names[] = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) {
    time::CivilTime t{2025, m, 5, 7, 8, 9, 0};
    EXPECT_EQ(time::format_civil(t, "%b %d"), std::string(names[m - 1]) + " 05");
  }
  EXPECT_EQ(time::format_civil({2025, 3, 14, 9, 5, 0, 0}, "%Y-%m-%d %H:%M:%S 100%%"),
            "2025-03-14 09:05:00 100%");
}

TEST(Time, LocalTimeFollowsTheZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC-8", 1);  // POSIX sign: eight hours east of UTC
  tzset();
  const auto local = time::to_local(at(1741994130, 5));  // 2025-03-14T23:15:30Z
  EXPECT_EQ(time::format_civil(local, "%Y-%m-%d %H:%M:%S"), "2025-03-15 07:15:30");
  EXPECT_EQ(local.nanosecond, 5u);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// A traveller's zone changes under the running program: nothing tells the C library, yet the
// next reading is in the new zone, its offset too.
TEST(Time, LocalTimeFollowsAZoneChangedWhileTheProgramRuns) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC-8", 1);
  tzset();
  const auto instant = at(1741994130);  // 2025-03-14T23:15:30Z
  EXPECT_EQ(time::format_civil(time::to_local(instant), "%d %H:%M"), "15 07:15");
  EXPECT_EQ(time::local_offset(instant), hours(8));
  setenv("TZ", "UTC+5", 1);  // five hours west of UTC; no tzset, as no one calls it for a program
  EXPECT_EQ(time::format_civil(time::to_local(instant), "%d %H:%M"), "14 18:15");
  EXPECT_EQ(time::local_offset(instant), hours(-5));
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Time, DaysFromCivil) {
  EXPECT_EQ(time::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(time::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(time::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(time::to_utc_civil(at(951782400)), (time::CivilTime{2000, 2, 29, 0, 0, 0, 0}));
}

// A thread let go rather than joined may read the process-wide clock while the process exits.
// The probe, an exit handler made before the clock is, runs after the clock's own end would, and
// lets the process end only once the thread has read the clock many times more; in a process of
// its own, so that the clock is first made there.
// How many more reads show the clock still answers, and how long the probe waits for them.
constexpr long kReadsAfterExit = 10'000;
constexpr auto kReadsWithin = seconds(20);

TEST(SystemClock, StaysReadableWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<long> reads{0};
        std::atexit([] {
          const long at_exit = reads.load();
          const auto deadline = steady_clock::now() + kReadsWithin;
          while (reads.load() < at_exit + kReadsAfterExit && steady_clock::now() < deadline) {
            std::this_thread::yield();
          }
        });
        // Read through the interface, as a thread given the clock reads it.
        const Clock* const volatile clock = &velsor::system_clock();
        std::thread([clock = static_cast<const Clock*>(clock)] {
          for (;;) {
            (void)clock->now();
            reads.fetch_add(1);
          }
        }).detach();
        while (reads.load() == 0) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "");
}

}  // namespace
