#pragma once
// The meeting socket of a managed run ("v1/rtc/runs/{run}/meeting"): the task that owns it for
// the life of the run, the small steps that task is made of, and the recovery that reopens the
// socket and resumes the run on it.
//
// One task, rtc_run::meeting_control_loop, is the socket's only reader and writer. It reads the
// service's `Server` records, keeps the socket alive with heartbeats once the run is active,
// applies direction status reports, writes the `ClientMessage` records that other parts of the
// run queue for it, forwards every other record to the run on the meeting events channel, and
// heals a socket that went silent or closed while the run's lease is valid.
//
// Failures are `EngineError` values whose text is one upper-case code (the constants below).
// Beast and Asio stay in the source file; what is seen here is the async toolkit only.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velsor/account/client_event_context.hpp"
#include "velsor/api/meeting_messages.hpp"
#include "velsor/api/run_requests.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/lease/client_lease.hpp"
#include "velsor/managed-run/channel_healing.hpp"
#include "velsor/managed-run/meeting_event.hpp"
#include "velsor/managed-run/run_codes.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/providers/websocket.hpp"

namespace velsor::managed_run {

using namespace std::chrono_literals;

// The codes of the meeting socket.
inline constexpr std::string_view kControlTimeout = "RTC_CONTROL_TIMEOUT";
inline constexpr std::string_view kMeetingClosed = "RTC_CONTROL_CLOSED";
inline constexpr std::string_view kMeetingFrame = "RTC_CONTROL_FRAME";
inline constexpr std::string_view kMeetingEncoding = "RTC_CONTROL_ENCODING";
inline constexpr std::string_view kControlWrite = "RTC_CONTROL_WRITE";
inline constexpr std::string_view kHeartbeatScope = "RTC_HEARTBEAT_SCOPE";
inline constexpr std::string_view kStatusUnnegotiated = "RTC_STATUS_UNNEGOTIATED";
inline constexpr std::string_view kStatusScope = "RTC_STATUS_SCOPE";
// The codes of the meeting socket's recovery.
inline constexpr std::string_view kRecoveryTimeout = "RTC_RECOVERY_TIMEOUT";
inline constexpr std::string_view kRecoveryRevoked = "RTC_RECOVERY_REVOKED";
inline constexpr std::string_view kRecoveryUnsupported = "RTC_RECOVERY_UNSUPPORTED";
inline constexpr std::string_view kRecoveryRejected = "RTC_RECOVERY_REJECTED";
inline constexpr std::string_view kRunState = "RTC_STATE";
// What the service answers a resume while it still holds the old media attachment.
inline constexpr std::string_view kMediaAlreadyAttached = "RTC_MEDIA_ALREADY_ATTACHED";

// The largest text message taken from the meeting socket, in bytes (also the socket's own
// message and frame limit, so a longer one is refused while it is read).
inline constexpr std::size_t kMeetingMessageLimit = 0x20000;
// Room reserved for one encoded client message before it grows.
inline constexpr std::size_t kClientMessageReserve = 128;

// The limits of the meeting task. Tests shorten them; the run uses the defaults.
struct MeetingTimings {
  async::Duration heartbeat_period = 1s;  // a heartbeat tick every period from the task start
  async::Duration silence_limit = 3s;     // no sign of life this long at a tick: time-out
  async::Duration pause = 20ms;           // the longest wait before the stop flag is looked at
  async::Duration write_limit = 1s;       // one client message written
  async::Duration delivery_limit = 1s;    // room for a record or the final error on the events
  async::Duration heal_limit = 4s;        // one whole recovery
  async::Duration attempt_limit = 1s;     // one recovery attempt
  async::Duration attempt_pause = 600ms;  // before the next recovery attempt
  async::Duration announce_limit = 2s;    // a lost direction's notice to its engine
};
// The attempts the service counts in a direction's "retrying" status (attempt n of this many);
// a status that counts otherwise is refused.
inline constexpr std::size_t kMeetingRecoveryAttempts = 3;

// What client messages are written on: the sending half of the meeting socket.
class MeetingWriter {
 public:
  virtual ~MeetingWriter() = default;
  // Writes one text message and waits until it has gone out. The text is owned by the returned
  // task. Runs on the strand of the socket's owner.
  virtual async::Task<Result<void>> write_text(std::string text) = 0;
};

// The meeting socket as its task uses it: a reading task of its own (started on the owner's
// strand) hands the messages over one at a time, so that waiting for one never cancels a read;
// writes go straight to the socket. Dropping the last handle abandons the pending read and
// closes the connection without a close message.
class MeetingSocket final : public MeetingWriter {
 public:
  struct Impl;
  // Takes the socket and starts reading it on `strand`, which every user of it must run on.
  static std::shared_ptr<MeetingSocket> start(providers::WebSocket socket, async::Executor strand);
  explicit MeetingSocket(std::unique_ptr<Impl> impl);
  ~MeetingSocket() override;

