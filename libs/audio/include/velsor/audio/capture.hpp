#pragma once
// Capture road: the real-time input callback pushes into a lock-free queue of fixed slots
// (CaptureSink); the thread that drains the queues regroups the slots into 20 ms chunks and hands
// each to the stream's output. That thread is either a "velsor-capture" thread of its own
// (CaptureThread), whose outputs then wake their consumer, or the consumer's own thread
// (CaptureFeed), which the stream library's thread wakes directly: one wake-up of another thread
// per chunk period instead of two. Either serves several inputs and is woken once all of them
// have a chunk finished, so that inputs of the same pace cost one wake-up, not one each.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velsor/core/channel.hpp"
#include "velsor/core/drop_counter.hpp"
#include "velsor/core/env.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"

namespace velsor::audio {

using Instant = std::chrono::steady_clock::time_point;
using RunningFlag = std::shared_ptr<std::atomic<bool>>;
// A generation counter shared between whoever moves it on and the work that carries it.
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline constexpr std::size_t kCaptureSlotSamples = 1024;
// Slots of a stream's capture queue: 2.7 s of 5 ms buffers (the pace of a busy server), so that
// a capture worker kept off the processor by a busy machine for that long loses nothing. 32
// slots held 160 ms at that pace and dropped 2–3 % of the frames under load. About 4 KB a slot.
inline constexpr std::size_t kCaptureSlots = 512;
// Capacity of the microphone chunk channel towards the engine.
inline constexpr std::size_t kMicChunkChannelCapacity = 128;

struct CaptureStats {
  std::atomic<std::uint64_t> accepted_frames{0};
  std::atomic<std::uint64_t> dropped_frames{0};
  std::atomic<std::uint64_t> discontinuities{0};
};

struct CaptureSlot {
  std::optional<std::uint64_t> start_frame;
  Instant captured_at;
  std::array<float, kCaptureSlotSamples> samples;
  std::uint64_t count = 0;
  std::uint64_t sequence = 0;
};

// channels × max(rate / 50, 1)
constexpr std::size_t chunk_samples_for(std::uint16_t channels, std::uint32_t rate) {
  return static_cast<std::size_t>(channels) * std::max<std::uint32_t>(rate / 50, 1);
}

// How long an idle capture worker sleeps before it looks at its stop flag and statistics again;
// a finished chunk wakes it at once.
inline constexpr std::chrono::milliseconds kCaptureIdleWake{250};
// How long a thread serving several inputs waits for the last of them to finish its chunk once
// it has taken audio on its previous pass: a chunk period and a half, so that the usual jitter
// of the server's callbacks does not wake it early, while an input whose peer has stopped being
// called back is still handed over within this bound.
inline constexpr std::chrono::milliseconds kCaptureGatherBound{30};

namespace detail {
// A one-token wake-up for one sleeping thread. release() leaves a token (tokens do not add up)
// and wakes the sleeper; wait_for() takes the token, sleeping until one comes or `bound` passes.
// A release costs one atomic exchange, plus one wake-up call to the kernel only when the thread
// is asleep; the waiter sleeps in the kernel at once. (The standard counting semaphore of this
// toolchain spins and yields to the scheduler before each sleep and after each empty try, and
// calls the kernel on every release: several system calls per captured buffer.)
class WakeSignal {
 public:
  // Any thread; real-time safe: never blocks, allocates or locks.
  void release() noexcept;
  // The one waiting thread only. True when a token was taken, false when `bound` passed.
  bool wait_for(std::chrono::nanoseconds bound) noexcept;
  // Any thread: whether the waiter is asleep (or about to be) without a token. For tests.
  bool has_sleeper() const noexcept { return state_.load(std::memory_order_acquire) == kSleeping; }

  // Set once, before any other call: a release that finds the waiter asleep adds one to this
  // event counter (an eventfd) instead of waking a thread in the kernel, so that a waiter in an
  // event loop sleeps on the descriptor. wait_for() is not used then.
  void notify_descriptor(int fd) noexcept { descriptor_ = fd; }
  // The waiter in an event loop, before it waits for the descriptor: from here on a release
  // makes it readable; when a token came already, it is made readable at once.
  void announce_wait() noexcept;
  // The waiter in an event loop, when the descriptor is readable (or at any time): empties it,
  // and takes the token. True when a token was taken.
  bool take() noexcept;

