#include "velsor/devices/opening.hpp"

#include <string_view>

#include "velsor/core/log.hpp"

#include "velsor/devices/cables.hpp"
#include "velsor/devices/control_notice.hpp"
#include "velsor/devices/devices.hpp"

namespace velsor::devices {
namespace {

// The RTC owner always runs its outputs at this rate.
constexpr std::uint32_t kRtcOutputRate = 48000;

// The refusal's notice; the log keeps the code, the library's result and the words that the
// notice leaves out.
texts::Notice refused_notice(std::string_view opening, const audio::RtcRefusal& refusal) {
  log::err("VELSOR_RTC_AUDIO {} refused: {}", opening, refusal.text());
  return rtc_refusal_notice(refusal);
}

}  // namespace

texts::Notice rtc_refusal_notice(const audio::RtcRefusal& refusal) {
  using Kind = audio::RtcRefusal::Kind;
  using texts::Notice;
  using texts::NoticeKind;
  switch (refusal.kind) {
    case Kind::owner_closed:
      return Notice(NoticeKind::rtc_audio_closed);
    case Kind::owner_failed:
      return Notice(NoticeKind::rtc_audio_failed);
    case Kind::render_state:
      return Notice(NoticeKind::rtc_playout_broken);
    case Kind::device_owner_busy:
      return Notice(NoticeKind::rtc_devices_in_use);
    case Kind::input_already_open:
      return Notice(NoticeKind::rtc_input_already_open);
    case Kind::output_already_open:
      return Notice(NoticeKind::rtc_output_already_open);
    case Kind::device_missing:
      return Notice(NoticeKind::rtc_device_missing);
    case Kind::device_list_failed:
      return Notice(NoticeKind::rtc_device_list_failed);
    case Kind::device_select_failed:
      return Notice(NoticeKind::rtc_device_select_failed);
    case Kind::device_switch_failed:
      return Notice(NoticeKind::rtc_device_switch_failed);
    case Kind::capture_not_started:
      return Notice(NoticeKind::rtc_capture_not_started);
    case Kind::restart_failed:
      break;
  }
  return Notice(NoticeKind::rtc_audio_not_restarted);
}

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
    if (!handle) return std::unexpected(refused_notice("open_output", handle.error()));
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
    if (!opened)
      return std::unexpected(
          SpeakInputRefusal(refused_notice("open_input", opened.error()), false));
    return std::move(*opened);
  }
  auto controller = audio_controller(context);
  if (!controller) return std::unexpected(controller.error());
  return controller->open_input(
      audio::DeviceSelector::by_id(*id), std::move(callback), context.capture_feed);
}

audio::RtcOwnerResult<audio::AudioStreamHandle> open_rtc_capture(
    audio::RtcOwner& owner, const audio::DeviceSelector& device, audio::ChunkOutput output,
    bool sdk_mode) {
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
