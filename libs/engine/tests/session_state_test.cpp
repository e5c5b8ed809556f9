/*
 * Hands provider events and captured audio straight to a SessionState, with no drive loop around
 * it, and checks the action or the stored data that results. The table cases play an event list
 * through one state, so a later verdict depends on what the earlier events left in it. The other
 * tests cover what the state holds: the reason of a failure, the bounds of its audio logs, and the
 * idle period before and after a format is adopted.
 */
#include <gtest/gtest.h>

#include "velsor/engine/session_state.hpp"

namespace velsor::engine {
namespace {

enum class Verdict { Continue, Stop, Reconnect, Fail };

// Continue is what is left when the three checks miss, so an action kind added later reads as
// Continue until it gets a line here.
Verdict verdict_of(const EventAction& a) {
  if (a.is<EventAction::Stop>()) return Verdict::Stop;
  if (a.is<EventAction::Reconnect>()) return Verdict::Reconnect;
  if (a.is<EventAction::Fail>()) return Verdict::Fail;
  return Verdict::Continue;
}

providers::ProviderEvent notice(providers::ProviderNotice kind) {
  return {providers::ProviderEvent::Notice{kind}};
}
providers::ProviderEvent closed() {
  return {providers::ProviderEvent::Closed{}};
}
// Null text is a failure that came without words, which differs from an empty text. The reason
// stays at the default of Failed.
providers::ProviderEvent failed(std::optional<std::string> text) {
  return {providers::ProviderEvent::Failed{text}};
}

struct StepCase {
  const char* name;
  bool reconnect_on_close;
  bool stopping;
  std::vector<providers::ProviderEvent> events;
  // Holds one verdict for each event at the same index; the test reads verdicts[i] without
  // checking the length.
  std::vector<Verdict> verdicts;
  std::optional<std::string> last_fail_text;
};

class EventStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(EventStep, DecidesEachEvent) {
  const auto& c = GetParam();
  SessionState state(Direction::Speak,
                     provider_wire::ProviderKind::GeminiLiveTranslate,
                     true,
                     c.reconnect_on_close);
  // Set before the first event, so the whole list plays after the stop. A failure then gives Stop
  // even where reconnection is allowed.
  state.input.stopping = c.stopping;
  std::optional<std::string> fail_text;
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    auto action = state.apply_event(c.events[i]);
    EXPECT_EQ(verdict_of(action), c.verdicts[i]) << "event " << i;
    // A later Fail overwrites the text of an earlier one, and a list without a Fail leaves it
    // null.
    if (auto* f = std::get_if<EventAction::Fail>(&action.value)) fail_text = f->text;
  }
  EXPECT_EQ(fail_text, c.last_fail_text);
  // The expected count comes from the verdicts, so a reconnection counts once: Continue,
  // Reconnect, Continue, Stop must leave reconnect_count at 1.
  const int reconnects =
      static_cast<int>(std::count(c.verdicts.begin(), c.verdicts.end(), Verdict::Reconnect));
  EXPECT_EQ(state.reconnect_count, reconnects);
}

// The first case shows that a reconnection is spent once used: the second go_away and close give
// Stop although they match the first pair. The names become part of the test names, so they must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventStep,
    ::testing::Values(
        StepCase{"go_away_then_closed_reconnects_once_and_a_second_close_ends_normally",
                 true,
                 false,
                 {notice(providers::ProviderNotice::go_away),
                  closed(),
                  notice(providers::ProviderNotice::go_away),
                  closed()},
                 {Verdict::Continue, Verdict::Reconnect, Verdict::Continue, Verdict::Stop},
                 std::nullopt},
        StepCase{"closed_without_go_away_ends_normally",
                 true,
                 false,
                 {closed()},
                 {Verdict::Stop},
                 std::nullopt},
        StepCase{"closed_without_reconnection_ends_normally_whatever_came_before",
                 false,
                 false,
                 {notice(providers::ProviderNotice::go_away), closed()},
                 {Verdict::Continue, Verdict::Stop},
                 std::nullopt},
        StepCase{"a_notice_other_than_go_away_does_not_reconnect",
                 true,
                 false,
                 {notice(providers::ProviderNotice::usage_unavailable), closed()},
                 {Verdict::Continue, Verdict::Stop},
                 std::nullopt},
        StepCase{"a_failure_reconnects_then_its_text_ends_the_session",
                 true,
                 false,
                 {failed("boom"), failed("boom")},
                 {Verdict::Reconnect, Verdict::Fail},
                 "boom"},
        StepCase{"a_failure_without_text_is_a_failure",
                 false,
                 false,
                 {failed(std::nullopt)},
                 {Verdict::Fail},
                 std::string(kConnectionLostText)},
        StepCase{"a_failure_without_text_may_reconnect",
                 true,
                 false,
                 {failed(std::nullopt), failed(std::nullopt)},
                 {Verdict::Reconnect, Verdict::Fail},
                 std::string(kConnectionLostText)},
        StepCase{"after_a_stop_failures_and_closes_end_normally",
                 true,
                 true,
                 {notice(providers::ProviderNotice::go_away), failed("boom"), closed()},
                 {Verdict::Continue, Verdict::Stop, Verdict::Stop},
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventStep, AFailureKeepsItsReasonAndOneWithoutWordsIsALostConnection) {
  struct Case {
    providers::ProviderEvent event;
    providers::FailureReason reason;
  };
  const Case cases[] = {
      {{providers::ProviderEvent::Failed{"socket read failed",
                                         providers::FailureReason::connection_lost}},
       providers::FailureReason::connection_lost},
      {{providers::ProviderEvent::Failed{"gone", providers::FailureReason::listen_unavailable}},
       providers::FailureReason::listen_unavailable},
      {{providers::ProviderEvent::Failed{"翻译服务连接已中断"}},
       providers::FailureReason::unclassified},
      {failed(std::nullopt), providers::FailureReason::connection_lost},
  };
  for (const auto& c : cases) {
    // Reconnection is off, so the first failure gives Fail and not Reconnect. Each case gets a
    // state of its own.
    SessionState state(Direction::Speak, provider_wire::ProviderKind::DoubaoAst, true, false);
    auto action = state.apply_event(c.event);
    auto* fail = std::get_if<EventAction::Fail>(&action.value);
    ASSERT_NE(fail, nullptr);
    EXPECT_EQ(fail->reason, c.reason) << fail->text;
  }
}

TEST(EventStep, TranslatedSpeechIsBoundedToItsNewestHalf) {
  SessionState state(Direction::Speak, provider_wire::ProviderKind::QwenLiveTranslate, true);
  // Makes one channel of 16-bit samples at 24000 Hz.
  auto audio_of = [](std::size_t samples, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(samples * 2);
    // Only the low byte of each sample is written and the high byte stays zero, so a sample's
    // value is (first + i) modulo 256.
    for (std::size_t i = 0; i < samples; ++i) bytes[2 * i] = static_cast<std::uint8_t>(first + i);
    return providers::ProviderEvent{providers::ProviderEvent::Audio{
        std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), 24000, 1}};
  };
  (void)state.apply_event(audio_of(200'000, 0));
  (void)state.apply_event(audio_of(300'000, 7));
  // Both events bring 500,000 samples together. The size must hold before back() and front() may
  // be called.
  ASSERT_EQ(state.input.translated_log.size(), 240'000u);
  // The newest sample is the last of the second event.
  EXPECT_EQ(state.input.translated_log.back(), static_cast<std::uint8_t>(7 + 299'999));
  // Of the second event's 300,000 samples the last 240,000 remain, so the oldest one kept has
  // index 60,000. Its value is 60,007 modulo 256, which is 103.
  EXPECT_EQ(state.input.translated_log.front(), static_cast<std::uint8_t>(7 + 60'000));
}

TEST(SessionInput, TheSampleLogOfANonPacketizedSessionIsBounded) {
  SessionState state(Direction::Speak, provider_wire::ProviderKind::DoubaoAst, false);
  std::vector<float> samples(100'000, 0.25f);
  for (int i = 0; i < 6; ++i) {
    (void)state.push_capture({samples, 1, Direction::Speak, 48000, nullptr});
  }
  // Six pushes bring in 600,000 samples. The size is checked as a range: trimming must hold the
  // log under the high mark without cutting below what is to be kept.
  EXPECT_LE(state.input.sample_logs[0].size(), kSampleLogHighMark);
  EXPECT_GE(state.input.sample_logs[0].size(), kSampleLogKeep);
}

TEST(SessionInput, TheIdlePeriodFollowsTheAdoptedFormatElseTheProvider) {
  SessionState doubao(Direction::Speak, provider_wire::ProviderKind::DoubaoAst, true);
  SessionState openai(Direction::Speak, provider_wire::ProviderKind::OpenAiTranslate, true);
  EXPECT_EQ(idle_period(doubao), std::chrono::milliseconds(80));
  EXPECT_EQ(idle_period(openai), std::chrono::milliseconds(200));
  ASSERT_TRUE(adopt_format(openai, {std::chrono::milliseconds(40), 16000, 16000, true}));
  EXPECT_EQ(idle_period(openai), std::chrono::milliseconds(40));
  // Differs from the adopted format only in its first rate, 7999, which gets it refused. A refusal
  // must leave the earlier format in force, as the sample rate below shows.
  EXPECT_FALSE(adopt_format(openai, {std::chrono::milliseconds(40), 7999, 16000, true}));
  EXPECT_EQ(openai.sample_rate(), 16000u);
}

}  // namespace
}  // namespace velsor::engine
