#pragma once
// The two virtual cables, found by the hardware id of their driver node in the device tree (not
// by endpoint names): VB-CABLE carries the Speak direction, Hi-Fi Cable the Listen direction.
#include <cstdint>
#include <string>
#include <vector>

#include "velsor/audio/device.hpp"
#include "velsor/core/result.hpp"
#include "velsor/devices/context.hpp"
#include "velsor/devices/routes.hpp"
#include "velsor/platform/audio_device_tree.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {

inline constexpr const char* kVbCableHardwareId = "VBAudioVACWDM";
inline constexpr const char* kHifiCableHardwareId = "VBAudioHFVAIO";

struct CableDriverNode {
  std::string hardware_id;
  std::uint32_t devinst = 0;
  bool started = false;
};

struct CableStatus {
  enum class Kind { not_installed, not_ready, restart_required, needs_attention, ready };
  Kind kind = Kind::not_installed;
  // needs_attention only: what the user should check, shown in the reader's language.
  texts::Notice check;

  static CableStatus of(Kind kind) { return {kind, {}}; }
  static CableStatus attention(texts::Notice check) {
    return {Kind::needs_attention, std::move(check)};
  }
  bool is_ready() const { return kind == Kind::ready; }
  friend bool operator==(const CableStatus&, const CableStatus&) = default;
};

// Begins with the four fields of WindowsAudioRoutes, in the same order and meaning.
struct CableDetection {
  std::string speak_render_id;
  std::string speak_capture_id;
  std::string listen_render_id;
  std::string listen_capture_id;
  std::vector<audio::AudioDevice> devices;  // all inputs, then all outputs
  CableStatus speak_status;
  CableStatus listen_status;

  WindowsAudioRoutes routes() const {
    return {speak_render_id, speak_capture_id, listen_render_id, listen_capture_id};
  }
};

// Driver nodes carrying either cable id, in node order.
std::vector<CableDriverNode> cable_driver_nodes(const platform::DeviceTreeSnapshot& tree);
// Judges one cable from the walk's driver nodes and the device list.
CableStatus judge_cable(const platform::DeviceTreeSnapshot& tree,
                        const std::vector<CableDriverNode>& nodes,
                        const std::vector<audio::AudioDevice>& devices, const char* identity,
                        std::string& render_id, std::string& capture_id);
// The whole detection from one tree snapshot and one device list.
CableDetection detect_in(const platform::DeviceTreeSnapshot& tree,
                         std::vector<audio::AudioDevice> devices);

// A detection, or why none was made: the device tree could not be read, or the audio server's own
// words as the notice's reason.
using DetectResult = std::expected<CableDetection, texts::Notice>;

// Blocking: one tree snapshot and two enumerations on the audio control thread.
DetectResult detect(const DeviceContext& context = DeviceContext::process());

// The endpoint's own node or one of its first seven ancestors carries a cable id.
bool endpoint_has_cable_driver(const platform::DeviceTreeSnapshot& tree, const std::string& id);
// `devinst` is one of the endpoint node's first eight ancestors (the node itself never counts).
bool endpoint_under_node(const platform::DeviceTreeSnapshot& tree, const std::string& id,
                         std::uint32_t devinst);
// Only VB-CABLE render endpoints are tested: they must have the Speakers form factor.
bool accepts_cable_endpoint(const platform::DeviceTreeSnapshot& tree,
                            const audio::AudioDevice& device, const char* identity);

// Under a cable driver, or one of the registered route ids.
bool is_cable_endpoint(const std::string& id,
                       const DeviceContext& context = DeviceContext::process());
bool is_cable_endpoint_in(const platform::DeviceTreeSnapshot* tree, const RouteRegistry& routes,
                          const std::string& id);

// "id:rate:channels" of the four paired endpoints, sorted and joined by "|"; empty unless both
// cables are Ready.
std::string verified_endpoint_key(const CableDetection& detection);

// Whether the registered Listen route resolves against the current endpoints.
bool listen_cable_ready(const DeviceContext& context = DeviceContext::process());

}  // namespace velsor::devices
