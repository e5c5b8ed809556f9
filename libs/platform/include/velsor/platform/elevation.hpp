#pragma once
// Running a program with administrator rights, and the sound control panel.
//
// Only a program that no ordinary user can change is ever elevated: a regular file owned by root,
// writable by neither its group nor others, in a folder with the same properties, named by an
// absolute path.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"

namespace velsor::platform {

// Why an elevated run did not give the program's own exit code.
struct ElevationFailure {
  enum class Kind { refused, timed_out };
  Kind kind = Kind::refused;
  int code = 0;      // the elevation tool's exit code, or the start error's number
  std::string text;  // what the elevation tool said, when it said something
};

// Runs `program` with `args` elevated and waits at most `timeout`; the program's exit code.
using Elevate = std::function<std::expected<int, ElevationFailure>(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::chrono::seconds timeout)>;

// Whether `program` may be elevated (see above); the reason when not.
Result<void> check_trusted_program(const std::filesystem::path& program);

// pkexec. Any thread; blocks until the program ends or the time runs out. pkexec's own failures
// (126: not authorised, 127: no authentication possible) are refusals with its message.
std::expected<int, ElevationFailure> run_with_pkexec(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::seconds timeout);

inline constexpr const char* kSoundPanel = "/usr/bin/pavucontrol";

// Why the sound panel did not open.
struct SoundPanelFailure {
  enum class Kind {
    not_installed,   // no panel program where it is looked for
    not_runnable,    // the panel's file is there but the system will not run it
    not_started,     // the panel could not be started for another reason (`os_error`)
    thread_refused,  // the system refused the thread that waits for the panel: none was started
  };
  Kind kind = Kind::not_started;
  // The system's words when the thread was refused (the log's), the panel's program name
  // otherwise (the system's words for a panel that did not start are the log's too).
  std::string text;
  // The system's error number of a panel that did not start or of the refused thread, 0
  // otherwise.
  int os_error = 0;
  bool operator==(const SoundPanelFailure&) const = default;
};

// Starts `body` on a thread of its own named `name`, which runs on by itself; the system's
// refusal when it refuses the thread.
using SpawnThread = std::function<Result<void, ThreadRefusal>(
    std::string name, std::move_only_function<void()> body)>;

// The desktop's sound settings (`panel`), started without waiting for it. The thread that reaps
// the panel when the user closes it is started first, through `spawn`, so that a refused thread
// leaves no panel behind unreaped. Any thread.
std::expected<void, SoundPanelFailure> launch_sound_panel(
    const SpawnThread& spawn, const std::filesystem::path& panel = kSoundPanel);

// launch_sound_panel on a thread of spawn_named. Any thread.
std::expected<void, SoundPanelFailure> open_sound_panel();

}  // namespace velsor::platform
