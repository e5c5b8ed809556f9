#pragma once
// Capturing what other applications play. The capture is a source of packets of signed 16-bit
// mono frames at 48 kHz, in the order the audio server produced them; whoever reads it waits on
// its ready signal, looks at the next packet, reads it and releases it. Its one reader hands on
// exactly this form, so the audio server converts and downmixes each stream as it delivers it,
// and the samples reach the reader without being converted again on the way.
//
// On Linux each playing stream (a PulseAudio sink input) that the request wants is recorded
// alone through a monitor stream, followed as streams come and go, and the streams are mixed on
// the capture's own clock. That capture has no thread of its own: it serves the audio server
// while its reader waits for the ready signal.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::platform {

inline constexpr std::uint32_t kAppAudioRate = 48000;
inline constexpr std::uint16_t kAppAudioChannels = 1;

// Packet flags.
inline constexpr std::uint32_t kPacketDiscontinuity = 1u << 0;  // audio was lost before it
inline constexpr std::uint32_t kPacketSilent = 1u << 1;         // read it as silence

struct AppAudioPacket {
  // frames × kAppAudioChannels samples in the machine's byte order; unread when silent
  const std::int16_t* data = nullptr;
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
};

enum class WaitOutcome { ready, timed_out };

// One capture. Every call belongs to one thread, the capture loop's.
class AppAudioCapture {
 public:
  virtual ~AppAudioCapture() = default;
  // The largest packet, in frames.
  virtual std::uint32_t buffer_frames() const = 0;
  virtual Result<void> start() = 0;
  virtual void stop() = 0;
  // Waits for the ready signal (reset by the wait) for at most `bound`.
  virtual Result<WaitOutcome> wait(std::chrono::milliseconds bound) = 0;
  // Frames in the next packet; 0 when none is queued.
  virtual Result<std::uint32_t> next_packet_frames() = 0;
  virtual Result<AppAudioPacket> read_packet() = 0;
  virtual Result<void> release_packet(std::uint32_t frames) = 0;
  // Whether the capture failed because its connection to the audio server was lost (the server
  // stopped or restarted), rather than for a fault of the capture or of its target.
  virtual bool server_lost() const = 0;
};

// Whether a stream played by the process `owner` (nullopt when the stream names none) belongs to
// the capture. Called from within the capture's calls, on the capture loop's thread.
using StreamFilter = std::function<bool(std::optional<std::uint32_t> owner)>;

// A capture on the audio server named by the environment (PULSE_SERVER). Its opening, and each
// of its waits, end early once `*stop` reads true (a stop signal), when given.
Result<std::unique_ptr<AppAudioCapture>> open_pulse_app_capture(
    StreamFilter wanted, const std::atomic<bool>* stop = nullptr);

// The processes that play through the audio server now, in no particular order; the error
// "… stopped by a signal" once `*stop` reads true before the server has answered, when given.
Result<std::vector<std::uint32_t>> list_pulse_audio_owners(const std::atomic<bool>* stop = nullptr);

// Hears the processes that play, in no particular order; false: hear no more.
using OwnersSeen = std::function<bool(const std::vector<std::uint32_t>& owners)>;
// How long the follower waits for the server at most before it looks at its stop flag again; a
// signal ends the wait sooner.
inline constexpr std::chrono::seconds kOwnersStopCheck{1};
// Follows the processes that play through the audio server on the calling thread, over one
// connection: `seen` hears them at once and again whenever a stream begins or ends, until it
// answers false, `stop` reads true, or the reader of `reader_fd` (the write end of a pipe, or
// -1) has gone. Between changes it sleeps. The error when the server refused or was lost.
Result<void> watch_pulse_audio_owners(const OwnersSeen& seen, const std::atomic<bool>& stop,
                                      int reader_fd);

}  // namespace velsor::platform
