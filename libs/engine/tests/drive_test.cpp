#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "bill_failure_print.hpp"
#include "drive_harness.hpp"
#include "velsor/async/time.hpp"
#include "velsor/catalog/service_names.hpp"
#include "velsor/core/log.hpp"
#include "velsor/providers/failure_notice.hpp"
#include "velsor/providers/managed_replies.hpp"
#include "velsor/providers/proxy.hpp"

namespace velsor::engine::test {
namespace {

using namespace std::chrono_literals;

TEST(DriveLoop, AStopSetBeforeStartNeverConnectsAndBillsNothing) {
  Session s;
  s.stop.send(true);
  run([&]() -> async::Task<void> {
    auto result = co_await run_session(s.inputs(qwen_state()), s.bill_identity());
    EXPECT_TRUE(result.has_value());
    if (result) {
      EXPECT_TRUE(result->stopping());
    }
  });
  EXPECT_EQ(s.log->connects, 0);
  EXPECT_TRUE(s.take_bills().empty());
}

TEST(DriveLoop, AStopWhileConnectingEndsEarlyWithoutABill) {
  Session s;
  auto release = std::make_shared<async::watch::Sender<bool>>(async::watch::channel(false).first);
  s.provider->connects.push_back({format_16k_100ms(), release, [&] { s.stop.send(true); }});
  run([&]() -> async::Task<void> {
    auto result = co_await run_session(s.inputs(qwen_state()), s.bill_identity());
    EXPECT_TRUE(result && result->stopping());
    // The connect under way was abandoned, not left waiting for its answer: its frame, which
    // held the script, is gone once the session has ended.
    EXPECT_EQ(release.use_count(), 1);
  });
  EXPECT_EQ(s.log->connects, 1);
  EXPECT_TRUE(s.take_bills().empty());
}

TEST(DriveLoop, AFailedConnectEndsWithItsErrorAndOneBillCarryingIt) {
  Session s;
  s.provider->connects.push_back({std::unexpected(providers::EngineError::network(
                                      "connect refused: Authorization: Bearer sk-secret")),
                                  nullptr,
                                  {}});
  run([&]() -> async::Task<void> {
    auto result = co_await run_session(s.inputs(qwen_state()), s.bill_identity());
    CO_ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_network());
  });
  auto bills = s.take_bills();
  ASSERT_EQ(bills.size(), 1u);
  ASSERT_TRUE(bills[0].failure.has_value());
  EXPECT_EQ(bills[0].failure->reason, provider_wire::BillReason::session_failed);
  EXPECT_EQ(bills[0].failure->words.find("sk-secret"), std::string::npos)
      << bills[0].failure->words;
  EXPECT_NE(bills[0].failure->words.find("connect refused"), std::string::npos);
  EXPECT_EQ(bills[0].connected_ms, 0u);
}

// A failure named by the service's code keeps that code apart from its words on the bill, the
// words masked like any other; a failure without a code keeps the error's own words. Each keeps
// what the window told of it (the failure's own notice, else its code's, else the general one),
// the notice's values masked as its words are, since both go to the archive's file.
TEST(DriveLoop, ABillKeepsAFailuresCodeApartFromItsWords) {
  struct Case {
    const char* name;
    providers::EngineError error;
    provider_wire::BillFailure failure;
  };
  const Case cases[] = {
      {"a code with words that hold a joint",
       providers::EngineError::coded("INSUFFICIENT_BALANCE", "NO_QUOTA: 余额不足"),
       provider_wire::BillFailure::failed(
           "INSUFFICIENT_BALANCE",
           "NO_QUOTA: 余额不足",
           texts::Notice(texts::NoticeKind::insufficient_balance_retry))},
      {"a code without words",
       providers::EngineError::coded("RTC_SESSION_LIMIT"),
       provider_wire::BillFailure::failed(
           "RTC_SESSION_LIMIT", "", texts::Notice(texts::NoticeKind::session_limit))},
      {"a credential in the words",
       providers::EngineError::coded("DENIED", "Authorization: Bearer sk-secret refused"),
       provider_wire::BillFailure::failed("DENIED",
                                          "Authorization: Bearer <redacted> refused",
                                          texts::Notice(texts::NoticeKind::generic_network))},
      {"no code",
       providers::EngineError::protocol("DENIED: refused"),
       provider_wire::BillFailure::failed(
           {}, "DENIED: refused", texts::Notice(texts::NoticeKind::generic_network))},
      {"a credential in the notice's values",
       providers::EngineError::network("no roots")
           .with_notice(
               texts::Notice(texts::NoticeKind::tls_bundle_without_roots,
                             {"Authorization: Bearer sk-secret",
                              texts::Notice(texts::NoticeKind::tls_test_ca_unloadable,
                                            {texts::Reason{"Authorization: Bearer sk-secret"}})})),
       provider_wire::BillFailure::failed(
           {},
           "no roots",
           texts::Notice(texts::NoticeKind::tls_bundle_without_roots,
                         {"Authorization: Bearer <redacted>",
                          texts::Notice(texts::NoticeKind::tls_test_ca_unloadable,
                                        {texts::Reason{"Authorization: Bearer <redacted>"}})}))},
      {"no code and a notice of its own",
       providers::ws_proxy::proxy_refusal(407),
       provider_wire::BillFailure::failed({},
                                          "HTTP proxy refused CONNECT (status 407)",
                                          texts::Notice(texts::NoticeKind::proxy_asks_sign_in))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.provider->connects.push_back({std::unexpected(c.error), nullptr, {}});
    run([&]() -> async::Task<void> {
      auto result = co_await run_session(s.inputs(qwen_state()), s.bill_identity());
      EXPECT_FALSE(result.has_value());
    });
    auto bills = s.take_bills();
    ASSERT_EQ(bills.size(), 1u);
    EXPECT_EQ(bills[0].failure, c.failure);
  }
}

TEST(DriveLoop, CapturedAudioBecomesPacketsAndAUserStopEndsWithOneConfirmedBill) {
  Session s;
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_session(s.inputs(qwen_state()), s.bill_identity()));
    EXPECT_TRUE(co_await connected(s));
    for (int i = 1; i <= 3; ++i) (void)s.capture->try_send(tone_chunk(0.01f * i));
    EXPECT_TRUE(co_await eventually([&] { return s.log->sent_count() == 3; }));
    // The provider answers the stop with its last usage and its close.
    s.stop.send(true);
    provider_wire::TokenUsage usage;
    usage.total_tokens = 42;
    usage.cumulative = true;
    usage.response_id = "r1";
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Usage{usage, "r1"}}));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_TRUE((*result)->stopping());
  });
  {
    std::lock_guard lock(s.log->mutex);
    ASSERT_EQ(s.log->sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.log->sent[i].pcm->size(), 3200u);
      EXPECT_EQ(s.log->sent[i].sample_rate, 16000u);
      EXPECT_NEAR(first_sample(s.log->sent[i]), 0.01 * (i + 1) * 32767, 1);
    }
    EXPECT_GE(s.log->stop_requests, 1);
  }
  auto bills = s.take_bills();
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_TRUE(bills[0].finalized);
  EXPECT_FALSE(bills[0].failure.has_value());
  ASSERT_TRUE(bills[0].tokens.has_value());
  EXPECT_EQ(bills[0].tokens->total_tokens, 42.0);
  EXPECT_EQ(bills[0].direction, Direction::Speak);
  EXPECT_EQ(bills[0].model, "qwen3.8-livetranslate-flash-realtime");
}

