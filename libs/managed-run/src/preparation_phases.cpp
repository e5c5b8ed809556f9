/*
 * Moves a new run through its preparation: it polls until the directions are connected, sends
 * silence into them, then waits until the service reports the run active. The phases read a shared
 * PreparationView, whose optional hooks and flags tell them of a failure, a stop, a lost direction
 * or a revoked lease. They set no deadline of their own, so the caller has to bound them. They
 * hold the view by reference across suspensions, so it must outlive the task. The run's sockets
 * are opened here too, with a size limit chosen per socket.
 */
#include "velsor/managed-run/preparation.hpp"

// g++ 12 mistakes asio's coroutine frame allocation, once inlined, for a mismatched new and
// delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include "velsor/async/select.hpp"
#include "velsor/providers/tls.hpp"
#include "velsor/rtc-desktop/owner.hpp"

namespace velsor::managed_run {

namespace {

// `unavailable` is a bit set indexed by direction: index 1 tests the value 2, so a set of 3 means
// that directions 0 and 1 are both lost. Without a set, no direction counts as lost.
bool given_up(const PreparationView& view, std::uint8_t index) {
  return view.unavailable && (view.unavailable->load() & (1u << index)) != 0;
}

bool cancelled(const PreparationView& view) {
  return view.cancelled && view.cancelled->load();
}

std::optional<providers::EngineError> preparation_failure(const PreparationView& view) {
  return view.preparation ? view.preparation() : std::nullopt;
}

bool relayable_code(std::string_view code) {
  return code.size() <= kMaxRelayedCodeLength && std::ranges::all_of(code, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

class OwnerAdapter final : public PreparationOwner {
 public:
  explicit OwnerAdapter(std::shared_ptr<rtc::RtcOwner> owner) : owner_(std::move(owner)) {}
  Result<bool> connection_status(std::uint32_t slot) override {
    return owner_->connection_status(slot);
  }
  Result<bool> send_preparation(std::uint32_t slot, std::vector<std::int16_t> samples,
                                std::uint32_t rate, std::uint64_t value) override {
    return owner_->send_preparation(slot, std::move(samples), rate, value);
  }
  Result<bool> drop_received(std::uint32_t slot) override {
    // Taking the block removes it from the owner and it is then discarded. The result only says
    // whether there was one, so callers repeat the call until it is false.
    auto block = owner_->take_received(slot);
    if (!block) return std::unexpected(block.error());
    return block->has_value();
  }

 private:
  std::shared_ptr<rtc::RtcOwner> owner_;
};

// What the ready wait does with one relayed message: nothing (go on), done, or a failure.
std::optional<PhaseResult> ready_verdict(const RelayedMessage& relayed) {
  if (const auto* failure = std::get_if<providers::EngineError>(&relayed)) {
    return PhaseResult(std::unexpected(*failure));
  }
  const api::Server& message = std::get<api::Server>(relayed);
  if (std::holds_alternative<api::server::Preparing>(message)) return std::nullopt;
  // An engaged optional holding a success ends the wait; the empty optional above keeps it going.
  // The two must not be confused.
  if (std::holds_alternative<api::server::Active>(message)) return PhaseResult{};
  if (std::holds_alternative<api::server::Stopped>(message)) {
    return PhaseResult(std::unexpected(run_code_error(kPreparationStopped)));
  }
  if (const auto* error = std::get_if<api::server::Error>(&message)) {
    return PhaseResult(std::unexpected(
        run_code_error(relayable_code(error->code) ? error->code : kPreparationFailed)));
  }
  // A server message without a branch above ends the wait as a failure, so a new kind of message
  // needs its own branch before it may arrive during preparation.
  return PhaseResult(std::unexpected(run_code_error(kPreparationFailed)));
}

}  // namespace

providers::WebSocketConfig run_socket_config(bool large_messages) {
  const std::size_t limit =
      large_messages ? kRunSocketLargeMessageBytes : kRunSocketSmallMessageBytes;
  return providers::WebSocketConfig{.max_message_size = limit,
                                    .max_frame_size = limit,
                                    .write_buffer_size = kRunSocketBufferBytes};
}

async::Task<Result<providers::NodeConnection, providers::EngineError>> connect_run_socket(
    providers::ConnectContext context, std::string url, providers::HeaderList headers,
    bool large_messages) {
  providers::install_default_crypto_provider();
  auto connecting = providers::connect_provider_websocket(std::move(context),
                                                          std::nullopt,
                                                          run_socket_config(large_messages),
                                                          std::move(url),
                                                          std::move(headers));
  co_return co_await std::move(connecting);
}

RunSocketConnect control_reconnector(providers::ConnectContext context) {
  // The captured context is copied on each call rather than moved, so the same callable can
  // reconnect many times.
  return [context = std::move(context)](std::string url, providers::HeaderList headers) {
    return connect_run_socket(context, std::move(url), std::move(headers), false);
  };
}

async::Task<Result<providers::NodeConnection, providers::EngineError>> connect_meeting_socket(
    providers::ConnectContext context, std::string url, providers::HeaderList headers) {
  auto connecting =
      connect_run_socket(std::move(context), std::move(url), std::move(headers), true);
  auto connected = co_await std::move(connecting);
  // The connect's own text is not passed on: the meeting socket has one failure.
  if (!connected) co_return std::unexpected(run_code_error(kMediaConnect));
  co_return std::move(*connected);
}

std::shared_ptr<PreparationOwner> preparation_owner(std::shared_ptr<rtc::RtcOwner> owner) {
  return std::make_shared<OwnerAdapter>(std::move(owner));
}

// Succeeds when a single pass finds every remaining direction connected. If all of them are given
// up it also succeeds; that case is left to the lease poll which the start makes afterwards.
async::Task<PhaseResult> wait_joined(const PreparationView& view) {
  for (;;) {
    if (auto failure = preparation_failure(view)) co_return std::unexpected(std::move(*failure));
    if (cancelled(view)) co_return std::unexpected(run_code_error(kStartCancelled));
    // Starts afresh each round, so a direction that was connected a round ago and has dropped
    // since counts as missing again.
    bool all_joined = true;
    for (const PreparationDirection& direction : view.directions) {
      if (given_up(view, direction.index)) continue;
      auto status = view.owner->connection_status(direction.slot);
      if (!status) {
        // With status_tolerance a failed query only means "not yet": the direction is asked again
        // until it connects, is given up, or the caller's deadline ends the phase.
        if (!view.status_tolerance) co_return std::unexpected(run_code_error(kJoinFailed));
        all_joined = false;
      } else if (!*status) {
        all_joined = false;
      }
    }
    if (all_joined) co_return PhaseResult{};
    co_await async::sleep_for(kPreparationPoll);
  }
}

async::Task<PhaseResult> prime_direction(const PreparationView& view,
                                         PreparationDirection direction) {
  // Differs per pass: pass 0 sends 1000, pass 1 sends 1010.
  const std::uint64_t value = 1000 + 10 * view.prime_pass;
  for (;;) {
    if (auto failure = preparation_failure(view)) co_return std::unexpected(std::move(*failure));
    // A lost direction has nothing left to prime, and its loss must not fail the others, so this
    // is a success.
    if (given_up(view, direction.index)) co_return PhaseResult{};
    if (cancelled(view)) co_return std::unexpected(run_code_error(kStartCancelled));
    if (!view.control || !view.control->current_lease()) {
      co_return std::unexpected(run_code_error(kPreparationRevoked));
    }
    auto taken = view.owner->send_preparation(
        direction.slot, std::vector<std::int16_t>(kPrimeSamples, 0), kPrimeRate, value);
    if (taken && *taken) co_return PhaseResult{};
    // An accepted call that returns false is no error and is simply tried again after the poll
    // pause. A real error is retried too when status_tolerance is set.
    if (!taken && !view.status_tolerance) {
      if (view.native_failure) {
        co_return std::unexpected(view.native_failure(kPrimeOperation, taken.error()));
      }
      co_return std::unexpected(run_code_error(kPrimeOperation));
    }
    co_await async::sleep_for(kPreparationPoll);
  }
}

namespace {

// The ready wait over any channel whose items `relay` turns into relayed messages.
template <class Item, class Relay>
async::Task<PhaseResult> ready_loop(const PreparationView& view, async::chan::Receiver<Item>& rx,
                                    Relay relay) {
  // An absolute time, moved on after each message and each tick: the lease poll and the drain run
  // once kPreparationPoll has passed without a message.
  auto tick_at = std::chrono::steady_clock::now() + kPreparationPoll;
  for (;;) {
    auto got = co_await async::select(async::Order::random, async::recv(rx), async::at(tick_at));
    if (got.index() == 0) {
      auto& item = std::get<0>(got);
      if (!item) co_return std::unexpected(run_code_error(kControlChannelClosed));
      if (auto verdict = ready_verdict(relay(std::move(*item)))) co_return std::move(*verdict);
      tick_at = std::chrono::steady_clock::now() + kPreparationPoll;
      continue;
    }
    // Comes before the drain, so directions found lost here are skipped below, and the wait ends
    // when the poll reports a failure.
    if (view.poll_leases) {
      if (auto outcome = view.poll_leases()) co_return std::unexpected(std::move(*outcome));
    }
    for (const PreparationDirection& direction : view.directions) {
      if (given_up(view, direction.index)) continue;
      // Audio that arrives before the run is active is thrown away. The bound keeps a direction
      // that receives steadily from holding up the messages.
      for (int taken = 0; taken < kDrainBlocksPerTick; ++taken) {
        auto dropped = view.owner->drop_received(direction.slot);
        if (!dropped) {
          if (!view.status_tolerance) co_return std::unexpected(run_code_error(kPreparationMedia));
          break;
        }
        if (!*dropped) break;
      }
    }
    tick_at = std::chrono::steady_clock::now() + kPreparationPoll;
  }
}

}  // namespace

async::Task<PhaseResult> wait_ready(const PreparationView& view,
                                    async::chan::Receiver<RelayedMessage>& relayed) {
  return ready_loop(view, relayed, [](RelayedMessage message) { return message; });
}

async::Task<PhaseResult> wait_ready(const PreparationView& view, MeetingEventReceiver& events) {
  // Maps both halves of the event onto the relayed form, so that ready_verdict judges a channel
  // failure and a server message in one place.
  return ready_loop(view, events, [](MeetingEvent event) -> RelayedMessage {
    if (!event) return std::move(event.error());
    return std::move(*event);
  });
}

}  // namespace velsor::managed_run
