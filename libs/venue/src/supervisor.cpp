#include "velsor/venue/supervisor.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "velsor/async/select.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/audio/resampler.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/text.hpp"
#include "velsor/providers/failure_notice.hpp"

namespace velsor::venue {
namespace {

// An output task's end as the supervisor learns it: its result, or the description of a task
// that threw.
struct OutputEnded {
  std::size_t index = 0;
  std::optional<OutputResult> result;
  std::string failure;
};

bool plans_agree(const std::vector<VenueOutputPlan>& plans) {
  const VenueOutputPlan& first = plans.front();
  for (const VenueOutputPlan& plan : plans) {
    if (plan.kind != first.kind || plan.source_language != first.source_language ||
        text::trim(plan.target_language).empty())
      return false;
  }
  return true;
}

// Runs one output and reports its end on `ended`, also when the output's task throws.
async::Task<void> watched_output(OutputRunner runner, OutputTaskInputs inputs,
                                 async::chan::Sender<OutputEnded> ended) {
  const std::size_t index = inputs.index;
  OutputEnded end{index, std::nullopt, {}};
  try {
    auto running = runner(std::move(inputs));
    end.result = co_await std::move(running);
  } catch (const std::exception& e) {
    end.failure = fmt::format("output {} panicked: {}", index + 1, e.what());
  } catch (...) {
    end.failure = fmt::format("output {} panicked", index + 1);
  }
  (void)ended.try_send(std::move(end));
}

// The state of one output as the supervisor sees it.
struct OutputSlot {
  // Absent once the output is known to be gone.
  std::optional<async::chan::Sender<VenueInputFrame>> input;
  std::shared_ptr<OutputReadiness> readiness = std::make_shared<OutputReadiness>();
  std::shared_ptr<OutputInputCell> input_format = std::make_shared<OutputInputCell>();
  std::uint64_t dropped_input_frames = 0;
  std::uint64_t drop_events = 0;
  // The start of the output's next packet, converted, and the connection it was gathered for.
  // Invariant: between frames it holds less than one packet, all of it captured since that
  // connection.
  std::vector<float> pending;
  std::optional<Clock::Monotonic::time_point> pending_for;
};

void send_event(std::optional<async::chan::Sender<VenueOutputEvent>>& events,
                VenueOutputEvent event) {
  if (events) (void)events->try_send(std::move(event));
}

// A frame skipped by a congested output.
void count_skip(OutputSlot& slot, std::size_t index, std::uint64_t frames,
                std::optional<async::chan::Sender<VenueOutputEvent>>& events) {
  slot.dropped_input_frames = text::saturating_add(slot.dropped_input_frames, frames);
  slot.drop_events = text::saturating_add(slot.drop_events, std::uint64_t{1});
  if ((slot.drop_events & (slot.drop_events - 1)) != 0) return;
  log::err("VELSOR_VENUE_QUALITY output={} dropped_input_frames={}",
           index + 1,
           slot.dropped_input_frames);
  send_event(events, {VenueOutputEvent::Quality{index, slot.dropped_input_frames}});
}

// The venue input converted for the outputs of one session input rate: one mono resampler per
// rate, however many outputs share it. A stage that no output needed for a frame starts afresh
// with the next frame that needs it, so audio on either side of a gap is never spliced.
struct RateStage {
  std::uint32_t rate = 0;
  audio::ResamplerStage stage;
  // The frame being fanned out, converted; valid while `converted_now`.
  VenueInputFrame converted;
  bool converted_now = false;
};

class InputConverter {
 public:
  // `frame` for an output whose session takes `rate` (0: unknown, the frame as captured).
  const VenueInputFrame& for_rate(const VenueInputFrame& frame, std::uint32_t rate) {
    if (rate == 0 || (rate == frame.sample_rate && frame.channels == 1)) return frame;
    RateStage& stage = stage_of(rate);
    if (!stage.converted_now) {
      const std::vector<float> mono = audio::fold_to_mono(frame.samples, frame.channels);
      stage.converted.samples = stage.stage.process(mono, frame.sample_rate, rate);
      stage.converted.captured_at = frame.captured_at;
      stage.converted.sample_rate = rate;
      stage.converted.channels = 1;
      stage.converted_now = true;
    }
    return stage.converted;
  }
  // After a frame went out to every output.
  void frame_done() {
    for (RateStage& stage : stages_) {
      if (!stage.converted_now) stage.stage.reset();
      stage.converted_now = false;
    }
  }

