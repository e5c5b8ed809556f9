// Set-up steps against their deadlines: a step cancelled by the deadline is the deadline
// passing, however the step itself ended.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "run_task.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/setup_step.hpp"

namespace velsor::providers {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// A step that waits `wait` and then answers `answer` (or fails with "refused" when it is
// nullopt); cancelled, it ends with the cancellation's own error, as a socket operation does.
async::Task<Result<int>> step(async::Duration wait, std::optional<int> answer) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(ec.message());
  if (!answer) co_return fail("refused");
  co_return *answer;
}

// "elapsed", the step's value, or its error's text.
std::string outcome(const std::expected<Result<int>, async::Elapsed>& got) {
  if (!got) return "elapsed";
  if (!*got) return got->error();
  return std::to_string(**got);
}

TEST(SetupStep, ReportsTheStepOrTheDeadline) {
  struct Case {
    const char* name;
    async::Duration wait;
    std::optional<int> answer;
    std::string expected;
  };
  const Case cases[] = {
      {"answers in time", milliseconds(0), 7, "7"},
      {"fails in time", milliseconds(0), std::nullopt, "refused"},
      {"cancelled by the deadline", std::chrono::hours(1), 7, "elapsed"},
  };
  for (const auto& c : cases) {
    test::Runtime rt;
    const auto got = rt.run(setup_step_within(milliseconds(50), step(c.wait, c.answer)));
    EXPECT_EQ(outcome(got), c.expected) << c.name;
  }
}

// A step nested in a longer set-up: the outer deadline cancels the inner step, and the set-up
// as a whole has timed out.
TEST(SetupStep, OuterDeadlineCancelsAnInnerStep) {
  auto setup = []() -> async::Task<Result<int>> {
    auto inner = co_await setup_step_within(std::chrono::hours(1), step(std::chrono::hours(1), 7));
    if (!inner) co_return fail("inner step timed out");
    co_return *inner;
  };
  test::Runtime rt;
  EXPECT_EQ(outcome(rt.run(setup_step_within(milliseconds(50), setup()))), "elapsed");
}

}  // namespace
}  // namespace velsor::providers
