#include "velsor/managed-run/input_queue.hpp"

#include "velsor/account/run_errors.hpp"
#include "velsor/async/select.hpp"
#include "velsor/core/log.hpp"
#include "velsor/managed-run/run_codes.hpp"

// g++ 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in long coroutines and warns falsely; the frame is allocated and freed by Asio's own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velsor::managed_run {
namespace {

using Failure = std::unexpected<providers::EngineError>;

Failure code(std::string_view run_code) {
  return Failure(run_code_error(run_code));
}

Failure unavailable(std::uint32_t direction) {
  return Failure(direction_unavailable_error(direction == kSpeak));
}

// The recorded reason why input stopped being accepted.
Failure input_failure(const RtcMeeting& meeting) {
  return Failure(meeting.input_failure->get_or("RTC_INPUT_CLOSED"));
}

// Records back-pressure as the reason unless another came first; the recorded reason then.
// `recorded` says whether this call recorded it.
Failure backpressure(const RtcMeeting& meeting, bool* recorded = nullptr) {
  const bool set = meeting.input_failure->set(run_code_error("RTC_INPUT_BACKPRESSURE"));
  if (recorded) *recorded = set;
  return input_failure(meeting);
}

std::int64_t elapsed_ms(const Clock& clock, Clock::Monotonic::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count();
}

// Ready while the queue has room or is closed; takes nothing.
class RoomArm {
 public:
  using Output = bool;
  explicit RoomArm(InputQueueSender& queue) : queue_(&queue) {}
  std::optional<bool> poll() {
    if (queue_->is_closed() || queue_->len() < queue_->capacity()) return true;
    return std::nullopt;
  }
  async::Task<void> ready() { return queue_->ready(); }
  auto ready_op(const async::Executor&) { return queue_->ready_op(); }

 private:
  InputQueueSender* queue_;
};

}  // namespace

std::pair<InputQueueSender, InputQueueReceiver> make_input_queue(std::size_t directions) {
  return async::chan::bounded<RtcInputEntry>(kInputBlocksPerDirection *
                                             std::max<std::size_t>(directions, 1));
}

void publish_input_queue(RtcMeeting& meeting, InputQueueSender sender) {
  auto slot = meeting.input_queue.lock();
  *slot = std::move(sender);
}

Result<std::optional<PreparedInput>, providers::EngineError> prepare_input(
    RtcMeeting& meeting, std::uint32_t direction, const providers::AudioChunk& chunk) {
  if (meeting.direction_unavailable(direction)) return unavailable(direction);
  if (meeting.run_stop->load(std::memory_order_acquire)) return input_failure(meeting);
  const std::size_t bytes = chunk.pcm ? chunk.pcm->size() : 0;
  if (chunk.sample_rate != kInputRate || chunk.channels != 1 || bytes != kInputBlockBytes) {
    log::err("VELSOR_RTC_INPUT_FORMAT rate={} channels={} bytes={}",
             chunk.sample_rate,
             chunk.channels,
             bytes);
    return code("RTC_INPUT_FORMAT");
  }
  {
    auto list = meeting.connections->lock();
    if (list.was_poisoned()) return code("RTC_STATE");
    if (!list->control) return code("RTC_NOT_READY");
    auto cell = list->control->lease_cell();
    if (!cell || !*cell) return code("RTC_NOT_READY");
    const auto now = meeting.clock->now();
    auto ticket = lease::ClientLease::acquire(*cell, now);
    if (!ticket && (*cell)->lapsed(now)) return std::nullopt;
    if (!ticket) return code("RTC_INPUT_REVOKED");
    auto queue = meeting.input_queue.lock();
    if (queue.was_poisoned()) return code("RTC_STATE");
    if (!*queue) return code("RTC_NOT_READY");
    return PreparedInput{**queue, std::move(*ticket)};
  }
}