 private:
  RateStage& stage_of(std::uint32_t rate) {
    for (RateStage& stage : stages_)
      if (stage.rate == rate) return stage;
    // Built in place: with g++ 12, a braced RateStage temporary pushed here came out with its
    // resampler slot's engaged flag never written, and the first frame used whatever the heap
    // held there.
    RateStage& added = stages_.emplace_back();
    added.rate = rate;
    return added;
  }
  std::vector<RateStage> stages_;
};

enum class FanOut { Done, Stopped };

// Offers one frame or packet to an output's queue; a full queue skips it for that output.
void offer(OutputSlot& slot, std::size_t index, VenueInputFrame frame,
           std::optional<async::chan::Sender<VenueOutputEvent>>& events) {
  const std::uint64_t frames = frame.samples.size() / std::max<std::uint16_t>(frame.channels, 1);
  switch (slot.input->try_send(std::move(frame))) {
    case async::chan::SendStatus::sent:
      break;
    case async::chan::SendStatus::full:
      count_skip(slot, index, frames, events);
      break;
    case async::chan::SendStatus::closed:
      slot.input.reset();
      break;
  }
}

// Adds `converted` to the output's next packet and offers every packet it completes: the
// output's task then wakes once a packet of its session instead of once a frame, and a packet
// leaves as soon as its last frame is in, as the drive loop would have sent it.
void offer_packets(OutputSlot& slot, std::size_t index, const VenueInputFrame& converted,
                   OutputInputFormat format, Clock::Monotonic::time_point connection,
                   std::optional<async::chan::Sender<VenueOutputEvent>>& events) {
  if (slot.pending_for != connection) {
    // A packet holds audio of one connection: the drive loop's own packets start afresh at each.
    slot.pending.clear();
    slot.pending_for = connection;
  }
  slot.pending.insert(slot.pending.end(), converted.samples.begin(), converted.samples.end());
  std::size_t at = 0;
  while (slot.input && slot.pending.size() - at >= format.packet_samples) {
    const auto first = slot.pending.begin() + static_cast<std::ptrdiff_t>(at);
    offer(slot,
          index,
          VenueInputFrame{std::vector<float>(first, first + format.packet_samples),
                          converted.captured_at,
                          format.rate,
                          1},
          events);
    at += format.packet_samples;
  }
  slot.pending.erase(slot.pending.begin(), slot.pending.begin() + static_cast<std::ptrdiff_t>(at));
}

// Offers `frame` to every output that was ready before it was captured, converted to the output's
// input rate, and cut into the output's session packets once the session said their length.
FanOut fan_out(std::vector<OutputSlot>& slots, const VenueInputFrame& frame,
               InputConverter& converter, const engine::StopReader& run_stop,
               std::optional<async::chan::Sender<VenueOutputEvent>>& events) {
  struct FrameDone {
    InputConverter& converter;
    ~FrameDone() { converter.frame_done(); }
  } done{converter};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    OutputSlot& slot = slots[i];
    if (!slot.input) continue;
    const auto ready_at = slot.readiness->get();
    if (!ready_at || frame.captured_at < *ready_at) {
      // Audio on either side of a gap is never spliced into one packet.
      slot.pending.clear();
      continue;
    }
    const OutputInputFormat format = slot.input_format->load();
    const VenueInputFrame& converted = converter.for_rate(frame, format.rate);
    // A resampler still filling its first block has nothing for this frame yet.
    if (converted.samples.empty() && !frame.samples.empty()) continue;
    if (run_stop.borrow()) return FanOut::Stopped;
    const bool packets = format.packet_samples > 0 && converted.channels == 1 &&
                         converted.sample_rate == format.rate;
    if (packets) {
      offer_packets(slot, i, converted, format, *ready_at, events);
    } else {
      offer(slot, i, converted, events);
    }
  }
  return FanOut::Done;
}

}  // namespace

