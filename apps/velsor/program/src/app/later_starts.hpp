#pragma once
// The program runs once for a settings folder: a start while it runs shows the running window
// and ends (velsor/platform/single_instance.hpp says how the two find each other).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "velsor/platform/single_instance.hpp"

class QSocketNotifier;
class QWindow;

namespace velsor::program {

// What a start does about a program already running on its settings folder.
struct InstanceDecision {
  // The claim this run holds while it lives; none when claiming failed (the run goes on without
  // the guard rather than not at all) or when another program holds it.
  std::optional<platform::InstanceClaim> claim;
  // Set when another program holds the folder: the status this start exits with, once it has
  // asked that program to show its window (0) or could not reach it (1).
  std::optional<int> exit_status;

  // The claim held, or null.
  platform::InstanceClaim* held() { return claim ? &*claim : nullptr; }
};

// Main thread, before the window is made. Claims the folder, or hands this start to the program
// that holds it (the ending signals then have their default action back). A program that holds
// the folder but no longer takes requests is ending, its window closed: this start waits for it
// to end and then runs, so that starting the program again right after closing it opens it. One
// that holds the folder and does not listen yet has only just taken it (two starts at once, as a
// double click makes them): this start asks it again meanwhile and hands over once it listens.
// A running program is asked for its window, and for the audio set-up as well when this start was
// given the option that opens it (`audio_setup`).
InstanceDecision claim_or_hand_over(const std::filesystem::path& settings_dir,
                                    bool audio_setup = false);

// UI thread, once the window exists. While the returned object lives, each later start's request
// shows `window` (restored when minimised, raised and activated), and a request for the audio
// set-up then calls `open_audio_setup` as well, as a start with that option does. Nothing without
// a claim.
class LaterStartsShowWindow {
 public:
  LaterStartsShowWindow(platform::InstanceClaim* claim, QWindow& window,
                        std::function<void()> open_audio_setup = {});
  ~LaterStartsShowWindow();
  LaterStartsShowWindow(const LaterStartsShowWindow&) = delete;
  LaterStartsShowWindow& operator=(const LaterStartsShowWindow&) = delete;

  // UI thread, once the window has closed and the program ends: later starts are no longer
  // heard, and wait for this program to end instead of for a window that is gone.
  void stop();

 private:
  platform::InstanceClaim* claim_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velsor::program