 private:
  void notify_descriptor_now() noexcept;

  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kToken = 1;
  static constexpr std::uint32_t kSleeping = 2;  // no token, and the waiter is (about to be) asleep
  std::atomic<std::uint32_t> state_{kEmpty};
  int descriptor_ = -1;
};

// The wake-up that the rings read by one thread share. A ring with a mark of its own (one bit)
// wakes the reader only once every ring marked in `members` has a finished chunk waiting (its
// bit in `ready`); a ring without a mark wakes it for each of its own finished chunks.
struct WakeGroup {
  WakeGroup() = default;
  WakeGroup(const WakeGroup&) = delete;
  WakeGroup& operator=(const WakeGroup&) = delete;
  // Closes the signal's descriptor, if it has one: the group outlives every ring that releases
  // the signal.
  ~WakeGroup();

  WakeSignal signal;
  // The event counter the signal notifies (owned here), or -1 for none.
  int descriptor = -1;
  // The rings whose streams run. Set by the reader at each pass and by whoever adds or removes
  // a ring (under the reader's lock).
  std::atomic<std::uint64_t> members{0};
  // The rings with a chunk finished since the reader's last pass began: set by each ring's
  // producer, emptied by the reader as a pass begins.
  std::atomic<std::uint64_t> ready{0};
};

// Fixed single-producer single-consumer ring of slots, allocated once.
struct SlotRing {
  SlotRing(std::size_t n, std::shared_ptr<WakeGroup> g, std::uint64_t m)
      : slots(new CaptureSlot[n]), capacity(n), group(std::move(g)), mark(m) {}
  // The producer, after publishing a slot that finished a chunk. Real-time safe.
  void chunk_finished() noexcept;

  std::unique_ptr<CaptureSlot[]> slots;
  const std::size_t capacity;
  alignas(64) std::atomic<std::uint64_t> head{0};  // next slot to write
  alignas(64) std::atomic<std::uint64_t> tail{0};  // next slot to read
  // Its signal is released by a push that finished a chunk (as the group's marks allow) and by
  // a stop; the reader sleeps on it instead of polling.
  const std::shared_ptr<WakeGroup> group;
  const std::uint64_t mark;  // this ring's bit in the group, or 0 for none
};
}  // namespace detail

// Write end, owned by the real-time producer. Never blocks, allocates or locks. The reader is
// woken when a push completes a 20 ms chunk (channels × rate / 50 samples, counted as the
// accumulator counts them), not for every slot: a reader that waits between pops sees whole
// chunks, with a wake-up per chunk.
class CaptureSink {
 public:
  CaptureSink(CaptureSink&&) noexcept = default;
  CaptureSink& operator=(CaptureSink&&) noexcept = default;

  // Offers one input buffer of interleaved samples; returns the frames queued.
  std::uint64_t push(std::span<const float> samples);
  // Samples were lost before they reached the sink.
  void mark_discontinuity();

  std::uint16_t channels() const { return channels_; }
  const RunningFlag& running() const { return running_; }
  const std::shared_ptr<CaptureStats>& stats() const { return stats_; }

 private:
  friend struct CaptureQueue;
  CaptureSink(std::uint16_t channels, std::uint32_t rate, std::shared_ptr<detail::SlotRing> ring,
              RunningFlag running, std::shared_ptr<CaptureStats> stats)
      : chunk_frames_(chunk_samples_for(channels, rate) / channels),
        channels_(channels),
        ring_(std::move(ring)),
        running_(std::move(running)),
        stats_(std::move(stats)) {}

  // Follows the worker's regrouping of what is published, so that the worker is woken once per
  // finished chunk rather than once per buffer: the sequence the next published slot continues
  // (a different one restarts the chunk, as the accumulator does) and the frames of the chunk
  // in progress.
  void follow_chunk(std::uint64_t sequence, std::uint64_t frames, bool& chunk_done);

  std::uint64_t frame_counter_ = 0;
  bool position_known_ = true;
  std::optional<std::uint64_t> next_sequence_;
  std::uint64_t chunk_fill_ = 0;  // always below chunk_frames_ between pushes
  std::uint64_t chunk_frames_;
  std::uint16_t channels_;
  std::shared_ptr<detail::SlotRing> ring_;
  RunningFlag running_;
  std::shared_ptr<CaptureStats> stats_;
};

// Read end, owned by the capture worker.
class CaptureReader {
 public:
  CaptureReader(CaptureReader&&) noexcept = default;
  CaptureReader& operator=(CaptureReader&&) noexcept = default;

