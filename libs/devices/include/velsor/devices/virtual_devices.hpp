#pragma once
// Tells virtual audio devices (the system's own, other virtual devices, virtual cables) from
// physical ones, by identifier and name. Pure; any thread.
#include "velsor/devices/devices.hpp"

namespace velsor::devices {

// Whether `device` is one of our own virtual devices (by its uid or its name) or a virtual
// cable of another maker (by a word of its name, in any case).
bool is_virtual_device(const DeviceEntry& device);

}  // namespace velsor::devices
