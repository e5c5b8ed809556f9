#pragma once
// The start of a managed RTC run: the one long sequence that takes a run from its directions'
// registration to the running phase. It waits for every direction and for earlier stops, checks
// the account, chooses the node, creates the run (with recovery), opens the control channel and
// waits for the lease, then opens the outputs and the meeting channel, joins the RTC channels,
// primes every direction, announces readiness, waits until the service confirms it and hands the
// run to its running task.
//
// A run start is bound to one RtcMeeting: make_managed_run() builds the run's stop material
// beside it and managed_run_hooks() gives the meeting its start and stop hooks. Every failure
// ends the start with one code; the direction that drove it then asks for the run's stop, which
// releases whatever the start had made on the service.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/account/start_slot.hpp"
#include "velsor/api/run_requests.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"
#include "velsor/managed-run/control_queries.hpp"
#include "velsor/managed-run/creation_request.hpp"
#include "velsor/managed-run/media_loop.hpp"
#include "velsor/managed-run/meeting_channel.hpp"
#include "velsor/managed-run/node_choice.hpp"
#include "velsor/managed-run/preparation.hpp"
#include "velsor/managed-run/rtc_meeting.hpp"
#include "velsor/managed-run/run_state.hpp"
#include "velsor/managed-run/stop_run.hpp"

namespace velsor::audio {
class Monitor;
class Playback;
}  // namespace velsor::audio

