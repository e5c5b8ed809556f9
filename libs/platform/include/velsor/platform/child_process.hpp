#pragma once
// Child processes started from an argument array (never through a shell), with their standard
// output and standard error on pipes or in a file, reaped by their process id.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::platform {

// How a child ended.
struct ExitStatus {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal number when signalled
  bool success() const { return !signalled && code == 0; }
  // "exit status: 3" or "signal: 9 (SIGKILL)".
  std::string text() const;
  bool operator==(const ExitStatus&) const = default;
};

struct SpawnedChild {
  pid_t pid = -1;
  int stdout_fd = -1;  // read end of its standard output pipe, or -1
  int stderr_fd = -1;  // read end of its standard error pipe, or -1
};

// Why a child did not start: the system's error number and the log's text of it
// ("{program}: {strerror}").
struct SpawnFailure {
  int os_error = 0;
  std::string text;
};

// Starts `program` with `args`; standard input is inherited. With `stdout_file` >= 0 standard
// output goes to that file and standard error to /dev/null; otherwise both are pipes whose read
// ends come back (close-on-exec, so no other child inherits them). The child inherits no other
// descriptor of the program.
Result<SpawnedChild, SpawnFailure> spawn_child(const std::string& program,
                                               const std::vector<std::string>& args,
                                               int stdout_file = -1);

// Any thread. Without waiting: the exit status once the child has ended, nullopt while it runs.
// Reaps the child when it has ended.
Result<std::optional<ExitStatus>> try_reap(pid_t pid);
// Any thread. Waits for the child to end and reaps it.
Result<ExitStatus> reap(pid_t pid);
// Any thread. Sends SIGKILL to a child of this process that has not been reaped yet (so its
// number cannot have been given to another process).
void kill_child(pid_t pid);

}  // namespace velsor::platform