async::Task<OutputResult> supervise_outputs(
    std::vector<VenueOutputPlan> plans, async::chan::Receiver<VenueInputFrame> input,
    engine::StopReader run_stop, std::optional<async::chan::Sender<VenueOutputEvent>> events,
    OutputRunner runner) {
  if (plans.empty())
    co_return std::unexpected(providers::EngineError::protocol(std::string(kNoOutputText)));
  if (!plans_agree(plans))
    co_return std::unexpected(providers::EngineError::protocol(std::string(kMixedOutputsText)));
  if (run_stop.borrow_and_update()) co_return OutputsEnd{true};

  auto [own_stop, own_stop_rx] = async::watch::channel(false);
  auto [ended_tx, ended_rx] = async::chan::unbounded<OutputEnded>();
  const auto executor = async::unstranded(co_await boost::asio::this_coro::executor);
  std::vector<OutputSlot> slots(plans.size());
  std::vector<async::JoinHandle<void>> tasks;
  tasks.reserve(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    auto [tx, rx] = async::chan::bounded<VenueInputFrame>(kOutputInputCapacity);
    slots[i].input.emplace(std::move(tx));
    OutputTaskInputs inputs{std::move(plans[i]),
                            std::move(rx),
                            slots[i].readiness,
                            own_stop_rx,
                            i,
                            slots[i].input_format};
    if (events) {
      // The reporter runs on the output's drive loop and never waits: a full channel drops it.
      inputs.health = [sender = *events, i](const engine::ConnectionHealth& health) mutable {
        (void)sender.try_send(VenueOutputEvent{VenueOutputEvent::Health{i, health}});
      };
    }
    auto task = watched_output(runner, std::move(inputs), ended_tx);
    tasks.push_back(async::spawn(executor, std::move(task)));
  }
  // The supervisor's own copy would keep the channel open after every output ended.
  { auto drop = std::move(ended_tx); }

  std::size_t running = plans.size();
  InputConverter converter;
  // The last output's failure, with what the operator reads of it.
  std::optional<providers::EngineError> last_failure;
  std::optional<OutputResult> outcome;
  while (!outcome) {
    if (running == 0) {
      if (last_failure) {
        outcome = std::unexpected(std::move(*last_failure));
      } else {
        outcome = OutputsEnd{false};
      }
      break;
    }
    bool any_input = false;
    for (const OutputSlot& slot : slots) any_input = any_input || slot.input.has_value();
    auto waiting = async::select(async::Order::biased,
                                 async::changed(run_stop),
                                 async::recv(ended_rx),
                                 async::maybe(any_input, async::recv(input)));
    auto got = co_await std::move(waiting);
    switch (got.index()) {
      case 0:
        if (!std::get<0>(got) || run_stop.borrow_and_update()) outcome = OutputsEnd{true};
        break;
      case 1: {
        std::optional<OutputEnded> end = std::move(std::get<1>(got));
        if (!end) break;  // cannot happen while tasks run: each holds a sender
        --running;
        slots[end->index].input.reset();
        if (!end->result) {
          outcome = std::unexpected(providers::EngineError::protocol(
              fmt::format("venue output task failed: {}", end->failure)));
        } else if (!*end->result) {
          const std::size_t number = end->index + 1;
          std::string message =
              fmt::format("venue output {}: {}", number, end->result->error().to_string());
          log::err("VELSOR_VENUE_DEGRADED output={} state=failed", number);
          send_event(events, {VenueOutputEvent::Failed{message, end->index}});
          // The run's failure keeps the output's code and reason, its words name the output.
          const providers::EngineError& failed = end->result->error();
          texts::Notice notice = providers::failure_notice(failed);
          last_failure = providers::EngineError(failed)
                             .with_text(fmt::format("venue output {}: {}", number, failed.text()))
                             .with_notice(std::move(notice));
        }
        break;
      }
      case 2: {
        std::optional<VenueInputFrame> frame = std::move(std::get<2>(got));
        if (!frame) {
          outcome = std::unexpected(
              providers::EngineError::protocol(std::string(kCaptureEndedText))
                  .with_notice(texts::Notice(texts::NoticeKind::venue_capture_stopped)));
          break;
        }
        if (fan_out(slots, *frame, converter, run_stop, events) == FanOut::Stopped) {
          outcome = OutputsEnd{true};
          break;
        }
        frame.reset();
        co_await async::yield();
        break;
      }
    }
  }

  // Wind-down: whatever the outputs say now does not change the outcome.
  own_stop.send(true);
  for (OutputSlot& slot : slots) slot.input.reset();
  for (auto& task : tasks) {
    auto joining = task.join();
    (void)co_await std::move(joining);
  }
  co_return std::move(*outcome);
}

}  // namespace velsor::venue