// A provider whose sends never wait has each packet pushed as the loop makes it; one whose sends
// may wait gets each through send_audio, raced against the stop. Either way every packet
// arrives, in order.
TEST(DriveLoop, PacketsArePushedAtOnceWhereTheProviderNeverWaits) {
  for (const bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "sends at once" : "sends may wait");
    Session s;
    s.provider->at_once = at_once;
    run([&]() -> async::Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto task = async::spawn(ex, run_output_session(s.inputs(qwen_state())));
      EXPECT_TRUE(co_await connected(s));
      for (int i = 1; i <= 3; ++i) (void)s.capture->try_send(tone_chunk(0.01f * i));
      EXPECT_TRUE(co_await eventually([&] { return s.log->sent_count() == 3; }));
      s.stop.send(true);
      auto result = co_await task.join();
      CO_ASSERT_TRUE(result.has_value() && result->has_value());
    });
    std::lock_guard lock(s.log->mutex);
    ASSERT_EQ(s.log->sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(first_sample(s.log->sent[i]), 0.01 * (i + 1) * 32767, 1);
    }
    EXPECT_EQ(s.log->send_calls, at_once ? 0 : 3);
  }
}

// Keep-alive silence is owed only after whole packet periods without audio: every chunk of audio
// reaches the provider as itself, and after the last one the first silence follows two periods
// later (the first period only clears the audio flag), whatever the phase of the session's start.
TEST(DriveLoop, KeepAliveSilenceStartsTwoPeriodsAfterTheLastChunk) {
  constexpr auto kPeriod = 100ms;  // the scripted format's packet
  constexpr auto kChunkGap = 30ms;
  constexpr int kChunks = 20;
  Session s;
  s.provider->connects.push_back({format_16k_100ms(true), nullptr, {}});
  const auto silent = [](const providers::AudioChunk& chunk) { return first_sample(chunk) == 0; };
  std::chrono::steady_clock::duration gap{};
  std::size_t sent_with_audio = 0;
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_session(s.inputs(qwen_state()), s.bill_identity()));
    EXPECT_TRUE(co_await connected(s));
    // Silence a session sent before its first audio is not this test's concern.
    const std::size_t before = s.log->sent_count();
    std::chrono::steady_clock::time_point last;
    for (int i = 0; i < kChunks; ++i) {
      (void)s.capture->try_send(tone_chunk(0.05f));
      last = std::chrono::steady_clock::now();
      co_await async::sleep_for(kChunkGap);
    }
    EXPECT_TRUE(co_await eventually([&] {
      std::lock_guard lock(s.log->mutex);
      return s.log->sent.size() > before && silent(s.log->sent.back());
    }));
    gap = std::chrono::steady_clock::now() - last;
    {
      std::lock_guard lock(s.log->mutex);
      for (std::size_t i = before; i < s.log->sent.size(); ++i) {
        if (!silent(s.log->sent[i])) ++sent_with_audio;
      }
    }
    s.stop.send(true);
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
    (void)co_await task.join();
  });
  EXPECT_EQ(sent_with_audio, static_cast<std::size_t>(kChunks));
  // Two periods less a margin for the clock; one period would mean a tick that ignored audio.
  EXPECT_GE(gap, kPeriod * 3 / 2);
}

// The times the calling thread has given up the processor by itself: each time it slept.
long sleeps_of_this_thread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// While audio comes, the loop wakes for each chunk and for nothing else: its idle tick, moved on
// by every chunk, never fires in between to find itself not due. The test runs on the loop's own
// thread and sleeps between its chunks, so each chunk costs that thread one sleep; a tick that
// woke the loop every period would add one more a period (here about a third of the chunks).
TEST(DriveLoop, TheIdleTickDoesNotWakeTheLoopWhileAudioComes) {
  constexpr auto kChunkGap = 30ms;  // against the scripted format's 100 ms period
  constexpr int kChunks = 60;
  // Sleeps of the thread beyond one a chunk that a busy machine may add (a chunk held up past
  // its gap lets the idle timer fire once); the idle tick alone would add about 18.
  constexpr long kAllowance = 9;
  Session s;
  s.provider->connects.push_back({format_16k_100ms(true), nullptr, {}});
  long sleeps = 0;
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_session(s.inputs(qwen_state()), s.bill_identity()));
    EXPECT_TRUE(co_await connected(s));
    const long before = sleeps_of_this_thread();
    for (int i = 0; i < kChunks; ++i) {
      (void)s.capture->try_send(tone_chunk(0.05f));
      co_await async::sleep_for(kChunkGap);
    }
    sleeps = sleeps_of_this_thread() - before;
    s.stop.send(true);
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
    (void)co_await task.join();
  });
  EXPECT_LE(sleeps, kChunks + kAllowance);
  // A thread held up past a chunk's gap finds its timer due and need not sleep for it.
  EXPECT_GE(sleeps, kChunks / 2) << "the thread hardly slept: the count is wrong";
}

// How the end of a session records what the provider did after the stop.
struct FinalUsageCase {
  const char* name;
  bool reader_gone;
  provider_wire::BillReason reason;
};

class FinalUsageWait : public ::testing::TestWithParam<FinalUsageCase> {};

