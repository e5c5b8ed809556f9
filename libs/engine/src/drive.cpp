#include "velsor/engine/drive.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <exception>
#include <string>
#include <utility>

#include "velsor/async/oneshot.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/standing_waits.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/time.hpp"
#include "velsor/core/direction.hpp"
#include "velsor/core/log.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/connection_loss.hpp"
#include "velsor/providers/failure_notice.hpp"

namespace velsor::engine {

namespace {

using SetupOutcome = providers::SetupResult;
using provider_wire::BillFailure;
using provider_wire::BillReason;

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
  // On a strand of its own over the runtime, not inside the loop's strand: whatever the
  // operation starts on its executor (a provider's session) would otherwise pass every
  // hand-over through both strands. The loop waits for the result and touches nothing of the
  // operation meanwhile.
  pending.task.emplace(
      async::spawn(async::unstranded(executor), body(std::move(op), std::move(tx))));
  co_return pending;
}

// The outcome of a pending operation that ended without sending (its task failed).
providers::EngineError lost_operation(std::string_view what) {
  return providers::EngineError::protocol(fmt::format("{} ended without a result", what));
}

std::vector<std::int16_t> pcm16(const providers::PcmChunk& pcm) {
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

// Whether a packet of 16-bit little-endian PCM carries speech the provider must answer.
bool is_speech(const std::vector<std::uint8_t>& packet) {
  const std::size_t n = packet.size() / 2;
  if (n == 0) return false;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<std::uint16_t>(packet[2 * i]) |
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(packet[2 * i + 1]) << 8)));
    const double x = v / 32768.0;
    sum += x * x;
  }
  return sum / static_cast<double>(n) >= kAnsweredLevel * kAnsweredLevel;
}

// A lost connection the session restores by reconnecting: every loss but a direction that the
// managed service itself gave up, which stays given up (the other direction goes on), and a
// proxy that refused the person: it refuses the same credential at every attempt, and each
// refused credential counts towards locking the person's account at the office.
bool restores_after(const providers::EngineError& error) {
  return providers::is_connection_loss(error) &&
         error.reason() != providers::FailureReason::speak_unavailable &&
         error.reason() != providers::FailureReason::listen_unavailable &&
         error.reason() != providers::FailureReason::proxy_refused;
}

// A session's failure as its bill keeps it: the code of the service or of the managed run
// apart from its words (the error's own words for a failure without a code), with what the
// window told of it, so that the History tells it again in the language of the window that
// shows it.
BillFailure bill_failure_of(const providers::EngineError& error) {
  if (!error.code().empty())
    return BillFailure::failed(error.code(), error.text(), providers::failure_notice(error));
  return BillFailure::failed({}, error.to_string(), providers::failure_notice(error));
}

