#include "velsor/audio/capture.hpp"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "velsor/core/log.hpp"

namespace velsor::audio {

namespace detail {

#if defined(__linux__)
namespace {
// The futex word of a WakeSignal: only this process's threads use it.
long futex_call(std::atomic<std::uint32_t>& word, int op, std::uint32_t value,
                const timespec* timeout) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return syscall(
      SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, timeout, nullptr, 0);
}
}  // namespace

void WakeSignal::release() noexcept {
  if (state_.exchange(kToken, std::memory_order_acq_rel) == kSleeping) {
    (void)futex_call(state_, FUTEX_WAKE_PRIVATE, 1, nullptr);
  }
}

bool WakeSignal::wait_for(std::chrono::nanoseconds bound) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::uint32_t seen = kToken;
    if (state_.compare_exchange_strong(seen, kEmpty, std::memory_order_acq_rel)) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return false;
    // Announce the sleep; a release between here and the kernel's check of the word changes
    // it, and the kernel then returns at once instead of sleeping.
    seen = kEmpty;
    if (!state_.compare_exchange_strong(seen, kSleeping, std::memory_order_acq_rel) &&
        seen != kSleeping) {
      continue;  // a token arrived meanwhile
    }
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<std::time_t>(secs.count()),
                           static_cast<long>((left - secs).count())};
    (void)futex_call(state_, FUTEX_WAIT_PRIVATE, kSleeping, &timeout);
    // Woken, timed out or interrupted: take a token if one came, else stop announcing the sleep.
    if (state_.exchange(kEmpty, std::memory_order_acq_rel) == kToken) return true;
  }
}
#else
#error "WakeSignal needs a wait-on-address facility on this platform"
#endif

}  // namespace detail

Result<CaptureQueueEnds> CaptureQueue::create(std::uint16_t channels, std::uint32_t rate,
                                              std::size_t slots) {
  if (channels == 0 || channels > kCaptureSlotSamples || rate == 0 || slots == 0) {
    return fail("invalid capture format or capacity");
  }
  auto ring = std::make_shared<detail::SlotRing>(slots);
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto stats = std::make_shared<CaptureStats>();
  return CaptureQueueEnds{CaptureSink(channels, rate, ring, std::move(running), std::move(stats)),
                          CaptureReader(ring)};
}

std::uint64_t CaptureSink::push(std::span<const float> samples) {
  if (!running_->load(std::memory_order_acquire)) return 0;
  const std::size_t n = samples.size();
  const std::uint64_t frames = n / channels_;
  if (n % channels_ != 0) {
    stats_->dropped_frames.fetch_add(frames, std::memory_order_relaxed);
    frame_counter_ += frames;
    position_known_ = false;
    return 0;
  }
  const Instant now = std::chrono::steady_clock::now();
  const std::size_t piece = static_cast<std::size_t>(channels_) * (kCaptureSlotSamples / channels_);
  detail::SlotRing& ring = *ring_;
  std::uint64_t accepted = 0;
  bool chunk_done = false;
  for (std::size_t offset = 0; offset < n; offset += piece) {
    const std::size_t k = std::min(piece, n - offset);
    const std::uint64_t piece_frames = k / channels_;
    const std::uint64_t head = ring.head.load(std::memory_order_relaxed);
    const bool full = head - ring.tail.load(std::memory_order_acquire) >= ring.capacity;
    const std::uint64_t sequence = frame_counter_;
    const std::optional<std::uint64_t> start =
        position_known_ ? std::optional<std::uint64_t>(sequence) : std::nullopt;
    if (frame_counter_ + piece_frames < frame_counter_) position_known_ = false;  // wrapped
    frame_counter_ += piece_frames;
    if (full) {
      stats_->dropped_frames.fetch_add(piece_frames, std::memory_order_relaxed);
      continue;
    }
    // The slot is filled in place in the preallocated ring, then published.
    CaptureSlot& slot = ring.slots[head % ring.capacity];
    slot.start_frame = start;
    slot.captured_at = now;
    std::memcpy(slot.samples.data(), samples.data() + offset, k * sizeof(float));
    std::fill(slot.samples.begin() + static_cast<std::ptrdiff_t>(k), slot.samples.end(), 0.0f);
    slot.count = k;
    slot.sequence = sequence;
    ring.head.store(head + 1, std::memory_order_release);
    accepted += piece_frames;
    follow_chunk(sequence, piece_frames, chunk_done);
  }
  stats_->accepted_frames.fetch_add(accepted, std::memory_order_relaxed);
  // One wake-up per finished chunk: the worker has nothing to hand over before, and every
  // wake-up of a sleeping thread costs both threads a trip through the kernel.
  if (chunk_done) ring.published.release();
  return accepted;
}

