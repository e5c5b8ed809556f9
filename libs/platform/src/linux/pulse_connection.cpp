/*
 * Opens, waits on and tears down a PulseAudio connection by turning its main loop from the calling
 * thread. Both waits go through run_until, which leaves its outcome in last_; failure_text turns
 * that into words, so it must be read before close resets it.
 */
#include "linux/pulse_connection.hpp"

namespace velsor::platform {

Result<void> PulseConnection::open(const char* client_name, std::chrono::milliseconds bound) {
  close();
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return fail("no main loop");
  context_ = pa_context_new(pa_mainloop_get_api(loop_), client_name);
  if (context_ == nullptr) return fail("no context");
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(pa_strerror(pa_context_errno(context_)));
  }
  // Failed and terminated states count as settled too, so a refusal ends the wait at once; the
  // state is therefore checked again afterwards.
  const auto settled = [this] {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (run_until(settled, Clock::now() + bound) == Turned::done &&
      pa_context_get_state(context_) == PA_CONTEXT_READY) {
    return {};
  }
  if (last_ == Turned::done) last_ = Turned::lost;  // refused: the server's reason
  return fail(failure_text());
}

void PulseConnection::close() {
  // The context goes first because it runs on the loop's API; its callbacks are cleared beforehand
  // since disconnecting changes the state and would call them.
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (loop_ != nullptr) {
    pa_mainloop_free(loop_);
    loop_ = nullptr;
  }
  last_ = Turned::done;
}

PulseConnection::Turned PulseConnection::await(pa_operation* op, std::chrono::milliseconds bound) {
  if (op == nullptr) return last_ = Turned::lost;
  const Turned turned = run_until(
      [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, Clock::now() + bound);
  // Cancelling keeps a late answer from reaching a callback whose user data the caller may have
  // dropped.
  if (turned != Turned::done) pa_operation_cancel(op);
  pa_operation_unref(op);
  return turned;
}

Result<void> PulseConnection::await(pa_operation* op, std::string_view doing) {
  if (await(op) == Turned::done) return {};
  return fail(std::string(doing) + ": " + failure_text());
}

std::string PulseConnection::failure_text() const {
  if (last_ == Turned::timed_out) return "audio server did not answer";
  if (last_ == Turned::failed) return "main loop failed";
  if (last_ == Turned::stopped) return "stopped by a signal";
  // Reached for lost, and for done.
  return context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "no connection";
}

}  // namespace velsor::platform
