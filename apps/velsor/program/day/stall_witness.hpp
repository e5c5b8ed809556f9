#pragma once
// What the window's thread was doing while its loop stood still: a thread of the day's own looks
// at the window's thread in /proc once the loop has not turned for kStallNoticed, and keeps the
// system call it was blocked in, its wait channel and, for a call on a descriptor, what the
// descriptor is (the display's socket, the audio server's, the session bus's, a pipe), and the
// thread's own stack, which a signal makes it write down. A failed step's report then says where
// the stand-still was spent instead of only how long it lasted.
#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

namespace velsor::program::day {

class StallWitness {
 public:
  // A stand-still shorter than this is an ordinary busy turn (a frame, a picture taken).
  static constexpr std::chrono::seconds kStallNoticed{2};
  // How often the witness looks at the loop's last turn.
  static constexpr std::chrono::milliseconds kLook{250};

  // Window's thread: the thread it is made on is the one it watches.
  StallWitness() : watched_(static_cast<pid_t>(::syscall(SYS_gettid))) {
    // The first backtrace() loads what it needs; the one in the handler then only walks.
    void* warm[1];
    (void)::backtrace(warm, 1);
    struct sigaction action {};
    action.sa_handler = &StallWitness::write_stack;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(stack_signal(), &action, nullptr);
    looker_ = std::jthread([this](std::stop_token stop) { look(stop); });
  }
  StallWitness(const StallWitness&) = delete;
  StallWitness& operator=(const StallWitness&) = delete;

  // Window's thread, at every turn of its loop.
  void turned() { last_turn_.store(now_ns(), std::memory_order_release); }

  // Any thread: the loop is about to stop turning on purpose (the steps are over, or the program
  // was told to end); nothing is looked at until the next turn.
  void stop_watching() { last_turn_.store(0, std::memory_order_release); }

  // Window's thread: forgets what was seen (a new step begins).
  void forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

  // Any thread: what the window's thread was blocked in during the stand-stills seen since the
  // last forget(), one line each; empty when none lasted kStallNoticed.
  std::string seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // A signal nothing else in the process uses; the watched thread writes its stack on it.
  static int stack_signal() { return SIGRTMIN + 7; }
  static constexpr int kMostFrames = 40;
  static inline void* frames_[kMostFrames];
  static inline std::atomic<int> frames_written_{0};
  static void write_stack(int) {
    frames_written_.store(::backtrace(frames_, kMostFrames), std::memory_order_release);
  }

  // The watched thread's stack, as it writes it when signalled; empty when it does not in time.
  std::string stack() const {
    static constexpr auto kStackBound = std::chrono::milliseconds(500);
    frames_written_.store(0, std::memory_order_release);
    if (::syscall(SYS_tgkill, ::getpid(), watched_, stack_signal()) != 0) return {};
    const auto until = std::chrono::steady_clock::now() + kStackBound;
    int n = 0;
    while ((n = frames_written_.load(std::memory_order_acquire)) == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (n <= 0) return {};
    std::string text;
    if (char** names = ::backtrace_symbols(frames_, n)) {
      for (int i = 0; i < n; ++i) text += fmt::format("      {}\n", names[i]);
      std::free(names);
    }
    return text;
  }

  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Looks again each time the stand-still has doubled (2 s, 4 s, 8 s, ...), so that a wait that
  // moves from one call to another shows both.
  void look(const std::stop_token& stop) {
    std::int64_t stalled_turn = -1;
    auto next_note = std::chrono::nanoseconds(kStallNoticed);
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(kLook);
      const std::int64_t last = last_turn_.load(std::memory_order_acquire);
      if (last == 0) continue;
      if (last != stalled_turn) {
        stalled_turn = last;
        next_note = kStallNoticed;
      }
      const auto still = std::chrono::nanoseconds(now_ns() - last);
      if (still < next_note) continue;
      next_note *= 2;
      const std::string where = blocked_in();
      // The stack is written down once per stand-still: it rarely moves, and it is long.
      const std::string frames = next_note == 2 * kStallNoticed ? stack() : std::string();
      std::lock_guard lock(mutex_);
      seen_ += fmt::format("  after {} ms still: {}\n{}",
                           std::chrono::duration_cast<std::chrono::milliseconds>(still).count(),
                           where,
                           frames);
    }
  }

  std::string task_file(const char* name) const {
    std::ifstream in(fmt::format("/proc/self/task/{}/{}", watched_, name));
    std::string text;
    std::getline(in, text);
    return text;
  }

  // The watched thread's system call ("running" when in none) and what it waits on.
  std::string blocked_in() const {
    const std::string call = task_file("syscall");
    const std::string channel = task_file("wchan");
    std::istringstream words(call);
    std::string number;
    std::string first;
    words >> number >> first;
    // The x86-64 numbers of the calls a blocked loop is found in; the first argument of those
    // marked is a descriptor.
    static const std::map<std::string, std::pair<const char*, bool>> kCalls{
        {"0", {"read", true}},
        {"1", {"write", true}},
        {"7", {"poll", false}},
        {"20", {"writev", true}},
        {"44", {"sendto", true}},
        {"45", {"recvfrom", true}},
        {"46", {"sendmsg", true}},
        {"47", {"recvmsg", true}},
        {"61", {"wait4", false}},
        {"202", {"futex", false}},
        {"230", {"clock_nanosleep", false}},
        {"232", {"epoll_wait", false}},
        {"271", {"ppoll", false}},
    };
    std::string text = fmt::format("syscall \"{}\"", call);
    if (auto known = kCalls.find(number); known != kCalls.end()) {
      text += fmt::format(" ({})", known->second.first);
      if (known->second.second) {
        const long fd = std::strtol(first.c_str(), nullptr, 0);
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
        text += fmt::format(" on fd {} = {}", fd, ec ? std::string("?") : target.string());
      }
    }
    if (!channel.empty() && channel != "0") text += " wchan " + channel;
    return text;
  }

  const pid_t watched_;
  std::atomic<std::int64_t> last_turn_{0};
  mutable std::mutex mutex_;
  std::string seen_;     // guarded by mutex_
  std::jthread looker_;  // last: stopped and joined before the rest goes
};

}  // namespace velsor::program::day