void CaptureSink::follow_chunk(std::uint64_t sequence, std::uint64_t frames, bool& chunk_done) {
  // A slot that does not continue the previous one starts a new chunk in the accumulator,
  // which throws the partial one away.
  if (next_sequence_ && *next_sequence_ != sequence) chunk_fill_ = 0;
  next_sequence_ = sequence + frames;
  chunk_fill_ += frames;
  if (chunk_fill_ >= chunk_frames_) {
    chunk_fill_ %= chunk_frames_;
    chunk_done = true;
  }
}

void CaptureSink::mark_discontinuity() {
  frame_counter_ += 1;
  position_known_ = false;
  stats_->discontinuities.fetch_add(1, std::memory_order_relaxed);
}

bool CaptureChunk::is_live() const {
  if (!running || !running->load(std::memory_order_acquire)) return false;
  if (generation) {
    return generation->first->load(std::memory_order_acquire) == generation->second;
  }
  return true;
}

CaptureChunk CaptureChunk::with_generation(SharedCounter counter, std::uint64_t expected) && {
  generation.emplace(std::move(counter), expected);
  return std::move(*this);
}

CaptureAccumulator::CaptureAccumulator(std::uint16_t channels, std::uint32_t rate,
                                       RunningFlag running)
    : chunk_samples_(chunk_samples_for(channels, rate)),
      rate_(rate),
      channels_(channels),
      running_(std::move(running)) {
  buffer_.reserve(chunk_samples_ + kCaptureSlotSamples);
}

void CaptureAccumulator::take(const CaptureSlot& slot, ChunkOutput& output) {
  if (expected_sequence_ && *expected_sequence_ != slot.sequence) {
    buffer_.clear();  // a gap: the partial chunk before it is thrown away
    chunk_captured_at_.reset();
  }
  expected_sequence_ = slot.sequence + slot.count / channels_;
  if (buffer_.empty()) {
    chunk_start_frame_ = slot.start_frame;
  } else if (!slot.start_frame) {
    chunk_start_frame_.reset();
  }
  if (!chunk_captured_at_) chunk_captured_at_ = slot.captured_at;
  buffer_.insert(buffer_.end(),
                 slot.samples.begin(),
                 slot.samples.begin() + static_cast<std::ptrdiff_t>(slot.count));
  while (buffer_.size() >= chunk_samples_) {
    if (!running_->load(std::memory_order_acquire)) {
      buffer_.clear();
      break;
    }
    const auto split = buffer_.begin() + static_cast<std::ptrdiff_t>(chunk_samples_);
    std::vector<float> samples(buffer_.begin(), split);
    buffer_.erase(buffer_.begin(), split);
    output(CaptureChunk{chunk_start_frame_,
                        std::move(samples),
                        *chunk_captured_at_,
                        running_,
                        std::nullopt,
                        rate_,
                        channels_});
    if (chunk_start_frame_) {
      const std::uint64_t frames = chunk_samples_ / channels_;
      if (*chunk_start_frame_ + frames < *chunk_start_frame_) {
        chunk_start_frame_.reset();
      } else {
        *chunk_start_frame_ += frames;
      }
    }
    chunk_captured_at_ = slot.captured_at;
  }
  if (buffer_.empty()) chunk_captured_at_.reset();
}

namespace {

void run_capture_worker(CaptureReader reader, RunningFlag running,
                        std::shared_ptr<CaptureStats> stats, ChunkOutput output, std::uint32_t rate,
                        std::uint16_t channels, bool diagnostics) {
  CaptureAccumulator accumulator(channels, rate, running);
  auto last_report = std::chrono::steady_clock::now();
  std::uint64_t last_dropped = 0;
  while (running->load(std::memory_order_acquire)) {
    while (reader.pop([&](const CaptureSlot& slot) { accumulator.take(slot, output); })) {}
    if (!running->load(std::memory_order_acquire)) break;
    reader.wait_for_slot(kCaptureIdleWake);
    const std::uint64_t dropped = stats->dropped_frames.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if ((diagnostics || dropped != last_dropped) && now - last_report >= std::chrono::seconds(1)) {
      log::err(
          "VELSOR_CAPTURE rate={} channels={} accepted_frames={} dropped_frames={} "
          "discontinuities={}",
          rate,
          channels,
          stats->accepted_frames.load(std::memory_order_relaxed),
          dropped,
          stats->discontinuities.load(std::memory_order_relaxed));
      last_report = now;
      last_dropped = dropped;
    }
  }
}

}  // namespace

