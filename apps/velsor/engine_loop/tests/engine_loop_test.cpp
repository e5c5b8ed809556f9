#include "velsor/engine_loop/engine_loop.hpp"
#include "velsor/app/archived_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>

#include "engine_fixture.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/providers/failure_notice.hpp"
#include "velsor/test/slow_file_system.hpp"

namespace velsor::engine_loop {
namespace {

using namespace velsor::engine_loop::test;

// Whether the live list's first row holds `text`. The list starts again with a new archive
// session or meeting, and until the loop takes the next caption it is empty: a wait on it must
// read that as not yet, not fail on the missing row.
bool first_row_is(const std::vector<app::CaptionRow>& rows, std::string_view text) {
  return !rows.empty() && rows.front().original == text;
}

TEST(EngineLoopTest, IdleShutdownCompletesWithoutWaitingForItsLimit) {
  log::LogCapture lines;
  EngineFixture f;
  auto timings = test_timings();
  // Far beyond the generous bound: a loop that waited for them would fail the test.
  timings.shutdown_tasks_limit = std::chrono::seconds(120);
  timings.shutdown_limit = std::chrono::seconds(120);
  f.start(timings);
  ASSERT_TRUE(eventually([&] { return !lines.texts_starting_with("VELSOR_ENGINE").empty(); }));
  EXPECT_EQ(lines.texts_starting_with("VELSOR_ENGINE"),
            std::vector<std::string>{"VELSOR_ENGINE loop=running"});
  EXPECT_TRUE(f.shut_down());
}

TEST(EngineThreadTest, ConfirmsItsEndOnBothRuntimes) {
  for (bool two_workers : {false, true}) {
    SCOPED_TRACE(two_workers ? "two workers" : "the engine thread itself");
    EngineFixture f;
    auto [tx, rx] = oneshot::channel<bool>();
    EngineInputs inputs{nullptr,
                        {f.speak_playback, f.listen_playback},
                        f.path.commands.generations,
                        f.shutdown.second,
                        std::move(f.path.generation_watch),
                        f.microphone,
                        std::move(f.path.receiver),
                        f.window,
                        f.listen_capture,
                        std::make_shared<Guarded<catalog::MeetingLanguages>>(),
                        f.history,
                        f.transcript,
                        f.meter,
                        f.starter,
                        test_timings()};
    spawn_engine_thread(std::move(inputs), std::move(tx), two_workers);
    // The loop serves commands on either runtime.
    (void)f.start_direction(Direction::Listen);
    ASSERT_TRUE(eventually([&] { return f.starter->starts == 1; }));
    // The loop runs under its own name, which the logs and thread listings show.
    const auto names = live_thread_names();
    EXPECT_NE(std::ranges::find(names, std::string(kEngineThread)), names.end());
    f.shutdown.first.send(true);
    auto confirmed = rx.recv_timeout(kGenerous);
    EXPECT_TRUE(confirmed.has_value());
  }
}

// A provider whose connect holds its thread until the other direction's connect is there too:
// the two meet only when the directions' sessions run at the same time, not in turn.
class MeetingProvider : public providers::ForwardingProvider {
 public:
  MeetingProvider(std::unique_ptr<providers::TranslationProvider> inner, std::atomic<int>& arrived,
                  std::atomic<int>& met)
      : providers::ForwardingProvider(std::move(inner)), arrived_(arrived), met_(met) {}

  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override {
    // A task starts on its spawner's thread and runs there until it first waits: wait once, so
    // that what follows is the session's own turn and not the loop's.
    co_await async::yield();
    arrived_.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + kGenerous;
    while (arrived_.load() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    if (arrived_.load() >= 2) met_.fetch_add(1);
    auto connecting = inner().connect(std::move(request), std::move(events));
    co_return co_await std::move(connecting);
  }

 private:
  std::atomic<int>& arrived_;
  std::atomic<int>& met_;
};

TEST(EngineLoopTest, OnTwoWorkersBothDirectionsRunAtOnce) {
  EngineFixture f;
  f.two_workers = true;
  f.start();
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
  auto meeting = [&](std::unique_ptr<providers::TranslationProvider> inner) {
    return std::unique_ptr<providers::TranslationProvider>(
        std::make_unique<MeetingProvider>(std::move(inner), arrived, met));
  };
  auto speak = f.starter->expect({}, no_direction_status, meeting);
  auto listen = f.starter->expect({}, no_direction_status, meeting);
  (void)f.start_direction(Direction::Speak);
  (void)f.start_direction(Direction::Listen);
  ASSERT_TRUE(eventually(
      [&] { return EngineFixture::connected(speak) && EngineFixture::connected(listen); }));
  EXPECT_EQ(met.load(), 2) << "the two sessions ran in turn";
  EXPECT_TRUE(f.shut_down());
}

TEST(EngineLoopTest, FairSelectLosesNothingAndStarvesNone) {
  EngineFixture f;
  f.start();
  constexpr int kEach = 400;
  std::atomic<bool> flood{true};
  // Stale captions never rest (dropped at once, so the producers outpace the loop): were the
  // sources checked in a fixed order, the ones after the captions would starve behind them.
  std::vector<std::thread> flooders;
  for (int t = 0; t < 3; ++t) {
    flooders.emplace_back([&] {
      while (flood) {
        (void)f.ports->captions.try_send(
            {99,
             Direction::Listen,
             {Direction::Listen, "stale", false, provider_wire::CaptionKind::completed},
             std::nullopt});
      }
    });
  }
  // The current captions come among them.
  std::thread captions([&] {
    int current = 0;
    for (int n = 0; flood; ++n) {
      const bool is_current = current < kEach && n % 8 == 0;
      CaptionEvent event{is_current ? 0U : 99U,
                         Direction::Listen,
                         {Direction::Listen,
                          std::to_string(current),
                          false,
                          provider_wire::CaptionKind::completed},
                         std::nullopt};
      if (f.ports->captions.try_send(std::move(event)) == async::chan::SendStatus::sent &&
          is_current) {
        ++current;
      }
    }
  });
  std::thread ready([&] {
    for (int i = 0; i < kEach; ++i) {
      (void)f.ports->ready.try_send(ProviderReadyNotice{0, Direction::Speak});
    }
  });
  const bool all_ready = eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.started.size(); }) == kEach;
  });
  const bool all_captions = eventually([&] { return f.transcript->size() == kEach; });
  const bool ticked = eventually(
      [&] { return f.window->read([](const FakeWindow& w) { return w.ticks.size(); }) >= 2; });
  flood = false;
  for (auto& t : flooders) t.join();
  captions.join();
  ready.join();
  EXPECT_TRUE(all_ready);
  EXPECT_TRUE(all_captions);
  EXPECT_TRUE(ticked);
  // The current captions arrived in order, none lost.
  const auto rows = f.transcript->rows(false);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kEach));
  for (int i = 0; i < kEach; ++i) ASSERT_EQ(rows[i].original, std::to_string(i));
  EXPECT_TRUE(f.shut_down());
}

TEST(EngineLoopTest, SourcesReadyTogetherTakeTurns) {
  EngineFixture f;
  const auto started = [window = f.window] {
    return static_cast<int>(window->read([](const FakeWindow& w) { return w.started.size(); }));
  };
  f.transcript->probe = started;
  const auto n = kCaptionChannelCapacity;
  f.start(test_timings(), [&] {
    // Both queued before the loop takes anything: a fixed checking order would take every
    // caption before the first ready notice.
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(f.ports->captions.try_send(
                    {0,
                     Direction::Listen,
                     {Direction::Listen, "c", false, provider_wire::CaptionKind::completed},
                     std::nullopt}),
                async::chan::SendStatus::sent);
      ASSERT_EQ(f.ports->ready.try_send(ProviderReadyNotice{0, Direction::Speak}),
                async::chan::SendStatus::sent);
    }
  });
  ASSERT_TRUE(
      eventually([&] { return f.transcript->size() == n && started() == static_cast<int>(n); }));
  std::lock_guard lock(f.transcript->mutex);
  EXPECT_GT(f.transcript->probed.back(), 0) << "no ready notice was taken between captions";
  EXPECT_TRUE(std::is_sorted(f.transcript->probed.begin(), f.transcript->probed.end()));
}

