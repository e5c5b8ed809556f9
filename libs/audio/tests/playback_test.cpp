// The playback ring: prebuffering, underruns, volume, generations and telemetry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <thread>

#include "velsor/audio/playback.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/test/wait.hpp"

namespace velsor::audio {
namespace {

std::vector<float> constant(std::size_t n, float value) {
  return std::vector<float>(n, value);
}

// A ring at 48 kHz stereo with the given policy.
std::shared_ptr<Playback> stereo48(std::uint32_t start_ms, std::uint32_t resume_ms,
                                   std::uint64_t capacity = 96000,
                                   const Clock& clock = system_clock()) {
  auto playback = Playback::create(capacity, start_ms, resume_ms, clock);
  playback->set_format(48000, 2);
  return playback;
}

void push_frames(Playback& playback, std::size_t frames, float value = 0.5f) {
  ASSERT_EQ(playback.push(constant(frames, value), playback.generation()).count, frames);
}

std::uint64_t callback(Playback& playback, std::vector<float>& out) {
  return playback.read(out.data(), out.size(), 2);
}

TEST(PlaybackPrebuffer, StartsAtTheThresholdOrAfterWaitingAsLong) {
  auto playback = stereo48(1000, 1000);
  EXPECT_EQ(playback->start_threshold(), 48000u);
  std::vector<float> out(960);
  // Silence while nothing is queued does not count towards the start.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(callback(*playback, out), 0u);
  push_frames(*playback, 10000);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(callback(*playback, out), 0u) << i;
  EXPECT_EQ(callback(*playback, out), 480u);

  auto full = stereo48(1000, 1000);
  push_frames(*full, 48000);
  EXPECT_EQ(callback(*full, out), 480u);

  auto immediate = stereo48(1000, 1000);
  immediate->set_start_thresholds(0);
  push_frames(*immediate, 1, 0.25f);
  EXPECT_EQ(callback(*immediate, out), 1u);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[1], 0.25f);
  EXPECT_EQ(out[2], 0.0f);
}

TEST(PlaybackPrebuffer, ThresholdsFollowTheFormat) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t ms;
    std::uint64_t capacity;
    std::uint64_t frames;
  };
  for (const Case& c : {Case{48000, 100, 5760000, 4800},
                        Case{44100, 1, 5760000, 45},
                        Case{48000, 1000, 1000, 1000}}) {
    auto playback = Playback::create(c.capacity, c.ms, c.ms);
    playback->set_format(c.rate, 1);
    EXPECT_EQ(playback->start_threshold(), c.frames);
    EXPECT_EQ(playback->resume_threshold(), c.frames);
  }
}

TEST(PlaybackRead, ShortQueueUnderrunsAndWaitsForTheResumeThreshold) {
  auto playback = stereo48(0, 1000);
  push_frames(*playback, 700);
  std::vector<float> out(960);
  EXPECT_EQ(callback(*playback, out), 480u);
  EXPECT_EQ(callback(*playback, out), 220u);
  EXPECT_EQ(out[439], 0.5f);
  EXPECT_EQ(out[440], 0.0f);
  EXPECT_EQ(playback->underrun_frames(), 260u);
  push_frames(*playback, 100);
  EXPECT_EQ(callback(*playback, out), 0u);  // primed: now the 48000-frame resume threshold
  EXPECT_EQ(playback->take_underrun_frames(), 260u);
  EXPECT_EQ(playback->underrun_frames(), 0u);
}

TEST(PlaybackRead, DryRingWhilePlayingCountsUnderrun) {
  auto playback = stereo48(0, 0);
  push_frames(*playback, 480);
  std::vector<float> out(960);
  EXPECT_EQ(callback(*playback, out), 480u);
  EXPECT_EQ(callback(*playback, out), 0u);
  EXPECT_EQ(playback->underrun_frames(), 480u);
  EXPECT_EQ(callback(*playback, out), 0u);  // no longer playing: not counted again
  EXPECT_EQ(playback->underrun_frames(), 480u);
}

