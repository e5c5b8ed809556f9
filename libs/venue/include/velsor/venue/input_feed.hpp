#pragma once
// The venue input feed: carries the captured chunks of the venue input to the output supervisor,
// counting every chunk of the current run in the status (its level and frames) and passing on
// only those captured since the capture started while at least one output can translate.
#include <cstdint>
#include <memory>
#include <optional>

#include "velsor/async/channel.hpp"
#include "velsor/async/task.hpp"
#include "velsor/audio/capture.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/engine/venue.hpp"
#include "velsor/venue/status.hpp"
#include "velsor/venue/supervisor.hpp"

namespace velsor::venue {

// Capacity of the run's queue from the capture to the feed.
inline constexpr std::size_t kCaptureQueueCapacity = 128;

// The instant the venue capture started; absent before. Set by the run, read by the feed.
using AcceptanceInstant = Guarded<std::optional<audio::Instant>>;

// Root mean square of `samples` (0 for none), summed in single precision.
float input_level(std::span<const float> samples);

// Runs until the capture queue closes or the supervisor's queue does; waits for room in the
// latter, so a slow supervisor pushes back on the capture queue, whose producer drops. Ending
// lets go of `frames`, which closes the supervisor's input once no other sender is left. Runs on
// the venue worker's loop.
async::Task<void> feed_input(async::chan::Receiver<audio::CaptureChunk> capture,
                             std::shared_ptr<VenueStatusCell> status, std::uint64_t generation,
                             std::shared_ptr<AcceptanceInstant> accepted_from,
                             std::shared_ptr<engine::VenueInputGate> gate,
                             async::chan::Sender<VenueInputFrame> frames);

// The venue capture's hand-over of 20 ms chunks to the run's capture queue: without waiting,
// only while the run's generation is current, full queue dropped and counted
// ("VELSOR_VENUE capture_queue_dropped_chunks={}"). Any thread (the capture worker's).
audio::ChunkChannelOutput venue_chunk_output(async::chan::Sender<audio::CaptureChunk> capture,
                                             audio::SharedCounter generation_counter,
                                             std::uint64_t generation);

}  // namespace velsor::venue
