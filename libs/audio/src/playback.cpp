#include "velsor/audio/playback.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "velsor/core/channel.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/thread.hpp"

namespace velsor::audio {
namespace {

// A lock whose holder failed is unusable; the waiting operations stop the program with the
// lock's name.
[[noreturn]] void fatal_lock(const char* name) {
  log::err("{}", name);
  std::abort();
}

template <class Guard>
Guard checked(Guard guard, const char* name) {
  if (guard.was_poisoned()) fatal_lock(name);
  return guard;
}

std::uint64_t ring_filled(const PlaybackRingStorage& ring) {
  return ring.head.load(std::memory_order_acquire) - ring.tail.load(std::memory_order_acquire);
}

// A ring of its own mapping, never pre-touched: what the writer never reaches costs no memory.
// Huge pages are asked for (and used where the system grants them) because a ring is filled at
// the output's rate from its first sample to its last, and each 4 KB page would fault on its own.
std::unique_ptr<float[], RingMemoryRelease> ring_memory(std::uint64_t samples) {
  const std::uint64_t count = std::max<std::uint64_t>(samples, 1);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(float)) throw std::bad_alloc();
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
#ifdef __linux__
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  // Advice only: a system without transparent huge pages keeps 4 KB pages.
  (void)::madvise(mapped, bytes, MADV_HUGEPAGE);
  return {static_cast<float*>(mapped), RingMemoryRelease{bytes}};
#else
  return {new float[count], RingMemoryRelease{bytes}};
#endif
}

struct RetireChannel {
  bool available = false;
  std::optional<chan::Sender<std::shared_ptr<PlaybackRingStorage>>> sender;
};

RetireChannel& retire_channel() {
  // Lives for the whole process (never destroyed): the retire thread blocks on it until exit.
  static RetireChannel* channel = [] {
    auto* made = new RetireChannel();
    auto [tx, rx] = chan::unbounded<std::shared_ptr<PlaybackRingStorage>>();
    auto receiver =
        std::make_shared<chan::Receiver<std::shared_ptr<PlaybackRingStorage>>>(std::move(rx));
    auto thread = spawn_named("velsor-audio-retire", [receiver] {
      while (auto ring = receiver->recv()) ring->reset();
    });
    if (thread) {
      made->available = true;
      made->sender.emplace(std::move(tx));
    }
    return made;
  }();
  return *channel;
}

}  // namespace

PlaybackRingStorage::PlaybackRingStorage(std::uint64_t n) : data(ring_memory(n)), capacity(n) {
  allocated_.fetch_add(1, std::memory_order_relaxed);
}

#ifdef __linux__
namespace {

constexpr std::uintptr_t kRingBlockBytes = kRingReleaseSamples * sizeof(float);

// The ring's whole blocks: the stretches of its mapping of kRingReleaseSamples aligned to their
// size; before the first and after the last lie the ring's edges.
struct RingBlocks {
  std::uint64_t first = 0;  // ring offset (samples) where block 0 begins
  std::uint64_t count = 0;

  RingBlocks(const float* data, std::uint64_t capacity) {
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t aligned = (base + kRingBlockBytes - 1) / kRingBlockBytes * kRingBlockBytes;
    first = (aligned - base) / sizeof(float);
    count = capacity > first ? (capacity - first) / kRingReleaseSamples : 0;
  }
  // The first ring position at or after `p` where a block begins.
  std::uint64_t next_start(std::uint64_t p, std::uint64_t capacity) const {
    const std::uint64_t at = p % capacity;
    if (at <= first) return p + (first - at);
    const std::uint64_t k = (at - first + kRingReleaseSamples - 1) / kRingReleaseSamples;
    if (k < count) return p + (first + k * kRingReleaseSamples - at);
    return p + (capacity - at) + first;  // block 0 of the next round
  }
};

// Whether any page of the block at `block` is backed by memory (the writer's first round brings
// in whole huge pages ahead of itself).
bool block_backed(float* block) {
  std::array<unsigned char, kRingBlockBytes / 4096> pages{};
  if (static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)) < 4096) return true;
  if (::mincore(block, kRingBlockBytes, pages.data()) != 0) return true;
  return std::any_of(pages.begin(), pages.end(), [](unsigned char flags) { return flags & 1U; });
}

