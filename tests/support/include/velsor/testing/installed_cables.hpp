#pragma once
// The two virtual cables on a test server, made by the installer exactly as a user gets them,
// and what tests do to them: take a cable away, put it back as installed, or put it back with
// an end's module argument changed (another rate, a property more or less), as a format change
// or an older installer would have left it.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "velsor/testing/pulse_server.hpp"

namespace velsor::testing {

enum class Cable { vb, hifi };

struct CableEnds {
  const char* render;   // the null sink
  const char* capture;  // the source remapping its monitor
};

inline CableEnds cable_ends(Cable cable) {
  return cable == Cable::vb ? CableEnds{"vb_cable_input", "vb_cable_output"}
                            : CableEnds{"hifi_cable_input", "hifi_cable_output"};
}

// A module argument changed by a test: `end` is the device it makes.
using ArgumentEdit = std::function<std::string(const std::string& end, std::string argument)>;

// `argument` with "rate=" (and "audio.rate=", which PipeWire reads) set to `rate`.
inline std::string with_rate(std::string argument, std::uint32_t rate) {
  std::string out;
  std::size_t from = 0;
  while (from < argument.size()) {
    std::size_t to = argument.find(' ', from);
    if (to == std::string::npos) to = argument.size();
    std::string word = argument.substr(from, to - from);
    if (word.starts_with("rate=")) word = "rate=" + std::to_string(rate);
    if (word.starts_with("audio.rate=")) word = "audio.rate=" + std::to_string(rate);
    out += (out.empty() ? "" : " ") + word;
    from = to + 1;
  }
  return out;
}

// `argument` with `property` ("key=value") added to its device's properties.
inline std::string with_property(std::string argument, const std::string& property) {
  const std::size_t at = argument.rfind('"');
  if (at != std::string::npos) argument.insert(at, " " + property);
  return argument;
}

// `argument` with the property `key` left out of its device's properties.
inline std::string without_property(std::string argument, const std::string& key) {
  const std::size_t at = argument.find(" " + key + "=");
  if (at == std::string::npos) return argument;
  std::size_t end = argument.find_first_of(" \"", at + 1);
  if (end == std::string::npos) end = argument.size();
  argument.erase(at, end - at);
  return argument;
}

class InstalledCables {
 public:
  explicit InstalledCables(PulseServer& server) : server_(server) {}

  // Runs the installer and notes each end's module as it loaded it.
  Result<void> install() {
    if (auto installed = server_.install_cables(); !installed) return installed;
    for (Cable cable : {Cable::vb, Cable::hifi}) {
      for (const char* end : {cable_ends(cable).render, cable_ends(cable).capture}) {
        auto module = server_.module_naming(end);
        if (!module) return std::unexpected(module.error());
        modules_[end] = *module;
      }
    }
    return {};
  }

  // Unloads both ends of `cable`, the capture end first.
  Result<void> remove(Cable cable) {
    for (const char* end : {cable_ends(cable).capture, cable_ends(cable).render}) {
      auto module = server_.module_naming(end);
      if (!module) continue;  // already gone with its render end
      if (auto unloaded = server_.unload_module(module->index); !unloaded) return unloaded;
    }
    return {};
  }

  // Loads both ends of `cable` as installed, each argument through `edit` first.
  Result<void> restore(Cable cable, const ArgumentEdit& edit = {}) {
    for (const char* end : {cable_ends(cable).render, cable_ends(cable).capture}) {
      const PulseServer::Module& installed = modules_.at(end);
      const std::string argument = edit ? edit(end, installed.argument) : installed.argument;
      auto loaded = server_.load_module(installed.name, {argument});
      if (!loaded) return std::unexpected(loaded.error());
    }
    return {};
  }

  // Both ends of `cable` again, with `edit` applied.
  Result<void> reload(Cable cable, const ArgumentEdit& edit) {
    if (auto removed = remove(cable); !removed) return removed;
    return restore(cable, edit);
  }

  // The module argument the installer gave `end`.
  const std::string& argument(const std::string& end) const { return modules_.at(end).argument; }

 private:
  PulseServer& server_;
  std::map<std::string, PulseServer::Module> modules_;
};

}  // namespace velsor::testing
