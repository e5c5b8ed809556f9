#pragma once
// The playback ring of one output: mono float32 samples at the output's rate, written by ordinary
// threads and read, without ever waiting, by the output's real-time callback. A generation
// counter discards everything queued at once and refuses every later write of the old generation.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "velsor/audio/capture.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"

namespace velsor::audio {

// Fills an output buffer itself in place of the ring (attached for one generation).
class PlaybackRenderer {
 public:
  virtual ~PlaybackRenderer() = default;
  // `out` holds `samples` zeroed values of `channels` interleaved channels; returns the frames
  // produced. Called from a real-time callback.
  virtual std::uint64_t render(float* out, std::size_t samples, std::uint16_t channels) = 0;
  // Milliseconds the renderer still holds, when it can tell.
  virtual std::optional<std::uint64_t> queued_ms() = 0;
};

struct ServerBufferTelemetry {
  std::uint64_t generation = 0;
  std::uint32_t buffered_ms = 0;
  Instant observed_at;
};

// How long a writer waits before it tries a full ring again.
inline constexpr std::chrono::milliseconds kRingFullRetry{5};

// The bound on the delay a listener hears. The ring's normal depth is its start threshold: a
// stall of the output, or an output clock slower than the feed, leaves more queued than that,
// and without a rule the surplus would stay for the rest of the session. While more than
// kDelaySlack is queued above the normal depth, and from then until the queue is back at that
// depth, pauses play shortened: each callback skips up to kSilenceTrimSpeed times the frames it
// plays of the silence (below kSilenceLevel) at the read position, which brings a pause of
// 400 ms down to 100 ms. When the queue has stayed past the bound for kSpeechTrimAfter without
// enough pauses to absorb the surplus, the oldest audio above the bound is dropped at once.
// The bound holds on the rings fed at a provider's pace (the translation directions, the speak
// monitor, venue outputs), switched on by set_delay_bound(); a ring that a writer fills ahead
// of time on purpose (a clip's preview, a test tone) plays everything it was given.
inline constexpr std::chrono::milliseconds kDelaySlack{500};
inline constexpr std::uint64_t kSilenceTrimSpeed = 3;
inline constexpr float kSilenceLevel = 1.0f / 1024.0f;
inline constexpr std::chrono::milliseconds kSpeechTrimAfter{4000};

// A ring that runs dry while it plays and gets audio again within this time has underrun: the
// listener heard a drop-out in the middle of speech. A longer silence is the pause after a
// phrase. The pauses a provider leaves between its phrases last longer than this.
inline constexpr std::chrono::milliseconds kUnderrunWindow{500};

struct PlaybackFormat {
  std::uint64_t generation = 0;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};

struct PushResult {
  bool accepted = false;
  std::uint64_t count = 0;
};

// Returns a ring's samples to the system (the ring is mapped on its own, see ring_memory).
struct RingMemoryRelease {
  std::size_t bytes = 0;
  void operator()(float* samples) const;
};

// Consumed samples gathered before a ring gives their memory back, and the block of memory a
// ring moves ahead of its writer: 256 KB, so that the block in writing and the one waiting
// ahead keep half a megabyte beside what is queued, and a block moves every 1.4 s at 48 kHz.
inline constexpr std::uint64_t kRingReleaseSamples = (256u << 10) / sizeof(float);

// Storage of one ring; replaced whole by a discard. Positions only grow.
struct PlaybackRingStorage {
  // Reserves n samples without touching them: a page is backed by memory only once a write
  // reaches it, in huge pages where the system offers them (one fault per 2 MB instead of one per
  // 4 KB while the writer first goes round the ring). Throws std::bad_alloc like new[].
  explicit PlaybackRingStorage(std::uint64_t n);
  // Rings allocated in this process so far (a direction's ring is 23 MB: each one counts).
  static std::uint64_t allocations() { return allocated_.load(std::memory_order_relaxed); }
  std::unique_ptr<float[], RingMemoryRelease> data;
  const std::uint64_t capacity;
  alignas(64) std::atomic<std::uint64_t> head{0};
  alignas(64) std::atomic<std::uint64_t> tail{0};
  // Producer only: the position below which consumed samples have been given back to the system.
  std::uint64_t released = 0;
  // Producer only: the position up to which a consumed block's memory waits ahead of the writer.
  std::uint64_t placed_to = 0;

