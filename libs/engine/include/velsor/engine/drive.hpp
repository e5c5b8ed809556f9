#pragma once
// The drive loop: runs one translation session end to end (one direction of a meeting route, or
// one output of a venue). Captured audio goes through the session's input stage to the provider
// session; the provider's translated speech goes to the playback queue and its captions to the
// caption sink; the loop ends on the stop signal or when the provider session ends.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/worker.hpp"
#include "velsor/core/result.hpp"
#include "velsor/engine/caption_sink.hpp"
#include "velsor/engine/capture_sender.hpp"
#include "velsor/engine/reconnect_schedule.hpp"
#include "velsor/engine/session_state.hpp"
#include "velsor/engine/usage_recorder.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::engine {

inline constexpr std::size_t kProviderEventCapacity = 64;
// Chunks already queued when a reconnection completes are stale: at most this many are dropped.
inline constexpr std::size_t kCaptureDiscardLimit = 256;

// A provider that receives speech and answers nothing: after the first bound the session says
// so (a health notice), after the second it counts as a lost connection and is reconnected.
// Every provider answers speech within a second or two (captions of what it hears), so the
// first bound lies a few seconds beyond that; the second leaves time for a slow service.
inline constexpr std::chrono::seconds kProviderSilentNotice{6};
inline constexpr std::chrono::seconds kProviderSilentLost{15};
// A loop that did not turn for this long stood still: its process was stopped, as a laptop's
// lid closed stops it. While a session runs it turns at least once a packet period (audio, or
// the idle tick without it), so the bound lies far above any ordinary turn.
inline constexpr std::chrono::seconds kLoopStandStill{2};
// A packet whose level (RMS of full scale) reaches this is speech the provider must answer;
// the silence sent while nobody speaks is not.
inline constexpr double kAnsweredLevel = 0.01;
// The failure of a provider that stopped answering.
inline constexpr std::string_view kProviderSilentText = "provider stopped answering";

// One reconnection attempt, from the call to the new connection's set-up, takes at most this.
inline constexpr std::chrono::seconds kReconnectLimit{12};
// What a lost connection read before it was lost still reaches the session until its events end
// (its pumps end within a few turns of a reset), for at most this long before it connects again.
inline constexpr std::chrono::milliseconds kLostEventsWait{250};

// The limits of a session's end, of its silence and of its reconnections; tests shorten them.
struct DriveTimings {
  async::Duration reconnect_limit = kReconnectLimit;
  async::Duration final_usage_wait = std::chrono::seconds(5);
  async::Duration caption_drain = kCaptionDrainLimit;
  // When a lost connection is tried again and when it is given up.
  ReconnectPolicy reconnect = {};
  async::Duration silent_notice = kProviderSilentNotice;
  async::Duration silent_lost = kProviderSilentLost;
  // A longer gap between two turns of the loop is not counted as the provider's silence.
  async::Duration stand_still = kLoopStandStill;
  // How long a lost connection's events are still taken before the session connects again.
  async::Duration lost_events_wait = kLostEventsWait;
};
// The timings travel in the inputs of co_await expressions, whose temporaries g++ 12 may destroy
// twice: they hold nothing that a destructor frees.
static_assert(std::is_trivially_destructible_v<DriveTimings>);

// What the drive loop tells its owner about the provider connection while the session runs.
struct ConnectionHealth {
  enum class State {
    answering,     // the provider answers (again)
    silent,        // speech went out and nothing came back for the notice bound
    reconnecting,  // the connection was lost at `since`: reconnection `attempt` is under way
    restored,      // reconnection `attempt` succeeded; the session goes on
  };
  State state = State::answering;
  int attempt = 0;
  // The loss being restored (reconnecting, restored); the epoch otherwise.
  async::Instant since{};
  friend bool operator==(const ConnectionHealth&, const ConnectionHealth&) = default;
};
// Called on the drive loop's own executor; it must not wait.
using HealthReporter = std::function<void(const ConnectionHealth&)>;

using PlaybackSender = async::chan::Sender<audio::PlaybackChunk>;
using EventReceiver = async::chan::Receiver<providers::ProviderEvent>;
using StopSignal = async::watch::Sender<bool>;

// Everything one session needs; moved into the drive loop.
struct DriveInputs {
  SessionState state;
  providers::SessionRequest config;
  CaptureReceiver capture;
  // An initial event receiver, replaced by the loop's own channel once a provider connects.
  EventReceiver events;
  StopReader stop;
  std::unique_ptr<providers::TranslationProvider> provider;
  std::optional<PlaybackSender> playback;
  std::optional<CaptionTarget> caption_target;
  DriveTimings timings = {};
  HealthReporter health = {};
  // A venue output's number (from 1), which its health lines name: a venue runs many sessions
  // of one direction at once.
  std::optional<std::size_t> venue_output = {};
};

using DriveResult = Result<SessionState, providers::EngineError>;

// Runs one session on the calling coroutine's executor. `bill` is absent for venue outputs.
async::Task<DriveResult> drive_session(DriveInputs inputs, UsageRecorder* bill);

// A meeting direction's session: keeps its usage bill and sends it once, except for a session
// stopped before its provider ever connected, which used nothing.
async::Task<DriveResult> run_session(DriveInputs inputs, BillIdentity bill,
                                     UsageClocks clocks = {});

// A venue output's session: no bill.
async::Task<DriveResult> run_output_session(DriveInputs inputs);

// Completes when the stop signal reads true or its writer is gone.
async::Task<void> wait_for_stop(StopReader stop);

enum class SendOutcome { Sent, Stopped };

// One packet to the provider (dropped when there is none), racing the stop signal.
async::Task<Result<SendOutcome, providers::EngineError>> send_packet_to_provider(
    std::vector<std::uint8_t> packet, providers::TranslationProvider* provider, StopReader& stop,
    std::uint32_t sample_rate);

// One block of samples to the playback queue, waiting for room while watching the stop signal.
async::Task<Result<SendOutcome, providers::EngineError>> send_to_playback(
    PlaybackSender& playback, std::vector<std::int16_t> samples, std::uint32_t sample_rate,
    StopReader& stop);

}  // namespace velsor::engine