TEST_P(FinalUsageWait, RecordsHowTheProviderEnded) {
  const auto& c = GetParam();
  Session s;
  DriveTimings timings;
  timings.final_usage_wait = 200ms;
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_session(s.inputs(qwen_state(), timings), s.bill_identity()));
    EXPECT_TRUE(co_await connected(s));
    if (c.reader_gone) s.log->drop_events();
    s.stop.send(true);
    auto result = co_await task.join();
    EXPECT_TRUE(result.has_value() && result->has_value());
  });
  auto bills = s.take_bills();
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_EQ(bills[0].failure, provider_wire::BillFailure::of(c.reason));
  EXPECT_FALSE(bills[0].finalized);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinalUsageWait,
    ::testing::Values(
        FinalUsageCase{"silent", false, provider_wire::BillReason::confirmation_timeout},
        FinalUsageCase{"reader_gone", true, provider_wire::BillReason::stream_closed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DriveLoop, AStopWhileASendIsPendingEndsNormally) {
  Session s;
  s.provider->hold_sends =
      std::make_shared<async::watch::Sender<bool>>(async::watch::channel(false).first);
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(s.inputs(qwen_state())));
    EXPECT_TRUE(co_await connected(s));
    (void)s.capture->try_send(tone_chunk(0.5f));
    // The chunk has been taken from the channel: its send is under way, and never completes.
    EXPECT_TRUE(co_await eventually([&] { return s.capture->len() == 0; }));
    s.stop.send(true);
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_TRUE((*result)->stopping());
  });
  EXPECT_EQ(s.log->sent_count(), 0u);
}

TEST(DriveLoop, AClosedPlaybackQueueEndsTheSession) {
  Session s;
  run([&]() -> async::Task<void> {
    auto [ptx, prx] = async::chan::bounded<audio::PlaybackChunk>(4);
    auto inputs = s.inputs(qwen_state());
    inputs.playback.emplace(std::move(ptx));
    { auto gone = std::move(prx); }
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(std::move(inputs)));
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Audio{
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(320, 1)),
        24000,
        1}}));
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value());
    CO_ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().text(), "playback worker closed");
  });
}

TEST(DriveLoop, AStopWhileThePlaybackQueueIsFullEndsNormally) {
  Session s;
  run([&]() -> async::Task<void> {
    auto [ptx, prx] = async::chan::bounded<audio::PlaybackChunk>(1);
    auto inputs = s.inputs(qwen_state());
    inputs.playback.emplace(std::move(ptx));
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(std::move(inputs)));
    EXPECT_TRUE(co_await connected(s));
    const auto audio = [] {
      return providers::ProviderEvent{providers::ProviderEvent::Audio{
          std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(320, 1)),
          24000,
          1}};
    };
    // Nothing reads the queue: the first block fills it, the second waits for room.
    EXPECT_TRUE(s.log->emit(audio()));
    EXPECT_TRUE(s.log->emit(audio()));
    const auto events_taken = [&] {
      std::lock_guard lock(s.log->mutex);
      return s.log->events && s.log->events->len() == 0;
    };
    EXPECT_TRUE(co_await eventually([&] { return prx.len() == 1 && events_taken(); }));
    s.stop.send(true);
    auto joining = async::timeout(kGenerous, task.join());
    auto joined = co_await std::move(joining);
    if (!joined) {
      task.abort();
      (void)co_await task.join();
    }
    EXPECT_TRUE(joined.has_value()) << "the session waited for room instead of stopping";
    CO_ASSERT_TRUE(joined.has_value());
    auto& result = *joined;
    CO_ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_TRUE((*result)->stopping());
  });
}

TEST(DriveLoop, TranslatedAudioAndCaptionsReachPlaybackAndTheCaptionTarget) {
  Session s;
  run([&]() -> async::Task<void> {
    auto [ptx, prx] = async::chan::bounded<audio::PlaybackChunk>(4);
    auto [ctx, crx] = async::chan::bounded<CaptionEntry>(4);
    auto inputs = s.inputs(
        SessionState(Direction::Listen, provider_wire::ProviderKind::QwenLiveTranslate, true));
    inputs.playback.emplace(std::move(ptx));
    inputs.caption_target.emplace(std::move(ctx));
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(std::move(inputs)));
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(s.log->emit(
        {providers::ProviderEvent::Caption{"hello", true, provider_wire::CaptionKind::completed}}));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Audio{
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x34, 0x12}),
        24000,
        1}}));
    auto chunk = co_await prx.recv();
    CO_ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->sample_rate, 24000u);
    EXPECT_EQ(chunk->samples, std::vector<std::int16_t>{0x1234});
    auto caption = co_await crx.recv();
    CO_ASSERT_TRUE(caption.has_value());
    EXPECT_EQ(
        *caption,
        (CaptionEntry{Direction::Listen, "hello", true, provider_wire::CaptionKind::completed}));
    // The provider ends the session: a normal end that the user did not ask for.
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_FALSE((*result)->stopping());
    EXPECT_EQ((*result)->input.translated_log, std::vector<std::int16_t>{0x1234});
  });
}

TEST(DriveLoop, CaptionsQueuedWhenTheUserStopsAreStillDelivered) {
  Session s;
  run([&]() -> async::Task<void> {
    // A target that is full while the session runs: the captions wait in the sink.
    auto [ctx, crx] = async::chan::bounded<CaptionEntry>(1);
    (void)ctx.try_send(
        CaptionEntry{Direction::Speak, "earlier", false, provider_wire::CaptionKind::fragment});
    auto inputs = s.inputs(qwen_state());
    inputs.caption_target.emplace(std::move(ctx));
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(std::move(inputs)));
    EXPECT_TRUE(co_await connected(s));
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Caption{
          std::to_string(i), false, provider_wire::CaptionKind::fragment}}));
    }
    EXPECT_TRUE(co_await eventually([&] {
      std::lock_guard lock(s.log->mutex);
      return s.log->events->len() == 0;
    }));
    s.stop.send(true);
    // The window reads on after the stop.
    std::vector<std::string> got;
    while (auto c = co_await crx.recv()) got.push_back(c->text);
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_EQ(got, (std::vector<std::string>{"earlier", "0", "1", "2", "3", "4"}));
  });
}

