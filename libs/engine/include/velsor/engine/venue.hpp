#pragma once
// What a venue run (one input translated into many outputs) needs around its provider sessions:
// a gate that says from when the venue input counts as live, and two wrappers of an output's
// provider session, one that records when it last connected and one that stops it only once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velsor/core/clock.hpp"
#include "velsor/core/result.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::engine {

// Opens when the first output becomes ready, stays open while any output is ready, and
// remembers the instant it opened so that earlier audio and transcript items can be told apart.
// Shared by the venue run's output tasks and its transcript task: every function may be called
// from any thread; each takes the gate's mutex for a few instructions and never waits under it.
class VenueInputGate {
 public:
  using Instant = Clock::Monotonic::time_point;

  // A gate for `outputs` outputs, all not ready; zero outputs is refused with
  // "venue input gate requires an output".
  static Result<std::shared_ptr<VenueInputGate>> create(std::size_t outputs);

  // Marks the output ready and gives how many outputs are ready now. The first ready output
  // opens the gate at `at`; an open gate keeps its earlier opening instant. An index beyond the
  // gate's outputs changes nothing.
  std::size_t mark_output_ready(std::size_t index, Instant at);
  // Marks the output not ready; the gate closes when no output is left ready.
  void mark_output_unready(std::size_t index);
  // Whether the gate is open and `at` is not earlier than the instant it opened.
  bool is_open(Instant at) const;
  // Whether an output is ready now, whatever instant the gate opened at.
  bool any_ready() const;

  std::size_t output_count() const { return ready_.size(); }

  explicit VenueInputGate(std::size_t outputs) : ready_(outputs, false) {}

 private:
  mutable std::mutex mutex_;
  std::vector<bool> ready_;
  // Invariant: present exactly while at least one `ready_` flag is set.
  std::optional<Instant> opened_at_;
};

// The instant of an output session's last successful connect or reconnect, shared between the
// wrapper and the venue run. Any thread.
class ConnectedAt {
 public:
  using Instant = Clock::Monotonic::time_point;
  std::optional<Instant> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::optional<Instant> value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Instant> value_;
};

// Records when the wrapped session last connected: absent from the start of every connect or
// reconnect until it succeeds, so a failed attempt never leaves an older instant behind.
// Thread rules are those of TranslationProvider.
class VenueTimedProvider final : public providers::ForwardingProvider {
 public:
  VenueTimedProvider(std::unique_ptr<providers::TranslationProvider> inner,
                     std::shared_ptr<ConnectedAt> connected_at,
                     const Clock& clock = system_clock());

  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override;
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest request,
                                                providers::EventSender events) override;

  const std::shared_ptr<ConnectedAt>& connected_at() const { return connected_at_; }

 private:
  std::shared_ptr<ConnectedAt> connected_at_;
  const Clock& clock_;
};

// Forwards at most one stop request to the wrapped session per connect, however many callers
// ask at once; a new connect arms it again (a reconnect does not). Thread rules are those of
// TranslationProvider.
class VenueStopOnceProvider final : public providers::ForwardingProvider {
 public:
  explicit VenueStopOnceProvider(std::unique_ptr<providers::TranslationProvider> inner);

  async::Task<providers::SetupResult> connect(providers::SessionRequest request,
                                              providers::EventSender events) override;
  void request_stop() override;

 private:
  std::atomic<bool> stop_requested_{false};
};

}  // namespace velsor::engine
