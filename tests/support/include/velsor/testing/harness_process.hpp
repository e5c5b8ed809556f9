#pragma once
// The processes a test harness starts and stops itself (audio servers, session buses, keyring
// daemons): spawned by path lookup with the harness's environment over the test's, reaped by
// pid, never left running.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::testing {

// Runs a program to its end; its standard output, or an error with its standard error. `env`
// entries "NAME=value" set a variable over this process's environment, a bare "NAME" removes it.
Result<std::string> run(const std::vector<std::string>& args, const std::vector<std::string>& env);

// Starts a long-running program with its standard error into `log` (standard output
// discarded), and `input`, when given, as the whole of its standard input. It is tied to the
// calling thread: a server never outlives the test or benchmark that started it, even one
// killed from outside.
Result<pid_t> spawn_logged(const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::filesystem::path& log,
                           const std::optional<std::string>& input = std::nullopt);

// SIGTERM, then SIGKILL once a bound has passed; returns once the process is reaped.
void stop_process(pid_t pid);

// Whether a Unix socket at `path` accepts a connection.
bool socket_answers(const std::filesystem::path& path);

}  // namespace velsor::testing
