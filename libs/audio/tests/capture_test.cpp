// Capture queue, sink, accumulator, worker and chunk hand-over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <numeric>
#include <thread>

#include "live_threads.hpp"
#include "velsor/audio/capture.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::audio {
namespace {

using test::wait_until;

std::vector<float> ramp(std::size_t n, float from = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

struct PoppedSlot {
  std::optional<std::uint64_t> start_frame;
  std::uint64_t count;
  std::uint64_t sequence;
  float first;
  float last;
  float tail;  // the sample right after the valid ones (0 when the slot is full)
};

std::vector<PoppedSlot> drain(CaptureReader& reader) {
  std::vector<PoppedSlot> out;
  while (reader.pop([&](const CaptureSlot& s) {
    out.push_back({s.start_frame,
                   s.count,
                   s.sequence,
                   s.samples[0],
                   s.samples[s.count - 1],
                   s.count < kCaptureSlotSamples ? s.samples[s.count] : 0.0f});
  })) {}
  return out;
}

TEST(CaptureQueue, RefusesBadFormats) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t slots;
    bool ok;
  };
  for (const Case& c : {Case{0, 48000, 32, false},
                        Case{1025, 48000, 32, false},
                        Case{2, 0, 32, false},
                        Case{2, 48000, 0, false},
                        Case{1024, 1, 32, true},
                        Case{1, 48000, 1, true}}) {
    auto ends = CaptureQueue::create(c.channels, c.rate, c.slots);
    EXPECT_EQ(ends.has_value(), c.ok) << c.channels << " " << c.rate << " " << c.slots;
    if (!ends) {
      EXPECT_EQ(ends.error(), "invalid capture format or capacity");
    }
  }
}

TEST(CaptureSink, CutsBuffersIntoWholeFrameSlots) {
  struct Case {
    std::uint16_t channels;
    std::size_t samples;
    std::vector<std::uint64_t> counts;
  };
  const Case cases[] = {
      {2, 2048, {1024, 1024}},
      {3, 3069, {1023, 1023, 1023}},
      {6, 1026, {1020, 6}},
      {1024, 3072, {1024, 1024, 1024}},
      {1, 0, {}},
  };
  for (const Case& c : cases) {
    auto ends = CaptureQueue::create(c.channels, 48000, 32);
    ASSERT_TRUE(ends);
    const auto pushed = ends->sink.push(ramp(c.samples));
    EXPECT_EQ(pushed, c.samples / c.channels);
    auto slots = drain(ends->reader);
    ASSERT_EQ(slots.size(), c.counts.size()) << c.channels;
    std::uint64_t frame = 0;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(slots[i].count, c.counts[i]);
      EXPECT_EQ(slots[i].sequence, frame);
      EXPECT_EQ(slots[i].start_frame, frame);
      EXPECT_EQ(slots[i].first, static_cast<float>(offset));
      EXPECT_EQ(slots[i].tail, 0.0f);
      frame += c.counts[i] / c.channels;
      offset += c.counts[i];
    }
    EXPECT_EQ(ends->sink.stats()->accepted_frames.load(), c.samples / c.channels);
  }
}

TEST(CaptureSink, RaggedBufferIsDroppedAndPositionIsLostForGood) {
  auto ends = CaptureQueue::create(2, 48000, 32);
  ASSERT_TRUE(ends);
  EXPECT_EQ(ends->sink.push(ramp(5)), 0u);
  auto& stats = *ends->sink.stats();
  EXPECT_EQ(stats.dropped_frames.load(), 2u);
  EXPECT_EQ(stats.discontinuities.load(), 0u);
  EXPECT_EQ(ends->sink.push(ramp(4)), 2u);
  EXPECT_EQ(ends->sink.push(ramp(4)), 2u);
  auto slots = drain(ends->reader);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].sequence, 2u);
  EXPECT_EQ(slots[0].start_frame, std::nullopt);
  EXPECT_EQ(slots[1].sequence, 4u);
  EXPECT_EQ(slots[1].start_frame, std::nullopt);
}

TEST(CaptureSink, DiscontinuityShiftsTheSequence) {
  auto ends = CaptureQueue::create(1, 48000, 32);
  ASSERT_TRUE(ends);
  ends->sink.mark_discontinuity();
  ends->sink.push(ramp(10));
  auto slots = drain(ends->reader);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].sequence, 1u);
  EXPECT_EQ(slots[0].start_frame, std::nullopt);
  EXPECT_EQ(ends->sink.stats()->discontinuities.load(), 1u);
}