Result<bool, providers::EngineError> check_input_open(RtcMeeting& meeting, std::uint32_t direction,
                                                      const rtc::LeaseView& lease) {
  if (meeting.run_stop->load(std::memory_order_acquire)) return input_failure(meeting);
  if (meeting.direction_unavailable(direction)) return unavailable(direction);
  if (auto same = meeting.account.ensure_same_account(meeting.scope); !same) {
    return Failure(account::account_run_error(same.error()));
  }
  const auto now = meeting.clock->now();
  if (!lease::ClientLease::is_current(lease, now)) {
    if (lease.cell && lease.cell->lapsed(now)) return false;
    return code("RTC_INPUT_REVOKED");
  }
  return true;
}

Result<void, providers::EngineError> push_input(RtcMeeting& meeting, std::uint32_t direction,
                                                const providers::AudioChunk& chunk) {
  auto prepared = prepare_input(meeting, direction, chunk);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (!*prepared) return {};
  switch ((*prepared)->sender.try_send(RtcInputEntry{chunk.pcm, direction, (*prepared)->lease})) {
    case chan::SendStatus::sent:
      return {};
    case chan::SendStatus::closed:
      return input_failure(meeting);
    case chan::SendStatus::full:
      break;
  }
  return backpressure(meeting);
}

async::Task<Result<void, providers::EngineError>> send_input(std::shared_ptr<RtcMeeting> meeting,
                                                             std::uint32_t direction,
                                                             providers::AudioChunk chunk) {
  RtcMeeting& m = *meeting;
  auto prepared = prepare_input(m, direction, chunk);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  if (!*prepared) co_return Result<void, providers::EngineError>{};
  InputQueueSender& queue = (*prepared)->sender;
  const rtc::LeaseView& lease = (*prepared)->lease;
  // The run is open (a block is queued), refuses it, or drops it under a lease that ran out.
  const auto unqueued = [&]() -> std::optional<Result<void, providers::EngineError>> {
    auto open = check_input_open(m, direction, lease);
    if (!open) return std::unexpected(std::move(open.error()));
    if (!*open) return Result<void, providers::EngineError>{};
    return std::nullopt;
  };
  if (auto done = unqueued()) co_return std::move(*done);

  // Checks the run once more and puts the entry on the queue; full when a place is not free.
  auto offer = [&]() -> std::optional<Result<void, providers::EngineError>> {
    if (auto done = unqueued()) return done;
    switch (queue.try_send(RtcInputEntry{chunk.pcm, direction, lease})) {
      case chan::SendStatus::sent:
        return Result<void, providers::EngineError>{};
      case chan::SendStatus::closed:
        return input_failure(m);
      case chan::SendStatus::full:
        break;
    }
    return std::nullopt;
  };
  if (auto done = offer()) co_return std::move(*done);

  // Back-pressure: only the first wait of a run is logged.
  const bool logs = !m.waiting_logged.exchange(true, std::memory_order_acq_rel);
  if (logs) {
    log::err("VELSOR_RTC_INPUT_QUEUE state=waiting unix_ms={} capacity_blocks={}",
             unix_ms(*m.clock),
             queue.capacity());
  }
  const auto started = m.clock->now();
  const auto deadline = started + kInputWaitLimit;
  for (;;) {
    if (auto done = unqueued()) co_return std::move(*done);
    if (m.clock->now() >= deadline) {
      bool recorded = false;
      auto failure = backpressure(m, &recorded);
      if (recorded && logs) {
        log::err("VELSOR_RTC_INPUT_QUEUE state=timeout unix_ms={} waited_ms={}",
                 unix_ms(*m.clock),
                 elapsed_ms(*m.clock, started));
      }
      co_return failure;
    }
    auto woke = async::select(async::Order::biased, RoomArm(queue), async::after(kInputRecheck));
    auto round = co_await std::move(woke);
    // The deadline goes before a place that came free at the same moment.
    if (round.index() == 1 || m.clock->now() >= deadline) continue;
    if (auto done = offer()) {
      if (*done && logs) {
        log::err("VELSOR_RTC_INPUT_QUEUE state=resumed unix_ms={} waited_ms={}",
                 unix_ms(*m.clock),
                 elapsed_ms(*m.clock, started));
      }
      co_return std::move(*done);
    }
  }
}

}  // namespace velsor::managed_run
