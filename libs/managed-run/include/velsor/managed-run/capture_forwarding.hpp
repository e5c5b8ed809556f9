#pragma once
// The venue input's capture callback: it runs on the audio callback thread for every captured
// chunk and offers live chunks to the venue's bounded capture channel without waiting. A full
// channel drops the chunk and counts it (a line at counts 1, 2, 4, …); a channel whose receiver
// is gone drops it silently. Dropping the callback releases its sender, which closes the channel
// when it was the last one. (The meeting bus's callback is the devices library's
// meeting_bus_chunk_consumer, built on the same hand-over.)
#include "velsor/audio/capture.hpp"
#include "velsor/core/channel.hpp"

namespace velsor::managed_run {

inline constexpr const char* kVenueCaptureTag = "VELSOR_VENUE";

// Any thread; the callback itself runs on the capture stream's callback thread.
audio::ChunkOutput venue_capture_callback(chan::Sender<audio::CaptureChunk> venue_channel);

}  // namespace velsor::managed_run