Result<std::pair<CaptureSink, CaptureWorker>> start_capture_worker(std::uint16_t channels,
                                                                   std::uint32_t rate,
                                                                   std::size_t slots,
                                                                   ChunkOutput output,
                                                                   const Env& env) {
  auto ends = CaptureQueue::create(channels, rate, slots);
  if (!ends) return std::unexpected(ends.error());
  const bool diagnostics = env.get("VELSOR_AUDIO_DIAGNOSTICS").has_value();
  RunningFlag running = ends->sink.running();
  std::shared_ptr<CaptureStats> stats = ends->sink.stats();
  // The body is copied by std::function; keep the move-only parts behind a shared box.
  struct Package {
    CaptureReader reader;
    ChunkOutput output;
  };
  std::shared_ptr<detail::SlotRing> ring = ends->reader.ring();
  auto package = std::make_shared<Package>(Package{std::move(ends->reader), std::move(output)});
  auto thread = spawn_named("velsor-capture",
                            [package, running, stats, rate, channels, diagnostics]() mutable {
                              auto owned = std::move(package);
                              run_capture_worker(std::move(owned->reader),
                                                 running,
                                                 stats,
                                                 std::move(owned->output),
                                                 rate,
                                                 channels,
                                                 diagnostics);
                            });
  if (!thread) {
    running->store(false, std::memory_order_release);
    return fail("capture worker: " + thread.error());
  }
  return std::pair<CaptureSink, CaptureWorker>(
      std::move(ends->sink), CaptureWorker(running, stats, std::move(*thread), std::move(ring)));
}

CaptureWorker& CaptureWorker::operator=(CaptureWorker&& other) noexcept {
  if (this != &other) {
    stop();
    running_ = std::move(other.running_);
    stats_ = std::move(other.stats_);
    thread_ = std::move(other.thread_);
    ring_ = std::move(other.ring_);  // so that this worker's stop can wake the thread it took
  }
  return *this;
}

CaptureWorker::~CaptureWorker() {
  stop();
}

void CaptureWorker::stop() {
  if (running_) running_->store(false, std::memory_order_release);
  if (ring_) ring_->published.release();         // wakes a sleeping worker to see the stop
  if (thread_.joinable()) (void)thread_.join();  // a failure that ended the thread is ignored
}

ChunkTrySend::ChunkTrySend(chan::Sender<CaptureChunk> sender)
    : send_([sender = std::move(sender)](CaptureChunk&& chunk) mutable {
        return sender.try_send(std::move(chunk));
      }) {}

void ChunkChannelOutput::operator()(CaptureChunk chunk) {
  if (still_current_ && !still_current_()) return;
  if (gate_) chunk = std::move(chunk).with_generation(gate_->first, gate_->second);
  if (!chunk.is_live()) return;
  switch (send_(std::move(chunk))) {
    case chan::SendStatus::sent:
    case chan::SendStatus::closed:
      return;
    case chan::SendStatus::full:
      if (auto count = dropped_->record()) {
        log::err("{} capture_queue_dropped_chunks={}", tag_, *count);
      }
      return;
  }
}

ChunkOutput CableTestMeter::callback() const {
  return [totals = totals_](CaptureChunk chunk) {
    if (!chunk.is_live()) return;
    auto guard = totals->lock();
    if (guard.was_poisoned()) {
      log::err("cable test meter lock poisoned");
      std::abort();
    }
    for (float s : chunk.samples) {
      const double d = static_cast<double>(s);
      guard->sum_squares += d * d;
    }
    guard->samples += chunk.samples.size();
  };
}

MeterTotals CableTestMeter::totals() const {
  auto guard = totals_->lock();
  return *guard;
}

}  // namespace velsor::audio
