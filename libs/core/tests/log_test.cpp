// The log sink, the drop counter, the manual clock and the map environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velsor/core/clock.hpp"
#include "velsor/core/drop_counter.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/log.hpp"

using namespace std::chrono_literals;

namespace {

// Sends one standard stream of the process into a temporary file for the fixture's lifetime.
class RedirectedStream {
 public:
  explicit RedirectedStream(int fd) : fd_(fd) {
    char path[] = "/tmp/velsor-log-XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so the template has to be a writable
    // array, and path_ can be copied only after the call.
    file_ = mkstemp(path);
    path_ = path;
    // The original stream must be duplicated before dup2, which closes whatever fd_ referred to.
    // Without this copy nothing could bring the stream back.
    saved_ = dup(fd_);
    dup2(file_, fd_);
  }
  ~RedirectedStream() {
    restore();
    close(file_);
    unlink(path_.c_str());
  }
  void restore() {
    // The -1 mark makes a second call do nothing: the tests restore early, and the destructor then
    // calls this again.
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  std::vector<std::string> lines() {
    // Opens the file by name with a read position of its own, so the descriptor's write offset
    // stays put. The destructor unlinks the name, so lines must be read before that.
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  int fd_;
  int file_ = -1;
  int saved_ = -1;
  std::string path_;
};

}  // namespace

TEST(Log, LinesGoToTheirStream) {
  RedirectedStream err(STDERR_FILENO);
  RedirectedStream out(STDOUT_FILENO);
  velsor::log::err("VELSOR_AUDIO state={}", "open");
  velsor::log::out("VELSOR_CMD {} {} route={}", "start", "speak", 1);
  velsor::log::line(velsor::log::Stream::err, "VELSOR_PLAIN");
  // Both streams come back before the expectations, because gtest prints failures to stdout and
  // they would otherwise end up in the temporary file.
  err.restore();
  out.restore();
  EXPECT_EQ(err.lines(), (std::vector<std::string>{"VELSOR_AUDIO state=open", "VELSOR_PLAIN"}));
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"VELSOR_CMD start speak route=1"}));
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 6, kLines = 200;
  RedirectedStream err(STDERR_FILENO);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long enough that a line written in pieces would interleave with the others.
      const std::string body(5000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) velsor::log::err("VELSOR_T t={} i={} {}", t, i, body);
    });
  }
  for (auto& th : threads) th.join();
  err.restore();
  auto lines = err.lines();
  // 6 threads times 200 lines make 1200; a line broken in two or joined to another would change
  // the count.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::map<int, int> next;
  for (const auto& l : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str(), "VELSOR_T t=%d i=%d", &t, &i), 2) << l.substr(0, 40);
    // A missing map key starts at 0, so each thread's lines must appear as 0, 1, 2 and so on.
    // Order is checked within a thread, while threads may interleave freely.
    EXPECT_EQ(i, next[t]++);
    const std::string expected = "VELSOR_T t=" + std::to_string(t) + " i=" + std::to_string(i) +
                                 " " + std::string(5000, static_cast<char>('a' + t));
    EXPECT_EQ(l, expected);
  }
}

TEST(Log, CaptureTakesTheLinesInsteadOfTheStreams) {
  RedirectedStream err(STDERR_FILENO);
  {
    velsor::log::LogCapture outer;
    velsor::log::err("VELSOR_A one");
    {
      velsor::log::LogCapture inner;
      velsor::log::out("VELSOR_B two");
      ASSERT_EQ(inner.lines().size(), 1u);
      EXPECT_EQ(inner.lines()[0].stream, velsor::log::Stream::out);
      EXPECT_EQ(inner.lines()[0].text, "VELSOR_B two");
    }
    velsor::log::err("VELSOR_A three");
    EXPECT_EQ(outer.texts(), (std::vector<std::string>{"VELSOR_A one", "VELSOR_A three"}));
    // The line logged under the inner capture went to that one alone, not to the outer one as
    // well.
    EXPECT_EQ(outer.texts_starting_with("VELSOR_B"), std::vector<std::string>{});
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
  }
  velsor::log::err("VELSOR_C after");
  err.restore();
  // Finding just the last line shows two things: captured lines were not also written to stderr,
  // and the stream is used again once both captures have ended.
  EXPECT_EQ(err.lines(), std::vector<std::string>{"VELSOR_C after"});
}

