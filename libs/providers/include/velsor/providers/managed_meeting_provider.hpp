#pragma once
// The provider session of a managed meeting run: the engine drives one direction of the run
// through the same interface as a provider of its own, and the adapter hands the long operations
// to the managed-run code, which runs the managed meeting channel and, once connected, puts the
// inner session in place.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "velsor/providers/provider_session.hpp"

namespace velsor {

// What push_audio answers while the managed run has no inner session yet.
inline constexpr std::string_view kTranslationNotStartedText = "翻译尚未启动";

// The counters a managed run's parts share. The meeting adapters decrease the number of active
// meeting sessions, each exactly once.
struct ManagedRunCounters {
  std::atomic<std::int64_t> active_meeting_sessions{0};
};

// What one adapter and the tasks it starts share. Any thread.
class ManagedMeetingState {
 public:
  explicit ManagedMeetingState(std::shared_ptr<ManagedRunCounters> counters)
      : counters_(std::move(counters)) {}

  // The inner session, once the managed run is connected; null before.
  std::shared_ptr<TranslationProvider> inner() const {
    std::lock_guard lock(lock_);
    return inner_;
  }
  // The managed-run code puts the connected session here (or takes it away with null).
  void set_inner(std::shared_ptr<TranslationProvider> inner) {
    std::lock_guard lock(lock_);
    inner_ = std::move(inner);
  }
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }

 private:
  friend class ManagedMeetingProvider;
  mutable std::mutex lock_;
  std::shared_ptr<TranslationProvider> inner_;
  std::atomic<bool> stop_{false};
  // Set once, by the first stop request: the active-session count goes down exactly once.
  std::atomic<bool> released_{false};
  std::shared_ptr<ManagedRunCounters> counters_;
};

// The bodies of a managed meeting run's long operations; the managed-run code provides them,
// with the run's parameters captured when the run was prepared. Each gets the adapter's shared
// state, so a task may outlive the adapter that started it.
class ManagedMeetingTasks {
 public:
  virtual ~ManagedMeetingTasks() = default;
  virtual async::Task<SetupResult> connect(std::shared_ptr<ManagedMeetingState> state,
                                           SessionRequest request, EventSender events) = 0;
  virtual async::Task<SetupResult> reconnect(std::shared_ptr<ManagedMeetingState> state,
                                             SessionRequest request, EventSender events) = 0;
  virtual async::Task<Result<void, EngineError>> send_audio(
      std::shared_ptr<ManagedMeetingState> state, AudioChunk chunk) = 0;
};

class ManagedMeetingProvider final : public TranslationProvider {
 public:
  // Any thread.
  ManagedMeetingProvider(std::shared_ptr<ManagedMeetingTasks> tasks,
                         std::shared_ptr<ManagedRunCounters> counters);

  // Engine session task. The returned task runs the managed-run code's body.
  async::Task<SetupResult> connect(SessionRequest request, EventSender events) override;
  async::Task<SetupResult> reconnect(SessionRequest request, EventSender events) override;
  // Any thread. Without an inner session the chunk is dropped at once and the answer is
  // Protocol "翻译尚未启动".
  Result<void, EngineError> push_audio(AudioChunk chunk) override;
  // Any thread.
  async::Task<Result<void, EngineError>> send_audio(AudioChunk chunk) override;
  // Any thread. The inner session's answer; true while there is none.
  bool flush_input_on_connect() const override;
  // Any thread. The inner session's answer; true while there is none.
  bool restores_by_reconnecting() const override;
  // Any thread. Raises the stop flag, tells the inner session, and the first time only lowers
  // the run's count of active meeting sessions.
  void request_stop() override;

  // Any thread.
  const std::shared_ptr<ManagedMeetingState>& state() const { return state_; }

 private:
  std::shared_ptr<ManagedMeetingTasks> tasks_;
  std::shared_ptr<ManagedMeetingState> state_;
};

}  // namespace velsor
