#pragma once
// The running phase of a managed RTC run: one task per run that moves input frames to the RTC
// media library, pulls the translated audio it received into each direction's output every
// 5 ms, keeps the control channel's access token current, watches the account, the session
// deadline and the client lease, and handles the service's records on the meeting channel.
// When the run ends it records why, asks for the run's stop, logs one summary per direction and
// tells each direction's engine loop that the run failed.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velsor/managed-run/input_queue.hpp"
#include "velsor/managed-run/rtc_meeting.hpp"

namespace velsor::managed_run {

// The pulse of the running phase.
inline constexpr std::chrono::milliseconds kMediaPulse{5};
// Received blocks taken per direction and pulse (200 ms of audio).
inline constexpr int kReceivedBlocksPerPulse = 20;
// How often the access token is copied to the control state and the token slot.
inline constexpr std::chrono::seconds kCredentialCheckInterval{1};
// Media timestamp of a direction's first input frame, and its step per frame, in ms.
inline constexpr std::uint64_t kFirstInputTimestampMs = 1100;
inline constexpr std::uint64_t kInputFrameMs = 10;
// Samples of one input frame, counted when the library refuses it.
inline constexpr std::uint64_t kInputFrameSamples = 160;
// Limits of the service's records.
inline constexpr std::uint32_t kMaxBufferedMs = 60000;
inline constexpr std::size_t kMaxMediaTokenBytes = 4096;
inline constexpr std::uint32_t kMaxRenewalStepSeconds = 300;
// How long the task waits for a direction's engine loop to take a caption or the end notice.
// A caption that still finds no room is dropped and counted; an end notice is given up (the
// run's stop ends that direction anyway). The task never waits without bound on a channel.
inline constexpr std::chrono::seconds kEngineEventLimit{2};

// The RTC owner as the running phase uses it. Every call may block until the owner thread
// replies; the running task is its only caller during the running phase.
class MediaOwner {
 public:
  virtual ~MediaOwner() = default;
  // Taken (true) or refused (false) by the library, or the owner's failure.
  virtual Result<bool> send(std::uint32_t slot, std::vector<std::int16_t> samples,
                            std::uint32_t sample_rate, std::uint64_t timestamp_ms,
                            const rtc::LeaseView& lease) = 0;
  virtual Result<std::optional<rtc::RtcAudioBlock>> take_received(std::uint32_t slot) = 0;
  virtual Result<void> renew(std::uint32_t slot, const std::string& token,
                             const rtc::LeaseView& lease) = 0;
};

// The running phase's view of a real RTC owner; the owner checks the run's lease on
// `lease_clock`, the run's clock (none: the owner's own).
std::shared_ptr<MediaOwner> media_owner(std::shared_ptr<rtc::RtcOwner> owner,
                                        std::shared_ptr<const Clock> lease_clock = nullptr);

// What the run start hands the running task.
struct MediaLoopInputs {
  MediaLoopInputs(InputQueueReceiver input_queue, MeetingEventReceiver meeting_events,
                  account::AccountService account_service, account::AccountScope account_scope)
      : input(std::move(input_queue)),
        events(std::move(meeting_events)),
        account(std::move(account_service)),
        scope(std::move(account_scope)) {}

  std::vector<RunningEntry> entries;   // one per started direction
  std::array<std::string, 2> targets;  // target language per direction number, for the summary
  Clock::Monotonic::time_point session_deadline;
  InputQueueReceiver input;
  MeetingEventReceiver events;
  std::shared_ptr<std::atomic<bool>> stop;
  account::AccountService account;
  account::AccountScope scope;
  SharedConnectionList connections;
  std::shared_ptr<Guarded<std::string>> token_slot;
  std::shared_ptr<lease::LeaseCell> lease;
  std::shared_ptr<std::atomic<std::uint8_t>> unavailable;
  std::shared_ptr<MediaOwner> owner;
  std::array<std::uint32_t, 2> slots{0, 1};
  std::array<std::uint32_t, 2> expiries{0, 0};  // expires_at_unix of each direction's media token
  std::shared_ptr<std::atomic<std::uint64_t>> output_cursor;
  api::Identity identity;
  bool pages_enabled = false;
  std::shared_ptr<SetOnceFailure> first_failure;
  account::client_events::SharedContext client_events;  // may be null
  // The run stop of the stop path; returns at once.
  std::function<void()> request_run_stop;
  // Tells a lost direction's engine loop, without waiting for its channel.
  std::function<void(providers::EventSender, std::uint32_t)> announce_direction_lost;
  std::shared_ptr<DirectionHolds> holds;  // a lost direction's holds go back at once
  const Clock* clock = &system_clock();
  std::chrono::milliseconds engine_event_limit = kEngineEventLimit;
};

// The running task; spawned once per run on the engine runtime, never awaited by the run start.
// Returns the run's failure (none when it ended normally) for whoever holds its join handle.
async::Task<std::optional<providers::EngineError>> media_loop(MediaLoopInputs inputs);

}  // namespace velsor::managed_run
