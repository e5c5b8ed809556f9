#pragma once
// In-memory processes for tests: a table, identities by pid, and handles whose state the test
// sets.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "velsor/platform/processes.hpp"

namespace velsor::platform::fake {

// A process's state as the test sets it; every handle opened on the process sees it.
using SharedState = std::shared_ptr<std::atomic<ProcessState>>;

// How often the process's state was looked at through any of its handles.
using SharedCount = std::shared_ptr<std::atomic<int>>;

class FakeHandle final : public ProcessHandle {
 public:
  FakeHandle(SharedState state, SharedCount looks)
      : state_(std::move(state)), looks_(std::move(looks)) {}
  ProcessState state() const override {
    looks_->fetch_add(1);
    return state_->load();
  }

 private:
  SharedState state_;
  SharedCount looks_;
};

struct FakeProcess {
  std::uint32_t parent = 0;
  std::string exe;
  std::uint64_t start_time = 0;
  SharedState state = std::make_shared<std::atomic<ProcessState>>(ProcessState::running);
  SharedCount looks = std::make_shared<std::atomic<int>>(0);
  std::string identity_error;  // non-empty: read_identity fails with it
};

class FakeProcesses final : public ProcessInspector {
 public:
  explicit FakeProcesses(std::uint32_t self) : self_(self) {}

  // Test thread, before the code under test runs.
  FakeProcess& add(std::uint32_t pid, FakeProcess process = {}) {
    std::lock_guard lock(mutex_);
    return processes_[pid] = std::move(process);
  }
  FakeProcess& add(std::uint32_t pid, std::uint32_t parent, std::string exe,
                   std::uint64_t start_time) {
    FakeProcess p;
    p.parent = parent;
    p.exe = std::move(exe);
    p.start_time = start_time;
    return add(pid, std::move(p));
  }
  void remove(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    processes_.erase(pid);
  }
  void set_self(std::uint32_t pid) { self_ = pid; }
  void set_snapshot_error(std::string error) { snapshot_error_ = std::move(error); }

  Result<ProcessTable> snapshot() const override {
    std::lock_guard lock(mutex_);
    if (!snapshot_error_.empty()) return fail(snapshot_error_);
    ProcessTable table;
    for (const auto& [pid, p] : processes_) table[pid] = p.parent;
    return table;
  }
  Result<ProcessIdentity> read_identity(std::uint32_t pid) const override {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(pid);
    if (it == processes_.end()) return fail("open process: No such process (0x00000003)");
    if (!it->second.identity_error.empty()) return fail(it->second.identity_error);
    return ProcessIdentity{it->second.exe,
                           it->second.start_time,
                           std::make_unique<FakeHandle>(it->second.state, it->second.looks)};
  }
  std::uint32_t self_pid() const override { return self_; }

 private:
  std::uint32_t self_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, FakeProcess> processes_;
  std::string snapshot_error_;
};

}  // namespace velsor::platform::fake