TEST(EngineLoopTest, FullForwardQueueLogsAtPowersOfTwo) {
  log::LogCapture lines;
  EngineFixture f;
  f.start();
  // No speak session: the forward channel is closed, nothing is counted or logged.
  for (int i = 0; i < 8; ++i) f.offer_mic(mic_chunk());
  ASSERT_TRUE(eventually([&] { return f.meter->updates == 8; }));
  EXPECT_TRUE(lines.texts_starting_with("VELSOR_MIC").empty());

  // A speak session that never finishes connecting reads none of its 128 queued chunks.
  f.starter->expect({hanging_connect()});
  (void)f.start_direction(Direction::Speak);
  ASSERT_TRUE(eventually([&] { return f.starter->starts == 1; }));
  for (std::size_t i = 0; i < kMicrophoneForwardCapacity + 20; ++i) f.offer_mic(mic_chunk());
  ASSERT_TRUE(eventually([&] { return f.meter->updates == 8 + 128 + 20; }));
  EXPECT_EQ(lines.texts_starting_with("VELSOR_MIC"),
            (std::vector<std::string>{"VELSOR_MIC forward_queue_dropped_chunks=1",
                                      "VELSOR_MIC forward_queue_dropped_chunks=2",
                                      "VELSOR_MIC forward_queue_dropped_chunks=4",
                                      "VELSOR_MIC forward_queue_dropped_chunks=8",
                                      "VELSOR_MIC forward_queue_dropped_chunks=16"}));
  EXPECT_TRUE(f.shut_down());
}

TEST(EngineLoopTest, ChunksCapturedBeforeTheStartAreNotForwarded) {
  EngineFixture f;
  f.start();
  const auto before = std::chrono::steady_clock::now();
  auto log = f.starter->expect();
  (void)f.start_direction(Direction::Speak);
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(log); }));
  f.offer_mic(mic_chunk(before));
  f.offer_mic(mic_chunk());
  // 320 samples at 16 kHz are 20 ms; five of them make one 100 ms packet.
  for (int i = 0; i < 4; ++i) f.offer_mic(mic_chunk());
  ASSERT_TRUE(eventually([&] { return log->sent_count() == 1; }));
  EXPECT_TRUE(eventually([&] { return f.meter->updates == 6; }));
  EXPECT_EQ(log->sent_count(), 1U) << "the early chunk would have made a second packet";
  EXPECT_TRUE(f.shut_down());
}

// Holds the fixture's loop up on a caption it is writing down, until let go; the sessions run on
// the worker the held loop does not hold. Made before the fixture starts.
struct LoopHold {
  explicit LoopHold(EngineFixture& fixture) : f(fixture) {
    f.two_workers = true;
    f.transcript->probe = [this] {
      holding = true;
      let_go.wait();
      return 0;
    };
  }
  // Hands the loop a listen caption of `generation` and waits until the loop is held on it.
  bool hold(std::uint64_t generation) {
    const auto sent = f.ports->captions.try_send(
        {generation,
         Direction::Listen,
         {Direction::Listen, "held", false, provider_wire::CaptionKind::completed},
         std::nullopt});
    return sent == async::chan::SendStatus::sent && eventually([&] { return holding.load(); });
  }
  // Lets the loop go on; at the end of the test too, should a check have stopped it early.
  void release() {
    if (!released.exchange(true)) let_go.count_down();
  }
  ~LoopHold() { release(); }
  LoopHold(const LoopHold&) = delete;
  LoopHold& operator=(const LoopHold&) = delete;

  EngineFixture& f;
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
  std::latch let_go{1};
};

// A microphone chunk goes from the capture worker straight into the speak session: while the
// loop is held up by other work (here a caption it is still writing down), speech still goes
// out.
TEST(EngineLoopTest, SpeechReachesTheSpeakSessionWhileTheLoopIsBusy) {
  EngineFixture f;
  LoopHold loop(f);
  f.start();
  auto log = f.starter->expect();
  (void)f.start_direction(Direction::Speak);
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(log); }));
  const bool held = loop.hold(0);
  // Five 20 ms chunks make the session's first 100 ms packet.
  for (int i = 0; i < 5; ++i) f.offer_mic(mic_chunk());
  const bool sent = held && eventually([&] { return log->sent_count() == 1; });
  loop.release();
  EXPECT_TRUE(held);
  EXPECT_TRUE(sent) << "the packet waited for the loop";
  EXPECT_TRUE(f.shut_down());
}

// Tests that run sessions: on the engine thread's own event loop, and on two worker threads.
class EngineLoopOnBothRuntimes : public ::testing::TestWithParam<bool> {};

// The microphone's capture, handed over through the capture feed, reaches the door on the loop's
// runtime from the loop's start to its end, with no capture thread between; the loop ends with
// the task that drains it.
TEST_P(EngineLoopOnBothRuntimes, TheCaptureFeedIsDrainedWhileTheLoopRuns) {
  EngineFixture f;
  f.two_workers = GetParam();
  auto feed = audio::CaptureFeed::create_pollable(MapEnv{});
  ASSERT_TRUE(feed) << feed.error();
  f.capture_feed = *feed;
  const auto test_thread = std::this_thread::get_id();
  std::atomic<bool> on_test_thread{false};
  auto input = audio::start_capture_worker(*feed,
                                           1,
                                           16000,
                                           audio::kCaptureSlots,
                                           [&f, &on_test_thread, test_thread](audio::CaptureChunk) {
                                             if (std::this_thread::get_id() == test_thread)
                                               on_test_thread = true;
                                             f.offer_mic(mic_chunk());
                                           });
  ASSERT_TRUE(input) << input.error();
  f.start();
  const std::vector<float> chunk(320, 0.25F);  // 20 ms at 16 kHz
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(eventually([&] { return (*feed)->has_sleeper(); })) << i;
    (void)input->first.push(chunk);
    ASSERT_TRUE(eventually([&] { return f.meter->updates == i + 1; })) << i;
  }
  EXPECT_FALSE(on_test_thread.load());
  EXPECT_TRUE(f.shut_down());
}

TEST_P(EngineLoopOnBothRuntimes, SessionMirrorsCaptionsAndBillsIntoTheArchive) {
  log::LogCapture lines;
  EngineFixture f;
  f.two_workers = GetParam();
  f.start();
  const auto id = f.begin_archive_session();
  auto log = f.starter->expect();
  const auto g = f.start_direction(Direction::Speak);
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(log); }));
  ASSERT_TRUE(eventually(
      [&] { return f.window->read([](const FakeWindow& w) { return w.started.size(); }) == 1; }));
  EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.started[0]; }),
            std::make_pair(Direction::Speak, g));
  EXPECT_EQ(lines.texts_starting_with("VELSOR_START phase=ready direction=Speak").size(), 1U);
  EXPECT_EQ(lines.texts_starting_with("VELSOR_CMD").size(), 0U) << "the start path writes it";

  ASSERT_TRUE(log->emit(caption_event("你好", false)));
  ASSERT_TRUE(eventually([&] { return log->emit(caption_event("hello", true)); }));
  ASSERT_TRUE(eventually([&] { return log->emit(usage_event(10)); }));
  ASSERT_TRUE(eventually([&] { return f.transcript->size() == 2; }));
  // The provider ends the session by itself: the only direction ends, so translation stops.
  ASSERT_TRUE(eventually([&] { return log->emit({providers::ProviderEvent::Closed{}}); }));
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }) == 1;
  }));
  EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.full_stops[0].text; }),
            "speak: TRANSLATION_DIRECTION_ENDED");
  EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.full_stops[0].reason; }),
            providers::FailureReason::direction_ended);
  EXPECT_EQ(f.counter(Direction::Speak), g + 1);
  EXPECT_EQ(f.counter(Direction::Listen), 1U);
  // The window reads its history when the first caption names the meeting and when the bill
  // is stored.
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.history_refreshes; }) == 2;
  }));
  {
    auto archive = app::lock_shared_history(f.history);
    EXPECT_FALSE(archive->current()) << "the full stop finished the archive session";
    const auto* session = archive->find(id);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->captions.size(), 2U);
    EXPECT_EQ(session->captions[0].original, "你好");
    EXPECT_EQ(session->captions[1].translation, "hello");
    ASSERT_EQ(session->bills.size(), 1U);
    EXPECT_EQ(session->bills[0].tokens->total_tokens, 10.0);
    EXPECT_TRUE(session->bills[0].personal_api);
  }
  const auto file = f.session_file(id);
  EXPECT_NE(file.find("你好"), std::string::npos);
  EXPECT_NE(file.find("\"personal_api\""), std::string::npos);

  // A second report for the same key is ignored; the next session's report is the barrier.
  std::string key;
  {
    auto archive = app::lock_shared_history(f.history);
    key = archive->find(id)->bills[0].id;
  }
  UsageReport again;
  again.id = key;
  again.tokens = provider_wire::TokenUsage{};
  again.tokens->total_tokens = 999;
  ASSERT_EQ(f.ports->usage.try_send(std::move(again)), async::chan::SendStatus::sent);
  const auto second_id = f.begin_archive_session();
  auto second = f.starter->expect();
  (void)f.start_direction(Direction::Speak);
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(second); }));
  ASSERT_TRUE(eventually([&] { return second->emit({providers::ProviderEvent::Closed{}}); }));
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.history_refreshes; }) == 3;
  }));
  {
    auto archive = app::lock_shared_history(f.history);
    EXPECT_EQ(archive->find(id)->bills[0].tokens->total_tokens, 10.0);
    EXPECT_EQ(archive->find(second_id)->bills.size(), 1U);
  }
  EXPECT_TRUE(f.shut_down());
}

