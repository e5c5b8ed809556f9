#pragma once
// A scripted application capture for tests: the test queues packets (or failures) and the code
// under test reads them as it would read the real capture. Once the script is empty, waits time
// out, or run the test's hook.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velsor/platform/app_audio.hpp"

namespace velsor::platform::fake {

struct ScriptedPacket {
  std::vector<std::int16_t> samples;  // read as-is unless `null_data`
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  bool null_data = false;
  bool misaligned = false;
};

// One step of the script: a packet, or a failure of one call.
struct ScriptStep {
  std::optional<ScriptedPacket> packet;
  std::string wait_error, size_error, read_error, release_error;
};

class ScriptedCapture final : public AppAudioCapture {
 public:
  static constexpr std::chrono::milliseconds kIdleWait{5};

  explicit ScriptedCapture(std::uint32_t buffer_frames = 4800) : buffer_frames_(buffer_frames) {}

  // Test thread, before the capture is handed over.
  void add(ScriptStep step) { script_.push_back(std::move(step)); }
  void add_packet(ScriptedPacket packet) {
    script_.push_back(ScriptStep{std::move(packet), {}, {}, {}, {}});
  }
  // Called by every wait once the script is empty (the loop's thread).
  std::function<void()> on_idle;
  std::string start_error;
  // What server_lost() answers.
  bool lost_server = false;

  bool started = false;
  bool stopped = false;
  std::vector<std::uint32_t> released;  // frames of every released packet

  std::uint32_t buffer_frames() const override { return buffer_frames_; }
  Result<void> start() override {
    if (!start_error.empty()) return fail(start_error);
    started = true;
    return {};
  }
  void stop() override { stopped = true; }
  bool server_lost() const override { return lost_server; }

  Result<WaitOutcome> wait(std::chrono::milliseconds bound) override {
    if (script_.empty()) {
      // Nothing more will come: wait a little, as the real capture would.
      std::this_thread::sleep_for(std::min(bound, kIdleWait));
      if (on_idle) on_idle();
      return WaitOutcome::timed_out;
    }
    if (!script_.front().wait_error.empty()) {
      auto e = script_.front().wait_error;
      script_.pop_front();
      return fail(e);
    }
    return WaitOutcome::ready;
  }
  Result<std::uint32_t> next_packet_frames() override {
    if (script_.empty()) return 0u;
    if (!script_.front().size_error.empty()) return fail(script_.front().size_error);
    if (!script_.front().packet) return 0u;
    // A packet reported as empty still has to be readable: the size the loop sees is the
    // declared frame count, or 1 for a packet of 0 frames.
    return std::max<std::uint32_t>(script_.front().packet->frames, 1);
  }
  Result<AppAudioPacket> read_packet() override {
    if (!script_.front().read_error.empty()) return fail(script_.front().read_error);
    const ScriptedPacket& p = *script_.front().packet;
    const std::int16_t* data = p.null_data ? nullptr : p.samples.data();
    if (p.misaligned && data != nullptr) {
      data = reinterpret_cast<const std::int16_t*>(reinterpret_cast<const char*>(data) + 1);
    }
    return AppAudioPacket{data, p.frames, p.flags};
  }
  Result<void> release_packet(std::uint32_t frames) override {
    released.push_back(frames);
    std::string error = script_.front().release_error;
    script_.pop_front();
    if (!error.empty()) return fail(error);
    return {};
  }

 private:
  std::uint32_t buffer_frames_;
  std::deque<ScriptStep> script_;
};

}  // namespace velsor::platform::fake
