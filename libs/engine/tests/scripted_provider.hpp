#pragma once
// An in-process provider whose connects, reconnects and sends the test scripts, and whose event
// channel the test writes into. Used from one test's event loop.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "velsor/async/oneshot.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor {
inline void PrintTo(const providers::EngineError& error, std::ostream* os) {
  *os << (error.is_network()    ? "Network("
          : error.is_protocol() ? "Protocol("
                                : "EngineError(")
      << error.to_string() << ")";
}
}  // namespace velsor

namespace velsor::engine::test {

inline providers::SessionInputFormat format_16k_100ms(bool silence_fill = false) {
  return {std::chrono::milliseconds(100), 16000, 16000, silence_fill};
}

// What the provider saw; shared with the test, which outlives the provider's own object.
struct ProviderLog {
  std::mutex mutex;
  int connects = 0;
  int reconnects = 0;
  int stop_requests = 0;
  std::vector<providers::AudioChunk> sent;
  // How many of the sent chunks came through send_audio rather than push_audio.
  int send_calls = 0;
  std::optional<providers::EventSender> events;  // the sender of the latest connect or reconnect

  std::size_t sent_count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
  int connect_count() {
    std::lock_guard lock(mutex);
    return connects;
  }
  // Sends an event as the provider session's reader would; false when the loop's channel is
  // gone or full.
  bool emit(providers::ProviderEvent event) {
    std::lock_guard lock(mutex);
    return events && events->try_send(std::move(event)) == async::chan::SendStatus::sent;
  }
  // The provider session's reader goes away.
  void drop_events() {
    std::lock_guard lock(mutex);
    events.reset();
  }
};

// How one connect or reconnect answers: at once, or once `release` is set.
struct SetupScript {
  providers::SetupResult result;
  std::shared_ptr<async::watch::Sender<bool>> release;  // null: answer at once
  // Called when the set-up is asked for (before it answers).
  std::function<void()> on_call;
};

class ScriptedProvider : public providers::TranslationProvider {
 public:
  explicit ScriptedProvider(std::shared_ptr<ProviderLog> log) : log_(std::move(log)) {}

  std::deque<SetupScript> connects;
  std::deque<SetupScript> reconnects;
  // How a reconnect answers once `reconnects` is used up (none: it succeeds).
  std::optional<providers::SetupResult> later_reconnects;
  // When set, every send waits until it is set to true.
  std::shared_ptr<async::watch::Sender<bool>> hold_sends;
  // What sends_at_once answers.
  bool at_once = false;
  // When set, what push_audio answers is this session input's answer (the chunk is logged
  // either way).
  std::shared_ptr<providers::ProviderAudioInput> input;

  async::Task<providers::SetupResult> connect(providers::SessionRequest,
                                              providers::EventSender events) override {
    {
      std::lock_guard lock(log_->mutex);
      ++log_->connects;
    }
    co_return co_await answer(connects, std::move(events));
  }
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest,
                                                providers::EventSender events) override {
    {
      std::lock_guard lock(log_->mutex);
      ++log_->reconnects;
    }
    // A reconnection is a new session with an input of its own: the old one's answers end.
    input.reset();
    if (reconnects.empty() && later_reconnects) co_return *later_reconnects;
    co_return co_await answer(reconnects, std::move(events));
  }
  Result<void, providers::EngineError> push_audio(providers::AudioChunk chunk) override {
    std::lock_guard lock(log_->mutex);
    if (input) {
      auto pushed = input->push(chunk.pcm);
      log_->sent.push_back(std::move(chunk));
      return pushed;
    }
    log_->sent.push_back(std::move(chunk));
    return {};
  }
  bool sends_at_once() const override { return at_once; }
  async::Task<Result<void, providers::EngineError>> send_audio(
      providers::AudioChunk chunk) override {
    {
      std::lock_guard lock(log_->mutex);
      ++log_->send_calls;
    }
    if (hold_sends) {
      auto reader = hold_sends->subscribe();
      while (!reader.borrow_and_update()) {
        if (!co_await reader.changed()) break;
      }
    }
    co_return push_audio(std::move(chunk));
  }
  void request_stop() override {
    std::lock_guard lock(log_->mutex);
    ++log_->stop_requests;
  }

 private:
  async::Task<providers::SetupResult> answer(std::deque<SetupScript>& scripts,
                                             providers::EventSender events) {
    SetupScript script{format_16k_100ms(), nullptr, {}};
    if (!scripts.empty()) {
      script = std::move(scripts.front());
      scripts.pop_front();
    }
    if (script.on_call) script.on_call();
    if (script.release) {
      auto reader = script.release->subscribe();
      while (!reader.borrow_and_update()) {
        if (!co_await reader.changed()) break;
      }
    }
    if (script.result) {
      std::lock_guard lock(log_->mutex);
      log_->events.emplace(std::move(events));
    }
    co_return script.result;
  }

  std::shared_ptr<ProviderLog> log_;
};

}  // namespace velsor::engine::test