TEST_P(EngineLoopOnBothRuntimes, PartialThenFullStop) {
  EngineFixture f;
  f.two_workers = GetParam();
  f.start();
  const auto id = f.begin_archive_session();
  f.commands().set_meeting_directions(true, true);
  f.starter->expect({hanging_connect()});
  f.starter->expect({hanging_connect()});
  const auto speak_g = f.start_direction(Direction::Speak);
  const auto listen_g = f.start_direction(Direction::Listen);
  ASSERT_TRUE(eventually([&] { return f.starter->starts == 2; }));

  // A stale report changes nothing.
  ASSERT_EQ(f.ports->ended.try_send({speak_g - 1, "我说：old", Direction::Speak, true}),
            async::chan::SendStatus::sent);
  // The speak connection is lost while listen runs: only speak ends.
  ASSERT_EQ(f.ports->ended.try_send({speak_g,
                                     "我说：翻译服务连接已中断",
                                     Direction::Speak,
                                     true,
                                     providers::FailureReason::connection_lost}),
            async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.partial_stops.size(); }) == 1;
  }));
  auto partial = f.window->read([](const FakeWindow& w) { return w.partial_stops[0]; });
  EXPECT_EQ(partial.text, "我说：翻译服务连接已中断");
  EXPECT_EQ(partial.reason, providers::FailureReason::connection_lost);
  EXPECT_EQ(partial.direction, Direction::Speak);
  EXPECT_FALSE(partial.unavailable);
  EXPECT_EQ(f.counter(Direction::Speak), speak_g + 1);
  EXPECT_EQ(f.counter(Direction::Listen), listen_g);
  {
    auto archive = app::lock_shared_history(f.history);
    EXPECT_EQ(archive->current(), id) << "a partial stop keeps the archive session open";
  }

  // Listen fails in a way that ends the whole translation.
  ASSERT_EQ(f.ports->ended.try_send({listen_g, "我听：bad key", Direction::Listen, false}),
            async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }) == 1;
  }));
  EXPECT_EQ(f.counter(Direction::Speak), speak_g + 2);
  EXPECT_EQ(f.counter(Direction::Listen), listen_g + 1);
  EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.full_stops[0].generations; }),
            (std::array<std::uint64_t, 2>{speak_g + 2, listen_g + 1}));
  {
    auto archive = app::lock_shared_history(f.history);
    EXPECT_FALSE(archive->current());
  }
  EXPECT_TRUE(f.shut_down());
}

TEST(EngineLoopTest, VenueArchiveSessionIsNeitherMirroredNorFinished) {
  EngineFixture f;
  f.start();
  std::string id;
  {
    auto archive = app::lock_shared_history(f.history);
    ASSERT_TRUE(archive->begin_venue(app::read_service_text("qwen"), "zh", "en"));
    id = *archive->current();
  }
  ASSERT_EQ(f.ports->captions.try_send(
                {0,
                 Direction::Listen,
                 {Direction::Listen, "venue words", false, provider_wire::CaptionKind::completed},
                 std::nullopt}),
            async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] { return f.transcript->size() == 1; }));
  ASSERT_EQ(f.ports->ended.try_send({0, "我听：x", Direction::Listen, false}),
            async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }) == 1;
  }));
  auto archive = app::lock_shared_history(f.history);
  EXPECT_EQ(archive->current(), id);
  EXPECT_TRUE(archive->find(id)->captions.empty());
}

// A meeting whose listen direction runs, with its archive session, and its provider's captions
// as the relay of a run tags them.
struct ListenMeeting {
  ListenMeeting() {
    f.start();
    id = f.begin_archive_session();
    run = f.start_direction(Direction::Listen);
  }
  async::chan::SendStatus caption(std::uint64_t generation, std::string text, bool translated) {
    return f.ports->captions.try_send(
        {generation,
         Direction::Listen,
         {Direction::Listen, std::move(text), translated, provider_wire::CaptionKind::completed},
         id});
  }
  std::vector<std::string> archived() {
    std::vector<std::string> rows;
    auto archive = app::lock_shared_history(f.history);
    for (const auto& c : archive->find(id)->captions)
      rows.push_back(c.original + "|" + c.translation);
    return rows;
  }
  int refreshes() {
    return f.window->read([](const FakeWindow& w) { return w.history_refreshes; });
  }

  EngineFixture f;
  std::string id;
  std::uint64_t run = 0;
};

// The history lists the running meeting by its first sentence: the window reads its history as
// the first caption names the meeting, and again only when that name grows, not on every
// caption.
TEST(EngineLoopTest, TheFirstSentenceNamesTheMeetingInTheHistory) {
  ListenMeeting m;
  ASSERT_TRUE(eventually([&] { return m.f.starter->starts == 1; }));
  ASSERT_EQ(m.caption(m.run, "Good morning.", false), async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] { return m.refreshes() == 1; }));
  for (const char* more : {"早上好。", "Let us begin.", "我们开始吧。", "Thanks."})
    ASSERT_EQ(m.caption(m.run, more, true), async::chan::SendStatus::sent);
  // The loop takes captions in turn: once the last is in the transcript, the ones before it
  // have had all their effects.
  ASSERT_TRUE(eventually([&] { return m.f.transcript->size() == 5; }));
  EXPECT_EQ(m.refreshes(), 1);
}

// The translation of a meeting's last sentence often comes after its Stop: it is kept in that
// meeting's transcript and archive session, also once the session is finished, and the window
// is told to read its history again; once the direction runs again, the older run's words go
// nowhere.
TEST(EngineLoopTest, AStoppedRunsLastWordsStayWithItsMeeting) {
  ListenMeeting m;
  ASSERT_TRUE(eventually([&] { return m.f.starter->starts == 1; }));
  ASSERT_EQ(m.caption(m.run, "Good morning.", false), async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] { return m.f.transcript->size() == 1; }));
  const int named = m.refreshes();
  // The window stops the meeting: the Stop, then the archive session finished.
  (void)send_next(m.f.commands(), StopCommand{Direction::Listen});
  {
    auto archive = app::lock_shared_history(m.f.history);
    ASSERT_TRUE(archive->finish_current());
  }
  ASSERT_EQ(m.caption(m.run, "早上好。", true), async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] { return m.archived().size() == 2; }));
  EXPECT_EQ(m.archived(), (std::vector<std::string>{"Good morning.|", "|早上好。"}));
  EXPECT_NE(m.f.session_file(m.id).find("早上好。"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return m.refreshes() > named; }));
  // The direction runs again: a word of the older run that comes now goes nowhere.
  const auto next = m.f.start_direction(Direction::Listen);
  ASSERT_TRUE(eventually([&] { return m.f.starter->starts == 2; }));
  ASSERT_EQ(m.caption(m.run, "too late", true), async::chan::SendStatus::sent);
  ASSERT_EQ(m.caption(next, "current", false), async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] { return first_row_is(m.f.transcript->rows(false), "current"); }));
  EXPECT_EQ(m.f.transcript->size(), 1U);
  EXPECT_EQ(m.archived(), (std::vector<std::string>{"Good morning.|", "|早上好。"}));
}

