#pragma once
// The device tree the virtual-cable code walks: driver nodes with their hardware ids, the nodes
// of audio endpoints with their parents, and each endpoint's form factor. One snapshot is taken
// per question, so a walk never sees the tree change under it.
//
// On PulseAudio (or pipewire-pulse) the tree is built from module and device properties: a
// module whose sink carries "velsor.hardware_id" is a driver node with that id; every sink is an
// endpoint node below its module; a source that remaps another device (its master, named by its
// "device.master_device" or else by its module's "master=" argument) hangs below that device's
// node; a monitor source carries its sink's hardware ids on its own node and hangs nowhere, so
// it belongs to the cable without counting as one of its two ends.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::platform {

// Status bits and problem codes of a node, as the cable judgement reads them.
inline constexpr std::uint32_t kNodeStarted = 0x8;
inline constexpr std::uint32_t kNodeNeedsRestart = 0x100;
inline constexpr std::uint32_t kProblemNeedsRestart = 14;

// Endpoint form factors the cable code tells apart.
inline constexpr std::uint32_t kFormFactorSpeakers = 1;
inline constexpr std::uint32_t kFormFactorHeadphones = 3;
inline constexpr std::uint32_t kFormFactorMicrophone = 4;
inline constexpr std::uint32_t kFormFactorHeadset = 5;

// The property keys our own virtual devices carry.
inline constexpr const char* kHardwareIdProperty = "velsor.hardware_id";
inline constexpr const char* kRestartRequiredProperty = "velsor.restart_required";
// The form factor of a device of ours where the server's own property would rank it above other
// devices when the server chooses a default (PulseAudio ranks a "speaker" higher); read when the
// device has no "device.form_factor".
inline constexpr const char* kFormFactorProperty = "velsor.form_factor";

struct DeviceNodeStatus {
  std::uint32_t status = 0;   // kNode… bits
  std::uint32_t problem = 0;  // 0: no problem
};

struct DeviceNode {
  std::vector<std::string> hardware_ids;
  std::optional<std::uint32_t> parent;
  std::optional<DeviceNodeStatus> status;  // none: the status cannot be read
};

struct DeviceTreeSnapshot {
  std::map<std::uint32_t, DeviceNode> nodes;       // present nodes by instance handle
  std::map<std::string, std::uint32_t> endpoints;  // endpoint id → its own node
  std::map<std::string, std::uint32_t> form_factors;
  // The sources that copy what a sink plays (the server's "<sink>.monitor" sources): capture
  // endpoints the server offers, but no one's microphone.
  std::set<std::string> monitors;
};

// The id of the source that monitors the sink `sink_id`: a copy of what that render endpoint
// plays, never an endpoint of its own (the server names it "<sink>.monitor").
inline std::string monitor_source_id(const std::string& sink_id) {
  return sink_id + ".monitor";
}

// Why no snapshot was taken: the server could not be reached or read (not running, refused, gone
// while it was read), or it was reached and did not answer within the connection's bound. A
// person is told these as the stream library's own failures of the same kinds are told, so one
// outage reads the same whichever of the two met it first. The reason is the server library's
// words alone ("Connection refused").
struct DeviceTreeFailure {
  enum class Kind : std::uint8_t { unreachable, not_answering };
  Kind kind = Kind::unreachable;
  std::string reason;

  // As the log says it: "device tree: {reason}".
  std::string text() const { return "device tree: " + reason; }

  friend bool operator==(const DeviceTreeFailure&, const DeviceTreeFailure&) = default;
  // Written to a stream (a test's message) as its log text and its kind; no stream header is
  // needed here.
  template <class Stream>
    requires requires(Stream& out, const std::string& text) { out << text; }
  friend Stream& operator<<(Stream& out, const DeviceTreeFailure& failure) {
    out << failure.text()
        << std::string(failure.kind == Kind::not_answering ? " (not answering)" : " (unreachable)");
    return out;
  }
};

class AudioDeviceTree {
 public:
  virtual ~AudioDeviceTree() = default;
  // Any thread; blocks while the tree is read.
  virtual Result<DeviceTreeSnapshot, DeviceTreeFailure> snapshot() const = 0;
};

// The tree of the audio server named by the environment (PULSE_SERVER), as the stream library
// connects to it.
const AudioDeviceTree& pulse_device_tree();

// A fixed tree for tests; `error` makes every snapshot fail with that failure.
class FakeDeviceTree final : public AudioDeviceTree {
 public:
  Result<DeviceTreeSnapshot, DeviceTreeFailure> snapshot() const override {
    if (error) return std::unexpected(*error);
    return tree;
  }
  DeviceTreeSnapshot tree;
  std::optional<DeviceTreeFailure> error;
};

}  // namespace velsor::platform