TEST(DriveLoop, ANonPacketizedSessionPlaysItsOwnSourceAndNeverCallsTheProvider) {
  Session s;
  run([&]() -> async::Task<void> {
    auto [ptx, prx] = async::chan::bounded<audio::PlaybackChunk>(4);
    auto inputs =
        s.inputs(SessionState(Direction::Speak, provider_wire::ProviderKind::DoubaoAst, false));
    inputs.playback.emplace(std::move(ptx));
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(std::move(inputs)));
    auto own = tone_chunk(0.5f, Direction::Speak);
    own.sample_rate = 44100;
    (void)s.capture->try_send(std::move(own));
    (void)s.capture->try_send(tone_chunk(0.5f, Direction::Listen));
    auto first = co_await prx.recv();
    auto second = co_await prx.recv();
    CO_ASSERT_TRUE(first && second);
    EXPECT_EQ(first->sample_rate, 44100u);
    EXPECT_EQ(first->samples.size(), 1600u);
    EXPECT_EQ(first->samples[0], 16383);
    EXPECT_TRUE(second->samples.empty());
    s.stop.send(true);
    auto result = co_await task.join();
    EXPECT_TRUE(result.has_value() && result->has_value());
  });
  EXPECT_EQ(s.log->connects, 0);
}

}  // namespace
}  // namespace velsor::engine::test

namespace velsor::engine::test {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<async::watch::Sender<bool>> gate() {
  return std::make_shared<async::watch::Sender<bool>>(async::watch::channel(false).first);
}

TEST(Reconnection, GoAwayThenCloseReconnectsOnceAndDropsAtMost256QueuedChunks) {
  Session s(400);
  auto release = gate();
  s.provider->reconnects.push_back({format_16k_100ms(), release, {}});
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(s.inputs(qwen_state(true))));
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(
        s.log->emit({providers::ProviderEvent::Notice{providers::ProviderNotice::go_away}}));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
    EXPECT_TRUE(co_await eventually([&] {
      std::lock_guard lock(s.log->mutex);
      return s.log->reconnects == 1;
    }));
    // Audio captured during the outage: 300 chunks, numbered by their value.
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(s.capture->try_send(tone_chunk(static_cast<float>(i + 1) / 32767.0f)),
                async::chan::SendStatus::sent);
    }
    release->send(true);
    EXPECT_TRUE(co_await eventually([&] { return s.log->sent_count() == 44; }));
    // A marker after the 44 left over shows that nothing else went out.
    (void)s.capture->try_send(tone_chunk(1000.0f / 32767.0f));
    EXPECT_TRUE(co_await eventually([&] { return s.log->sent_count() == 45; }));
    // The session may reconnect once only: the next close is a normal end.
    EXPECT_TRUE(
        s.log->emit({providers::ProviderEvent::Notice{providers::ProviderNotice::go_away}}));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_EQ((*result)->reconnect_count, 1);
    EXPECT_FALSE((*result)->stopping());
  });
  std::lock_guard lock(s.log->mutex);
  EXPECT_EQ(s.log->reconnects, 1);
  ASSERT_EQ(s.log->sent.size(), 45u);
  EXPECT_NEAR(first_sample(s.log->sent.front()), 257, 1);
  EXPECT_NEAR(first_sample(s.log->sent[43]), 300, 1);
  EXPECT_NEAR(first_sample(s.log->sent.back()), 1000, 1);
}

TEST(Reconnection, AReconnectionThatTakesTooLongFails) {
  Session s;
  s.provider->reconnects.push_back({format_16k_100ms(), gate(), {}});
  DriveTimings timings;
  timings.reconnect_limit = 50ms;
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(s.inputs(qwen_state(true), timings)));
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Failed{"socket reset"}}));
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value());
    CO_ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(result->error().is_network());
    EXPECT_EQ(result->error().text(), "provider reconnect timed out");
  });
}

TEST(Reconnection, AStopWinsOverAReconnectionCompletingAtTheSameMoment) {
  Session s;
  // The reconnection answers at once, and the stop is set in the same turn.
  s.provider->reconnects.push_back({format_16k_100ms(), nullptr, [&] { s.stop.send(true); }});
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(s.inputs(qwen_state(true))));
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Failed{"socket reset"}}));
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_TRUE((*result)->stopping());
  });
}

TEST(Reconnection, AFailedReconnectionEndsWithItsError) {
  Session s;
  s.provider->reconnects.push_back(
      {std::unexpected(providers::EngineError::protocol("key refused")), nullptr, {}});
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(s.inputs(qwen_state(true))));
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Failed{"socket reset"}}));
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value());
    CO_ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().text(), "key refused");
  });
}

// ---- lost connections ---------------------------------------------------------------------

using State = ConnectionHealth::State;

// What the loop reported, without the instants: each state with its attempt.
std::vector<std::pair<State, int>> states(const std::vector<ConnectionHealth>& health) {
  std::vector<std::pair<State, int>> out;
  for (const auto& h : health) out.emplace_back(h.state, h.attempt);
  return out;
}

// A short budget with short, growing pauses, so that a test goes through a whole outage quickly.
constexpr auto kQuickBudget = 300ms;
ReconnectPolicy quick_policy() {
  return ReconnectPolicy{{5ms, 10ms, 20ms, 40ms}, 4, kQuickBudget, kReconnectSettled};
}

// Timings that let a test go through a whole budget of reconnections, or a silence, quickly.
DriveTimings quick_timings() {
  DriveTimings timings;
  timings.reconnect = quick_policy();
  timings.silent_notice = 100ms;
  timings.silent_lost = 300ms;
  return timings;
}

int reconnects(Session& s) {
  std::lock_guard lock(s.log->mutex);
  return s.log->reconnects;
}

// The provider's word of health about its own connection, as a managed RTC run says it.
bool say(Session& s, providers::ProviderNotice kind) {
  return s.log->emit({providers::ProviderEvent::Notice{kind}});
}

