#include "app/later_starts.hpp"

#include <QSocketNotifier>
#include <QWindow>

#include "app/shutdown_signals.hpp"
#include "velsor/core/log.hpp"

namespace velsor::program {

InstanceDecision claim_or_hand_over(const std::filesystem::path& settings_dir) {
  auto claimed = platform::claim_instance(settings_dir);
  if (!claimed) {
    log::err("VELSOR_INSTANCE claim failed, running without it: {}", claimed.error().text());
    return {};
  }
  if (*claimed) return {std::move(*claimed), std::nullopt};
  // This start makes no window: a request to end it from here on ends it as it would any
  // program.
  release_shutdown_signals();
  if (auto asked = platform::ask_running_instance(settings_dir); !asked) {
    log::err("VELSOR_INSTANCE already running, its window not reached: {}", asked.error().text());
    return {std::nullopt, 1};
  }
  log::out("VELSOR_INSTANCE already running, its window shown");
  return {std::nullopt, 0};
}

LaterStartsShowWindow::LaterStartsShowWindow(platform::InstanceClaim* claim, QWindow& window) {
  if (claim == nullptr) return;
  notifier_ = std::make_unique<QSocketNotifier>(claim->listening_fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [claim, &window] {
    if (!claim->take_requests()) return;
    // Only the minimised state goes: show() and showNormal() would also undo a maximised or
    // full-screen window and bring it back at the size it had before.
    window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.setVisible(true);
    window.raise();
    window.requestActivate();
    log::out("VELSOR_INSTANCE a later start showed the window");
  });
}

LaterStartsShowWindow::~LaterStartsShowWindow() = default;

}  // namespace velsor::program