// A duration in whole milliseconds, for the log.
long long whole_ms(async::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

void discard_queued_capture(CaptureReceiver& capture) {
  for (std::size_t n = 0; n < kCaptureDiscardLimit; ++n) {
    if (!capture.try_recv()) return;
  }
}

// The main loop's sources, by their place among its arms.
enum MainSource : std::size_t { kStopSource, kCaptureSource, kEventSource, kIdleSource };

// How the main loop ends.
struct Ending {
  enum class Kind { normal, early, error } kind = Kind::normal;
  std::optional<providers::EngineError> error;
};

class DriveLoop {
 public:
  DriveLoop(DriveInputs inputs, UsageRecorder* bill)
      : in_(std::move(inputs)), bill_(bill), schedule_(in_.timings.reconnect) {}

  async::Task<DriveResult> run() {
    auto ending = co_await body();
    DriveResult result = std::unexpected(providers::EngineError::protocol(""));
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
  static Ending failed(providers::EngineError error) {
    return {Ending::Kind::error, std::move(error)};
  }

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

    // The idle tick: due once no audio has come for a whole packet period.
    async::QuietTick idle(std::chrono::duration_cast<async::Duration>(idle_period(state())));
    // The loop's sources keep their waits parked from round to round: a chunk or an event
    // costs the loop one hand-over, instead of parking four waits and cancelling three.
    auto executor = co_await boost::asio::this_coro::executor;
    async::StandingSelect sources(executor,
                                  async::changed(in_.stop),
                                  async::recv(in_.capture),
                                  async::recv(in_.events),
                                  idle.arm());

    for (;;) {
      if (stop_now()) co_return stopped_normally();
      sources.enable(kEventSource, state().packetized());
      auto got = co_await sources.next(async::Order::random);
      std::optional<Ending> ending;
      bool reconnect_requested = false;
      switch (got.index()) {
        case kStopSource:
          ending = stopped_normally();
          break;
        case kCaptureSource: {
          auto& chunk = std::get<kCaptureSource>(got);
          if (!chunk) {
            sources.enable(kCaptureSource, false);
            break;
          }
          ending = co_await on_capture(std::move(*chunk));
          // Silence is owed only after a whole packet period without audio: while audio comes,
          // the idle tick moves on with it instead of waking the session for nothing.
          if (state().input.audio_since_tick && idle.heard()) sources.renew(kIdleSource);
          break;
        }
        case kEventSource:
          ending = co_await on_event(std::move(std::get<kEventSource>(got)), reconnect_requested);
          break;
        case kIdleSource:
          ending = co_await on_idle_tick();
          break;
      }
      if (ending) co_return std::move(*ending);
      if (!lost_) check_silence();
      if (lost_) {
        auto restored = co_await restore();
        if (restored) co_return std::move(*restored);
        sources.renew(kEventSource);  // a new connection, a new event channel
      } else if (reconnect_requested && in_.provider) {
        auto reconnected = co_await reconnect();
        if (reconnected) co_return std::move(*reconnected);
        sources.renew(kEventSource);
      }
    }
  }

  // Connects the provider; an ending when the session ends here.
  async::Task<std::optional<Ending>> connect() {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(kProviderEventCapacity);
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
      co_return failed(providers::EngineError::protocol(adopted.error()));
    }
    if (in_.provider->flush_input_on_connect()) discard_queued_capture(in_.capture);
    in_.events = std::move(rx);
    if (bill_ != nullptr) bill_->mark_connected();
    co_return std::nullopt;
  }

  // How one reconnection went: the session ends (`ending`), goes on (`restored`), or the
  // attempt failed with `error`.
  struct Reconnection {
    std::optional<Ending> ending;
    bool restored = false;
    std::optional<providers::EngineError> error;
  };

  // One reconnection of the provider, bounded by the reconnection limit; a stop wins over a
  // reconnection that completes at the same moment.
  async::Task<Reconnection> reconnect_once() {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(kProviderEventCapacity);
    if (stop_now()) {
      state().input.stopping = true;
      co_return Reconnection{Ending{}, false, std::nullopt};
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
      co_return Reconnection{Ending{}, false, std::nullopt};
    }
    if (got.index() == 2) {
      co_return Reconnection{
          std::nullopt, false, providers::EngineError::network("provider reconnect timed out")};
    }
    auto& outcome = std::get<1>(got);
    if (!outcome) co_return Reconnection{std::nullopt, false, lost_operation("provider reconnect")};
    if (!*outcome) co_return Reconnection{std::nullopt, false, std::move(outcome->error())};
    if (auto adopted = adopt_format(state(), **outcome); !adopted) {
      co_return Reconnection{
          failed(providers::EngineError::protocol(adopted.error())), false, std::nullopt};
    }
    // Audio captured during the outage would reach the provider late: drop it.
    discard_queued_capture(in_.capture);
    in_.events = std::move(rx);
    // The new connection reports its own usage: the bill goes on from what was used before.
    if (bill_ != nullptr) bill_->begin_connection();
    // Its captions open segments of their own: a sentence the old connection left half said or
    // untranslated is never paired with the new connection's words.
    if (sink_) sink_->next_connection();
    co_return Reconnection{std::nullopt, true, std::nullopt};
  }

  // The one reconnection a provider may ask for by closing (a Gemini session about to end):
  // its failure ends the session with that failure.
  async::Task<std::optional<Ending>> reconnect() {
    auto reconnection = co_await reconnect_once();
    if (reconnection.ending) co_return std::move(reconnection.ending);
    if (reconnection.error) co_return failed(std::move(*reconnection.error));
    co_return std::nullopt;
  }

  // Restores the connection lost in this iteration: reconnections on the schedule, the health
  // reported on the way. A refusal ends the session with its own words; a budget used up ends
  // it as given_up says. An ending when the session ends here.
  //
  // Nothing is read from the capture meanwhile: what it captures waits in its bounded channel
  // (the capture counts what it drops), and a reconnection that succeeds drops what waits, so
  // speech of the outage is neither sent late nor sent twice.
  async::Task<std::optional<Ending>> restore() {
    const providers::EngineError loss = std::move(*lost_);
    lost_.reset();
    unanswered_since_.reset();
    silent_reported_ = false;
    // A healing the loss cut short went with its connection: the next one's counts anew. The
    // loss itself began with that healing, and its count and budget run from its first word.
    const std::optional<async::Instant> began = healing_since_;
    healing_since_.reset();
    if (!in_.provider) co_return failed(loss);
    co_await take_lost_connection_events();
    auto next = schedule_.lost(std::chrono::steady_clock::now(), began);
    log::err("VELSOR_SESSION_HEALTH {} state=lost cause={} budget_left_ms={}",
             health_subject(),
             provider_wire::redact_credentials(loss.to_string()),
             whole_ms(schedule_.left(schedule_.lost_at())));
    // The failure of the latest attempt, which the end tells when the budget runs out.
    std::optional<providers::EngineError> last_failure;
    while (next) {
      report({ConnectionHealth::State::reconnecting, schedule_.attempts(), schedule_.lost_at()});
      auto paused =
          co_await async::select(async::Order::biased, async::changed(in_.stop), async::at(*next));
      if (paused.index() == 0) co_return stopped_normally();
      const int attempt = schedule_.attempts();
      auto reconnection = co_await reconnect_once();
      if (reconnection.ending) co_return std::move(reconnection.ending);
      const auto now = std::chrono::steady_clock::now();
      if (reconnection.restored) {
        schedule_.restored(now);
        log::err("VELSOR_SESSION_HEALTH {} state=restored attempt={} after_ms={}",
                 health_subject(),
                 attempt,
                 whole_ms(now - schedule_.lost_at()));
        report({ConnectionHealth::State::restored, attempt, schedule_.lost_at()});
        co_return std::nullopt;
      }
      providers::EngineError error = std::move(*reconnection.error);
      if (!restores_after(error)) {
        log::err("VELSOR_SESSION_HEALTH {} state=refused attempt={} cause={}",
                 health_subject(),
                 attempt,
                 provider_wire::redact_credentials(error.to_string()));
        co_return failed(std::move(error));
      }
      next = schedule_.failed(now);
      log::err("VELSOR_SESSION_HEALTH {} state=reconnect_failed attempt={} cause={} next_in_ms={}",
               health_subject(),
               attempt,
               provider_wire::redact_credentials(error.to_string()),
               next ? std::to_string(whole_ms(*next - now)) : std::string("none"));
      last_failure = std::move(error);
    }
    log::err("VELSOR_SESSION_HEALTH {} state=given_up after_ms={}",
             health_subject(),
             whole_ms(std::chrono::steady_clock::now() - schedule_.lost_at()));
    co_return failed(given_up(std::move(last_failure)));
  }

  // How a session ends whose reconnection budget is spent. A last attempt that met something
  // the window tells by a notice of its own (an office proxy answering 502 to each CONNECT, the
  // service refusing the key) ends it with that failure: the person learns what stands in the
  // way, which a lost connection does not say. Attempts that met no network end it as a lost
  // connection; either way the reason is a lost connection, which is what ended the session.
  static providers::EngineError given_up(std::optional<providers::EngineError> last_failure) {
    if (last_failure && !last_failure->notice().empty()) {
      return std::move(*last_failure).with_reason(providers::FailureReason::connection_lost);
    }
    return providers::EngineError::protocol(std::string(kConnectionLostText),
                                            providers::FailureReason::connection_lost);
  }

  // What a lost connection read before its loss still counts: its usage goes on the bill and
  // its captions to the transcript. Its pumps may report the loss ahead of frames they read
  // just before it (the writer is told of a reset as soon as the socket's read fails, while the
  // reader may still hold a frame read before it), so its events are taken until they end, for
  // at most the lost-events wait. Its failures and its close say no more than the loss itself;
  // its speech would come late.
  async::Task<void> take_lost_connection_events() {
    const auto deadline = std::chrono::steady_clock::now() + in_.timings.lost_events_wait;
    for (;;) {
      auto got = co_await async::select(
          async::Order::biased, async::recv(in_.events), async::at(deadline));
      if (got.index() == 1) co_return;
      auto& event = std::get<0>(got);
      if (!event) co_return;
      if (event->is<providers::ProviderEvent::Failed>() ||
          event->is<providers::ProviderEvent::Closed>() ||
          event->is<providers::ProviderEvent::Audio>()) {
        continue;
      }
      if (bill_ != nullptr) bill_->apply_event(*event);
      offer_caption(*event);
    }
  }

  // Whether a lost connection of this session is restored by reconnecting its provider.
  bool restorable() const { return in_.provider && in_.provider->restores_by_reconnecting(); }

  // What a health line is about: the direction, and a venue's output by its number.
  std::string health_subject() {
    const auto direction = direction_name(state().source());
    if (!in_.venue_output) return fmt::format("direction={}", direction);
    return fmt::format("direction={} output={}", direction, *in_.venue_output);
  }

  void report(const ConnectionHealth& health) {
    if (in_.health) in_.health(health);
  }

  // A session that heals its own connection says so: while it heals the direction is shown
  // reconnecting since the first word of it, as a loss this loop restores is, and then
  // restored. Its attempts are its own; the report counts the one healing.
  void on_healing_notice(providers::ProviderNotice kind) {
    if (kind == providers::ProviderNotice::healing) {
      if (!healing_since_) {
        // Invariant: set from the first healing notice until the healed one.
        healing_since_ = std::chrono::steady_clock::now();
        log::err("VELSOR_SESSION_HEALTH {} state=healing", health_subject());
      }
      report({ConnectionHealth::State::reconnecting, 1, *healing_since_});
      return;
    }
    if (kind != providers::ProviderNotice::healed || !healing_since_) return;
    log::err("VELSOR_SESSION_HEALTH {} state=restored after_ms={}",
             health_subject(),
             whole_ms(std::chrono::steady_clock::now() - *healing_since_));
    report({ConnectionHealth::State::restored, 1, *healing_since_});
    healing_since_.reset();
  }

  // Speech went to the provider: the wait for its answer starts, unless one is running.
  void speech_sent() {
    if (!unanswered_since_) unanswered_since_ = std::chrono::steady_clock::now();
  }
  // The provider said something: it answers.
  void heard_from_provider() {
    unanswered_since_.reset();
    if (!silent_reported_) return;
    silent_reported_ = false;
    report({ConnectionHealth::State::answering, 0, {}});
  }
  // Speech unanswered for the notice bound is reported, for the lost bound it is a loss. Only
  // the time the loop ran counts: a loop that stood still (its process stopped while a laptop's
  // lid was closed) read nothing meanwhile, and the provider's answer may be waiting for it.
  void check_silence() {
    const auto now = std::chrono::steady_clock::now();
    const auto gap = now - last_turn_;
    last_turn_ = now;
    if (!unanswered_since_) return;
    if (gap >= in_.timings.stand_still) unanswered_since_ = std::min(now, *unanswered_since_ + gap);
    const auto waited = now - *unanswered_since_;
    if (waited >= in_.timings.silent_lost) {
      lost_ = providers::EngineError::network(std::string(kProviderSilentText),
                                              providers::FailureReason::connection_lost);
      return;
    }
    if (waited >= in_.timings.silent_notice && !silent_reported_) {
      silent_reported_ = true;
      log::err("VELSOR_SESSION_HEALTH {} state=silent", health_subject());
      report({ConnectionHealth::State::silent, 0, {}});
    }
  }

  // A failure of the provider connection while the session runs: a loss is restored at the end
  // of this iteration, anything else ends the session.
  std::optional<Ending> on_failure(providers::EngineError error) {
    if (!state().stopping() && restorable() && restores_after(error)) {
      lost_ = std::move(error);
      return std::nullopt;
    }
    return failed(std::move(error));
  }

  async::Task<std::optional<Ending>> on_capture(CaptureChunk chunk) {
    audio::SessionChunkView view{chunk.samples,
                                 chunk.channels,
                                 chunk.source,
                                 chunk.sample_rate,
                                 chunk.gate ? &*chunk.gate : nullptr};
    auto items = state().push_capture(view);
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto& item = items[i];
      if (stop_now()) co_return std::nullopt;  // the next iteration stops
      if (chunk.gate && !chunk.gate->is_live()) co_return std::nullopt;
      if (auto* packet = std::get_if<audio::SessionPacket>(&item)) {
        const bool speech = is_speech(packet->bytes);
        auto sent = co_await send_packet_to_provider(
            std::move(packet->bytes), in_.provider.get(), in_.stop, state().sample_rate());
        // A lost connection takes nothing more: what is left of the chunk goes with it.
        if (!sent) co_return on_failure(std::move(sent.error()));
        if (*sent == SendOutcome::Stopped) co_return stopped_normally();
        if (speech && restorable()) speech_sent();
        // A chunk that makes several packets lets the loop's other tasks run between them; the
        // last one needs no turn of its own, the loop's next wait gives it.
        if (i + 1 < items.size()) co_await async::yield();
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
    if (!sent) co_return on_failure(std::move(sent.error()));
    if (*sent == SendOutcome::Stopped) co_return stopped_normally();
    co_return std::nullopt;
  }

  async::Task<std::optional<Ending>> on_event(std::optional<providers::ProviderEvent> got,
                                              bool& reconnect_requested) {
    if (!got) {
      // The provider session's reader is gone.
      if (stop_now()) {
        state().input.stopping = true;
        co_return Ending{};
      }
      co_return on_failure(providers::EngineError::protocol(
          std::string(kConnectionLostText), providers::FailureReason::connection_lost));
    }
    heard_from_provider();
    providers::ProviderEvent event = std::move(*got);
    if (event.is<providers::ProviderEvent::Notice>()) {
      on_healing_notice(event.as<providers::ProviderEvent::Notice>().kind);
    }
    // A failure reaches the bill only once it ends the session: a connection restored after it
    // leaves the bill as it was.
    std::optional<providers::ProviderEvent> failure_for_bill;
    if (bill_ != nullptr) {
      if (event.is<providers::ProviderEvent::Failed>()) {
        failure_for_bill = event;
      } else {
        bill_->apply_event(event);
      }
    }
    if (event.is<providers::ProviderEvent::Audio>() && in_.playback) {
      const auto& audio = event.as<providers::ProviderEvent::Audio>();
      auto sent =
          co_await send_to_playback(*in_.playback, pcm16(audio.pcm), audio.sample_rate, in_.stop);
      if (!sent) co_return failed(std::move(sent.error()));
      if (*sent == SendOutcome::Stopped) co_return stopped_normally();
    }
    offer_caption(event);
    auto action = state().apply_event(std::move(event));
    if (action.is<EventAction::Reconnect>()) reconnect_requested = true;
    if (auto* fail = std::get_if<EventAction::Fail>(&action.value)) {
      auto ending = on_failure(std::move(*fail).error());
      if (!ending) co_return std::nullopt;  // restored at the end of this iteration
      if (failure_for_bill) bill_->apply_event(*failure_for_bill);
      request_provider_stop();
      co_return ending;
    }
    if (action.is<EventAction::Stop>()) {
      if (failure_for_bill) bill_->apply_event(*failure_for_bill);
      request_provider_stop();
      co_return Ending{};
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

  void offer_caption(const providers::ProviderEvent& event) {
    if (!event.is<providers::ProviderEvent::Caption>() || !sink_) return;
    const auto& caption = event.as<providers::ProviderEvent::Caption>();
    sink_->offer(state().source(), caption);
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
        bill_->set_failure(BillFailure::of(BillReason::confirmation_timeout));
        co_return;
      }
      auto& event = std::get<0>(got);
      if (!event) {
        bill_->set_failure(BillFailure::of(BillReason::stream_closed));
        co_return;
      }
      bill_->apply_event(*event);
      offer_caption(*event);
      if (event->is<providers::ProviderEvent::Failed>() ||
          event->is<providers::ProviderEvent::Closed>())
        co_return;
    }
  }

  DriveInputs in_;
  UsageRecorder* bill_;
  std::optional<CaptionSink> sink_;
  // A lost connection, restored at the end of the iteration that found it.
  std::optional<providers::EngineError> lost_;
  // When a lost connection is tried again, over the session's whole life.
  ReconnectSchedule schedule_;
  // Since when speech went out with nothing back from the provider (none: answered).
  std::optional<async::Instant> unanswered_since_;
  bool silent_reported_ = false;
  // Since when the session heals its own connection (none: it does not).
  std::optional<async::Instant> healing_since_;
  // When the loop last looked at the provider's silence.
  async::Instant last_turn_ = std::chrono::steady_clock::now();
};

}  // namespace

