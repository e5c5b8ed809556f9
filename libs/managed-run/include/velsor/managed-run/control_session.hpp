#pragma once
// The control channel of a managed run ("v1/rtc/runs/{}/control") after the run start has
// connected it: the session task that attaches to the run and reads the service's frames for as
// long as the run lives (lease binding, challenges and renewals, output pages and input receipts
// in sequence order, the stop the run's stop path queues), the recovery that reconnects a broken
// channel within the lease's lifetime, and the stop exchange that has the node confirm a stop.
//
// Failures are CONTROL_ codes (static texts). A session failure is never returned: it is logged
// ("VELSOR_RTC_CONTROL_FAILURE code={}") or healed, and the rest of the run learns of the end
// through the lease (disconnected) and control signal 3.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velsor/api/control_frames.hpp"
#include "velsor/api/run_replies.hpp"
#include "velsor/api/run_requests.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/oneshot.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/result.hpp"
#include "velsor/lease/client_lease.hpp"
#include "velsor/managed-run/channel_healing.hpp"
#include "velsor/managed-run/control_queries.hpp"
#include "velsor/providers/managed_replies.hpp"
#include "velsor/providers/rtc_control.hpp"
#include "velsor/providers/websocket.hpp"

namespace velsor::managed_run {

inline constexpr std::string_view kControlEncoding = "CONTROL_ENCODING";
inline constexpr std::string_view kControlSendFailed = "CONTROL_SEND_FAILED";
inline constexpr std::string_view kControlSendTimeout = "CONTROL_SEND_TIMEOUT";
inline constexpr std::string_view kControlExpired = "CONTROL_EXPIRED";
inline constexpr std::string_view kControlEof = "CONTROL_EOF";
inline constexpr std::string_view kControlReceiveFailed = "CONTROL_RECEIVE_FAILED";
inline constexpr std::string_view kControlRateLimit = "CONTROL_RATE_LIMIT";
inline constexpr std::string_view kControlClosed = "CONTROL_CLOSED";
inline constexpr std::string_view kControlFrame = "CONTROL_FRAME";
inline constexpr std::string_view kControlUnexpectedOutput = "CONTROL_UNEXPECTED_OUTPUT";
inline constexpr std::string_view kControlBadOutput = "CONTROL_BAD_OUTPUT";
inline constexpr std::string_view kControlOutputScope = "CONTROL_OUTPUT_SCOPE";
inline constexpr std::string_view kControlOutputCursor = "CONTROL_OUTPUT_CURSOR";
inline constexpr std::string_view kControlOutputBackpressure = "CONTROL_OUTPUT_BACKPRESSURE";
inline constexpr std::string_view kControlOutputGap = "CONTROL_OUTPUT_GAP";
inline constexpr std::string_view kControlUnexpectedReceipt = "CONTROL_UNEXPECTED_RECEIPT";
inline constexpr std::string_view kControlBadReceipt = "CONTROL_BAD_RECEIPT";
inline constexpr std::string_view kControlReceiptScope = "CONTROL_RECEIPT_SCOPE";
inline constexpr std::string_view kControlReceiptCursor = "CONTROL_RECEIPT_CURSOR";
inline constexpr std::string_view kControlReceiptBackpressure = "CONTROL_RECEIPT_BACKPRESSURE";
inline constexpr std::string_view kControlReceiptGap = "CONTROL_RECEIPT_GAP";
inline constexpr std::string_view kControlBound = "CONTROL_BOUND";
inline constexpr std::string_view kControlChallenge = "CONTROL_CHALLENGE";
inline constexpr std::string_view kControlRenew = "CONTROL_RENEW";
inline constexpr std::string_view kControlRemoteEnded = "CONTROL_REMOTE_ENDED";
inline constexpr std::string_view kControlEpochMismatch = "CONTROL_EPOCH_MISMATCH";
inline constexpr std::string_view kControlStopTimeout = "CONTROL_STOP_TIMEOUT";
inline constexpr std::string_view kControlStopUnconfirmed = "CONTROL_STOP_UNCONFIRMED";
inline constexpr std::string_view kControlStopScope = "CONTROL_STOP_SCOPE";
inline constexpr std::string_view kControlEndpoint = "CONTROL_ENDPOINT";
inline constexpr std::string_view kControlEpochMissing = "CONTROL_EPOCH_MISSING";
inline constexpr std::string_view kControlEnded = "CONTROL_ENDED";
inline constexpr std::string_view kControlConnectFailed = "CONTROL_CONNECT_FAILED";
inline constexpr std::string_view kControlRecoveryUnsupported = "CONTROL_RECOVERY_UNSUPPORTED";
inline constexpr std::string_view kControlRecoveryFailed = "CONTROL_RECOVERY_FAILED";

// How long a message may take to be sent on the control channel.
inline constexpr std::chrono::seconds kControlSendTime{1};
// The largest text message read while waiting for a stop confirmation, in bytes.
inline constexpr std::size_t kStopConfirmationMaxText = 131072;
// Messages allowed in one second: with an input or output cursor, and without either.
inline constexpr std::uint32_t kRateLimitWithCursor = 256;
inline constexpr std::uint32_t kRateLimitWithoutCursor = 16;
inline constexpr std::chrono::seconds kRateWindow{1};
// Consecutive recoveries allowed before a recoverable failure is given up.
inline constexpr std::uint8_t kMaxRecoveries = 3;
// Recovery: the time of one connection attempt and the pause after a failed one.
inline constexpr std::chrono::seconds kRecoveryAttemptTime{1};
inline constexpr std::chrono::milliseconds kRecoveryPause{600};
// How often a waiting session looks at its stop requests while no message comes.
inline constexpr std::chrono::milliseconds kControlPoll{20};
// The least sleep of the machine the session takes off the lease: the boot and monotonic
// clocks, read one after the other, differ by less while the machine is awake.
inline constexpr std::chrono::milliseconds kSleepNoticed{100};

// The control socket as the session uses it. Every call runs on the session's strand; one
// next() and one write may be outstanding at a time.
class ControlChannel {
 public:
  virtual ~ControlChannel() = default;
  // The next message, or nullopt when `poll` passed first (the message still comes later: a
  // poll that ends loses nothing). After the end (close, end of stream, error) every call
  // answers end_of_stream.
  virtual async::Task<std::optional<providers::SocketRead>> next(async::Duration poll) = 0;
  // Sends one text message; the text is owned until the write ends.
  virtual async::Task<Result<void>> write_text(std::string text) = 0;
  // Sends a close message without code or reason. Unbounded: the caller bounds it.
  virtual async::Task<void> close() = 0;
};

// The channel over an open WebSocket; reading starts at once on `strand`, which every later call
// must run on.
std::unique_ptr<ControlChannel> control_channel_over(providers::WebSocket socket,
                                                     async::Executor strand);

// What the session sends first on every connection of the control channel.
struct ControlAttachParams {
  api::Identity identity;
  std::uint64_t expected_control_epoch = 0;
  std::optional<std::uint64_t> input_cursor{};   // receipts are wanted after this sequence
  std::optional<std::uint64_t> output_cursor{};  // outputs are wanted after this sequence
};

// The stop outcome delivered to the stop path: the confirmed status or a CONTROL_ code.
using StopReply = Result<api::StopStatus, std::string_view>;

// A stop queued by the run's stop path for the session (channel capacity 1).
struct ControlStopRequest {
  api::ControlOperationRequest operation;  // its operation is operation::Stop
  async::Instant deadline;                 // by when the stop must be confirmed
  async::oneshot::Sender<StopReply> reply;
};

// Sends the stop operation within 1 s and reads until the node confirms it: a `stopped` frame
// for the request's run and stop id with `stop_recorded` set. Skips every other frame. Codes:
// CONTROL_ENCODING, CONTROL_SEND_FAILED, CONTROL_SEND_TIMEOUT, CONTROL_EOF,
// CONTROL_RECEIVE_FAILED, CONTROL_STOP_UNCONFIRMED (binary, close or a text over 131,072
// bytes), CONTROL_FRAME, CONTROL_STOP_SCOPE, CONTROL_REMOTE_ENDED. Unbounded: the caller bounds
// it (and reports its expiry as CONTROL_STOP_TIMEOUT).
async::Task<StopReply> control_stop_exchange(ControlChannel& channel,
                                             api::ControlOperationRequest stop);

// Serves one stop request on `channel`: the exchange bounded by the request's deadline, its
// outcome (or CONTROL_STOP_TIMEOUT) put into the reply slot; a requester that has gone is
// ignored.
async::Task<void> serve_stop_request(ControlChannel& channel, ControlStopRequest request);

// Opens the control socket again (connect_run_socket without large messages, in the program).
// Unbounded: the recovery bounds each attempt. The connect failure as the runtime reports it.
using RunSocketConnect =
    std::function<async::Task<Result<providers::NodeConnection, providers::EngineError>>(
        std::string, providers::HeaderList)>;

// What a recovery needs to reach the run's control channel again.
struct ControlRecoveryParams {
  std::string control_url;        // the URL the channel was first opened with, ending in "/control"
  providers::HeaderList headers;  // the channel's request headers; the first is the authorization
  api::Identity identity;         // the run's identity, which the status query must name
  RunSocketConnect connect;
  QueryClientFactory make_query_client = default_query_client_factory();
  const Clock* clock = &system_clock();
};

// A new control connection and the attach the lease granted for it.
struct RecoveredControl {
  std::unique_ptr<ControlChannel> channel;
  lease::AttachRequest attach;
};

// The status-query URL of a control URL: "/control" at the end of the path becomes "/query",
// wss becomes https and any other scheme http. CONTROL_ENDPOINT when it does not parse, does not
// end in "/control" or cannot take the scheme. Pure.
Result<std::string, std::string_view> control_query_url(std::string_view control_url);

// Reaches the run's control channel again: the epoch (`known_epoch`, else from the status
// query), then connection attempts of 1 s each with 600 ms pauses until one connects or no
// pause is left before `deadline`, the node's continuous-control confirmation and a new attach
// from the lease. Codes: CONTROL_STATE,
// CONTROL_ENDPOINT, the status query's CONTROL_QUERY_ codes, CONTROL_EPOCH_MISSING,
// CONTROL_ENDED, CONTROL_CONNECT_FAILED, CONTROL_RECOVERY_UNSUPPORTED. Unbounded as a whole: the
// caller bounds it by `deadline` (the lease's expiry), which also cuts each attempt short.
async::Task<Result<RecoveredControl, std::string_view>> recover_control_channel(
    const ControlRecoveryParams& params, providers::RtcControl& control,
    std::optional<std::uint64_t> known_epoch, async::Instant deadline);

// The recovery step as the session calls it: (expected epoch or none, deadline).
using ControlRecovery = std::function<async::Task<Result<RecoveredControl, std::string_view>>(
    std::optional<std::uint64_t>, async::Instant)>;

// recover_control_channel with these parameters and this control state.
ControlRecovery control_recovery(std::shared_ptr<const ControlRecoveryParams> params,
                                 std::shared_ptr<providers::RtcControl> control);

// Control signal values: a `bound` accepted, a `renewed` accepted, the session closed.
inline constexpr std::uint8_t kControlSignalBound = 1;
inline constexpr std::uint8_t kControlSignalRenewed = 2;
inline constexpr std::uint8_t kControlSignalClosed = 3;

// Everything the session task takes; it owns all of it until it ends.
struct ControlSessionInputs {
  std::unique_ptr<ControlChannel> channel;
  ControlAttachParams attach;
  lease::AttachToken binding;  // the attach the lease granted for this channel
  std::shared_ptr<providers::RtcControl> control;
  // Publishes a control signal (replaces the watched value, wakes every observer). Any thread.
  std::function<void(std::uint8_t)> publish_signal;
  std::optional<async::chan::Sender<api::InputSubmissionBatch>> receipts{};
  std::optional<async::chan::Sender<api::OutputEventPage>> outputs{};
  async::chan::Receiver<ControlStopRequest> stop_requests;
  ControlRecovery recover{};  // empty: no recovery
  bool recovery_allowed = false;
  const Clock* clock = &system_clock();
  // The run's stop flag (none: the session knows no stop but its requests): a channel that
  // fails once the run was asked to stop ends the session quietly, neither healed nor logged as
  // a failure.
  std::shared_ptr<const std::atomic<bool>> run_stop{};
  // Told of each recovery of the channel; none: nobody is.
  std::shared_ptr<ChannelHealing> healing{};
};

// The session task: attaches, reads until the session closes, heals what can be healed, and ends
// by marking the lease disconnected, publishing control signal 3 and closing the channel. Runs on
// one strand (spawn it as a task); returns nothing.
async::Task<void> control_session_loop(ControlSessionInputs inputs);

}  // namespace velsor::managed_run
