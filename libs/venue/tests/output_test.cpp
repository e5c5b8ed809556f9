/*
 * Runs output tasks against scripted providers and checks how they connect, forward audio, hand on
 * captions and end. OutputRig keeps the test's ends of the channels and packs the other ends into
 * the inputs that run_output consumes. Audio goes in as frames and is read back from the provider
 * log, while events emitted through that log come back as captions or as the end of the task.
 * Tests that send audio first wait until the session's events are being read, because what waited
 * during connecting is dropped. The last test puts two providers under supervise_outputs and fails
 * one of them.
 */
#include <gtest/gtest.h>

#include "co_assert.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "scripted_provider.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/test/wait_async.hpp"
#include "velsor/venue/supervisor.hpp"

namespace velsor::venue {
namespace {

using engine::test::ProviderLog;
using engine::test::ScriptedProvider;

// Takes the log's mutex itself, so it must not be called while the caller holds that lock.
int stops(ProviderLog& log) {
  std::lock_guard lock(log.mutex);
  return log.stop_requests;
}
int connects(ProviderLog& log) {
  std::lock_guard lock(log.mutex);
  return log.connects;
}

// One output task on a scripted provider, with its input, stop flag and transcript queue.
struct OutputRig {
  std::shared_ptr<ProviderLog> log = std::make_shared<ProviderLog>();
  async::chan::Sender<VenueInputFrame> input;
  async::watch::Sender<bool> stop;
  async::chan::Receiver<audio::PlaybackChunk> playback;
  async::chan::Receiver<engine::CaptionEntry> transcript;
  std::shared_ptr<OutputReadiness> readiness = std::make_shared<OutputReadiness>();
  // Moved into run_output by the test. The optional stays engaged afterwards but holds a
  // moved-from value, so a rig serves one task.
  std::optional<OutputTaskInputs> inputs;

  // Delegates so that each channel is created once as a pair and can then be split between the
  // members and the task's inputs. `stopped` becomes the first value of the stop channel, which
  // lets a task start with its stop already set.
  explicit OutputRig(std::string target = "en", bool stopped = false,
                     std::size_t transcript_capacity = 128)
      : OutputRig(std::move(target), stopped, async::chan::bounded<VenueInputFrame>(32),
                  async::watch::channel(stopped), async::chan::bounded<audio::PlaybackChunk>(64),
                  async::chan::bounded<engine::CaptionEntry>(transcript_capacity)) {}

  template <class In, class Stop, class Play, class Text>
  OutputRig(std::string target, bool, In in, Stop st, Play play, Text text)
      : input(std::move(in.first)),
        stop(std::move(st.first)),
        playback(std::move(play.second)),
        transcript(std::move(text.second)) {
    // Takes the ends that the initialiser list left in the pairs: there the test got the input and
    // stop senders and the playback and transcript receivers, here the task gets the opposite
    // ones.
    inputs.emplace(OutputTaskInputs{VenueOutputPlan{std::move(target),
                                                    std::nullopt,
                                                    false,
                                                    provider_wire::ProviderKind::QwenLiveTranslate,
                                                    std::make_unique<ScriptedProvider>(log),
                                                    std::move(play.first),
                                                    std::move(text.first)},
                                    std::move(in.second),
                                    readiness,
                                    std::move(st.second),
                                    0});
  }

