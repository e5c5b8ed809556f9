#pragma once
// A blocking connection to a PulseAudio (or pipewire-pulse) server: a private main loop turned
// only by the thread that owns the connection, inside its own calls. Every turn has a deadline,
// so a server that stalls (stopped, swapped out, deadlocked) makes the call fail with "audio
// server did not answer" instead of holding its caller until libpulse's own 30 s time-out of a
// request, or for good where no request is pending.
//
// All of it belongs to the owning thread; nothing here is safe to share.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <string>

#include "velsor/core/result.hpp"

namespace velsor::platform {

class PulseConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Time allowed for connecting to the server, and for each of its answers afterwards. A healthy
  // server answers in milliseconds.
  static constexpr std::chrono::milliseconds kAnswerTimeout{10'000};
  // How long one poll sleeps at most while a stop flag is watched: a signal that sets the flag
  // just before the poll begins is seen this much later.
  static constexpr std::chrono::milliseconds kStopCheckSlice{100};

  // stopped: the flag given to stop_on was set (a stop signal) before the turn was done.
  enum class Turned { done, timed_out, failed, lost, stopped };

  PulseConnection() = default;
  ~PulseConnection() { close(); }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Connects as `client_name` and turns the loop until the server is ready, refuses, or `bound`
  // passes. The error is the reason alone; callers say what they were doing.
  Result<void> open(const char* client_name, std::chrono::milliseconds bound = kAnswerTimeout);

  // Disconnects and frees the loop; the connection may be opened again afterwards.
  void close();

  // From now on every turn, the connecting one too, gives up as soon as `*stop` reads true, as
  // a stop signal sets it: a program ended by the person is not held by a server that does not
  // answer. Null: turns end only as they would. Kept across close and open.
  void stop_on(const std::atomic<bool>* stop) { stop_ = stop; }

  // Turns the loop until `done()` holds, `deadline` passes, the loop fails or the connection is
  // lost (checked after `done`, so a predicate that watches for the loss itself sees it first).
  template <class Done>
  Turned run_until(Done&& done, Clock::time_point deadline) {
    while (!done()) {
      if (context_ != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        return last_ = Turned::lost;
      }
      if (stop_ != nullptr && stop_->load(std::memory_order_acquire)) {
        return last_ = Turned::stopped;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (left <= 0) return last_ = Turned::timed_out;
      // The poll sleeps at most this long (in microseconds); a signal ends it early.
      const long long slice =
          stop_ != nullptr
              ? std::chrono::duration_cast<std::chrono::microseconds>(kStopCheckSlice).count()
              : INT_MAX;
      const auto bound = static_cast<int>(std::min<long long>(left, slice));
      if (pa_mainloop_prepare(loop_, bound) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0) {
        return last_ = Turned::failed;
      }
    }
    return last_ = Turned::done;
  }

  // Turns the loop until `op` has finished, then drops it (cancelled if it had not). An
  // operation that could not be started (null) counts as a lost connection.
  Turned await(pa_operation* op, std::chrono::milliseconds bound = kAnswerTimeout);
  // The same, with the failure as a text prefixed with `doing` ("list audio streams: …").
  Result<void> await(pa_operation* op, std::string_view doing);

  // Why the last turn stopped short: "audio server did not answer", "main loop failed",
  // "stopped by a signal", or the server's own reason.
  std::string failure_text() const;

  // Whether the last turn ran out of time: the server is there and does not answer.
  bool timed_out() const { return last_ == Turned::timed_out; }

  // Whether the server can still be talked to: connected, and it answered the last turn.
  bool answering() const {
    return context_ != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
           last_ != Turned::timed_out && last_ != Turned::failed;
  }

  pa_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  Turned last_ = Turned::done;
  const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace velsor::platform
