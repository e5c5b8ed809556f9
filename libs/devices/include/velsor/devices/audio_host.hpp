#pragma once
// The desktop side of the audio host: listing the processes whose audio can be captured, and
// running one capture host whose PCM becomes capture frames for the engine.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/audio/capture.hpp"
#include "velsor/core/record.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/devices/followers.hpp"

namespace velsor::devices::audio_host {

// The list run's limits.
inline constexpr std::size_t kListOutputLimit = 1024 * 1024;  // bytes; exactly this is allowed
inline constexpr std::chrono::seconds kListTimeout{5};
inline constexpr std::chrono::milliseconds kListPoll{10};
// One pipe read of PCM becomes one frame.
inline constexpr std::size_t kPcmReadBytes = 4096;
// Rate of the frames until the host announces its own.
inline constexpr std::uint32_t kDefaultRate = 48000;
// Announced rates outside this range end the capture.
inline constexpr std::uint32_t kMinRate = 8000;
inline constexpr std::uint32_t kMaxRate = 192000;
// How long the end of a host's output waits at most for its event lines to have been read, so
// that the failure is published with the cause its last event names.
inline constexpr std::chrono::milliseconds kEventsReadGrace{500};
inline constexpr std::chrono::milliseconds kEventsReadPoll{5};
// A standard-error line longer than this is cut; the rest of it is skipped.
inline constexpr std::size_t kMaxEventLine = 64 * 1024;
// The start's failure when a reader thread of the host cannot be started; the reason follows.
inline constexpr std::string_view kReaderRefused = "capture helper reader could not start: ";

// Capture-origin codes carried by the frames.
inline constexpr std::uint8_t kOriginProcess = 2;
inline constexpr std::uint8_t kOriginSystem = 3;

struct ProcessRow {
  std::string id;
  std::string label;
  std::string exe;
  std::optional<std::uint64_t> start_time;
  bool active = false;
};

struct ProcessTarget {
  std::uint32_t pid = 0;
  std::string exe;
  std::optional<std::uint64_t> start_time;
};
// No process: all system audio.
struct CaptureTarget {
  std::optional<ProcessTarget> process;
};

// One captured frame for the engine.
struct CapturedFrame {
  std::vector<float> samples;
  std::uint16_t channels = 1;
  std::uint8_t origin = 0;
  std::uint32_t rate = 0;
};
enum class SendOutcome { sent, full, closed, stale };

// The engine and window side of a capture, as the readers reach it. Reader threads call these.
class TapSink {
 public:
  virtual ~TapSink() = default;
  // Offers a frame; stale when `gate` no longer holds `expected`.
  virtual SendOutcome try_send(CapturedFrame frame, const audio::SharedCounter& gate,
                               std::uint64_t expected) = 0;
  // The Listen direction's current command generation.
  virtual std::uint64_t listen_generation() = 0;
  // Stops the Listen direction if its generation is still `generation`.
  virtual void stop_listen_if_current(std::uint64_t generation) = 0;
  // Window notices; the window checks again that the host of `selection` is still current.
  virtual void notice_capture_interrupted(std::uint64_t selection) = 0;
  virtual void notice_missing_permission(std::uint64_t selection) = 0;
  virtual void notice_capture_failed(std::uint64_t selection, std::string detail) = 0;
};

struct RunningHost {
  pid_t pid = -1;
};

// The meeting-bus follower while the meeting bus is the listen source, as the source-control
// worker sees it. Destroying it stops and joins the follower.
class ListenBusFollower {
 public:
  virtual ~ListenBusFollower() = default;
  // Any thread.
  virtual MeetingBusStatus status() const = 0;
};

// The real follower, feeding `target` with chunks gated by listen selection `generation` of
// `selection` (the source-control worker's counter).
Result<std::unique_ptr<ListenBusFollower>> start_meeting_bus_follower(
    audio::ChunkTrySend target, audio::SharedCounter selection, std::uint64_t generation,
    const DeviceContext& context);

// Why a listen source did not start: what went wrong, and the lower layer's own words, which
// only the log shows.
struct ListenStartFailure {
  enum class Kind {
    // The chosen application's start time is not known, so the process cannot be confirmed as
    // the one listed; a fresh list knows it.
    process_unconfirmed,
    // The capture host could not be run, a reader of it was refused, or its start could not be
    // watched.
    helper_not_started,
    // The capture host ended while it started.
    helper_exited,
    // The capture host ended while it started because the audio server went away.
    audio_server_lost,
    // Nothing in this process follows the meeting bus.
    meeting_bus_unavailable,
    // The meeting-bus follower did not start.
    meeting_bus_not_started,
  };
  Kind kind = Kind::helper_not_started;
  std::string words;
  // The system's refusal of a reader thread, for a host not started for want of one: a person
  // reads what it means rather than advice to choose the source again.
  std::optional<ThreadRefusal> refusal = {};
  bool operator==(const ListenStartFailure&) const = default;
};

// The capture tap, owned by the source-control worker and used only on its thread.
// Starts one of a host's two reader threads (detached): the system's refusal when it refuses.
using ReaderStarter =
    std::function<Result<void, ThreadRefusal>(std::move_only_function<void()> reader)>;
Result<void, ThreadRefusal> start_detached_reader(std::move_only_function<void()> reader);

struct TapRecord {
  std::optional<RunningHost> child;
  audio::SharedCounter selection_generation;
  std::shared_ptr<std::atomic<bool>> helper_failed;
  // Raised with helper_failed (never after it) when the host ended because the audio server
  // went away; replaced with it.
  std::shared_ptr<std::atomic<bool>> server_lost;
  std::unique_ptr<ListenBusFollower> meeting_bus_follower;
  std::string host_path;
  std::shared_ptr<TapSink> sink;
  // How the host's readers are started; tests refuse them.
  ReaderStarter start_reader = start_detached_reader;
};

TapRecord new_tap_record(audio::SharedCounter selection_generation, std::string host_path,
                         std::shared_ptr<TapSink> sink);

// Any thread; blocks for at most about kListTimeout.
// Whether `host_path` is a program this process may run (a regular, executable file): without
// it nothing lists or captures an application or the whole system.
bool host_available(const std::string& host_path);
Result<std::vector<ProcessRow>> list_processes(const std::string& host_path);
// The host's list output (a JSON array of rows) as rows, or the reader's error. Pure.
Result<std::vector<ProcessRow>> parse_process_list(std::string_view output);

// Source-control thread. `generation` is the selection being applied; `origin` the frames'
// capture-origin code. A reader thread the system refuses fails the start (helper_not_started,
// "capture helper reader could not start: {reason}") once the host is killed and reaped. A host
// that ended while it started fails it once its last event is read, waiting for that at most
// kEventsReadGrace.
Result<void, ListenStartFailure> start_capture_helper(TapRecord& tap, const CaptureTarget& target,
                                                      std::uint64_t generation,
                                                      std::uint8_t origin);

// Source-control thread. Stops the meeting-bus follower and kills and reaps the host, if any.
void stop_capture_helper(TapRecord& tap);

// Little-endian 16-bit samples to floats; an odd last byte waits in `carry` for the next call.
struct ByteCarry {
  bool pending = false;
  std::uint8_t low = 0;
};
std::vector<float> pcm16_to_f32(std::string_view bytes, ByteCarry& carry);

}  // namespace velsor::devices::audio_host

template <>
struct velsor::RecordInfo<velsor::devices::audio_host::ProcessRow> {
  using Row = velsor::devices::audio_host::ProcessRow;
  static constexpr std::string_view name = "ProcessRow";
  static constexpr auto fields = std::tuple{
      velsor::required("id", &Row::id),
      velsor::required("label", &Row::label),
      velsor::required("exe", &Row::exe),
      velsor::optional("start_time", &Row::start_time),
      velsor::required("active", &Row::active),
  };
};
