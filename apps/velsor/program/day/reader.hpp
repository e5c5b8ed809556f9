#pragma once
// The screen reader of the day, and the person's keyboard and mouse: the tree-walk reader
// (tree_walk.py over AT-SPI) in a child process, which tells what it hears of the window
// (announcements and the controls that take the focus) and presses keys, types and clicks
// through the display server, as a keyboard and a mouse do.
//
// Threads: the thread that made it (the window's, in a life of the program).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "velsor/testing/child_process.hpp"

namespace velsor::program::day {

class Reader {
 public:
  // Starts the reader for process `pid` with its command pipe at `fifo` (made here). Start it
  // before the program's window: the toolkit subscribes to the listeners registered by then.
  Reader(pid_t pid, const std::filesystem::path& fifo) : fifo_(fifo) {
    std::filesystem::remove(fifo_);
    ::mkfifo(fifo_.c_str(), 0600);
    // In UTF-8 mode whatever the locale: the harness reads what it hears as UTF-8, and under an
    // 8-bit locale (zh_CN.GB18030) Python would write and read the texts in that encoding.
    child_ =
        std::make_unique<velsor::testing::Child>(std::vector<std::string>{"/usr/bin/python3",
                                                                          "-X",
                                                                          "utf8",
                                                                          VELSOR_TREE_WALK_SCRIPT,
                                                                          std::to_string(pid),
                                                                          fifo_.string()});
  }
  ~Reader() {
    if (commands_ >= 0) {
      send("quit");
      (void)child_->finish(kQuitBound);
      ::close(commands_);
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Waits (bounded) until the reader's listeners are registered.
  bool wait_listening(std::chrono::milliseconds bound) {
    return child_->read_until([this] { return said_since(0, "listening"); }, bound);
  }

  // Takes what the reader wrote meanwhile, waiting at most about a millisecond (the bound is
  // counted in whole milliseconds, so one of two leaves one to wait).
  void pump() {
    (void)child_->read_until([] { return false; }, std::chrono::milliseconds(2));
  }

  // Sends one command line (see tree_walk.py).
  void send(const std::string& line) {
    if (commands_ < 0) commands_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string whole = line + "\n";
    (void)!::write(commands_, whole.data(), whole.size());
    last_sent_ = line;
    last_sent_at_ = std::chrono::steady_clock::now();
  }

  // The last command sent and when, counted from `from` (for a failed step's report).
  std::string last_sent(std::chrono::steady_clock::time_point from) const {
    if (last_sent_.empty()) return "nothing";
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(last_sent_at_ - from).count();
    return "\"" + last_sent_ + "\", " + std::to_string(after) + " ms after the step began";
  }

  // A mark in what the reader said, to look at what it says after it.
  std::size_t mark() const { return child_->out().size(); }
  std::vector<std::string> lines_since(std::size_t from) const {
    std::vector<std::string> lines;
    const std::string& out = child_->out();
    std::istringstream in(out.substr(std::min(from, out.size())));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool said_since(std::size_t from, std::string_view head) const {
    return std::ranges::any_of(lines_since(from),
                               [&](const std::string& l) { return l.starts_with(head); });
  }
  std::string errors() const { return child_->err(); }

 private:
  static constexpr std::chrono::seconds kQuitBound{10};
  std::filesystem::path fifo_;
  std::unique_ptr<velsor::testing::Child> child_;
  int commands_ = -1;
  std::string last_sent_;
  std::chrono::steady_clock::time_point last_sent_at_;
};

}  // namespace velsor::program::day
