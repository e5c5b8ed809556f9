/*
 * Feeds provider events to a UsageRecorder and reads the bill it sends over a channel. The table
 * cases go through one helper that connects, applies the events and finishes twice, so each of
 * them also proves that a session is billed once. The time tests replace both clocks and leave the
 * finishing to the recorder's destructor. In all of them the receiver outlives the recorder, and
 * the bill is read after the recorder is gone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bill_failure_print.hpp"
#include "velsor/engine/usage_recorder.hpp"

namespace velsor::engine {
namespace {

// A null count means that the provider did not report it, which is not the same as zero. With
// cumulative set the counts are a snapshot, otherwise an increment. The id is empty by default,
// and reports with an empty id are not taken for repeats of each other: the increments of 10 and 3
// both count.
provider_wire::TokenUsage usage(std::optional<double> total, std::optional<double> input,
                                std::optional<double> output, bool cumulative,
                                std::string id = {}) {
  provider_wire::TokenUsage u;
  u.total_tokens = total;
  u.input_tokens = input;
  u.output_tokens = output;
  u.cumulative = cumulative;
  u.response_id = std::move(id);
  return u;
}

providers::ProviderEvent usage_event(provider_wire::TokenUsage u) {
  // Copied before u is moved from, because the event carries the id twice: inside the usage and
  // beside it.
  auto id = u.response_id;
  return {providers::ProviderEvent::Usage{std::move(u), std::move(id)}};
}

struct Recorded {
  std::vector<provider_wire::UsageBill> bills;
};

// Feeds events to a recorder of `kind`, finishes it twice and collects what was sent.
Recorded record(provider_wire::ProviderKind kind,
                const std::vector<providers::ProviderEvent>& events) {
  auto [tx, rx] = async::chan::unbounded<provider_wire::UsageBill>();
  {
    // The inner block destroys the recorder before the channel is read, so a bill sent by the
    // destructor would be collected and counted too.
    UsageRecorder recorder(BillIdentity{"b", tx}, Direction::Listen, kind);
    recorder.mark_connected();
    for (const auto& e : events) recorder.apply_event(e);
    recorder.finish();
    // The second call must send nothing; the table test's check for exactly one bill relies on
    // this.
    recorder.finish();
  }
  // The bills are already in the channel here, so try_recv drains it and ends the loop at the
  // first empty answer, without waiting for tx to go away.
  Recorded out;
  while (auto b = rx.try_recv()) out.bills.push_back(std::move(*b));
  return out;
}

// NaN never equals itself, so a case cannot expect it back; the case that uses it expects no
// tokens at all.
const double kNan = std::numeric_limits<double>::quiet_NaN();

struct UsageCase {
  const char* name;
  provider_wire::ProviderKind kind;
  std::vector<providers::ProviderEvent> events;
  // These three are the counts expected on the bill, not the ones reported. When all are null the
  // bill must carry no tokens.
  std::optional<double> total;
  std::optional<double> input;
  std::optional<double> output;
  // Null means that the bill carries no failure.
  std::optional<provider_wire::BillReason> reason;
  // True in the cases whose events include Closed, whether or not the counts could be used.
  bool finalized;
};

class UsageAccounting : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageAccounting, BillsOnceWithTheseCounts) {
  const auto& c = GetParam();
  auto got = record(c.kind, c.events);
  // Has to stop the test on a mismatch, since bills[0] is read next.
  ASSERT_EQ(got.bills.size(), 1u);
  const auto& bill = got.bills[0];
  EXPECT_EQ(bill.direction, Direction::Listen);
  EXPECT_EQ(bill.provider, c.kind);
  EXPECT_EQ(bill.model, model_name(c.kind));
  EXPECT_EQ(bill.failure,
            c.reason ? std::optional(provider_wire::BillFailure::of(*c.reason)) : std::nullopt);
  EXPECT_EQ(bill.finalized, c.finalized);
  // A bill without counts has no tokens object, rather than one with three empty fields, so there
  // is nothing further to compare.
  if (!c.total && !c.input && !c.output) {
    EXPECT_FALSE(bill.tokens.has_value());
    return;
  }
  ASSERT_TRUE(bill.tokens.has_value());
  // Asks total() because a total can come from the other two counts: the increments case reports
  // none and expects 13 + 5 = 18. An input of 10 without an output gives no total.
  EXPECT_EQ(bill.tokens->total(), c.total);
  EXPECT_EQ(bill.tokens->input_tokens, c.input);
  EXPECT_EQ(bill.tokens->output_tokens, c.output);
}

using provider_wire::BillReason;

const auto kQwen = provider_wire::ProviderKind::QwenLiveTranslate;
const auto kOpenAi = provider_wire::ProviderKind::OpenAiTranslate;
const auto kDoubao = provider_wire::ProviderKind::DoubaoAst;

// Without a Closed the reason is session_interrupted, unless the counts gave a more specific one:
// the regressed snapshot and the missing total keep theirs. Snapshots replace each other, so 100,
// 80, 120 ends at 120 with the 80 refused. Reports with response ids add up, so 30 + 12 = 42 with
// the second resp_2 ignored. A bad count voids its whole report: an input of -1 also drops the
// total of 5 beside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageAccounting,
    ::testing::Values(UsageCase{"nothing_reported_and_no_close",
                                kQwen,
                                {},
                                {},
                                {},
                                {},
                                BillReason::session_interrupted,
                                false},
                      UsageCase{"closed_without_reason",
                                kQwen,
                                {providers::ProviderEvent{providers::ProviderEvent::Closed{}}},
                                {},
                                {},
                                {},
                                std::nullopt,
                                true},
                      UsageCase{"a_repeated_response_id_is_ignored",
                                kQwen,
                                {usage_event(usage(10, {}, {}, false, "r")),
                                 usage_event(usage(10, {}, {}, false, "r"))},
                                10,
                                {},
                                {},
                                BillReason::session_interrupted,
                                false},
                      UsageCase{"a_regressing_snapshot_is_refused_and_a_later_one_taken",
                                kQwen,
                                {usage_event(usage(100, {}, {}, true)),
                                 usage_event(usage(80, {}, {}, true)),
                                 usage_event(usage(120, {}, {}, true))},
                                120,
                                {},
                                {},
                                BillReason::snapshot_regressed,
                                false},
                      UsageCase{"increments_add_up",
                                kDoubao,
                                {usage_event(usage({}, 10, 5, false)),
                                 usage_event(usage({}, 3, {}, false)),
                                 providers::ProviderEvent{providers::ProviderEvent::Closed{}}},
                                18,
                                13,
                                5,
                                BillReason::usage_unavailable,
                                true},
                      UsageCase{"no_total_is_unavailable",
                                kDoubao,
                                {usage_event(usage({}, 10, {}, false))},
                                {},
                                10,
                                {},
                                BillReason::usage_unavailable,
                                false},
                      UsageCase{"a_nan_count_is_unavailable",
                                kDoubao,
                                {usage_event(usage(kNan, {}, {}, false)),
                                 providers::ProviderEvent{providers::ProviderEvent::Closed{}}},
                                {},
                                {},
                                {},
                                BillReason::usage_unavailable,
                                true},
                      UsageCase{"a_negative_count_is_unavailable",
                                kDoubao,
                                {usage_event(usage(5, -1, {}, false))},
                                {},
                                {},
                                {},
                                BillReason::usage_unavailable,
                                false},
                      UsageCase{"the_provider_announces_no_usage",
                                kDoubao,
                                {providers::ProviderEvent{providers::ProviderEvent::Notice{
                                     providers::ProviderNotice::usage_unavailable}},
                                 providers::ProviderEvent{providers::ProviderEvent::Closed{}}},
                                {},
                                {},
                                {},
                                BillReason::usage_unavailable,
                                true},
                      UsageCase{"per_response_reports_add_up_by_response",
                                kOpenAi,
                                {usage_event(usage(30, 20, 10, true, "resp_1")),
                                 usage_event(usage(12, 8, 4, true, "resp_2")),
                                 usage_event(usage(12, 8, 4, true, "resp_2")),
                                 providers::ProviderEvent{providers::ProviderEvent::Closed{}}},
                                42,
                                28,
                                14,
                                std::nullopt,
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

// The text is checked both ways: the credential must be gone, and the marker must stand in the
// words, so a recorder that merely dropped the text would not pass.
TEST(UsageAccounting, AFailureTextIsStoredWithItsCredentialRedacted) {
  auto got = record(kQwen,
                    {providers::ProviderEvent{providers::ProviderEvent::Failed{
                        "upstream said Authorization: Bearer sk-live-123 is bad"}}});
  ASSERT_EQ(got.bills.size(), 1u);
  ASSERT_TRUE(got.bills[0].failure.has_value());
  const std::string& words = got.bills[0].failure->words;
  EXPECT_EQ(words.find("sk-live-123"), std::string::npos) << words;
  EXPECT_NE(words.find("<redacted>"), std::string::npos) << words;
}

TEST(UsageAccounting, ConnectedTimeRunsFromTheConnectToTheEnd) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);
  UsageClocks clocks;
  // Captures now by reference, so moving now forward moves the recorder's clock.
  clocks.monotonic = [&] { return now; };
  // The wall clock stands still at one hour after its epoch, which is 3,600,000 ms. Start and end
  // therefore come out equal.
  clocks.wall = [] { return std::chrono::system_clock::time_point{} + std::chrono::hours(1); };
  auto [tx, rx] = async::chan::unbounded<provider_wire::UsageBill>();
  {
    UsageRecorder recorder(BillIdentity{"b", tx}, Direction::Speak, kQwen, clocks);
    recorder.mark_connected();
    // The extra 900 microseconds show that the time is cut to whole milliseconds and not rounded:
    // 2500.9 ms is billed as 2500.
    now += std::chrono::milliseconds(2500) + std::chrono::microseconds(900);
    recorder.mark_ended();
    now += std::chrono::seconds(10);  // ending is once: later time does not count
  }                                   // dropping an unfinished recorder finishes it
  auto bill = rx.try_recv();
  ASSERT_TRUE(bill.has_value());
  // The duration comes from the monotonic clock. Taken from the wall clock, which did not move, it
  // could not be 2500.
  EXPECT_EQ(bill->connected_ms, 2500u);
  EXPECT_EQ(bill->started_at_ms, 3'600'000u);
  EXPECT_EQ(bill->ended_at_ms, 3'600'000u);
  EXPECT_EQ(bill->direction, Direction::Speak);
  // Ending and then dropping the recorder must still give a single bill.
  EXPECT_FALSE(rx.try_recv().has_value());
}

// A connection that was made shows some connected time however soon it ended: a provider that
// answered the set-up and failed within the same millisecond made the session, and a bill of no
// time is the one of a connect that never reached its provider.
TEST(UsageAccounting, AConnectionEndedWithinItsFirstMillisecondShowsConnectedTime) {
  // Each of these would be cut to 0 ms; 999 microseconds is the longest such time in whole
  // microseconds.
  for (const auto lasted : {std::chrono::microseconds(0),
                            std::chrono::microseconds(300),
                            std::chrono::microseconds(999)}) {
    // Names the duration in a failure message, as the three rounds share the same checks.
    SCOPED_TRACE(lasted.count());
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);
    UsageClocks clocks;
    clocks.monotonic = [&] { return now; };
    clocks.wall = [] { return std::chrono::system_clock::time_point{}; };
    auto [tx, rx] = async::chan::unbounded<provider_wire::UsageBill>();
    {
      UsageRecorder recorder(BillIdentity{"b", tx}, Direction::Speak, kQwen, clocks);
      recorder.mark_connected();
      now += lasted;
      // Fixes the end of the connection. The bill itself goes out when the recorder leaves this
      // block.
      recorder.mark_ended();
    }
    auto bill = rx.try_recv();
    ASSERT_TRUE(bill.has_value());
    // The lowest time a made connection may show is 1 ms, even when the clock did not move at all.
    EXPECT_EQ(bill->connected_ms, 1u);
  }
}

// A provider's failure keeps the code it came with apart from its words; one without either is
// an interruption.
TEST(UsageAccounting, AProvidersFailureKeepsItsCodeApart) {
  using providers::ProviderEvent;
  struct Case {
    // The code is the fourth member of Failed, so the cases fill the two between it and the text
    // with defaults.
    ProviderEvent::Failed failed;
    provider_wire::BillFailure failure;
  };
  // A code counts only when it comes in its own field. In the second case the same word stands at
  // the front of the text, and it stays there with the code left empty. A code without text gives
  // a failure with empty words, not an interruption.
  const Case cases[] = {
      {{"late", {}, {}, "RTC_JOIN_TIMEOUT"},
       provider_wire::BillFailure::failed("RTC_JOIN_TIMEOUT", "late")},
      {{"RTC_JOIN_TIMEOUT: late"},
       provider_wire::BillFailure::failed({}, "RTC_JOIN_TIMEOUT: late")},
      {{std::nullopt, {}, {}, "RTC_STATE"}, provider_wire::BillFailure::failed("RTC_STATE", "")},
      {{std::nullopt}, provider_wire::BillFailure::of(BillReason::session_interrupted)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.code + "|" + c.failure.words);
    // The list has no Closed, so the failure event alone decides what the bill says.
    auto got = record(kQwen, {ProviderEvent{c.failed}});
    ASSERT_EQ(got.bills.size(), 1u);
    // Compares the whole failure, so a code that slipped into the words, or the reverse, does not
    // pass.
    EXPECT_EQ(got.bills[0].failure, c.failure);
  }
}

}  // namespace
}  // namespace velsor::engine
