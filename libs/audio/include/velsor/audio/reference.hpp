#pragma once
// Reference audio for voice cloning: the 16-bit mono PCM WAV reader and writer, and the audition
// that plays a reference into a playback ring in 20 ms steps.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velsor/audio/clock.hpp"
#include "velsor/audio/playback.hpp"

namespace velsor::audio {

// A file or an encoded take of this many bytes or more is refused.
inline constexpr std::uint64_t kReferenceMaxBytes = 10'000'000;
// Longest take the encoder writes (a 44-byte header plus two bytes a sample stay at the limit).
inline constexpr std::uint64_t kReferenceMaxEncodedSamples = 4'999'978;
inline constexpr std::uint32_t kReferenceMinRate = 8000;
inline constexpr std::uint32_t kReferenceMaxRate = 192000;
inline constexpr std::size_t kWavHeaderBytes = 44;

// The values are the error kinds the reference screens show (and recording codes share).
enum class ReferenceAudioError : std::uint8_t {
  Unreadable = 0,
  TooLarge = 1,
  Invalid = 2,
  Unsupported = 3,
  Silent = 4,
};

struct ReferenceAudio {
  std::vector<std::uint8_t> bytes;  // the whole file, unchanged
  std::uint64_t len = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t clipped_samples = 0;
  std::uint32_t sample_rate = 0;
  float peak = 0.0f;
  float rms = 0.0f;

  std::int16_t sample(std::uint64_t index) const {
    const std::size_t at = static_cast<std::size_t>(data_offset + 2 * index);
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(bytes[at] | (static_cast<std::uint16_t>(bytes[at + 1]) << 8)));
  }
};

namespace reference {

Result<ReferenceAudio, ReferenceAudioError> load_reference_audio(const std::filesystem::path& path);
Result<ReferenceAudio, ReferenceAudioError> parse_wav(std::vector<std::uint8_t> bytes);
Result<ReferenceAudio, ReferenceAudioError> encode_reference_wav(
    std::uint32_t rate, std::span<const std::int16_t> samples);

}  // namespace reference

// Plays one reference into a playback ring, 20 ms ahead of what the ring takes. Owned by one job.
class Audition {
 public:
  enum Status : std::uint8_t { kNothingTaken = 0, kProgress = 1, kFailed = 2 };

  // Nothing unless 8000 <= output_rate <= 192000.
  static std::optional<Audition> create(std::shared_ptr<const ReferenceAudio> reference,
                                        std::uint32_t output_rate);

  // One step: (status, finished). Never waits; the caller pauses between steps.
  std::pair<std::uint8_t, bool> step(Playback& playback);

  std::uint64_t pushed_samples() const { return pushed_samples_; }
  std::uint64_t position() const { return position_; }

 private:
  Audition(std::shared_ptr<const ReferenceAudio> reference, std::uint32_t output_rate)
      : clock_(output_rate), reference_(std::move(reference)) {}

  ResampleClock clock_;
  std::vector<float> block_;
  std::uint64_t block_pushed_ = 0;
  std::shared_ptr<const ReferenceAudio> reference_;
  std::uint64_t position_ = 0;  // bytes of the data chunk already converted
  std::uint64_t pushed_samples_ = 0;
  bool drained_ = false;
};

}  // namespace velsor::audio