TEST(CaptureSink, FullQueueDropsWholePiecesAndKeepsCounting) {
  // Two slots of room: the first piece fits, the second does not; after a pop the third fits.
  auto ends = CaptureQueue::create(2, 48000, 2);
  ASSERT_TRUE(ends);
  ends->sink.push(ramp(1024));                         // fills one slot
  EXPECT_EQ(ends->sink.push(ramp(2048, 1024)), 512u);  // second slot taken, third piece dropped
  EXPECT_EQ(ends->sink.stats()->dropped_frames.load(), 512u);
  drain(ends->reader);
  EXPECT_EQ(ends->sink.push(ramp(2)), 1u);
  auto slots = drain(ends->reader);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].sequence, 1536u);     // not contiguous with the last queued slot (512..1023)
  EXPECT_EQ(slots[0].start_frame, 1536u);  // counted drops keep the position exact
  EXPECT_EQ(ends->sink.stats()->accepted_frames.load(), 1025u);
}

TEST(CaptureSink, StoppedSinkTakesNothingAndCountsNothing) {
  auto ends = CaptureQueue::create(2, 48000, 4);
  ASSERT_TRUE(ends);
  ends->sink.running()->store(false);
  EXPECT_EQ(ends->sink.push(ramp(4)), 0u);
  EXPECT_EQ(ends->sink.push(ramp(5)), 0u);
  const auto& stats = *ends->sink.stats();
  EXPECT_EQ(stats.accepted_frames.load() + stats.dropped_frames.load(), 0u);
  EXPECT_TRUE(drain(ends->reader).empty());
}

TEST(WakeSignal, KeepsOneTokenAndWakesASleeper) {
  detail::WakeSignal signal;
  EXPECT_FALSE(signal.wait_for(std::chrono::nanoseconds(0)));
  signal.release();
  signal.release();  // tokens do not add up
  EXPECT_TRUE(signal.wait_for(std::chrono::seconds(10)));
  EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(1)));

  // A release while the waiter sleeps wakes it long before its own bound.
  std::atomic<int> outcome{-1};
  std::thread waiter([&] { outcome = signal.wait_for(std::chrono::seconds(20)) ? 1 : 0; });
  ASSERT_TRUE(wait_until([&] { return signal.has_sleeper(); }));
  signal.release();
  const bool woke = wait_until([&] { return outcome.load() != -1; });
  if (!woke) signal.release();  // the thread still ends within its bound
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(outcome.load(), 1);
}

