#include "velsor/audio/capture.hpp"

#if defined(__linux__)
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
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
    if (descriptor_ >= 0) {
      notify_descriptor_now();
    } else {
      (void)futex_call(state_, FUTEX_WAKE_PRIVATE, 1, nullptr);
    }
  }
}

void WakeSignal::notify_descriptor_now() noexcept {
  const std::uint64_t one = 1;
  // The counter cannot fill: it is emptied at every take.
  (void)::write(descriptor_, &one, sizeof one);
}

void WakeSignal::announce_wait() noexcept {
  std::uint32_t seen = kEmpty;
  if (state_.compare_exchange_strong(seen, kSleeping, std::memory_order_acq_rel)) return;
  // A token that came before the announcement would otherwise wait for the next release.
  if (seen == kToken) notify_descriptor_now();
}

bool WakeSignal::take() noexcept {
  const std::uint32_t seen = state_.exchange(kEmpty, std::memory_order_acq_rel);
  // Written only after a wait was announced; a count left by a release that raced this take
  // makes the next wait end once for nothing, and that take empties it.
  if (seen != kEmpty && descriptor_ >= 0) {
    std::uint64_t count = 0;
    (void)::read(descriptor_, &count, sizeof count);
  }
  return seen == kToken;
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

WakeGroup::~WakeGroup() {
  if (descriptor >= 0) (void)::close(descriptor);
}

void SlotRing::chunk_finished() noexcept {
  WakeGroup& g = *group;
  if (mark != 0) {
    const std::uint64_t ready = g.ready.fetch_or(mark, std::memory_order_acq_rel) | mark;
    const std::uint64_t members = g.members.load(std::memory_order_acquire);
    // The reader would find the others' chunks unfinished: the last of them wakes it.
    if ((ready & members) != members) return;
  }
  g.signal.release();
}

// What a capture thread shares with the holders of its inputs.
struct CaptureThreadState {
  struct Entry {
    std::uint64_t id;
    std::uint64_t mark;
    CaptureReader reader;
    CaptureAccumulator accumulator;
    ChunkOutput output;
    RunningFlag running;
    std::shared_ptr<CaptureStats> stats;
    std::uint32_t rate;
    std::uint16_t channels;
    std::chrono::steady_clock::time_point last_report;
    std::uint64_t last_dropped = 0;
  };

  explicit CaptureThreadState(bool diagnostics_on) : diagnostics(diagnostics_on) {}

  const std::shared_ptr<WakeGroup> group = std::make_shared<WakeGroup>();
  const bool diagnostics;
  std::atomic<bool> stopping{false};
  // Held by the capture thread for a whole pass, and by whoever adds or removes an input: an
  // input is removed only between passes, with its output.
  std::mutex lock;
  std::vector<Entry> entries;        // guarded by `lock`
  std::uint64_t next_id = 0;         // guarded by `lock`
  std::uint64_t free_marks = ~0ULL;  // guarded by `lock`: the group's bits no entry holds

  // Under `lock`: the entry's mark goes back to the free ones, and out of the group's members.
  void release_mark(const Entry& entry) {
    free_marks |= entry.mark;
    group->members.fetch_and(~entry.mark, std::memory_order_acq_rel);
  }
};

}  // namespace detail

