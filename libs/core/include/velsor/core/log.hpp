#pragma once
// The one sink for the system's diagnostic lines ("VELSOR_… key=value …").
//
// Each line goes out whole, in one write, to standard error or standard output as its caller
// says. Tests capture the lines instead (LogCapture) and read them back.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace velsor::log {

enum class Stream { err, out };

// Any thread. Writes `text` followed by a newline as one line.
void line(Stream stream, std::string_view text);

template <class... Args>
void err(fmt::format_string<Args...> format, Args&&... args) {
  line(Stream::err, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void out(fmt::format_string<Args...> format, Args&&... args) {
  line(Stream::out, fmt::format(format, std::forward<Args>(args)...));
}

struct CapturedLine {
  Stream stream;
  std::string text;
};

// While alive, every line of the process goes into this capture instead of the real streams.
// Captures nest: the newest one receives the lines. Made and destroyed by a test's own thread;
// lines arrive from any thread, and every reading function is safe from any thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> lines() const;
  // Just the texts, of either stream.
  std::vector<std::string> texts() const;
  // Texts that start with `prefix`.
  std::vector<std::string> texts_starting_with(std::string_view prefix) const;
  void clear();

 private:
  friend void line(Stream, std::string_view);
  struct Impl;
  Impl* impl_;
};

}  // namespace velsor::log