// The window's Stop, which raises the generation and then finishes the meeting's archive
// session, comes while the loop takes a caption of the running generation, between its check
// of the generation and its save: the caption stays with its meeting, in the transcript beside
// the words before it and in the session's file.
TEST(EngineLoopTest, ACaptionThatMeetsTheStopHalfWayStaysWithItsMeeting) {
  std::atomic<bool> stopped{false};  // outlives the loop, which may still show a conversation
  ListenMeeting m;
  ASSERT_TRUE(eventually([&] { return m.f.starter->starts == 1; }));
  ASSERT_EQ(m.caption(m.run, "Good morning.", false), async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] { return m.f.transcript->size() == 1; }));
  m.f.window->on_shown([&m, &stopped] {
    if (stopped.exchange(true)) return;
    (void)send_next(m.f.commands(), StopCommand{Direction::Listen});
    auto archive = app::lock_shared_history(m.f.history);
    EXPECT_TRUE(archive->finish_current());
  });
  ASSERT_EQ(m.caption(m.run, "早上好。", true), async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] { return m.archived().size() == 2; }));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(m.archived(), (std::vector<std::string>{"Good morning.|", "|早上好。"}));
  EXPECT_NE(m.f.session_file(m.id).find("早上好。"), std::string::npos);
  EXPECT_EQ(m.f.transcript->rows(false).at(0).original, "Good morning.");
}

TEST(EngineLoopTest, CaptionsOfAnOldGenerationOrAnotherArchiveSession) {
  EngineFixture f;
  f.start();
  // Stale: the listen counter has moved on.
  (void)send_next(f.commands(), StopCommand{Direction::Listen});
  ASSERT_EQ(f.ports->captions.try_send(
                {0,
                 Direction::Listen,
                 {Direction::Listen, "old", false, provider_wire::CaptionKind::completed},
                 std::nullopt}),
            async::chan::SendStatus::sent);
  ASSERT_EQ(f.ports->captions.try_send(
                {1,
                 Direction::Listen,
                 {Direction::Listen, "current", false, provider_wire::CaptionKind::completed},
                 std::nullopt}),
            async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] { return f.transcript->size() >= 1; }));
  EXPECT_EQ(f.transcript->rows(false)[0].original, "current");
  EXPECT_EQ(f.transcript->size(), 1U);
  // A new archive session becomes current: the live list starts again.
  (void)f.begin_archive_session();
  ASSERT_EQ(f.ports->captions.try_send(
                {1,
                 Direction::Listen,
                 {Direction::Listen, "new", false, provider_wire::CaptionKind::completed},
                 std::nullopt}),
            async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] { return first_row_is(f.transcript->rows(false), "new"); }));
  EXPECT_EQ(f.transcript->size(), 1U);
}

// A direction run again within its meeting (its devices back after the audio server went away)
// counts its connections from 0 again, while the transcript goes on: the transcript is given a
// connection the run before never used, so that what that run left untranslated is never paired
// with the new run's translations.
TEST(EngineLoopTest, ARunAgainInItsMeetingGivesTheTranscriptANewConnection) {
  EngineFixture f;
  f.start();
  const auto caption = [](std::uint64_t generation, const char* text, bool translated) {
    return CaptionEvent{
        generation,
        Direction::Listen,
        {Direction::Listen, text, translated, provider_wire::CaptionKind::completed},
        std::nullopt};
  };
  ASSERT_EQ(f.ports->captions.try_send(caption(0, "Said before the restart.", false)),
            async::chan::SendStatus::sent);
  ASSERT_TRUE(eventually([&] { return f.transcript->size() == 1; }));
  (void)send_next(f.commands(), StopCommand{Direction::Listen});
  ASSERT_EQ(f.ports->captions.try_send(caption(1, "重启之后的翻译。", true)),
            async::chan::SendStatus::sent);
  ASSERT_EQ(f.ports->captions.try_send(caption(1, "重启之后的翻译。", true)),
            async::chan::SendStatus::sent);
  // The meeting's transcript goes on: all three are in it.
  ASSERT_TRUE(eventually([&] { return f.transcript->size() == 3; }));
  std::lock_guard lock(f.transcript->mutex);
  EXPECT_NE(f.transcript->entries[1].second.connection, f.transcript->entries[0].second.connection);
  EXPECT_EQ(f.transcript->entries[2].second.connection, f.transcript->entries[1].second.connection)
      << "one run, one connection";
}

std::optional<api::DirectionStatus> loop_status_of(const providers::ProviderEvent& event) {
  if (!event.is<providers::ProviderEvent::DirectionStatus>()) return std::nullopt;
  return event.as<providers::ProviderEvent::DirectionStatus>().status;
}

providers::ProviderEvent loop_status(api::DirectionStatus status) {
  return {providers::ProviderEvent::DirectionStatus{std::move(status)}};
}

TEST(EngineLoopTest, UnavailableSticksForItsGeneration) {
  EngineFixture f;
  f.start();
  auto log = f.starter->expect({}, loop_status_of);
  const auto g = f.start_direction(Direction::Listen);
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(log); }));
  auto latest_listen = [&] {
    return f.window->read([](const FakeWindow& w) {
      return w.ticks.empty() ? DirectionStatusRecord{} : w.ticks.back()[1];
    });
  };
  ASSERT_TRUE(log->emit(loop_status(api::direction_status::Retrying{2, 5})));
  ASSERT_TRUE(eventually([&] {
    auto r = latest_listen();
    return r.status && std::holds_alternative<api::direction_status::Retrying>(*r.status);
  }));
  EXPECT_EQ(latest_listen().generation, g);
  ASSERT_TRUE(
      eventually([&] { return log->emit(loop_status(api::direction_status::Unavailable{})); }));
  ASSERT_TRUE(eventually([&] {
    auto r = latest_listen();
    return r.status && std::holds_alternative<api::direction_status::Unavailable>(*r.status);
  }));
  // Retrying again for the same generation: still unavailable, tick after tick.
  ASSERT_TRUE(eventually([&] {
    return log->emit(loop_status(api::direction_status::Retrying{2, 5}));
  }));
  const auto ticks = f.window->read([](const FakeWindow& w) { return w.ticks.size(); });
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.ticks.size(); }) >= ticks + 3;
  }));
  auto r = latest_listen();
  ASSERT_TRUE(r.status);
  EXPECT_TRUE(std::holds_alternative<api::direction_status::Unavailable>(*r.status));
  EXPECT_TRUE(f.shut_down());
}

