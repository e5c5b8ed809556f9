#pragma once
// Processes as the audio host and its client see them: the process table (pid → parent pid),
// one process's identity (image path, start time) with a handle that notices its exit, and the
// system error texts of failed system calls.
//
// A handle is bound to the process itself, not to its number: once it is open, a process that
// exits and whose number is reused is never mistaken for the new one.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "velsor/core/result.hpp"

namespace velsor::platform {

// "{context}: {system text} (0x{code as eight upper-case hex digits})" for an errno value.
std::string system_error_text(std::string_view context, int error_number);

using ProcessTable = std::map<std::uint32_t, std::uint32_t>;  // pid → parent pid

enum class ProcessState { running, exited, failed };

// A handle on one process. Any thread.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  // A zero-time look: running, exited, or the look itself failed.
  virtual ProcessState state() const = 0;
};

struct ProcessIdentity {
  std::string exe;               // full path of the process's executable image
  std::uint64_t start_time = 0;  // when the process started, in clock ticks since boot
  std::unique_ptr<ProcessHandle> handle;
};

class ProcessInspector {
 public:
  virtual ~ProcessInspector() = default;
  // Every process and its parent. Failure: "process snapshot: …".
  virtual Result<ProcessTable> snapshot() const = 0;
  // Opens the process and reads its identity. Failures: "open process: …",
  // "process executable: …", "process identity: …".
  virtual Result<ProcessIdentity> read_identity(std::uint32_t pid) const = 0;
  virtual std::uint32_t self_pid() const = 0;
};

// The running system's processes, read from /proc with a pidfd per handle.
const ProcessInspector& system_processes();

}  // namespace velsor::platform
