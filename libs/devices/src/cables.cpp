/*
 * Finds two virtual audio cables in a device tree snapshot and judges whether each can be used.
 * Detection takes one snapshot and one device list, collects the cables' driver nodes, then judges
 * the speak and the listen cable against the same data. An endpoint belongs to a cable when the
 * walk up its parent links reaches that cable's driver node. The other queries work from the tree,
 * the registered routes or a finished detection, and keep nothing between calls.
 */
#include "velsor/devices/cables.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "velsor/devices/control_notice.hpp"
#include "velsor/texts/notice.hpp"

namespace velsor::devices {
namespace {

constexpr std::size_t kHardwareIdLength = 13;
// How far up the tree an endpoint's driver is looked for.
constexpr int kAncestorsSearched = 8;

// A cable that needs attention, and what to check.
CableStatus attention(texts::NoticeKind kind, std::vector<texts::NoticeArg> values = {}) {
  return CableStatus::attention(texts::Notice(kind, std::move(values)));
}

// Folds only A to Z, so the result does not depend on the locale; all other bytes must match
// exactly.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Exactly 13 characters and one of the two cable ids, ignoring ASCII case.
bool is_cable_hardware_id(const std::string& id) {
  return id.size() == kHardwareIdLength && (equal_ascii_nocase(id, kVbCableHardwareId) ||
                                            equal_ascii_nocase(id, kHifiCableHardwareId));
}

// The pointer reaches into the snapshot and lives no longer than it. Null when the handle has no
// node.
const platform::DeviceNode* node_at(const platform::DeviceTreeSnapshot& tree,
                                    std::uint32_t handle) {
  auto it = tree.nodes.find(handle);
  return it == tree.nodes.end() ? nullptr : &it->second;
}

// An endpoint whose node is absent from the snapshot counts as not found, so the walks below start
// at a node that exists.
std::optional<std::uint32_t> locate(const platform::DeviceTreeSnapshot& tree,
                                    const std::string& id) {
  auto it = tree.endpoints.find(id);
  if (it == tree.endpoints.end() || node_at(tree, it->second) == nullptr) return std::nullopt;
  return it->second;
}

// A node without a status counts as not started, and so does one that has the started flag but
// also reports a problem.
bool node_started(const platform::DeviceNode& node) {
  return node.status && node.status->problem == 0 && (node.status->status & platform::kNodeStarted);
}

}  // namespace

std::vector<CableDriverNode> cable_driver_nodes(const platform::DeviceTreeSnapshot& tree) {
  // Endpoints are software devices below a driver, never drivers themselves, even when their own
  // node carries the driver's id (a monitor endpoint does).
  std::set<std::uint32_t> endpoint_nodes;
  for (const auto& [id, handle] : tree.endpoints) endpoint_nodes.insert(handle);
  std::vector<CableDriverNode> nodes;
  for (const auto& [handle, node] : tree.nodes) {
    if (endpoint_nodes.contains(handle)) continue;
    for (const std::string& id : node.hardware_ids) {
      // The id is kept as the tree spells it, so judge_cable has to ignore case again when it
      // picks the nodes of one cable.
      if (is_cable_hardware_id(id)) nodes.push_back({id, handle, node_started(node)});
    }
  }
  return nodes;
}

// The search begins at the endpoint's own node, so eight steps cover that node and seven
// ancestors. The bound also ends the walk should parent links form a loop.
bool endpoint_has_cable_driver(const platform::DeviceTreeSnapshot& tree, const std::string& id) {
  std::optional<std::uint32_t> current = locate(tree, id);
  for (int step = 0; step < kAncestorsSearched && current; ++step) {
    const platform::DeviceNode* node = node_at(tree, *current);
    if (node == nullptr) return false;
    if (std::ranges::any_of(node->hardware_ids, is_cable_hardware_id)) return true;
    current = node->parent;
  }
  return false;
}

// Here the endpoint's own node is not compared; the first candidate is its parent. For an endpoint
// at node 10 with parents 7 and then 3, devinst 7 or 3 matches and 10 does not.
bool endpoint_under_node(const platform::DeviceTreeSnapshot& tree, const std::string& id,
                         std::uint32_t devinst) {
  std::optional<std::uint32_t> current = locate(tree, id);
  for (int step = 0; step < kAncestorsSearched && current; ++step) {
    const platform::DeviceNode* node = node_at(tree, *current);
    if (node == nullptr || !node->parent) return false;
    current = node->parent;
    if (*current == devinst) return true;
  }
  return false;
}

bool accepts_cable_endpoint(const platform::DeviceTreeSnapshot& tree,
                            const audio::AudioDevice& device, const char* identity) {
  // Only outputs of the one cable are filtered by form factor. Its inputs and the other cable's
  // endpoints pass; an output with no recorded form factor is refused.
  if (!equal_ascii_nocase(identity, kVbCableHardwareId) || !device.is_output) return true;
  auto it = tree.form_factors.find(device.id);
  return it != tree.form_factors.end() && it->second == platform::kFormFactorSpeakers;
}

// The checks run from the driver down to its endpoints, and the first that fails decides the
// status. The two ids are written only once exactly one endpoint of each direction is found;
// earlier returns leave them untouched.
CableStatus judge_cable(const platform::DeviceTreeSnapshot& tree,
                        const std::vector<CableDriverNode>& nodes,
                        const std::vector<audio::AudioDevice>& devices, const char* identity,
                        std::string& render_id, std::string& capture_id) {
  std::vector<const CableDriverNode*> mine;
  for (const auto& node : nodes) {
    if (equal_ascii_nocase(node.hardware_id, identity)) mine.push_back(&node);
  }
  if (mine.empty()) return CableStatus::of(CableStatus::Kind::not_installed);
  if (mine.size() > 1) return attention(texts::NoticeKind::cable_duplicate_drivers);
  const CableDriverNode& driver = *mine.front();
  // Asked before the started check: a driver waiting for a restart may also be not started, and
  // the restart is the more useful answer.
  if (const platform::DeviceNode* node = node_at(tree, driver.devinst); node && node->status) {
    if (node->status->problem == platform::kProblemNeedsRestart ||
        (node->status->status & platform::kNodeNeedsRestart)) {
      return CableStatus::of(CableStatus::Kind::restart_required);
    }
  }
  if (!driver.started) return attention(texts::NoticeKind::cable_driver_not_started);

  const audio::AudioDevice* render = nullptr;
  const audio::AudioDevice* capture = nullptr;
  int renders = 0;
  int captures = 0;
  for (const auto& device : devices) {
    if (device.max_channels != 2) continue;
    if (!endpoint_under_node(tree, device.id, driver.devinst)) continue;
    if (!accepts_cable_endpoint(tree, device, identity)) continue;
    if (device.is_output) {
      // Only the first match is kept, but counting goes on so that a second one is noticed below.
      if (renders++ == 0) render = &device;
    } else {
      if (captures++ == 0) capture = &device;
    }
  }
  // A missing direction outweighs a surplus: two outputs and no input give not_ready, not
  // ambiguous.
  if (renders == 0 || captures == 0) return CableStatus::of(CableStatus::Kind::not_ready);
  if (captures > 1 || renders > 1) return attention(texts::NoticeKind::cable_endpoints_ambiguous);

  // Set before the rates are compared, so a cable reported for differing rates still has its ids
  // filled in.
  render_id = render->id;
  capture_id = capture->id;
  // For this cable both ends must run at one known rate: 48000 against 44100 needs attention, and
  // so does a render rate of 0 even when the capture rate is 0 too.
  if (equal_ascii_nocase(identity, kHifiCableHardwareId) &&
      (render->default_rate == 0 || render->default_rate != capture->default_rate)) {
    return attention(texts::NoticeKind::cable_rates_differ,
                     {render->default_rate, capture->default_rate});
  }
  return CableStatus::of(CableStatus::Kind::ready);
}

CableDetection detect_in(const platform::DeviceTreeSnapshot& tree,
                         std::vector<audio::AudioDevice> devices) {
  const std::vector<CableDriverNode> nodes = cable_driver_nodes(tree);
  CableDetection detection;
  detection.speak_status = judge_cable(tree,
                                       nodes,
                                       devices,
                                       kVbCableHardwareId,
                                       detection.speak_render_id,
                                       detection.speak_capture_id);
  detection.listen_status = judge_cable(tree,
                                        nodes,
                                        devices,
                                        kHifiCableHardwareId,
                                        detection.listen_render_id,
                                        detection.listen_capture_id);
  // Moved last, because both judgements above read the list and keep only copies of the ids.
  detection.devices = std::move(devices);
  return detection;
}

DetectResult detect(const DeviceContext& context) {
  auto tree = context.tree->snapshot();
  if (!tree) return std::unexpected(control_notice(tree_failure(tree.error())));
  auto devices = list_all_devices(context);
  if (!devices) return std::unexpected(control_notice(devices.error()));
  return detect_in(*tree, std::move(*devices));
}

// A null tree leaves only the registered routes to recognise a cable by.
bool is_cable_endpoint_in(const platform::DeviceTreeSnapshot* tree, const RouteRegistry& routes,
                          const std::string& id) {
  if (tree != nullptr && endpoint_has_cable_driver(*tree, id)) return true;
  return routes.contains(id);
}

// Takes a fresh snapshot on each call; to test a whole list, take one snapshot and use
// is_cable_endpoint_in.
bool is_cable_endpoint(const std::string& id, const DeviceContext& context) {
  auto tree = context.tree->snapshot();
  return is_cable_endpoint_in(tree ? &*tree : nullptr, *context.routes, id);
}

// Empty unless both cables are ready. Otherwise id, rate and channel count of the matching
// devices, such as "a:48000:2|b:48000:2", so a changed rate changes the key.
std::string verified_endpoint_key(const CableDetection& detection) {
  if (!detection.speak_status.is_ready() || !detection.listen_status.is_ready()) return {};
  const std::string* ids[] = {&detection.speak_render_id,
                              &detection.speak_capture_id,
                              &detection.listen_render_id,
                              &detection.listen_capture_id};
  std::vector<std::string> parts;
  for (const auto& device : detection.devices) {
    if (std::ranges::any_of(ids, [&](const std::string* id) { return *id == device.id; })) {
      parts.push_back(fmt::format("{}:{}:{}", device.id, device.default_rate, device.max_channels));
    }
  }
  // Sorting makes the key independent of the order in which the devices were listed.
  std::ranges::sort(parts);
  std::string key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '|';
    key += parts[i];
  }
  return key;
}

// A failure at any step reads as not ready; the reason is dropped.
bool listen_cable_ready(const DeviceContext& context) {
  auto routes = context.routes->current_routes();
  if (!routes) return false;
  auto inputs = enumerate(true, context);
  if (!inputs) return false;
  auto outputs = enumerate(false, context);
  if (!outputs) return false;
  return resolve_listen_route(*routes, *inputs, *outputs).has_value();
}

}  // namespace velsor::devices
