#include "velsor/engine/drive.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <utility>

#include "velsor/async/oneshot.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/time.hpp"

namespace velsor::engine {

namespace {

using SetupOutcome = SetupResult;

// Runs `op` as a task of its own whose result comes back on a oneshot, so that it can be raced
// against the stop signal; dropping the race aborts it.
template <class T>
struct Pending {
  async::oneshot::Receiver<T> result;
  std::optional<async::JoinHandle<void>> task;

  // Aborts the operation and waits until it has unwound (it may refer to the provider).
  async::Task<void> cancel() {
    if (!task) co_return;
    task->abort();
    (void)co_await task->join();
    task.reset();
  }
};

template <class T>
async::Task<Pending<T>> start_pending(async::Task<T> op) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto [tx, rx] = async::oneshot::channel<T>();
  auto body = [](async::Task<T> op, async::oneshot::Sender<T> tx) -> async::Task<void> {
    (void)tx.send(co_await std::move(op));
  };
  Pending<T> pending{std::move(rx), std::nullopt};
  pending.task.emplace(async::spawn(executor, body(std::move(op), std::move(tx))));
  co_return pending;
}

// The outcome of a pending operation that ended without sending (its task failed).
EngineError lost_operation(std::string_view what) {
  return EngineError::protocol(fmt::format("{} ended without a result", what));
}

std::vector<std::int16_t> pcm16(const PcmChunk& pcm) {
  std::vector<std::int16_t> out;
  if (!pcm) return out;
  out.resize(pcm->size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<std::uint16_t>((*pcm)[2 * i]);
    const auto hi = static_cast<std::uint16_t>((*pcm)[2 * i + 1]);
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return out;
}

void discard_queued_capture(CaptureReceiver& capture) {
  for (std::size_t n = 0; n < kCaptureDiscardLimit; ++n) {
    if (!capture.try_recv()) return;
  }
}

// How the main loop ends.
struct Ending {
  enum class Kind { normal, early, error } kind = Kind::normal;
  std::optional<EngineError> error;
};

class DriveLoop {
 public:
  DriveLoop(DriveInputs inputs, UsageRecorder* bill) : in_(std::move(inputs)), bill_(bill) {}

  async::Task<DriveResult> run() {
    auto ending = co_await body();
    DriveResult result = std::unexpected(EngineError::protocol(""));
    if (ending.kind == Ending::Kind::normal) co_await normal_end();
    if (ending.kind == Ending::Kind::error) {
      result = std::unexpected(std::move(*ending.error));
    }
    // Release in order: the caption sink and the playback sender, then the provider (asked to
    // stop once more), then the rest.
    sink_.reset();
    in_.playback.reset();
    if (in_.provider) {
      in_.provider->request_stop();
      in_.provider.reset();
    }
    if (ending.kind != Ending::Kind::error) result = std::move(in_.state);
    co_return result;
  }

 private:
  SessionState& state() { return in_.state; }
  bool stop_now() { return in_.stop.borrow(); }
  void request_provider_stop() {
    if (in_.provider) in_.provider->request_stop();
  }
  Ending stopped_normally() {
    state().input.stopping = true;
    request_provider_stop();
    return {};
  }
  static Ending failed(EngineError error) { return {Ending::Kind::error, std::move(error)}; }

  async::Task<Ending> body() {
    if (in_.caption_target) {
      auto executor = co_await boost::asio::this_coro::executor;
      sink_.emplace(executor, std::move(*in_.caption_target), in_.stop);
      in_.caption_target.reset();
    }
    if (state().packetized() && in_.provider) {
      auto connected = co_await connect();
      if (connected) co_return std::move(*connected);
    } else if (state().packetized() && bill_ != nullptr) {
      bill_->mark_connected();
    }

    const auto period = std::chrono::duration_cast<async::Duration>(idle_period(state()));
    async::Interval idle(
        period, async::MissedTick::skip, std::chrono::steady_clock::now() + period);
    bool capture_open = true;

    for (;;) {
      if (stop_now()) co_return stopped_normally();
      auto got = co_await async::select(async::Order::random,
                                        async::changed(in_.stop),
                                        async::maybe(capture_open, async::recv(in_.capture)),
                                        async::maybe(state().packetized(), async::recv(in_.events)),
                                        async::tick(idle));
      std::optional<Ending> ending;
      bool reconnect_requested = false;
      switch (got.index()) {
        case 0:
          ending = stopped_normally();
          break;
        case 1: {
          auto& chunk = std::get<1>(got);
          if (!chunk) {
            capture_open = false;
            break;
          }
          ending = co_await on_capture(std::move(*chunk));
          break;
        }
        case 2:
          ending = co_await on_event(std::move(std::get<2>(got)), reconnect_requested);
          break;
        case 3:
          ending = co_await on_idle_tick();
          break;
      }
      if (ending) co_return std::move(*ending);
      if (reconnect_requested && in_.provider) {
        auto reconnected = co_await reconnect();
        if (reconnected) co_return std::move(*reconnected);
      }
    }
  }

  // Connects the provider; an ending when the session ends here.
  async::Task<std::optional<Ending>> connect() {
    auto [tx, rx] = async::chan::bounded<ProviderEvent>(kProviderEventCapacity);
    if (stop_now()) {
      state().input.stopping = true;
      co_return Ending{Ending::Kind::early, std::nullopt};
    }
    // The call's argument objects are made outside the co_await: g++ 12 can destroy temporaries
    // of a full-expression that holds a co_await twice.
    auto connecting = in_.provider->connect(in_.config, std::move(tx));
    auto starting = start_pending(std::move(connecting));
    auto pending = co_await std::move(starting);
    auto got = co_await async::select(
        async::Order::random, async::changed(in_.stop), async::recv(pending.result));
    if (got.index() == 0) {
      co_await pending.cancel();
      state().input.stopping = true;
      co_return Ending{Ending::Kind::early, std::nullopt};
    }
    co_await pending.cancel();  // finished already: only reaps the task
    auto& outcome = std::get<1>(got);
    if (!outcome) co_return failed(lost_operation("provider connect"));
    if (!*outcome) co_return failed(std::move(outcome->error()));
    if (auto adopted = adopt_format(state(), **outcome); !adopted) {
      co_return failed(EngineError::protocol(adopted.error()));
    }
    if (in_.provider->flush_input_on_connect()) discard_queued_capture(in_.capture);
    in_.events = std::move(rx);
    if (bill_ != nullptr) bill_->mark_connected();
    co_return std::nullopt;
  }

  async::Task<std::optional<Ending>> reconnect() {
    auto [tx, rx] = async::chan::bounded<ProviderEvent>(kProviderEventCapacity);
    if (stop_now()) {
      state().input.stopping = true;
      co_return Ending{};
    }
    auto reconnecting = in_.provider->reconnect(in_.config, std::move(tx));
    auto starting = start_pending(std::move(reconnecting));
    auto pending = co_await std::move(starting);
    const auto deadline = std::chrono::steady_clock::now() + in_.timings.reconnect_limit;
    // Stop first, always: a stop wins over a reconnection that completes at the same moment.
    auto got = co_await async::select(async::Order::biased,
                                      async::changed(in_.stop),
                                      async::recv(pending.result),
                                      async::at(deadline));
    co_await pending.cancel();
    if (got.index() == 0) {
      state().input.stopping = true;
      co_return Ending{};
    }
    if (got.index() == 2) {
      co_return failed(EngineError::network("provider reconnect timed out"));
    }
    auto& outcome = std::get<1>(got);
    if (!outcome) co_return failed(lost_operation("provider reconnect"));
    if (!*outcome) co_return failed(std::move(outcome->error()));
    if (auto adopted = adopt_format(state(), **outcome); !adopted) {
      co_return failed(EngineError::protocol(adopted.error()));
    }
    // Audio captured during the outage would reach the provider late: drop it.
    discard_queued_capture(in_.capture);
    in_.events = std::move(rx);
    co_return std::nullopt;
  }

  async::Task<std::optional<Ending>> on_capture(CaptureChunk chunk) {
    audio::SessionChunkView view{chunk.samples,
                                 chunk.channels,
                                 chunk.source,
                                 chunk.sample_rate,
                                 chunk.gate ? &*chunk.gate : nullptr};
    auto items = state().push_capture(view);
    for (auto& item : items) {
      if (stop_now()) co_return std::nullopt;  // the next iteration stops
      if (chunk.gate && !chunk.gate->is_live()) co_return std::nullopt;
      if (auto* packet = std::get_if<audio::SessionPacket>(&item)) {
        auto sent = co_await send_packet_to_provider(
            std::move(packet->bytes), in_.provider.get(), in_.stop, state().sample_rate());
        if (!sent) co_return failed(std::move(sent.error()));
        if (*sent == SendOutcome::Stopped) co_return stopped_normally();
        co_await async::yield();
      } else {
        auto& samples = std::get<audio::SessionSamples>(item).samples;
        if (!in_.playback) continue;
        auto sent = co_await send_to_playback(
            *in_.playback, std::move(samples), chunk.sample_rate, in_.stop);
        if (!sent) co_return failed(std::move(sent.error()));
        if (*sent == SendOutcome::Stopped) co_return stopped_normally();
      }
    }
    co_return std::nullopt;
  }

  async::Task<std::optional<Ending>> on_idle_tick() {
    auto silence = state().input.idle_tick();
    if (!silence) co_return std::nullopt;
    auto sent = co_await send_packet_to_provider(
        std::move(silence->bytes), in_.provider.get(), in_.stop, state().sample_rate());
    if (!sent) co_return failed(std::move(sent.error()));
    if (*sent == SendOutcome::Stopped) co_return stopped_normally();
    co_return std::nullopt;
  }

  async::Task<std::optional<Ending>> on_event(std::optional<ProviderEvent> got,
                                              bool& reconnect_requested) {
    if (!got) {
      // The provider session's reader is gone.
      if (stop_now()) {
        state().input.stopping = true;
        co_return Ending{};
      }
      co_return failed(
          EngineError::protocol(std::string(kConnectionLostText), FailureReason::connection_lost));
    }
    ProviderEvent event = std::move(*got);
    if (bill_ != nullptr) bill_->apply_event(event);
    if (event.is<ProviderEvent::Audio>() && in_.playback) {
      const auto& audio = event.as<ProviderEvent::Audio>();
      auto sent =
          co_await send_to_playback(*in_.playback, pcm16(audio.pcm), audio.sample_rate, in_.stop);
      if (!sent) co_return failed(std::move(sent.error()));
      if (*sent == SendOutcome::Stopped) co_return stopped_normally();
    }
    offer_caption(event);
    auto action = state().apply_event(std::move(event));
    if (action.is<EventAction::Stop>()) {
      request_provider_stop();
      co_return Ending{};
    }
    if (action.is<EventAction::Reconnect>()) reconnect_requested = true;
    if (auto* fail = std::get_if<EventAction::Fail>(&action.value)) {
      request_provider_stop();
      co_return failed(EngineError::protocol(std::move(fail->text), fail->reason)
                           .with_notice(std::move(fail->notice)));
    }
    co_return std::nullopt;
  }

  async::Task<void> normal_end() {
    if (bill_ != nullptr) {
      bill_->mark_ended();
      if (!bill_->finalized()) co_await final_usage_wait();
    }
    if (sink_) {
      co_await sink_->close(in_.timings.caption_drain);
      sink_.reset();
    }
    if (stop_now()) state().input.stopping = true;
  }

  void offer_caption(const ProviderEvent& event) {
    if (!event.is<ProviderEvent::Caption>() || !sink_) return;
    const auto& caption = event.as<ProviderEvent::Caption>();
    sink_->offer(state().source(), caption.text, caption.translated, caption.kind);
  }

  // The provider's last usage, bounded by its own deadline; the stop signal is not watched.
  // The session's last words often come in this time, just after a stop: its captions go to the
  // sink like the others, which hands them on after the stop until the sink is closed.
  async::Task<void> final_usage_wait() {
    const auto deadline = std::chrono::steady_clock::now() + in_.timings.final_usage_wait;
    for (;;) {
      auto got = co_await async::select(
          async::Order::biased, async::recv(in_.events), async::at(deadline));
      if (got.index() == 1) {
        bill_->set_error(kReasonConfirmationTimeout);
        co_return;
      }
      auto& event = std::get<0>(got);
      if (!event) {
        bill_->set_error(kReasonStreamClosed);
        co_return;
      }
      bill_->apply_event(*event);
      offer_caption(*event);
      if (event->is<ProviderEvent::Failed>() || event->is<ProviderEvent::Closed>()) co_return;
    }
  }

  DriveInputs in_;
  UsageRecorder* bill_;
  std::optional<CaptionSink> sink_;
};

}  // namespace

async::Task<Result<SendOutcome, EngineError>> send_packet_to_provider(
    std::vector<std::uint8_t> packet, TranslationProvider* provider, StopReader& stop,
    std::uint32_t sample_rate) {
  if (provider == nullptr) co_return SendOutcome::Sent;
  if (stop.borrow()) co_return SendOutcome::Stopped;
  AudioChunk chunk{
      std::make_shared<const std::vector<std::uint8_t>>(std::move(packet)), sample_rate, 1};
  auto sending = start_pending(provider->send_audio(std::move(chunk)));
  auto pending = co_await std::move(sending);
  auto got = co_await async::select(
      async::Order::biased, async::changed(stop), async::recv(pending.result));
  co_await pending.cancel();
  if (got.index() == 0) co_return SendOutcome::Stopped;
  auto& outcome = std::get<1>(got);
  if (!outcome) co_return std::unexpected(lost_operation("provider send"));
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  co_return SendOutcome::Sent;
}

async::Task<Result<SendOutcome, EngineError>> send_to_playback(PlaybackSender& playback,
                                                               std::vector<std::int16_t> samples,
                                                               std::uint32_t sample_rate,
                                                               StopReader& stop) {
  audio::PlaybackChunk chunk{sample_rate, std::move(samples)};
  auto got = co_await async::select(
      async::Order::random, async::changed(stop), async::send(playback, chunk));
  if (got.index() == 0) co_return SendOutcome::Stopped;
  if (std::get<1>(got) == async::chan::SendStatus::closed) {
    co_return std::unexpected(EngineError::protocol("playback worker closed"));
  }
  co_return SendOutcome::Sent;
}

async::Task<DriveResult> drive_session(DriveInputs inputs, UsageRecorder* bill) {
  DriveLoop loop(std::move(inputs), bill);
  co_return co_await loop.run();
}

async::Task<DriveResult> run_session(DriveInputs inputs, BillIdentity identity,
                                     UsageClocks clocks) {
  UsageRecorder recorder(
      std::move(identity), inputs.state.source(), inputs.state.provider_kind, std::move(clocks));
  auto result = co_await drive_session(std::move(inputs), &recorder);
  if (!result) {
    recorder.set_error(result.error().to_string());
  } else if (result->stopping() && !recorder.connected()) {
    // Stopped before the provider ever connected: nothing was used, nothing is billed.
    recorder.discard();
  }
  recorder.finish();
  co_return result;
}

async::Task<DriveResult> run_output_session(DriveInputs inputs) {
  co_return co_await drive_session(std::move(inputs), nullptr);
}

async::Task<void> wait_for_stop(StopReader stop) {
  for (;;) {
    if (stop.borrow_and_update()) co_return;
    auto changed = co_await stop.changed();
    if (!changed) co_return;  // the writer is gone
  }
}

}  // namespace velsor::engine
