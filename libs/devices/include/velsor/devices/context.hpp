#pragma once
// What every device operation reaches through: the shared audio controller, the registered
// routes, the device tree, the RTC audio owner when one handles the physical devices, and the
// matcher that tells virtual devices from physical ones. The program uses one process-wide
// context; tests build their own.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velsor/audio/controller.hpp"
#include "velsor/audio/rtc_owner.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/result.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/platform/audio_device_tree.hpp"

namespace velsor::devices {

// One lazily started audio control thread, kept for the life of the registry. Any thread except
// that control thread may call get(); concurrent first callers wait for one start.
class ControllerRegistry {
 public:
  using Spawn = std::function<audio::ControlResult<audio::AudioController>()>;
  explicit ControllerRegistry(Spawn spawn = [] { return audio::AudioController::spawn(); })
      : spawn_(std::move(spawn)) {}

  // A reference to the controller, started on first use; a failed start leaves the slot empty so
  // that the next call tries again. A start still waiting for the audio server after its limit
  // is kept (its requests fail at once until it has started), and replaced only once it has
  // failed: callers wait for at most one start's limit, not one each.
  audio::ControlResult<audio::AudioController> get();
  // Whether get() has ever been called, successfully or not.
  bool ever_used() const { return used_.load(std::memory_order_acquire); }

 private:
  Spawn spawn_;
  std::atomic<bool> used_{false};
  Guarded<std::optional<audio::AudioController>> slot_;
};

// The RTC owner that handles the physical devices, when an installation supplies one. Filled at
// most once, before the controller registry is first used; the reference inside may be renewed.
class RtcAudioRegistry {
 public:
  // Start-up only. Fails once the controller registry has been used, or when already filled.
  Result<void> install(std::shared_ptr<audio::RtcOwner> owner,
                       const ControllerRegistry& controllers);
  // Any thread. A renewed reference to the owner, or none without an installation.
  std::shared_ptr<audio::RtcOwner> owner();

 private:
  std::atomic<bool> filled_{false};
  std::mutex mutex_;  // held while the owner is renewed: concurrent callers wait for one renewal
  std::shared_ptr<audio::RtcOwner> owner_;
};

struct DeviceEntry;

struct DeviceContext {
  ControllerRegistry* controllers = nullptr;
  RouteRegistry* routes = nullptr;
  const platform::AudioDeviceTree* tree = nullptr;
  RtcAudioRegistry* rtc = nullptr;
  // True for virtual devices (the system's own, other makers', VB-Audio products by name); the
  // program installs the provider layer's matcher here at start-up.
  std::function<bool(const DeviceEntry&)> is_virtual;
  // Where the microphone's and the meeting bus's captures are handed over: drained by whoever
  // drains this feed (the program's engine loop), with no capture thread between; null for the
  // controller's capture thread. Set at start-up, before either follower starts.
  std::shared_ptr<audio::CaptureFeed> capture_feed = nullptr;

  // The process-wide context: the real controller, route registry and device tree.
  static DeviceContext& process();
};

// The shared controller (registry of `context`).
audio::ControlResult<audio::AudioController> audio_controller(
    const DeviceContext& context = DeviceContext::process());
// Unfiltered devices of one direction.
audio::ControlResult<std::vector<audio::AudioDevice>> enumerate(
    bool is_input, const DeviceContext& context = DeviceContext::process());
// All inputs, then all outputs, unfiltered.
audio::ControlResult<std::vector<audio::AudioDevice>> list_all_devices(
    const DeviceContext& context = DeviceContext::process());

}  // namespace velsor::devices