// The worker is woken exactly when what was pushed since it last drained the queue finishes a
// chunk: never for a partial chunk, never too late for a finished one, also across the gaps the
// accumulator restarts at.
TEST(CaptureSink, WakesTheReaderOncePerFinishedChunk) {
  struct Step {
    enum Kind { push, ragged, discontinuity, drain } kind;
    std::size_t samples = 0;
  };
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t slots;
    std::vector<Step> steps;
  };
  auto pushes = [](std::size_t samples, int times) {
    std::vector<Step> steps;
    for (int i = 0; i < times; ++i) {
      steps.push_back({Step::push, samples});
      steps.push_back({Step::drain});
    }
    return steps;
  };
  auto join = [](std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Case cases[] = {
      // 85-frame stereo buffers as the sound server hands them: a wake-up at 1020 frames, the
      // next at 1955 (the second chunk ends at 1920).
      {"small stereo buffers", 2, 48000, 32, pushes(170, 30)},
      {"one buffer of several chunks", 2, 48000, 32, pushes(1920 * 3 + 2, 2)},
      {"exact chunks", 1, 48000, 32, pushes(960, 3)},
      {"44.1 kHz mono", 1, 44100, 32, pushes(441, 9)},
      {"ragged buffer restarts the chunk",
       2,
       48000,
       32,
       join({pushes(1000, 1), {{Step::ragged, 3}, {Step::drain}}, pushes(1000, 2)})},
      {"discontinuity restarts the chunk",
       1,
       48000,
       32,
       join({pushes(900, 1),
             {{Step::discontinuity}, {Step::push, 100}, {Step::drain}},
             pushes(500, 3)})},
      // Two slots of room: pieces beyond them are dropped, and the count restarts at the next
      // piece that is queued.
      {"full queue restarts the chunk",
       1,
       48000,
       2,
       join({{{Step::push, 3000}, {Step::drain}}, pushes(700, 4)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ends = CaptureQueue::create(c.channels, c.rate, c.slots);
    ASSERT_TRUE(ends);
    CaptureAccumulator accumulator(c.channels, c.rate, ends->sink.running());
    std::size_t chunks = 0;
    ChunkOutput count = [&chunks](CaptureChunk) { ++chunks; };
    std::size_t wakes = 0;
    float next = 0.0f;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      switch (step.kind) {
        case Step::push:
        case Step::ragged:
          ends->sink.push(ramp(step.samples, next));
          next += float(step.samples);
          break;
        case Step::discontinuity:
          ends->sink.mark_discontinuity();
          break;
        case Step::drain: {
          const std::size_t before = chunks;
          while (ends->reader.pop([&](const CaptureSlot& s) { accumulator.take(s, count); })) {}
          const bool woken = ends->reader.wait_for_slot(std::chrono::milliseconds(0));
          EXPECT_EQ(woken, chunks > before) << "step " << i;
          wakes += woken ? 1 : 0;
          break;
        }
      }
    }
    EXPECT_GT(chunks, 0u);
    EXPECT_LE(wakes, chunks);
  }
}

// Queues read by one thread share its wake-up: the reader is woken once every running queue of
// the group has a chunk finished, and each pass begins by forgetting which had.
TEST(CaptureSink, QueuesOfOneGroupWakeTheReaderOnceAllHaveAChunk) {
  constexpr int kUnmarked = 2;
  struct Case {
    const char* name;
    std::uint64_t members;
    std::vector<int> finished;  // the queue (0, 1 or kUnmarked) that finishes a chunk
    std::vector<bool> woken;    // whether the reader is woken after it
  };
  const Case cases[] = {
      {"the later of two wakes", 0b11, {0, 1, 0, 1, 1, 0}, {false, true, false, true, false, true}},
      {"a queue ahead waits for its peer", 0b11, {0, 0, 0, 1}, {false, false, false, true}},
      {"a queue that does not run is not waited for", 0b01, {0, 1, 0}, {true, false, true}},
      {"no running queue: every chunk wakes", 0b00, {1, 1}, {true, true}},
      {"an unmarked queue wakes for each chunk", 0b11, {kUnmarked, kUnmarked}, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto group = std::make_shared<detail::WakeGroup>();
    group->members = c.members;
    std::vector<CaptureQueueEnds> queues;
    for (const std::uint64_t mark : {0b01, 0b10, 0b00}) {
      auto ends = CaptureQueue::create(1, 48000, 8, group, mark);
      ASSERT_TRUE(ends);
      queues.push_back(std::move(*ends));
    }
    for (std::size_t i = 0; i < c.finished.size(); ++i) {
      CaptureQueueEnds& q = queues[std::size_t(c.finished[i])];
      EXPECT_EQ(q.sink.push(ramp(960)), 960u);
      const bool woken = q.reader.wait_for_slot(std::chrono::milliseconds(0));
      EXPECT_EQ(woken, c.woken[i]) << "chunk " << i;
      if (woken) group->ready.exchange(0);  // the reader's pass
      for (auto& each : queues) drain(each.reader);
    }
  }
}

// Slots made by hand, for the accumulator.
CaptureSlot slot(std::uint64_t sequence, std::size_t count, float value,
                 std::optional<std::uint64_t> start, Instant at) {
  CaptureSlot s{};
  s.sequence = sequence;
  s.count = count;
  s.start_frame = start;
  s.captured_at = at;
  std::fill_n(s.samples.begin(), count, value);
  return s;
}

struct Collected {
  std::vector<CaptureChunk> chunks;
  ChunkOutput output() {
    return [this](CaptureChunk c) { chunks.push_back(std::move(c)); };
  }
};

TEST(CaptureAccumulator, RegroupsSlotsIntoTwentyMillisecondChunks) {
  const Instant t0{};
  auto running = std::make_shared<std::atomic<bool>>(true);
  {
    // Mono 48 kHz in 10 ms slots: one chunk every second slot, stamped with the pair's first.
    CaptureAccumulator acc(1, 48000, running);
    Collected got;
    auto out = got.output();
    for (std::uint64_t i = 0; i < 4; ++i) {
      acc.take(slot(i * 480, 480, float(i), i * 480, t0 + std::chrono::milliseconds(10 * i)), out);
    }
    ASSERT_EQ(got.chunks.size(), 2u);
    EXPECT_EQ(got.chunks[0].samples.size(), 960u);
    EXPECT_EQ(got.chunks[0].captured_at, t0);
    EXPECT_EQ(got.chunks[1].captured_at, t0 + std::chrono::milliseconds(20));
    EXPECT_EQ(got.chunks[1].start_frame, 960u);
    EXPECT_EQ(got.chunks[1].samples.front(), 2.0f);
  }
  {
    // Stereo 48 kHz device slots of 1024 samples: 1920-sample chunks, remainder carried over.
    CaptureAccumulator acc(2, 48000, running);
    Collected got;
    auto out = got.output();
    for (std::uint64_t i = 0; i < 15; ++i) acc.take(slot(i * 512, 1024, 1.0f, i * 512, t0), out);
    ASSERT_EQ(got.chunks.size(), 8u);
    EXPECT_EQ(got.chunks[7].start_frame, 7u * 960);
    EXPECT_EQ(acc.buffered_samples(), 15u * 1024 - 8 * 1920);
  }
  {
    // Below 100 Hz a chunk is one frame.
    CaptureAccumulator acc(2, 49, running);
    Collected got;
    auto out = got.output();
    acc.take(slot(0, 6, 1.0f, 0, t0), out);
    EXPECT_EQ(got.chunks.size(), 3u);
    EXPECT_EQ(got.chunks[0].samples.size(), 2u);
  }
}

TEST(CaptureAccumulator, AGapDiscardsThePartialChunk) {
  const Instant t0{};
  const Instant t1 = t0 + std::chrono::seconds(1);
  auto running = std::make_shared<std::atomic<bool>>(true);
  CaptureAccumulator acc(1, 48000, running);
  Collected got;
  auto out = got.output();
  acc.take(slot(0, 480, 1.0f, 0, t0), out);
  acc.take(slot(481, 480, 2.0f, 481, t1), out);  // one frame lost between them
  EXPECT_TRUE(got.chunks.empty());
  acc.take(slot(961, 480, 3.0f, 961, t1), out);
  ASSERT_EQ(got.chunks.size(), 1u);
  EXPECT_EQ(got.chunks[0].start_frame, 481u);
  EXPECT_EQ(got.chunks[0].captured_at, t1);
  EXPECT_EQ(got.chunks[0].samples.front(), 2.0f);
  EXPECT_EQ(got.chunks[0].samples.back(), 3.0f);
}

TEST(CaptureAccumulator, AnUnknownPositionSticks) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  CaptureAccumulator acc(1, 48000, running);
  Collected got;
  auto out = got.output();
  acc.take(slot(0, 480, 1.0f, 0, Instant{}), out);
  acc.take(slot(480, 480, 1.0f, std::nullopt, Instant{}), out);
  acc.take(slot(960, 960, 1.0f, std::nullopt, Instant{}), out);
  ASSERT_EQ(got.chunks.size(), 2u);
  EXPECT_EQ(got.chunks[0].start_frame, std::nullopt);
  EXPECT_EQ(got.chunks[1].start_frame, std::nullopt);
}

TEST(CaptureAccumulator, StoppedStreamEmitsNothingMore) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  CaptureAccumulator acc(1, 48000, running);
  Collected got;
  auto out = got.output();
  acc.take(slot(0, 480, 1.0f, 0, Instant{}), out);
  running->store(false);
  acc.take(slot(480, 1000, 1.0f, 480, Instant{}), out);
  EXPECT_TRUE(got.chunks.empty());
  EXPECT_EQ(acc.buffered_samples(), 0u);
}

CaptureChunk live_chunk(RunningFlag running) {
  return CaptureChunk{
      0, std::vector<float>(960, 0.5f), Instant{}, std::move(running), std::nullopt, 48000, 1};
}

TEST(ChunkChannelOutput, FullChannelDropsAndLogsAtPowersOfTwo) {
  log::LogCapture logs;
  auto [tx, rx] = chan::bounded<CaptureChunk>(1);
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto output = mic_chunk_sender(tx);
  output(live_chunk(running));  // fills the channel
  for (int i = 0; i < 9; ++i) output(live_chunk(running));
  EXPECT_EQ(output.dropped_chunks(), 9u);
  EXPECT_EQ(logs.texts_starting_with("VELSOR_MIC"),
            (std::vector<std::string>{"VELSOR_MIC capture_queue_dropped_chunks=1",
                                      "VELSOR_MIC capture_queue_dropped_chunks=2",
                                      "VELSOR_MIC capture_queue_dropped_chunks=4",
                                      "VELSOR_MIC capture_queue_dropped_chunks=8"}));
  // Closed: dropped silently, not counted.
  { auto drop_receiver = std::move(rx); }
  output(live_chunk(running));
  EXPECT_EQ(output.dropped_chunks(), 9u);
}

TEST(ChunkChannelOutput, GatesAndLivenessDropBeforeTheChannelIsTried) {
  log::LogCapture logs;
  auto [tx, rx] = chan::bounded<CaptureChunk>(1);
  auto gate = std::make_shared<std::atomic<std::uint64_t>>(3);
  auto running = std::make_shared<std::atomic<bool>>(true);
  bool current = true;
  ChunkChannelOutput bus(
      tx, "VELSOR_BUS", std::pair{gate, std::uint64_t{3}}, std::make_shared<DropCounter>(), [&] {
        return current;
      });
  bus(live_chunk(running));
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->is_live());
  gate->store(4);
  EXPECT_FALSE(sent->is_live());  // the gate travels with the chunk

  // Superseded gate, stopped stream, or no longer the current target: dropped, never counted,
  // even though the channel is full.
  bus(live_chunk(running));  // gate moved on: dropped
  gate->store(3);
  bus(live_chunk(running));  // fills the channel
  current = false;
  bus(live_chunk(running));
  current = true;
  running->store(false);
  bus(live_chunk(running));
  EXPECT_EQ(bus.dropped_chunks(), 0u);
  EXPECT_EQ(rx.len(), 1u);
  EXPECT_TRUE(logs.texts_starting_with("VELSOR_BUS").empty());
}