  // Ready once its session connected, and past the drop of what waited meanwhile once the loop
  // reads the session's events.
  async::Task<bool> connected_and_reading() {
    auto ready = test::wait_until_async([this] { return readiness->get().has_value(); });
    if (!co_await std::move(ready)) co_return false;
    // The event is a probe: once the queue is back to length zero, the loop has taken it and is
    // therefore reading.
    if (!log->emit({providers::ProviderEvent::Ignored{}})) co_return false;
    // The lock lives only inside the predicate, so it is released between polls and is not held
    // across a suspension.
    auto drained = test::wait_until_async([this] {
      std::lock_guard lock(log->mutex);
      return log->events->len() == 0;
    });
    co_return co_await std::move(drained);
  }
};

// 1600 samples at 16000 Hz in one channel are 100 ms of audio. The capture time is the moment of
// the call, so a frame made after the session connected counts as captured since then.
VenueInputFrame mono_16k(float value) {
  return VenueInputFrame{std::vector<float>(1600, value), Clock::Monotonic::now(), 16000, 1};
}

TEST(VenueOutput, EarlyEndsStillStopTheProviderOnce) {
  // A row without an error expects a normal result marked as stopped.
  struct Case {
    const char* name;
    std::string target;
    bool stopped;
    std::optional<std::string> error;
  } cases[] = {
      {"blank target", " \t", false, std::string(kMissingTargetText)},
      {"stop already set", "en", true, std::nullopt},
  };
  for (const Case& c : cases) {
    OutputRig rig(c.target, c.stopped);
    auto result = async::block_on(run_output(std::move(*rig.inputs)));
    // Two layers of result: the outer one tells whether the task ran through, the inner one is
    // what run_output itself returned.
    ASSERT_TRUE(result.has_value()) << c.name;
    if (c.error) {
      ASSERT_FALSE(result->has_value()) << c.name;
      EXPECT_EQ(result->error().to_string(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result->has_value()) << c.name;
      EXPECT_TRUE((*result)->stopped) << c.name;
    }
    // Neither row gets as far as connecting, yet the provider is still asked to stop, exactly
    // once.
    EXPECT_EQ(connects(*rig.log), 0) << c.name;
    EXPECT_EQ(stops(*rig.log), 1) << c.name;
  }
}

TEST(VenueOutput, DrivesItsProviderUntilStopped) {
  OutputRig rig;
  auto body = [&]() -> async::Task<void> {
    const auto current = co_await boost::asio::this_coro::executor;
    // The output runs as its own task beside this body, which can then feed it, watch it and join
    // it.
    auto task = async::spawn(async::unstranded(current), run_output(std::move(*rig.inputs)));
    VENUE_AWAIT_TRUE(rig.connected_and_reading());
    // Sent only once the loop is reading; frames queued earlier could fall to the drop that
    // follows connecting.
    for (int i = 0; i < 3; ++i) (void)rig.input.try_send(mono_16k(0.25F));
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return rig.log->sent_count() >= 3; }));
    VENUE_CO_ASSERT(rig.log->emit(
        {providers::ProviderEvent::Caption{"hallo", true, provider_wire::CaptionKind::completed}}));
    auto receiving = rig.transcript.recv();
    auto caption = co_await std::move(receiving);
    VENUE_CO_ASSERT(caption.has_value());
    EXPECT_EQ(caption->text, "hallo");
    // Stop is set before joining: nothing else in this test ends the drive, so the join would
    // otherwise keep waiting.
    rig.stop.send(true);
    auto joining = task.join();
    auto result = co_await std::move(joining);
    VENUE_CO_ASSERT(result.has_value() && result->has_value());
    EXPECT_TRUE((*result)->stopped);
    EXPECT_EQ(stops(*rig.log), 1);
  };
  ASSERT_TRUE(async::block_on(body()).has_value());
}

TEST(VenueOutput, WhatWasCapturedBeforeItsSessionsLatestConnectNeverReachesTheProvider) {
  OutputRig rig;
  auto body = [&]() -> async::Task<void> {
    const auto current = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(async::unstranded(current), run_output(std::move(*rig.inputs)));
    VENUE_AWAIT_TRUE(rig.connected_and_reading());
    // Readiness holds the instant of the connect, which is the border between audio to drop and
    // audio to send.
    const auto connected = *rig.readiness->get();
    VenueInputFrame before = mono_16k(0.5F);
    before.captured_at = connected - std::chrono::seconds(1);
    (void)rig.input.try_send(std::move(before));
    // Stamped with exactly the connect instant, so the border itself counts as captured since. It
    // is queued behind the older frame; if that one got through, it would be the first packet in
    // the log.
    VenueInputFrame since = mono_16k(0.25F);
    since.captured_at = connected;
    (void)rig.input.try_send(std::move(since));
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return rig.log->sent_count() >= 1; }));
    {
      std::lock_guard lock(rig.log->mutex);
      const auto& pcm = *rig.log->sent.front().pcm;
      // The two bytes are joined low byte first into a signed 16-bit sample. 0.25 of full scale is
      // about 0.25 * 32768 = 8192, where 0.5 would give about 16384; the tolerance of 2 leaves
      // room for scaling by 32767 and for rounding.
      EXPECT_NEAR(static_cast<std::int16_t>(pcm[0] | (pcm[1] << 8)), 8192, 2);  // 0.25, not 0.5
    }
    rig.stop.send(true);
    auto joining = task.join();
    (void)co_await std::move(joining);
  };
  ASSERT_TRUE(async::block_on(body()).has_value());
}