  // Producer only. Gives back the pages that hold nothing but consumed samples once a block's
  // worth (kRingReleaseSamples) has gathered behind the reader, so that a long session keeps
  // only what is queued backed by memory rather than the whole ring once the writer has gone
  // round it. A page given back reads as zeros and is backed again when the writer reaches it;
  // a whole block of them (kRingReleaseSamples, aligned to its size) moves ahead of the writer
  // instead, where it is written next.
  void release_consumed();

 private:
  static inline std::atomic<std::uint64_t> allocated_{0};
};

class Playback {
 public:
  static std::shared_ptr<Playback> create(std::uint64_t capacity, std::uint32_t start_ms,
                                          std::uint32_t resume_ms,
                                          const Clock& clock = system_clock());
  static std::shared_ptr<Playback> with_default_policy(std::uint64_t capacity) {
    return create(capacity, 1000, 1000);
  }

  Playback(std::uint64_t capacity, std::uint32_t start_ms, std::uint32_t resume_ms,
           const Clock& clock);
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  std::optional<PlaybackFormat> format();
  void set_format(std::uint32_t rate, std::uint16_t channels);
  // Discards queued audio and keeps the format.
  void clear();
  // Discards queued audio and forgets the format.
  void reset();
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Writes what fits; refused (accepted false) for an odd or superseded generation.
  PushResult push(std::span<const float> samples, std::uint64_t generation);
  // Writes into the current generation; returns how many samples did not fit (all when refused).
  std::uint64_t push_current(std::span<const float> samples);
  // Keeps pushing, waiting 5 ms whenever the ring is full, until everything is queued (true) or
  // `gate` stops holding `gate_value` or the generation is superseded (false). Blocks the caller.
  bool write_all(std::span<const float> samples, const SharedCounter& gate,
                 std::uint64_t gate_value, std::uint64_t generation);

  // The consumer's call from the audio callback. Never waits; returns the frames delivered and
  // leaves the rest of `out` silent.
  std::uint64_t read(float* out, std::size_t samples, std::uint16_t channels);

  std::uint64_t queued_samples() const;
  bool is_empty() const { return queued_samples() == 0; }
  std::optional<std::uint64_t> queued_ms();

  // Whether the delay bound holds for this ring (off when made). Any thread.
  void set_delay_bound(bool on) { delay_bound_.store(on, std::memory_order_relaxed); }
  void set_volume(std::uint32_t percent);
  std::uint32_t volume() const { return volume_.load(std::memory_order_relaxed); }
  void set_start_thresholds(std::uint64_t frames);

  Result<void> attach_renderer(std::uint64_t generation,
                               std::shared_ptr<PlaybackRenderer> renderer);
  void detach_renderer(std::uint64_t generation);
  // Whether a renderer is attached (of any generation). Any thread.
  bool has_renderer() const { return has_renderer_.load(std::memory_order_acquire); }
  bool report_server_buffer(std::uint64_t generation, std::uint32_t buffered_ms);
  void clear_server_buffer(std::uint64_t generation);