// A ring that runs dry while it plays has underrun when audio comes again within kUnderrunWindow
// (the speech went on, with a drop-out); the silence after a phrase, or a ring that never
// played, counts none. Callbacks of 480 frames at 48 kHz last 10 ms: the window is 50 of them.
TEST(PlaybackRead, ADryRingUnderrunsOnlyWhenSpeechGoesOnWithinTheWindow) {
  struct Case {
    const char* name;
    std::size_t first_frames;   // queued before the ring plays (0: it never plays)
    std::size_t dry_callbacks;  // callbacks with nothing queued after the ring ran dry
    bool discarded;             // the queue is discarded while the ring is dry
    std::uint64_t underruns;
  };
  const Case cases[] = {
      {"audio again after 30 ms", 480, 2, false, 1},
      {"a short callback, audio again at once", 700, 0, false, 1},
      {"audio again at the last callback inside the window", 480, 48, false, 1},
      {"audio again once the window has passed: a new phrase", 480, 49, false, 0},
      {"the ring never played", 0, 10, false, 0},
      {"a discarded queue starts afresh", 480, 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto playback = stereo48(0, 0);
    std::vector<float> out(960);
    if (c.first_frames > 0) {
      push_frames(*playback, c.first_frames);
      while (playback->queued_samples() > 0) callback(*playback, out);
    }
    for (std::size_t i = 0; i < c.dry_callbacks + 1; ++i) ASSERT_EQ(callback(*playback, out), 0u);
    if (c.discarded) playback->clear();
    EXPECT_EQ(playback->underruns(), 0u);
    push_frames(*playback, 480);
    EXPECT_EQ(callback(*playback, out), 480u);
    EXPECT_EQ(playback->underruns(), c.underruns);
  }
}

// The delay bound at 48 kHz with a 1 s normal depth: the bound is 1.5 s (72000 frames).
constexpr std::uint64_t kBoundFrames = 72000;
constexpr std::size_t kCallbackFrames = 480;

// `periods` of `speech_ms` at 0.5 then `pause_ms` of silence.
std::vector<float> speech_with_pauses(int periods, std::size_t speech_ms, std::size_t pause_ms) {
  std::vector<float> samples;
  for (int p = 0; p < periods; ++p) {
    samples.insert(samples.end(), speech_ms * 48, 0.5f);
    samples.insert(samples.end(), pause_ms * 48, 0.0f);
  }
  return samples;
}

TEST(PlaybackDelayBound, WithinTheBoundNothingIsSkipped) {
  auto playback = stereo48(1000, 1000, 480000);
  playback->set_delay_bound(true);
  const auto fed = speech_with_pauses(3, 100, 400);  // 1.5 s: at the bound, not over it
  ASSERT_EQ(playback->push(fed, playback->generation()).count, fed.size());
  std::vector<float> out(kCallbackFrames * 2);
  std::uint64_t played = 0;
  while (auto frames = callback(*playback, out)) played += frames;
  EXPECT_EQ(played, fed.size());
  EXPECT_EQ(playback->trimmed_silence_frames(), 0u);
  EXPECT_EQ(playback->trimmed_audio_frames(), 0u);
}

TEST(PlaybackDelayBound, PausesShortenUntilTheQueueIsBackAtItsDepthAndEverySpeechFramePlays) {
  auto playback = stereo48(1000, 1000, 480000);
  playback->set_delay_bound(true);
  // 4 s queued after a stall, then fed as fast as it plays: without the bound the listener
  // would stay 4 s behind.
  const auto speech = speech_with_pauses(40, 100, 400);
  constexpr std::size_t kQueued = 4 * 48000;
  ASSERT_EQ(playback->push(std::span(speech).first(kQueued), playback->generation()).count,
            kQueued);
  std::vector<float> out(kCallbackFrames * 2);
  std::uint64_t speech_out = 0;
  std::size_t fed = kQueued;
  int callbacks_to_depth = -1;
  for (int i = 0; fed + kCallbackFrames <= speech.size(); ++i) {
    ASSERT_EQ(
        playback->push(std::span(speech).subspan(fed, kCallbackFrames), playback->generation())
            .count,
        kCallbackFrames);
    fed += kCallbackFrames;
    ASSERT_EQ(callback(*playback, out), kCallbackFrames) << i;
    for (std::size_t k = 0; k < out.size(); k += 2) speech_out += out[k] != 0.0f ? 1 : 0;
    const auto queued = playback->queued_samples();
    if (callbacks_to_depth < 0 && queued <= 48000) callbacks_to_depth = i + 1;
    if (callbacks_to_depth > 0) {
      ASSERT_LE(queued, kBoundFrames) << "stays bounded, " << i;
    }
  }
  // 3 s above the depth, taken out of the pauses at up to three times the pace of play: 4/5 of
  // each 500 ms period is pause, so about 2 s of play.
  ASSERT_GT(callbacks_to_depth, 0);
  EXPECT_LE(callbacks_to_depth, 400);
  EXPECT_EQ(playback->trimmed_audio_frames(), 0u);
  EXPECT_GT(playback->trimmed_silence_frames(), 0u);
  // No speech lost: what played plus what is still queued is all that was fed.
  std::uint64_t speech_queued = 0;
  while (callback(*playback, out) > 0) {
    for (std::size_t k = 0; k < out.size(); k += 2) speech_queued += out[k] != 0.0f ? 1 : 0;
  }
  EXPECT_EQ(speech_out + speech_queued, 40u * 100 * 48);
}

TEST(PlaybackDelayBound, ARingWithoutTheBoundPlaysEverythingItWasGiven) {
  // A clip's preview fills its ring ahead of time on purpose.
  auto playback = stereo48(1000, 1000, 480000);
  const auto fed = speech_with_pauses(8, 100, 400);  // 4 s
  ASSERT_EQ(playback->push(fed, playback->generation()).count, fed.size());
  std::vector<float> out(kCallbackFrames * 2);
  std::uint64_t played = 0;
  for (int i = 0; i < 1000; ++i) played += callback(*playback, out);
  EXPECT_EQ(played, fed.size());
  EXPECT_EQ(playback->trimmed_silence_frames(), 0u);
}

TEST(PlaybackDelayBound, ASurplusWithoutPausesIsDroppedAfterItsPatience) {
  auto playback = stereo48(1000, 1000, 480000);
  playback->set_delay_bound(true);
  push_frames(*playback, 144000);  // 3 s of speech
  const auto chunk = constant(kCallbackFrames, 0.5f);
  std::vector<float> out(kCallbackFrames * 2);
  const int patience_callbacks =
      static_cast<int>(kSpeechTrimAfter.count() * 48 / static_cast<long>(kCallbackFrames));
  for (int i = 0; i < patience_callbacks - 1; ++i) {
    // Fed as fast as it plays: the surplus stays.
    ASSERT_EQ(playback->push(chunk, playback->generation()).count, chunk.size());
    ASSERT_EQ(callback(*playback, out), kCallbackFrames);
    ASSERT_EQ(playback->trimmed_audio_frames(), 0u) << i;
  }
  ASSERT_EQ(playback->push(chunk, playback->generation()).count, chunk.size());
  ASSERT_EQ(callback(*playback, out), kCallbackFrames);
  // Down to the bound, counting the chunk fed just before.
  EXPECT_EQ(playback->trimmed_audio_frames(), 144000u + kCallbackFrames - kBoundFrames);
  EXPECT_EQ(playback->queued_samples(), kBoundFrames - kCallbackFrames);
  EXPECT_EQ(playback->trimmed_silence_frames(), 0u);
}

TEST(PlaybackRead, ChannelsAndVolume) {
  auto playback = stereo48(0, 0);
  playback->push(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}, playback->generation());
  std::vector<float> out(5, 9.0f);
  EXPECT_EQ(playback->read(out.data(), 5, 2), 3u);  // the last sample fills one slot
  EXPECT_THAT(out, ::testing::ElementsAre(0.1f, 0.1f, 0.2f, 0.2f, 0.3f));
  std::vector<float> mono(1);
  EXPECT_EQ(playback->read(mono.data(), 1, 0), 1u);  // 0 channels taken as 1
  EXPECT_EQ(mono[0], 0.4f);

  playback->set_volume(150);
  EXPECT_EQ(playback->volume(), 100u);
  playback->set_volume(50);
  push_frames(*playback, 2, 0.5f);
  std::vector<float> half(4);
  EXPECT_EQ(playback->read(half.data(), 4, 2), 2u);
  EXPECT_EQ(half[3], 0.25f);

  playback->set_volume(0);
  push_frames(*playback, 480, 0.5f);
  std::vector<float> muted(960, 9.0f);
  EXPECT_EQ(playback->read(muted.data(), 960, 2), 480u);  // consumed at the normal pace
  EXPECT_EQ(std::count(muted.begin(), muted.end(), 0.0f), 960);
  EXPECT_TRUE(playback->is_empty());
}