TEST(EngineLoopTest, OnlyAnUnavailableReasonMarksTheDirectionUnavailable) {
  struct Case {
    const char* name;
    Direction direction;
    const char* text;
    providers::FailureReason reason;
    bool unavailable;
  };
  const Case cases[] = {
      {"speak given up",
       Direction::Speak,
       "我说：gone",
       providers::FailureReason::speak_unavailable,
       true},
      {"listen given up",
       Direction::Listen,
       "我听：gone",
       providers::FailureReason::listen_unavailable,
       true},
      {"connection lost",
       Direction::Speak,
       "我说：翻译服务连接已中断",
       providers::FailureReason::connection_lost,
       false},
      {"a text that only looks like it",
       Direction::Speak,
       "我说：RTC_SPEAK_UNAVAILABLE",
       providers::FailureReason::unclassified,
       false},
      {"listen's words, no reason",
       Direction::Listen,
       "我听：RTC_LISTEN_UNAVAILABLE",
       providers::FailureReason::unclassified,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    f.start();
    f.commands().set_meeting_directions(true, true);
    f.starter->expect({hanging_connect()});
    f.starter->expect({hanging_connect()});
    const auto speak_g = f.start_direction(Direction::Speak);
    const auto listen_g = f.start_direction(Direction::Listen);
    ASSERT_TRUE(eventually([&] { return f.starter->starts == 2; }));
    const auto g = c.direction == Direction::Speak ? speak_g : listen_g;
    ASSERT_EQ(f.ports->ended.try_send({g, c.text, c.direction, true, c.reason}),
              async::chan::SendStatus::sent);
    ASSERT_TRUE(eventually([&] {
      return f.window->read([](const FakeWindow& w) { return w.partial_stops.size(); }) == 1;
    }));
    const auto stop = f.window->read([](const FakeWindow& w) { return w.partial_stops[0]; });
    EXPECT_EQ(stop.unavailable, c.unavailable);
    EXPECT_EQ(stop.reason, c.reason) << "the reason reaches the window unchanged";
    EXPECT_EQ(stop.text, c.text);
    EXPECT_EQ(stop.direction, c.direction);
    const auto i = index_of(c.direction);
    if (c.unavailable) {
      ASSERT_TRUE(eventually([&] {
        return f.window->read([&](const FakeWindow& w) {
          if (w.ticks.empty()) return false;
          const auto& record = w.ticks.back()[i];
          return record.generation == g + 1 && record.status &&
                 std::holds_alternative<api::direction_status::Unavailable>(*record.status);
        });
      }));
    } else {
      const auto ticks = f.window->read([](const FakeWindow& w) { return w.ticks.size(); });
      ASSERT_TRUE(eventually([&] {
        return f.window->read([](const FakeWindow& w) { return w.ticks.size(); }) >= ticks + 2;
      }));
      const auto record = f.window->read([&](const FakeWindow& w) { return w.ticks.back()[i]; });
      EXPECT_FALSE(record.status) << "no unavailable mark without the reason";
    }
    EXPECT_TRUE(f.shut_down());
  }
}

// A managed run's session: the run heals its own channels, the engine never reconnects it.
class HealingItself final : public providers::ForwardingProvider {
 public:
  using providers::ForwardingProvider::ForwardingProvider;
  bool restores_by_reconnecting() const override { return false; }
};

// The provider of a direction wrapped as a managed run's.
std::unique_ptr<providers::TranslationProvider> healing_itself(
    std::unique_ptr<providers::TranslationProvider> provider) {
  return std::make_unique<HealingItself>(std::move(provider));
}

// A managed run's failure reaches the window with its reason: the service giving up the speak
// direction ends speak alone and marks it unavailable; the same words without that reason end
// the whole translation.
TEST(EngineLoopTest, AProvidersFailureReasonReachesTheWindow) {
  struct Case {
    const char* name;
    providers::FailureReason reason;
    bool partial;
    bool unavailable;
  };
  const Case cases[] = {
      {"given up", providers::FailureReason::speak_unavailable, true, true},
      {"connection lost", providers::FailureReason::connection_lost, true, false},
      {"only the words", providers::FailureReason::unclassified, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    f.start();
    f.commands().set_meeting_directions(true, true);
    auto speak = f.starter->expect({}, no_direction_status, healing_itself);
    auto listen = f.starter->expect({}, no_direction_status, healing_itself);
    (void)f.start_direction(Direction::Speak);
    (void)f.start_direction(Direction::Listen);
    ASSERT_TRUE(eventually([&] { return EngineFixture::connected(speak); }));
    ASSERT_TRUE(eventually([&] { return EngineFixture::connected(listen); }));
    // Both have started: a failure that ends the meeting does so at once.
    ASSERT_TRUE(eventually(
        [&] { return f.window->read([](const FakeWindow& w) { return w.started.size(); }) == 2; }));
    ASSERT_TRUE(eventually([&] {
      return speak->emit({providers::ProviderEvent::Failed{"RTC_SPEAK_UNAVAILABLE", c.reason}});
    }));
    ASSERT_TRUE(eventually([&] {
      return f.window->read([](const FakeWindow& w) {
        return w.partial_stops.size() + w.full_stops.size();
      }) == 1;
    }));
    const auto stops = f.window->read(
        [](const FakeWindow& w) { return std::make_pair(w.partial_stops, w.full_stops); });
    const auto& stop = c.partial ? stops.first : stops.second;
    ASSERT_EQ(stop.size(), 1U);
    EXPECT_EQ(stop[0].reason, c.reason);
    EXPECT_EQ(stop[0].unavailable, c.unavailable);
    EXPECT_EQ(stop[0].text, "speak: RTC_SPEAK_UNAVAILABLE");
    EXPECT_TRUE(f.shut_down());
  }
}

// The service ending its managed run (the balance ran out) stops every direction, and the
// window reads that failure as the run's, whichever direction reported it and whether one or
// both ran; a personal session's own failure stays behind the direction it is about.
TEST(EngineLoopTest, AFailureThatEndsTheManagedRunIsTheRuns) {
  using texts::Notice;
  using texts::NoticeKind;
  struct Case {
    const char* name;
    bool personal;
    bool both;
    Direction reporting;
    Notice want;
  };
  const Notice balance(NoticeKind::insufficient_balance_retry);
  const Case cases[] = {
      {"managed, both ways, speak first", false, true, Direction::Speak, balance},
      {"managed, both ways, listen first", false, true, Direction::Listen, balance},
      {"managed, speak alone", false, false, Direction::Speak, balance},
      {"personal, both ways",
       true,
       true,
       Direction::Speak,
       Notice(NoticeKind::speaking_failure, {balance})},
      {"personal, listen alone",
       true,
       false,
       Direction::Listen,
       Notice(NoticeKind::listening_failure, {balance})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    f.start();
    f.commands().set_meeting_directions(c.both || c.reporting == Direction::Speak,
                                        c.both || c.reporting == Direction::Listen);
    std::vector<Direction> running;
    if (c.both) {
      running = {Direction::Speak, Direction::Listen};
    } else {
      running = {c.reporting};
    }
    std::vector<std::shared_ptr<ProviderLog>> logs;
    for (const Direction d : running) {
      logs.push_back(f.starter->expect({}, no_direction_status, healing_itself, c.personal));
      (void)f.start_direction(d);
      ASSERT_TRUE(eventually([&] { return EngineFixture::connected(logs.back()); }));
    }
    // Every direction has started: a failure that ends the meeting does so at once.
    ASSERT_TRUE(eventually([&] {
      return f.window->read([](const FakeWindow& w) { return w.started.size(); }) == running.size();
    }));
    auto& reporting = logs[c.both && c.reporting == Direction::Listen ? 1 : 0];
    ASSERT_TRUE(eventually([&] {
      return reporting->emit(
          {providers::ProviderEvent::Failed{"", {}, {}, "INSUFFICIENT_BALANCE"}});
    }));
    ASSERT_TRUE(eventually([&] {
      return f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }) == 1;
    }));
    const auto stop = f.window->read([](const FakeWindow& w) { return w.full_stops[0]; });
    EXPECT_EQ(stop.notice, c.want) << texts::log_text(stop.notice);
    EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.partial_stops.size(); }), 0U);
    EXPECT_TRUE(f.shut_down());
  }
}

// The service ending its managed run ends both directions at once, and each reports the run's
// failure: when both reports wait for the loop together, the meeting's end says that failure
// once, not the same line twice.
TEST(EngineLoopTest, AManagedRunsFailureReportedByBothDirectionsIsSaidOnce) {
  using texts::Notice;
  using texts::NoticeKind;
  EngineFixture f;
  LoopHold loop(f);
  f.start();
  f.commands().set_meeting_directions(true, true);
  auto speak = f.starter->expect({}, no_direction_status, healing_itself);
  auto listen = f.starter->expect({}, no_direction_status, healing_itself);
  const auto speak_generation = f.start_direction(Direction::Speak);
  const auto listen_generation = f.start_direction(Direction::Listen);
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(speak); }));
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(listen); }));
  ASSERT_TRUE(eventually(
      [&] { return f.window->read([](const FakeWindow& w) { return w.started.size(); }) == 2; }));
  // The loop is held on a caption while both directions report the run's end, as each
  // direction's task reports a managed run's failure.
  ASSERT_TRUE(loop.hold(listen_generation));
  const Notice balance(NoticeKind::insufficient_balance_retry);
  for (const auto& [d, generation] : {std::pair{Direction::Speak, speak_generation},
                                      std::pair{Direction::Listen, listen_generation}}) {
    DirectionEnded report{
        generation, std::string(d == Direction::Speak ? kSpeakPrefix : kListenPrefix), d, false};
    report.text += "INSUFFICIENT_BALANCE";
    report.notice = balance;
    report.run_failure = true;
    ASSERT_EQ(f.ports->ended.try_send(std::move(report)), async::chan::SendStatus::sent);
  }
  loop.release();
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }) == 1;
  }));
  const auto stop = f.window->read([](const FakeWindow& w) { return w.full_stops[0]; });
  EXPECT_EQ(stop.notice, balance) << texts::log_text(stop.notice);
  EXPECT_TRUE(f.shut_down());
}

