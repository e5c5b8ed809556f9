/*
 * Tells virtual audio devices from others by three tests in turn: an exact uid match, a
 * case-sensitive search of the name, then a search of the lowercased name for words typical of
 * cables. The first hit answers true.
 */
#include "velsor/devices/virtual_devices.hpp"

#include <array>
#include <string>
#include <string_view>

namespace velsor::devices {
namespace {

constexpr std::array<std::string_view, 3> kOwnUids = {
    "VelsorVirtualMic2ch_UID", "VelsorMeetingBus2ch_UID", "ZivozuVirtualAudio2ch_UID"};
constexpr std::array<std::string_view, 3> kOwnNames = {
    "VelsorVirtualMic", "VelsorMeetingBus", "ZivozuVirtualAudio"};
// Entries must be written in lower case, because they are searched for in a lowercased name; a
// capital letter here would never match.
constexpr std::array<std::string_view, 9> kCableWords = {"vb-audio",
                                                         "virtual cable",
                                                         "cable input",
                                                         "cable output",
                                                         "cable-a",
                                                         "cable-b",
                                                         "voicemeeter",
                                                         "hi-fi cable",
                                                         "hifi cable"};

}  // namespace

bool is_virtual_device(const DeviceEntry& device) {
  for (auto uid : kOwnUids) {
    if (device.uid == uid) return true;
  }
  for (auto name : kOwnNames) {
    // A substring is enough, so a name with text added around one of these still counts.
    if (device.name.find(name) != std::string::npos) return true;
  }
  std::string lower = device.name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto word : kCableWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace velsor::devices