TEST(PlaybackGenerations, StaleWritesAreRefused) {
  auto playback = stereo48(0, 0);
  const auto old = playback->generation();
  push_frames(*playback, 100);
  playback->clear();
  EXPECT_EQ(playback->generation(), old + 2);
  EXPECT_TRUE(playback->is_empty());
  const auto refused = playback->push(constant(10, 1.0f), old);
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.count, 0u);
  EXPECT_FALSE(playback->push(constant(10, 1.0f), old + 1).accepted);  // in progress
  EXPECT_EQ(playback->push_current(constant(10, 1.0f)), 0u);
  auto small = Playback::create(8, 0, 0);
  EXPECT_EQ(small->push_current(constant(10, 1.0f)), 2u);  // what did not fit
  const auto full = small->push(constant(1, 1.0f), small->generation());
  EXPECT_TRUE(full.accepted);
  EXPECT_EQ(full.count, 0u);
}

// Pages of [from, from + count) samples of `ring` that are backed by memory.
std::size_t resident_pages(const PlaybackRingStorage& ring, std::uint64_t from,
                           std::uint64_t count) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(ring.data.get() + from) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(ring.data.get() + from + count);
  std::vector<unsigned char> pages((end - begin + page - 1) / page);
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()), 0);
  std::size_t resident = 0;
  for (unsigned char flags : pages) resident += flags & 1;
  return resident;
}