// A meeting whose two directions both fail, one after the other (the network gone at the start,
// the provider refusing both), ends saying both failures, speak's first, whichever came first.
// A refusal that ends the meeting while the other direction is still on its way waits for that
// start's outcome: a start that then succeeds ends the meeting with the refusal alone. A direction
// started again in the meeting after its failure has that failure behind it.
TEST(EngineLoopTest, AMeetingWhoseDirectionsBothFailedSaysBoth) {
  using texts::Notice;
  using texts::NoticeKind;
  const auto unreachable = providers::EngineError::network("connect refused");
  const auto refused = providers::EngineError::protocol("key refused")
                           .with_notice(Notice(NoticeKind::session_limit));
  const auto speaking = [](const providers::EngineError& e) {
    return Notice(NoticeKind::speaking_failure, {providers::failure_notice(e)});
  };
  const auto listening = [](const providers::EngineError& e) {
    return Notice(NoticeKind::listening_failure, {providers::failure_notice(e)});
  };
  const providers::SetupResult connects = engine::test::format_16k_100ms();
  struct Case {
    const char* name;
    Direction first;
    providers::EngineError first_failure;
    bool first_started_again;
    providers::SetupResult second;
    Notice want;
  };
  const Case cases[] = {
      {"network gone, speak first",
       Direction::Speak,
       unreachable,
       false,
       std::unexpected(unreachable),
       texts::notice_lines({speaking(unreachable), listening(unreachable)})},
      {"network gone, listen first",
       Direction::Listen,
       unreachable,
       false,
       std::unexpected(unreachable),
       texts::notice_lines({speaking(unreachable), listening(unreachable)})},
      {"both refused, speak first",
       Direction::Speak,
       refused,
       false,
       std::unexpected(refused),
       texts::notice_lines({speaking(refused), listening(refused)})},
      {"both refused, listen first",
       Direction::Listen,
       refused,
       false,
       std::unexpected(refused),
       texts::notice_lines({speaking(refused), listening(refused)})},
      {"lost, then the other refused",
       Direction::Speak,
       unreachable,
       false,
       std::unexpected(refused),
       texts::notice_lines({speaking(unreachable), listening(refused)})},
      {"refused, and the other connects",
       Direction::Speak,
       refused,
       false,
       connects,
       speaking(refused)},
      {"lost and started again before the other's refusal",
       Direction::Speak,
       unreachable,
       true,
       std::unexpected(refused),
       listening(refused)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    // The other's outcome comes long before the meeting would stop waiting for it.
    auto timings = test_timings();
    timings.owed_end_wait = std::chrono::hours(1);
    f.start(timings);
    f.commands().set_meeting_directions(true, true);
    const auto held = [] {
      return std::make_shared<async::watch::Sender<bool>>(
          std::move(async::watch::channel(false).first));
    };
    const auto first_release = held();
    const auto second_release = held();
    // The starter takes its scripts in the order of the starts: speak's, then listen's.
    const auto script = [&](Direction d) {
      return d == c.first ? SetupScript{std::unexpected(c.first_failure), first_release, {}}
                          : SetupScript{c.second, second_release, {}};
    };
    f.starter->expect({script(Direction::Speak)});
    f.starter->expect({script(Direction::Listen)});
    (void)f.start_direction(Direction::Speak);
    (void)f.start_direction(Direction::Listen);
    ASSERT_TRUE(eventually([&] { return f.starter->starts == 2; }));
    first_release->send(true);
    ASSERT_TRUE(eventually([&] {
      return f.window->read([](const FakeWindow& w) { return w.partial_stops.size(); }) == 1;
    }));
    EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.partial_stops[0].direction; }),
              c.first);
    if (c.first_started_again) {
      f.starter->expect({});
      const auto again = f.start_direction(c.first);
      ASSERT_TRUE(eventually([&] {
        return f.window->read([&](const FakeWindow& w) {
          return std::ranges::count(w.started, std::pair{c.first, again}) == 1;
        });
      }));
    }
    EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }), 0U)
        << "the meeting goes on while the other direction starts";
    second_release->send(true);
    ASSERT_TRUE(eventually([&] {
      return f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }) == 1;
    }));
    const auto stop = f.window->read([](const FakeWindow& w) { return w.full_stops[0]; });
    EXPECT_EQ(stop.notice, c.want) << texts::log_text(stop.notice);
    EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.partial_stops.size(); }), 1U);
    EXPECT_TRUE(f.shut_down());
  }
}

// A refusal that ends the meeting waits for the other direction's start only so long: a start
// that hangs on its provider does not keep "Connecting" beside a failure for minutes. The meeting
// ends with the refusal alone, and the late start changes nothing.
TEST(EngineLoopTest, AMeetingEndsOnARefusalThoughTheOtherStartHangs) {
  using texts::Notice;
  using texts::NoticeKind;
  EngineFixture f;
  auto timings = test_timings();
  timings.owed_end_wait = std::chrono::milliseconds(300);
  f.start(timings);
  f.commands().set_meeting_directions(true, true);
  const auto refused = providers::EngineError::protocol("key refused")
                           .with_notice(Notice(NoticeKind::session_limit));
  // The refusal is held until both starts are in: a meeting that ended before the other
  // direction's Start was even sent is not the case here.
  const auto refusal = held_connect(std::unexpected(refused));
  const auto hanging = hanging_connect();
  f.starter->expect({refusal});
  f.starter->expect({hanging});
  (void)f.start_direction(Direction::Speak);
  (void)f.start_direction(Direction::Listen);
  ASSERT_TRUE(eventually([&] { return f.starter->starts == 2; }));
  refusal.release->send(true);
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }) == 1;
  }));
  const auto stop = f.window->read([](const FakeWindow& w) { return w.full_stops[0]; });
  EXPECT_EQ(stop.notice, Notice(NoticeKind::speaking_failure, {providers::failure_notice(refused)}))
      << texts::log_text(stop.notice);
  // The start that hung reaches its provider after the meeting ended: nothing is said of it.
  hanging.release->send(true);
  EXPECT_TRUE(f.shut_down());
  f.window->read([](const FakeWindow& w) {
    EXPECT_EQ(w.full_stops.size(), 1U);
    std::string started;
    for (const auto& [direction, generation] : w.started) {
      started += " " + std::to_string(index_of(direction)) + "@" + std::to_string(generation);
    }
    for (const auto& stop : w.full_stops) {
      started += "; stopped at " + std::to_string(stop.generations[0]) + "," +
                 std::to_string(stop.generations[1]);
    }
    EXPECT_TRUE(w.started.empty()) << "started:" << started;
  });
}

// The managed service refusing its run ends both of its directions at the service: the meeting
// ends at once with the run's refusal, not waiting for the other direction's start.
TEST(EngineLoopTest, AManagedRunsRefusalEndsTheMeetingAtOnce) {
  EngineFixture f;
  f.start();
  f.commands().set_meeting_directions(true, true);
  const auto refused = providers::EngineError::protocol("key refused")
                           .with_notice(texts::Notice(texts::NoticeKind::session_limit));
  // Held until both starts are in, so that the other start is on its way when the run refuses.
  const auto refusal = held_connect(std::unexpected(refused));
  f.starter->expect({refusal}, no_direction_status, {}, false);
  f.starter->expect({hanging_connect()}, no_direction_status, {}, false);
  (void)f.start_direction(Direction::Listen);
  (void)f.start_direction(Direction::Speak);
  ASSERT_TRUE(eventually([&] { return f.starter->starts == 2; }));
  refusal.release->send(true);
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }) == 1;
  }));
  const auto stop = f.window->read([](const FakeWindow& w) { return w.full_stops[0]; });
  EXPECT_EQ(stop.notice, providers::failure_notice(refused)) << texts::log_text(stop.notice);
  EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.partial_stops.size(); }), 0U);
  EXPECT_TRUE(f.shut_down());
}

// Queues `ends` while the loop is held in the window's hand, showing a caption of listen's
// generation `listen_g`, so that the loop meets them one after the other without a turn between.
// Whether the meeting then ended once.
bool ends_meet_the_loop_together(EngineFixture& f, std::uint64_t listen_g,
                                 std::vector<DirectionEnded> ends) {
  f.window->on_shown([&f, ends] {
    for (const auto& end : ends) {
      EXPECT_EQ(f.ports->ended.try_send(end), async::chan::SendStatus::sent);
    }
  });
  EXPECT_EQ(f.ports->captions.try_send(
                {listen_g,
                 Direction::Listen,
                 {Direction::Listen, "words", false, provider_wire::CaptionKind::completed},
                 std::nullopt}),
            async::chan::SendStatus::sent);
  return eventually(
      [&] { return f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }) == 1; });
}

// Both directions failing at the same moment reach the loop together, the second report already
// waiting when the first ends the meeting: the end still says both.
TEST(EngineLoopTest, TwoFailuresThatCameTogetherAreBothSaid) {
  using texts::Notice;
  using texts::NoticeKind;
  EngineFixture f;
  f.start();
  const Notice speak(NoticeKind::speaking_failure, {Notice(NoticeKind::session_limit)});
  const Notice listen(NoticeKind::listening_failure, {Notice(NoticeKind::session_limit)});
  std::vector<DirectionEnded> ends;
  for (const Direction d : kDirections) {
    ends.push_back({0,
                    "gone",
                    d,
                    true,
                    providers::FailureReason::connection_lost,
                    d == Direction::Speak ? speak : listen});
  }
  ASSERT_TRUE(ends_meet_the_loop_together(f, 0, std::move(ends)));
  const auto stop = f.window->read([](const FakeWindow& w) { return w.full_stops[0]; });
  EXPECT_EQ(stop.notice, texts::notice_lines({speak, listen})) << texts::log_text(stop.notice);
  EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.partial_stops.size(); }), 0U);
  EXPECT_TRUE(f.shut_down());
}

