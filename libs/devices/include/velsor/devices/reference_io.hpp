#pragma once
// The voice reference screen's two device operations: playing a reference clip on the listen
// output with a live progress status, and starting a recording on the chosen microphone.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "velsor/audio/recording.hpp"
#include "velsor/audio/reference.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/devices/context.hpp"

namespace velsor::devices::reference_io {

// Start failures.
inline constexpr std::uint8_t kPreviewOutputFailed = 0;   // resolving or opening the output
inline constexpr std::uint8_t kPreviewLatencyFailed = 1;  // reading the output's latency
inline constexpr std::uint8_t kPreviewRateRefused = 2;    // the clip cannot be fed at that rate
inline constexpr std::uint8_t kPreviewSpawnFailed = 5;
// End codes.
inline constexpr std::uint8_t kPreviewDone = 255;  // played to the end, or stopped
inline constexpr std::uint8_t kPreviewFeedFailed = 2;
inline constexpr std::uint8_t kPreviewStreamEnded = 3;
inline constexpr std::uint8_t kPreviewStalled = 4;
// Recording start failures.
inline constexpr std::uint8_t kRecordingStartFailed = 8;

// Samples the preview's playback ring holds.
inline constexpr std::uint64_t kPreviewRingSamples = 384'000;
// Added to the output latency before a fully played clip counts as heard.
inline constexpr std::chrono::milliseconds kDrainMargin{50};
// Playback that makes no progress for longer than this ends the preview.
inline constexpr std::chrono::seconds kStallLimit{3};
// The pause of a turn that wrote nothing.
inline constexpr std::chrono::milliseconds kIdlePause{5};

struct ReferencePreviewStatus {
  std::uint64_t played_frames = 0;
  std::uint64_t fed_samples = 0;
  std::uint32_t rate = 0;
  std::uint8_t code = kPreviewDone;
  bool active = true;
};

// A playing preview. The thread "velsor-reference-preview" is the only writer of its playback
// and status; dropping the handle stops the preview and waits for its thread.
class ReferencePreview {
 public:
  // The reference I/O thread. `preference` is "default" or "uid:" followed by a device id.
  static Result<std::unique_ptr<ReferencePreview>, std::uint8_t> start(
      std::shared_ptr<const audio::ReferenceAudio> clip, const std::string& preference,
      const DeviceContext& context = DeviceContext::process());
  ~ReferencePreview();
  ReferencePreview(const ReferencePreview&) = delete;
  ReferencePreview& operator=(const ReferencePreview&) = delete;

  // Any thread. A copy taken under the status mutex.
  ReferencePreviewStatus status() const;
  // Any thread. The thread ends the preview at its next turn.
  void stop() { stop_->store(true, std::memory_order_release); }

  struct Shared {
    mutable std::mutex mutex;
    ReferencePreviewStatus status;
  };

 private:
  ReferencePreview() = default;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<Shared> shared_;
  JoinHandle thread_;
};

// The reference I/O thread. `selection` names the microphone as the speak input does ("uid:" and
// an id, or a name that exactly one input has); any failure is kRecordingStartFailed.
Result<audio::Recording, std::uint8_t> start_recording(
    const std::string& selection, const DeviceContext& context = DeviceContext::process());

}  // namespace velsor::devices::reference_io