TEST(PlaybackRingMemory, OnlyWhatTheWriterReachedIsBackedByMemory) {
  // A venue output's ring: 120 s of 48 kHz mono, 23 MB.
  constexpr std::uint64_t kSamples = 5'760'000;
  auto ring = std::make_shared<PlaybackRingStorage>(kSamples);
  EXPECT_EQ(resident_pages(*ring, 0, kSamples), 0u) << "a new ring is never touched";

  ring->data[0] = 0.25f;
  ring->data[kSamples - 1] = 0.5f;
  EXPECT_GE(resident_pages(*ring, 0, 1), 1u);
  EXPECT_GE(resident_pages(*ring, kSamples - 1, 1), 1u);
  // The middle of the ring (away from any huge page the two writes may have brought in) stays
  // untouched.
  EXPECT_EQ(resident_pages(*ring, kSamples / 2, 1024), 0u);
  EXPECT_EQ(ring->data[0], 0.25f);
  EXPECT_EQ(ring->data[kSamples - 1], 0.5f);

  // A playback's own ring holds what is pushed like any other memory.
  const std::uint64_t before = PlaybackRingStorage::allocations();
  auto fresh = Playback::create(kSamples, 0, 0);
  fresh->set_format(48000, 1);
  EXPECT_EQ(PlaybackRingStorage::allocations(), before + 1);
  push_frames(*fresh, 48000);
  std::vector<float> out(2);
  fresh->read(out.data(), out.size(), 1);
  EXPECT_EQ(out[0], 0.5f) << "the samples written are the samples read";
}