  // The messages read so far; closed once the reading has ended (after its last message: a
  // close, the end of the stream or a read error). Owner strand only.
  async::chan::Receiver<providers::SocketRead>& frames();
  async::Task<Result<void>> write_text(std::string text) override;

 private:
  std::unique_ptr<Impl> impl_;
};

namespace rtc_run {

// Writes `message` as one compact JSON text message within `limit` (taken once, before the
// write starts). "RTC_CONTROL_WRITE" when the socket refuses or fails the write,
// "RTC_CONTROL_TIMEOUT" when it has not completed within the limit (the write is left behind;
// the socket is not to be written again). Never retries, never closes. The writer is shared
// with the abandoned write, so it lives until that write ends. Runs on the writer's strand.
async::Task<Result<void, providers::EngineError>> send_client_message(
    std::shared_ptr<MeetingWriter> writer, api::ClientMessage message, async::Duration limit = 1s);

// The sources of one wait step, and which of them take part.
struct WaitSources {
  bool channel = true;
  bool queue = true;
  bool heartbeat = true;
  bool pause = true;
};

namespace wait_result {
struct Record {
  api::Server record;
};
struct Failure {
  providers::EngineError error;  // "RTC_CONTROL_FRAME" or "RTC_CONTROL_CLOSED"
};
struct Outgoing {
  api::ClientMessage message;
};
struct QueueClosed {};
struct Tick {
  async::Instant due;  // when the tick fell due (earlier than now when it is taken late)
};
struct PauseElapsed {};
struct NoSource {};
}  // namespace wait_result

using WaitResult = std::variant<wait_result::Record, wait_result::Failure, wait_result::Outgoing,
                                wait_result::QueueClosed, wait_result::Tick,
                                wait_result::PauseElapsed, wait_result::NoSource>;

// One wait of the meeting task: the first ready of the enabled sources, tried from a random
// starting source on every call. A text message of at most kMeetingMessageLimit bytes is decoded
// as a `Server` record ("RTC_CONTROL_FRAME" when it is not one); a longer text or a binary
// message is "RTC_CONTROL_FRAME"; a close, the end of the stream, a read error or the end of the
// reading is "RTC_CONTROL_CLOSED". The pause counts from the call. Takes nothing from a source
// that did not win. The meeting task's strand.
async::Task<WaitResult> meeting_wait_step(async::chan::Receiver<providers::SocketRead>& frames,
                                          async::chan::Receiver<api::ClientMessage>& queue,
                                          async::Interval& heartbeat, async::Duration pause,
                                          WaitSources enabled);

// The classification of one message read from the meeting socket (the channel source of the
// wait step). Pure; any thread.
std::expected<api::Server, providers::EngineError> read_meeting_message(
    const providers::SocketRead& read);

// How a direction's engine learns a status: the provider event that carries it (the engine's
// forwarder takes it out of the event stream again).
using StatusEventOf = std::function<providers::ProviderEvent(const api::DirectionStatus&)>;

// Where the direction status reports of the service go.
struct DirectionStatusReporter {
  struct Target {
    Direction direction = Direction::Speak;
    providers::EventSender events;  // the direction's provider events
  };
  std::vector<Target> directions;  // the directions taking part
  // The run's given-up directions, bit 0 speak and bit 1 listen; only ever set.
  std::shared_ptr<std::atomic<std::uint8_t>> unavailable;
  account::client_events::SharedContext client_events;  // may be empty
  StatusEventOf status_event;
};

// The revision last applied per direction (speak, listen); 0 at first. The meeting task's own.
using StatusRevisions = std::array<std::uint64_t, 2>;

// Applies one `direction_status` record: a report whose revision is not newer than the last one
// of its direction is ignored; otherwise the revision is kept, an unavailable direction's bit is
// set, a retrying or recovered direction is recorded as a client event and passed to its
// engine without waiting (dropped when its channel is full or closed). A direction once lost is
// never reported again as retrying or recovered. "RTC_STATUS_SCOPE" for a direction that does
// not take part, revision 0, or retrying outside attempt 1 to 3 of total 3. Never waits; the
// meeting task.
Result<void, providers::EngineError> apply_direction_status(DirectionStatusReporter& reporter,
                                                            StatusRevisions& last,
                                                            Direction direction,
                                                            std::uint64_t revision,
                                                            const api::DirectionStatus& status);

// A failed call into the RTC media library ("RTC_SEND", "RTC_RECEIVE", "RTC_PRIME", …): writes
// "VELSOR_RTC_NATIVE_OPERATION unix_ms={} operation={} cause={}" and returns the error carrying
// the operation code alone. Any thread.
providers::EngineError native_operation_failure(std::string_view operation, std::string_view cause,
                                                const Clock& clock = system_clock());

// Opens the meeting socket: the URL and the upgrade headers → the open socket with the facts
// of the upgrade reply, or the connect failure.
using MeetingConnect =
    std::function<async::Task<Result<providers::NodeConnection, providers::EngineError>>(
        std::string, providers::HeaderList)>;

// The run socket connect with the meeting socket's limits (message and frame of
// kMeetingMessageLimit bytes), TLS over `context`'s root bundle (the system's when empty).
MeetingConnect meeting_socket_connect(providers::ConnectContext context = {});

// What reopening the meeting socket needs; kept by the meeting task for the life of the run.
struct MeetingRecovery {
  std::string url;                // the address the socket was first opened with
  providers::HeaderList headers;  // its upgrade headers
  // The run's current bearer token (renewals replace it).
  std::shared_ptr<Guarded<std::string>> credential;
  api::Identity identity;
  // The sequence of the last output the client has consumed.
  std::shared_ptr<const std::atomic<std::uint64_t>> output_cursor;
  MeetingConnect connect;
  // The clock the run's lease runs on; recovery is revoked once the lease has run out on it.
  const Clock* clock = &system_clock();
};

// Whether the run's lease is valid at `now` (lock-free).
bool lease_valid(const std::shared_ptr<const lease::LeaseCell>& lease, async::Instant now);

// Reopens the meeting socket and resumes the run on it: attempts of at most
// `timings.attempt_limit` each, `timings.attempt_pause` apart, until no pause is left within
// `timings.heal_limit` of the recovery's start. Only an attempt past its limit and
// "RTC_MEDIA_CONNECT" are tried again; "RTC_RECOVERY_TIMEOUT" when the time is used up,
// "RTC_RECOVERY_REVOKED" once the stop flag is set or the lease is not valid, and the attempt's own
// code otherwise. The new socket has had the service's `active` answer. The caller bounds the
// whole. Engine runtime task.
async::Task<Result<providers::WebSocket, providers::EngineError>> recover_meeting_channel(
    const MeetingRecovery& recovery, std::shared_ptr<const std::atomic<bool>> stop,
    std::shared_ptr<const lease::LeaseCell> lease, MeetingTimings timings = {});

// What the run start hands the meeting task.
struct MeetingControlInputs {
  providers::WebSocket channel;  // the connected meeting socket; the task owns it
  bool heartbeat = false;        // heartbeats, heartbeat echoes and healing are negotiated
  std::shared_ptr<const std::atomic<bool>> stop;       // the run's stop flag
  async::chan::Receiver<api::ClientMessage> outgoing;  // capacity 1
  async::chan::Sender<MeetingEvent> events;            // capacity kMeetingEventsCapacity
  std::optional<DirectionStatusReporter> reporter;     // direction status negotiated
  std::shared_ptr<const lease::LeaseCell> lease;       // the run's client lease
  MeetingRecovery recovery;
  MeetingTimings timings;
  std::shared_ptr<ChannelHealing> healing;  // told of each healing; none: nobody is
};

// The meeting task: runs until the stop flag is seen (within one pause), an error that is not
// healed has been delivered as the last event (or could not be within the delivery limit), a
// record could not be delivered, or an `output_buffer` record found the events channel full.
// Healing: with heartbeats negotiated, "RTC_CONTROL_TIMEOUT" and "RTC_CONTROL_CLOSED" are
// healed by recover_meeting_channel within `timings.heal_limit` while the lease is valid, as
// often as they happen ("VELSOR_RTC_MEETING_CONTROL state=recovered"). On its end it drops the
// socket (no close message), closes the outgoing queue and lets go of the events channel.
// Spawned once per run on the engine's runtime.
async::Task<void> meeting_control_loop(MeetingControlInputs inputs);

// Tells one direction's engine that the service gave it up: `ProviderEvent::Failed` with
// "RTC_SPEAK_UNAVAILABLE" or "RTC_LISTEN_UNAVAILABLE", waiting at most `limit` for room; whether
// it arrived is not looked at. A task of its own, so that the direction's removal does not wait
// for the engine.
async::Task<void> announce_direction_lost(providers::EventSender events, Direction direction,
                                          async::Duration limit = 2s);

}  // namespace rtc_run

}  // namespace velsor::managed_run
