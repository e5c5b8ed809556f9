/*
 * Reads the server's sinks, sources and module arguments in one pass over a caller's
 * PulseConnection, then finds sources whose master is gone. Three list requests run at once, and
 * their callbacks fill one shared record on the reader's stack while the connection's loop turns.
 * Once the last list has ended, masters that the sources did not report are taken from module
 * arguments. The orphan search works on the finished lists alone and needs no connection.
 */
#include "linux/pulse_lists.hpp"

#include <pulse/pulseaudio.h>

#include <map>

#include "linux/module_arguments.hpp"
#include "velsor/platform/audio_device_tree.hpp"

namespace velsor::platform {
namespace {

struct Reading {
  PulseLists lists;
  std::map<std::uint32_t, std::string> module_arguments;
  // Lists still to end. A callback lowers it on its closing call, not per row, so it must start at
  // the number of requests.
  int pending = 0;
};

// A null list and a missing key both give an empty string, so callers cannot tell absent from
// empty.
std::string property(pa_proplist* list, const char* key) {
  const char* value = list != nullptr ? pa_proplist_gets(list, key) : nullptr;
  return value != nullptr ? value : "";
}

// The standard property wins; the other key is read only when that one is absent or empty.
std::string form_factor(pa_proplist* list) {
  std::string value = property(list, PA_PROP_DEVICE_FORM_FACTOR);
  return value.empty() ? property(list, kFormFactorProperty) : value;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* reading = static_cast<Reading*>(user);
  if (eol != 0 || info == nullptr) {
    --reading->pending;
    return;
  }
  PulseSinkRow row;
  row.index = info->index;
  row.name = info->name != nullptr ? info->name : "";
  row.module = info->owner_module;
  row.hardware_id = property(info->proplist, kHardwareIdProperty);
  const std::string restart = property(info->proplist, kRestartRequiredProperty);
  row.restart_required = restart == "1" || restart == "true";
  row.form_factor = form_factor(info->proplist);
  reading->lists.sinks.push_back(std::move(row));
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* reading = static_cast<Reading*>(user);
  if (eol != 0 || info == nullptr) {
    --reading->pending;
    return;
  }
  PulseSourceRow row;
  row.name = info->name != nullptr ? info->name : "";
  row.module = info->owner_module;
  row.monitor_of = info->monitor_of_sink;
  row.master = property(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE);
  row.form_factor = form_factor(info->proplist);
  reading->lists.sources.push_back(std::move(row));
}

void on_module(pa_context*, const pa_module_info* info, int eol, void* user) {
  auto* reading = static_cast<Reading*>(user);
  if (eol != 0 || info == nullptr) {
    --reading->pending;
    return;
  }
  reading->module_arguments[info->index] = info->argument != nullptr ? info->argument : "";
}

// A value as the module's argument writes it, without the quotes around it.
std::string unquoted(std::string value) {
  // The size check keeps a lone quote character whole, since it is both front and back. With it,
  // "a b" in quotes (5 characters) becomes the 3 inside, and mismatched quotes stay.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

Result<PulseLists, PulseListsFailure> read_pulse_lists(PulseConnection& connection) {
  Reading reading;
  reading.pending = 3;
  pa_context* context = connection.context();
  pa_operation* ops[] = {pa_context_get_sink_info_list(context, &on_sink, &reading),
                         pa_context_get_source_info_list(context, &on_source, &reading),
                         pa_context_get_module_info_list(context, &on_module, &reading)};
  const bool started = ops[0] != nullptr && ops[1] != nullptr && ops[2] != nullptr;
  PulseConnection::Turned turned = PulseConnection::Turned::lost;
  if (started) {
    turned = connection.run_until([&] { return reading.pending == 0; },
                                  PulseConnection::Clock::now() + PulseConnection::kAnswerTimeout);
  }
  for (pa_operation* op : ops) {
    if (op == nullptr) continue;
    // The callbacks hold a pointer to a local, so a request left running would write into a dead
    // stack frame after the return.
    if (turned != PulseConnection::Turned::done) pa_operation_cancel(op);  // no callback after
    pa_operation_unref(op);
  }
  if (!started) {
    const bool lost = !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    return std::unexpected(PulseListsFailure{lost, pa_strerror(pa_context_errno(context))});
  }
  if (turned == PulseConnection::Turned::lost) {
    return std::unexpected(PulseListsFailure{true, "connection lost"});
  }
  if (turned != PulseConnection::Turned::done) {
    return std::unexpected(PulseListsFailure{false, connection.failure_text()});
  }
  // This waits for all three lists, as a source's module may be listed after it. Monitors are
  // skipped because they belong to a sink, not to a master.
  for (PulseSourceRow& source : reading.lists.sources) {
    if (!source.master.empty() || source.monitor_of != PA_INVALID_INDEX) continue;
    auto argument = reading.module_arguments.find(source.module);
    if (argument == reading.module_arguments.end()) continue;
    if (auto master = argument_value(argument->second, "master")) source.master = unquoted(*master);
  }
  // A member of a local is not moved implicitly; without the move the lists would be copied.
  return std::move(reading.lists);
}

std::set<std::string> orphaned_sources(const PulseLists& lists) {
  std::set<std::string> present;
  for (const PulseSinkRow& sink : lists.sinks) present.insert(sink.name);
  // Sources count as possible masters too: a source remapping "x.monitor" is an orphan once no
  // sink or source has that name.
  for (const PulseSourceRow& source : lists.sources) present.insert(source.name);
  std::set<std::string> orphans;
  for (const PulseSourceRow& source : lists.sources) {
    // "@DEFAULT_SOURCE@" and its kind follow whatever the default is; they are never missing.
    if (source.master.empty() || source.master.starts_with('@')) continue;
    if (!present.contains(source.master)) orphans.insert(source.name);
  }
  return orphans;
}

}  // namespace velsor::platform
