#include "velsor/devices/opening.hpp"

#include "velsor/devices/cables.hpp"
#include "velsor/devices/control_notice.hpp"
#include "velsor/devices/devices.hpp"

namespace velsor::devices {
namespace {

// The RTC owner always runs its outputs at this rate.
constexpr std::uint32_t kRtcOutputRate = 48000;

}  // namespace

Result<void> install_rtc_audio(std::shared_ptr<audio::RtcOwner> owner,
                               const DeviceContext& context) {
  return context.rtc->install(std::move(owner), *context.controllers);
}

std::shared_ptr<audio::RtcOwner> rtc_audio_owner(const DeviceContext& context) {
  return context.rtc->owner();
}

std::expected<OpenedOutput, texts::Notice> open_output_stream(
    const std::string& device_id, std::shared_ptr<audio::Playback> playback,
    std::shared_ptr<audio::OutputMonitor> monitor, const DeviceContext& context) {
  if (auto owner = rtc_audio_owner(context); owner && !is_cable_endpoint(device_id, context)) {
    auto handle = owner->open_output(
        audio::DeviceSelector::by_id(device_id), std::move(playback), std::move(monitor));
    // The RTC owner's refusal is its code or the library's words.
    if (!handle) return std::unexpected(texts::reason_notice(std::move(handle.error())));
    std::string name = handle->device.name;
    return OpenedOutput{std::move(*handle), kRtcOutputRate, std::move(name)};
  }
  auto controller = audio_controller(context);
  if (!controller) return std::unexpected(control_notice(controller.error()));
  auto handle = controller->open_output_monitored(
      audio::DeviceSelector::by_id(device_id), std::move(playback), std::move(monitor));
  if (!handle) return std::unexpected(control_notice(handle.error()));
  const std::uint32_t rate = handle->rate;
  std::string name = handle->device.name;
  return OpenedOutput{std::move(*handle), rate, std::move(name)};
}

Result<audio::AudioStreamHandle, SpeakInputRefusal> open_speak_input(const std::string& selection,
                                                                     audio::ChunkOutput callback,
                                                                     const DeviceContext& context) {
  auto id = resolve_speak_input(selection, physical_inputs_logged(context));
  if (!id) return std::unexpected(id.error());
  if (auto owner = rtc_audio_owner(context)) {
    auto opened =
        open_rtc_capture(*owner, audio::DeviceSelector::by_id(*id), std::move(callback), false);
    if (!opened) return std::unexpected(SpeakInputRefusal(std::move(opened.error())));
    return std::move(*opened);
  }
  auto controller = audio_controller(context);
  if (!controller) return std::unexpected(controller.error());
  return controller->open_stream(
      audio::DeviceSelector::by_id(*id), false, std::move(callback), nullptr, nullptr);
}

Result<audio::AudioStreamHandle> open_rtc_capture(audio::RtcOwner& owner,
                                                  const audio::DeviceSelector& device,
                                                  audio::ChunkOutput output, bool sdk_mode) {
  return owner.open_input(device, std::move(output), sdk_mode);
}

std::expected<OpenedOutput, texts::Notice> open_speak_cable_output(
    std::shared_ptr<audio::Playback> playback, const DeviceContext& context) {
  const auto refused = [](const audio::ControlFailure& failure) {
    return std::unexpected(control_notice(failure));
  };
  auto routes = context.routes->current_routes();
  if (!routes) return std::unexpected(std::move(routes.error()));
  auto inputs = enumerate(true, context);
  if (!inputs) return refused(inputs.error());
  auto outputs = enumerate(false, context);
  if (!outputs) return refused(outputs.error());
  auto route = resolve_speak_route(*routes, *inputs, *outputs);
  if (!route) return std::unexpected(std::move(route.error()));
  auto controller = audio_controller(context);
  if (!controller) return refused(controller.error());
  auto handle =
      controller->open_output(audio::DeviceSelector::by_id(route->first.id), std::move(playback));
  if (!handle) return refused(handle.error());
  const std::uint32_t rate = handle->rate;
  return OpenedOutput{std::move(*handle), rate, route->second.name};
}

}  // namespace velsor::devices
