/*
 * Carries captured audio from the device side to the outputs' supervisor. The chunk output puts
 * chunks into a bounded queue without waiting; the feed task takes them out, records their level
 * in the status and passes on those that the run's start and the input gate admit.
 */
#include "velsor/venue/input_feed.hpp"

#include <cmath>
#include <utility>

namespace velsor::venue {

// Root mean square: samples 0.6 and 0.8 give sqrt(1.0 / 2), about 0.71. An empty span divides by 1
// and gives 0 instead of NaN.
float input_level(std::span<const float> samples) {
  float sum = 0.0F;
  for (const float s : samples) sum += s * s;
  const float count = samples.empty() ? 1.0F : static_cast<float>(samples.size());
  return std::sqrt(sum / count);
}

namespace {

// False until the run has set its instant, which it does after the devices have opened, so sound
// captured while the speakers were still opening is left out.
bool captured_since_start(const AcceptanceInstant& accepted_from, audio::Instant at) {
  // A poisoned lock still holds the instant the run wrote last.
  const auto from = *const_cast<AcceptanceInstant&>(accepted_from).lock();
  return from && at >= *from;
}

}  // namespace

async::Task<void> feed_input(async::chan::Receiver<audio::CaptureChunk> capture,
                             std::shared_ptr<VenueStatusCell> status, std::uint64_t generation,
                             std::shared_ptr<AcceptanceInstant> accepted_from,
                             std::shared_ptr<engine::VenueInputGate> gate,
                             async::chan::Sender<VenueInputFrame> frames) {
  const auto& counter = status->generation_counter();
  for (;;) {
    auto next = capture.recv();
    std::optional<audio::CaptureChunk> chunk = co_await std::move(next);
    if (!chunk) co_return;
    // Chunks of an overtaken run are skipped, not taken as the end: the task ends when either
    // channel closes or the run aborts it.
    if (!chunk->is_live() || counter->load() != generation) continue;
    (void)status->record_capture(
        generation, input_level(chunk->samples), chunk->samples.size(), chunk->channels);
    // The level is recorded above this check and the gate's, so the status shows the input even
    // while nothing is passed on.
    if (!captured_since_start(*accepted_from, chunk->captured_at)) continue;
    if (!gate->is_open(chunk->captured_at)) continue;
    VenueInputFrame frame{
        std::move(chunk->samples), chunk->captured_at, chunk->rate, chunk->channels};
    chunk.reset();
    auto sending = frames.send(std::move(frame));
    if (!(co_await std::move(sending))) co_return;
  }
}

audio::ChunkChannelOutput venue_chunk_output(async::chan::Sender<audio::CaptureChunk> capture,
                                             audio::SharedCounter generation_counter,
                                             std::uint64_t generation) {
  audio::ChunkTrySend send([capture = std::move(capture)](audio::CaptureChunk&& chunk) mutable {
    return capture.try_send(std::move(chunk));
  });
  return audio::ChunkChannelOutput(
      std::move(send), "VELSOR_VENUE", std::pair{std::move(generation_counter), generation});
}

}  // namespace velsor::venue
