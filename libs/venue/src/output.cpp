#include <cstdint>
#include <utility>

#include "velsor/async/oneshot.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/core/text.hpp"
#include "velsor/venue/supervisor.hpp"

namespace velsor::venue {
namespace {

// After every connect the drive loop drops the input queued meanwhile: a venue output that
// connects late must not translate speech the room heard seconds ago.
class BacklogDroppingProvider final : public providers::ForwardingProvider {
 public:
  using providers::ForwardingProvider::ForwardingProvider;
  bool flush_input_on_connect() const override { return true; }
};

// Makes the one stop request of the chain when the output lets go of its provider, whichever
// way the output ends.
class StopOnReleaseProvider final : public providers::ForwardingProvider {
 public:
  using providers::ForwardingProvider::ForwardingProvider;
  ~StopOnReleaseProvider() override { request_stop(); }
};

// Tells the supervisor and the output's input forwarder the input format each successful connect
// agreed on: the supervisor converts the venue input once per rate for every output that takes
// it, the forwarder cuts it into the session's packets.
class InputFormatProvider final : public providers::ForwardingProvider {
 public:
  InputFormatProvider(std::unique_ptr<providers::TranslationProvider> inner,
                      std::shared_ptr<OutputInputCell> format)
      : providers::ForwardingProvider(std::move(inner)), format_(std::move(format)) {}
  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override {
    auto connecting = providers::ForwardingProvider::connect(std::move(request), std::move(events));
    co_return record(co_await std::move(connecting));
  }
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override {
    auto connecting =
        providers::ForwardingProvider::reconnect(std::move(request), std::move(events));
    co_return record(co_await std::move(connecting));
  }

