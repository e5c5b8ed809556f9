#pragma once
// The physical microphones and speakers a user may choose, and the devices that the saved
// choices name. Virtual devices and cable endpoints never appear in these lists. Every call
// enumerates afresh on the audio control thread and blocks until it answers; any thread except
// that control thread may call them.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velsor/audio/device.hpp"
#include "velsor/core/result.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/control_notice.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {

struct DeviceEntry {
  std::string id;
  std::string name;
  std::string uid;  // what the virtual-device matcher compares: a copy of id
  std::uint32_t default_rate = 0;

  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

std::vector<DeviceEntry> device_entries(const std::vector<audio::AudioDevice>& devices);

// The devices that are neither virtual (by the context's matcher), nor cable endpoints, nor
// monitors of a sink, order kept.
std::vector<audio::AudioDevice> physical_only(
    const std::vector<audio::AudioDevice>& devices,
    const DeviceContext& context = DeviceContext::process());

// The physical devices of one direction. Fails as the server's failure of its kind when its
// devices, or the device tree that tells its monitors and cable ends apart, cannot be read.
audio::ControlResult<std::vector<DeviceEntry>> list_physical_inputs(
    const DeviceContext& context = DeviceContext::process());
audio::ControlResult<std::vector<DeviceEntry>> list_physical_outputs(
    const DeviceContext& context = DeviceContext::process());
// A failure is logged ("VELSOR_DEVICES …") and gives an empty list.
std::vector<DeviceEntry> physical_inputs_logged(
    const DeviceContext& context = DeviceContext::process());
std::vector<DeviceEntry> physical_outputs_logged(
    const DeviceContext& context = DeviceContext::process());

// The default physical input, else the first one; none on any error.
std::optional<audio::AudioDevice> default_physical_input(
    const DeviceContext& context = DeviceContext::process());
std::optional<std::string> default_microphone_id(
    const DeviceContext& context = DeviceContext::process());
// The default physical input's (or output's) id, else the first one's, and none when there is
// none; a listing that fails is that failure, not "none": a list read while the audio server
// hiccups would otherwise call a microphone that is there missing.
audio::ControlResult<std::optional<std::string>> listed_default_microphone_id(
    const DeviceContext& context = DeviceContext::process());
audio::ControlResult<std::optional<std::string>> listed_default_listen_output(
    const DeviceContext& context = DeviceContext::process());

// "default" or "uid:" followed by a device id.
// Not resolved: the controller's failure, no physical output, the chosen one missing, or a
// preference of neither form.
std::expected<audio::AudioDevice, texts::Notice> resolve_listen_output(
    const std::string& preference, const DeviceContext& context = DeviceContext::process());
// The listen output for "default"; none on any error.
std::optional<std::string> default_listen_output(
    const DeviceContext& context = DeviceContext::process());
// Why a speak input is not opened: a notice (the device found missing or twice, the audio
// controller's failure, or the RTC owner's refusal as its reason), and whether more than one
// device answers to the selection (two identical microphones under one id or one name), which no
// retry settles: the person chooses the microphone again.
struct SpeakInputRefusal {
  texts::Notice notice;
  bool ambiguous = false;

  // Deliberately implicit: a failure of the controller on the way to the device is told by its
  // kind.
  SpeakInputRefusal(const audio::ControlFailure& failure)
      : notice(control_notice(failure)),
        ambiguous(failure.kind == audio::ControlFailure::Kind::device_ambiguous) {}
  SpeakInputRefusal(texts::Notice why, bool twins) : notice(std::move(why)), ambiguous(twins) {}
  friend bool operator==(const SpeakInputRefusal&, const SpeakInputRefusal&) = default;
};

// "uid:" followed by an id, else a name; exactly one entry must answer to it.
Result<std::string, SpeakInputRefusal> resolve_speak_input(const std::string& selection,
                                                           const std::vector<DeviceEntry>& entries);

}  // namespace velsor::devices
