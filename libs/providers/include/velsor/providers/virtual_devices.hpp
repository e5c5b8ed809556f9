#pragma once
// Tells virtual audio devices (the system's own, other virtual devices, virtual cables) from
// physical ones, by identifier and name.
#include <string>
#include <vector>

namespace velsor {

struct AudioDeviceEntry {
  std::string name;
  std::string uid;
};

bool match_virtual_audio_device(const AudioDeviceEntry& device);
// The physical entries only, in their given order.
std::vector<AudioDeviceEntry> without_virtual_devices(const std::vector<AudioDeviceEntry>& devices);

}  // namespace velsor