  // Calls `fn` with the oldest slot and releases it; false when the queue is empty.
  // The shared ring, so that whoever stops the worker can wake it.
  const std::shared_ptr<detail::SlotRing>& ring() const { return ring_; }

  // Waits until a push completes a chunk, a stop is signalled or `bound` has passed; slots
  // published before may be popped at any time. Worker only. True when woken by a finished
  // chunk or a stop, false when `bound` passed.
  bool wait_for_slot(std::chrono::milliseconds bound) {
    return ring_->group->signal.wait_for(bound);
  }

  template <class Fn>
  bool pop(Fn&& fn) {
    const std::uint64_t tail = ring_->tail.load(std::memory_order_relaxed);
    if (tail == ring_->head.load(std::memory_order_acquire)) return false;
    fn(static_cast<const CaptureSlot&>(ring_->slots[tail % ring_->capacity]));
    ring_->tail.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  friend struct CaptureQueue;
  explicit CaptureReader(std::shared_ptr<detail::SlotRing> ring) : ring_(std::move(ring)) {}
  std::shared_ptr<detail::SlotRing> ring_;
};

struct CaptureQueueEnds {
  CaptureSink sink;
  CaptureReader reader;
};

struct CaptureQueue {
  // "invalid capture format or capacity" for 0 or more than 1024 channels, rate 0 or no slot.
  // Without a group the queue has a wake-up of its own, released for each finished chunk; with
  // one, `mark` is the queue's bit in it (0 for none).
  static Result<CaptureQueueEnds> create(std::uint16_t channels, std::uint32_t rate,
                                         std::size_t slots,
                                         std::shared_ptr<detail::WakeGroup> group = nullptr,
                                         std::uint64_t mark = 0);
};

// Exactly 20 ms of interleaved samples of one capture stream.
struct CaptureChunk {
  std::optional<std::uint64_t> start_frame;
  std::vector<float> samples;
  Instant captured_at;
  RunningFlag running;
  std::optional<std::pair<SharedCounter, std::uint64_t>> generation;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;

  // The stream still runs and, when gated, the gate still holds its expected value.
  bool is_live() const;
  CaptureChunk with_generation(SharedCounter counter, std::uint64_t expected) &&;
};

using ChunkOutput = std::move_only_function<void(CaptureChunk)>;

// Regroups slots into 20 ms chunks; private to one worker thread.
class CaptureAccumulator {
 public:
  CaptureAccumulator(std::uint16_t channels, std::uint32_t rate, RunningFlag running);
  // Takes one slot; emits every completed chunk to `output`.
  void take(const CaptureSlot& slot, ChunkOutput& output);

  std::size_t buffered_samples() const { return buffer_.size(); }

 private:
  std::optional<std::uint64_t> expected_sequence_;
  std::optional<std::uint64_t> chunk_start_frame_;
  // The chunk in progress, in the vector it is handed over in: every sample is copied once, from
  // its slot to its chunk. Invariant: below chunk_samples_ between calls, with room reserved for
  // a whole chunk.
  std::vector<float> buffer_;
  std::optional<Instant> chunk_captured_at_;
  std::size_t chunk_samples_;
  std::uint32_t rate_;
  std::uint16_t channels_;
  RunningFlag running_;
};

class CaptureWorker;
namespace detail {
struct CaptureThreadState;
// Adds an input to the drain point `state`; `holder` is kept by the input's worker for as long
// as it lives (the thread or feed that drains it).
Result<std::pair<CaptureSink, CaptureWorker>> add_capture_input(
    const std::shared_ptr<CaptureThreadState>& state, std::shared_ptr<const void> holder,
    std::uint16_t channels, std::uint32_t rate, std::size_t slots, ChunkOutput output);
}  // namespace detail

// One "velsor-capture" thread that drains the queues of any number of inputs into their
// outputs. It runs from start() until the last holder lets it go (every CaptureWorker on it
// holds it); that holder's thread waits for it to end. Diagnostics (a report line every second
// per input) are on when VELSOR_AUDIO_DIAGNOSTICS is present in `env`.
class CaptureThread {
 public:
  // Any thread.
  static Result<std::shared_ptr<CaptureThread>> start(const Env& env = system_env());
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;
  // The thread that lets go of the last holder; never the capture thread itself.
  ~CaptureThread();

