#pragma once
// The preparation phases of a managed run, between its creation and the hand-off to the running
// tasks: opening the run's sockets, waiting until the RTC media library has joined every
// direction, priming every direction with silence, and waiting until the service reports the
// run active.
//
// Each phase is one coroutine with no time limit of its own: the run start races it against
// the shared preparation deadline and cancels it by dropping it (which has no side effect).
// Phases poll every 10 ms, skip the directions given up for the run, read the shared flags with
// atomic loads and never write them. Failures are typed: the run's or the service's code, or the
// failure the meeting task or the lease check reported, passed on as it came.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velsor/api/meeting_messages.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/managed-run/control_session.hpp"
#include "velsor/managed-run/meeting_event.hpp"
#include "velsor/managed-run/run_codes.hpp"
#include "velsor/providers/rtc_control.hpp"
#include "velsor/providers/websocket.hpp"

namespace velsor::rtc {
class RtcOwner;
}  // namespace velsor::rtc

namespace velsor::managed_run {

inline constexpr std::string_view kJoinFailed = "RTC_JOIN_FAILED";
inline constexpr std::string_view kPreparationRevoked = "RTC_PREPARATION_REVOKED";
inline constexpr std::string_view kPreparationStopped = "RTC_PREPARATION_STOPPED";
inline constexpr std::string_view kPreparationFailed = "RTC_PREPARATION_FAILED";
inline constexpr std::string_view kPreparationMedia = "RTC_PREPARATION_MEDIA";
inline constexpr std::string_view kControlChannelClosed = "RTC_CONTROL_CLOSED";
inline constexpr std::string_view kPrimeOperation = "RTC_PRIME";

// Run sockets: read and write buffers, and the largest message and frame (131,072 bytes on the
// meeting socket and when large messages are asked for, else 8,192).
inline constexpr std::size_t kRunSocketBufferBytes = 131072;
inline constexpr std::size_t kRunSocketLargeMessageBytes = 131072;
inline constexpr std::size_t kRunSocketSmallMessageBytes = 8192;
// Polling step of every phase.
inline constexpr std::chrono::milliseconds kPreparationPoll{10};
// A prime frame: 10 ms of 16-bit silence at 16,000 Hz.
inline constexpr std::uint32_t kPrimeRate = 16000;
inline constexpr std::size_t kPrimeSamples = 160;
// Received blocks drained per direction and tick while waiting for the run to become active.
inline constexpr int kDrainBlocksPerTick = 20;
// An error code relayed by the service is passed on when it is this long at most.
inline constexpr std::size_t kMaxRelayedCodeLength = 64;

// The WebSocket limits of a run socket.
providers::WebSocketConfig run_socket_config(bool large_messages);

// Opens a run socket (the control socket, and its reconnects) with the run socket limits; the
// connect failure as the connection runtime reports it.
async::Task<Result<providers::NodeConnection, providers::EngineError>> connect_run_socket(
    providers::ConnectContext context, std::string url, providers::HeaderList headers,
    bool large_messages);

// The control channel's reconnect: connect_run_socket without large messages.
RunSocketConnect control_reconnector(providers::ConnectContext context);

// Opens the meeting socket; every connect failure becomes RTC_MEDIA_CONNECT.
async::Task<Result<providers::NodeConnection, providers::EngineError>> connect_meeting_socket(
    providers::ConnectContext context, std::string url, providers::HeaderList headers);

// What the phases ask of the RTC owner; any thread, blocking until the owner replies.
class PreparationOwner {
 public:
  virtual ~PreparationOwner() = default;
  virtual Result<bool> connection_status(std::uint32_t slot) = 0;
  // Taken (true) or not (false).
  virtual Result<bool> send_preparation(std::uint32_t slot, std::vector<std::int16_t> samples,
                                        std::uint32_t rate, std::uint64_t value) = 0;
  // Whether a block was taken (and dropped).
  virtual Result<bool> drop_received(std::uint32_t slot) = 0;
};

// The program's owner.
std::shared_ptr<PreparationOwner> preparation_owner(std::shared_ptr<velsor::rtc::RtcOwner> owner);

struct PreparationDirection {
  std::uint8_t index = 0;  // 0 speak, 1 listen: its bit in the unavailable mask
  std::uint32_t slot = 0;  // the owner connection slot of its joined channel
};

// A phase's failure, or nothing while the preparation goes on.
using PreparationCheck = std::function<std::optional<providers::EngineError>()>;

// The run start's view shared with every phase (read only here).
struct PreparationView {
  std::vector<PreparationDirection> directions;
  std::shared_ptr<const std::atomic<std::uint8_t>> unavailable;
  std::shared_ptr<const std::atomic<bool>> cancelled;
  std::shared_ptr<PreparationOwner> owner;
  // The preparation channel's verdict (rtc_run::preparation::wait in the run start).
  PreparationCheck preparation;
  std::shared_ptr<providers::RtcControl> control;
  // The service announced per-direction status: an owner failure for one direction does not
  // end the preparation.
  bool status_tolerance = false;
  std::uint64_t prime_pass = 0;
  // The direction lease check of the run (rtc_run::poll_direction_leases): a result ends the wait.
  PreparationCheck poll_leases;
  // Reports a native failure of `operation` (its log line) and returns the run's failure.
  std::function<providers::EngineError(std::string_view operation, std::string failure)>
      native_failure;
};

using PhaseResult = Result<void, providers::EngineError>;

async::Task<PhaseResult> wait_joined(const PreparationView& view);
async::Task<PhaseResult> prime_direction(const PreparationView& view,
                                         PreparationDirection direction);

// A message relayed from the meeting socket to the ready wait: a Server record, or the failure
// that ended the relay.
using RelayedMessage = std::variant<api::Server, providers::EngineError>;

async::Task<PhaseResult> wait_ready(const PreparationView& view,
                                    async::chan::Receiver<RelayedMessage>& relayed);
// The same over the meeting events channel itself: its error item ends the wait as it came.
async::Task<PhaseResult> wait_ready(const PreparationView& view, MeetingEventReceiver& events);

}  // namespace velsor::managed_run
