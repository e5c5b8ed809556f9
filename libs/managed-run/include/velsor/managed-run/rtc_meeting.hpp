#pragma once
// The state that the directions of one managed RTC run share (RtcMeeting), each direction's
// handle on it (RtcDirectionHandle), and the small operations the run start and the running
// phase use on it: lost directions, the preparation check, the endpoint, request ids and the
// creation request's direction list.
//
// The run start itself, the stop path and the lost-direction announcement live with the code
// that builds a run; they reach this file as the hooks below.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velsor/account/account_state.hpp"
#include "velsor/account/client_event_context.hpp"
#include "velsor/api/meeting_messages.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/clock.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/managed-run/meeting_event.hpp"
#include "velsor/providers/provider_session.hpp"
#include "velsor/providers/rtc_control.hpp"
#include "velsor/rtc-desktop/output.hpp"
#include "velsor/rtc-desktop/owner.hpp"

namespace velsor::managed_run {

// Direction numbers and their bits in the unavailable and started sets.
inline constexpr std::uint8_t kSpeak = 0;
inline constexpr std::uint8_t kListen = 1;
constexpr std::uint8_t direction_bit(std::uint32_t direction) {
  return static_cast<std::uint8_t>(1u << direction);
}

// Records of the meeting events channel taken per preparation check.
inline constexpr int kPreparationRecordsPerCheck = 16;
// The longest code the service may name in an error record.
inline constexpr std::size_t kMaxServiceCodeChars = 64;

// What one direction asks of the run; the two starts of one run present equal scopes.
struct DirectionScope {
  std::string first_text;                  // target language code
  std::optional<std::string> second_text;  // source language code
  std::uint8_t first_byte = 0;             // the same in every scope of a run
  std::uint8_t second_byte = 0;
  std::uint8_t direction = kSpeak;
  friend bool operator==(const DirectionScope&, const DirectionScope&) = default;
};

// A direction's connect request: a scope without its direction.
struct DirectionStartRequest {
  std::string first_text;
  std::optional<std::string> second_text;
  std::uint8_t first_byte = 0;
  std::uint8_t second_byte = 0;
};

// One entry of the creation request's direction list.
struct RequestDirection {
  std::uint8_t direction = kSpeak;
  std::string target_language;
  std::string source_language;
  friend bool operator==(const RequestDirection&, const RequestDirection&) = default;
};

// The run's RTC connections with the current access token and, once bound, the control state.
struct ConnectionList {
  std::vector<std::shared_ptr<rtc::RtcConnection>> connections;
  std::optional<std::string> access_token;
  std::shared_ptr<providers::RtcControl> control;
};
using SharedConnectionList = std::shared_ptr<Guarded<ConnectionList>>;

struct RtcInputEntry;
using InputQueueSender = async::chan::Sender<RtcInputEntry>;

// A failure that is set once; the first value stays. Any thread.
class SetOnceFailure {
 public:
  // True when this call set it.
  bool set(providers::EngineError failure);
  std::optional<providers::EngineError> get() const;
  // The failure, or the run's code `fallback` while unset.
  providers::EngineError get_or(std::string_view fallback) const;

 private:
  mutable std::mutex mutex_;
  std::optional<providers::EngineError> failure_;
};

// What the directions of a run keep outside it while they take part (the program's start-slot
// holds): each is given back once, by the first of its direction being lost, its direction
// stopping and the run ending. Any thread; the give-backs run outside the lock.
class DirectionHolds {
 public:
  void add(std::uint32_t direction, std::function<void()> give_back);
  void give_back(std::uint32_t direction);
  void give_back_all();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, std::function<void()>>> held_;
};

// The outcome of the run start: none while it runs, then success or the failure text.
using StartOutcome = std::optional<Result<void, providers::EngineError>>;

struct RtcMeeting;

// What the code that builds runs provides.
struct RtcMeetingHooks {
  // The run start (creation, control channel, lease, media socket, join, prime, ready). Runs
  // once, on the engine runtime, for the first connecting direction.
  std::function<async::Task<Result<void, providers::EngineError>>(std::shared_ptr<RtcMeeting>)>
      run_start;
  // The stop path: sets the run stop flag, takes the stop record once and stops the run in the
  // background; returns at once. Any thread.
  std::function<void(RtcMeeting&)> request_run_stop;
  // Tells a lost direction's engine loop; must not wait for the channel (a task of its own).
  std::function<void(providers::EventSender, std::uint32_t)> announce_direction_lost;
  // Given back when the run's live-run count must go down, exactly once over the run's life.
  std::function<void()> release_live_run;
};

// Shared by a run's direction handles, its start and its tasks. Any thread unless said.
struct RtcMeeting {
  RtcMeeting(account::AccountService account_service, account::AccountScope account_scope,
             std::vector<DirectionScope> direction_scopes, RtcMeetingHooks run_hooks,
             const Clock& run_clock);
  RtcMeeting(const RtcMeeting&) = delete;
  RtcMeeting& operator=(const RtcMeeting&) = delete;
  // The last reference releases the live-run token if nothing has yet.
  ~RtcMeeting();

