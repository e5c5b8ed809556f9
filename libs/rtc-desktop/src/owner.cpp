// The owner thread: start, the command loop with its 10 ms pump, failure and the end.
#include <cmath>

#include "owner_state.hpp"
#include "velsor/core/drop_counter.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/oneshot.hpp"

namespace velsor::rtc {
namespace {

constexpr const char* kOwnerThreadName = "velsor-rtc-audio";
// Maps -32768 to exactly -1.0 and 32767 to just below 1.0.
constexpr float kSampleScale = 32768.0f;

bool is_good_block(const RtcAudioBlock& block) {
  return block.frames == kRtcBlockFrames && (block.channels == 1 || block.channels == 2) &&
         block.sample_rate == kRtcBlockRate;
}

// 480 mono samples of a recorded block; a stereo block is down-mixed (the mean of its two
// channels), never read as 960 mono samples.
void recorded_mono(const RtcAudioBlock& block, std::array<float, kRtcBlockFrames>& out) {
  if (block.channels == 2) {
    for (std::size_t i = 0; i < kRtcBlockFrames; ++i) {
      const float left = static_cast<float>(block.samples[2 * i]) / kSampleScale;
      const float right = static_cast<float>(block.samples[2 * i + 1]) / kSampleScale;
      // Left 16384 and right 0 give 0.5 and 0.0, so the sample is 0.25. Averaging as floats keeps
      // two loud channels from overflowing 16 bits.
      out[i] = (left + right) * 0.5f;
    }
    return;
  }
  for (std::size_t i = 0; i < kRtcBlockFrames; ++i) {
    out[i] = static_cast<float>(block.samples[i]) / kSampleScale;
  }
}

void run_owner_thread(std::shared_ptr<const RtcLoader> loader, RtcOwnerOptions options,
                      chan::Receiver<RtcOwner::Command> commands,
                      oneshot::Sender<RtcResult<void>> init,
                      std::shared_ptr<std::atomic<bool>> ended) {
  const Clock& clock = *options.clock;  // kept alive by `options` until the thread ends
  {
    // The library gets a raw pointer to this slot as its callback context, so the slot is declared
    // outside the state and lives until after the bridge has been destroyed.
    auto playout = std::make_shared<PlayoutSlot>();
    auto bridge = load_bridge(*loader, &rtc_playout_callback, playout.get());
    if (!bridge) {
      // spawn blocks on this answer, so both the failure and the success path must send one.
      init.send(rtc_fail(bridge.error()));
      ended->store(true, std::memory_order_release);
      return;
    }
    RtcOwnerState state(std::move(*bridge), playout, clock);
    init.send({});

    // Starting at the current time makes the first pump due at once.
    auto deadline = clock.now();
    while (!state.stop) {
      const auto now = clock.now();
      // Never negative: after a command that overran the deadline, the loop only looks for a
      // waiting command and then pumps.
      const auto wait = deadline > now ? deadline - now : Clock::Monotonic::duration::zero();
      auto command = commands.recv_timeout(wait);
      if (command) {
        (*command)(state);
      } else if (command.error() == chan::RecvError::closed) {
        break;
      }
      command = std::unexpected(chan::RecvError::empty);  // frees the command's captures now
      if (state.stop) break;
      // A command that finishes early does not bring the pump forward; the loop waits out the rest
      // of the interval.
      if (clock.now() < deadline) continue;
      if (auto pumped = pump(state); !pumped) {
        log::err("VELSOR_RTC_OWNER_FAILURE phase=pump code={} native={}",
                 pumped.error().code,
                 pumped.error().native);
        // This sets state.stop, so the loop ends after this pass.
        fail_owner(state);
      }
      // One pump per interval at most: after a long command the next pump comes one interval
      // later, never in a burst that makes up for the missed ones.
      deadline += kRtcPumpInterval;
      // With a 10 ms interval and a deadline of 100, a pump that ends at 103 leaves the next one
      // at 110. If it ends at 135, 110 has passed and the next one is set to 145.
      if (const auto later = clock.now(); deadline <= later) deadline = later + kRtcPumpInterval;
    }

    // Teardown order: the input goes, recording and playout are switched off while the bridge can
    // still be called, and the bridge is destroyed last.
    state.input.reset();
    (void)state.bridge.io(false, false);
    state.bridge.destroy();
  }
  // Stored after the inner block has closed, so an acquiring reader that sees true finds the state
  // and the bridge already torn down.
  ended->store(true, std::memory_order_release);
}

}  // namespace

RtcOwner::RtcOwner(Token, chan::Sender<Command> commands, std::shared_ptr<std::atomic<bool>> ended,
                   std::shared_ptr<const RtcLoader> loader, JoinHandle thread,
                   RtcOwnerOptions options)
    : commands_(std::move(commands)),
      ended_(std::move(ended)),
      loader_(std::move(loader)),
      thread_(std::move(thread)),
      options_(options) {}

// The stop is queued like any other command, so commands ahead of it run first.
RtcOwner::~RtcOwner() {
  // Never blocks: when the queue is full, dropping the sender ends the loop once it drains.
  (void)commands_.try_send(Command([](RtcOwnerState& s) { s.stop = true; }));
}

RtcResult<std::shared_ptr<RtcOwner>> RtcOwner::start(std::filesystem::path bridge_library,
                                                     std::filesystem::path sdk_library,
                                                     std::string app_id, RtcOwnerOptions options) {
  auto loader = std::make_shared<const RtcLoader>(
      RtcLoader{std::move(bridge_library), std::move(sdk_library), std::move(app_id)});
  return spawn(std::move(loader), options);
}

// Returns only when the new thread has loaded the bridge or reported why it could not, so the
// caller never gets an owner whose start is still undecided.
RtcResult<std::shared_ptr<RtcOwner>> RtcOwner::spawn(std::shared_ptr<const RtcLoader> loader,
                                                     RtcOwnerOptions options) {
  auto [tx, rx] = chan::bounded<Command>(kRtcCommandCapacity);
  auto [init_tx, init_rx] = oneshot::channel<RtcResult<void>>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_named(
      kOwnerThreadName,
      [loader, options, rx = std::move(rx), init_tx = std::move(init_tx), ended]() mutable {
        run_owner_thread(
            std::move(loader), options, std::move(rx), std::move(init_tx), std::move(ended));
      });
  if (!thread) return rtc_fail("RTC_THREAD_START");
  auto report = init_rx.recv();
  // No report at all means the thread dropped its sender without answering.
  if (!report) return rtc_fail("RTC_THREAD_CLOSED");  // the handle detaches the thread
  if (!*report) {
    (void)thread->join();
    return std::unexpected(std::move(report->error()));
  }
  return std::make_shared<RtcOwner>(
      Token{}, std::move(tx), std::move(ended), std::move(loader), std::move(*thread), options);
}

// Hands back the same owner while its thread runs. An ended owner is not revived: a new object is
// started from the same loader and options, so callers must go on with the returned pointer.
RtcResult<std::shared_ptr<RtcOwner>> RtcOwner::ensure_running(
    const std::shared_ptr<RtcOwner>& owner) {
  if (!owner->thread_ended()) return owner;
  return spawn(owner->loader_, owner->options_);
}

bool RtcOwner::post(Command command) {
  return commands_.send(std::move(command));
}

audio::RtcOwnerResult<std::shared_ptr<audio::RtcOwner>> RtcOwner::renewed() {
  auto owner = ensure_running(shared_from_this());
  if (!owner) {
    // The start's code and what the library or the loader answered, for the log.
    return audio::rtc_refused(
        audio::RtcRefusal::Kind::restart_failed, owner.error().native, owner.error().text());
  }
  return std::shared_ptr<audio::RtcOwner>(std::move(*owner));
}

void fail_owner(RtcOwnerState& state) {
  state.failed = true;
  if (state.input) {
    // The status is reached through the input, so it must be marked before the input is reset.
    state.input->status->mark_started(false);
    state.input.reset();
  }
  {
    // The lock is released at the end of this block, before the library is told to stop its device
    // io.
    auto renderer = state.playout->renderer.lock();
    if (*renderer) (*renderer)->status()->mark_started(false);
  }
  (void)state.bridge.io(false, false);
  state.stop = true;
}

BridgeResult<> drain_slot(RtcOwnerState& state, std::uint32_t slot) {
  SlotState& s = state.slots[slot];
  // A free slot is not polled, and a failed one is left alone until reset clears its failure for
  // the next join.
  if (s.generation == 0 || s.failure) return {};
  for (int i = 0; i < kRtcPollsPerPump; ++i) {
    RtcAudioBlock block{};
    // Poll source 0 is the recorded audio, so slot 0 is source 1, slot 1 is source 2 and so on.
    const std::int32_t r = state.bridge.poll(slot + 1, block);
    if (r == 0) break;
    if (r != 1) return bridge_fail("RTC_POLL", r);
    // The native value 1 is poll's own answer for a delivered block: the call worked, but the
    // block has the wrong shape.
    if (!is_good_block(block)) return bridge_fail("RTC_POLL", 1);
    // A full queue gives up its oldest block, so the newest audio is kept and the order stays
    // intact.
    if (s.queue.size() >= kRtcSlotQueueBlocks) {
      s.queue.pop_front();
      if (s.dropped != UINT64_MAX) ++s.dropped;
      if (is_drop_log_count(s.dropped)) {
        log::err("VELSOR_RTC_QUALITY direction={} dropped_handoff_blocks={}", slot, s.dropped);
      }
    }
    s.queue.push_back(block);
  }
  return {};
}

// Errors differ in reach: one from the recorded audio or the tick is returned and fails the whole
// owner, while a slot's error is stored on that slot and the other slots carry on.
BridgeResult<> pump(RtcOwnerState& state) {
  for (int i = 0; i < kRtcPollsPerPump; ++i) {
    RtcAudioBlock block{};
    const std::int32_t r = state.bridge.poll(0, block);
    if (r == 0) break;
    if (r != 1) return bridge_fail("RTC_POLL", r);
    if (!is_good_block(block)) return bridge_fail("RTC_POLL", 1);
    // Recorded blocks are taken from the library even with no input attached, so they are not left
    // there for an input that is opened later.
    if (!state.input) continue;
    std::array<float, kRtcBlockFrames> mono;
    recorded_mono(block, mono);
    state.input->sink.push(mono);
  }
  for (std::uint32_t slot = 0; slot < kRtcSlots; ++slot) {
    if (auto drained = drain_slot(state, slot); !drained) {
      SlotState& s = state.slots[slot];
      s.failure = drained.error();
      // Audio received before the failure is discarded as well; the stored failure keeps the slot
      // from being drained again.
      s.queue.clear();
      log::err("VELSOR_RTC_PEER_FAILURE direction={} code={} native={}",
               slot,
               drained.error().code,
               drained.error().native);
    }
  }
  if (const std::int32_t r = state.bridge.tick(); r != 0) return bridge_fail("RTC_TICK", r);
  return {};
}

}  // namespace velsor::rtc
