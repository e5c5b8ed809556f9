#pragma once
// Voice reference recording: a microphone take of up to 60 seconds, folded to mono and resampled
// on the fly to 24 kHz 16-bit, then turned into a reference WAV. Status codes share the code
// space of the reference screens.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velsor/audio/clock.hpp"
#include "velsor/audio/controller.hpp"
#include "velsor/audio/reference.hpp"
#include "velsor/core/guarded.hpp"

namespace velsor::audio {

inline constexpr std::uint32_t kRecordingRate = 24000;
inline constexpr std::uint64_t kRecordingLimitSeconds = 60;
inline constexpr std::uint16_t kRecordingMaxChannels = 32;
inline constexpr std::uint32_t kRecordingMinInputRate = 8000;
inline constexpr std::uint32_t kRecordingMaxInputRate = 192000;

namespace recording_code {
inline constexpr std::uint8_t kHealthy = 255;
inline constexpr std::uint8_t kNoAudio = 4;
inline constexpr std::uint8_t kOpenFailed = 8;
inline constexpr std::uint8_t kStreamEnded = 9;
inline constexpr std::uint8_t kAudioLost = 10;
inline constexpr std::uint8_t kUnusableChunk = 11;
inline constexpr std::uint8_t kProcessingFailed = 12;
}  // namespace recording_code

// The take being recorded. Shared by the recorder's handle and its chunk callback behind one
// mutex; push runs on the stream's capture thread, everything else on the reference I/O thread.
struct RecordingState {
  ResampleClock resampler{kRecordingRate};
  std::vector<std::int16_t> take;  // mono, 24 kHz
  std::uint64_t frames = 0;        // mono input frames accepted, at the input rate
  std::optional<std::pair<std::uint16_t, std::uint32_t>> format;  // of the first accepted chunk
  float level = 0.0f;  // peak of the last accepted chunk after folding, at most 1.0
  std::uint8_t state = recording_code::kHealthy;  // once 11, stays 11

  // The input rate, or 24000 before the first chunk.
  std::uint32_t rate() const { return format ? format->second : kRecordingRate; }
  std::uint64_t limit_frames() const { return std::uint64_t{rate()} * kRecordingLimitSeconds; }

  void push(std::span<const float> samples, std::uint16_t channels, std::uint32_t rate);
  // Drains the resampler and builds the WAV: code 11, 4 or 12, or the builder's result. The
  // take is trimmed to the input's length at 24 kHz, so it never exceeds the 60 s limit.
  Result<ReferenceAudio, std::uint8_t> finish();
};

struct RecordingProgress {
  std::uint64_t elapsed_ms = 0;
  float level = 0.0f;
  std::uint8_t state = recording_code::kHealthy;
  bool limit_reached = false;
};

// What the stream's condition makes of `code`: an ended stream gives 9, lost audio (dropped
// frames or discontinuities) 10, the ended stream winning, so that progress and finish agree.
std::uint8_t recording_status(std::uint8_t code, bool stream_ended, const CaptureStats* stats);

// The reference I/O job's handle of a running recording. Dropping it without finishing closes
// the stream and discards the take.
class Recording {
 public:
  // Opens `device_id` for capture with the recorder as its chunk consumer; code 8 on any failure.
  static Result<Recording, std::uint8_t> start(const AudioController& controller,
                                               const std::string& device_id);

  RecordingProgress progress() const;
  // Closes the stream and turns the take into a 24 kHz mono reference, or a status code.
  Result<ReferenceAudio, std::uint8_t> finish() &&;

  // The pieces of a recording, for owners that open the stream themselves.
  Recording(AudioStreamHandle stream, std::shared_ptr<Guarded<RecordingState>> state)
      : stream_(std::move(stream)), state_(std::move(state)) {}
  // A chunk consumer feeding `state`.
  static ChunkOutput chunk_callback(std::shared_ptr<Guarded<RecordingState>> state);

 private:
  std::optional<AudioStreamHandle> stream_;
  std::shared_ptr<Guarded<RecordingState>> state_;
};

}  // namespace velsor::audio
