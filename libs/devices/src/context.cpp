/*
 * Holds the shared registries of the audio layer and the calls that list devices through them. The
 * controller is started on first use and then shared, while the RTC owner has to be installed
 * before that first use.
 */
#include "velsor/devices/context.hpp"

#include "velsor/core/log.hpp"

namespace velsor::devices {

audio::ControlResult<audio::AudioController> ControllerRegistry::get() {
  // Set before anything can fail, so even an unsuccessful attempt makes a later
  // RtcAudioRegistry::install refuse.
  used_.store(true, std::memory_order_release);
  auto slot = slot_.lock();
  if (slot.was_poisoned()) {
    return audio::control_fail(audio::ControlFailure::Kind::other,
                               "audio controller registry poisoned");
  }
  // A start that outlasted its limit is kept while it may still start: a second one would wait
  // behind the same server.
  if (*slot && !(*slot)->failed_to_start()) return **slot;
  // Reached with an empty slot or a controller that failed to start. The lock is still held, so
  // concurrent callers do not start a second one.
  auto spawned = spawn_();
  if (!spawned) return std::unexpected(spawned.error());
  *slot = *spawned;  // filled once, kept for the registry's life
  return std::move(*spawned);
}

Result<void> RtcAudioRegistry::install(std::shared_ptr<audio::RtcOwner> owner,
                                       const ControllerRegistry& controllers) {
  if (controllers.ever_used()) return fail("audio backend already initialized");
  std::lock_guard lock(mutex_);
  if (filled_.load(std::memory_order_acquire)) return fail("RTC audio already initialized");
  owner_ = std::move(owner);
  // Published after the owner is stored, so a reader that sees the flag finds an owner.
  filled_.store(true, std::memory_order_release);
  return {};
}

std::shared_ptr<audio::RtcOwner> RtcAudioRegistry::owner() {
  if (!filled_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(mutex_);
  // When renewal fails the previous owner stays in place and is returned.
  auto renewed = owner_->renewed();
  if (renewed) {
    owner_ = std::move(*renewed);
  } else {
    log::err("VELSOR_RTC_AUDIO idle_rebuild_failed={}", renewed.error().text());
  }
  return owner_;
}

// The registries are declared before the context that points to them, so they are also destroyed
// after it.
DeviceContext& DeviceContext::process() {
  static ControllerRegistry controllers;
  static RouteRegistry routes;
  static RtcAudioRegistry rtc;
  static DeviceContext context{&controllers, &routes, &platform::pulse_device_tree(), &rtc, {}};
  return context;
}

audio::ControlResult<audio::AudioController> audio_controller(const DeviceContext& context) {
  return context.controllers->get();
}

audio::ControlResult<std::vector<audio::AudioDevice>> enumerate(bool is_input,
                                                                const DeviceContext& context) {
  auto controller = audio_controller(context);
  if (!controller) return std::unexpected(controller.error());
  // The controller's flag has the opposite sense: true asks for outputs.
  return controller->enumerate_devices(!is_input);
}

// Inputs come first, then outputs. If either listing fails, the whole call fails rather than
// returning half a list.
audio::ControlResult<std::vector<audio::AudioDevice>> list_all_devices(
    const DeviceContext& context) {
  auto inputs = enumerate(true, context);
  if (!inputs) return inputs;
  auto outputs = enumerate(false, context);
  if (!outputs) return outputs;
  inputs->insert(inputs->end(), outputs->begin(), outputs->end());
  return inputs;
}

}  // namespace velsor::devices