TEST(VenueOutput, AnOutputWhoseDriveEndedWaitsUntilItsCaptionsAreHandedOn) {
  // A transcript queue of one caption, read only after the drive has ended.
  OutputRig rig("en", false, 1);
  auto body = [&]() -> async::Task<void> {
    const auto current = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(async::unstranded(current), run_output(std::move(*rig.inputs)));
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return rig.readiness->get().has_value(); }));
    // Caption "a" fills the single transcript slot, so "b" has to wait for the reader while the
    // drive goes on to its end.
    VENUE_CO_ASSERT(rig.log->emit(
        {providers::ProviderEvent::Caption{"a", true, provider_wire::CaptionKind::completed}}));
    VENUE_CO_ASSERT(rig.log->emit(
        {providers::ProviderEvent::Caption{"b", true, provider_wire::CaptionKind::completed}}));
    VENUE_CO_ASSERT(rig.log->emit({providers::ProviderEvent::Closed{}}));
    // The drive has let go of its provider: it has ended.
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return stops(*rig.log) == 1; }));
    // Gives the task a number of turns in which it could finish too early. Without them the next
    // check could pass merely because the task had not run yet.
    for (int i = 0; i < 20; ++i) co_await async::yield();
    EXPECT_FALSE(task.is_finished());
    std::vector<std::string> got;
    // Taking "a" frees the slot for "b", and only after that can the output finish.
    for (int i = 0; i < 2; ++i) {
      auto receiving = rig.transcript.recv();
      auto caption = co_await std::move(receiving);
      VENUE_CO_ASSERT(caption.has_value());
      got.push_back(caption->text);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    auto joining = task.join();
    auto result = co_await std::move(joining);
    VENUE_CO_ASSERT(result.has_value() && result->has_value());
    // The provider closed the session and no stop was sent, so the end is not reported as stopped.
    EXPECT_FALSE((*result)->stopped);
  };
  ASSERT_TRUE(async::block_on(body()).has_value());
}

