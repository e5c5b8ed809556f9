// Device watch on a PulseAudio (or pipewire-pulse) server: a subscription to sink, source and
// server events on a private threaded main loop.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "linux/pulse_connection.hpp"
#include "velsor/platform/device_watch.hpp"

namespace velsor::platform {
namespace {

class PulseDeviceWatch final : public DeviceWatch {
 public:
  explicit PulseDeviceWatch(std::function<void()> on_change) : on_change_(std::move(on_change)) {}

  ~PulseDeviceWatch() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);  // joins the loop thread: no callback runs after this
    if (context_ != nullptr) {
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  // Returns once the server has taken the subscription and answered the first look at the
  // defaults and the devices, so that a change it makes after this is told; or says why it
  // could not. The calling thread waits, never the watch's own: its callbacks only signal.
  Result<void> start() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return fail("device watch: no main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Velsor device watch");
    if (context_ == nullptr) return fail("device watch: no context");
    pa_context_set_state_callback(context_, &PulseDeviceWatch::on_state, this);
    pa_context_set_subscribe_callback(context_, &PulseDeviceWatch::on_event, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(std::string("device watch: ") + pa_strerror(pa_context_errno(context_)));
    }
    pa_threaded_mainloop_lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_unlock(loop_);
      return fail("device watch: main loop did not start");
    }
    // A timer ends the waits on a server that does not answer (a stopped one would hold them
    // for good); every callback signals, and each wait looks at what it waits for again.
    const auto bound_usec = static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(PulseConnection::kAnswerTimeout)
            .count());
    pa_time_event* timer =
        pa_context_rttime_new(context_, pa_rtclock_now() + bound_usec, &on_timeout, this);
    auto started = subscribe_and_look();
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    ready_ = started.has_value();
    pa_threaded_mainloop_unlock(loop_);
    return started;
  }

  bool connected() const override { return connected_.load(std::memory_order_acquire); }

 private:
  // Waits, under the main loop's lock, until `done` holds; the failure when the connection
  // fails or the server does not answer first.
  template <class Done>
  Result<void> wait_until(Done done) {
    for (;;) {
      if (done()) return {};
      const pa_context_state_t state = pa_context_get_state(context_);
      if (!PA_CONTEXT_IS_GOOD(state) || timed_out_) {
        return fail("device watch: " + std::string(timed_out_
                                                       ? "audio server did not answer"
                                                       : pa_strerror(pa_context_errno(context_))));
      }
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // Under the main loop's lock: connects, subscribes and takes the first answers.
  Result<void> subscribe_and_look() {
    auto connected =
        wait_until([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
    if (!connected) return connected;
    pa_operation* op = pa_context_subscribe(
        context_,
        static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
        &PulseDeviceWatch::on_subscribed,
        this);
    if (op == nullptr) return fail("device watch: subscription refused");
    pa_operation_unref(op);
    // The names and the defaults as they are now, the ones a later change is told by.
    looks_pending_ = 3;
    forget(pa_context_get_server_info(context_, &PulseDeviceWatch::on_server_info, this));
    forget(pa_context_get_sink_info_list(context_, &PulseDeviceWatch::on_sink_info, this));
    forget(pa_context_get_source_info_list(context_, &PulseDeviceWatch::on_source_info, this));
    auto answered = wait_until([this] { return subscribed_.has_value() && looks_pending_ == 0; });
    if (!answered) return answered;
    if (!*subscribed_) return fail("device watch: subscription refused");
    return {};
  }

  static void on_subscribed(pa_context*, int success, void* user) {
    auto* self = static_cast<PulseDeviceWatch*>(user);
    self->subscribed_ = success != 0;
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  // One of the first looks has its answer (start waits for all three). Loop thread.
  void looked() {
    if (looks_pending_ == 0) return;
    --looks_pending_;
    pa_threaded_mainloop_signal(loop_, 0);
  }

  static void on_state(pa_context* context, void* user) {
    auto* self = static_cast<PulseDeviceWatch*>(user);
    const pa_context_state_t state = pa_context_get_state(context);
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(state)) {
      // The server is gone: no more events will come, so the owner checks by itself.
      self->connected_.store(false, std::memory_order_release);
      self->on_change_();
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    auto* self = static_cast<PulseDeviceWatch*>(user);
    self->timed_out_ = true;
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  // The server tells a change of a device's volume, mute, state or properties alike: each
  // change costs one look at that device, and only a new description (a device renamed, its id
  // kept) counts as a change of the device set. A default device chosen in a sound panel is told
  // as a change of the server alone, with no device event: it costs one look at the server, and
  // counts when the default sink or source is another one than before.
  static void on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                       void* user) {
    auto* self = static_cast<PulseDeviceWatch*>(user);
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      forget(pa_context_get_server_info(context, &on_server_info, user));
      return;
    }
    const bool sink = facility == PA_SUBSCRIPTION_EVENT_SINK;
    if (!sink && facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->descriptions_.erase(key_of(sink, index));
      self->on_change_();
      return;
    }
    if (kind == PA_SUBSCRIPTION_EVENT_NEW) self->on_change_();
    forget(sink ? pa_context_get_sink_info_by_index(context, index, &on_sink_info, user)
                : pa_context_get_source_info_by_index(context, index, &on_source_info, user));
  }

  static void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<PulseDeviceWatch*>(user);
    if (eol == 0 && info != nullptr) self->described(true, info->index, info->description);
    if (eol != 0 && !self->ready_) self->looked();
  }

  static void on_source_info(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* self = static_cast<PulseDeviceWatch*>(user);
    if (eol == 0 && info != nullptr) self->described(false, info->index, info->description);
    if (eol != 0 && !self->ready_) self->looked();
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* user) {
    auto* self = static_cast<PulseDeviceWatch*>(user);
    if (info != nullptr) self->defaults_are(*info);
    if (!self->ready_) self->looked();
  }

  // The default sink and source as the server gives them now: the first answer sets them, a
  // later one that names others was a change of default. Loop thread.
  void defaults_are(const pa_server_info& info) {
    std::pair<std::string, std::string> now{
        info.default_sink_name != nullptr ? info.default_sink_name : "",
        info.default_source_name != nullptr ? info.default_source_name : ""};
    const bool changed = defaults_ && *defaults_ != now;
    defaults_ = std::move(now);
    if (changed) on_change_();
  }

  // A device's description as the server gives it now: a device seen before under another
  // description was renamed. Loop thread.
  void described(bool sink, std::uint32_t index, const char* description) {
    const std::string now = description != nullptr ? description : "";
    auto [known, added] = descriptions_.try_emplace(key_of(sink, index), now);
    if (added || known->second == now) return;
    known->second = now;
    on_change_();
  }

  static std::uint64_t key_of(bool sink, std::uint32_t index) {
    return (static_cast<std::uint64_t>(sink ? 1 : 0) << 32) | index;
  }

  // The answer comes to its callback; the watch keeps no hold on the query.
  static void forget(pa_operation* op) {
    if (op != nullptr) pa_operation_unref(op);
  }

  std::function<void()> on_change_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;      // written and read under the main loop's lock
  bool timed_out_ = false;  // likewise: the server did not answer start's waits in time
  // Whether the server took the subscription; none until it answered. Likewise.
  std::optional<bool> subscribed_;
  // How many of the first looks (the server, the sinks, the sources) have no answer yet.
  // Likewise.
  int looks_pending_ = 0;
  // Each sink's and source's description as last seen, by kind and index: the device a change
  // event names is compared with it. Loop thread (or under the main loop's lock).
  std::unordered_map<std::uint64_t, std::string> descriptions_;
  // The default sink's and source's names as last seen; none until the server first answered.
  // Loop thread (or under the main loop's lock).
  std::optional<std::pair<std::string, std::string>> defaults_;
  std::atomic<bool> connected_{true};
};

}  // namespace

Result<std::unique_ptr<DeviceWatch>> start_pulse_device_watch(std::function<void()> on_change) {
  auto watch = std::make_unique<PulseDeviceWatch>(std::move(on_change));
  if (auto started = watch->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<DeviceWatch>(std::move(watch));
}

}  // namespace velsor::platform