// Advice only: where it fails the pages simply stay.
void give_back_pages(float* from, float* to) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(from);
  const auto last = reinterpret_cast<std::uintptr_t>(to);
  const std::uintptr_t lo = (first + page - 1) / page * page;
  const std::uintptr_t hi = last / page * page;
  if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

}  // namespace
#endif

void PlaybackRingStorage::release_consumed() {
  const std::uint64_t read_to = tail.load(std::memory_order_acquire);
  if (read_to < released + kRingReleaseSamples) return;
#ifdef __linux__
  // Positions from head - capacity on share no place in the ring with anything queued.
  const std::uint64_t written_to = head.load(std::memory_order_relaxed);
  const std::uint64_t from = std::max(released, written_to > capacity ? written_to - capacity : 0);
  const RingBlocks blocks(data.get(), capacity);
  // A whole consumed block keeps its memory where the writer goes next: its pages move to the
  // first block at or after the writer (which holds nothing queued), so that writing there
  // finds memory instead of faulting in pages the system must clear first; the block left
  // behind reads as zeros, as a given-back page does. One moved block at most waits ahead of
  // the writer, so the ring keeps what is queued and two blocks; all else is given back. (The
  // first round's huge pages are split where a block leaves them.)
  const auto recycle = [&](std::uint64_t source) {  // a block's position, wholly consumed
    const std::uint64_t target = blocks.next_start(std::max(written_to, placed_to), capacity);
    const bool near = target < written_to + 2 * kRingReleaseSamples;
    const bool free = target + kRingReleaseSamples <= read_to + capacity;
    float* from_addr = data.get() + source % capacity;
    if (near && free && target % capacity == source % capacity) {
      placed_to = target + kRingReleaseSamples;  // the writer comes here next: it stays
      return;
    }
    if (near && free && block_backed(data.get() + target % capacity)) {
      placed_to = target + kRingReleaseSamples;  // memory waits there already
    } else if (near && free &&
               ::mremap(from_addr,
                        kRingBlockBytes,
                        kRingBlockBytes,
                        MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
                        data.get() + target % capacity) != MAP_FAILED) {
      placed_to = target + kRingReleaseSamples;
      return;
    }
    give_back_pages(from_addr, from_addr + kRingReleaseSamples);
  };
  // [begin, end) within one round of the ring: its whole blocks are recycled and the edges
  // between them given back; a block only partly consumed is left for a later call, which then
  // finds it whole. Returns the position up to which it is done.
  const auto release = [&](std::uint64_t begin, std::uint64_t end) {
    std::uint64_t at = begin;
    if (blocks.count > 0) {
      for (std::uint64_t block = blocks.next_start(begin, capacity); block < end;
           block = blocks.next_start(block + kRingReleaseSamples, capacity)) {
        give_back_pages(data.get() + at % capacity, data.get() + block % capacity);
        if (block + kRingReleaseSamples > end) return block;
        recycle(block);
        at = block + kRingReleaseSamples;
      }
    }
    if (end > at) {
      give_back_pages(data.get() + at % capacity, data.get() + (end - 1) % capacity + 1);
    }
    return end;
  };
  std::uint64_t done = read_to;
  if (read_to > from) {
    const std::uint64_t count = std::min(read_to - from, capacity);
    const std::uint64_t begin = read_to - count;
    // Split where the ring's memory wraps.
    const std::uint64_t wrap = begin + (capacity - begin % capacity);
    if (wrap < read_to) {
      done = release(begin, wrap);
      if (done == wrap) done = release(wrap, read_to);
    } else {
      done = release(begin, read_to);
    }
  }
  released = done;
#else
  released = read_to;
#endif
}

