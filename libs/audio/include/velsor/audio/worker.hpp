#pragma once
// The playback feed and the speak monitor's task: coroutines on the engine's asynchronous runtime
// that carry translated 16-bit speech into the playback rings. Include only
// where these tasks are started (this header brings in the async toolkit).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/audio/capture.hpp"
#include "velsor/audio/monitor.hpp"
#include "velsor/audio/playback.hpp"

namespace velsor::audio {

inline constexpr std::size_t kPlaybackChannelCapacity = 64;

// From the drive loop to a run's feed.
struct PlaybackChunk {
  std::uint32_t sample_rate = 0;
  std::vector<std::int16_t> samples;  // mono
};

// Writes all of `samples` into `playback` for `generation`, sleeping kRingFullRetry on the
// runtime's timer (never blocking its thread) whenever the ring is full. False as soon as `gate`
// stops holding `gate_value` or the ring refuses the generation. The caller keeps `samples`
// alive until the write has finished.
async::Task<bool> async_write_all(std::shared_ptr<Playback> playback,
                                  std::span<const float> samples, SharedCounter gate,
                                  std::uint64_t gate_value, std::uint64_t generation);

// Starts a run's feed task on `executor` and returns the sender for the drive loop (64 chunks).
// The feed is the run's whole way into the ring, one task so that a chunk takes a single hand-over
// after the drive loop: it drops chunks once `gate` has moved on from `gate_value`, taps current
// chunks into the monitor when given one, resamples each to the playback's rate and writes it. At
// the end of a still-current run (every sender gone) it flushes the monitor and drains the
// resampler, so that the tail is played. Each underrun the ring counted since the feed's last
// write is logged ("VELSOR_PLAYBACK underrun", with `name` for the ring).
async::chan::Sender<PlaybackChunk> spawn_playback_feed(const async::Executor& executor,
                                                       std::shared_ptr<Playback> playback,
                                                       SharedCounter gate, std::uint64_t gate_value,
                                                       std::optional<MonitorFeed> monitor,
                                                       std::string name = {});

// The feed's task itself, for a caller that starts it: what spawn_playback_feed runs.
async::Task<void> run_playback_feed(async::chan::Receiver<PlaybackChunk> input,
                                    std::shared_ptr<Playback> playback, SharedCounter gate,
                                    std::uint64_t gate_value, std::optional<MonitorFeed> monitor,
                                    std::string name = {});

// The speak monitor's task: resamples tapped chunks into the monitor playback. Ends when every
// feed is gone.
async::Task<void> run_monitor(MonitorReceiver receiver, std::shared_ptr<Monitor> monitor);

}  // namespace velsor::audio