TEST(PlaybackRingMemory, ConsumedAudioGivesItsMemoryBackOnceTheWriterHasGoneRound) {
  constexpr std::uint64_t kSamples = 5'760'000;
  auto playback = Playback::create(kSamples, 0, 0);
  playback->set_format(48000, 1);
  const auto chunk = constant(4800, 0.5f);
  std::vector<float> out(4800);
  // One and a half times round the ring, never more than 100 ms queued.
  for (std::uint64_t done = 0; done < kSamples * 3 / 2; done += chunk.size()) {
    ASSERT_EQ(playback->push(chunk, playback->generation()).count, chunk.size());
    ASSERT_EQ(playback->read(out.data(), out.size(), 1), chunk.size());
  }
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t resident = playback->resident_ring_bytes();
  // What was consumed since the last give-back, the queue, and the pages at either edge.
  EXPECT_LE(resident, (kRingReleaseSamples + 2 * chunk.size()) * sizeof(float) + 4 * (2u << 20))
      << resident / page << " pages";
  // Everything written still plays as written.
  ASSERT_EQ(playback->push(chunk, playback->generation()).count, chunk.size());
  ASSERT_EQ(playback->read(out.data(), out.size(), 1), chunk.size());
  EXPECT_EQ(out.front(), 0.5f);
  EXPECT_EQ(out.back(), 0.5f);
}

// The position of the first block of `ring`'s memory (kRingReleaseSamples aligned to its size)
// at or after position `p`.
std::uint64_t next_block(const PlaybackRingStorage& ring, std::uint64_t p) {
  constexpr std::uintptr_t kBlock = kRingReleaseSamples * sizeof(float);
  const auto base = reinterpret_cast<std::uintptr_t>(ring.data.get());
  const std::uint64_t first = ((base + kBlock - 1) / kBlock * kBlock - base) / sizeof(float);
  const std::uint64_t blocks = (ring.capacity - first) / kRingReleaseSamples;
  const std::uint64_t at = p % ring.capacity;
  if (at <= first) return p + (first - at);
  const std::uint64_t k = (at - first + kRingReleaseSamples - 1) / kRingReleaseSamples;
  return k < blocks ? p + (first + k * kRingReleaseSamples - at) : p + (ring.capacity - at) + first;
}

TEST(PlaybackRingMemory, ConsumedMemoryWaitsAheadOfTheWriterAndEverySampleStaysAsWritten) {
  // A venue output's ring, written and read as its worker and callback do, 100 ms queued, with
  // each sample telling its own position.
  constexpr std::uint64_t kSamples = 5'760'000;
  constexpr std::uint64_t kChunk = 4800;
  auto ring = std::make_shared<PlaybackRingStorage>(kSamples);
  const auto value_at = [](std::uint64_t p) { return static_cast<float>(p % 65521); };
  const auto write = [&] {
    ring->release_consumed();
    const std::uint64_t head = ring->head.load();
    for (std::uint64_t i = 0; i < kChunk; ++i)
      ring->data[(head + i) % kSamples] = value_at(head + i);
    ring->head.store(head + kChunk);
  };
  std::uint64_t wrong = 0;
  const auto read = [&] {
    const std::uint64_t tail = ring->tail.load();
    for (std::uint64_t i = 0; i < kChunk; ++i) {
      wrong += ring->data[(tail + i) % kSamples] != value_at(tail + i);
    }
    ring->tail.store(tail + kChunk);
  };
  write();
  // Twice and a half round the ring, then on until the writer is well inside a block.
  const auto inside_a_block = [&] {
    const std::uint64_t head = ring->head.load();
    const std::uint64_t block = next_block(*ring, head);
    return block - head > kRingReleaseSamples / 4 && block - head < kRingReleaseSamples * 3 / 4;
  };
  while (ring->head.load() < kSamples * 5 / 2 || !inside_a_block()) {
    write();
    read();
  }
  EXPECT_EQ(wrong, 0u) << "samples read differ from those written";
  // The block the writer reaches next is already backed by memory: a consumed block's.
  const std::uint64_t ahead = next_block(*ring, ring->head.load());
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(resident_pages(*ring, ahead % kSamples, kRingReleaseSamples),
            kRingReleaseSamples * sizeof(float) / page);
  // And the ring still keeps only about what is queued, the block in writing and that one.
  std::uint64_t resident = resident_pages(*ring, 0, kSamples) * page;
  EXPECT_LE(resident, 4 * kRingReleaseSamples * sizeof(float)) << resident / page << " pages";
}