namespace velsor::managed_run {

inline constexpr std::string_view kOtherDirectionNotReady = "RTC_OTHER_DIRECTION_NOT_READY";
inline constexpr std::string_view kPreviousStopTimeout = "RTC_PREVIOUS_STOP_TIMEOUT";
inline constexpr std::string_view kAccountUnavailable = "RTC_ACCOUNT_UNAVAILABLE";
inline constexpr std::string_view kPriceUnavailable = "RTC_PRICE_UNAVAILABLE";
inline constexpr std::string_view kProviderUnsupported = "RTC_PROVIDER_UNSUPPORTED";
inline constexpr std::string_view kVenueSessionId = "RTC_VENUE_SESSION_ID";
inline constexpr std::string_view kAppIdMismatch = "RTC_APP_ID_MISMATCH";
inline constexpr std::string_view kControlConnectTimeout = "CONTROL_CONNECT_TIMEOUT";
inline constexpr std::string_view kLeaseTimeout = "RTC_LEASE_TIMEOUT";
inline constexpr std::string_view kLeaseClosed = "RTC_LEASE_CLOSED";
inline constexpr std::string_view kLeaseState = "RTC_LEASE_STATE";
inline constexpr std::string_view kDirectionNotReady = "RTC_DIRECTION_NOT_READY";
inline constexpr std::string_view kMediaTimeout = "RTC_MEDIA_TIMEOUT";
inline constexpr std::string_view kJoinTimeout = "RTC_JOIN_TIMEOUT";
inline constexpr std::string_view kPrimeTimeout = "RTC_PRIME_TIMEOUT";
inline constexpr std::string_view kReadyTimeout = "RTC_READY_TIMEOUT";
inline constexpr std::string_view kReadyTicket = "RTC_READY_TICKET";
inline constexpr std::string_view kReadyRevoked = "RTC_READY_REVOKED";

// The waits of the start.
inline constexpr std::chrono::seconds kDirectionsWait{8};
inline constexpr std::chrono::seconds kPreviousStopWait{15};
inline constexpr std::chrono::seconds kStartWindow{60};  // from T0, shared by every later wait
// How often a preparation wait re-tests the cancellation, the account and the lease.
inline constexpr std::chrono::milliseconds kPreparationRecheck{20};
inline constexpr int kPrimePasses = 10;
inline constexpr std::chrono::milliseconds kPrimePassPause{10};
// The resume query, the meeting channel's first frame.
inline constexpr std::chrono::seconds kResumeSendLimit{1};
// The RTC slot a direction's join starts from: speak 0, listen 1.
inline constexpr std::array<std::uint32_t, 2> kInitialSlots{0, 1};

// What a started run carries: 10 ms blocks, 16 kHz towards the service, 48 kHz on the RTC path.
struct RunMedia {
  std::chrono::nanoseconds block_duration{std::chrono::milliseconds(10)};
  std::uint32_t service_rate = 16000;
  std::uint32_t rtc_rate = 48000;
  std::uint64_t reserved = 0;
  friend bool operator==(const RunMedia&, const RunMedia&) = default;
};

// The RTC media library as the start and the running task use it. Each call may block until
// the RTC owner thread replies; the run's tasks are the only callers.
struct RtcRunPorts {
  std::shared_ptr<PreparationOwner> preparation;
  std::shared_ptr<MediaOwner> media;
  // Joins one channel of the run: a meeting direction on `slot`, a venue run on a free slot.
  std::function<velsor::rtc::RtcResult<std::shared_ptr<velsor::rtc::RtcConnection>>(
      std::uint32_t slot, const api::Channel& channel, bool venue)>
      join;
  // The playback a direction's translated audio is rendered into (48 kHz).
  std::function<velsor::rtc::RtcResult<std::shared_ptr<audio::Playback>>(std::uint8_t direction)>
      output_target;
  // The user's speak monitor, which hears the speak direction's translated audio too; none
  // when the program has no monitor.
  std::shared_ptr<velsor::rtc::RtcMonitorPort> speak_monitor;
};

// The ports over a real RTC owner; `output_target` as the program opens its outputs. The owner
// checks the run's lease on `lease_clock`, the run's clock (none: the owner's own).
RtcRunPorts rtc_run_ports(
    std::shared_ptr<velsor::rtc::RtcOwner> owner,
    std::function<velsor::rtc::RtcResult<std::shared_ptr<audio::Playback>>(std::uint8_t)>
        output_target,
    std::shared_ptr<const Clock> lease_clock = nullptr);

// The engine's speak monitor as a run's speak output feeds it: while the monitor is on, unmuted,
// ready and still for the speak direction's current start, the output's monitor playback is
// bound to it; a monitor switched off is left alone and bound again once it is back, so that
// the monitor never fails a run. Its calls come from the run's running task only.
std::shared_ptr<velsor::rtc::RtcMonitorPort> speak_monitor_port(
    std::shared_ptr<audio::Monitor> monitor);

// Everything a run start uses besides its RtcMeeting. Fixed for the run; read from its tasks.
struct RunStartSetup {
  // The start slot of the meeting or venue run (venue session id, node cache).
  std::shared_ptr<account::StartSlot> slot;
  // Empty: choose_meeting_node over `slot`.
  NodeChooser choose_node;
  // The run's voice as the creation request carries it.
  std::optional<api::ProviderOptions> voice;
  bool venue = false;
  // The loaded RTC installation's app id; none when no installation is loaded.
  std::optional<std::string> installation_app_id;
  // The sockets' connect (TLS roots); the control queries' and the creation's HTTP client
  // (empty: the account service's own client).
  providers::ConnectContext connect;
  QueryClientFactory query_client = default_query_client_factory();
  std::shared_ptr<const account::HttpClient> http;
  RtcRunPorts rtc;
  // Where the run's tasks (control session, meeting task, running task, stops) are spawned.
  async::Executor executor;
  RunTiming timing = RunTiming::system();
  MeetingTimings meeting_timings;
  // How a direction's engine learns a direction status report (empty: direction_status_event).
  rtc_run::StatusEventOf status_event;
  PendingStopCount* pending_stops = &PendingStopCount::process();
};

// The stop material and flags of one run, made beside its RtcMeeting. Any thread.
struct ManagedRun {
  std::shared_ptr<const RunStartSetup> setup;
  std::shared_ptr<RtcRunState> state = std::make_shared<RtcRunState>();
  std::shared_ptr<RunFlags> flags = std::make_shared<RunFlags>();
  // What the run's stop reaches; its stop id is made with the run.
  std::shared_ptr<RunStopTarget> stop;
};

// What the second direction of a start asks of the run the first one made.
struct RunJoin {
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  std::optional<api::ProviderOptions> voice;
  std::shared_ptr<void> shared_handle;
  std::vector<DirectionScope> scopes;
};

// The position of the first requested scope, from `from` on, that has no equal scope in the
// active run's `active` list; none when each has one. Every requested scope is unmatched while
// the active list is empty. Pure; any thread.
std::optional<std::size_t> next_unmatched_direction(const std::vector<DirectionScope>& requested,
                                                    std::size_t from,
                                                    const std::vector<DirectionScope>& active);

// "RTC_START_SCOPE_CHANGED" unless the run of `meeting` and `run` is the one `join` asks for:
// the same provider and voice, the same shared handle (the same object, or none on both sides)
// and the same scopes in any order (as many, none of them unmatched). Pure; any thread.
Result<void, providers::EngineError> check_run_join(const RtcMeeting& meeting,
                                                    const ManagedRun& run, const RunJoin& join);

// A run for `account` and `scope`; its stop is spawned on the setup's executor.
std::shared_ptr<ManagedRun> make_managed_run(std::shared_ptr<const RunStartSetup> setup,
                                             const account::AccountService& account,
                                             const account::AccountScope& scope);

// The meeting's hooks: the run start below, the run's stop (the meeting's stop flag, then
// request_run_stop), the lost-direction notice as a task of its own, and `release_live_run`.
RtcMeetingHooks managed_run_hooks(std::shared_ptr<ManagedRun> run,
                                  std::function<void()> release_live_run = {});

// The run start. A coroutine on the engine's runtime, awaited once by the first connecting
// direction; dropping it releases what it holds and sends no stop.
async::Task<Result<RunMedia, providers::EngineError>> start_rtc_run(
    std::shared_ptr<RtcMeeting> meeting, std::shared_ptr<ManagedRun> run);

// A direction status report as the provider event a direction's engine receives, and back: the
// engine's forwarder takes these events out of the stream. Pure; any thread.
providers::ProviderEvent direction_status_event(const api::DirectionStatus& status);
std::optional<api::DirectionStatus> direction_status_of(const providers::ProviderEvent& event);

// The control channel's address for a run on `node`: "v1/rtc/runs/{run}/control" with a
// WebSocket scheme. "RTC_ENDPOINT" when it cannot be made; "CONTROL_ENDPOINT" unless it is wss,
// or ws to a loopback host, without user information or fragment. Pure.
Result<std::string, providers::EngineError> control_endpoint(const url::Url& node,
                                                             std::string_view run_id);

}  // namespace velsor::managed_run
