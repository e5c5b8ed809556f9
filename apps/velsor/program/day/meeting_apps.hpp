#pragma once
// Other applications on the person's desktop that play sound, as a meeting application does:
// each process is a copy of a tone player under the application's name (one file per name, so
// that every process of a name has the same program path, as a program started again has), run
// in a session of its own outside the day program's process tree, as the desktop starts it.
// Destroying the object ends every process it started that still runs.
//
// Threads: the owner's only.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "velsor/core/result.hpp"

namespace velsor::program::day {

class MeetingApps {
 public:
  // `folder` keeps the applications' program files; `player` is the tone player they copy.
  MeetingApps(std::filesystem::path folder, std::filesystem::path player);
  ~MeetingApps();
  MeetingApps(const MeetingApps&) = delete;
  MeetingApps& operator=(const MeetingApps&) = delete;

  // Starts one more process of the application `name`, playing until it ends.
  Result<void> play(const std::string& name);
  // Every process of `name` ends, as when the person quits the application.
  Result<void> quit(const std::string& name);
  // Every process of `name` stops where it is (plays nothing, its stream left open and running
  // dry) or goes on again.
  Result<void> hush(const std::string& name, bool hushed);

 private:
  Result<std::filesystem::path> program_of(const std::string& name);

  std::filesystem::path folder_;
  std::filesystem::path player_;
  // pidfds of the processes started, by application name.
  std::map<std::string, std::vector<int>> running_;
};

// The capture hosts that `parent` started and has not reaped (the audio host run with
// --target; a zombie counts, since its parent still owes the wait), by process id.
std::vector<pid_t> capture_hosts_of(pid_t parent);

}  // namespace velsor::program::day
