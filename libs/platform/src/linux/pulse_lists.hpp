#pragma once
// The server's sinks, sources and modules, read over one connection: what the device tree and the
// device lists need to know of each device beyond what the stream library reports.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "linux/pulse_connection.hpp"
#include "velsor/core/result.hpp"

namespace velsor::platform {

struct PulseSinkRow {
  std::uint32_t index = 0;
  std::string name;
  std::uint32_t module = PA_INVALID_INDEX;
  std::string hardware_id;
  bool restart_required = false;
  std::string form_factor;
};

struct PulseSourceRow {
  std::string name;
  std::uint32_t module = PA_INVALID_INDEX;
  std::uint32_t monitor_of = PA_INVALID_INDEX;  // the sink a monitor source copies
  // The device a filter source (a remap source, say) takes its audio from: its
  // "device.master_device", else its module's "master=" argument. PulseAudio sets the property
  // itself; pipewire-pulse does not, so cables made without it are known by the argument.
  std::string master;
  std::string form_factor;
};

struct PulseLists {
  std::vector<PulseSinkRow> sinks;
  std::vector<PulseSourceRow> sources;
};

struct PulseListsFailure {
  bool lost = false;  // the connection was found gone: the server went away at some point
  std::string text;   // the reason alone ("connection lost", the server's text)
};

// The owning thread of `connection`; blocks within the connection's bound.
Result<PulseLists, PulseListsFailure> read_pulse_lists(PulseConnection& connection);

// The sources whose master device is gone. PulseAudio removes such a source with its master;
// PipeWire keeps it, and links it to some other device as soon as a stream opens it.
std::set<std::string> orphaned_sources(const PulseLists& lists);

// The orphaned sources of the server named by the environment (PULSE_SERVER), over the device
// tree's connection. Any thread; blocks within the connection's bound.
Result<std::set<std::string>> pulse_orphaned_sources();

}  // namespace velsor::platform
