/*
 * Plays a reference clip on the listening output from a thread of its own, and starts a recording
 * from the chosen physical input. Starting a preview resolves the device, opens its stream, then
 * hands stream, ring and feeder to the thread, which loops until the clip has drained, the stream
 * ends, progress stalls or a stop is asked for. The thread and the preview object share an atomic
 * stop flag and a status guarded by a mutex. Failures up to the creation of the thread are
 * returned as codes; later ones appear only in the status.
 */
#include "velsor/devices/reference_io.hpp"

#include <optional>
#include <thread>

#include "velsor/audio/playback.hpp"
#include "velsor/devices/devices.hpp"
#include "velsor/devices/opening.hpp"

namespace velsor::devices::reference_io {
namespace {

using Clock = std::chrono::steady_clock;

struct PreviewRun {
  audio::AudioStreamHandle stream;
  std::shared_ptr<audio::Playback> playback;
  audio::Audition feeder;
  Clock::duration drain_wait;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<ReferencePreview::Shared> shared;

  // Each pass checks for an end, feeds the ring, publishes progress, then decides whether to go
  // on. The stop flag is read first, so a requested stop yields kPreviewDone even if the stream
  // has ended too.
  std::uint8_t play() {
    auto last_progress = Clock::now();
    std::uint64_t last_played = 0;
    std::optional<Clock::time_point> drain_started;
    for (;;) {
      if (stop->load(std::memory_order_acquire)) return kPreviewDone;
      if (stream.has_ended()) return kPreviewStreamEnded;
      const auto [fed, finished] = feeder.step(*playback);
      if (fed == audio::Audition::kFailed) return kPreviewFeedFailed;
      const bool wrote = fed == audio::Audition::kProgress;
      const std::uint64_t played = stream.status->played_frames.load(std::memory_order_acquire);
      const auto now = Clock::now();
      // Either side moving counts as progress: with a full ring nothing is written but the played
      // count still rises, so the stall clock starts only when both stand still.
      if (played != last_played || wrote) {
        last_progress = now;
        last_played = played;
      }
      {
        std::lock_guard lock(shared->mutex);
        shared->status.played_frames = played;
        shared->status.fed_samples = feeder.pushed_samples();
      }
      bool draining = false;
      if (finished && playback->is_empty()) {
        // Started once, never restarted: the device still plays what it took from the ring.
        if (!drain_started) drain_started = now;
        if (now - *drain_started >= drain_wait) return kPreviewDone;
        draining = true;
      }
      // An empty ring with nothing left to feed makes no progress by nature, so the stall limit is
      // suspended while draining; otherwise a long drain_wait could end as a stall.
      if (!draining && now - last_progress > kStallLimit) return kPreviewStalled;
      if (!wrote) std::this_thread::sleep_for(kIdlePause);
    }
  }
};

}  // namespace

Result<std::unique_ptr<ReferencePreview>, std::uint8_t> ReferencePreview::start(
    std::shared_ptr<const audio::ReferenceAudio> clip, const std::string& preference,
    const DeviceContext& context) {
  auto device = resolve_listen_output(preference, context);
  if (!device) return std::unexpected(kPreviewOutputFailed);
  auto playback = audio::Playback::with_default_policy(kPreviewRingSamples);
  auto opened = open_output_stream(device->id, playback, nullptr, context);
  if (!opened) return std::unexpected(kPreviewOutputFailed);
  // No pre-buffering: the clip starts with its first samples.
  playback->set_start_thresholds(0);
  auto latency = audio::output_latency(opened->handle);
  if (!latency) return std::unexpected(kPreviewLatencyFailed);  // dropping the handle closes it
  const std::uint32_t rate = opened->rate;
  // Latency is in frames, so 4800 frames at a rate of 48000 add 0.1 s to the margin. The division
  // is done in double because integers would give 0 here.
  const auto drain_wait = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(*latency) / static_cast<double>(rate)) +
      kDrainMargin);
  // The feeder is built for the rate the stream really opened with, hence only after the opening.
  auto feeder = audio::Audition::create(std::move(clip), rate);
  if (!feeder) return std::unexpected(kPreviewRateRefused);

  std::unique_ptr<ReferencePreview> preview(new ReferencePreview());
  preview->stop_ = std::make_shared<std::atomic<bool>>(false);
  preview->shared_ = std::make_shared<Shared>();
  // Marked active before the thread exists, so an early status call can't mistake a preview that
  // is about to play for a finished one.
  preview->shared_->status = ReferencePreviewStatus{0, 0, rate, kPreviewDone, true};
  auto run = std::make_shared<PreviewRun>(PreviewRun{std::move(opened->handle),
                                                     playback,
                                                     std::move(*feeder),
                                                     drain_wait,
                                                     preview->stop_,
                                                     preview->shared_});
  auto thread = spawn_named("velsor-reference-preview", [run]() mutable {
    const std::uint8_t code = run->play();
    // Both pointers are copied out first because run can't be read after its reset.
    auto shared = run->shared;
    auto playback = run->playback;
    run.reset();        // closes the output stream
    playback->clear();  // what the ring still holds is never played
    // Code and active change under one lock, so a reader never sees an inactive preview with the
    // initial code in place of the real one.
    std::lock_guard lock(shared->mutex);
    shared->status.active = false;
    shared->status.code = code;
  });
  if (!thread) return std::unexpected(kPreviewSpawnFailed);
  preview->thread_ = std::move(*thread);
  return preview;
}

ReferencePreview::~ReferencePreview() {
  // Stopping has to come before the join, which would otherwise wait for the rest of the clip.
  stop();
  (void)thread_.join();
}

ReferencePreviewStatus ReferencePreview::status() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

// Failing to list the inputs, resolve the selection or get the controller all give
// kRecordingStartFailed; from there on the result of Recording::start is passed through as it is.
Result<audio::Recording, std::uint8_t> start_recording(const std::string& selection,
                                                       const DeviceContext& context) {
  auto inputs = list_physical_inputs(context);
  if (!inputs) return std::unexpected(kRecordingStartFailed);
  auto id = resolve_speak_input(selection, *inputs);
  if (!id) return std::unexpected(kRecordingStartFailed);
  auto controller = audio_controller(context);
  if (!controller) return std::unexpected(kRecordingStartFailed);
  return audio::Recording::start(*controller, *id);
}

}  // namespace velsor::devices::reference_io