async::Task<Result<SendOutcome, providers::EngineError>> send_packet_to_provider(
    std::vector<std::uint8_t> packet, providers::TranslationProvider* provider, StopReader& stop,
    std::uint32_t sample_rate) {
  if (provider == nullptr) co_return SendOutcome::Sent;
  if (stop.borrow()) co_return SendOutcome::Stopped;
  providers::AudioChunk chunk{
      std::make_shared<const std::vector<std::uint8_t>>(std::move(packet)), sample_rate, 1};
  if (provider->sends_at_once()) {
    // Nothing to race the stop against: the packet is handed over in this turn.
    auto pushed = provider->push_audio(std::move(chunk));
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    co_return SendOutcome::Sent;
  }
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

async::Task<Result<SendOutcome, providers::EngineError>> send_to_playback(
    PlaybackSender& playback, std::vector<std::int16_t> samples, std::uint32_t sample_rate,
    StopReader& stop) {
  if (stop.borrow()) co_return SendOutcome::Stopped;
  audio::PlaybackChunk chunk{sample_rate, std::move(samples)};
  // The usual case, room in the queue, takes no race with the stop signal: only a full queue
  // makes the session wait, and only that wait must give way to a stop.
  switch (playback.try_send(std::move(chunk))) {
    case async::chan::SendStatus::sent:
      co_return SendOutcome::Sent;
    case async::chan::SendStatus::closed:
      co_return std::unexpected(providers::EngineError::protocol("playback worker closed"));
    case async::chan::SendStatus::full:
      break;
  }
  auto got = co_await async::select(
      async::Order::random, async::changed(stop), async::send(playback, chunk));
  if (got.index() == 0) co_return SendOutcome::Stopped;
  if (std::get<1>(got) == async::chan::SendStatus::closed) {
    co_return std::unexpected(providers::EngineError::protocol("playback worker closed"));
  }
  co_return SendOutcome::Sent;
}

async::Task<DriveResult> drive_session(DriveInputs inputs, UsageRecorder* bill) {
  DriveLoop loop(std::move(inputs), bill);
  co_return co_await loop.run();
}

async::Task<DriveResult> run_session(DriveInputs inputs, BillIdentity identity,
                                     UsageClocks clocks) {
  const Direction recorder_source = inputs.state.source();
  UsageRecorder recorder(
      std::move(identity), recorder_source, inputs.state.provider_kind, std::move(clocks));
  auto result = co_await drive_session(std::move(inputs), &recorder);
  if (!result) {
    // A connection made and lost is a reason of its own, which the archive shows in the
    // reader's language; any other failure keeps its code and its words apart, and so does a
    // loss the window told by a notice of its own (reconnections an office proxy turned away),
    // so that the History tells what the window told. The words of a loss stay in the log.
    if (recorder.connected() && restores_after(result.error()) && result.error().notice().empty()) {
      log::err("VELSOR_SESSION_HEALTH direction={} state=ended cause={}",
               direction_name(recorder_source),
               provider_wire::redact_credentials(result.error().to_string()));
      recorder.set_failure(BillFailure::of(BillReason::connection_lost));
    } else {
      recorder.set_failure(bill_failure_of(result.error()));
    }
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
