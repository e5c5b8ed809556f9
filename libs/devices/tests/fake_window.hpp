#pragma once
// A window that records what the device layer writes and runs posted jobs when asked.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "velsor/devices/window_port.hpp"

namespace velsor::devices::testing {

class FakeWindow final : public WindowPort {
 public:
  void set_text(std::string_view property, std::string value) override {
    texts[std::string(property)] = std::move(value);
  }
  // Kept as the notice and as its text in the language the flag "english_ui" holds.
  void show_notice(std::string_view property, texts::Notice notice) override {
    texts[std::string(property)] = velsor::texts::render(notice, flag("english_ui"));
    notices[std::string(property)] = std::move(notice);
  }
  void set_flag(std::string_view property, bool value) override {
    flags[std::string(property)] = value;
  }
  bool flag(std::string_view property) const override {
    auto it = flags.find(std::string(property));
    return it != flags.end() && it->second;
  }
  void set_image(std::string_view property, std::string encoded) override {
    images[std::string(property)] = std::move(encoded);
  }
  void register_callback(std::string_view name, std::function<void()> handler) override {
    callbacks[std::string(name)] = std::move(handler);
  }
  void post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(job));
  }

  // Runs the jobs posted so far, as the window thread would.
  void run_posted() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(posted_);
    }
    for (auto& job : jobs) job();
  }
  void invoke(const std::string& name) { callbacks.at(name)(); }

  std::map<std::string, std::string> texts;
  std::map<std::string, velsor::texts::Notice> notices;
  std::map<std::string, bool> flags;
  std::map<std::string, std::string> images;
  std::map<std::string, std::function<void()>> callbacks;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace velsor::devices::testing
