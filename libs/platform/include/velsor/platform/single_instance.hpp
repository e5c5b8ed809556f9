#pragma once
// One running program for one settings folder. Two would share the settings, the archive, the
// keys and the virtual cables, and each would write the settings it holds over the other's; a
// person who starts the program again while it runs wants its window, not a second one.
//
// The running program holds an exclusive lock on the settings folder itself (no file is added to
// it) for as long as it lives: the kernel drops the lock when the process ends, however it ends,
// so a crash leaves nothing stale. Beside the lock it listens on a local socket in the abstract
// namespace named after the folder and the user; a later start that finds the lock held connects
// there, which is its request to show the window, and waits until the running program has taken
// the request (it closes the connection) or the wait runs out. Only a peer of the same user is
// heard.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "velsor/core/result.hpp"
#include "velsor/platform/io_error.hpp"

namespace velsor::platform {

// How long a later start waits for the running program to take its request: the running
// program takes it from its window's event loop, which may still be starting.
inline constexpr std::chrono::seconds kInstanceAnswerWait{10};
// How long a later start waits for a program that no longer takes requests (its window closed,
// it is ending) to let go of the folder: more than the program's own bound on its ending, which
// waits up to 9 s for the meetings' final usage.
inline constexpr std::chrono::seconds kInstanceEndWait{15};
// How often a later start looks again whether the ending program has let go.
inline constexpr std::chrono::milliseconds kInstanceEndLook{50};

// The running program's claim: the folder's lock and the socket a later start reaches.
// Threads: made, used and released on one thread (the window's).
class InstanceClaim {
 public:
  InstanceClaim(InstanceClaim&& other) noexcept;
  InstanceClaim& operator=(InstanceClaim&&) = delete;
  ~InstanceClaim();

  // The listening socket, to watch for readability: a later start is waiting.
  int listening_fd() const { return listen_fd_; }

  // Takes every request waiting now, without blocking, and closes each, which tells its start
  // that the request was taken. Whether one of them came from this user (the window is then
  // to be shown); a connection of another user is closed unheard.
  bool take_requests();

  // Stops hearing later starts while the lock is still held: the window has closed and the
  // program is ending. A start from then on finds no one listening at once, and waits for the
  // folder (claim_instance_when_free) instead of for an answer that never comes.
  void stop_listening();

 private:
  friend IoResult<std::optional<InstanceClaim>> claim_instance(const std::filesystem::path&);
  InstanceClaim(int folder_fd, int listen_fd) : folder_fd_(folder_fd), listen_fd_(listen_fd) {}
  int folder_fd_;  // holds the lock
  int listen_fd_;
};

// Any thread. Creates the settings folder when missing and claims it: the claim, or nothing
// when a running program holds it. Fails when the folder cannot be made, opened or locked, or the
// socket cannot be made.
IoResult<std::optional<InstanceClaim>> claim_instance(const std::filesystem::path& settings_dir);

// Any thread; blocks up to `wait`. claim_instance, looked at again every kInstanceEndLook while
// another program still holds the folder: the claim once that program has ended, or nothing
// when it still holds the folder after `wait`.
IoResult<std::optional<InstanceClaim>> claim_instance_when_free(
    const std::filesystem::path& settings_dir, std::chrono::milliseconds wait = kInstanceEndWait);

// Any thread; blocks up to `wait`. Asks the program that holds the claim on `settings_dir` to
// show its window and waits until it has taken the request. Fails when no program listens there
// or it did not take the request in time.
IoResult<void> ask_running_instance(const std::filesystem::path& settings_dir,
                                    std::chrono::milliseconds wait = kInstanceAnswerWait);

// Any thread. The name, in the abstract namespace, of the socket a program holding the claim on
// `settings_dir` listens on for this user.
std::string instance_socket_name(const std::filesystem::path& settings_dir);

}  // namespace velsor::platform
