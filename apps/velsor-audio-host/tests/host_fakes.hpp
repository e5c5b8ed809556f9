#pragma once
// The host's surroundings for tests: scripted processes and capture, and recorded output.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host.hpp"
#include "velsor/platform/fake/app_audio.hpp"
#include "velsor/platform/fake/processes.hpp"

namespace velsor::audio_host::testing {

class RecordingOutput final : public HostOutput {
 public:
  Result<void> write_out(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (out_closed_) return fail("write standard output: Broken pipe");
    out_.append(bytes);
    write_sizes_.push_back(bytes.size());
    changed_.notify_all();
    return {};
  }
  Result<std::size_t> write_out_now(std::string_view bytes) override {
    {
      std::lock_guard lock(mutex_);
      if (now_limit_) bytes = bytes.substr(0, *now_limit_);
    }
    if (bytes.empty()) return 0u;
    if (auto written = write_out(bytes); !written) return std::unexpected(written.error());
    return bytes.size();
  }
  // Each write that must not wait takes at most `bytes` (none: a reader that reads nothing);
  // nullopt: all of it.
  void limit_now(std::optional<std::size_t> bytes) {
    std::lock_guard lock(mutex_);
    now_limit_ = bytes;
  }
  void write_err(std::string_view line) override {
    std::lock_guard lock(mutex_);
    err_.append(line);
    changed_.notify_all();
  }
  void close_out() {
    std::lock_guard lock(mutex_);
    out_closed_ = true;
  }
  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }
  // The size of every write to standard output, in order.
  std::vector<std::size_t> write_sizes() const {
    std::lock_guard lock(mutex_);
    return write_sizes_;
  }
  // Waits (bounded generously) until standard output holds at least `bytes`.
  bool wait_out(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return out_.size() >= bytes; });
  }
  bool wait_err(std::string_view text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, std::chrono::seconds(10), [&] { return err_.find(text) != std::string::npos; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  std::vector<std::size_t> write_sizes_;
  bool out_closed_ = false;
  std::optional<std::size_t> now_limit_;
};

// Hands the host a capture that outlives it, so the test can look at it afterwards.
class SharedCapture final : public platform::AppAudioCapture {
 public:
  explicit SharedCapture(std::shared_ptr<platform::fake::ScriptedCapture> inner)
      : inner_(std::move(inner)) {}
  std::uint32_t buffer_frames() const override { return inner_->buffer_frames(); }
  Result<void> start() override { return inner_->start(); }
  void stop() override { inner_->stop(); }
  Result<platform::WaitOutcome> wait(std::chrono::milliseconds b) override {
    return inner_->wait(b);
  }
  Result<std::uint32_t> next_packet_frames() override { return inner_->next_packet_frames(); }
  Result<platform::AppAudioPacket> read_packet() override { return inner_->read_packet(); }
  Result<void> release_packet(std::uint32_t f) override { return inner_->release_packet(f); }
  bool server_lost() const override { return inner_->server_lost(); }

 private:
  std::shared_ptr<platform::fake::ScriptedCapture> inner_;
};

// Pids of the usual family: init 1 → shell 10 → the program 100 → this host 200; the target
// 300 runs under init.
constexpr std::uint32_t kShell = 10;
constexpr std::uint32_t kParent = 100;
constexpr std::uint32_t kSelf = 200;
constexpr std::uint32_t kTarget = 300;
inline const std::string kTargetExe = "/opt/Meet/bin/meet";
constexpr std::uint64_t kTargetStart = 123456;

struct HostFixture {
  HostFixture() : processes(kSelf) {
    processes.add(1, 0, "/sbin/init", 1);
    processes.add(kShell, 1, "/bin/sh", 5);
    processes.add(kParent, kShell, "/usr/bin/velsor", 50);
    processes.add(kSelf, kParent, "/usr/bin/velsor-audio-host", 60);
    processes.add(kTarget, 1, kTargetExe, kTargetStart);
  }

  // A capture that should have ended but did not ends anyway after this many idle waits (of a
  // few milliseconds each), so a fault shows as a failed expectation, not a hang.
  static constexpr int kIdleLimit = 2000;

  int run(std::vector<std::string> args) {
    auto hook = capture->on_idle;
    idle_waits = 0;
    capture->on_idle = [this, hook] {
      if (hook) hook();
      if (++idle_waits >= kIdleLimit) stop = true;
    };
    HostDeps deps{
        processes,
        [this]() -> Result<std::vector<std::uint32_t>> {
          if (!owners_error.empty()) return fail(owners_error);
          return owners;
        },
        [this](const platform::OwnersSeen& seen) -> Result<void> {
          for (const auto& owners : owner_changes) {
            if (!seen(owners)) return {};
          }
          if (!owners_error.empty()) return fail(owners_error);
          return {};
        },
        [this](platform::StreamFilter f) -> Result<std::unique_ptr<platform::AppAudioCapture>> {
          filter = std::move(f);
          if (!open_error.empty()) return fail(open_error);
          return std::make_unique<SharedCapture>(capture);
        },
        output,
        env,
        stop};
    const int code = run_host(args, deps);
    capture->on_idle = hook;
    return code;
  }

  static std::vector<std::string> pid_args() {
    return {"--target",
            "pid:" + std::to_string(kTarget),
            "--exclude-pids",
            std::to_string(kParent),
            "--expected-exe",
            kTargetExe,
            "--expected-start",
            std::to_string(kTargetStart)};
  }
  static std::vector<std::string> system_args() {
    return {"--target", "system", "--exclude-pids", std::to_string(kParent)};
  }

  platform::fake::FakeProcesses processes;
  std::vector<std::uint32_t> owners;
  // What a follower of the playing processes hears, in turn; then it ends (with owners_error
  // when set).
  std::vector<std::vector<std::uint32_t>> owner_changes;
  std::string owners_error;
  std::string open_error;
  platform::StreamFilter filter;
  std::shared_ptr<platform::fake::ScriptedCapture> capture =
      std::make_shared<platform::fake::ScriptedCapture>();
  RecordingOutput output;
  MapEnv env;
  std::atomic<bool> stop{false};
  int idle_waits = 0;
};

}  // namespace velsor::audio_host::testing