// Both running directions give up their lost connections together: the second end ends the
// meeting, saying both, however soon after the first it comes; before the idle task that took the
// first direction's place had run, it was taken for the end of one direction more, and the window
// was left translating with neither direction running.
TEST(EngineLoopTest, TwoRunningDirectionsThatGiveUpTogetherEndTheMeetingOnce) {
  using texts::Notice;
  using texts::NoticeKind;
  EngineFixture f;
  f.start();
  f.commands().set_meeting_directions(true, true);
  auto speak_log = f.starter->expect({});
  auto listen_log = f.starter->expect({});
  const std::array<std::uint64_t, 2> g{f.start_direction(Direction::Speak),
                                       f.start_direction(Direction::Listen)};
  ASSERT_TRUE(eventually(
      [&] { return EngineFixture::connected(speak_log) && EngineFixture::connected(listen_log); }));
  const Notice lost(NoticeKind::translation_connection_lost);
  const Notice speak(NoticeKind::speaking_failure, {lost});
  const Notice listen(NoticeKind::listening_failure, {lost});
  std::vector<DirectionEnded> ends;
  for (const Direction d : {Direction::Listen, Direction::Speak}) {
    ends.push_back({g[index_of(d)],
                    "翻译服务连接已中断",
                    d,
                    true,
                    providers::FailureReason::connection_lost,
                    d == Direction::Speak ? speak : listen});
  }
  ASSERT_TRUE(ends_meet_the_loop_together(f, g[1], std::move(ends)));
  const auto stop = f.window->read([](const FakeWindow& w) { return w.full_stops[0]; });
  EXPECT_EQ(stop.notice, texts::notice_lines({speak, listen})) << texts::log_text(stop.notice);
  EXPECT_LE(f.window->read([](const FakeWindow& w) { return w.partial_stops.size(); }), 1U);
  EXPECT_TRUE(f.shut_down());
}

// A direction that gives up its lost connection while the other reconnects to the same gone
// network is not told as "the other remains active" before the other's fate is known: the
// other's end a moment later ends the meeting with both failures and nothing said before it; the
// other back tells the direction's end alone; the other reconnecting on past the owed-end bound
// tells it then.
TEST(EngineLoopTest, ADirectionEndedWhileTheOtherReconnectsWaitsForTheOthersFate) {
  using texts::Notice;
  using texts::NoticeKind;
  enum class Then { other_ends, other_back, other_reconnects_on };
  struct Case {
    const char* name;
    Then then;
    std::size_t partial_stops;
    std::size_t full_stops;
  };
  const Case cases[] = {
      {"the other gives up too", Then::other_ends, 0, 1},
      {"the other comes back", Then::other_back, 1, 0},
      {"the other reconnects past the bound", Then::other_reconnects_on, 1, 0},
  };
  const Notice lost(NoticeKind::translation_connection_lost);
  const Notice speak(NoticeKind::speaking_failure, {lost});
  const Notice listen(NoticeKind::listening_failure, {lost});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    auto timings = test_timings();
    timings.owed_end_wait = c.then == Then::other_reconnects_on ? std::chrono::milliseconds(300)
                                                                : std::chrono::hours(1);
    f.start(timings);
    f.commands().set_meeting_directions(true, true);
    auto speak_log = f.starter->expect({}, loop_status_of);
    auto listen_log = f.starter->expect({}, loop_status_of);
    const auto speak_g = f.start_direction(Direction::Speak);
    const auto listen_g = f.start_direction(Direction::Listen);
    ASSERT_TRUE(eventually([&] {
      return EngineFixture::connected(speak_log) && EngineFixture::connected(listen_log);
    }));
    ASSERT_TRUE(listen_log->emit(loop_status(api::direction_status::Retrying{1, 5})));
    ASSERT_TRUE(eventually([&] {
      return f.window->read([](const FakeWindow& w) {
        if (w.ticks.empty()) return false;
        const auto& r = w.ticks.back()[1];
        return r.status && std::holds_alternative<api::direction_status::Retrying>(*r.status);
      });
    }));
    // d gives up its connection, the budget spent.
    const auto gives_up = [&](Direction d, std::uint64_t g, const Notice& notice) {
      return f.ports->ended.try_send(
          {g, "翻译服务连接已中断", d, true, providers::FailureReason::connection_lost, notice});
    };
    ASSERT_EQ(gives_up(Direction::Speak, speak_g, speak), async::chan::SendStatus::sent);
    ASSERT_TRUE(eventually([&] { return f.counter(Direction::Speak) == speak_g + 1; }));
    // A few of the loop's ticks: nothing is told while the other reconnects.
    const auto ticks = f.window->read([](const FakeWindow& w) { return w.ticks.size(); });
    ASSERT_TRUE(eventually([&] {
      return f.window->read([](const FakeWindow& w) { return w.ticks.size(); }) >= ticks + 2;
    }));
    if (c.then != Then::other_reconnects_on) {
      EXPECT_EQ(f.window->read([](const FakeWindow& w) { return w.partial_stops.size(); }), 0U);
    }
    switch (c.then) {
      case Then::other_ends:
        ASSERT_EQ(gives_up(Direction::Listen, listen_g, listen), async::chan::SendStatus::sent);
        break;
      case Then::other_back:
        ASSERT_TRUE(listen_log->emit(loop_status(api::direction_status::Recovered{})));
        break;
      case Then::other_reconnects_on:
        break;
    }
    ASSERT_TRUE(eventually([&] {
      return f.window->read([](const FakeWindow& w) {
        return w.partial_stops.size() + w.full_stops.size();
      }) == 1;
    }));
    const auto [partials, fulls] = f.window->read(
        [](const FakeWindow& w) { return std::make_pair(w.partial_stops, w.full_stops); });
    EXPECT_EQ(partials.size(), c.partial_stops);
    EXPECT_EQ(fulls.size(), c.full_stops);
    if (!fulls.empty()) {
      EXPECT_EQ(fulls[0].notice, texts::notice_lines({speak, listen}))
          << texts::log_text(fulls[0].notice);
    }
    if (!partials.empty()) {
      EXPECT_EQ(partials[0].direction, Direction::Speak);
      EXPECT_EQ(partials[0].notice, speak) << texts::log_text(partials[0].notice);
    }
    EXPECT_EQ(f.counter(Direction::Listen), c.then == Then::other_ends ? listen_g + 1 : listen_g);
    EXPECT_TRUE(f.shut_down());
  }
}

// How a running direction ended reaches its attempt's client events only when nobody asked it
// to stop: an end without a failure as an unexpected disconnect, a failure as itself.
TEST(EngineLoopTest, AnEndThatWasNotAskedForIsRecordedForTheAttempt) {
  struct Events : ReadyEventRecorder {
    std::mutex mutex;
    std::vector<std::string> seen;
    void note(std::string what) {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(what));
    }
    void translation_ready(Direction) override {}
    void unexpected_disconnect(Direction d) override {
      note(std::string("disconnect ") + (d == Direction::Speak ? "speak" : "listen"));
    }
    void direction_failed(const providers::EngineError& e, Direction d) override {
      note(std::string("failed ") + (d == Direction::Speak ? "speak " : "listen ") + e.text());
    }
  };
  enum class End { closed, failed, stopped };
  struct Case {
    const char* name;
    Direction direction;
    End end;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"the provider closed", Direction::Listen, End::closed, {"disconnect listen"}},
      {"a failure", Direction::Speak, End::failed, {"failed speak RTC_JOIN_TIMEOUT: late"}},
      {"a stop of the user", Direction::Speak, End::stopped, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    auto events = std::make_shared<Events>();
    f.starter->client_events = events;
    f.start();
    auto log = f.starter->expect();
    (void)f.start_direction(c.direction);
    ASSERT_TRUE(eventually([&] { return EngineFixture::connected(log); }));
    switch (c.end) {
      case End::closed:
        ASSERT_TRUE(eventually([&] { return log->emit({providers::ProviderEvent::Closed{}}); }));
        break;
      case End::failed:
        ASSERT_TRUE(eventually([&] {
          return log->emit({providers::ProviderEvent::Failed{"RTC_JOIN_TIMEOUT: late", {}}});
        }));
        break;
      case End::stopped:
        (void)send_next(f.commands(), StopCommand{c.direction});
        break;
    }
    if (c.end != End::stopped) {
      ASSERT_TRUE(eventually([&] {
        return f.window->read([](const FakeWindow& w) { return w.full_stops.size(); }) == 1;
      }));
    }
    EXPECT_TRUE(f.shut_down());
    std::lock_guard lock(events->mutex);
    EXPECT_EQ(events->seen, c.want);
  }
}