// A provider that closes gives a normal result, and one that fails gives its message as the error.
// In both cases the provider is asked to stop once.
TEST(VenueOutput, HowADriveThatEndsOnItsOwnEndsTheOutput) {
  struct Case {
    const char* name;
    providers::ProviderEvent last;
    std::optional<std::string> error;
  } cases[] = {
      {"provider closed", {providers::ProviderEvent::Closed{}}, std::nullopt},
      {"provider failed",
       {providers::ProviderEvent::Failed{"peer gone", providers::FailureReason::unclassified}},
       std::string("peer gone")},
  };
  for (const Case& c : cases) {
    OutputRig rig;
    auto body = [&]() -> async::Task<void> {
      const auto current = co_await boost::asio::this_coro::executor;
      auto task = async::spawn(async::unstranded(current), run_output(std::move(*rig.inputs)));
      VENUE_AWAIT_TRUE(test::wait_until_async([&] { return rig.readiness->get().has_value(); }));
      // Emitted ahead of the final event, so the output has a caption in hand when its drive ends.
      VENUE_CO_ASSERT(rig.log->emit({providers::ProviderEvent::Caption{
          "last words", true, provider_wire::CaptionKind::completed}}));
      VENUE_CO_ASSERT(rig.log->emit(c.last));
      auto joining = task.join();
      auto result = co_await std::move(joining);
      VENUE_CO_ASSERT(result.has_value());
      if (c.error) {
        VENUE_CO_ASSERT(!result->has_value());
        EXPECT_EQ(result->error().to_string(), *c.error) << c.name;
      } else {
        VENUE_CO_ASSERT(result->has_value());
        EXPECT_FALSE((*result)->stopped) << c.name;
        // The caption said before the end reached the transcript before the output ended.
        auto caption = rig.transcript.try_recv();
        VENUE_CO_ASSERT(caption.has_value());
        EXPECT_EQ(caption->text, "last words") << c.name;
      }
      EXPECT_EQ(stops(*rig.log), 1) << c.name;
    };
    ASSERT_TRUE(async::block_on(body()).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace velsor::venue

namespace velsor::venue {
namespace {

// Both outputs' sessions have connected and their drive loops read their events.
async::Task<bool> sessions_running(std::vector<std::shared_ptr<ProviderLog>>& logs) {
  // Does for several logs what connected_and_reading does for one rig, but learns of the
  // connection from the log, since the test holds no readiness object here. The wait for `events`
  // to be set must come first, because the second predicate dereferences it.
  for (auto& log : logs) {
    auto connected = test::wait_until_async([&] {
      std::lock_guard lock(log->mutex);
      return log->events.has_value();
    });
    if (!co_await std::move(connected)) co_return false;
    if (!log->emit({providers::ProviderEvent::Ignored{}})) co_return false;
    auto drained = test::wait_until_async([&] {
      std::lock_guard lock(log->mutex);
      return log->events->len() == 0;
    });
    if (!co_await std::move(drained)) co_return false;
  }
  co_return true;
}

TEST(VenueOutputs, OneOutputsProviderFailingLeavesTheOtherTranslating) {
  std::vector<std::shared_ptr<ProviderLog>> logs{std::make_shared<ProviderLog>(),
                                                 std::make_shared<ProviderLog>()};
  std::vector<VenueOutputPlan> plans;
  std::vector<async::chan::Receiver<audio::PlaybackChunk>> speakers;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    auto [tx, rx] = async::chan::bounded<audio::PlaybackChunk>(64);
    // Keeping the receivers alive for the whole test keeps the playback channels open.
    speakers.push_back(std::move(rx));
    // The last field is the caption queue, left out here: this test follows audio and output
    // events only.
    plans.push_back(VenueOutputPlan{i == 0 ? "en" : "ja",
                                    std::nullopt,
                                    false,
                                    provider_wire::ProviderKind::QwenLiveTranslate,
                                    std::make_unique<ScriptedProvider>(logs[i]),
                                    std::move(tx),
                                    std::nullopt});
  }
  auto body = [&]() -> async::Task<void> {
    auto [in_tx, in_rx] = async::chan::bounded<VenueInputFrame>(kSupervisorInputCapacity);
    auto [stop_tx, stop_rx] = async::watch::channel(false);
    auto [ev_tx, ev_rx] = async::chan::unbounded<VenueOutputEvent>();
    auto supervising =
        supervise_outputs(std::move(plans), std::move(in_rx), std::move(stop_rx), std::move(ev_tx));
    const auto current = co_await boost::asio::this_coro::executor;
    auto task = async::spawn(async::unstranded(current), std::move(supervising));
    VENUE_AWAIT_TRUE(sessions_running(logs));
    for (int i = 0; i < 2; ++i) (void)in_tx.try_send(mono_16k(0.5F));
    // Both sessions must have received audio before one fails, which shows that the second was
    // working beforehand.
    VENUE_AWAIT_TRUE(test::wait_until_async(
        [&] { return logs[0]->sent_count() >= 2 && logs[1]->sent_count() >= 2; }));

    VENUE_CO_ASSERT(logs[0]->emit({providers::ProviderEvent::Failed{"peer gone", {}}}));
    auto receiving = ev_rx.recv();
    auto event = co_await std::move(receiving);
    VENUE_CO_ASSERT(event.has_value());
    // Gives null when the event holds another alternative, so the check below has to precede the
    // use of `failed`.
    const auto* failed = std::get_if<VenueOutputEvent::Failed>(&event->value);
    VENUE_CO_ASSERT(failed != nullptr);
    // Messages number outputs from 1, so the plan at index 0 is output 1.
    EXPECT_EQ(failed->message, "venue output 1: peer gone");

    for (int i = 0; i < 2; ++i) (void)in_tx.try_send(mono_16k(0.5F));
    // The count runs on from before the failure: four is two more than the two already waited for,
    // so the surviving output must have received new audio.
    VENUE_AWAIT_TRUE(test::wait_until_async([&] { return logs[1]->sent_count() >= 4; }));
    EXPECT_FALSE(task.is_finished());
    stop_tx.send(true);
    auto joining = task.join();
    auto result = co_await std::move(joining);
    VENUE_CO_ASSERT(result.has_value() && result->has_value());
    // One failed output does not turn the whole result into an error as long as another ran until
    // the stop.
    EXPECT_TRUE((*result)->stopped);
    // The failed provider was asked to stop when its own output ended, and the wind-down of the
    // rest must not ask it a second time.
    EXPECT_EQ(stops(*logs[0]), 1);
    EXPECT_EQ(stops(*logs[1]), 1);
  };
  ASSERT_TRUE(async::block_on(body()).has_value());
}

}  // namespace
}  // namespace velsor::venue
