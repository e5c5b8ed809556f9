#pragma once
// What the engine puts around a started direction's provider session: the wrapper that reports
// when the session became ready (the closing line of the start timeline, the client event and
// the engine's ready notice), the forwarder that takes direction-status events out of the
// session's event stream into the direction's status watch, and the generation-gated relay that
// lets only the current run's items through to the engine loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "velsor/api/meeting_messages.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/task.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/engine_loop/commands.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::engine_loop {

// The process-wide start mark: the instant of its first reading (in practice the first start
// click). Never destroyed, so threads that outlive main may still read it. Any thread.
std::chrono::steady_clock::time_point start_mark();
// Whole milliseconds from `from` to now; 0 when `from` lies ahead.
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point from);

struct ProviderReadyNotice {
  std::uint64_t generation = 0;
  Direction direction = Direction::Speak;
  friend bool operator==(const ProviderReadyNotice&, const ProviderReadyNotice&) = default;
};
using ReadySender = async::chan::Sender<ProviderReadyNotice>;

// The engine's own word on a direction's provider, beside what the managed service reports:
// speech went out and the provider has answered nothing for a while, or it answers (again).
struct NoReply {
  friend bool operator==(const NoReply&, const NoReply&) = default;
};
struct Answering {
  friend bool operator==(const Answering&, const Answering&) = default;
};
// The provider's connection was lost at `since` and the session is connecting again.
struct Reconnecting {
  std::chrono::steady_clock::time_point since{};
  friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
};
// A direction's connection as the window shows it: the service's status of the direction (a
// managed run, which heals its own channels and counts its own attempts), or what the engine
// sees of its provider (a reconnection under way since the loss, then Recovered).
using DirectionHealth =
    std::variant<api::direction_status::Retrying, api::direction_status::Recovered,
                 api::direction_status::Unavailable, NoReply, Answering, Reconnecting>;
DirectionHealth health_of(const api::DirectionStatus& status);

// The latest direction status of one direction with the generation it belongs to.
using StatusValue = std::optional<std::pair<std::uint64_t, DirectionHealth>>;
using StatusWatch = async::watch::Sender<StatusValue>;
// Shared by the forwarders of a direction's sessions; the watch closes with the last of them.
using SharedStatusWatch = std::shared_ptr<StatusWatch>;

// Picks the direction status out of a provider event; nothing for every other event. The
// managed run's sessions carry it; the default reads none, as the personal-key sessions send
// none.
using DirectionStatusOf =
    std::function<std::optional<api::DirectionStatus>(const providers::ProviderEvent&)>;
std::optional<api::DirectionStatus> no_direction_status(const providers::ProviderEvent&);

// The client-event context of a start (owned by the account side): records the direction's
// `translation_ready` event, at most once per direction and attempt, and how a running
// direction ended when nobody asked it to stop.
class ReadyEventRecorder {
 public:
  virtual ~ReadyEventRecorder() = default;
  // Engine runtime tasks.
  virtual void translation_ready(Direction direction) = 0;
  // The session ended without a failure although it was not asked to stop.
  virtual void unexpected_disconnect(Direction) {}
  // The session ended with `failure` although it was not asked to stop.
  virtual void direction_failed(const providers::EngineError&, Direction) {}
};

// The sender a provider session writes its events into. Without a status watch this is
// `downstream` itself; otherwise a capacity-1 channel whose forwarder task (spawned on
// `executor`, detached) publishes status events in the watch and passes the rest downstream.
providers::EventSender spawn_engine_forwarder(const async::Executor& executor,
                                              std::uint64_t generation, SharedStatusWatch status,
                                              providers::EventSender downstream,
                                              DirectionStatusOf status_of = no_direction_status);

// The forwarder task itself; ends when the provider's senders are gone or the downstream
// receiver is closed (also while the provider is idle).
async::Task<void> forward_provider_events(std::uint64_t generation,
                                          providers::EventSender downstream,
                                          async::chan::Receiver<providers::ProviderEvent> upstream,
                                          SharedStatusWatch status, DirectionStatusOf status_of);

class ReadyReportingProvider : public providers::ForwardingProvider {
 public:
  ReadyReportingProvider(std::unique_ptr<providers::TranslationProvider> inner, ReadySender ready,
                         std::shared_ptr<ReadyEventRecorder> client_events,
                         std::uint64_t generation, SharedStatusWatch status, Direction direction,
                         DirectionStatusOf status_of = no_direction_status);

  // The direction's session task. On success: the client event, then
  // "VELSOR_START phase=ready direction={} elapsed_ms={} mark_ms={}", then the ready notice. A
  // failure passes through untouched.
  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override;
  // The direction's session task. Interposes a new forwarder; reports nothing.
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override;
  // Any thread. Its sends are the inner session's, unchanged: it sends at once when that does,
  // so that the engine hands each packet over in its own turn instead of as a task of its own.
  bool sends_at_once() const override { return inner().sends_at_once(); }
  // The other operations pass straight to the inner session (any thread).

 private:
  ReadySender ready_;
  std::shared_ptr<ReadyEventRecorder> client_events_;
  std::uint64_t generation_;
  SharedStatusWatch status_;
  Direction direction_;
  DirectionStatusOf status_of_;
};

inline constexpr std::size_t kRelayCapacity = 64;

// The relay task: passes items from `input` to `target` (waiting for room) while `counter`
// still holds `generation`; once it has moved on, only the items `after_generation` accepts
// (none without it), the others are dropped silently. Ends when every sender of `input` is gone
// or `target` is closed.
template <class In, class Out>
async::Task<void> relay_current(async::chan::Receiver<In> input, async::chan::Sender<Out> target,
                                GenerationCounter counter, std::uint64_t generation,
                                std::function<Out(In)> convert,
                                std::function<bool(const In&)> after_generation) {
  for (;;) {
    auto item = co_await input.recv();
    if (!item) co_return;
    if (counter->load() != generation && !(after_generation && after_generation(*item))) continue;
    // Made apart from the co_await: g++ 12 destroys temporaries of a full-expression that holds
    // a co_await twice.
    auto sending = target.send(convert(std::move(*item)));
    const bool sent = co_await std::move(sending);
    if (!sent) co_return;
  }
}

// Starts a relay (detached) on `executor` and returns the sender of its 64-item channel, which
// the run uses in place of `target`. `convert` tags the run's items for the engine loop;
// `after_generation` chooses what still passes once the generation moved on.
template <class In, class Out>
async::chan::Sender<In> spawn_generation_relay(
    const async::Executor& executor, async::chan::Sender<Out> target, GenerationCounter counter,
    std::uint64_t generation, std::function<Out(In)> convert,
    std::function<bool(const In&)> after_generation = {}) {
  auto [tx, rx] = async::chan::bounded<In>(kRelayCapacity);
  (void)async::spawn(executor,
                     relay_current<In, Out>(std::move(rx),
                                            std::move(target),
                                            std::move(counter),
                                            generation,
                                            std::move(convert),
                                            std::move(after_generation)));
  return std::move(tx);
}

}  // namespace velsor::engine_loop