 private:
  providers::SetupResult record(providers::SetupResult result) {
    OutputInputFormat format;
    if (result) {
      format.rate = result->input_sample_rate;
      const std::int64_t samples = result->packet_duration.count() *
                                   std::int64_t{result->input_sample_rate} / kNanosPerSecond;
      format.packet_samples =
          samples > 0 && samples <= kMaxPacketSamples ? static_cast<std::uint32_t>(samples) : 0;
    }
    format_->store(format);
    return result;
  }
  // Longer packets than a second of the fastest input are not cut here: the drive loop takes
  // whatever it is given.
  static constexpr std::int64_t kMaxPacketSamples = 192'000;
  static constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::shared_ptr<OutputInputCell> format_;
};

std::unique_ptr<providers::TranslationProvider> output_provider(
    std::unique_ptr<providers::TranslationProvider> plan,
    std::shared_ptr<OutputReadiness> readiness, std::shared_ptr<OutputInputCell> format) {
  auto rated = std::make_unique<InputFormatProvider>(std::move(plan), std::move(format));
  auto timed = std::make_unique<engine::VenueTimedProvider>(std::move(rated), std::move(readiness));
  auto dropping = std::make_unique<BacklogDroppingProvider>(std::move(timed));
  auto once = std::make_unique<engine::VenueStopOnceProvider>(std::move(dropping));
  return std::make_unique<StopOnReleaseProvider>(std::move(once));
}

// Hands the output's frames to its drive loop, the ones captured since its session's latest
// connect alone: what waited in the output's queue while the session reconnected would reach the
// provider late, and the drive loop drops only what waits in its own queue.
async::Task<void> forward_input(async::chan::Receiver<VenueInputFrame> input,
                                async::chan::Sender<engine::CaptureChunk> drive,
                                std::shared_ptr<const OutputReadiness> readiness) {
  for (;;) {
    auto receiving = input.recv();
    std::optional<VenueInputFrame> frame = co_await std::move(receiving);
    if (!frame) co_return;
    const auto connection = readiness->get();
    if (!connection || frame->captured_at < *connection) continue;
    engine::CaptureChunk chunk{std::move(frame->samples),
                               frame->channels,
                               Direction::Speak,
                               frame->sample_rate,
                               std::nullopt};
    auto sending = drive.send(std::move(chunk));
    if (!co_await std::move(sending)) co_return;
  }
}

// Says on `done` that every caption was handed on (or the transcript side went away); a
// forwarder that fails drops `done` unsent.
async::Task<void> forward_output_captions(async::chan::Receiver<engine::CaptionEntry> captions,
                                          std::optional<engine::CaptionTarget> transcript,
                                          async::oneshot::Sender<bool> done) {
  for (;;) {
    auto receiving = captions.recv();
    std::optional<engine::CaptionEntry> caption = co_await std::move(receiving);
    if (!caption) break;
    if (!transcript) continue;
    auto sending = transcript->send(std::move(*caption));
    if (!co_await std::move(sending)) break;
  }
  (void)done.send(true);
}

async::Task<void> drive_to(engine::DriveInputs inputs,
                           async::oneshot::Sender<engine::DriveResult> done) {
  auto driving = engine::run_output_session(std::move(inputs));
  auto result = co_await std::move(driving);
  (void)done.send(std::move(result));
}

bool stop_set(engine::StopReader& stop) {
  return stop.borrow_and_update();
}

}  // namespace

async::Task<OutputResult> run_output(OutputTaskInputs in) {
  auto provider = output_provider(std::move(in.plan.provider), in.readiness, in.input_format);
  if (text::trim(in.plan.target_language).empty())
    co_return std::unexpected(providers::EngineError::protocol(std::string(kMissingTargetText)));
  if (stop_set(in.stop)) co_return OutputsEnd{true};

  const auto current = co_await boost::asio::this_coro::executor;
  const auto executor = async::unstranded(current);
  auto [drive_tx, drive_rx] = async::chan::bounded<engine::CaptureChunk>(kOutputDriveCapacity);
  auto input_task =
      async::spawn(executor, forward_input(std::move(in.input), std::move(drive_tx), in.readiness));
  auto [caption_tx, caption_rx] =
      async::chan::bounded<engine::CaptionEntry>(kOutputCaptionCapacity);
  auto [captions_done_tx, captions_done_rx] = async::oneshot::channel<bool>();
  auto caption_task = async::spawn(
      executor,
      forward_output_captions(
          std::move(caption_rx), std::move(in.plan.transcript), std::move(captions_done_tx)));
  // The drive loop's own event channel replaces this one at its first connect.
  auto [unused_events_tx, events_rx] = async::chan::bounded<providers::ProviderEvent>(1);
  { auto drop = std::move(unused_events_tx); }

  engine::DriveInputs drive{
      engine::SessionState(Direction::Speak, in.plan.kind, true),
      providers::SessionRequest{
          in.plan.target_language, in.plan.source_language, in.plan.bilingual},
      std::move(drive_rx),
      std::move(events_rx),
      in.stop,
      std::move(provider),
      std::move(in.plan.playback),
      std::move(caption_tx),
      {},
      std::move(in.health),
      in.index + 1,
  };
  auto [done_tx, done_rx] = async::oneshot::channel<engine::DriveResult>();
  auto drive_task = async::spawn(executor, drive_to(std::move(drive), std::move(done_tx)));

  std::optional<OutputResult> result;
  while (!result) {
    auto waiting =
        async::select(async::Order::biased, async::changed(in.stop), async::recv(done_rx));
    auto got = co_await std::move(waiting);
    if (got.index() == 0) {
      if (!std::get<0>(got) || stop_set(in.stop)) result = OutputsEnd{true};
      continue;
    }
    auto& ended = std::get<1>(got);
    if (ended && !*ended) {
      result = std::unexpected(std::move(ended->error()));
      break;
    }
    // The drive ended on its own: every caption it left in the queue is handed on first.
    auto draining =
        async::select(async::Order::biased, async::changed(in.stop), async::recv(captions_done_rx));
    auto drained = co_await std::move(draining);
    if (drained.index() == 0) {
      if (!std::get<0>(drained) || stop_set(in.stop)) result = OutputsEnd{true};
      // A stop flag that changed back to false: the drive has ended, wait for the captions.
      if (!result) {
        auto waiting_captions = captions_done_rx.recv();
        auto done = co_await std::move(waiting_captions);
        result = done ? OutputResult{OutputsEnd{false}}
                      : std::unexpected(providers::EngineError::protocol(
                            "venue transcript task: caption forwarder failed"));
      }
    } else if (std::get<1>(drained)) {
      result = OutputsEnd{false};
    } else {
      result = std::unexpected(
          providers::EngineError::protocol("venue transcript task: caption forwarder failed"));
    }
  }

  // The drive loop sees the same stop flag; its end releases the provider, which stops it.
  auto driving = drive_task.join();
  (void)co_await std::move(driving);
  input_task.abort();
  caption_task.abort();
  auto input_joining = input_task.join();
  (void)co_await std::move(input_joining);
  auto caption_joining = caption_task.join();
  (void)co_await std::move(caption_joining);
  co_return std::move(*result);
}

}  // namespace velsor::venue
