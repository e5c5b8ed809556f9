/*
 * Coordinates a venue's outputs: a gate opens for input while at least one output is ready, and
 * two provider wrappers record connection times and pass on a single stop per connect. The gate's
 * flags and opening time are shared under one mutex.
 */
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
  // The first ready output fixes the opening time: outputs ready at 5 and then 9 leave it at 5. An
  // index out of range changes no flag, but the count is still returned.
  if (count != 0 && !opened_at_) opened_at_ = at;
  return count;
}

void VenueInputGate::mark_output_unready(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < ready_.size()) ready_[index] = false;
  // The gate closes only with its last ready output; the next one to become ready sets a new
  // opening time.
  if (std::none_of(ready_.begin(), ready_.end(), [](bool ready) { return ready; })) {
    opened_at_.reset();
  }
}

bool VenueInputGate::is_open(Instant at) const {
  std::lock_guard lock(mutex_);
  // Compares the given instant, so one from before the opening is refused even when the gate is
  // open now.
  return opened_at_ && at >= *opened_at_;
}

bool VenueInputGate::any_ready() const {
  std::lock_guard lock(mutex_);
  return opened_at_.has_value();
}

VenueTimedProvider::VenueTimedProvider(std::unique_ptr<providers::TranslationProvider> inner,
                                       std::shared_ptr<ConnectedAt> connected_at,
                                       const Clock& clock)
    : providers::ForwardingProvider(std::move(inner)),
      connected_at_(std::move(connected_at)),
      clock_(clock) {}

// The inner call is made on a line of its own before it is awaited: g++ 12 can destroy the
// by-value arguments of a call inside a co_await expression twice.
async::Task<providers::SetupResult> VenueTimedProvider::connect(providers::SessionRequest request,
                                                                providers::EventSender events) {
  // Cleared before the attempt, so no earlier time shows while it runs or after it fails.
  connected_at_->set(std::nullopt);
  auto connecting = inner().connect(std::move(request), std::move(events));
  auto result = co_await std::move(connecting);
  if (result) connected_at_->set(clock_.now());
  co_return result;
}

async::Task<providers::SetupResult> VenueTimedProvider::reconnect(providers::SessionRequest request,
                                                                  providers::EventSender events) {
  connected_at_->set(std::nullopt);
  auto reconnecting = inner().reconnect(std::move(request), std::move(events));
  auto result = co_await std::move(reconnecting);
  if (result) connected_at_->set(clock_.now());
  co_return result;
}

VenueStopOnceProvider::VenueStopOnceProvider(std::unique_ptr<providers::TranslationProvider> inner)
    : providers::ForwardingProvider(std::move(inner)) {}

async::Task<providers::SetupResult> VenueStopOnceProvider::connect(
    providers::SessionRequest request, providers::EventSender events) {
  // Rearms the stop for the new connection, before the inner connect is called.
  stop_requested_.store(false);
  return inner().connect(std::move(request), std::move(events));
}

void VenueStopOnceProvider::request_stop() {
  // The atomic exchange lets one of several concurrent callers through; the others see true and do
  // nothing.
  if (!stop_requested_.exchange(true)) inner().request_stop();
}

}  // namespace velsor::engine
