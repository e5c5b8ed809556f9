/*
 * Calls from the output side are appended as text to one list, in order, so a test can compare
 * both the calls and their sequence, such as "configure 48000 2" before "ready".
 */
#pragma once
// A speak monitor stand-in that records what the output side tells it; its mix adds 1.0.
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velsor/audio/monitor_port.hpp"

namespace velsor::audio::testing {

struct RecordingMonitor : OutputMonitor {
  void configure_output(std::uint32_t rate, std::uint32_t channels) override {
    events.push_back(fmt::format("configure {} {}", rate, channels));
  }
  void set_output_ready(bool ready) override { events.push_back(ready ? "ready" : "not ready"); }
  std::unique_ptr<OutputMix> new_mix(std::uint32_t rate, std::uint16_t channels) override {
    events.push_back(fmt::format("mix {} {}", rate, channels));
    struct AddOne : OutputMix {
      explicit AddOne(std::uint16_t c) : channels(c) {}
      void mix_into(float* out, std::uint32_t frames) override {
        // The buffer is interleaved, so 480 stereo frames cover 960 floats. Adding instead of
        // assigning keeps what was already there visible.
        for (std::uint32_t i = 0; i < frames * channels; ++i) out[i] += 1.0f;
      }
      std::uint16_t channels;
    };
    return std::make_unique<AddOne>(channels);
  }
  std::vector<std::string> events;
};

}  // namespace velsor::audio::testing
