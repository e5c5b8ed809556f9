#pragma once
// The outputs of one venue run: one task per output, every captured frame fanned out to the
// outputs that are ready for it, congestion counted per output, a failed output isolated so that
// the others keep running, and one outcome for the outputs as a whole.
//
// The supervisor never waits for an output: a frame is offered to each output's queue without
// waiting, and a full queue skips the frame for that output only, so one slow output holds back
// neither the others nor the capture. Runs on the venue worker's runtime with its output tasks.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velsor/async/channel.hpp"
#include "velsor/async/task.hpp"
#include "velsor/core/result.hpp"
#include "velsor/engine/caption_sink.hpp"
#include "velsor/engine/drive.hpp"
#include "velsor/engine/venue.hpp"
#include "velsor/providers/engine_error.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::venue {

// Frames (or session packets) an output's queue holds before the supervisor skips them for it.
inline constexpr std::size_t kOutputInputCapacity = 32;
// The run's queue from the input feed to the supervisor.
inline constexpr std::size_t kSupervisorInputCapacity = 128;

inline constexpr std::string_view kNoOutputText = "venue requires an output";
inline constexpr std::string_view kMixedOutputsText =
    "venue outputs must share one input language and model, with a target for each output";
inline constexpr std::string_view kCaptureEndedText = "venue audio capture ended";

// One captured frame of the venue input.
struct VenueInputFrame {
  std::vector<float> samples;  // interleaved
  Clock::Monotonic::time_point captured_at;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 1;
};

// One output of the run; its index is its place in the run's list.
struct VenueOutputPlan {
  std::string target_language;
  // The venue's input language; absent when the providers detect it.
  std::optional<std::string> source_language;
  bool bilingual = false;
  provider_wire::ProviderKind kind = provider_wire::ProviderKind::DoubaoAst;
  std::unique_ptr<providers::TranslationProvider> provider;
  engine::PlaybackSender playback;
  // Absent: the output's captions are discarded.
  std::optional<engine::CaptionTarget> transcript;
};

// When an output's provider session last connected: absent while it connects, so the output is
// offered no frame captured before its session could take it.
using OutputReadiness = engine::ConnectedAt;

struct VenueOutputEvent {
  // An output ended with an error; the others go on.
  struct Failed {
    std::string message;
    std::size_t index = 0;
  };
  // An output skipped frames: its running total, reported at counts 1, 2, 4, …
  struct Quality {
    std::size_t index = 0;
    std::uint64_t dropped_input_frames = 0;
  };
  // What an output's session said of its provider: silent, reconnecting, restored, answering.
  struct Health {
    std::size_t index = 0;
    engine::ConnectionHealth health;
  };
  std::variant<Failed, Quality, Health> value;
};

// How an output task or the outputs as a whole ended without error.
struct OutputsEnd {
  // True when a stop request ended it.
  bool stopped = false;
};
using OutputResult = Result<OutputsEnd, providers::EngineError>;

// How an output's session takes its input, as its last connect reported it: the rate and the
// samples of one of its packets, both 0 until then (the output then receives frames as they were
// captured).
struct OutputInputFormat {
  std::uint32_t rate = 0;
  std::uint32_t packet_samples = 0;
  friend bool operator==(const OutputInputFormat&, const OutputInputFormat&) = default;
};
// Written by the output task at each connect; read by the supervisor, which resamples each frame
// once per distinct rate instead of once per output, and by the output's input forwarder, which
// hands its drive loop whole packets. Any thread; both halves change together.
class OutputInputCell {
 public:
  void store(OutputInputFormat format) {
    packed_.store((std::uint64_t{format.packet_samples} << 32) | format.rate,
                  std::memory_order_release);
  }
  OutputInputFormat load() const {
    const std::uint64_t packed = packed_.load(std::memory_order_acquire);
    return {static_cast<std::uint32_t>(packed), static_cast<std::uint32_t>(packed >> 32)};
  }

 private:
  std::atomic<std::uint64_t> packed_{0};
};

// What an output task is given.
struct OutputTaskInputs {
  VenueOutputPlan plan;
  async::chan::Receiver<VenueInputFrame> input;
  std::shared_ptr<OutputReadiness> readiness;
  engine::StopReader stop;
  std::size_t index = 0;
  std::shared_ptr<OutputInputCell> input_format = std::make_shared<OutputInputCell>();
  // Where the output's session reports its provider's health (none: nowhere).
  engine::HealthReporter health = {};
};
// Runs one output to its end; the supervisor's default is run_output.
using OutputRunner = std::function<async::Task<OutputResult>(OutputTaskInputs)>;

// Capacity of an output's hand-over to its drive loop, and of its caption queue. The output's
// input queue before it (kOutputInputCapacity) is where its audio waits and its congestion is
// counted: a hand-over that held more would let a slow session fall behind by more than that
// queue's worth before any frame is skipped.
inline constexpr std::size_t kOutputDriveCapacity = 2;
inline constexpr std::size_t kOutputCaptionCapacity = 128;
inline constexpr std::string_view kMissingTargetText = "venue target language is missing";

// One output: its provider session driven by the engine's drive loop, fed from the output's
// queue with what was captured since the session's latest connect, its translated speech to the
// plan's playback queue and its captions to the plan's transcript queue. Ends with `stopped` when
// the stop flag is set (or its writer goes), with the drive loop's error, or cleanly once every
// caption of an ended drive has been handed on. Its provider receives one stop request on every way
// out.
async::Task<OutputResult> run_output(OutputTaskInputs inputs);

// Every frame reaches an output whose session reported its input rate already folded to one
// channel and resampled to that rate, converted once for all the outputs that share the rate, and
// in whole packets of the session once it reported their length: a packet of one connection,
// offered as soon as its last frame is in.
//
// Runs the outputs of `plans` until the run's stop flag is set (or its writer goes), the input
// queue closes ("会场音频采集已中断"), an output task fails unexpectedly, or no output is left
// (the last output failure's message, else a clean end). Plans must share the provider and the
// source language and each name a target. Events go to `events` while it is open. Every output
// task has ended when this returns.
async::Task<OutputResult> supervise_outputs(
    std::vector<VenueOutputPlan> plans, async::chan::Receiver<VenueInputFrame> input,
    engine::StopReader run_stop, std::optional<async::chan::Sender<VenueOutputEvent>> events,
    OutputRunner runner = run_output);

}  // namespace velsor::venue