void RingMemoryRelease::operator()(float* samples) const {
#ifdef __linux__
  if (samples != nullptr) ::munmap(samples, bytes);
#else
  delete[] samples;
#endif
}

void retire_playback_ring(std::shared_ptr<PlaybackRingStorage> ring) {
  if (!ring) return;
  RetireChannel& channel = retire_channel();
  if (channel.available && channel.sender->send(ring)) return;
  ring.reset();
}

std::shared_ptr<Playback> Playback::create(std::uint64_t capacity, std::uint32_t start_ms,
                                           std::uint32_t resume_ms, const Clock& clock) {
  return std::make_shared<Playback>(capacity, start_ms, resume_ms, clock);
}

Playback::Playback(std::uint64_t capacity, std::uint32_t start_ms, std::uint32_t resume_ms,
                   const Clock& clock)
    : capacity_(std::max<std::uint64_t>(capacity, 1)),
      start_ms_(start_ms),
      resume_ms_(resume_ms),
      clock_(clock) {
  auto ring = std::make_shared<PlaybackRingStorage>(capacity_);
  producer_.lock()->ring = ring;
  consumer_.lock()->ring = std::move(ring);
}

std::optional<PlaybackFormat> Playback::format() {
  auto producer = checked(producer_.lock(), "playback producer");
  const std::uint32_t rate = rate_.load(std::memory_order_relaxed);
  if (rate == 0) return std::nullopt;
  return PlaybackFormat{
      generation_.load(std::memory_order_acquire), rate, channels_.load(std::memory_order_relaxed)};
}

std::shared_ptr<PlaybackRingStorage> Playback::fresh_ring_if_needed() const {
  if (written_.load(std::memory_order_acquire) == read_.load(std::memory_order_acquire)) {
    return nullptr;
  }
  return std::make_shared<PlaybackRingStorage>(capacity_);
}

void Playback::discard(ProducerHalf& producer, std::shared_ptr<PlaybackRingStorage>& fresh,
                       std::shared_ptr<PlaybackRingStorage>& retired) {
  auto consumer = checked(consumer_.lock(), "playback consumer");  // waits for a running read
  if (ring_filled(*producer.ring) != 0) {
    if (fresh) {
      retired = std::exchange(producer.ring, fresh);
      consumer->ring = std::move(fresh);
    } else {
      // A write slipped in after the check made before the locks: skip what it queued rather
      // than allocate while both locks are held.
      producer.ring->tail.store(producer.ring->head.load(std::memory_order_relaxed),
                                std::memory_order_release);
    }
  }
  read_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
}

void Playback::recompute_thresholds(std::uint32_t rate) {
  auto frames = [&](std::uint32_t ms) {
    const std::uint64_t product = static_cast<std::uint64_t>(rate) * ms;
    return std::min<std::uint64_t>(capacity_, (product + 999) / 1000);
  };
  start_threshold_.store(frames(start_ms_), std::memory_order_relaxed);
  resume_threshold_.store(frames(resume_ms_), std::memory_order_relaxed);
}