 private:
  friend Result<std::pair<CaptureSink, CaptureWorker>> start_capture_worker(
      const std::shared_ptr<CaptureThread>&, std::uint16_t, std::uint32_t, std::size_t,
      ChunkOutput);
  CaptureThread(std::shared_ptr<detail::CaptureThreadState> state, JoinHandle thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}

  std::shared_ptr<detail::CaptureThreadState> state_;
  JoinHandle thread_;
};

// Inputs drained on their consumer's own thread, with no capture thread between: a push that
// finishes the last input's chunk wakes the consumer's wait(), and its drain() regroups what the
// queues hold and calls each input's output there. The outputs run on the consumer's thread
// while the feed's lock is held: they must not close or open a stream (that waits for the lock
// on the audio control thread). An input's worker stops its hand-over as on a capture thread:
// its output is destroyed before the worker's end returns. When no thread drains the feed, the
// queues fill and further frames are dropped and counted. Diagnostics as on CaptureThread.
class CaptureFeed {
 public:
  // Any thread.
  static std::shared_ptr<CaptureFeed> create(const Env& env = system_env());
  CaptureFeed(const CaptureFeed&) = delete;
  CaptureFeed& operator=(const CaptureFeed&) = delete;

  // The consumer's thread only (one thread for the feed's life). Sleeps until every input has a
  // chunk finished, wake() is called, or a bound passes: kCaptureGatherBound after a drain that
  // took audio while several inputs run, kCaptureIdleWake otherwise. True when woken, false
  // when the bound passed.
  bool wait();
  // The consumer's thread only: one pass over every input, whose completed chunks go to their
  // outputs here; an input whose stream stopped running goes with its output. Whether any
  // audio was taken.
  bool drain();
  // Any thread; real-time safe: ends the consumer's current or next wait at once.
  void wake() noexcept;
  // Any thread: whether the consumer is asleep (or about to be) in wait(). For tests.
  bool has_sleeper() const noexcept;

  // A feed whose consumer waits in an event loop rather than in wait(): what would wake wait()
  // makes wake_descriptor() readable instead, and the stream library's thread writes it only
  // while the consumer has announced a wait, so a busy consumer costs it nothing. wait() still
  // works (it polls the descriptor). "capture feed descriptor: …" when the system gives none.
  static Result<std::shared_ptr<CaptureFeed>> create_pollable(const Env& env = system_env());
  // Any thread: the descriptor to wait on for reading, -1 for a feed made by create(). It stays
  // open while the feed or any of its inputs lives; the consumer never reads or closes it.
  int wake_descriptor() const noexcept;
  // The consumer's thread, before it waits for the descriptor: a wake-up from here on makes it
  // readable, and one that came before since the last take_wake() makes it readable at once, so
  // a wake-up between a drain and the wait is never lost.
  void announce_wait() noexcept;
  // The consumer's thread, once the descriptor is readable (or at any time): empties it. True
  // when a wake-up came since the last take, and a drain() is due.
  bool take_wake() noexcept;
  // The consumer's thread: how long its next wait may last before it drains all the same, as
  // wait() does (see there).
  std::chrono::milliseconds wait_bound() const;

 private:
  friend Result<std::pair<CaptureSink, CaptureWorker>> start_capture_worker(
      const std::shared_ptr<CaptureFeed>&, std::uint16_t, std::uint32_t, std::size_t, ChunkOutput);
  explicit CaptureFeed(std::shared_ptr<detail::CaptureThreadState> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::CaptureThreadState> state_;
  bool took_ = false;  // consumer's thread only: what the last drain() returned
};

// One input's place on a capture thread or feed. Dropping it stops the input's hand-over (its
// output is destroyed before this returns) and lets go of the thread, which ends with its last
// input. Used by the thread that holds it (never the thread that drains it).
class CaptureWorker {
 public:
  CaptureWorker(CaptureWorker&&) noexcept = default;
  CaptureWorker& operator=(CaptureWorker&&) noexcept;
  ~CaptureWorker();

  const RunningFlag& running() const { return running_; }
  const std::shared_ptr<CaptureStats>& stats() const { return stats_; }

 private:
  friend Result<std::pair<CaptureSink, CaptureWorker>> detail::add_capture_input(
      const std::shared_ptr<detail::CaptureThreadState>&, std::shared_ptr<const void>,
      std::uint16_t, std::uint32_t, std::size_t, ChunkOutput);
  CaptureWorker(RunningFlag running, std::shared_ptr<CaptureStats> stats,
                std::shared_ptr<detail::CaptureThreadState> state,
                std::shared_ptr<const void> holder, std::uint64_t id)
      : running_(std::move(running)),
        stats_(std::move(stats)),
        state_(std::move(state)),
        holder_(std::move(holder)),
        id_(id) {}
  void stop();