TEST(CaptureWorker, DeliversChunksAndStopsWhenDropped) {
  auto [tx, rx] = chan::bounded<CaptureChunk>(64);
  auto started =
      start_capture_worker(2, 48000, kCaptureSlots, mic_chunk_sender(std::move(tx)), MapEnv{});
  ASSERT_TRUE(started);
  auto& [sink, worker] = *started;
  const auto samples = ramp(1920 * 3);
  EXPECT_EQ(sink.push(samples), 2880u);
  for (int i = 0; i < 3; ++i) {
    auto chunk = rx.recv_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->start_frame, 960u * i);
    EXPECT_EQ(chunk->samples.front(), 1920.0f * i);
    EXPECT_EQ(chunk->channels, 2);
  }
  auto running = worker.running();
  { auto stop = std::move(worker); }
  EXPECT_FALSE(running->load());
  for (const auto& name : live_thread_names()) EXPECT_NE(name, "velsor-capture");
  // The worker released its output: the channel is closed once drained.
  EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(10)).error(), chan::RecvError::closed);
}

TEST(CaptureThread, ServesSeveralInputsAndEndsWithTheLast) {
  std::weak_ptr<CaptureThread> held;
  auto [stereo_tx, stereo_rx] = chan::bounded<CaptureChunk>(64);
  auto [mono_tx, mono_rx] = chan::bounded<CaptureChunk>(64);
  std::optional<std::pair<CaptureSink, CaptureWorker>> stereo;
  std::optional<std::pair<CaptureSink, CaptureWorker>> mono;
  {
    auto thread = CaptureThread::start(MapEnv{});
    ASSERT_TRUE(thread);
    held = *thread;
    auto a = start_capture_worker(
        *thread, 2, 48000, kCaptureSlots, mic_chunk_sender(std::move(stereo_tx)));
    auto b = start_capture_worker(
        *thread, 1, 44100, kCaptureSlots, mic_chunk_sender(std::move(mono_tx)));
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(start_capture_worker(*thread, 0, 48000, kCaptureSlots, [](CaptureChunk) {}));
    stereo.emplace(std::move(*a));
    mono.emplace(std::move(*b));
  }
  EXPECT_EQ(live_threads_named("velsor-capture"), 1u);
  // Each input keeps its own frame positions and format on the shared thread.
  EXPECT_EQ(stereo->first.push(ramp(1920 * 3)), 2880u);
  EXPECT_EQ(mono->first.push(ramp(882 * 2, 0.5f)), 1764u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto chunk = stereo_rx.recv_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->start_frame, 960u * i);
    EXPECT_EQ(chunk->samples.front(), 1920.0f * float(i));
    EXPECT_EQ(chunk->channels, 2);
    EXPECT_EQ(chunk->rate, 48000u);
  }
  for (std::uint64_t i = 0; i < 2; ++i) {
    auto chunk = mono_rx.recv_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->start_frame, 882u * i);
    EXPECT_EQ(chunk->samples.front(), 0.5f + 882.0f * float(i));
    EXPECT_EQ(chunk->samples.size(), 882u);
    EXPECT_EQ(chunk->rate, 44100u);
  }
  // Dropping one input releases its output at once; the other goes on.
  auto stereo_running = stereo->second.running();
  stereo.reset();
  EXPECT_FALSE(stereo_running->load());
  EXPECT_EQ(stereo_rx.try_recv().error(), chan::RecvError::closed);
  EXPECT_EQ(mono->first.push(ramp(882, 7.0f)), 882u);
  auto next = mono_rx.recv_timeout(std::chrono::seconds(10));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->start_frame, 1764u);
  EXPECT_EQ(next->samples.front(), 7.0f);
  EXPECT_EQ(live_threads_named("velsor-capture"), 1u);
  // The last input's holder waits for the thread to end.
  mono.reset();
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(live_threads_named("velsor-capture"), 0u);
  EXPECT_EQ(mono_rx.try_recv().error(), chan::RecvError::closed);
}