  // Swaps the stopped flag; the first swap gives every direction's hold back and releases the
  // live-run token.
  void release_live_run_once();
  // This direction's unavailable bit.
  bool direction_unavailable(std::uint32_t direction) const {
    return (unavailable->load(std::memory_order_acquire) & direction_bit(direction)) != 0;
  }

  account::AccountService account;
  account::AccountScope scope;
  std::vector<DirectionScope> scopes;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  std::optional<std::string> voice;
  std::optional<std::string> source_option;  // venue runs only
  std::string request_id;
  std::shared_ptr<rtc::RtcOwner> owner;
  RtcMeetingHooks hooks;
  const Clock* clock;

  std::atomic<bool> stopped{false};  // releases the live-run token once
  std::shared_ptr<DirectionHolds> holds = std::make_shared<DirectionHolds>();
  async::watch::Sender<std::uint8_t> started_directions;
  std::shared_ptr<std::atomic<bool>> run_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint8_t>> unavailable =
      std::make_shared<std::atomic<std::uint8_t>>(0);
  Guarded<account::client_events::SharedContext> client_events;
  std::shared_ptr<void> shared_handle;
  Guarded<std::array<std::optional<providers::EventSender>, 2>> direction_slots;
  SharedConnectionList connections = std::make_shared<Guarded<ConnectionList>>();
  Guarded<std::optional<InputQueueSender>> input_queue;
  std::shared_ptr<SetOnceFailure> input_failure = std::make_shared<SetOnceFailure>();
  std::atomic<bool> waiting_logged{false};

  // The start-outcome cell: the first connect claims it and runs the start, the others wait for
  // the published outcome.
  std::atomic<bool> start_claimed{false};
  async::watch::Sender<StartOutcome> start_outcome;
};

// What create_rtc_meeting needs besides the scopes.
struct RtcMeetingSetup {
  explicit RtcMeetingSetup(account::AccountService service) : account(std::move(service)) {}