  RunningFlag running_;
  std::shared_ptr<CaptureStats> stats_;
  std::shared_ptr<detail::CaptureThreadState> state_;
  // The capture thread or feed that drains the input; a thread ends with its last holder.
  std::shared_ptr<const void> holder_;
  std::uint64_t id_ = 0;  // the input's entry on the thread
};

// Adds an input to `thread`: a new queue whose chunks go to `output`. Any thread but the
// capture thread itself.
Result<std::pair<CaptureSink, CaptureWorker>> start_capture_worker(
    const std::shared_ptr<CaptureThread>& thread, std::uint16_t channels, std::uint32_t rate,
    std::size_t slots, ChunkOutput output);

// Adds an input to `feed`: a new queue whose chunks go to `output` on the thread that drains
// the feed. Any thread but that one while it drains.
Result<std::pair<CaptureSink, CaptureWorker>> start_capture_worker(
    const std::shared_ptr<CaptureFeed>& feed, std::uint16_t channels, std::uint32_t rate,
    std::size_t slots, ChunkOutput output);

// Starts a capture thread of its own for one new queue drained into `output`. Any thread.
Result<std::pair<CaptureSink, CaptureWorker>> start_capture_worker(std::uint16_t channels,
                                                                   std::uint32_t rate,
                                                                   std::size_t slots,
                                                                   ChunkOutput output,
                                                                   const Env& env = system_env());

// Where a consumer's chunks are offered without waiting: a channel (the usual case, taken
// implicitly), or any function with a channel's try_send outcomes, such as the program's bridge
// into the engine's own channel, which carries its own chunk type. Copies share the target.
// Any thread.
class ChunkTrySend {
 public:
  using Send = std::function<chan::SendStatus(CaptureChunk&&)>;
  ChunkTrySend(chan::Sender<CaptureChunk> sender);  // NOLINT(google-explicit-constructor)
  explicit ChunkTrySend(Send send) : send_(std::move(send)) {}
  chan::SendStatus operator()(CaptureChunk&& chunk) const { return send_(std::move(chunk)); }

 private:
  Send send_;
};

// The bounded hand-over of chunks to a channel: gate, liveness check, drop-and-count when full.
// Used by the microphone ("VELSOR_MIC"), venue ("VELSOR_VENUE") and meeting-bus ("VELSOR_BUS")
// consumers.
class ChunkChannelOutput {
 public:
  ChunkChannelOutput(ChunkTrySend send, std::string tag,
                     std::optional<std::pair<SharedCounter, std::uint64_t>> gate = std::nullopt,
                     std::shared_ptr<DropCounter> dropped = std::make_shared<DropCounter>(),
                     std::function<bool()> still_current = {})
      : send_(std::move(send)),
        tag_(std::move(tag)),
        gate_(std::move(gate)),
        dropped_(std::move(dropped)),
        still_current_(std::move(still_current)) {}

  void operator()(CaptureChunk chunk);
  std::uint64_t dropped_chunks() const { return dropped_->count(); }

 private:
  ChunkTrySend send_;
  std::string tag_;
  std::optional<std::pair<SharedCounter, std::uint64_t>> gate_;
  std::shared_ptr<DropCounter> dropped_;
  std::function<bool()> still_current_;
};

// The microphone path's output towards the engine's chunk channel (capacity 128).
inline ChunkChannelOutput mic_chunk_sender(
    ChunkTrySend send, std::optional<std::pair<SharedCounter, std::uint64_t>> gate = std::nullopt) {
  return ChunkChannelOutput(std::move(send), "VELSOR_MIC", std::move(gate));
}

// The cable test's level meter: the totals of every live chunk it sees.
struct MeterTotals {
  double sum_squares = 0.0;
  std::uint64_t samples = 0;
};
class CableTestMeter {
 public:
  CableTestMeter() : totals_(std::make_shared<Guarded<MeterTotals>>()) {}
  // A chunk callback feeding this meter.
  ChunkOutput callback() const;
  MeterTotals totals() const;

 private:
  std::shared_ptr<Guarded<MeterTotals>> totals_;
};

}  // namespace velsor::audio
