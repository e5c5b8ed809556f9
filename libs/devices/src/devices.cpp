#include "velsor/devices/devices.hpp"

#include <algorithm>

#include "velsor/core/log.hpp"
#include "velsor/devices/cables.hpp"
#include "velsor/devices/control_notice.hpp"

namespace velsor::devices {
namespace {

constexpr std::string_view kUidPrefix = "uid:";

// The devices neither virtual, nor cable endpoints, nor monitors by `snapshot`; without one only
// the registered routes mark cables.
std::vector<audio::AudioDevice> physical_in(const platform::DeviceTreeSnapshot* snapshot,
                                            const std::vector<audio::AudioDevice>& devices,
                                            const DeviceContext& context) {
  std::vector<audio::AudioDevice> kept;
  const std::vector<DeviceEntry> entries = device_entries(devices);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (context.is_virtual && context.is_virtual(entries[i])) continue;
    if (is_cable_endpoint_in(snapshot, *context.routes, devices[i].id)) continue;
    // A monitor copies what a sink plays: a capture endpoint, but no one's microphone.
    if (snapshot != nullptr && snapshot->monitors.contains(devices[i].id)) continue;
    kept.push_back(devices[i]);
  }
  return kept;
}

// The devices of one direction that are a person's own. The device tree is what tells a sink's
// monitor and a cable's unregistered end from a person's devices: a tree the server does not give
// (it went away, or stopped answering, after the devices were listed) fails the listing as the
// server's failure of that kind, where the list would otherwise offer a monitor as a microphone,
// or name one the default microphone when the server marks it its default.
audio::ControlResult<std::vector<audio::AudioDevice>> physical_devices(
    bool is_input, const DeviceContext& context) {
  auto devices = enumerate(is_input, context);
  if (!devices) return std::unexpected(devices.error());
  auto tree = context.tree->snapshot();
  if (!tree) return std::unexpected(tree_failure(tree.error()));
  return physical_in(&*tree, *devices, context);
}

audio::ControlResult<std::vector<DeviceEntry>> list_physical(bool is_input,
                                                             const DeviceContext& context) {
  auto physical = physical_devices(is_input, context);
  if (!physical) return std::unexpected(physical.error());
  return device_entries(*physical);
}

std::vector<DeviceEntry> logged(audio::ControlResult<std::vector<DeviceEntry>> result) {
  if (result) return std::move(*result);
  log::err("VELSOR_DEVICES {}", result.error().text());
  return {};
}

const audio::AudioDevice* default_or_first(const std::vector<audio::AudioDevice>& devices) {
  for (const auto& device : devices) {
    if (device.is_default) return &device;
  }
  return devices.empty() ? nullptr : &devices.front();
}

// The default physical device of one direction, else the first one; none when there is none.
audio::ControlResult<std::optional<audio::AudioDevice>> default_physical(
    bool is_input, const DeviceContext& context) {
  auto physical = physical_devices(is_input, context);
  if (!physical) return std::unexpected(physical.error());
  const audio::AudioDevice* chosen = default_or_first(*physical);
  if (chosen == nullptr) return std::nullopt;
  return *chosen;
}

audio::ControlResult<std::optional<std::string>> default_physical_id(bool is_input,
                                                                     const DeviceContext& context) {
  auto device = default_physical(is_input, context);
  if (!device) return std::unexpected(device.error());
  if (!*device) return std::nullopt;
  return (*device)->id;
}

}  // namespace

std::vector<DeviceEntry> device_entries(const std::vector<audio::AudioDevice>& devices) {
  std::vector<DeviceEntry> entries;
  entries.reserve(devices.size());
  for (const auto& device : devices) {
    entries.push_back({device.id, device.name, device.id, device.default_rate});
  }
  return entries;
}

std::vector<audio::AudioDevice> physical_only(const std::vector<audio::AudioDevice>& devices,
                                              const DeviceContext& context) {
  // One tree snapshot for the whole list.
  auto tree = context.tree->snapshot();
  return physical_in(tree ? &*tree : nullptr, devices, context);
}

audio::ControlResult<std::vector<DeviceEntry>> list_physical_inputs(const DeviceContext& context) {
  return list_physical(true, context);
}
audio::ControlResult<std::vector<DeviceEntry>> list_physical_outputs(const DeviceContext& context) {
  return list_physical(false, context);
}
std::vector<DeviceEntry> physical_inputs_logged(const DeviceContext& context) {
  return logged(list_physical_inputs(context));
}
std::vector<DeviceEntry> physical_outputs_logged(const DeviceContext& context) {
  return logged(list_physical_outputs(context));
}

std::optional<audio::AudioDevice> default_physical_input(const DeviceContext& context) {
  return default_physical(true, context).value_or(std::nullopt);
}

std::optional<std::string> default_microphone_id(const DeviceContext& context) {
  return listed_default_microphone_id(context).value_or(std::nullopt);
}

audio::ControlResult<std::optional<std::string>> listed_default_microphone_id(
    const DeviceContext& context) {
  return default_physical_id(true, context);
}
audio::ControlResult<std::optional<std::string>> listed_default_listen_output(
    const DeviceContext& context) {
  return default_physical_id(false, context);
}

std::expected<audio::AudioDevice, texts::Notice> resolve_listen_output(
    const std::string& preference, const DeviceContext& context) {
  using texts::Notice;
  using texts::NoticeKind;
  auto listed = physical_devices(false, context);
  if (!listed) return std::unexpected(control_notice(listed.error()));
  const std::vector<audio::AudioDevice>& physical = *listed;
  if (preference == "default") {
    const audio::AudioDevice* chosen = default_or_first(physical);
    if (chosen == nullptr) return std::unexpected(Notice(NoticeKind::no_physical_output));
    return *chosen;
  }
  if (preference.size() > kUidPrefix.size() && preference.starts_with(kUidPrefix)) {
    const std::string id = preference.substr(kUidPrefix.size());
    for (const auto& device : physical) {
      if (device.id == id) return device;
    }
    return std::unexpected(Notice(NoticeKind::audio_device_missing, {id}));
  }
  return std::unexpected(Notice(NoticeKind::output_preference_invalid));
}

std::optional<std::string> default_listen_output(const DeviceContext& context) {
  return listed_default_listen_output(context).value_or(std::nullopt);
}

Result<std::string, SpeakInputRefusal> resolve_speak_input(
    const std::string& selection, const std::vector<DeviceEntry>& entries) {
  const bool by_id = selection.starts_with(kUidPrefix);
  const std::string wanted = by_id ? selection.substr(kUidPrefix.size()) : selection;
  const DeviceEntry* found = nullptr;
  std::size_t count = 0;
  for (const auto& entry : entries) {
    if ((by_id ? entry.id : entry.name) != wanted) continue;
    found = &entry;
    ++count;
  }
  // The audio server lists two devices under one id when two identical microphones are plugged
  // in (PipeWire names both after the same card): the one opened would be either.
  if (count > 1) {
    return std::unexpected(SpeakInputRefusal(
        texts::Notice(texts::NoticeKind::microphone_selection_ambiguous, {selection}), true));
  }
  if (count == 0) {
    return std::unexpected(
        SpeakInputRefusal(texts::Notice(texts::NoticeKind::microphone_not_found, {wanted}), false));
  }
  return found->id;
}

}  // namespace velsor::devices
