#include "velsor/audio/worker.hpp"

// g++ 12 mistakes the coroutine frame's own operator delete for a mismatch with its operator new
// when a coroutine awaits inside a loop's branches (a known false positive of that version).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include "monitor_channel.hpp"
#include "velsor/async/task.hpp"
#include "velsor/audio/clock.hpp"
#include "velsor/core/log.hpp"

namespace velsor::audio {
namespace {

bool holds(const SharedCounter& gate, std::uint64_t value) {
  return gate->load(std::memory_order_acquire) == value;
}

bool same_format(const PlaybackFormat& a, const PlaybackFormat& b) {
  return a.generation == b.generation && a.rate == b.rate && a.channels == b.channels;
}

// The worker's converter for one run at one output format.
struct ConversionSlot {
  PlaybackFormat format;
  std::uint64_t generation = 0;
  ResampleClock clock;
};

// The rest of a run's speech still in `slot`, when the ring still plays the slot's format.
std::optional<std::vector<float>> drain_slot(ConversionSlot& slot, Playback& playback) {
  const auto format = playback.format();
  if (!format || !same_format(*format, slot.format)) return std::nullopt;
  auto tail = slot.clock.drain();
  if (!tail) {
    log::err("VELSOR_PLAYBACK resampler drain failed: {}", tail.error());
    return std::nullopt;
  }
  return std::move(*tail);
}

// Logs the underruns `playback` counted since the worker last looked (`seen`): speech the
// listener heard with a drop-out in it.
void log_new_underruns(const Playback& playback, std::uint64_t& seen, const std::string& name) {
  const std::uint64_t counted = playback.underruns();
  if (counted == seen) return;
  log::err("VELSOR_PLAYBACK underrun ring={} new={} total={}", name, counted - seen, counted);
  seen = counted;
}

// The monitor task's clock, tagged with what it was made for.
struct MonitorClock {
  PlaybackFormat format;
  std::uint64_t generation = 0;
  std::uint64_t epoch = 0;
  ResampleClock clock;
};

}  // namespace

async::Task<bool> async_write_all(std::shared_ptr<Playback> playback,
                                  std::span<const float> samples, SharedCounter gate,
                                  std::uint64_t gate_value, std::uint64_t generation) {
  std::span<const float> rest = samples;
  for (;;) {
    if (rest.empty()) co_return true;
    if (!holds(gate, gate_value)) co_return false;
    const PushResult pushed = playback->push(rest, generation);
    if (!pushed.accepted) co_return false;
    rest = rest.subspan(pushed.count);
    if (rest.empty()) co_return true;
    co_await async::sleep_for(kRingFullRetry);
  }
}

async::Task<void> run_playback_feed(async::chan::Receiver<PlaybackChunk> input,
                                    std::shared_ptr<Playback> playback, SharedCounter gate,
                                    std::uint64_t gate_value, std::optional<MonitorFeed> monitor,
                                    std::string name) {
  std::optional<ConversionSlot> slot;
  // Each chunk's converted samples, written before the next chunk is taken: one buffer whose
  // room outlives the chunks, so that a chunk allocates nothing here.
  std::vector<float> converted;
  std::uint64_t underruns_seen = playback->underruns();
  while (auto chunk = co_await input.recv()) {
    log_new_underruns(*playback, underruns_seen, name);
    if (!holds(gate, gate_value)) continue;
    const auto format = playback->format();
    if (!format) {
      // Nothing to convert for this ring: the monitor task converts the chunk on its own.
      if (monitor) monitor->tap(gate_value, chunk->sample_rate, chunk->samples);
      continue;
    }
    if (!slot || !same_format(slot->format, *format)) {
      // Audio pending in the old clock was made for another format: dropped undrained.
      slot.emplace(ConversionSlot{*format, gate_value, ResampleClock(format->rate)});
    }
    slot->clock.process_into(chunk->samples, chunk->sample_rate, converted);
    if (monitor) {
      monitor->tap(gate_value, chunk->sample_rate, chunk->samples, slot->format.rate, converted);
    }
    if (!holds(gate, gate_value)) continue;
    co_await async_write_all(playback, converted, gate, gate_value, slot->format.generation);
  }
  // The run has ended: a run still current plays its tail; a stale one leaves the ring alone.
  if (!holds(gate, gate_value)) co_return;
  std::optional<std::vector<float>> tail;
  if (slot) tail = drain_slot(*slot, *playback);
  if (monitor) {
    if (tail) {
      monitor->flush(gate_value, slot->format.rate, *tail);
    } else {
      monitor->flush(gate_value);
    }
  }
  if (tail) {
    co_await async_write_all(
        std::move(playback), *tail, std::move(gate), gate_value, slot->format.generation);
  }
}

async::chan::Sender<PlaybackChunk> spawn_playback_feed(const async::Executor& executor,
                                                       std::shared_ptr<Playback> playback,
                                                       SharedCounter gate, std::uint64_t gate_value,
                                                       std::optional<MonitorFeed> monitor,
                                                       std::string name) {
  auto [tx, rx] = async::chan::bounded<PlaybackChunk>(kPlaybackChannelCapacity);
  async::spawn(executor,
               run_playback_feed(std::move(rx),
                                 std::move(playback),
                                 std::move(gate),
                                 gate_value,
                                 std::move(monitor),
                                 std::move(name)));
  return std::move(tx);
}

async::Task<void> run_monitor(MonitorReceiver receiver, std::shared_ptr<Monitor> monitor) {
  auto& input = MonitorTaskAccess::receiver(receiver);
  std::optional<MonitorClock> clock;
  std::vector<float> converted;  // as the playback worker's: one buffer for every chunk
  const auto& playback = monitor->playback();
  const auto& speak = monitor->speak_generation_counter();
  while (auto message = co_await input.recv()) {
    if (auto* audio = std::get_if<MonitorAudio>(&*message)) {
      const auto format = playback->format();
      if (!monitor->is_current(audio->generation, audio->epoch) || !format) continue;
      if (!clock || !same_format(clock->format, *format) ||
          clock->generation != audio->generation || clock->epoch != audio->epoch) {
        clock.emplace(
            MonitorClock{*format, audio->generation, audio->epoch, ResampleClock(format->rate)});
      }
      clock->clock.process_into(audio->samples, audio->rate, converted);
      if (!monitor->is_current(audio->generation, audio->epoch)) continue;
      monitor->mark_queued(audio->generation);
      co_await async_write_all(
          playback, converted, speak, audio->generation, clock->format.generation);
    } else {
      const auto& flush = std::get<MonitorFlush>(*message);
      if (!clock || clock->generation != flush.generation || clock->epoch != flush.epoch) continue;
      MonitorClock taken = std::move(*clock);
      clock.reset();
      const auto format = playback->format();
      if (!monitor->is_current(flush.generation, flush.epoch) || !format ||
          !same_format(*format, taken.format)) {
        continue;
      }
      auto tail = taken.clock.drain();
      if (!tail) continue;  // the tail is lost; nothing to report
      co_await async_write_all(playback, *tail, speak, flush.generation, taken.format.generation);
    }
  }
}

}  // namespace velsor::audio