// A stream that stopped running (its device went) has its output released by the thread
// itself, while the holder still holds the input; a peer that runs on is not held up by it.
TEST(CaptureThread, AStoppedStreamReleasesItsOutputBeforeItsHolderLetsGo) {
  auto thread = CaptureThread::start(MapEnv{});
  ASSERT_TRUE(thread);
  auto [gone_tx, gone_rx] = chan::bounded<CaptureChunk>(64);
  auto [kept_tx, kept_rx] = chan::bounded<CaptureChunk>(64);
  auto gone =
      start_capture_worker(*thread, 1, 48000, kCaptureSlots, mic_chunk_sender(std::move(gone_tx)));
  auto kept =
      start_capture_worker(*thread, 1, 48000, kCaptureSlots, mic_chunk_sender(std::move(kept_tx)));
  ASSERT_TRUE(gone && kept);
  gone->second.running()->store(false);
  EXPECT_EQ(gone_rx.recv_timeout(std::chrono::seconds(10)).error(), chan::RecvError::closed);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(kept->first.push(ramp(960)), 960u);
    auto chunk = kept_rx.recv_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->start_frame, 960u * i);
  }
}

// A feed's inputs are regrouped and handed over inside drain(), on the thread that calls it,
// each with its own positions and format; no capture thread runs for them.
TEST(CaptureFeed, HandsChunksOverOnTheThreadThatDrainsIt) {
  auto feed = CaptureFeed::create(MapEnv{});
  struct Heard {
    std::vector<CaptureChunk> chunks;
    std::vector<std::thread::id> threads;
  };
  Heard stereo_heard;
  Heard mono_heard;
  const auto into = [](Heard& heard) {
    return [&heard](CaptureChunk chunk) {
      heard.threads.push_back(std::this_thread::get_id());
      heard.chunks.push_back(std::move(chunk));
    };
  };
  auto stereo = start_capture_worker(feed, 2, 48000, kCaptureSlots, into(stereo_heard));
  auto mono = start_capture_worker(feed, 1, 44100, kCaptureSlots, into(mono_heard));
  ASSERT_TRUE(stereo && mono);
  EXPECT_FALSE(start_capture_worker(feed, 0, 48000, kCaptureSlots, [](CaptureChunk) {}));
  EXPECT_EQ(live_threads_named("velsor-capture"), 0u);
  EXPECT_FALSE(feed->drain());  // nothing pushed yet

  EXPECT_EQ(stereo->first.push(ramp(1920 * 3)), 2880u);
  EXPECT_EQ(mono->first.push(ramp(882 + 441, 0.5f)), 1323u);
  EXPECT_TRUE(stereo_heard.chunks.empty());  // nothing moves until the consumer drains
  EXPECT_TRUE(feed->drain());
  ASSERT_EQ(stereo_heard.chunks.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stereo_heard.chunks[i].start_frame, 960u * i);
    EXPECT_EQ(stereo_heard.chunks[i].samples.front(), 1920.0f * float(i));
    EXPECT_EQ(stereo_heard.chunks[i].channels, 2);
  }
  ASSERT_EQ(mono_heard.chunks.size(), 1u);  // the half chunk waits for the rest
  EXPECT_EQ(mono_heard.chunks[0].rate, 44100u);
  EXPECT_EQ(mono->first.push(ramp(441, 7.0f)), 441u);
  EXPECT_TRUE(feed->drain());
  ASSERT_EQ(mono_heard.chunks.size(), 2u);
  EXPECT_EQ(mono_heard.chunks[1].start_frame, 882u);
  EXPECT_EQ(mono_heard.chunks[1].samples.size(), 882u);
  EXPECT_EQ(mono_heard.chunks[1].samples.front(), 0.5f + 882.0f);
  EXPECT_EQ(mono_heard.chunks[1].samples.back(), 7.0f + 440.0f);
  EXPECT_FALSE(feed->drain());
  for (const Heard* heard : {&stereo_heard, &mono_heard}) {
    for (const auto id : heard->threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
  EXPECT_EQ(live_threads_named("velsor-capture"), 0u);
}

std::shared_ptr<CaptureFeed> feed_of_kind(bool pollable) {
  if (!pollable) return CaptureFeed::create(MapEnv{});
  auto feed = CaptureFeed::create_pollable(MapEnv{});
  EXPECT_TRUE(feed) << feed.error();
  return feed ? *feed : nullptr;
}

bool readable_now(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// The consumer sleeps in wait() until the push that finishes the last running input's chunk:
// the stream library's thread wakes it directly, once for both inputs, on a feed of either kind.
class FeedOfEitherKind : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(CaptureFeed, FeedOfEitherKind, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("Pollable") : std::string("Plain");
});

TEST_P(FeedOfEitherKind, WakesItsConsumerOnceEveryInputHasAChunk) {
  auto feed = feed_of_kind(GetParam());
  ASSERT_TRUE(feed);
  auto a = start_capture_worker(feed, 1, 48000, kCaptureSlots, [](CaptureChunk) {});
  auto b = start_capture_worker(feed, 1, 48000, kCaptureSlots, [](CaptureChunk) {});
  ASSERT_TRUE(a && b);
  std::atomic<int> woken{0};  // wake-ups, not bounds that passed
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    while (!stop.load()) {
      if (feed->wait()) ++woken;
    }
  });
  struct Stop {  // also when an assertion ends the test early
    std::atomic<bool>& flag;
    CaptureFeed& feed;
    std::thread& thread;
    ~Stop() {
      flag.store(true);
      feed.wake();
      thread.join();
    }
  } stopping{stop, *feed, consumer};
  ASSERT_TRUE(wait_until([&] { return feed->has_sleeper(); }));
  EXPECT_EQ(a->first.push(ramp(960)), 960u);
  EXPECT_EQ(a->first.push(ramp(960)), 960u);  // one input ahead still waits for its peer
  // A wake-up would have been taken before the consumer slept again.
  ASSERT_TRUE(wait_until([&] { return feed->has_sleeper(); }));
  EXPECT_EQ(woken.load(), 0);
  EXPECT_EQ(b->first.push(ramp(480)), 480u);  // half a chunk
  ASSERT_TRUE(wait_until([&] { return feed->has_sleeper(); }));
  EXPECT_EQ(woken.load(), 0);
  EXPECT_EQ(b->first.push(ramp(480)), 480u);
  EXPECT_TRUE(wait_until([&] { return woken.load() == 1; }));
  ASSERT_TRUE(wait_until([&] { return feed->has_sleeper(); }));
  feed->wake();
  EXPECT_TRUE(wait_until([&] { return woken.load() == 2; }));
}

