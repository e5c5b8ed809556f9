#pragma once
// Named threads and the readiness handshake every worker uses.
//
// spawn_named starts a thread under its full "velsor-…" name: the name stays whole in our own
// registry (logs and tests read it there) while the OS gets it cut to its 15-byte limit. Any
// exception escaping the body is caught and logged, so a failure ends only that thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "velsor/core/oneshot.hpp"
#include "velsor/core/result.hpp"

namespace velsor {

// Why the system would not start a thread: its error number (EAGAIN when the threads or processes
// the user may have are used up, ENOMEM when memory is) and its own words, which are English and
// go to the log only; what a person reads is made from the number (texts::thread_refused_notice).
struct ThreadRefusal {
  int os_error = 0;
  std::string system_text;
  bool operator==(const ThreadRefusal&) const = default;
};

class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  // Dropping a handle detaches the thread; it runs on.
  ~JoinHandle();

  // A handle is used by the thread that holds it.
  // Waits for the thread. The error is the text of the exception that ended it. Joining from the
  // thread itself does not wait (it would never return): the thread is detached instead.
  Result<void> join();
  // Waits at most `limit` for the thread to end, then joins it as join() does. Nothing (and the
  // handle still holds the thread) when it runs on after the limit: for a thread that may be
  // stuck in a call that cannot be interrupted, which its owner then lets go.
  std::optional<Result<void>> join_for(std::chrono::milliseconds limit);
  bool joinable() const { return thread_.joinable(); }
  bool is_finished() const;
  const std::string& name() const;
  std::thread::id id() const { return thread_.get_id(); }

 private:
  friend Result<JoinHandle, ThreadRefusal> spawn_named(std::string name,
                                                       std::move_only_function<void()> body);
  struct Shared;
  std::thread thread_;
  std::shared_ptr<Shared> shared_;
};

// Any thread. Starts `body` on a new thread named `name`. The name is in live_thread_names() from
// the moment this returns until the thread's last act. The error is the system's refusal when the
// thread could not be started.
Result<JoinHandle, ThreadRefusal> spawn_named(std::string name,
                                              std::move_only_function<void()> body);

// Any thread. The full name of the calling thread, or "" for a thread not started by spawn_named.
std::string current_thread_name();

// Any thread. Full names of the spawn_named threads alive now.
std::vector<std::string> live_thread_names();

// The form the OS gets: at most 15 bytes, cut on a UTF-8 boundary.
std::string os_thread_name(std::string_view full_name);

// The worker's half of the readiness handshake: report the first state once. Used by the worker
// thread only.
template <class State>
class Ready {
 public:
  explicit Ready(oneshot::Sender<State> sender) : sender_(std::move(sender)) {}
  // Pinned to the worker's frame: it goes unreported only when the body has ended.
  Ready(const Ready&) = delete;
  Ready& operator=(const Ready&) = delete;
  // False when the spawner is gone. Later calls do nothing.
  bool report(State state) {
    if (!sender_) return false;
    auto sender = std::move(*sender_);
    sender_.reset();
    return sender.send(std::move(state));
  }
  bool reported() const { return !sender_.has_value(); }

 private:
  std::optional<oneshot::Sender<State>> sender_;
};

// How long a spawner waits for a worker's first state. Opening a device normally takes well
// under a second; a worker stuck longer than this (a hung audio server) must not keep the
// program from ever showing its window.
inline constexpr std::chrono::seconds kReadyLimit{15};

struct ReadinessTexts {
  // The error when the worker ends before reporting, e.g. "output monitor exited during
  // initialization".
  std::string exited;
  // Prefix of the error when the thread cannot be started: "{prefix}: {reason}".
  std::string spawn_failed_prefix;
  // The error when the worker has not reported within the limit, e.g. "output monitor did not
  // start within 15 s".
  std::string not_ready;
};

// Starts a worker and blocks until it reports its first state, for at most `limit`. `body`
// receives a Ready<State>; if it returns (or throws) before reporting, the spawn fails with
// texts.exited once the thread has ended. A worker still silent at the limit is left to end on
// its own (its report then returns false: nobody waits) and the spawn fails with
// texts.not_ready.
template <class State, class Body>
Result<std::pair<JoinHandle, State>> spawn_ready(std::string name, const ReadinessTexts& texts,
                                                 Body body,
                                                 std::chrono::milliseconds limit = kReadyLimit) {
  auto [tx, rx] = oneshot::channel<State>();
  auto shared_tx = std::make_shared<oneshot::Sender<State>>(std::move(tx));
  auto handle = spawn_named(std::move(name), [shared_tx, body = std::move(body)]() mutable {
    Ready<State> ready(std::move(*shared_tx));
    shared_tx.reset();
    body(ready);
  });
  if (!handle) return fail(texts.spawn_failed_prefix + ": " + handle.error().system_text);
  shared_tx.reset();  // the worker owns the only sender now
  auto state = rx.recv_timeout(limit);
  if (!state) {
    // Dropping the receiver on return tells a late worker that nobody waits; dropping the
    // handle detaches it.
    if (state.error() == chan::RecvError::timeout) return fail(texts.not_ready);
    // The worker has ended (or is ending) without reporting: wait for it, so that nothing it
    // still does (its failure line) outlives this call.
    (void)handle->join();
    return fail(texts.exited);
  }
  return std::pair<JoinHandle, State>(std::move(*handle), std::move(*state));
}

}  // namespace velsor