Result<CaptureQueueEnds> CaptureQueue::create(std::uint16_t channels, std::uint32_t rate,
                                              std::size_t slots,
                                              std::shared_ptr<detail::WakeGroup> group,
                                              std::uint64_t mark) {
  if (channels == 0 || channels > kCaptureSlotSamples || rate == 0 || slots == 0) {
    return fail("invalid capture format or capacity");
  }
  if (!group) {
    group = std::make_shared<detail::WakeGroup>();
    mark = 0;
  }
  auto ring = std::make_shared<detail::SlotRing>(slots, std::move(group), mark);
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
  // At most one wake-up per finished chunk: the reader has nothing to hand over before, and
  // every wake-up of a sleeping thread costs both threads a trip through the kernel.
  if (chunk_done) ring.chunk_finished();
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
  buffer_.reserve(chunk_samples_);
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
  std::span<const float> rest(slot.samples.data(), slot.count);
  while (!rest.empty()) {
    const std::size_t n = std::min(chunk_samples_ - buffer_.size(), rest.size());
    buffer_.insert(buffer_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
    rest = rest.subspan(n);
    if (buffer_.size() < chunk_samples_) break;
    if (!running_->load(std::memory_order_acquire)) {
      buffer_.clear();  // the rest of the slot goes too
      break;
    }
    std::vector<float> samples = std::exchange(buffer_, {});
    buffer_.reserve(chunk_samples_);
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

using detail::CaptureThreadState;

void report_capture(CaptureThreadState::Entry& entry, bool diagnostics) {
  const std::uint64_t dropped = entry.stats->dropped_frames.load(std::memory_order_relaxed);
  const auto now = std::chrono::steady_clock::now();
  if ((!diagnostics && dropped == entry.last_dropped) ||
      now - entry.last_report < std::chrono::seconds(1)) {
    return;
  }
  log::err(
      "VELSOR_CAPTURE rate={} channels={} accepted_frames={} dropped_frames={} "
      "discontinuities={}",
      entry.rate,
      entry.channels,
      entry.stats->accepted_frames.load(std::memory_order_relaxed),
      dropped,
      entry.stats->discontinuities.load(std::memory_order_relaxed));
  entry.last_report = now;
  entry.last_dropped = dropped;
}

// One pass over every input: what each queue holds goes to its output, and an input whose
// stream stopped running goes with its output. Whether any slot was taken.
bool drain_inputs(CaptureThreadState& state) {
  const std::lock_guard guard(state.lock);
  // Emptied before any queue is read: a chunk finished from here on marks its queue again.
  (void)state.group->ready.exchange(0, std::memory_order_acq_rel);
  bool took = false;
  std::uint64_t members = 0;
  for (auto it = state.entries.begin(); it != state.entries.end();) {
    CaptureThreadState::Entry& entry = *it;
    if (!entry.running->load(std::memory_order_acquire)) {
      state.release_mark(entry);
      it = state.entries.erase(it);
      continue;
    }
    while (entry.reader.pop(
        [&](const CaptureSlot& slot) { entry.accumulator.take(slot, entry.output); })) {
      took = true;
    }
    report_capture(entry, state.diagnostics);
    members |= entry.mark;
    ++it;
  }
  // Only running inputs are waited for.
  state.group->members.store(members, std::memory_order_release);
  return took;
}

// Sleeps until the next pass is due: every input has a chunk finished, a wake-up, or a bound.
// Whether it was woken.
std::chrono::milliseconds pass_bound(const CaptureThreadState& state, bool took) {
  // Inputs waited for together may leave one waiting on a peer that stopped being called back:
  // then the pass comes after the gather bound.
  const bool several = std::popcount(state.group->members.load(std::memory_order_acquire)) > 1;
  return took && several ? kCaptureGatherBound : kCaptureIdleWake;
}

bool wait_for_pass(CaptureThreadState& state, bool took) {
  return state.group->signal.wait_for(pass_bound(state, took));
}

void run_capture_thread(CaptureThreadState& state) {
  while (!state.stopping.load(std::memory_order_acquire)) {
    const bool took = drain_inputs(state);
    if (state.stopping.load(std::memory_order_acquire)) break;
    (void)wait_for_pass(state, took);
  }
}

}  // namespace

Result<std::shared_ptr<CaptureThread>> CaptureThread::start(const Env& env) {
  auto state =
      std::make_shared<detail::CaptureThreadState>(env.get("VELSOR_AUDIO_DIAGNOSTICS").has_value());
  auto thread = spawn_named("velsor-capture", [state] { run_capture_thread(*state); });
  if (!thread) return fail("capture worker: " + thread.error().system_text);
  return std::shared_ptr<CaptureThread>(new CaptureThread(state, std::move(*thread)));
}

CaptureThread::~CaptureThread() {
  state_->stopping.store(true, std::memory_order_release);
  state_->group->signal.release();               // wakes the sleeping thread to see the stop
  if (thread_.joinable()) (void)thread_.join();  // a failure that ended the thread is ignored
}

std::shared_ptr<CaptureFeed> CaptureFeed::create(const Env& env) {
  return std::shared_ptr<CaptureFeed>(new CaptureFeed(std::make_shared<detail::CaptureThreadState>(
      env.get("VELSOR_AUDIO_DIAGNOSTICS").has_value())));
}

Result<std::shared_ptr<CaptureFeed>> CaptureFeed::create_pollable(const Env& env) {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return fail(std::string("capture feed descriptor: ") + std::strerror(errno));
  std::shared_ptr<CaptureFeed> feed = create(env);
  detail::WakeGroup& group = *feed->state_->group;
  group.descriptor = fd;
  group.signal.notify_descriptor(fd);
  return feed;
}

int CaptureFeed::wake_descriptor() const noexcept {
  return state_->group->descriptor;
}

void CaptureFeed::announce_wait() noexcept {
  state_->group->signal.announce_wait();
}

bool CaptureFeed::take_wake() noexcept {
  return state_->group->signal.take();
}

std::chrono::milliseconds CaptureFeed::wait_bound() const {
  return pass_bound(*state_, took_);
}

bool CaptureFeed::wait() {
  const int fd = wake_descriptor();
  if (fd < 0) return wait_for_pass(*state_, took_);
  announce_wait();
  pollfd readable{fd, POLLIN, 0};
  (void)::poll(&readable, 1, static_cast<int>(wait_bound().count()));
  return take_wake();
}

bool CaptureFeed::drain() {
  took_ = drain_inputs(*state_);
  return took_;
}

void CaptureFeed::wake() noexcept {
  state_->group->signal.release();
}

bool CaptureFeed::has_sleeper() const noexcept {
  return state_->group->signal.has_sleeper();
}

Result<std::pair<CaptureSink, CaptureWorker>> detail::add_capture_input(
    const std::shared_ptr<CaptureThreadState>& shared, std::shared_ptr<const void> holder,
    std::uint16_t channels, std::uint32_t rate, std::size_t slots, ChunkOutput output) {
  CaptureThreadState& state = *shared;
  const std::lock_guard guard(state.lock);
  // The lowest free bit; with none left the queue wakes the thread for each chunk of its own.
  const std::uint64_t mark = state.free_marks & (~state.free_marks + 1);
  auto ends = CaptureQueue::create(channels, rate, slots, state.group, mark);
  if (!ends) return std::unexpected(ends.error());
  state.free_marks &= ~mark;
  // A bit that an earlier input held may still be set.
  state.group->ready.fetch_and(~mark, std::memory_order_acq_rel);
  state.group->members.fetch_or(mark, std::memory_order_acq_rel);
  RunningFlag running = ends->sink.running();
  std::shared_ptr<CaptureStats> stats = ends->sink.stats();
  const std::uint64_t id = ++state.next_id;
  state.entries.push_back(CaptureThreadState::Entry{id,
                                                    mark,
                                                    std::move(ends->reader),
                                                    CaptureAccumulator(channels, rate, running),
                                                    std::move(output),
                                                    running,
                                                    stats,
                                                    rate,
                                                    channels,
                                                    std::chrono::steady_clock::now()});
  return std::pair<CaptureSink, CaptureWorker>(
      std::move(ends->sink), CaptureWorker(running, stats, shared, std::move(holder), id));
}

Result<std::pair<CaptureSink, CaptureWorker>> start_capture_worker(
    const std::shared_ptr<CaptureThread>& thread, std::uint16_t channels, std::uint32_t rate,
    std::size_t slots, ChunkOutput output) {
  return detail::add_capture_input(
      thread->state_, thread, channels, rate, slots, std::move(output));
}

Result<std::pair<CaptureSink, CaptureWorker>> start_capture_worker(
    const std::shared_ptr<CaptureFeed>& feed, std::uint16_t channels, std::uint32_t rate,
    std::size_t slots, ChunkOutput output) {
  return detail::add_capture_input(feed->state_, feed, channels, rate, slots, std::move(output));
}

Result<std::pair<CaptureSink, CaptureWorker>> start_capture_worker(std::uint16_t channels,
                                                                   std::uint32_t rate,
                                                                   std::size_t slots,
                                                                   ChunkOutput output,
                                                                   const Env& env) {
  // Refused before a thread is started for it.
  if (auto checked = CaptureQueue::create(channels, rate, 1); !checked) {
    return std::unexpected(checked.error());
  }
  auto thread = CaptureThread::start(env);
  if (!thread) return std::unexpected(thread.error());
  return start_capture_worker(*thread, channels, rate, slots, std::move(output));
}

CaptureWorker& CaptureWorker::operator=(CaptureWorker&& other) noexcept {
  if (this != &other) {
    stop();
    running_ = std::move(other.running_);
    stats_ = std::move(other.stats_);
    state_ = std::move(other.state_);
    holder_ = std::move(other.holder_);
    id_ = other.id_;
  }
  return *this;
}

CaptureWorker::~CaptureWorker() {
  stop();
}

void CaptureWorker::stop() {
  if (running_) running_->store(false, std::memory_order_release);
  if (!state_) return;
  {
    detail::CaptureThreadState& state = *state_;
    const std::lock_guard guard(state.lock);
    // The thread's pass may have removed it already, when it saw the stream stopped.
    const auto it = std::find_if(
        state.entries.begin(), state.entries.end(), [&](const auto& e) { return e.id == id_; });
    if (it != state.entries.end()) {
      state.release_mark(*it);
      state.entries.erase(it);
    }
  }
  state_.reset();
  holder_.reset();  // the last input's holder waits for a capture thread to end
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
