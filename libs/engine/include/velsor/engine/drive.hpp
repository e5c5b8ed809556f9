#pragma once
// The drive loop: runs one translation session end to end (one direction of a meeting route, or
// one output of a venue). Captured audio goes through the session's input stage to the provider
// session; the provider's translated speech goes to the playback queue and its captions to the
// caption sink; the loop ends on the stop signal or when the provider session ends.
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "velsor/async/channel.hpp"
#include "velsor/async/common.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/worker.hpp"
#include "velsor/core/result.hpp"
#include "velsor/engine/caption_sink.hpp"
#include "velsor/engine/capture_sender.hpp"
#include "velsor/engine/session_state.hpp"
#include "velsor/engine/usage_recorder.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::engine {

inline constexpr std::size_t kProviderEventCapacity = 64;
// Chunks already queued when a reconnection completes are stale: at most this many are dropped.
inline constexpr std::size_t kCaptureDiscardLimit = 256;

// The limits of a session's end and of its one reconnection; tests shorten them.
struct DriveTimings {
  async::Duration reconnect_limit = std::chrono::seconds(12);
  async::Duration final_usage_wait = std::chrono::seconds(5);
  async::Duration caption_drain = kCaptionDrainLimit;
};

using PlaybackSender = async::chan::Sender<audio::PlaybackChunk>;
using EventReceiver = async::chan::Receiver<ProviderEvent>;
using StopSignal = async::watch::Sender<bool>;

// Everything one session needs; moved into the drive loop.
struct DriveInputs {
  SessionState state;
  SessionRequest config;
  CaptureReceiver capture;
  // An initial event receiver, replaced by the loop's own channel once a provider connects.
  EventReceiver events;
  StopReader stop;
  std::unique_ptr<TranslationProvider> provider;
  std::optional<PlaybackSender> playback;
  std::optional<CaptionTarget> caption_target;
  DriveTimings timings = {};
};

using DriveResult = Result<SessionState, EngineError>;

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
async::Task<Result<SendOutcome, EngineError>> send_packet_to_provider(
    std::vector<std::uint8_t> packet, TranslationProvider* provider, StopReader& stop,
    std::uint32_t sample_rate);

// One block of samples to the playback queue, waiting for room while watching the stop signal.
async::Task<Result<SendOutcome, EngineError>> send_to_playback(PlaybackSender& playback,
                                                               std::vector<std::int16_t> samples,
                                                               std::uint32_t sample_rate,
                                                               StopReader& stop);

}  // namespace velsor::engine
