/*
 * Records what arrives in maps keyed by text, with name_of turning enumerators into keys, so a
 * test can look up a notice, flag or callback by string. Jobs given to post wait in a queue until
 * run_posted runs them on the calling thread, which lets a test look at the state before and
 * after. The mutex covers that queue alone, so the maps must not be changed by one thread while
 * another uses them.
 */
#pragma once
// A window that records what the device layer writes and runs posted jobs when asked.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "velsor/devices/window_port.hpp"

namespace velsor::devices::testing {

// The name a test reads a property or a callback by: the window's own name for it.
inline std::string name_of(WindowNotice property) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when one is added; an unlisted value ends in the empty string.
  switch (property) {
    case WindowNotice::virtual_mic_status_text:
      return "virtual_mic_status_text";
    case WindowNotice::virtual_mic_detail:
      return "virtual_mic_detail";
    case WindowNotice::virtual_devices_detail:
      return "virtual_devices_detail";
    case WindowNotice::meeting_bus_status_text:
      return "meeting_bus_status_text";
    case WindowNotice::audio_setup_error:
      return "audio_setup_error";
  }
  return {};
}
inline std::string name_of(WindowFlag property) {
  switch (property) {
    case WindowFlag::english_ui:
      return "english_ui";
    case WindowFlag::virtual_mic_not_installed:
      return "virtual_mic_not_installed";
    case WindowFlag::meeting_bus_ready:
      return "meeting_bus_ready";
    case WindowFlag::meeting_bus_missing:
      return "meeting_bus_missing";
    case WindowFlag::device_check_running:
      return "device_check_running";
    case WindowFlag::device_refresh_after_preflight:
      return "device_refresh_after_preflight";
    case WindowFlag::virtual_devices_verified:
      return "virtual_devices_verified";
    case WindowFlag::hifi_setup_confirmed:
      return "hifi_setup_confirmed";
    case WindowFlag::source_is_meeting_bus:
      return "source_is_meeting_bus";
  }
  return {};
}
inline std::string name_of(WindowCallback name) {
  switch (name) {
    case WindowCallback::request_start:
      return "request_start";
    case WindowCallback::run_hifi_configuration:
      return "run_hifi_configuration";
    case WindowCallback::open_vb_audio_download:
      return "open_vb_audio_download";
    case WindowCallback::open_sound_settings:
      return "open_sound_settings";
    case WindowCallback::confirm_hifi_setup:
      return "confirm_hifi_setup";
    case WindowCallback::test_virtual_cables:
      return "test_virtual_cables";
  }
  return {};
}

class FakeWindow final : public WindowPort {
 public:
  // Kept as the notice and as its text in the language the flag "english_ui" holds.
  void show_notice(WindowNotice property, texts::Notice notice) override {
    // Rendered at the time of the call, so a later change of english_ui leaves the stored text
    // alone. It must come before the next line, which moves the notice away.
    texts[name_of(property)] = velsor::texts::render(notice, flag(WindowFlag::english_ui));
    notices[name_of(property)] = std::move(notice);
  }
  void set_flag(WindowFlag property, bool value) override { flags[name_of(property)] = value; }
  bool flag(WindowFlag property) const override {
    // A flag that was never set reads as false, and find leaves no entry behind, so the map still
    // shows which flags were written.
    auto it = flags.find(name_of(property));
    return it != flags.end() && it->second;
  }
  void register_callback(WindowCallback name, std::function<void()> handler) override {
    callbacks[name_of(name)] = std::move(handler);
  }
  void post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(job));
  }

  // Runs the jobs posted so far, as the window thread would.
  void run_posted() {
    // The queue is swapped out under the lock and run without it, so a job may call post itself
    // without deadlock. A job posted that way waits for the next run_posted.
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(posted_);
    }
    for (auto& job : jobs) job();
  }
  // A name that was never registered makes at() throw std::out_of_range, which fails the test
  // instead of passing quietly.
  void invoke(const std::string& name) { callbacks.at(name)(); }

  std::map<std::string, std::string> texts;
  std::map<std::string, velsor::texts::Notice> notices;
  std::map<std::string, bool> flags;
  std::map<std::string, std::function<void()>> callbacks;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace velsor::devices::testing
