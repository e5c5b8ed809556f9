/*
 * Forwards a meeting's provider calls to an inner session that may not exist yet. Connecting,
 * reconnecting and awaited sends go through the shared task object together with this provider's
 * state, while pushed audio and the two yes-or-no questions go straight to the inner session found
 * in that state. Until there is one, pushed audio is refused and both questions are answered with
 * true.
 */
#include "velsor/providers/managed_meeting_provider.hpp"

namespace velsor {

ManagedMeetingProvider::ManagedMeetingProvider(std::shared_ptr<ManagedMeetingTasks> tasks,
                                               std::shared_ptr<ManagedRunCounters> counters)
    : tasks_(std::move(tasks)),
      state_(std::make_shared<ManagedMeetingState>(std::move(counters))) {}

async::Task<SetupResult> ManagedMeetingProvider::connect(SessionRequest request,
                                                         EventSender events) {
  return tasks_->connect(state_, std::move(request), std::move(events));
}

async::Task<SetupResult> ManagedMeetingProvider::reconnect(SessionRequest request,
                                                           EventSender events) {
  return tasks_->reconnect(state_, std::move(request), std::move(events));
}

Result<void, EngineError> ManagedMeetingProvider::push_audio(AudioChunk chunk) {
  // Fetched once, so the test and the call concern the same session even if the state changes in
  // between.
  auto inner = state_->inner();
  if (!inner) {
    chunk.pcm.reset();
    return std::unexpected(EngineError::protocol(std::string(kTranslationNotStartedText)));
  }
  return inner->push_audio(std::move(chunk));
}

async::Task<Result<void, EngineError>> ManagedMeetingProvider::send_audio(AudioChunk chunk) {
  return tasks_->send_audio(state_, std::move(chunk));
}

bool ManagedMeetingProvider::restores_by_reconnecting() const {
  auto inner = state_->inner();
  return inner ? inner->restores_by_reconnecting() : true;
}

bool ManagedMeetingProvider::flush_input_on_connect() const {
  auto inner = state_->inner();
  return inner ? inner->flush_input_on_connect() : true;
}

void ManagedMeetingProvider::request_stop() {
  // The flag is up before the inner session hears of the stop, so a task that sees the inner
  // session stopped also sees the flag.
  state_->stop_.store(true, std::memory_order_release);
  if (auto inner = state_->inner()) inner->request_stop();
  // The exchange lets one caller through, so repeated stops lower the count once: with one active
  // session, two calls take it from 1 to 0 and not to -1. Without counters the flag is still set.
  if (!state_->released_.exchange(true, std::memory_order_acq_rel) && state_->counters_) {
    state_->counters_->active_meeting_sessions.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace velsor
