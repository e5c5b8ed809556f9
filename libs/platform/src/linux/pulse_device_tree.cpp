// The device tree read from a PulseAudio (or pipewire-pulse) server, on a private main loop
// driven by the calling thread. The device followers ask for a snapshot every second each, and
// every device list asks which sources lost their master; one connection is kept for all of
// them, since connecting costs the server and the program far more than the three lists a
// snapshot reads.
#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "linux/pulse_connection.hpp"
#include "linux/pulse_lists.hpp"
#include "velsor/platform/audio_device_tree.hpp"

namespace velsor::platform {
namespace {

// Node handles: modules keep their index (plus one, so 0 stays unused); endpoints are numbered
// from here on.
constexpr std::uint32_t kFirstEndpointNode = 0x10000000;

std::optional<std::uint32_t> form_factor_code(const std::string& text) {
  if (text == "speaker") return kFormFactorSpeakers;
  if (text == "headphone") return kFormFactorHeadphones;
  if (text == "microphone") return kFormFactorMicrophone;
  if (text == "headset") return kFormFactorHeadset;
  return std::nullopt;
}

DeviceTreeSnapshot build(const PulseLists& lists) {
  DeviceTreeSnapshot tree;
  const DeviceNodeStatus started{kNodeStarted, 0};
  std::uint32_t next = kFirstEndpointNode;
  std::map<std::uint32_t, const PulseSinkRow*> sink_by_index;
  std::map<std::string, std::uint32_t> sink_nodes;
  auto module_node = [&](std::uint32_t module) -> std::optional<std::uint32_t> {
    if (module == PA_INVALID_INDEX) return std::nullopt;
    const std::uint32_t handle = module + 1;
    auto [it, fresh] = tree.nodes.try_emplace(handle);
    if (fresh) it->second.status = started;
    return handle;
  };
  for (const PulseSinkRow& sink : lists.sinks) {
    sink_by_index[sink.index] = &sink;
    const auto parent = module_node(sink.module);
    if (parent && !sink.hardware_id.empty()) {
      DeviceNode& driver = tree.nodes[*parent];
      driver.hardware_ids.push_back(sink.hardware_id);
      if (sink.restart_required) driver.status->status |= kNodeNeedsRestart;
    }
    const std::uint32_t node = next++;
    tree.nodes[node] = DeviceNode{{}, parent, started};
    tree.endpoints.emplace(sink.name, node);
    sink_nodes.emplace(sink.name, node);
    if (auto code = form_factor_code(sink.form_factor)) tree.form_factors[sink.name] = *code;
  }
  // Monitors first, so that a remapping source can find the sink its master monitors.
  std::map<std::string, const PulseSinkRow*> monitor_of;
  for (const PulseSourceRow& source : lists.sources) {
    if (source.monitor_of == PA_INVALID_INDEX) continue;
    tree.monitors.insert(source.name);
    auto sink = sink_by_index.find(source.monitor_of);
    DeviceNode node{{}, std::nullopt, started};
    if (sink != sink_by_index.end()) {
      monitor_of[source.name] = sink->second;
      if (!sink->second->hardware_id.empty())
        node.hardware_ids.push_back(sink->second->hardware_id);
    }
    const std::uint32_t handle = next++;
    tree.nodes[handle] = std::move(node);
    tree.endpoints.emplace(source.name, handle);
  }
  for (const PulseSourceRow& source : lists.sources) {
    if (source.monitor_of != PA_INVALID_INDEX) continue;
    std::optional<std::uint32_t> parent;
    if (!source.master.empty()) {
      if (auto monitored = monitor_of.find(source.master); monitored != monitor_of.end()) {
        parent = sink_nodes.at(monitored->second->name);
      } else if (auto sink = sink_nodes.find(source.master); sink != sink_nodes.end()) {
        parent = sink->second;
      } else if (auto other = tree.endpoints.find(source.master); other != tree.endpoints.end()) {
        parent = other->second;
      }
    }
    if (!parent) parent = module_node(source.module);
    const std::uint32_t handle = next++;
    tree.nodes[handle] = DeviceNode{{}, parent, started};
    tree.endpoints.emplace(source.name, handle);
    if (auto code = form_factor_code(source.form_factor)) tree.form_factors[source.name] = *code;
  }
  return tree;
}

// The server's lists over the connection kept for the whole process. Any thread; callers are
// served one at a time.
class KeptLists {
 public:
  Result<PulseLists, DeviceTreeFailure> read() {
    std::lock_guard lock(mutex_);
    const char* address = std::getenv("PULSE_SERVER");
    const std::string server = address != nullptr ? address : "";
    // A connection that failed, or that belongs to a server this process no longer uses, is
    // replaced; a failed read drops it, so the next read connects afresh.
    if (connection_.answering() && server == server_) {
      auto lists = read_pulse_lists(connection_);
      if (lists) return std::move(*lists);
      // A kept connection learns that its server went away (restarted, say) only when it is
      // next used: that read is no verdict on the server as it is now, so a fresh connection
      // tries again at once. A server that stopped answering is one.
      if (!lists.error().lost) return dropped(lists.error().text);
    }
    connection_.close();
    if (auto connected = connection_.open("Velsor device tree"); !connected) {
      return dropped(connected.error());
    }
    server_ = server;
    auto lists = read_pulse_lists(connection_);
    if (!lists) return dropped(lists.error().text);
    return std::move(*lists);
  }

 private:
  // The failure of the connection's last turn, told by its kind; the connection is closed, so
  // the next read connects afresh.
  std::unexpected<DeviceTreeFailure> dropped(std::string reason) {
    const auto kind = connection_.timed_out() ? DeviceTreeFailure::Kind::not_answering
                                              : DeviceTreeFailure::Kind::unreachable;
    connection_.close();
    return std::unexpected(DeviceTreeFailure{kind, std::move(reason)});
  }

  std::mutex mutex_;
  // Guarded by mutex_: the kept connection and the server address it was opened for.
  PulseConnection connection_;
  std::string server_;
};

// Never destroyed: a thread the process lets go at its exit (a catalogue worker or the audio
// control thread, waiting for a server that does not answer) may still be inside a read, and
// must not find the connection closed under it by the statics' destruction. The system closes
// the socket.
KeptLists& kept_lists() {
  static KeptLists& lists = *new KeptLists;
  return lists;
}

class PulseDeviceTree final : public AudioDeviceTree {
 public:
  Result<DeviceTreeSnapshot, DeviceTreeFailure> snapshot() const override {
    auto lists = kept_lists().read();
    if (!lists) return std::unexpected(std::move(lists.error()));
    return build(*lists);
  }
};

}  // namespace

const AudioDeviceTree& pulse_device_tree() {
  static const PulseDeviceTree tree;
  return tree;
}

Result<std::set<std::string>> pulse_orphaned_sources() {
  auto lists = kept_lists().read();
  if (!lists) return fail(lists.error().reason);
  return orphaned_sources(*lists);
}

}  // namespace velsor::platform