  account::AccountService account;
  provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst;
  std::optional<std::string> source_option;
  std::shared_ptr<void> shared_handle;
  // The RTC owner of the installation ("RTC_NOT_CONFIGURED" and the like when there is none).
  std::function<rtc::RtcResult<std::shared_ptr<rtc::RtcOwner>>()> rtc_owner;
  // The provider voice for the first scope's first byte (the voice check's coded failure).
  std::function<Result<std::optional<std::string>, providers::EngineError>(std::uint8_t)> voice_for;
  RtcMeetingHooks hooks;
  const Clock* clock = &system_clock();
};

// Builds the shared state of a run from its scopes; any failure releases the live-run token.
// Any thread.
Result<std::shared_ptr<RtcMeeting>, providers::EngineError> create_rtc_meeting(
    RtcMeetingSetup setup, std::vector<DirectionScope> scopes);

// The creation request's directions, scope by scope: "RTC_SOURCE_LANGUAGE" for a scope without
// a source language in a run without a source option.
Result<std::vector<RequestDirection>, providers::EngineError> create_request_directions(
    const std::vector<DirectionScope>& scopes, const std::optional<std::string>& source_option);

// The node's base address with a WebSocket scheme (https → wss, http → ws), else "RTC_ENDPOINT".
Result<std::string> endpoint_from_node(std::string_view base_address);

// The wall-clock time of `clock` in milliseconds since the Unix epoch, as log lines carry it.
std::int64_t unix_ms(const Clock& clock);

// A fresh random version-4 UUID, lower-case and hyphenated.
std::string new_request_id();

// The non-blocking check the run start makes between its waits: up to 16 queued records;
// success while the run prepares, else the failure that ended the preparation. Run start's task.
Result<void, providers::EngineError> check_preparation(MeetingEventReceiver& events);

// Whether `code` is a plain service code: at most 64 characters of A-Z, 0-9 and "_".
bool is_plain_code(std::string_view code);

// The output resources a running direction holds.
struct DirectionOutput {
  std::unique_ptr<rtc::RtcOutput> output;
  rtc::RtcOutputAttachment attachment;
};

// One live direction of the running phase.
struct RunningEntry {
  std::uint32_t direction = kSpeak;
  DirectionOutput output;
  providers::EventSender events;
};

// What marking a direction lost touches besides the running entries.
struct LostDirectionContext {
  std::shared_ptr<std::atomic<std::uint8_t>> unavailable;
  SharedConnectionList connections;
  std::array<std::uint32_t, 2> slots{0, 1};
  std::function<void(providers::EventSender, std::uint32_t)> announce;
  std::shared_ptr<DirectionHolds> holds;  // none: the directions hold nothing outside the run
};

// Sets the direction's unavailable bit, removes its running entry, leaves its connections,
// gives the direction's holds back and announces the loss without waiting. A second call for the
// same direction succeeds and does nothing. The running task only.
Result<void, providers::EngineError> mark_direction_lost(std::vector<RunningEntry>& entries,
                                                         const LostDirectionContext& context,
                                                         std::uint32_t direction);
// Applies the unavailable bits (speak, then listen); "RTC_ALL_DIRECTIONS_UNAVAILABLE" when no
// entry is left. The running task only.
Result<void, providers::EngineError> poll_direction_leases(std::vector<RunningEntry>& entries,
                                                           const LostDirectionContext& context);

// One direction's hold on a run. Connect and reconnect run on the engine runtime; the audio
// operations (input_queue.hpp) and request_stop may come from any thread.
class RtcDirectionHandle {
 public:
  // `hold`, when given, is this direction's hold outside the run: given back once, when the
  // direction is lost or stops or the run ends.
  RtcDirectionHandle(std::shared_ptr<RtcMeeting> meeting, std::uint8_t direction,
                     std::function<void()> hold = {});
  RtcDirectionHandle(const RtcDirectionHandle&) = delete;
  RtcDirectionHandle& operator=(const RtcDirectionHandle&) = delete;
  // Gives the direction's hold back and requests the run's stop unless this direction is lost.
  ~RtcDirectionHandle();

  // Registers the direction and shares the run start's outcome. Engine runtime.
  async::Task<Result<void, providers::EngineError>> connect(DirectionStartRequest request,
                                                            providers::EventSender events);
  // request_stop, then connect: a started handle gets "RTC_START_CANCELLED".
  async::Task<Result<void, providers::EngineError>> reconnect(DirectionStartRequest request,
                                                              providers::EventSender events);
  // Gives the direction's hold back, then stops the run unless this direction is lost. Any
  // thread.
  void request_stop();
  // The engine discards capture queued while connecting.
  bool drops_connect_backlog() const { return true; }

  // One 10 ms block onto the run's input queue without waiting. Any thread.
  Result<void, providers::EngineError> push_audio(const providers::AudioChunk& chunk);
  // The same, waiting up to 2 s for room. Engine runtime.
  async::Task<Result<void, providers::EngineError>> send_audio(providers::AudioChunk chunk);

  const std::shared_ptr<RtcMeeting>& meeting() const { return meeting_; }
  std::uint8_t direction() const { return direction_; }

 private:
  std::shared_ptr<RtcMeeting> meeting_;
  std::uint8_t direction_;
  std::atomic<bool> started_{false};
};

}  // namespace velsor::managed_run