// Every way a running connection is lost is restored by a reconnection, and the session goes
// on; a failure that is no loss ends the session with its own words.
TEST(LostConnection, EveryLossIsRestoredAndOtherFailuresEndTheSession) {
  struct Case {
    const char* name;
    std::function<void(Session&)> lose;
    bool restored;
    std::string failure;  // the session's error when not restored
    std::string code = {};
  };
  const Case cases[] = {
      {"the reader goes away", [](Session& s) { s.log->drop_events(); }, true, ""},
      {"a read fails",
       [](Session& s) {
         (void)s.log->emit({providers::ProviderEvent::Failed{
             "socket read failed", providers::FailureReason::connection_lost}});
       },
       true,
       ""},
      {"a write times out",
       [](Session& s) {
         (void)s.log->emit({providers::ProviderEvent::Failed{
             "provider write timed out", providers::FailureReason::write_timed_out}});
       },
       true,
       ""},
      {"a failure without words",
       [](Session& s) { (void)s.log->emit({providers::ProviderEvent::Failed{std::nullopt}}); },
       true,
       ""},
      // A write failed and closed the session's input; its report has not reached the loop
      // when captured audio comes to be handed over.
      {"audio comes between a failed write and its report",
       [](Session& s) {
         auto closed = std::make_shared<std::atomic<bool>>(true);
         s.provider->input = std::make_shared<providers::ProviderAudioInput>(closed);
         (void)s.capture->try_send(tone_chunk(0.3f));
       },
       true,
       ""},
      {"the provider refuses",
       [](Session& s) { (void)s.log->emit({providers::ProviderEvent::Failed{"quota exceeded"}}); },
       false,
       "quota exceeded"},
      // A managed run's code stays a code, apart from the words.
      {"the run ends with its code",
       [](Session& s) {
         (void)s.log->emit({providers::ProviderEvent::Failed{
             "", providers::FailureReason::unclassified, {}, "RTC_SESSION_LIMIT"}});
       },
       false,
       "",
       "RTC_SESSION_LIMIT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    run([&]() -> async::Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto task = async::spawn(ex, run_session(s.inputs(qwen_state()), s.bill_identity()));
      EXPECT_TRUE(co_await connected(s));
      c.lose(s);
      if (c.restored) {
        EXPECT_TRUE(co_await eventually([&] { return reconnects(s) == 1; }));
        EXPECT_TRUE(co_await connected(s)) << "the session reads the new connection";
        EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
      }
      auto result = co_await task.join();
      CO_ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->has_value(), c.restored);
      if (!c.restored && !result->has_value()) {
        EXPECT_EQ(result->error().text(), c.failure);
        EXPECT_EQ(result->error().code(), c.code);
      }
    });
    if (c.restored) {
      ASSERT_EQ(
          states(s.health),
          (std::vector<std::pair<State, int>>{{State::reconnecting, 1}, {State::restored, 1}}));
      EXPECT_EQ(s.health[0].since, s.health[1].since) << "both name the one loss";
      auto bills = s.take_bills();
      ASSERT_EQ(bills.size(), 1u) << "one bill for the session, however many connections";
      EXPECT_FALSE(bills[0].failure.has_value()) << bills[0].failure->words;
    } else {
      EXPECT_EQ(reconnects(s), 0);
      EXPECT_TRUE(s.health.empty());
    }
  }
}

// A session that heals its own connection (a managed RTC run) is shown reconnecting from its
// first word of healing, however often it says so, then restored; the loop reconnects nothing
// itself. A word of health without a healing before it says nothing, and the next healing is a
// loss of its own.
TEST(LostConnection, ASessionHealingItsOwnConnectionIsShownReconnectingThenRestored) {
  Session s;
  async::Instant first_word{};
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_session(s.inputs(qwen_state()), s.bill_identity()));
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(say(s, providers::ProviderNotice::healed));
    first_word = std::chrono::steady_clock::now();
    EXPECT_TRUE(say(s, providers::ProviderNotice::healing));
    EXPECT_TRUE(co_await eventually([&] { return s.health.size() == 1; }));
    co_await async::sleep_for(20ms);  // the second word comes later than the first
    EXPECT_TRUE(say(s, providers::ProviderNotice::healing));
    EXPECT_TRUE(say(s, providers::ProviderNotice::healed));
    EXPECT_TRUE(co_await eventually([&] { return s.health.size() == 3; }));
    EXPECT_TRUE(say(s, providers::ProviderNotice::healing));
    EXPECT_TRUE(co_await eventually([&] { return s.health.size() == 4; }));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value()) << result->error().text();
  });
  ASSERT_EQ(states(s.health),
            (std::vector<std::pair<State, int>>{{State::reconnecting, 1},
                                                {State::reconnecting, 1},
                                                {State::restored, 1},
                                                {State::reconnecting, 1}}));
  EXPECT_GE(s.health[0].since, first_word);
  EXPECT_EQ(s.health[1].since, s.health[0].since) << "one healing, counted from its first word";
  EXPECT_EQ(s.health[2].since, s.health[0].since);
  EXPECT_GT(s.health[3].since, s.health[2].since) << "a new healing counts anew";
  EXPECT_EQ(reconnects(s), 0);
  auto bills = s.take_bills();
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_FALSE(bills[0].failure.has_value()) << "a word of health says nothing of the bill";
}

// A healing that the loss of its connection cuts short ends with that connection: a healing of
// the connection that restores the session counts its seconds from its own first word, not from
// the old connection's.
TEST(LostConnection, AHealingCutShortByItsConnectionsLossIsNotCountedIntoTheNextConnection) {
  Session s;
  async::Instant second_healing{};
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_session(s.inputs(qwen_state()), s.bill_identity()));
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(say(s, providers::ProviderNotice::healing));
    EXPECT_TRUE(co_await eventually([&] { return s.health.size() == 1; }));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Failed{
        "socket read failed", providers::FailureReason::connection_lost}}));
    EXPECT_TRUE(co_await eventually([&] { return reconnects(s) == 1 && s.health.size() == 3; }));
    co_await async::sleep_for(20ms);  // the new connection's healing begins later
    second_healing = std::chrono::steady_clock::now();
    EXPECT_TRUE(say(s, providers::ProviderNotice::healing));
    EXPECT_TRUE(co_await eventually([&] { return s.health.size() == 4; }));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value());
  });
  ASSERT_EQ(states(s.health),
            (std::vector<std::pair<State, int>>{{State::reconnecting, 1},
                                                {State::reconnecting, 1},
                                                {State::restored, 1},
                                                {State::reconnecting, 1}}));
  EXPECT_GE(s.health[3].since, second_healing);
}

