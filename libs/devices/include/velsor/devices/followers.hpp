#pragma once
// Device-following workers: each keeps one endpoint open on its own thread, re-opens it after a
// loss at once and after a failed open every kFollowerWait, and publishes its state. The handle
// owns the thread: dropping it stops and joins the thread. Status records outlive the thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "velsor/audio/capture.hpp"
#include "velsor/audio/playback.hpp"
#include "velsor/core/channel.hpp"
#include "velsor/core/drop_counter.hpp"
#include "velsor/core/park.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/microphone.hpp"
#include "velsor/devices/opening.hpp"
#include "velsor/platform/device_watch.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {

// A follower's error is a notice, made where the fault is known; a lower layer's refusal is its
// reason. The log records it in English (texts::log_text).
struct VirtualMicStatus {
  std::optional<texts::Notice> error;
  std::uint64_t losses = 0;
  std::uint64_t version = 0;
  std::uint32_t rate = 0;
  bool ready = false;
  // The virtual microphone the meeting application records (the cable's capture end) as the
  // follower last opened it; kept while it is lost, so that the window can name it. Empty until
  // the first open.
  std::string device_name;
};

struct MeetingBusStatus {
  std::optional<texts::Notice> error;
  std::uint64_t losses = 0;
  std::uint64_t version = 0;
  // The stream is open.
  bool ready = false;
  // The open stream has handed over its first chunk: the meeting's audio comes again. A stream
  // can open (the server answers, the cable is back) a while before any audio reaches it.
  bool delivering = false;
};

struct OutputStatus {
  std::string preference;
  std::string device_id;
  // The open device's own name; empty while none is open.
  std::string device_name;
  // Why the output is not open, in the reader's language.
  std::optional<texts::Notice> error;
  std::uint64_t version = 0;
  std::uint32_t rate = 0;
  bool ready = false;

  static OutputStatus unavailable();
};

// The output as the window names it: the open device's own name, or that none was found.
texts::Notice output_name_notice(const OutputStatus& status);

// "default", or "uid:" followed by at least one character; else "invalid listen output
// preference".
Result<void> validate_output_preference(const std::string& preference);

// Keeps the listen output (the user's speakers or headphones) open for the listen playback ring
// and the speak monitor, following the user's preference.
class OutputMonitor {
 public:
  struct Shared;
  // Errors: "output monitor: {}", "output monitor exited during initialization".
  static Result<std::unique_ptr<OutputMonitor>> start(
      std::string preference, std::shared_ptr<audio::Playback> playback,
      std::shared_ptr<audio::OutputMonitor> monitor,
      DeviceContext context = DeviceContext::process());
  ~OutputMonitor();
  OutputMonitor(const OutputMonitor&) = delete;
  OutputMonitor& operator=(const OutputMonitor&) = delete;

  // The window thread. Takes effect at once: the follower is woken. A preference that names no
  // output is refused with `output_preference_invalid`.
  Result<void, texts::Notice> set_preference(const std::string& preference);
  // Any thread.
  OutputStatus status() const;

 private:
  explicit OutputMonitor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
  JoinHandle thread_;
};

// Keeps the Speak cable's render end open for the speak playback ring.
class VirtualMicMonitor {
 public:
  struct Shared;
  // Errors: "virtual microphone monitor: {}", "virtual microphone monitor exited during
  // initialization". `watch` wakes the follower when devices come or go, so that a vanished
  // cable is noticed at once (the server would otherwise move the stream to another sink).
  static Result<std::unique_ptr<VirtualMicMonitor>> start(
      std::shared_ptr<audio::Playback> playback, DeviceContext context = DeviceContext::process(),
      platform::DeviceWatchStarter watch = &platform::start_pulse_device_watch);
  ~VirtualMicMonitor();
  VirtualMicMonitor(const VirtualMicMonitor&) = delete;
  VirtualMicMonitor& operator=(const VirtualMicMonitor&) = delete;

  // Any thread.
  VirtualMicStatus status() const;

 private:
  explicit VirtualMicMonitor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::DeviceWatch> watch_;
  JoinHandle thread_;
};

// Where the meeting bus's chunks go: the Listen direction's capture channel, under the gate of
// the listen selection the follower was started for. Chunks are tagged with `gate` so that the
// engine drops them too once that selection is superseded.
struct MeetingBusTarget {
  audio::ChunkTrySend sender;
  // The listen-selection counter and the selection this follower serves.
  std::pair<audio::SharedCounter, std::uint64_t> gate;
  // Chunks dropped because the channel was full; shared by every stream of one follower.
  std::shared_ptr<DropCounter> dropped = std::make_shared<DropCounter>();
};

// Keeps the Listen cable's capture end open and hands its chunks to the Listen direction's
// capture channel, each stream under its own generation so that audio of a stream given up is
// never delivered.
class MeetingBusMonitor {
 public:
  struct Shared;
  // `generation` is the follower's own stream counter, moved on for every open, loss and stop.
  // Errors: "meeting bus monitor: {}", "meeting bus monitor exited during initialization".
  static Result<std::unique_ptr<MeetingBusMonitor>> start(
      audio::SharedCounter generation, MeetingBusTarget target,
      DeviceContext context = DeviceContext::process());
  // Moves the generation on, stops the thread and joins it.
  ~MeetingBusMonitor();
  MeetingBusMonitor(const MeetingBusMonitor&) = delete;
  MeetingBusMonitor& operator=(const MeetingBusMonitor&) = delete;

  // Any thread.
  MeetingBusStatus status() const;

 private:
  explicit MeetingBusMonitor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
  JoinHandle thread_;
};

// Capture thread of a meeting-bus stream: true while the follower neither stopped nor moved on.
bool meeting_bus_is_current(const std::atomic<bool>& stop,
                            const std::atomic<std::uint64_t>& generation,
                            std::uint64_t stream_generation);

// The chunk consumer of one meeting-bus stream opened under `stream_generation`: a chunk reaches
// `target` only while the follower is current for that stream, the chunk is live and the
// target's gate holds; it goes tagged with that gate, without waiting. A full channel counts the
// drop and logs "VELSOR_BUS capture_queue_dropped_chunks={}" at powers of two; a closed one drops
// it silently. Runs where the stream's captures are drained (see open_meeting_bus_capture).
audio::ChunkOutput meeting_bus_chunk_consumer(std::shared_ptr<const std::atomic<bool>> stop,
                                              audio::SharedCounter generation,
                                              std::uint64_t stream_generation,
                                              const MeetingBusTarget& target);

// Opens the Listen cable's capture end with `output` as its chunk consumer, which runs on the
// thread that drains the context's capture feed, or on the controller's capture thread when it
// has none. A lower layer's refusal is the notice's reason.
std::expected<audio::AudioStreamHandle, texts::Notice> open_meeting_bus_capture(
    audio::ChunkOutput output, const DeviceContext& context);

}  // namespace velsor::devices
