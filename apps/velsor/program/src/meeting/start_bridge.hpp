#pragma once
// The window side of the direction start: a refused start stops the translation and says why.
#include <array>
#include <memory>

#include "velsor/engine_loop/commands.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/start/direction_start.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

// Posts the access failure to the UI thread; applied only while the direction's counter still
// holds the generation of the refused start. Any thread.
class WindowStartFailures final : public start::StartFailureSink {
 public:
  WindowStartFailures(ui::AppWindowWeak window, std::shared_ptr<engine_loop::UiPoster> poster,
                      std::array<engine_loop::GenerationCounter, 2> generations)
      : window_(std::move(window)),
        poster_(std::move(poster)),
        generations_(std::move(generations)) {}
  void post_access_failure(velsor::Direction direction, std::uint64_t generation,
                           texts::Notice notice) override;

 private:
  ui::AppWindowWeak window_;
  std::shared_ptr<engine_loop::UiPoster> poster_;
  std::array<engine_loop::GenerationCounter, 2> generations_;
};

// The in-session account check of a started managed session: a task of its own on the engine's
// executor that re-reads the account once a minute and, on lost access, stops the session
// through the window (applied only while the direction's counter still holds the generation).
// Personal-key sessions are not checked. Engine loop task.
class WindowAccountChecks final : public start::AccountCheckSpawner {
 public:
  WindowAccountChecks(ui::AppWindowWeak window, std::shared_ptr<engine_loop::UiPoster> poster,
                      std::array<engine_loop::GenerationCounter, 2> generations)
      : window_(std::move(window)),
        poster_(std::move(poster)),
        generations_(std::move(generations)) {}
  void spawn_account_check(const engine_loop::StartContext& loop,
                           const account::AccountService& account, bool personal_mode,
                           velsor::Direction direction, std::uint64_t generation,
                           async::watch::Receiver<bool> stop) override;

 private:
  ui::AppWindowWeak window_;
  std::shared_ptr<engine_loop::UiPoster> poster_;
  std::array<engine_loop::GenerationCounter, 2> generations_;
};

}  // namespace velsor::program
