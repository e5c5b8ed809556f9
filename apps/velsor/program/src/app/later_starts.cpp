#include "app/later_starts.hpp"

#include <QSocketNotifier>
#include <QWindow>
#include <cerrno>
#include <utility>

#include "app/shutdown_signals.hpp"
#include "velsor/core/log.hpp"

namespace velsor::program {

InstanceDecision claim_or_hand_over(const std::filesystem::path& settings_dir, bool audio_setup) {
  auto claimed = platform::claim_instance(settings_dir);
  if (!claimed) {
    log::err("VELSOR_INSTANCE claim failed, running without it: {}", claimed.error().text());
    return {};
  }
  if (*claimed) return {std::move(*claimed), std::nullopt};
  // This start makes no window: a request to end it from here on ends it as it would any
  // program.
  release_shutdown_signals();
  const auto request = audio_setup ? platform::InstanceRequest::open_audio_setup
                                   : platform::InstanceRequest::show_window;
  auto asked = platform::ask_running_instance(settings_dir, platform::kInstanceAnswerWait, request);
  if (!asked) {
    // Not taken: the program holding the folder is ending (it no longer listens), or has only
    // just taken the folder and not yet begun to listen (two starts at once, as a double click
    // makes them), or did not take the request in time. This start runs once the folder is free,
    // and, while the holder was not heard listening, asks again between the looks and hands over
    // once it listens; a holder that listens and took no request in time is not asked again.
    auto ask_again = [&] {
      if (asked.error().os_error == ETIMEDOUT) return false;
      asked = platform::ask_running_instance(settings_dir, platform::kInstanceAnswerWait, request);
      return asked.has_value();
    };
    auto after =
        platform::claim_instance_when_free(settings_dir, platform::kInstanceEndWait, ask_again);
    if (after && *after) {
      // This start is the program now: an ending request goes through its shut-down again.
      hold_shutdown_signals();
      log::out("VELSOR_INSTANCE the program that was ending has ended; this start runs");
      return {std::move(*after), std::nullopt};
    }
  }
  if (!asked) {
    log::err("VELSOR_INSTANCE already running, its window not reached: {}", asked.error().text());
    return {std::nullopt, 1};
  }
  log::out("VELSOR_INSTANCE already running, its window shown");
  return {std::nullopt, 0};
}

LaterStartsShowWindow::LaterStartsShowWindow(platform::InstanceClaim* claim, QWindow& window,
                                             std::function<void()> open_audio_setup)
    : claim_(claim) {
  if (claim == nullptr) return;
  notifier_ = std::make_unique<QSocketNotifier>(claim->listening_fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(),
                   &QSocketNotifier::activated,
                   &window,
                   [claim, &window, open = std::move(open_audio_setup)] {
                     const platform::TakenRequests taken = claim->take_requests();
                     if (!taken.show_window) return;
                     // Only the minimised state goes: show() and showNormal() would also undo a
                     // maximised or full-screen window and bring it back at the size it had before.
                     window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
                     window.setVisible(true);
                     window.raise();
                     window.requestActivate();
                     log::out("VELSOR_INSTANCE a later start showed the window");
                     if (taken.open_audio_setup && open) {
                       open();
                       log::out("VELSOR_INSTANCE a later start opened the audio set-up");
                     }
                   });
}

LaterStartsShowWindow::~LaterStartsShowWindow() = default;

void LaterStartsShowWindow::stop() {
  // The notifier goes before the socket it watches.
  notifier_.reset();
  if (claim_ != nullptr) claim_->stop_listening();
}

}  // namespace velsor::program