void Playback::set_format(std::uint32_t rate, std::uint16_t channels) {
  const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
  const std::uint16_t c = std::max<std::uint16_t>(channels, 1);
  // An unchanged format discards nothing, so it needs no spare ring (which would be allocated
  // and freed whole for nothing). A format changed meanwhile is caught under the lock below.
  const bool unchanged =
      rate_.load(std::memory_order_relaxed) == r && channels_.load(std::memory_order_relaxed) == c;
  auto fresh = unchanged ? nullptr : fresh_ring_if_needed();
  std::shared_ptr<PlaybackRingStorage> retired;
  {
    auto producer = checked(producer_.lock(), "playback producer");
    const std::uint32_t old_rate = rate_.load(std::memory_order_relaxed);
    const std::uint16_t old_channels = channels_.load(std::memory_order_relaxed);
    if (r == old_rate && c == old_channels) {
      recompute_thresholds(r);
    } else {
      // Odd from here to the second step: every write or read that carries the old generation,
      // or sees an odd one, is refused while the ring and format change.
      generation_.fetch_add(1, std::memory_order_acq_rel);
      if (r == old_rate || old_rate != 0) discard(*producer, fresh, retired);
      rate_.store(r, std::memory_order_relaxed);
      channels_.store(c, std::memory_order_relaxed);
      recompute_thresholds(r);
      generation_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  retire_playback_ring(std::move(retired));
  retire_playback_ring(std::move(fresh));
}

void Playback::clear() {
  auto fresh = fresh_ring_if_needed();
  std::shared_ptr<PlaybackRingStorage> retired;
  {
    auto producer = checked(producer_.lock(), "playback producer");
    // Odd while the discard runs: writers and the callback refuse an odd or older generation.
    generation_.fetch_add(1, std::memory_order_acq_rel);
    discard(*producer, fresh, retired);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  retire_playback_ring(std::move(retired));
  retire_playback_ring(std::move(fresh));
}

void Playback::reset() {
  auto fresh = fresh_ring_if_needed();
  std::shared_ptr<PlaybackRingStorage> retired;
  {
    auto producer = checked(producer_.lock(), "playback producer");
    // Odd while the discard runs and the format goes (see clear).
    generation_.fetch_add(1, std::memory_order_acq_rel);
    discard(*producer, fresh, retired);
    rate_.store(0, std::memory_order_relaxed);
    channels_.store(0, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  retire_playback_ring(std::move(retired));
  retire_playback_ring(std::move(fresh));
}

PushResult Playback::push_locked(ProducerHalf& producer, std::span<const float> samples) {
  PlaybackRingStorage& ring = *producer.ring;
  ring.release_consumed();
  const std::uint64_t head = ring.head.load(std::memory_order_relaxed);
  const std::uint64_t filled = head - ring.tail.load(std::memory_order_acquire);
  const std::uint64_t free_slots = ring.capacity - std::min(filled, ring.capacity);
  const std::uint64_t count = std::min<std::uint64_t>(samples.size(), free_slots);
  const std::uint64_t at = head % ring.capacity;
  const std::uint64_t first = std::min(count, ring.capacity - at);
  std::memcpy(ring.data.get() + at, samples.data(), first * sizeof(float));
  std::memcpy(ring.data.get(), samples.data() + first, (count - first) * sizeof(float));
  ring.head.store(head + count, std::memory_order_release);
  written_.fetch_add(count, std::memory_order_acq_rel);
  return PushResult{true, count};
}

PushResult Playback::push(std::span<const float> samples, std::uint64_t generation) {
  auto producer = checked(producer_.lock(), "playback producer");
  const std::uint64_t current = generation_.load(std::memory_order_acquire);
  if ((generation & 1) != 0 || generation != current) return PushResult{false, 0};
  return push_locked(*producer, samples);
}

std::uint64_t Playback::push_current(std::span<const float> samples) {
  const std::uint64_t seen = generation_.load(std::memory_order_acquire);
  auto producer = checked(producer_.lock(), "playback producer");
  if ((seen & 1) != 0 || generation_.load(std::memory_order_acquire) != seen) {
    return samples.size();
  }
  return samples.size() - push_locked(*producer, samples).count;
}

bool Playback::write_all(std::span<const float> samples, const SharedCounter& gate,
                         std::uint64_t gate_value, std::uint64_t generation) {
  for (;;) {
    if (samples.empty()) return true;
    if (gate->load(std::memory_order_acquire) != gate_value) return false;
    const PushResult pushed = push(samples, generation);
    if (!pushed.accepted) return false;
    samples = samples.subspan(pushed.count);
    if (samples.empty()) return true;
    std::this_thread::sleep_for(kRingFullRetry);  // the ring is full
  }
}

std::uint64_t Playback::read(float* out, std::size_t samples, std::uint16_t channels) {
  std::fill_n(out, samples, 0.0f);
  const std::uint64_t ch = std::max<std::uint16_t>(channels, 1);
  {
    auto renderer = renderer_.try_lock();
    if (!renderer || renderer->was_poisoned()) return 0;
    const RendererEntry& entry = **renderer;
    const std::uint64_t g = generation_.load(std::memory_order_acquire);
    if (entry && entry->second == g) {
      const std::uint64_t frames =
          entry->first->render(out, samples, static_cast<std::uint16_t>(ch));
      if (frames > samples / ch || generation_.load(std::memory_order_acquire) != g) {
        std::fill_n(out, samples, 0.0f);
        return 0;
      }
      const float v = static_cast<float>(volume_.load(std::memory_order_relaxed)) / 100.0f;
      for (std::size_t i = 0; i < samples; ++i) out[i] *= v;
      return frames;
    }
  }
  auto consumer = consumer_.try_lock();
  if (!consumer || consumer->was_poisoned()) return 0;
  auto policy = policy_.try_lock();
  if (!policy || policy->was_poisoned()) return 0;

  const std::uint64_t g = generation_.load(std::memory_order_acquire);
  if ((g & 1) != 0) return 0;
  PolicyState& state = **policy;
  if (state.policy_generation != g) {
    state.playing = false;
    state.primed = false;
    state.waited_frames = 0;
    state.over_bound_frames = 0;
    state.catching_up = false;
    state.dried = false;
    state.policy_generation = g;
  }
  PlaybackRingStorage& ring = *(*consumer)->ring;
  const std::uint64_t avail = std::min(ring_filled(ring), ring.capacity);
  const std::uint64_t need = (samples + ch - 1) / ch;
  if (avail == 0) {
    if (state.playing) {
      underrun_frames_.fetch_add(need, std::memory_order_relaxed);
      state.dried = true;
      state.dry_frames = need;
    } else if (state.dried) {
      state.dry_frames += need;
      const std::uint64_t window =
          rate_.load(std::memory_order_relaxed) * std::uint64_t(kUnderrunWindow.count()) / 1000;
      if (state.dry_frames >= window) state.dried = false;
    }
    state.playing = false;
    state.waited_frames = 0;
    return 0;
  }
  // Audio again soon after the ring ran dry: the speech went on, with a drop-out.
  if (state.dried) {
    state.dried = false;
    underruns_.fetch_add(1, std::memory_order_relaxed);
  }
  const std::uint64_t threshold =
      (state.primed ? resume_threshold_ : start_threshold_).load(std::memory_order_relaxed);
  if (!state.playing) {
    if (avail >= threshold || state.waited_frames >= threshold) {
      state.playing = true;
      state.primed = true;
      state.waited_frames = 0;
    } else {
      state.waited_frames =
          state.waited_frames > UINT64_MAX - need ? UINT64_MAX : state.waited_frames + need;
      return 0;
    }
  }
  const std::uint64_t queued =
      delay_bound_.load(std::memory_order_relaxed) ? bound_delay(ring, state, avail, need) : avail;
  const std::uint64_t take = std::min(queued, need);
  const float v = static_cast<float>(volume_.load(std::memory_order_relaxed)) / 100.0f;
  const std::uint64_t tail = ring.tail.load(std::memory_order_relaxed);
  const std::uint64_t at = tail % ring.capacity;
  const std::uint64_t first = std::min(take, ring.capacity - at);
  std::size_t pos = 0;
  auto emit = [&](const float* src, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const float s = src[i] * v;
      const std::size_t end = std::min<std::size_t>(pos + ch, samples);
      for (; pos < end; ++pos) out[pos] = s;
    }
  };
  emit(ring.data.get() + at, first);
  emit(ring.data.get(), take - first);
  ring.tail.store(tail + take, std::memory_order_release);
  read_.fetch_add(take, std::memory_order_acq_rel);
  if (queued < need) {
    state.playing = false;
    state.waited_frames = 0;
    state.dried = true;
    state.dry_frames = need - take;
    underrun_frames_.fetch_add(need - take, std::memory_order_relaxed);
  }
  if (generation_.load(std::memory_order_acquire) != g) {
    std::fill_n(out, samples, 0.0f);
    return 0;
  }
  return take;
}

std::uint64_t Playback::bound_delay(PlaybackRingStorage& ring, PolicyState& state,
                                    std::uint64_t avail, std::uint64_t need) {
  const std::uint64_t rate = rate_.load(std::memory_order_relaxed);
  const std::uint64_t depth = std::max(start_threshold_.load(std::memory_order_relaxed),
                                       resume_threshold_.load(std::memory_order_relaxed));
  const std::uint64_t bound = depth + rate * static_cast<std::uint64_t>(kDelaySlack.count()) / 1000;
  // Past the bound the callback catches up until the queue is back at its normal depth.
  if (avail > bound) state.catching_up = true;
  if (avail <= depth) state.catching_up = false;
  if (!state.catching_up) {
    state.over_bound_frames = 0;
    return avail;
  }
  if (avail > bound) state.over_bound_frames += need;
  const std::uint64_t tail = ring.tail.load(std::memory_order_relaxed);
  // Silence first: at most kSilenceTrimSpeed × need frames a call, and never below the depth.
  const std::uint64_t scan = std::min(avail - depth, need * kSilenceTrimSpeed);
  std::uint64_t silent = 0;
  while (silent < scan) {
    const float s = ring.data[(tail + silent) % ring.capacity];
    if (!(s < kSilenceLevel && s > -kSilenceLevel)) break;
    ++silent;
  }
  std::uint64_t dropped = 0;
  const std::uint64_t patience = rate * static_cast<std::uint64_t>(kSpeechTrimAfter.count()) / 1000;
  if (state.over_bound_frames >= patience && avail - silent > bound) {
    dropped = avail - silent - bound;
    state.over_bound_frames = 0;
  }
  const std::uint64_t skipped = silent + dropped;
  if (skipped == 0) return avail;
  ring.tail.store(tail + skipped, std::memory_order_release);
  read_.fetch_add(skipped, std::memory_order_acq_rel);
  trimmed_silence_frames_.fetch_add(silent, std::memory_order_relaxed);
  trimmed_audio_frames_.fetch_add(dropped, std::memory_order_relaxed);
  return avail - skipped;
}

std::uint64_t Playback::resident_ring_bytes() {
  auto producer = checked(producer_.lock(), "playback producer");
  const PlaybackRingStorage& ring = *producer->ring;
#ifdef __linux__
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(ring.data.get()) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(ring.data.get() + ring.capacity);
  std::vector<unsigned char> pages((end - begin + page - 1) / page);
  if (::mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()) != 0) return 0;
  std::uint64_t resident = 0;
  for (const unsigned char flags : pages) resident += flags & 1U;
  return resident * page;
#else
  return ring.capacity * sizeof(float);
#endif
}

std::uint64_t Playback::queued_samples() const {
  const std::uint64_t w = written_.load(std::memory_order_acquire);
  const std::uint64_t r = read_.load(std::memory_order_acquire);
  return r > w ? 0 : std::min(capacity_, w - r);
}

std::optional<std::uint64_t> Playback::queued_ms() {
  const std::uint64_t g0 = generation_.load(std::memory_order_acquire);
  std::optional<std::uint64_t> local;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint64_t g = generation_.load(std::memory_order_acquire);
    if ((g & 1) != 0) continue;
    std::optional<std::uint64_t> part;
    std::shared_ptr<PlaybackRenderer> renderer;
    if (auto telemetry = telemetry_.try_lock(); telemetry && !telemetry->was_poisoned()) {
      if (**telemetry && (**telemetry)->second == g) renderer = (**telemetry)->first;
    } else {
      local.reset();
      break;
    }
    if (renderer) {
      part = renderer->queued_ms();
    } else if (const std::uint32_t rate = rate_.load(std::memory_order_relaxed); rate != 0) {
      const unsigned __int128 product = static_cast<unsigned __int128>(queued_samples()) * 1000u;
      part = static_cast<std::uint64_t>(product / rate);
    }
    if (generation_.load(std::memory_order_acquire) != g) continue;
    local = part;
    break;
  }
  if (!local) return std::nullopt;
  std::uint64_t total = *local;
  if (auto server = server_buffer_.try_lock(); server && !server->was_poisoned()) {
    const auto& report = **server;
    if (report && report->generation == g0 &&
        clock_.now() - report->observed_at <= std::chrono::seconds(2)) {
      total = total > UINT64_MAX - report->buffered_ms ? UINT64_MAX : total + report->buffered_ms;
    }
  }
  if (generation_.load(std::memory_order_acquire) != g0) return std::nullopt;
  return total;
}

void Playback::set_volume(std::uint32_t percent) {
  volume_.store(std::min<std::uint32_t>(percent, 100), std::memory_order_relaxed);
}

void Playback::set_start_thresholds(std::uint64_t frames) {
  const std::uint64_t value = std::min(capacity_, frames);
  start_threshold_.store(value, std::memory_order_relaxed);
  resume_threshold_.store(value, std::memory_order_relaxed);
}

Result<void> Playback::attach_renderer(std::uint64_t generation,
                                       std::shared_ptr<PlaybackRenderer> renderer) {
  RendererEntry replaced_renderer;
  RendererEntry replaced_telemetry;
  {
    auto slot = renderer_.lock();
    if (slot.was_poisoned()) return fail("playback renderer unavailable");
    const std::uint64_t current = generation_.load(std::memory_order_acquire);
    if ((generation & 1) != 0 || generation != current) return fail("stale playback renderer");
    if (*slot && (*slot)->second == generation) return fail("playback renderer already attached");
    auto telemetry = telemetry_.lock();
    if (telemetry.was_poisoned()) return fail("playback telemetry unavailable");
    replaced_telemetry =
        std::exchange(*telemetry, RendererEntry(std::in_place, renderer, generation));
    replaced_renderer =
        std::exchange(*slot, RendererEntry(std::in_place, std::move(renderer), generation));
    has_renderer_.store(true, std::memory_order_release);
  }
  return {};
}

void Playback::detach_renderer(std::uint64_t generation) {
  RendererEntry taken_renderer;
  RendererEntry taken_telemetry;
  {
    auto slot = checked(renderer_.lock(), "playback renderer");
    if (*slot && (*slot)->second == generation) taken_renderer = std::exchange(*slot, std::nullopt);
    has_renderer_.store((*slot).has_value(), std::memory_order_release);
    auto telemetry = checked(telemetry_.lock(), "playback telemetry");
    if (*telemetry && (*telemetry)->second == generation) {
      taken_telemetry = std::exchange(*telemetry, std::nullopt);
    }
  }
}

bool Playback::report_server_buffer(std::uint64_t generation, std::uint32_t buffered_ms) {
  const std::uint64_t current = generation_.load(std::memory_order_acquire);
  if (generation != current || (generation & 1) != 0 || buffered_ms > 60000) return false;
  auto server = checked(server_buffer_.lock(), "server buffer telemetry");
  if (generation_.load(std::memory_order_acquire) != generation) return false;
  *server = ServerBufferTelemetry{generation, buffered_ms, clock_.now()};
  return true;
}

void Playback::clear_server_buffer(std::uint64_t generation) {
  auto server = checked(server_buffer_.lock(), "server buffer telemetry");
  if (*server && (*server)->generation == generation) server->reset();
}

}  // namespace velsor::audio
