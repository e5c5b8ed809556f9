#pragma once
// A virtual X display for the benchmarks' windows, as a desktop without a GPU has one: nothing
// draws OpenGL but the processor, and each frame is put on the display.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "velsor/testing/child_process.hpp"

namespace velsor::program::bench {

inline constexpr auto kDisplayBound = std::chrono::seconds(10);

struct Display {
  std::unique_ptr<velsor::testing::Child> server;
  std::string name;  // ":N"

  // Starts Xvfb on a free display number; the error, or empty once the display is there.
  std::string start() {
    server = std::make_unique<velsor::testing::Child>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    if (server->spawn_error() != 0) return "Xvfb did not start";
    if (!server->read_until([this] { return server->out().find('\n') != std::string::npos; },
                            std::chrono::duration_cast<std::chrono::milliseconds>(kDisplayBound))) {
      return "Xvfb gave no display: " + server->err();
    }
    name = ":" + server->out().substr(0, server->out().find('\n'));
    return {};
  }
};

}  // namespace velsor::program::bench
