#include "velsor/engine_loop/ready_reporting.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <mutex>

#include "velsor/async/select.hpp"
#include "velsor/async/standing_waits.hpp"
#include "velsor/async/task.hpp"
#include "velsor/core/log.hpp"
#include "velsor/engine_loop/process_wide.hpp"

namespace velsor::engine_loop {

namespace {

// Set once, read by any thread; process-wide, so that the engine thread and job threads, which
// are never joined, can still read it while the process ends.
struct StartMark {
  std::once_flag once;
  std::chrono::steady_clock::time_point at{};
};

// Ready once the receiver of `sender`'s channel is gone.
class ClosedArm {
 public:
  using Output = bool;
  explicit ClosedArm(providers::EventSender& sender) : sender_(&sender) {}
  std::optional<Output> poll() {
    if (sender_->is_closed()) return true;
    return std::nullopt;
  }
  async::Task<void> ready() { return sender_->closed(); }
  auto ready_op(const async::Executor&) { return sender_->closed_op(); }

 private:
  providers::EventSender* sender_;
};

}  // namespace

std::chrono::steady_clock::time_point start_mark() {
  auto& cell = process_wide<StartMark>();
  std::call_once(cell.once, [&cell] { cell.at = std::chrono::steady_clock::now(); });
  return cell.at;
}

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point from) {
  const auto elapsed = std::chrono::steady_clock::now() - from;
  if (elapsed.count() <= 0) return 0;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - s);
  return static_cast<std::uint64_t>(s.count()) * 1000 +
         static_cast<std::uint64_t>(ns.count()) / 1'000'000;
}

DirectionHealth health_of(const api::DirectionStatus& status) {
  return std::visit([](const auto& value) -> DirectionHealth { return value; }, status);
}

std::optional<api::DirectionStatus> no_direction_status(const providers::ProviderEvent&) {
  return std::nullopt;
}

async::Task<void> forward_provider_events(std::uint64_t generation,
                                          providers::EventSender downstream,
                                          async::chan::Receiver<providers::ProviderEvent> upstream,
                                          SharedStatusWatch status, DirectionStatusOf status_of) {
  // Both waits stay parked between events: an event costs the forwarder one wake-up, and the
  // closed arm's wait no coroutine unwound by an exception on every round.
  async::StandingSelect sources(
      co_await boost::asio::this_coro::executor, ClosedArm(downstream), async::recv(upstream));
  for (;;) {
    auto got = co_await sources.next(async::Order::random);
    if (got.index() == 0) break;
    auto& event = std::get<1>(got);
    if (!event) break;  // the provider's senders are gone
    if (auto direction_status = status_of(*event)) {
      status->send(StatusValue(std::in_place, generation, health_of(*direction_status)));
      continue;
    }
    auto sending = downstream.send(std::move(*event));
    const bool sent = co_await std::move(sending);
    if (!sent) break;
  }
  // Leaving drops the downstream sender, closes the upstream receiver (later sends by the
  // provider fail) and lets go of this share of the status watch.
}

providers::EventSender spawn_engine_forwarder(const async::Executor& executor,
                                              std::uint64_t generation, SharedStatusWatch status,
                                              providers::EventSender downstream,
                                              DirectionStatusOf status_of) {
  if (!status) return downstream;
  auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(1);
  (void)async::spawn(executor,
                     forward_provider_events(generation,
                                             std::move(downstream),
                                             std::move(rx),
                                             std::move(status),
                                             std::move(status_of)));
  return std::move(tx);
}

ReadyReportingProvider::ReadyReportingProvider(
    std::unique_ptr<providers::TranslationProvider> inner, ReadySender ready,
    std::shared_ptr<ReadyEventRecorder> client_events, std::uint64_t generation,
    SharedStatusWatch status, Direction direction, DirectionStatusOf status_of)
    : providers::ForwardingProvider(std::move(inner)),
      ready_(std::move(ready)),
      client_events_(std::move(client_events)),
      generation_(generation),
      status_(std::move(status)),
      direction_(direction),
      status_of_(std::move(status_of)) {}

async::Task<providers::SetupResult> ReadyReportingProvider::connect(
    providers::SessionRequest request, providers::EventSender events) {
  const auto started = std::chrono::steady_clock::now();
  // Beside the session, not queued behind it on the session's strand.
  auto executor = async::unstranded(co_await boost::asio::this_coro::executor);
  auto forwarded =
      spawn_engine_forwarder(executor, generation_, status_, std::move(events), status_of_);
  // The call's argument objects are made outside the co_await: g++ 12 destroys temporaries of a
  // full-expression that holds a co_await twice.
  auto connecting = inner().connect(std::move(request), std::move(forwarded));
  auto result = co_await std::move(connecting);
  if (!result) co_return result;
  if (client_events_) client_events_->translation_ready(direction_);
  const auto elapsed_ms = whole_ms_since(started);
  const auto mark_ms = whole_ms_since(start_mark());
  log::err("VELSOR_START phase=ready direction={} elapsed_ms={} mark_ms={}",
           direction_name(direction_),
           elapsed_ms,
           mark_ms);
  // A closed ready channel (the engine loop has ended) is not an error.
  (void)ready_.try_send(ProviderReadyNotice{generation_, direction_});
  co_return result;
}

async::Task<providers::SetupResult> ReadyReportingProvider::reconnect(
    providers::SessionRequest request, providers::EventSender events) {
  auto executor = async::unstranded(co_await boost::asio::this_coro::executor);
  auto forwarded =
      spawn_engine_forwarder(executor, generation_, status_, std::move(events), status_of_);
  auto reconnecting = inner().reconnect(std::move(request), std::move(forwarded));
  auto result = co_await std::move(reconnecting);
  co_return result;
}

}  // namespace velsor::engine_loop
