#pragma once
// The applications whose audio can be captured, as one long-lived audio host lists them
// (`velsor-audio-host --watch`: a list at once and a new one whenever a stream begins or ends)
// while something needs the list. While nothing does, no host runs: starting one means loading
// a program, which costs more than everything else an idle window does.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velsor/core/result.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/devices/audio_host.hpp"

namespace velsor::devices::audio_host {

inline constexpr std::string_view kListReaderName = "velsor-app-list";
// The list a helper that ended wrote none of, when it said nothing either.
inline constexpr std::string_view kListEnded = "audio process list ended";

// Why no list of the applications can be read: what went wrong, and the lower layer's words,
// which only the log shows.
struct ProcessListFailure {
  enum class Kind {
    too_long,    // a list longer than kListOutputLimit
    unreadable,  // a line that is no list of rows
    ended,       // the helper ended without writing a list
  };
  Kind kind = Kind::ended;
  std::string words;
  bool operator==(const ProcessListFailure&) const = default;
};
using ProcessListResult = Result<std::vector<ProcessRow>, ProcessListFailure>;

class ApplicationList {
 public:
  // Follows nothing yet; `host_path` is the audio host program.
  explicit ApplicationList(std::string host_path);
  // Stops the helper, if one runs.
  ~ApplicationList();
  ApplicationList(const ApplicationList&) = delete;
  ApplicationList& operator=(const ApplicationList&) = delete;

  // Any thread. Whether the host is a program this process may run (host_available).
  bool host_available() const { return available_; }
  // One thread, the owner's (the window's), as are need() and the destructor. Called on the
  // helper's reader thread after each list it writes and when it ends by itself.
  void set_on_change(std::function<void()> on_change);
  // Owner's thread. While `needed`, a helper runs: one is started when none runs (or the last
  // one ended); when not, the helper is stopped. The error when it could not be started.
  Result<void> need(bool needed);
  // Owner's thread. Whether a helper runs now.
  bool following() const { return helper_ != nullptr; }
  // Any thread. The newest list of the helper that runs or ran last, waiting at most `bound`
  // for the first one of a helper just started; empty when no helper was needed since the last
  // stop. The error when the helper ended without a list, or wrote one that cannot be read.
  ProcessListResult rows(std::chrono::milliseconds bound) const;

 private:
  // What the reader thread and the callers of rows() share.
  struct Lists {
    std::mutex mutex;
    std::condition_variable changed;
    // Invariant: unset from a helper's start until its first list or its end.
    std::optional<ProcessListResult> latest;
    bool running = false;
    bool stopping = false;  // set before the owner kills the helper: its end is no news
    std::function<void()> on_change;
  };
  struct Helper {
    pid_t pid = -1;
    JoinHandle reader;
  };
  void stop();

  std::string host_path_;
  bool available_ = false;
  std::shared_ptr<Lists> lists_ = std::make_shared<Lists>();
  std::unique_ptr<Helper> helper_;
};

// Reads a helper's lines until both of its pipes end: each whole line of `out` is one list,
// handed to `on_list`; the last line of `err` comes back (cut at kMaxEventLine). A line longer
// than kListOutputLimit is reported as an error list and the rest of it skipped. Closes both.
std::string read_list_lines(int out, int err,
                            const std::function<void(ProcessListResult)>& on_list);

}  // namespace velsor::devices::audio_host
