/*
 * Wraps a venue channel's sender, taken over by move, as a chunk output tagged kVenueCaptureTag.
 */
#include "velsor/managed-run/capture_forwarding.hpp"

namespace velsor::managed_run {

audio::ChunkOutput venue_capture_callback(chan::Sender<audio::CaptureChunk> venue_channel) {
  return audio::ChunkChannelOutput(std::move(venue_channel), kVenueCaptureTag);
}

}  // namespace velsor::managed_run