// A connection lost while it healed itself (a managed RTC run whose lease lapsed while the
// network was gone) went without the session from the healing's first word: the reconnections
// that follow are shown counting from it, and the budget runs from it, so a run that healed for
// longer than the budget is not asked for again and ends the session as a lost connection.
TEST(LostConnection, AConnectionLostWhileItHealedCountsFromItsHealing) {
  struct Case {
    const char* name;
    async::Duration healing;
    bool restored;
  };
  const Case cases[] = {
      {"a run that lapsed within the budget", 30ms, true},
      {"a run that healed past the budget", kQuickBudget + 50ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    run([&]() -> async::Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto task =
          async::spawn(ex, run_session(s.inputs(qwen_state(), quick_timings()), s.bill_identity()));
      EXPECT_TRUE(co_await connected(s));
      EXPECT_TRUE(say(s, providers::ProviderNotice::healing));
      EXPECT_TRUE(co_await eventually([&] { return s.health.size() == 1; }));
      co_await async::sleep_for(c.healing);  // time in the scenario: the run heals meanwhile
      EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Failed{
          "lease lapsed", providers::FailureReason::connection_lost}}));
      EXPECT_TRUE(co_await eventually([&] { return reconnects(s) == 1 || task.is_finished(); }));
      if (reconnects(s) == 1) {
        EXPECT_TRUE(co_await connected(s));
        EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
      }
      auto result = co_await task.join();
      CO_ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->has_value(), c.restored);
      if (!c.restored && !result->has_value()) {
        EXPECT_EQ(result->error().reason(), providers::FailureReason::connection_lost);
      }
    });
    ASSERT_FALSE(s.health.empty());
    for (const auto& h : s.health) EXPECT_EQ(h.since, s.health[0].since) << "one outage";
    if (c.restored) {
      EXPECT_EQ(states(s.health),
                (std::vector<std::pair<State, int>>{
                    {State::reconnecting, 1}, {State::reconnecting, 1}, {State::restored, 1}}));
    } else {
      EXPECT_EQ(reconnects(s), 0) << "the budget went while the run healed";
    }
  }
}

// Reconnections that fail as losses go on, further and further apart, until the budget is
// spent, then the session ends saying that the connection was lost, or, when the last attempt
// met a refusal the window tells (an office proxy's 502, the service refusing the key), with
// that refusal; one that is refused ends it at once with the refusal, also when the office's
// proxy refuses the person: its credential would be refused again at every attempt. Every report
// names the same loss and counts its attempts.
TEST(LostConnection, FailedReconnectionsUseTheBudgetAndARefusalEndsAtOnce) {
  struct Case {
    const char* name;
    std::vector<providers::SetupResult> answers;
    std::optional<providers::SetupResult> later;
    std::string failure;
    bool whole_budget;
    texts::Notice told;  // what the window told of a refusal, which its bill keeps
  };
  const auto lost = [] {
    return std::unexpected(providers::EngineError::network("connect failed"));
  };
  const auto bad_gateway = [] {
    auto refused = providers::ws_proxy::check_reply("HTTP/1.1 502 Bad Gateway\r\n\r\n");
    return std::unexpected(refused.error());
  };
  const auto key_refused = [] {
    return std::unexpected(
        providers::rejection_message_for_code(false,
                                              providers::UpgradeFailure{401, {}, "declined"},
                                              provider_wire::ProviderKind::DoubaoAst));
  };
  const Case cases[] = {
      {"every reconnection fails", {}, lost(), std::string(kConnectionLostText), true, {}},
      {"every reconnection meets a proxy answering 502",
       {},
       bad_gateway(),
       "HTTP proxy refused CONNECT (status 502)",
       true,
       texts::Notice(texts::NoticeKind::proxy_refused_status, {502})},
      {"the service refuses the key at every reconnection",
       {},
       key_refused(),
       "declined",
       true,
       texts::Notice(texts::NoticeKind::key_refused_by_named_service,
                     {catalog::service_name(provider_wire::ProviderKind::DoubaoAst), 401})},
      {"the proxy answers 502 until the network goes",
       {bad_gateway(), bad_gateway()},
       lost(),
       std::string(kConnectionLostText),
       true,
       {}},
      {"the network comes back behind a proxy answering 502",
       {lost(), lost()},
       bad_gateway(),
       "HTTP proxy refused CONNECT (status 502)",
       true,
       texts::Notice(texts::NoticeKind::proxy_refused_status, {502})},
      {"the third is refused",
       {lost(), lost(), std::unexpected(providers::EngineError::protocol("key refused"))},
       std::nullopt,
       "key refused",
       false,
       texts::Notice(texts::NoticeKind::generic_network)},
      {"the second meets a proxy that wants another password",
       {lost(), std::unexpected(providers::ws_proxy::proxy_refusal(407))},
       lost(),
       "HTTP proxy refused CONNECT (status 407)",
       false,
       texts::Notice(texts::NoticeKind::proxy_asks_sign_in)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    for (const auto& answer : c.answers) s.provider->reconnects.push_back({answer, nullptr, {}});
    s.provider->later_reconnects = c.later;
    async::Instant lost_at{};
    async::Instant ended_at{};
    run([&]() -> async::Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto task =
          async::spawn(ex, run_session(s.inputs(qwen_state(), quick_timings()), s.bill_identity()));
      EXPECT_TRUE(co_await connected(s));
      lost_at = std::chrono::steady_clock::now();
      s.log->drop_events();
      auto result = co_await task.join();
      ended_at = std::chrono::steady_clock::now();
      CO_ASSERT_TRUE(result.has_value());
      CO_ASSERT_FALSE(result->has_value());
      EXPECT_EQ(result->error().text(), c.failure);
      // What the window tells of the end: the refusal, or a lost connection's notice.
      EXPECT_EQ(providers::failure_notice(result->error()),
                c.told.empty() ? texts::Notice(texts::NoticeKind::generic_network) : c.told)
          << texts::log_text(providers::failure_notice(result->error()));
      if (c.whole_budget) {
        EXPECT_EQ(result->error().reason(), providers::FailureReason::connection_lost);
      }
    });
    ASSERT_FALSE(s.health.empty());
    for (std::size_t i = 0; i < s.health.size(); ++i) {
      EXPECT_EQ(s.health[i].state, State::reconnecting);
      EXPECT_EQ(s.health[i].attempt, static_cast<int>(i) + 1);
      EXPECT_EQ(s.health[i].since, s.health[0].since);
    }
    EXPECT_GE(s.health[0].since, lost_at);
    EXPECT_EQ(reconnects(s), static_cast<int>(s.health.size()));
    // The bill keeps a lost connection as its kind, a refusal in its own words with what the
    // window told of it.
    auto bills = s.take_bills();
    ASSERT_EQ(bills.size(), 1u);
    EXPECT_EQ(bills[0].failure,
              c.told.empty()
                  ? provider_wire::BillFailure::of(provider_wire::BillReason::connection_lost)
                  : provider_wire::BillFailure::failed({}, c.failure, c.told));
    if (c.whole_budget) {
      // Attempts at 0, 5, 15, 35 and 75 ms, then every 40 ms, the last at 300 ms.
      EXPECT_GE(reconnects(s), 8);
      EXPECT_GE(ended_at - s.health[0].since, kQuickBudget);
    } else {
      EXPECT_EQ(reconnects(s), static_cast<int>(c.answers.size()));
      EXPECT_LT(ended_at - s.health[0].since, kQuickBudget);
    }
  }
}