TEST(Log, CapturesEndingOutOfOrderLeaveTheOthersWorking) {
  auto outer = std::make_unique<velsor::log::LogCapture>();
  auto inner = std::make_unique<velsor::log::LogCapture>();
  // Ends the older capture first, an order that nested scopes cannot produce, which is why the
  // captures are held by unique_ptr.
  outer.reset();
  velsor::log::err("VELSOR_A to inner");
  EXPECT_EQ(inner->texts(), std::vector<std::string>{"VELSOR_A to inner"});
  auto newest = std::make_unique<velsor::log::LogCapture>();
  inner.reset();
  velsor::log::err("VELSOR_A to newest");
  EXPECT_EQ(newest->texts(), std::vector<std::string>{"VELSOR_A to newest"});
}

TEST(DropCounter, SaysToLogAtPowersOfTwo) {
  velsor::DropCounter counter;
  std::vector<std::uint64_t> logged;
  for (int i = 0; i < 100; ++i) {
    // record() yields the running count when that drop should be logged and nullopt otherwise.
    // Over 100 drops the last such count is 64, as 128 is not reached.
    if (auto n = counter.record()) logged.push_back(*n);
  }
  EXPECT_EQ(logged, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 32, 64}));
  EXPECT_EQ(counter.count(), 100u);
  counter.reset();
  EXPECT_EQ(counter.record(), std::optional<std::uint64_t>(1));
  // Zero has to be refused explicitly by the rule, since the usual bit test n & (n - 1) gives 0
  // for it just as for a power of two.
  for (std::uint64_t n : {0ull, 3ull, 6ull, 12ull}) EXPECT_FALSE(velsor::is_drop_log_count(n)) << n;
  for (std::uint64_t n : {1ull, 2ull, 1024ull, 1ull << 63})
    EXPECT_TRUE(velsor::is_drop_log_count(n)) << n;
}

TEST(DropCounter, ConcurrentDropsLogEachPowerOfTwoOnce) {
  velsor::DropCounter counter;
  // Sized before the threads start, so the references they hold stay valid. Each thread appends to
  // its own vector and needs no lock; the vectors are read after the joins.
  std::vector<std::vector<std::uint64_t>> per_thread(4);
  std::vector<std::thread> threads;
  for (auto& mine : per_thread) {
    threads.emplace_back([&counter, &mine] {
      for (int i = 0; i < 5000; ++i) {
        if (auto n = counter.record()) mine.push_back(*n);
      }
    });
  }
  for (auto& t : threads) t.join();
  // A multiset keeps duplicates, so a power reported by two threads would fail the comparison. The
  // 4 * 5000 = 20000 drops pass 16384 but not 32768.
  std::multiset<std::uint64_t> all;
  for (auto& v : per_thread) all.insert(v.begin(), v.end());
  EXPECT_EQ(all,
            (std::multiset<std::uint64_t>{
                1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384}));
}

TEST(ManualClock, MovesOnlyWhenTold) {
  const auto wall_start = velsor::Clock::Wall::time_point{std::chrono::seconds{1'700'000'000}};
  velsor::ManualClock clock(wall_start);
  // Monotonic time is compared as a difference from this reading, so the test does not depend on
  // where the clock starts.
  const auto mono_start = clock.now();
  EXPECT_EQ(clock.now(), mono_start);
  clock.advance(1500ms);
  EXPECT_EQ(clock.now() - mono_start, 1500ms);
  EXPECT_EQ(clock.wall_now() - wall_start, 1500ms);
  // Setting the wall clock (a system clock change) leaves the monotonic clock alone.
  clock.set_wall(wall_start - 1h);
  EXPECT_EQ(clock.wall_now(), wall_start - 1h);
  EXPECT_EQ(clock.now() - mono_start, 1500ms);
}

TEST(MapEnv, TellsUnsetFromEmpty) {
  velsor::MapEnv env{{"VELSOR_SERVER_URL", "https://example.test"}, {"EMPTY", ""}};
  // Reads go through the base interface while changes go through env, so the later checks also
  // show that the view follows set and unset.
  const velsor::Env& view = env;
  EXPECT_EQ(view.get("VELSOR_SERVER_URL"), "https://example.test");
  EXPECT_EQ(view.get("EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(view.get("MISSING"), std::nullopt);
  env.set("MISSING", "now");
  env.unset("EMPTY");
  EXPECT_EQ(view.get("MISSING"), "now");
  EXPECT_EQ(view.get("EMPTY"), std::nullopt);
}