TEST(EngineLoopTest, StopCommandsTakeEffectOnlyWhileCurrent) {
  EngineFixture f;
  f.start();
  auto log = f.starter->expect();
  const auto g = f.start_direction(Direction::Speak);
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(log); }));
  // Two stops back to back: the generation watch ends the session at once; the first envelope
  // arrives overtaken and only the second is carried out.
  (void)send_next(f.commands(), StopCommand{Direction::Speak});
  (void)send_next(f.commands(), StopCommand{Direction::Speak});
  EXPECT_EQ(f.counter(Direction::Speak), g + 2);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(log->mutex);
    return log->stop_requests > 0;
  }));
  // A stopped session reports no end: no stop notice reaches the window.
  EXPECT_TRUE(f.shut_down());
  EXPECT_EQ(f.window->read(
                [](const FakeWindow& w) { return w.partial_stops.size() + w.full_stops.size(); }),
            0U);
}

TEST(EngineLoopTest, TheStopWatchALaunchReturnsTurnsTrueWhenTheSessionIsEnded) {
  EngineFixture f;
  f.start();
  auto log = f.starter->expect();
  (void)f.start_direction(Direction::Listen);
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(log); }));
  // The session may connect before its launch has returned the watch.
  ASSERT_TRUE(eventually([&] { return f.starter->stop_watch(0).has_value(); }));
  auto stop = f.starter->stop_watch(0);
  EXPECT_FALSE(stop->borrow());
  (void)send_next(f.commands(), StopCommand{Direction::Listen});
  EXPECT_TRUE(eventually([&] { return stop->borrow(); }));
  EXPECT_TRUE(f.shut_down());
}

TEST_P(EngineLoopOnBothRuntimes, RetiredSessionIgnoringItsStopIsAbortedAndStillBilled) {
  EngineFixture f;
  f.two_workers = GetParam();
  auto timings = test_timings();
  // The session waits this long for its provider's final usage and watches no stop meanwhile.
  timings.drive.final_usage_wait = std::chrono::seconds(120);
  timings.retire_limit = std::chrono::milliseconds(200);
  f.start(timings);
  const auto id = f.begin_archive_session();
  auto log = f.starter->expect();
  (void)f.start_direction(Direction::Speak);
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(log); }));
  ASSERT_TRUE(log->emit(usage_event(42)));
  ASSERT_TRUE(f.drive_took_events_before(log, 1));
  (void)send_next(f.commands(), StopCommand{Direction::Speak});
  // One refresh for the caption that named the meeting, one for the bill.
  ASSERT_TRUE(eventually([&] {
    return f.window->read([](const FakeWindow& w) { return w.history_refreshes; }) == 2;
  }));
  auto archive = app::lock_shared_history(f.history);
  const auto& bills = archive->find(id)->bills;
  ASSERT_EQ(bills.size(), 1U);
  EXPECT_EQ(bills[0].tokens->total_tokens, 42.0);
  EXPECT_EQ(bills[0].failure,
            provider_wire::BillFailure::of(provider_wire::BillReason::session_interrupted));
}

TEST(EngineLoopTest, ShutdownDoesNotWaitForSessionsThatNeverConnected) {
  EngineFixture f;
  auto timings = test_timings();
  timings.shutdown_limit = std::chrono::seconds(120);
  f.start(timings);
  (void)f.begin_archive_session();
  // Stopped before its provider answered: it bills nothing, so no report will ever come.
  f.starter->expect({hanging_connect()});
  (void)f.start_direction(Direction::Speak);
  ASSERT_TRUE(eventually([&] { return f.starter->starts == 1; }));
  EXPECT_TRUE(f.shut_down());
  auto archive = app::lock_shared_history(f.history);
  EXPECT_TRUE(archive->find(*archive->current())->bills.empty());
}

TEST_P(EngineLoopOnBothRuntimes, ShutdownAbortsSessionsAfterItsLimitAndStoresTheirBills) {
  EngineFixture f;
  f.two_workers = GetParam();
  auto timings = test_timings();
  timings.drive.final_usage_wait = std::chrono::seconds(120);
  timings.shutdown_tasks_limit = std::chrono::milliseconds(200);
  // Waiting this long for outstanding reports would fail the test: the aborted session's bill
  // must arrive at once.
  timings.shutdown_limit = std::chrono::seconds(120);
  f.start(timings);
  const auto id = f.begin_archive_session();
  f.commands().set_meeting_directions(true, true);
  auto speak = f.starter->expect();
  auto listen = f.starter->expect();
  (void)f.start_direction(Direction::Speak);
  (void)f.start_direction(Direction::Listen);
  ASSERT_TRUE(eventually(
      [&] { return EngineFixture::connected(speak) && EngineFixture::connected(listen); }));
  ASSERT_TRUE(speak->emit(usage_event(7)));
  ASSERT_TRUE(listen->emit(usage_event(8)));
  ASSERT_TRUE(f.drive_took_events_before(speak, 1));
  ASSERT_TRUE(f.drive_took_events_before(listen, 2));
  ASSERT_TRUE(f.shut_down());
  auto archive = app::lock_shared_history(f.history);
  const auto& bills = archive->find(id)->bills;
  ASSERT_EQ(bills.size(), 2U);
  double total = 0;
  for (const auto& bill : bills) total += *bill.tokens->total_tokens;
  EXPECT_EQ(total, 15.0);
}

INSTANTIATE_TEST_SUITE_P(Runtimes, EngineLoopOnBothRuntimes, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "TwoWorkers" : "EngineThread");
                         });

// While the disk takes no write at all, the captions reach the window as the provider sends
// them (one that waited for its save would wait until the hold's bound), and every one of them
// reaches the archive's file once the disk takes writes again.
TEST(EngineLoopTest, OnADiskThatTakesNothingCaptionsKeepFlowingAndAllOfThemReachTheArchive) {
  constexpr int kCaptions = 4;
  // Beyond every wait of the test for a caption: a caption that waited for the disk fails its
  // own wait first.
  constexpr auto kHoldBound = 2 * kGenerous;
  // The disk outlives the archive and its writer.
  velsor::test::SlowFileSystem disk(std::chrono::milliseconds(0));
  EngineFixture f;
  auto writer = app::ArchiveWriter::start(disk);
  ASSERT_TRUE(writer.has_value());
  ManualClock clock;
  {
    app::SessionArchive::Deps deps;
    deps.fs = &disk;
    deps.clock = &clock;
    deps.writer = *writer;
    auto archive = app::SessionArchive::open(f.dir / "sessions", deps);
    ASSERT_TRUE(archive.has_value());
    f.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*archive));
  }
  f.start();
  disk.hold_at_most(kHoldBound);
  const auto id = f.begin_archive_session();
  auto provider = f.starter->expect();
  (void)f.start_direction(Direction::Speak);
  ASSERT_TRUE(eventually([&] { return EngineFixture::connected(provider); }));
  for (int i = 0; i < kCaptions; ++i) {
    // Each caption is due to be saved.
    clock.advance(app::SessionArchive::kCaptionSaveInterval);
    const auto text = "caption " + std::to_string(i);
    ASSERT_TRUE(eventually([&] { return provider->emit(caption_event(text, false)); }));
    ASSERT_TRUE(eventually([&] { return f.transcript->size() == std::size_t(i + 1); })) << text;
  }
  disk.release();
  EXPECT_FALSE(disk.outlasted()) << "a caption waited for the disk";
  ASSERT_TRUE(eventually([&] { return provider->emit({providers::ProviderEvent::Closed{}}); }));
  ASSERT_TRUE(eventually([&] { return !app::lock_shared_history(f.history)->current(); }));
  ASSERT_TRUE((*writer)->finish(velsor::test::kGenerous));
  const auto stored = app::decode_session(f.session_file(id));
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->captions.size(), std::size_t(kCaptions));
  for (int i = 0; i < kCaptions; ++i) {
    EXPECT_EQ(stored->captions[i].original, "caption " + std::to_string(i));
  }
  EXPECT_TRUE(f.shut_down());
}

}  // namespace
}  // namespace velsor::engine_loop