// A pollable feed's descriptor is written only while its consumer has announced a wait, and a
// wake-up that came before the announcement makes it readable at once: none is lost between a
// drain and the wait, and a consumer busy draining costs the stream library's thread nothing.
TEST(CaptureFeed, APollableFeedsDescriptorIsReadableOnlyForAnAnnouncedWait) {
  auto made = CaptureFeed::create_pollable(MapEnv{});
  ASSERT_TRUE(made) << made.error();
  std::shared_ptr<CaptureFeed> feed = std::move(*made);
  const int fd = feed->wake_descriptor();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(CaptureFeed::create(MapEnv{})->wake_descriptor(), -1);
  std::vector<CaptureChunk> heard;
  auto started = start_capture_worker(feed, 1, 48000, kCaptureSlots, [&](CaptureChunk chunk) {
    heard.push_back(std::move(chunk));
  });
  ASSERT_TRUE(started);
  std::optional<std::pair<CaptureSink, CaptureWorker>> input(std::move(*started));
  CaptureSink& sink = input->first;

  // No wait announced: the finished chunk leaves a token and writes nothing.
  EXPECT_EQ(sink.push(ramp(960)), 960u);
  EXPECT_FALSE(readable_now(fd));
  EXPECT_TRUE(feed->take_wake());
  EXPECT_FALSE(feed->take_wake());

  // Announced: half a chunk wakes nothing, the chunk's end does; the take empties it.
  feed->announce_wait();
  EXPECT_TRUE(feed->has_sleeper());
  EXPECT_EQ(sink.push(ramp(480)), 480u);
  EXPECT_FALSE(readable_now(fd));
  EXPECT_EQ(sink.push(ramp(480, 480.0f)), 480u);
  EXPECT_TRUE(readable_now(fd));
  EXPECT_TRUE(feed->take_wake());
  EXPECT_FALSE(readable_now(fd));

  // A chunk finished after the drain and before the announcement.
  EXPECT_EQ(sink.push(ramp(960)), 960u);
  feed->announce_wait();
  EXPECT_TRUE(readable_now(fd));
  EXPECT_TRUE(feed->take_wake());
  EXPECT_FALSE(readable_now(fd));

  // wake() ends an announced wait too; a second announcement adds nothing.
  feed->announce_wait();
  feed->announce_wait();
  EXPECT_FALSE(readable_now(fd));
  feed->wake();
  EXPECT_TRUE(readable_now(fd));
  EXPECT_TRUE(feed->take_wake());
  EXPECT_FALSE(readable_now(fd));

  EXPECT_TRUE(feed->drain());
  EXPECT_EQ(heard.size(), 3u);

  // The descriptor lives as long as an input may write it, also after the feed went.
  feed.reset();
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  input.reset();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// An input's end releases its output at once (dropped worker) or at the next drain (its stream
// stopped running), while the other input goes on.
TEST(CaptureFeed, AnInputsEndReleasesItsOutputAndTheOthersGoOn) {
  auto feed = CaptureFeed::create(MapEnv{});
  auto [dropped_tx, dropped_rx] = chan::bounded<CaptureChunk>(8);
  auto [stopped_tx, stopped_rx] = chan::bounded<CaptureChunk>(8);
  auto [kept_tx, kept_rx] = chan::bounded<CaptureChunk>(8);
  std::optional<std::pair<CaptureSink, CaptureWorker>> dropped(*start_capture_worker(
      feed, 1, 48000, kCaptureSlots, mic_chunk_sender(std::move(dropped_tx))));
  std::optional<std::pair<CaptureSink, CaptureWorker>> stopped(*start_capture_worker(
      feed, 1, 48000, kCaptureSlots, mic_chunk_sender(std::move(stopped_tx))));
  std::optional<std::pair<CaptureSink, CaptureWorker>> kept(
      *start_capture_worker(feed, 1, 48000, kCaptureSlots, mic_chunk_sender(std::move(kept_tx))));
  EXPECT_EQ(dropped->first.push(ramp(960)), 960u);
  dropped.reset();
  EXPECT_EQ(dropped_rx.try_recv().error(), chan::RecvError::closed);
  stopped->second.running()->store(false);
  EXPECT_EQ(stopped_rx.try_recv().error(), chan::RecvError::empty);
  EXPECT_EQ(kept->first.push(ramp(960)), 960u);
  EXPECT_TRUE(feed->drain());
  EXPECT_EQ(stopped_rx.try_recv().error(), chan::RecvError::closed);
  auto chunk = kept_rx.try_recv();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->start_frame, 0u);
  // The consumer's feed may go before the inputs: their ends then need no drain.
  std::weak_ptr<CaptureFeed> gone = feed;
  feed.reset();
  EXPECT_FALSE(gone.expired());  // held by the inputs still open
  stopped.reset();
  kept.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(kept_rx.try_recv().error(), chan::RecvError::closed);
}