TEST(PlaybackGenerations, FormatChangesDiscardOnlyWhenTheyMust) {
  auto playback = Playback::create(96000, 0, 0);
  EXPECT_FALSE(playback->format());
  push_frames(*playback, 100);
  playback->set_format(48000, 2);  // first format: nothing discarded
  EXPECT_EQ(playback->generation(), 2u);
  EXPECT_EQ(playback->queued_samples(), 100u);
  const std::uint64_t rings = PlaybackRingStorage::allocations();
  playback->set_format(48000, 2);
  EXPECT_EQ(playback->generation(), 2u);
  EXPECT_EQ(playback->queued_samples(), 100u);
  EXPECT_EQ(PlaybackRingStorage::allocations(), rings) << "a spare ring for an unchanged format";
  playback->set_format(48000, 1);
  EXPECT_EQ(PlaybackRingStorage::allocations(), rings + 1) << "a change swaps in a fresh ring";
  EXPECT_EQ(playback->generation(), 4u);
  EXPECT_EQ(playback->queued_samples(), 0u);
  push_frames(*playback, 100);
  playback->set_format(44100, 1);
  EXPECT_EQ(playback->generation(), 6u);
  EXPECT_TRUE(playback->is_empty());
  auto format = playback->format();
  ASSERT_TRUE(format);
  EXPECT_EQ(format->generation, 6u);
  EXPECT_EQ(format->rate, 44100u);
  playback->reset();
  EXPECT_FALSE(playback->format());
  EXPECT_EQ(playback->generation(), 8u);
}

TEST(PlaybackGenerations, DiscardedRingsAreRetiredOnTheirOwnThread) {
  auto playback = stereo48(0, 0);
  push_frames(*playback, 1000);
  playback->clear();
  EXPECT_TRUE(test::wait_until([] {
    const auto names = live_thread_names();
    return std::find(names.begin(), names.end(), "velsor-audio-retire") != names.end();
  }));
  // The fresh ring works like the old one.
  push_frames(*playback, 10, 0.75f);
  std::vector<float> out(2);
  EXPECT_EQ(playback->read(out.data(), 2, 2), 1u);
  EXPECT_EQ(out[0], 0.75f);
}

// Writers tag every sample with the generation they wrote for; a reader that returns frames must
// only ever return samples of the generation it read under.
TEST(PlaybackGenerations, ConcurrentClearsNeverLetStaleAudioPlay) {
  auto playback = stereo48(0, 0, 4096);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> played{0};
  std::thread producer([&] {
    std::vector<float> block(256);
    while (!done.load()) {
      const auto g = playback->generation();
      std::fill(block.begin(), block.end(), static_cast<float>(g));
      playback->push(block, g);
    }
  });
  // Clears keep coming until many have happened and the reader has also had audio to play.
  // Between bursts of clears the clearer waits until the reader has played something since the
  // last burst, so that reads fall between clears however the threads are scheduled: a burst
  // of clears alone can keep the ring empty for every read. It waits once a burst, not after
  // every clear: on a loaded machine each yield hands the core to another process for its whole
  // slice, and twenty thousand of them took minutes.
  std::thread clearer([&] {
    constexpr int kClearsPerBurst = 64;
    std::uint64_t seen = 0;
    for (int i = 0; i < 20000 || played.load() < 48000; ++i) {
      playback->clear();
      if (i % 7 == 0) playback->set_format(i % 2 ? 44100 : 48000, 2);
      if (i % kClearsPerBurst != kClearsPerBurst - 1) continue;
      while (played.load() == seen) std::this_thread::yield();
      seen = played.load();
    }
    done.store(true);
  });
  std::vector<float> out(256);
  std::uint64_t mismatches = 0;
  while (!done.load()) {
    const auto before = playback->generation();
    const auto frames = playback->read(out.data(), out.size(), 2);
    const auto after = playback->generation();
    played += frames;
    for (std::size_t i = 0; i < frames * 2; ++i) {
      const auto g = static_cast<std::uint64_t>(out[i]);
      if (g % 2 != 0 || g < before || g > after) ++mismatches;
    }
  }
  producer.join();
  clearer.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GE(played.load(), 48000u);
}