// A provider that accepts each reconnection and drops it again is given up once the pauses
// between its connections have spent the budget: only a connection that carried the session
// for the settled time earns a new one.
TEST(LostConnection, AConnectionThatDropsAgainAtOnceSharesTheBudgetOfTheFirstLoss) {
  Session s;
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task =
        async::spawn(ex, run_session(s.inputs(qwen_state(), quick_timings()), s.bill_identity()));
    EXPECT_TRUE(co_await connected(s));
    const auto first_loss = std::chrono::steady_clock::now();
    for (int i = 1;; ++i) {
      s.log->drop_events();
      const bool again =
          co_await eventually([&] { return reconnects(s) == i || task.is_finished(); });
      EXPECT_TRUE(again);
      if (task.is_finished() || !again) break;
      EXPECT_TRUE(co_await connected(s));
      // Never given up would go on for ever.
      CO_ASSERT_TRUE(std::chrono::steady_clock::now() - first_loss < 10 * kQuickBudget);
    }
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value());
    CO_ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().text(), kConnectionLostText);
    EXPECT_EQ(result->error().reason(), providers::FailureReason::connection_lost);
    EXPECT_GE(std::chrono::steady_clock::now() - first_loss, kQuickBudget);
  });
  // One connection after each pause: 5, 10, 20, 40, 40, ... ms until 300 ms are spent.
  EXPECT_GE(reconnects(s), 5);
}

// A loss restored after a connection carried the session for the settled time has the whole
// budget again. A venue output's session, which keeps no bill, rides out its outages the same
// way as a meeting direction.
TEST(LostConnection, ASettledConnectionEarnsTheWholeBudgetAgain) {
  Session s;
  DriveTimings timings = quick_timings();
  timings.reconnect.settled = 50ms;
  timings.reconnect.budget = 400ms;
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(s.inputs(qwen_state(), timings)));
    EXPECT_TRUE(co_await connected(s));
    // Five outages of about 150 ms each (and up to a pause more until the next attempt), the
    // connection carrying the session 60 ms between them: each one alone fits the budget,
    // together they would not.
    for (int outage = 1; outage <= 5; ++outage) {
      s.provider->later_reconnects =
          std::unexpected(providers::EngineError::network("connect failed"));
      s.log->drop_events();
      co_await async::sleep_for(150ms);  // the outage itself, not a wait for an event
      s.provider->later_reconnects.reset();
      EXPECT_TRUE(co_await eventually(
          [&] { return !s.health.empty() && s.health.back().state == State::restored; }));
      EXPECT_TRUE(co_await connected(s));
      co_await async::sleep_for(60ms);  // carried past the settled time
      s.health.clear();
    }
    s.stop.send(true);
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value()) << result->error().text();
  });
}

// Speech the provider does not answer: a notice after the first bound, gone once the provider
// answers; a silence to the second bound is a lost connection, reconnected.
TEST(LostConnection, AProviderThatStopsAnsweringIsReportedThenReconnected) {
  Session s;
  run([&]() -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_output_session(s.inputs(qwen_state(), quick_timings())));
    EXPECT_TRUE(co_await connected(s));
    // Speech goes out; nothing comes back.
    (void)s.capture->try_send(tone_chunk(0.3f));
    EXPECT_TRUE(co_await eventually([&] { return !s.health.empty(); }));
    EXPECT_EQ(states(s.health), (std::vector<std::pair<State, int>>{{State::silent, 0}}));
    // The provider answers: the notice goes.
    EXPECT_TRUE(s.log->emit(
        {providers::ProviderEvent::Caption{"hello", false, provider_wire::CaptionKind::fragment}}));
    EXPECT_TRUE(co_await eventually([&] { return s.health.size() == 2; }));
    EXPECT_EQ(s.health.back().state, State::answering);
    // Silence while nobody speaks is no reason to wait for an answer.
    EXPECT_EQ(reconnects(s), 0);
    // Speech again, never answered: reported, then reconnected.
    (void)s.capture->try_send(tone_chunk(0.3f));
    EXPECT_TRUE(co_await eventually([&] { return reconnects(s) == 1; }));
    EXPECT_TRUE(co_await connected(s));
    s.stop.send(true);
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value() && result->has_value());
  });
  ASSERT_GE(s.health.size(), 5u);
  const auto seen = states(s.health);
  EXPECT_EQ(seen[2], std::pair(State::silent, 0));
  EXPECT_EQ(seen[3], std::pair(State::reconnecting, 1));
  EXPECT_EQ(seen[4], std::pair(State::restored, 1));
}

// The laptop's lid closed right after the person spoke: the whole event loop stood still past
// the silence bounds. The time it did not run is no silence of the provider's, whose answer is
// read once it runs again; speech that stays unanswered after it is still found out, the wait
// counted from the loop's return.
TEST(LostConnection, ALoopThatStoodStillCountsNoneOfItsStandStillAsTheProvidersSilence) {
  struct Case {
    const char* name;
    bool answered;
    std::vector<std::pair<State, int>> health;
  };
  const Case cases[] = {
      {"the answer is read once the loop runs again", true, {}},
      {"speech unanswered after it is still found out",
       false,
       {{State::silent, 0}, {State::reconnecting, 1}, {State::restored, 1}}},
  };
  DriveTimings timings = quick_timings();
  timings.silent_notice = 500ms;
  timings.silent_lost = 1000ms;
  timings.stand_still = 250ms;
  constexpr auto kStandStill = 2000ms;  // past both bounds
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    run([&]() -> async::Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto task = async::spawn(ex, run_output_session(s.inputs(qwen_state(), timings)));
      EXPECT_TRUE(co_await connected(s));
      const std::size_t before = s.log->sent_count();
      (void)s.capture->try_send(tone_chunk(0.3f));
      EXPECT_TRUE(co_await eventually([&] { return s.log->sent_count() > before; }));
      // The loop's thread stops, as a stopped process does: nothing of the loop runs meanwhile.
      std::this_thread::sleep_for(kStandStill);
      // The loop turns again (its idle tick long due) before the provider's answer is read.
      co_await async::sleep_for(100ms);
      if (c.answered) {
        EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Caption{
            "hello", false, provider_wire::CaptionKind::fragment}}));
        co_await async::sleep_for(timings.silent_lost);  // time in the scenario: no new wait
      } else {
        EXPECT_TRUE(co_await eventually([&] { return reconnects(s) == 1; }));
        EXPECT_TRUE(co_await connected(s));
        EXPECT_TRUE(co_await eventually([&] { return s.health.size() >= 3; }));
      }
      s.stop.send(true);
      auto result = co_await task.join();
      CO_ASSERT_TRUE(result.has_value() && result->has_value());
    });
    EXPECT_EQ(states(s.health), c.health);
    EXPECT_EQ(reconnects(s), c.answered ? 0 : 1);
  }
}