TEST(CaptureWorker, ReportsDropsAndDiagnostics) {
  for (const bool diagnostics : {false, true}) {
    log::LogCapture logs;
    MapEnv env;
    if (diagnostics) env.set("VELSOR_AUDIO_DIAGNOSTICS", "");
    // The first chunk holds the worker in its output until the test lets it go, so the
    // one-slot queue cannot be drained while the test overfills it.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = start_capture_worker(
        1,
        48000,
        1,
        [entered, release](CaptureChunk) {
          entered->store(true);
          while (!release->load()) std::this_thread::yield();
        },
        env);
    ASSERT_TRUE(started);
    auto& [sink, worker] = *started;
    struct LetGo {  // also when an assertion ends the test early
      std::shared_ptr<std::atomic<bool>> flag;
      ~LetGo() { flag->store(true); }
    } let_go{release};
    if (diagnostics) {
      release->store(true);
      ASSERT_TRUE(wait_until([&] { return !logs.texts_starting_with("VELSOR_CAPTURE").empty(); }));
      EXPECT_EQ(logs.texts_starting_with("VELSOR_CAPTURE")[0],
                "VELSOR_CAPTURE rate=48000 channels=1 accepted_frames=0 dropped_frames=0 "
                "discontinuities=0");
    } else {
      EXPECT_EQ(sink.push(ramp(960)), 960u);
      ASSERT_TRUE(wait_until([&] { return entered->load(); }));
      sink.push(ramp(5000));  // more than the queue holds: the rest is dropped
      const auto accepted = worker.stats()->accepted_frames.load();
      const auto dropped = worker.stats()->dropped_frames.load();
      EXPECT_EQ(accepted + dropped, 5960u);
      EXPECT_GE(dropped, 5000u - 1024u);
      release->store(true);
      ASSERT_TRUE(wait_until([&] { return !logs.texts_starting_with("VELSOR_CAPTURE").empty(); }));
      EXPECT_EQ(logs.texts_starting_with("VELSOR_CAPTURE")[0],
                fmt::format("VELSOR_CAPTURE rate=48000 channels=1 accepted_frames={} "
                            "dropped_frames={} discontinuities=0",
                            accepted,
                            dropped));
    }
  }
}

}  // namespace
}  // namespace velsor::audio

namespace velsor::audio {
namespace {

TEST(CableTestMeter, SumsOnlyLiveChunks) {
  CableTestMeter meter;
  auto feed = meter.callback();
  auto running = std::make_shared<std::atomic<bool>>(true);
  feed(CaptureChunk{0, {0.5f, -0.5f, 1.0f}, Instant{}, running, std::nullopt, 48000, 1});
  auto gate = std::make_shared<std::atomic<std::uint64_t>>(1);
  feed(CaptureChunk{0, {9.0f}, Instant{}, running, std::pair{gate, std::uint64_t{2}}, 48000, 1});
  running->store(false);
  feed(CaptureChunk{0, {9.0f}, Instant{}, running, std::nullopt, 48000, 1});
  const auto totals = meter.totals();
  EXPECT_DOUBLE_EQ(totals.sum_squares, 1.5);
  EXPECT_EQ(totals.samples, 3u);
}

}  // namespace
}  // namespace velsor::audio
