#include "velsor/engine_loop/background_job.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "fake_ui.hpp"
#include "velsor/async/time.hpp"
#include "velsor/engine_loop/process_wide.hpp"
#include "velsor/engine_loop/ready_reporting.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::engine_loop {
namespace {

using velsor::test::kGenerous;

using testing::FakeUi;

struct Window {
  std::vector<std::string> shown;
};

struct WeakWindow {
  std::weak_ptr<Window> window;
  std::shared_ptr<Window> upgrade() const { return window.lock(); }
};

JobRequest<int> answer(int value) {
  return [value]() -> async::Task<JobResult<int>> { co_return value; };
}

TEST(BackgroundJobTest, CompletionAppliesTheResultOnTheUiThread) {
  auto ui = std::make_shared<FakeUi>();
  auto window = std::make_shared<Window>();
  const auto ui_thread = std::this_thread::get_id();
  std::thread::id request_thread;
  std::string request_thread_name;
  JobRequest<int> request = [&request_thread,
                             &request_thread_name]() -> async::Task<JobResult<int>> {
    request_thread = std::this_thread::get_id();
    request_thread_name = current_thread_name();
    co_return 42;
  };
  spawn_background_job<int>(
      ui, WeakWindow{window}, std::move(request), [ui_thread](Window& w, JobResult<int> result) {
        EXPECT_EQ(std::this_thread::get_id(), ui_thread);
        w.shown.push_back(result ? std::to_string(*result) : texts::render(result.error(), false));
      });
  ASSERT_EQ(ui->drain(1), 1);
  EXPECT_EQ(window->shown, std::vector<std::string>{"42"});
  EXPECT_NE(request_thread, ui_thread);
  // Started the one way every thread of the program is: named, so a thread listing shows it.
  EXPECT_EQ(request_thread_name, kBackgroundJobThread);
}

TEST(BackgroundJobTest, OutcomeWithoutAWindowIsDroppedWithItsState) {
  auto ui = std::make_shared<FakeUi>();
  auto window = std::make_shared<Window>();
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  bool ran = false;
  spawn_background_job<int>(
      ui,
      WeakWindow{window},
      answer(1),
      [captured = std::move(captured), &ran](Window&, JobResult<int>) { ran = true; });
  window.reset();  // the window closes before the result comes back
  ASSERT_EQ(ui->drain(1), 1);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

TEST(BackgroundJobTest, RefusedPostReleasesTheOutcomeOnTheJobThread) {
  auto ui = std::make_shared<FakeUi>();
  ui->end_loop();
  auto window = std::make_shared<Window>();
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  spawn_background_job<int>(
      ui,
      WeakWindow{window},
      answer(1),
      [captured = std::move(captured)](Window& w, JobResult<int>) { w.shown.push_back("ran"); });
  const auto until = std::chrono::steady_clock::now() + kGenerous;
  while (!watch.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(window->shown.empty());
}

// The completion runs whatever happened, and a person reads what failed in the window's language:
// the system's words and a request's own words only in the log.
TEST(BackgroundJobTest, CompletionRunsWithTheFailuresNoticeWhenTheRuntimeOrRequestFails) {
  struct Case {
    const char* name;
    JobRequest<int> request;
    std::string shown;
    std::string logged;  // a line of the log that must hold it; empty: nothing asked
  };
  const std::string system_text =
      std::system_error(std::make_error_code(std::errc::too_many_files_open), "epoll_create1")
          .what();
  bool body_ran = false;
  std::vector<Case> cases;
  // Nothing can run (the runtime cannot be built): the request never runs, and the notice that
  // the task did not start says what the system's number means; its words go to the log.
  cases.push_back({"runtime",
                   []() -> async::Task<JobResult<int>> {
                     throw std::system_error(std::make_error_code(std::errc::too_many_files_open),
                                             "epoll_create1");
                   },
                   "无法启动后台任务：打开的文件过多，请关闭一些程序后重试",
                   system_text});
  // A request that throws before its first step: it ran, and stopped.
  cases.push_back({"request throws at once",
                   [&body_ran]() -> async::Task<JobResult<int>> {
                     throw std::system_error(std::make_error_code(std::errc::too_many_files_open),
                                             "epoll_create1");
                     body_ran = true;
                     co_return 0;
                   },
                   "后台任务意外停止，请重试",
                   system_text});
  cases.push_back({"request error",
                   []() -> async::Task<JobResult<int>> {
                     co_return std::unexpected(
                         texts::Notice(texts::NoticeKind::service_reply_invalid));
                   },
                   "服务返回的数据无效",
                   {}});
  // Our own words never reach the window: an English text in a Chinese window says nothing.
  cases.push_back({"request ends abnormally",
                   []() -> async::Task<JobResult<int>> {
                     co_await async::yield();
                     throw std::runtime_error("reader vanished");
                   },
                   "后台任务意外停止，请重试",
                   "reader vanished"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture logs;
    auto ui = std::make_shared<FakeUi>();
    auto window = std::make_shared<Window>();
    InFlight busy;
    ASSERT_TRUE(busy.try_begin());
    spawn_background_job<int>(
        ui,
        WeakWindow{window},
        std::move(c.request),
        [busy](Window& w, JobResult<int> result) mutable {
          busy.end();
          w.shown.push_back(result ? "value" : texts::render(result.error(), false));
        });
    ASSERT_EQ(ui->drain(1), 1);
    ASSERT_EQ(window->shown.size(), 1U);
    EXPECT_EQ(window->shown[0], c.shown);
    EXPECT_FALSE(busy.busy());
    if (!c.logged.empty()) {
      const auto lines = logs.texts_starting_with("VELSOR_JOB");
      ASSERT_EQ(lines.size(), 1U);
      EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
  }
  EXPECT_FALSE(body_ran);
}

TEST(BackgroundJobTest, InFlightAndSerialGuards) {
  InFlight timer;
  EXPECT_TRUE(timer.try_begin());
  InFlight copy = timer;  // the completion's share
  EXPECT_FALSE(timer.try_begin()) << "a second job while one is in flight";
  copy.end();
  EXPECT_TRUE(timer.try_begin());

  // Two refreshes in quick succession: both jobs run, only the later one counts.
  auto ui = std::make_shared<FakeUi>();
  auto window = std::make_shared<Window>();
  LatestSerial qr;
  for (int refresh = 1; refresh <= 2; ++refresh) {
    const auto serial = qr.next();
    spawn_background_job<int>(
        ui, WeakWindow{window}, answer(refresh), [qr, serial](Window& w, JobResult<int> result) {
          if (!qr.is_latest(serial)) return;
          w.shown.push_back(std::to_string(*result));
        });
  }
  ASSERT_EQ(ui->drain(2), 2);
  EXPECT_EQ(window->shown, std::vector<std::string>{"2"});
}

// A static object the exit of the process would destroy, if it were an ordinary static.
std::atomic<bool> canary_destroyed{false};
struct Canary {
  ~Canary() { canary_destroyed = true; }
};

TEST(ProcessWideDeathTest, SurvivesTheEndOfTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the object exists, so it runs after the object's destructor would.
        std::atexit([] { std::_Exit(canary_destroyed ? 1 : 0); });
        (void)process_wide<Canary>();
        std::exit(2);
      },
      ::testing::ExitedWithCode(0),
      "");
}

TEST(ProcessWideDeathTest, AJobStillRunningWhenTheProgramEndsFinishesQuietly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct Flags {
          std::atomic<bool> program_ended{false};
          std::atomic<int> outcome{0};  // 1: the job finished and its post was refused
        };
        std::atexit([] {
          auto& flags = process_wide<Flags>();
          flags.program_ended = true;
          const auto until = std::chrono::steady_clock::now() + kGenerous;
          while (flags.outcome == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
          }
          std::_Exit(flags.outcome == 1 ? 0 : 1);
        });
        auto ui = std::make_shared<FakeUi>();
        auto window = std::make_shared<Window>();
        (void)start_mark();
        JobRequest<std::uint64_t> request = []() -> async::Task<JobResult<std::uint64_t>> {
          while (!process_wide<Flags>().program_ended) {
            co_await async::sleep_for(std::chrono::milliseconds(1));
          }
          co_return whole_ms_since(start_mark());
        };
        struct RefusingUi : UiPoster {
          bool post(std::move_only_function<void()>) override {
            process_wide<Flags>().outcome = 1;
            return false;
          }
        };
        spawn_background_job<std::uint64_t>(std::make_shared<RefusingUi>(),
                                            WeakWindow{window},
                                            std::move(request),
                                            [](Window&, JobResult<std::uint64_t>) {});
        std::exit(2);
      },
      ::testing::ExitedWithCode(0),
      "");
}

}  // namespace
}  // namespace velsor::engine_loop