TEST(PlaybackWriteAll, StopsWhenTheGateOrGenerationMovesOn) {
  auto playback = stereo48(0, 0, 1000);
  auto gate = std::make_shared<std::atomic<std::uint64_t>>(7);
  EXPECT_TRUE(playback->write_all(constant(500, 0.1f), gate, 7, playback->generation()));
  EXPECT_TRUE(playback->write_all({}, gate, 8, 999));
  EXPECT_FALSE(playback->write_all(constant(10, 0.1f), gate, 8, playback->generation()));
  EXPECT_FALSE(playback->write_all(constant(10, 0.1f), gate, 7, playback->generation() + 2));

  // A full ring: the write waits for room and finishes once the reader drains it.
  std::thread reader([&] {
    std::vector<float> out(200);
    std::uint64_t total = 0;
    while (total < 1500) total += playback->read(out.data(), out.size(), 2);
  });
  EXPECT_TRUE(playback->write_all(constant(1000, 0.1f), gate, 7, playback->generation()));
  reader.join();
}

TEST(PlaybackTelemetry, QueuedMillisecondsAndServerReports) {
  ManualClock clock;
  auto playback = Playback::create(96000, 0, 0, clock);
  EXPECT_EQ(playback->queued_ms(), std::nullopt);  // no format yet
  playback->set_format(48000, 2);
  push_frames(*playback, 24000);
  EXPECT_EQ(playback->queued_ms(), 500u);

  const auto g = playback->generation();
  EXPECT_FALSE(playback->report_server_buffer(g, 60001));
  EXPECT_FALSE(playback->report_server_buffer(g + 1, 300));
  EXPECT_FALSE(playback->report_server_buffer(g + 2, 300));
  ASSERT_TRUE(playback->report_server_buffer(g, 300));
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(playback->queued_ms(), 800u);
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(playback->queued_ms(), 500u);
  ASSERT_TRUE(playback->report_server_buffer(g, 300));
  playback->clear_server_buffer(g + 2);  // another generation's: kept
  EXPECT_EQ(playback->queued_ms(), 800u);
  playback->clear_server_buffer(g);
  EXPECT_EQ(playback->queued_ms(), 500u);
}

struct ScriptedRenderer : PlaybackRenderer {
  std::uint64_t frames = 0;
  std::optional<std::uint64_t> held_ms;
  std::uint64_t render(float* out, std::size_t samples, std::uint16_t) override {
    std::fill_n(out, samples, 0.5f);
    return frames;
  }
  std::optional<std::uint64_t> queued_ms() override { return held_ms; }
};

TEST(PlaybackRenderers, AttachedRendererFillsTheOutputForItsGeneration) {
  auto playback = stereo48(0, 0);
  auto renderer = std::make_shared<ScriptedRenderer>();
  renderer->frames = 2;
  renderer->held_ms = 40;
  const auto g = playback->generation();
  ASSERT_TRUE(playback->attach_renderer(g, renderer));
  EXPECT_EQ(playback->attach_renderer(g, renderer).error(), "playback renderer already attached");
  EXPECT_EQ(playback->queued_ms(), 40u);
  playback->set_volume(50);
  std::vector<float> out(4);
  EXPECT_EQ(playback->read(out.data(), 4, 2), 2u);
  EXPECT_EQ(out[0], 0.25f);
  renderer->frames = 3;  // claims more than fits: silence
  EXPECT_EQ(playback->read(out.data(), 4, 2), 0u);
  EXPECT_EQ(out[0], 0.0f);

  playback->clear();
  EXPECT_EQ(playback->attach_renderer(g, renderer).error(), "stale playback renderer");
  EXPECT_EQ(playback->attach_renderer(g + 3, renderer).error(), "stale playback renderer");
  // The old generation's renderer no longer plays; the ring does.
  push_frames(*playback, 2, 0.125f);
  EXPECT_EQ(playback->read(out.data(), 4, 2), 2u);
  EXPECT_EQ(out[0], 0.0625f);
  ASSERT_TRUE(playback->attach_renderer(playback->generation(), renderer));  // replaces the old
  playback->detach_renderer(g);  // another generation's: stays
  EXPECT_EQ(playback->queued_ms(), 40u);
  playback->detach_renderer(playback->generation());
  EXPECT_EQ(playback->queued_ms(), 0u);
}

}  // namespace
}  // namespace velsor::audio
