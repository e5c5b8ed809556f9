#include "velsor/engine/venue.hpp"

#include <algorithm>

namespace velsor::engine {

Result<std::shared_ptr<VenueInputGate>> VenueInputGate::create(std::size_t outputs) {
  if (outputs == 0) return fail("venue input gate requires an output");
  return std::make_shared<VenueInputGate>(outputs);
}

std::size_t VenueInputGate::mark_output_ready(std::size_t index, Instant at) {
  std::lock_guard lock(mutex_);
  if (index < ready_.size()) ready_[index] = true;
  const auto count = static_cast<std::size_t>(std::count(ready_.begin(), ready_.end(), true));
  if (count != 0 && !opened_at_) opened_at_ = at;
  return count;
}

void VenueInputGate::mark_output_unready(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < ready_.size()) ready_[index] = false;
  if (std::none_of(ready_.begin(), ready_.end(), [](bool ready) { return ready; })) {
    opened_at_.reset();
  }
}

bool VenueInputGate::is_open(Instant at) const {
  std::lock_guard lock(mutex_);
  return opened_at_ && at >= *opened_at_;
}

VenueTimedProvider::VenueTimedProvider(std::unique_ptr<TranslationProvider> inner,
                                       std::shared_ptr<ConnectedAt> connected_at,
                                       const Clock& clock)
    : inner_(std::move(inner)), connected_at_(std::move(connected_at)), clock_(clock) {}

async::Task<SetupResult> VenueTimedProvider::connect(SessionRequest request, EventSender events) {
  connected_at_->set(std::nullopt);
  auto result = co_await inner_->connect(std::move(request), std::move(events));
  if (result) connected_at_->set(clock_.now());
  co_return result;
}

async::Task<SetupResult> VenueTimedProvider::reconnect(SessionRequest request, EventSender events) {
  connected_at_->set(std::nullopt);
  auto result = co_await inner_->reconnect(std::move(request), std::move(events));
  if (result) connected_at_->set(clock_.now());
  co_return result;
}

Result<void, EngineError> VenueTimedProvider::push_audio(AudioChunk chunk) {
  return inner_->push_audio(std::move(chunk));
}

async::Task<Result<void, EngineError>> VenueTimedProvider::send_audio(AudioChunk chunk) {
  return inner_->send_audio(std::move(chunk));
}

bool VenueTimedProvider::flush_input_on_connect() const {
  return inner_->flush_input_on_connect();
}

void VenueTimedProvider::request_stop() {
  inner_->request_stop();
}

VenueStopOnceProvider::VenueStopOnceProvider(std::unique_ptr<TranslationProvider> inner)
    : inner_(std::move(inner)) {}

async::Task<SetupResult> VenueStopOnceProvider::connect(SessionRequest request,
                                                        EventSender events) {
  stop_requested_.store(false);
  return inner_->connect(std::move(request), std::move(events));
}

async::Task<SetupResult> VenueStopOnceProvider::reconnect(SessionRequest request,
                                                          EventSender events) {
  return inner_->reconnect(std::move(request), std::move(events));
}

Result<void, EngineError> VenueStopOnceProvider::push_audio(AudioChunk chunk) {
  return inner_->push_audio(std::move(chunk));
}

async::Task<Result<void, EngineError>> VenueStopOnceProvider::send_audio(AudioChunk chunk) {
  return inner_->send_audio(std::move(chunk));
}

bool VenueStopOnceProvider::flush_input_on_connect() const {
  return inner_->flush_input_on_connect();
}

void VenueStopOnceProvider::request_stop() {
  if (!stop_requested_.exchange(true)) inner_->request_stop();
}

}  // namespace velsor::engine
