#pragma once

// How a device the audio server does not list now is named: by what a listing of this run called
// it, never by the server's own id for it.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "velsor/texts/notice.hpp"

namespace velsor::texts {

// The name each device had when a listing of this run last named it, by the device's id.
using ListedDeviceNames = std::map<std::string, std::string, std::less<>>;

// A device that is not there: "设备未连接 · {name}" by the name a listing of this run gave it, or
// "设备未连接 · 已保存的设备" when none did. Its id is the server's own name for it, which no
// person knows it by, so it is never shown.
Notice disconnected_device_notice(std::string listed_name);
Notice disconnected_device_notice(const ListedDeviceNames& listed, std::string_view id);

// Keeps the name a listing gives each of its `devices` (each with an `id` and a `name`), over the
// one an earlier listing gave it.
template <typename Devices>
void remember_device_names(ListedDeviceNames& names, const Devices& devices) {
  for (const auto& d : devices) names.insert_or_assign(d.id, d.name);
}

}  // namespace velsor::texts
