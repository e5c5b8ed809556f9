#pragma once
// One running program for one settings folder. Two would share the settings, the archive, the
// keys and the virtual cables, and each would write the settings it holds over the other's; a
// person who starts the program again while it runs wants its window, not a second one.
//
// The running program holds an exclusive lock on the settings folder itself (no file is added to
// it) for as long as it lives: the kernel drops the lock when the process ends, however it ends,
// so a crash leaves nothing stale. Beside the lock it listens on a local socket in the abstract
// namespace named after the folder, as the disk knows it whatever path reached it, and the user;
// a later start that finds the lock held connects there, says what it asks (the window shown,
// which it need not say; the audio set-up opened as well, in one byte, when it was started with
// the option that opens it) and ends what it says, and waits until the running program has taken
// the request (it closes the connection) or the wait runs out. Only a peer of the same user is
// heard.
#include <chrono>
#include <filesystem>
#include <functional>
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
// How long the running program waits, once it has taken a connection, for what the start says:
// the start says it as soon as it has connected, so this is only the time between its connect
// and its write, long only on a machine loaded far beyond its cores (a byte that came after the
// wait would make the closing refuse the start instead of answering it). A connection that says
// nothing asks for the window; one that never ends what it says (a start of an earlier version)
// costs the running program this wait.
inline constexpr std::chrono::milliseconds kInstanceRequestRead{1000};

// What a later start asks of the running program: its window, in every case, and the audio
// set-up opened at its first step when the start was given the option that opens it.
enum class InstanceRequest : char { show_window = 'w', open_audio_setup = 'a' };

// The requests the running program found waiting, all of them taken together.
struct TakenRequests {
  bool show_window = false;       // a start of this user asked
  bool open_audio_setup = false;  // and one of them asked for the audio set-up
};

// The running program's claim: the folder's lock and the socket a later start reaches.
// Threads: made, used and released on one thread (the window's).
class InstanceClaim {
 public:
  InstanceClaim(InstanceClaim&& other) noexcept;
  InstanceClaim& operator=(InstanceClaim&&) = delete;
  ~InstanceClaim();

  // The listening socket, to watch for readability: a later start is waiting.
  int listening_fd() const { return listen_fd_; }

  // Takes every request waiting now and closes each, which tells its start that the request was
  // taken; blocks only for a start that has connected and not yet said what it asks, up to
  // kInstanceRequestRead. What the starts of this user asked; a connection of another user is
  // closed unheard.
  TakenRequests take_requests();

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
// when it still holds the folder after `wait` or when `between`, called after each look that
// found the folder held, answers true (the start was handed over meanwhile).
IoResult<std::optional<InstanceClaim>> claim_instance_when_free(
    const std::filesystem::path& settings_dir, std::chrono::milliseconds wait = kInstanceEndWait,
    const std::function<bool()>& between = {});

// Any thread; blocks up to `wait`. Asks the program that holds the claim on `settings_dir` for
// `request` and waits until it has taken it. Fails when no program listens there (the error's
// os_error ECONNREFUSED), when it closed without taking the request (it began to end meanwhile;
// ECONNRESET) or when it did not take it in time (ETIMEDOUT). A program of an earlier version,
// which listened by the folder's path, is asked there when none listens by the folder's identity.
IoResult<void> ask_running_instance(const std::filesystem::path& settings_dir,
                                    std::chrono::milliseconds wait = kInstanceAnswerWait,
                                    InstanceRequest request = InstanceRequest::show_window);

// Any thread. The name, in the abstract namespace, of the socket a program holding the claim on
// `settings_dir` listens on for this user: named from the folder's device and inode, so that
// every path to the folder names it.
std::string instance_socket_name(const std::filesystem::path& settings_dir);

}  // namespace velsor::platform
