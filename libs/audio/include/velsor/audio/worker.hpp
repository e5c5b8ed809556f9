#pragma once
// The playback worker and feed, and the speak monitor's task: coroutines on the engine's
// asynchronous runtime that carry translated 16-bit speech into the playback rings. Include only
// where these tasks are started (this header brings in the async toolkit).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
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

// From a feed to its direction's worker.
struct PlaybackAudio {
  std::vector<std::int16_t> samples;  // mono
  std::uint64_t generation = 0;       // the run's gate value
  std::uint32_t sample_rate = 0;
};
struct PlaybackFlush {
  std::uint64_t generation = 0;  // the run with this gate value has ended
};
using PlaybackMessage = std::variant<PlaybackAudio, PlaybackFlush>;

// Writes all of `samples` into `playback` for `generation`, sleeping kRingFullRetry on the
// runtime's timer (never blocking its thread) whenever the ring is full. False as soon as `gate`
// stops holding `gate_value` or the ring refuses the generation. The caller keeps `samples`
// alive until the write has finished.
async::Task<bool> async_write_all(std::shared_ptr<Playback> playback,
                                  std::span<const float> samples, SharedCounter gate,
                                  std::uint64_t gate_value, std::uint64_t generation);

// Starts a run's feed task on `executor` and returns the sender for the drive loop (64 chunks).
// The feed drops chunks once `gate` has moved on from `gate_value`, taps current chunks into the
// monitor when given one, and at the end of a still-current run flushes monitor and worker.
async::chan::Sender<PlaybackChunk> spawn_playback_feed(const async::Executor& executor,
                                                       async::chan::Sender<PlaybackMessage> worker,
                                                       SharedCounter gate, std::uint64_t gate_value,
                                                       std::optional<MonitorFeed> monitor);

// A direction's worker: resamples each current chunk to the playback's rate and writes it; a
// run's flush (or the end of the input) drains the resampler so that the tail is played. Each
// underrun the ring counted since the worker's last write is logged ("VELSOR_PLAYBACK underrun",
// with `name` for the ring). Ends when every sender of `input` is gone.
async::Task<void> run_playback_worker(async::chan::Receiver<PlaybackMessage> input,
                                      std::shared_ptr<Playback> playback, SharedCounter gate,
                                      std::string name = {});

// The speak monitor's task: resamples tapped chunks into the monitor playback. Ends when every
// feed is gone.
async::Task<void> run_monitor(MonitorReceiver receiver, std::shared_ptr<Monitor> monitor);

}  // namespace velsor::audio