// A venue runs many sessions of one direction at once: each health line of an output's session
// names the output; a meeting direction's lines name the direction alone.
TEST(LostConnection, AVenueOutputsHealthLinesNameTheOutput) {
  struct Case {
    const char* name;
    std::optional<std::size_t> venue_output;
    std::string about;
  };
  const Case cases[] = {
      {"a meeting direction", std::nullopt, "VELSOR_SESSION_HEALTH direction=Speak state="},
      {"venue output 3", 3, "VELSOR_SESSION_HEALTH direction=Speak output=3 state="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture logs;
    Session s;
    run([&]() -> async::Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto inputs = s.inputs(qwen_state(), quick_timings());
      inputs.venue_output = c.venue_output;
      auto task = async::spawn(ex, run_output_session(std::move(inputs)));
      EXPECT_TRUE(co_await connected(s));
      // Speech never answered: reported silent, then lost and restored by a reconnection.
      (void)s.capture->try_send(tone_chunk(0.3f));
      EXPECT_TRUE(co_await eventually([&] { return reconnects(s) == 1; }));
      EXPECT_TRUE(co_await connected(s));
      EXPECT_TRUE(co_await eventually([&] { return s.health.size() >= 3; }));
      s.stop.send(true);
      auto result = co_await task.join();
      CO_ASSERT_TRUE(result.has_value() && result->has_value());
    });
    const auto lines = logs.texts_starting_with("VELSOR_SESSION_HEALTH");
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    for (const auto& [line, state] : {std::pair{lines[0], "silent"},
                                      std::pair{lines[1], "lost cause="},
                                      std::pair{lines[2], "restored attempt=1"}}) {
      EXPECT_TRUE(line.starts_with(c.about + state)) << line;
    }
  }
}

// The new connection's running totals count from what the connections before it used: the
// session ends with one bill over both. A lost connection's pumps may report the loss ahead of
// the usage they read just before it (its writer learns of a reset while its reader still holds
// the last frames): that usage is still the first connection's, and the bill counts it too.
TEST(LostConnection, ARestoredSessionKeepsOneBillOverItsConnections) {
  struct Case {
    const char* name;
    bool loss_reported_first;
  };
  const Case cases[] = {{"the usage comes before the loss", false},
                        {"the loss is reported ahead of the usage read before it", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    run([&]() -> async::Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto task = async::spawn(ex, run_session(s.inputs(qwen_state()), s.bill_identity()));
      EXPECT_TRUE(co_await connected(s));
      const providers::ProviderEvent loss{providers::ProviderEvent::Failed{
          "socket read failed", providers::FailureReason::connection_lost}};
      provider_wire::TokenUsage first;
      first.total_tokens = 10;
      first.cumulative = true;
      // In one turn, before the loop reads either.
      if (c.loss_reported_first) {
        EXPECT_TRUE(s.log->emit(loss));
      }
      EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Usage{first, {}}}));
      if (!c.loss_reported_first) {
        EXPECT_TRUE(s.log->emit(loss));
      }
      EXPECT_TRUE(co_await eventually([&] { return reconnects(s) == 1; }));
      EXPECT_TRUE(co_await connected(s));
      provider_wire::TokenUsage second;
      second.total_tokens = 32;
      second.cumulative = true;
      EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Usage{second, {}}}));
      EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
      auto result = co_await task.join();
      CO_ASSERT_TRUE(result.has_value() && result->has_value());
    });
    auto bills = s.take_bills();
    ASSERT_EQ(bills.size(), 1u);
    EXPECT_FALSE(bills[0].failure.has_value()) << bills[0].failure->words;
    ASSERT_TRUE(bills[0].tokens.has_value());
    EXPECT_EQ(bills[0].tokens->total_tokens, 42.0)
        << "the first connection's 10 and the second's 32";
  }
}

// Each connection's captions say which connection brought them, so that the transcript starts
// new segments with a new connection: a caption the lost connection read before its loss is
// still the old connection's; the first of each new connection is the next one's. Each new
// connection is handed on as it comes, as an empty caption, ahead of its first words.
TEST(LostConnection, CaptionsCarryTheConnectionTheyCameOver) {
  Session s;
  std::vector<std::pair<std::string, std::uint32_t>> got;
  run([&]() -> async::Task<void> {
    auto [ctx, crx] = async::chan::bounded<CaptionEntry>(8);
    auto inputs = s.inputs(qwen_state());
    inputs.caption_target.emplace(std::move(ctx));
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(ex, run_session(std::move(inputs), s.bill_identity()));
    const providers::ProviderEvent loss{providers::ProviderEvent::Failed{
        "socket read failed", providers::FailureReason::connection_lost}};
    auto caption = [](const char* text) {
      return providers::ProviderEvent{
          providers::ProviderEvent::Caption{text, false, provider_wire::CaptionKind::completed}};
    };
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(s.log->emit(caption("first")));
    // In one turn, the loss reported ahead of the caption read before it.
    EXPECT_TRUE(s.log->emit(loss));
    EXPECT_TRUE(s.log->emit(caption("read before the loss")));
    EXPECT_TRUE(co_await eventually([&] { return reconnects(s) == 1; }));
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(s.log->emit(caption("second")));
    EXPECT_TRUE(s.log->emit(loss));
    EXPECT_TRUE(co_await eventually([&] { return reconnects(s) == 2; }));
    EXPECT_TRUE(co_await connected(s));
    EXPECT_TRUE(s.log->emit(caption("third")));
    EXPECT_TRUE(s.log->emit({providers::ProviderEvent::Closed{}}));
    while (auto c = co_await crx.recv()) got.emplace_back(c->text, c->connection);
    auto result = co_await task.join();
    CO_ASSERT_TRUE(result.has_value() && result->has_value());
  });
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::uint32_t>>{{"first", 0},
                                                                {"read before the loss", 0},
                                                                {"", 1},
                                                                {"second", 1},
                                                                {"", 2},
                                                                {"third", 2}}));
}

}  // namespace
}  // namespace velsor::engine::test
