/*
 * Gathers one take from a capture stream and turns it into a 16-bit mono WAV reference. The
 * stream's callback and the Recording share one RecordingState behind a lock: the callback folds,
 * converts and resamples each live chunk into the take, while progress reads the counters.
 * Finishing closes the stream first, checks that it neither ended early nor lost audio, and only
 * then drains the resampler and encodes. Once the state is no longer healthy, further chunks are
 * ignored.
 */
#include "velsor/audio/recording.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "velsor/audio/resampler.hpp"
#include "velsor/core/log.hpp"

namespace velsor::audio {
namespace {

using namespace recording_code;

template <class Guard>
Guard checked_state(Guard guard) {
  if (guard.was_poisoned()) {
    log::err("recording state");
    std::abort();
  }
  return guard;
}

void append_i16(std::vector<std::int16_t>& take, std::span<const float> samples) {
  for (float s : samples) take.push_back(sample_f32_to_i16(s));
}

bool lost_audio(const CaptureStats* stats) {
  return stats != nullptr && (stats->dropped_frames.load(std::memory_order_acquire) != 0 ||
                              stats->discontinuities.load(std::memory_order_acquire) != 0);
}

bool ended_or_lost(std::uint8_t state) {
  return state == static_cast<std::uint8_t>(StreamState::error) ||
         state == static_cast<std::uint8_t>(StreamState::drained) ||
         state == static_cast<std::uint8_t>(StreamState::device_changed);
}

}  // namespace

void RecordingState::push(std::span<const float> samples, std::uint16_t channels,
                          std::uint32_t chunk_rate) {
  if (state != kHealthy) return;
  if (frames >= limit_frames()) return;  // the take is full
  // The first non-empty chunk fixes the channel count and rate, and a later chunk that differs
  // makes the take unusable. So does a split frame, such as 5 samples for 2 channels, or a single
  // NaN or infinity.
  const bool usable =
      channels >= 1 && channels <= kRecordingMaxChannels && chunk_rate >= kRecordingMinInputRate &&
      chunk_rate <= kRecordingMaxInputRate && samples.size() % channels == 0 &&
      std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); }) &&
      (!format || (format->first == channels && format->second == chunk_rate));
  if (!usable) {
    state = kUnusableChunk;
    return;
  }
  if (samples.empty()) return;
  format.emplace(channels, chunk_rate);
  // Counted in samples, so the cut falls between frames: 100 frames left in stereo keep at most
  // 200 samples.
  const std::uint64_t room = (limit_frames() - frames) * channels;
  const auto kept =
      samples.first(static_cast<std::size_t>(std::min<std::uint64_t>(room, samples.size())));
  const auto mono = fold_to_mono(kept, channels);
  // Counts input frames at the chunk's own rate, not resampled output; finish works out the take's
  // length from it.
  frames += mono.size();
  float peak = 0.0f;
  for (float s : mono) peak = std::max(peak, std::fabs(s));
  level = std::min(peak, 1.0f);
  const auto pcm = samples_f32_to_i16(mono);
  append_i16(take, resampler.process(pcm, chunk_rate));
}

Result<ReferenceAudio, std::uint8_t> RecordingState::finish() {
  if (state != kHealthy) return std::unexpected(state);
  if (frames == 0) return std::unexpected(kNoAudio);
  auto tail = resampler.drain();
  if (!tail) return std::unexpected(kProcessingFailed);
  append_i16(take, *tail);
  // The format is set whenever frames is above zero. One second of input, with frames equal to the
  // input rate, gives exactly kRecordingRate samples; a fraction is rounded down, and whatever the
  // drain yields beyond that is cut off.
  const std::uint64_t expected = frames * kRecordingRate / format->second;
  if (take.size() < expected) return std::unexpected(kProcessingFailed);
  take.resize(static_cast<std::size_t>(expected));
  auto built = reference::encode_reference_wav(kRecordingRate, take);
  if (!built) return std::unexpected(static_cast<std::uint8_t>(built.error()));
  return std::move(*built);
}

// An ended stream outranks lost audio, and both outrank the take's own code.
std::uint8_t recording_status(std::uint8_t code, bool stream_ended, const CaptureStats* stats) {
  if (stream_ended) return kStreamEnded;
  if (lost_audio(stats)) return kAudioLost;
  return code;
}

ChunkOutput Recording::chunk_callback(std::shared_ptr<Guarded<RecordingState>> state) {
  return [state = std::move(state)](CaptureChunk chunk) {
    if (!chunk.is_live()) return;
    auto guard = checked_state(state->lock());
    guard->push(chunk.samples, chunk.channels, chunk.rate);
  };
}

Result<Recording, std::uint8_t> Recording::start(const AudioController& controller,
                                                 const std::string& device_id) {
  auto state = std::make_shared<Guarded<RecordingState>>();
  auto stream = controller.open_input(DeviceSelector::by_id(device_id), chunk_callback(state));
  if (!stream) return std::unexpected(kOpenFailed);
  return Recording(std::move(*stream), std::move(state));
}

RecordingProgress Recording::progress() const {
  RecordingProgress p;
  {
    auto guard = checked_state(state_->lock());
    p.elapsed_ms = guard->frames * 1000 / guard->rate();
    p.level = guard->level;
    p.state = guard->state;
    p.limit_reached = guard->frames >= guard->limit_frames();
  }
  const bool ended = stream_ && stream_->has_ended();
  p.state = recording_status(p.state, ended, stream_ ? stream_->capture.get() : nullptr);
  return p;
}

Result<ReferenceAudio, std::uint8_t> Recording::finish() && {
  if (!stream_) return std::unexpected(kStreamEnded);
  // Taken out before the reset because both are read after the stream is gone.
  const auto status = stream_->status;
  const auto stats = stream_->capture;
  const bool ended_before = status->has_ended();
  stream_.reset();  // closes the stream; its chunk callback goes with it
  // Read again because the stream can end between the first check and the close.
  const bool ended_after = ended_or_lost(status->state.load(std::memory_order_acquire));
  const std::uint8_t stream_code =
      recording_status(kHealthy, ended_before || ended_after, stats.get());
  if (stream_code != kHealthy) return std::unexpected(stream_code);
  auto state = std::move(state_);
  // The callback holds the other reference. A count above 1 means it still exists and could append
  // to the take, so finishing is refused.
  if (state.use_count() != 1) return std::unexpected(kStreamEnded);
  auto guard = checked_state(state->lock());
  return guard->finish();
}

}  // namespace velsor::audio
