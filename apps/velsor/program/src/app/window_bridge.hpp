#pragma once
// The adapters between the libraries' small window interfaces and the real window: posting to
// the UI thread, the device layer's named properties and callbacks, and the engine loop's
// notices. The only place besides the window itself where Qt meets the libraries.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "meeting/engine_completions.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/devices/window_port.hpp"
#include "velsor/engine_loop/engine_loop.hpp"
#include "velsor/engine_loop/ui_poster.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/ui_dispatcher.hpp"

namespace velsor::program {

// UiPoster over the window's dispatcher. The dispatcher is never destroyed (threads that are
// never joined may post to it until the process ends); once the event loop has ended it drops
// what is posted.
class DispatcherPoster final : public engine_loop::UiPoster {
 public:
  explicit DispatcherPoster(ui::UiDispatcher& dispatcher) : dispatcher_(dispatcher) {}
  // Any thread.
  bool post(std::move_only_function<void()> fn) override;

 private:
  ui::UiDispatcher& dispatcher_;
};

// The audio set-up's view of the window: each property and callback it names written through
// the window's own typed member. The window thread, except post().
class WindowPortAdapter final : public devices::WindowPort {
 public:
  WindowPortAdapter(ui::AppWindowWeak window, std::shared_ptr<engine_loop::UiPoster> poster)
      : window_(std::move(window)), poster_(std::move(poster)) {}
  void show_notice(devices::WindowNotice property, texts::Notice notice) override;
  void set_flag(devices::WindowFlag property, bool value) override;
  bool flag(devices::WindowFlag property) const override;
  void register_callback(devices::WindowCallback name, std::function<void()> handler) override;
  void post(std::function<void()> job) override;

 private:
  ui::AppWindowWeak window_;
  std::shared_ptr<engine_loop::UiPoster> poster_;
};

// The engine loop's notices, posted to the UI thread and applied to the window while the
// generations they carry are still current. The engine runtime calls; nothing here blocks.
class EngineWindowAdapter final : public engine_loop::EngineWindow {
 public:
  EngineWindowAdapter(ui::AppWindowWeak window, std::shared_ptr<engine_loop::UiPoster> poster,
                      std::array<engine_loop::GenerationCounter, 2> generations,
                      app::SharedHistory history)
      : window_(std::move(window)),
        poster_(std::move(poster)),
        generations_(std::move(generations)),
        history_(std::move(history)) {}

  void tick_status(const std::array<engine_loop::DirectionStatusRecord, 2>& records,
                   std::array<std::uint64_t, 2> generations) override;
  void session_started(velsor::Direction direction, std::uint64_t generation) override;
  void partial_stop(engine_loop::DirectionFailure failure, velsor::Direction direction,
                    bool unavailable, std::array<std::uint64_t, 2> generations) override;
  void full_stop(engine_loop::DirectionFailure failure,
                 std::array<std::uint64_t, 2> generations) override;
  void conversation(std::vector<app::CaptionRow> rows, std::string first_time,
                    velsor::Direction direction, std::uint64_t generation) override;
  void microphone_level(engine_loop::MicReading reading, std::uint64_t speak_generation,
                        bool before_start) override;
  void history_refresh() override;

 private:
  // Runs `apply` on the UI thread with the window, unless it is gone by then or `current`
  // says the notice is stale.
  template <class Apply>
  void post_if(std::function<bool()> current, Apply apply);
  // Checks that run on the UI thread: they hold the counters themselves, never this adapter,
  // which the engine thread owns.
  std::function<bool()> holds(std::array<std::uint64_t, 2> generations) const;
  std::function<bool()> holds(velsor::Direction direction, std::uint64_t generation) const;

  ui::AppWindowWeak window_;
  std::shared_ptr<engine_loop::UiPoster> poster_;
  std::array<engine_loop::GenerationCounter, 2> generations_;
  app::SharedHistory history_;
  // The key of the last run whose failure notice was raised; read and written on the UI thread
  // only, by the posted completions.
  std::shared_ptr<std::string> shown_failure_ = std::make_shared<std::string>();
  // When each direction's input was last seen gone; UI thread only, by the posted health ticks.
  std::shared_ptr<InputsSeenGone> inputs_gone_ = std::make_shared<InputsSeenGone>();
  // The caption rows the window was last given; UI thread only, by the posted completions.
  std::shared_ptr<ShownCaptionRows> shown_captions_ = std::make_shared<ShownCaptionRows>();
  // The newest conversation rows not yet given to the window. Each snapshot holds the whole
  // window's rows, so a newer one replaces the one still waiting, and a window thread that falls
  // behind a fast meeting draws the newest once instead of every stale snapshot in turn.
  struct PendingCaptions {
    struct Snapshot {
      std::vector<app::CaptionRow> rows;
      std::string first_time;
      velsor::Direction direction = velsor::Direction::Speak;
      std::uint64_t generation = 0;
    };
    std::mutex mutex;
    std::optional<Snapshot> newest;  // guarded by mutex; set while a completion is posted
  };
  std::shared_ptr<PendingCaptions> pending_captions_ = std::make_shared<PendingCaptions>();
};

// Rebuilds the window's history lists from the archive with the window's search text, and with
// `with_record` the record it shows; nothing without an archive. Takes the archive's lock and
// writes the window after releasing it. UI thread.
void refresh_history_list(ui::AppWindow& window, const app::SharedHistory& history,
                          bool with_record = false);

}  // namespace velsor::program
