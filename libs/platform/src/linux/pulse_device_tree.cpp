// The device tree read from a PulseAudio (or pipewire-pulse) server, on a private main loop
// driven by the calling thread. The device followers ask for a snapshot every second each; one
// connection is kept for all of them, since connecting costs the server and the program far more
// than the two lists a snapshot reads.
#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "linux/pulse_connection.hpp"
#include "velsor/platform/audio_device_tree.hpp"

namespace velsor::platform {
namespace {

// Node handles: modules keep their index (plus one, so 0 stays unused); endpoints are numbered
// from here on.
constexpr std::uint32_t kFirstEndpointNode = 0x10000000;

struct SinkRow {
  std::uint32_t index = 0;
  std::string name;
  std::uint32_t module = PA_INVALID_INDEX;
  std::string hardware_id;
  bool restart_required = false;
  std::string form_factor;
};

struct SourceRow {
  std::string name;
  std::uint32_t module = PA_INVALID_INDEX;
  std::uint32_t monitor_of = PA_INVALID_INDEX;
  std::string master;
  std::string form_factor;
};

struct Lists {
  std::vector<SinkRow> sinks;
  std::vector<SourceRow> sources;
  int pending = 0;
};

std::string property(pa_proplist* list, const char* key) {
  const char* value = list != nullptr ? pa_proplist_gets(list, key) : nullptr;
  return value != nullptr ? value : "";
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* lists = static_cast<Lists*>(user);
  if (eol != 0 || info == nullptr) {
    --lists->pending;
    return;
  }
  SinkRow row;
  row.index = info->index;
  row.name = info->name != nullptr ? info->name : "";
  row.module = info->owner_module;
  row.hardware_id = property(info->proplist, kHardwareIdProperty);
  const std::string restart = property(info->proplist, kRestartRequiredProperty);
  row.restart_required = restart == "1" || restart == "true";
  row.form_factor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
  lists->sinks.push_back(std::move(row));
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* lists = static_cast<Lists*>(user);
  if (eol != 0 || info == nullptr) {
    --lists->pending;
    return;
  }
  SourceRow row;
  row.name = info->name != nullptr ? info->name : "";
  row.module = info->owner_module;
  row.monitor_of = info->monitor_of_sink;
  row.master = property(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE);
  row.form_factor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
  lists->sources.push_back(std::move(row));
}

std::optional<std::uint32_t> form_factor_code(const std::string& text) {
  if (text == "speaker") return kFormFactorSpeakers;
  if (text == "headphone") return kFormFactorHeadphones;
  if (text == "microphone") return kFormFactorMicrophone;
  if (text == "headset") return kFormFactorHeadset;
  return std::nullopt;
}

// Both lists of devices, read over one connection.
Result<Lists> read_lists(PulseConnection& connection) {
  Lists lists;
  lists.pending = 2;
  pa_context* context = connection.context();
  pa_operation* sinks = pa_context_get_sink_info_list(context, &on_sink, &lists);
  pa_operation* sources = pa_context_get_source_info_list(context, &on_source, &lists);
  PulseConnection::Turned turned = PulseConnection::Turned::lost;
  if (sinks != nullptr && sources != nullptr) {
    turned = connection.run_until([&] { return lists.pending == 0; },
                                  PulseConnection::Clock::now() + PulseConnection::kAnswerTimeout);
  }
  for (pa_operation* op : {sinks, sources}) {
    if (op == nullptr) continue;
    if (turned != PulseConnection::Turned::done) pa_operation_cancel(op);  // no callback after
    pa_operation_unref(op);
  }
  if (sinks == nullptr || sources == nullptr) {
    return fail(std::string("device tree: ") + pa_strerror(pa_context_errno(context)));
  }
  if (turned == PulseConnection::Turned::lost) return fail("device tree: connection lost");
  if (turned != PulseConnection::Turned::done) {
    return fail("device tree: " + connection.failure_text());
  }
  return lists;
}

DeviceTreeSnapshot build(const Lists& lists) {
  DeviceTreeSnapshot tree;
  const DeviceNodeStatus started{kNodeStarted, 0};
  std::uint32_t next = kFirstEndpointNode;
  std::map<std::uint32_t, const SinkRow*> sink_by_index;
  std::map<std::string, std::uint32_t> sink_nodes;
  auto module_node = [&](std::uint32_t module) -> std::optional<std::uint32_t> {
    if (module == PA_INVALID_INDEX) return std::nullopt;
    const std::uint32_t handle = module + 1;
    auto [it, fresh] = tree.nodes.try_emplace(handle);
    if (fresh) it->second.status = started;
    return handle;
  };
  for (const SinkRow& sink : lists.sinks) {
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
  std::map<std::string, const SinkRow*> monitor_of;
  for (const SourceRow& source : lists.sources) {
    if (source.monitor_of == PA_INVALID_INDEX) continue;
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
  for (const SourceRow& source : lists.sources) {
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

class PulseDeviceTree final : public AudioDeviceTree {
 public:
  // Any thread; callers are served one at a time.
  Result<DeviceTreeSnapshot> snapshot() const override {
    std::lock_guard lock(mutex_);
    const char* address = std::getenv("PULSE_SERVER");
    const std::string server = address != nullptr ? address : "";
    // A connection that failed, or that belongs to a server this process no longer uses, is
    // replaced; a failed read drops it, so the next snapshot connects afresh.
    if (!connection_.answering() || server != server_) {
      connection_.close();
      if (auto connected = connection_.open("Velsor device tree"); !connected) {
        connection_.close();
        return fail("device tree: " + connected.error());
      }
      server_ = server;
    }
    auto lists = read_lists(connection_);
    if (!lists) {
      connection_.close();
      return fail(lists.error());
    }
    return build(*lists);
  }

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_: the kept connection and the server address it was opened for.
  mutable PulseConnection connection_;
  mutable std::string server_;
};

}  // namespace

const AudioDeviceTree& pulse_device_tree() {
  static const PulseDeviceTree tree;
  return tree;
}

}  // namespace velsor::platform