  std::uint64_t capacity() const { return capacity_; }
  // Bytes of the current ring that are backed by memory. Any thread but the callback's (it takes
  // the producer lock); for figures and tests.
  std::uint64_t resident_ring_bytes();
  std::uint64_t written() const { return written_.load(std::memory_order_acquire); }
  std::uint64_t read_samples() const { return read_.load(std::memory_order_acquire); }
  std::uint64_t start_threshold() const { return start_threshold_.load(std::memory_order_relaxed); }
  std::uint64_t resume_threshold() const {
    return resume_threshold_.load(std::memory_order_relaxed);
  }
  std::uint64_t underrun_frames() const { return underrun_frames_.load(std::memory_order_relaxed); }
  // Drop-outs in the middle of speech (see kUnderrunWindow) since the ring was made. Any
  // thread.
  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  // Frames the delay bound skipped: silence of shortened pauses, and audio dropped above it.
  std::uint64_t trimmed_silence_frames() const {
    return trimmed_silence_frames_.load(std::memory_order_relaxed);
  }
  std::uint64_t trimmed_audio_frames() const {
    return trimmed_audio_frames_.load(std::memory_order_relaxed);
  }
  // Reads and zeroes the underrun counter (the RTC bridge's playout statistics).
  std::uint64_t take_underrun_frames() {
    return underrun_frames_.exchange(0, std::memory_order_relaxed);
  }

 private:
  using RendererEntry = std::optional<std::pair<std::shared_ptr<PlaybackRenderer>, std::uint64_t>>;
  struct ProducerHalf {
    std::shared_ptr<PlaybackRingStorage> ring;
  };
  struct ConsumerHalf {
    std::shared_ptr<PlaybackRingStorage> ring;
  };
  struct PolicyState {
    std::uint64_t waited_frames = 0;
    bool playing = false;
    bool primed = false;
    std::uint64_t policy_generation = 0;
    // Frames played since the queue last stood within the delay bound.
    std::uint64_t over_bound_frames = 0;
    // Set when the queue passes the bound, cleared once it is back at its normal depth.
    bool catching_up = false;
    // Set when the ring ran dry while playing; cleared when audio comes back (an underrun) or
    // once the ring has stayed dry for kUnderrunWindow (the pause after a phrase).
    bool dried = false;
    std::uint64_t dry_frames = 0;
  };

  // A fresh ring when the current one may hold samples; made before any ring lock is taken.
  std::shared_ptr<PlaybackRingStorage> fresh_ring_if_needed() const;
  // With the producer lock held: empties the ring. Swaps in `fresh` when the ring holds samples.
  void discard(ProducerHalf& producer, std::shared_ptr<PlaybackRingStorage>& fresh,
               std::shared_ptr<PlaybackRingStorage>& retired);
  void recompute_thresholds(std::uint32_t rate);
  // The callback's delay bound (see kDelaySlack): skips what the rule drops at the read position
  // and returns what is still queued. Consumer only, with the consumer and policy locks held.
  std::uint64_t bound_delay(PlaybackRingStorage& ring, PolicyState& state, std::uint64_t avail,
                            std::uint64_t need);
  PushResult push_locked(ProducerHalf& producer, std::span<const float> samples);

  // Invariant: true exactly while renderer_ holds an entry; written under its lock.
  std::atomic<bool> has_renderer_{false};
  Guarded<RendererEntry> renderer_;
  Guarded<RendererEntry> telemetry_;
  Guarded<std::optional<ServerBufferTelemetry>> server_buffer_;
  Guarded<ProducerHalf> producer_;
  Guarded<ConsumerHalf> consumer_;
  Guarded<PolicyState> policy_;
  const std::uint64_t capacity_;
  const std::uint32_t start_ms_;
  const std::uint32_t resume_ms_;
  const Clock& clock_;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> start_threshold_{0};
  std::atomic<std::uint64_t> resume_threshold_{0};
  std::atomic<std::uint64_t> underrun_frames_{0};
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<std::uint64_t> trimmed_silence_frames_{0};
  std::atomic<std::uint64_t> trimmed_audio_frames_{0};
  // Written under the producer lock, read without it by telemetry and the stream's state line.
  std::atomic<std::uint32_t> rate_{0};
  std::atomic<std::uint16_t> channels_{0};
  std::atomic<std::uint32_t> volume_{100};
  std::atomic<bool> delay_bound_{false};
};

// Hands a discarded ring to the "velsor-audio-retire" thread (started on first use), which frees
// it away from the discarding thread; frees it in place when that thread could not be started.
void retire_playback_ring(std::shared_ptr<PlaybackRingStorage> ring);

}  // namespace velsor::audio
