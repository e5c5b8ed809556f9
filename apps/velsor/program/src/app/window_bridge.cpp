/*
 * Carries calls from the device layer and the engine loop to the window. Engine notices become
 * closures handed to the dispatcher; on the UI thread each one looks whether the window still
 * exists and, if it carries generations, whether they are current, and only then changes the
 * window. Caption rows also pass through a single shared slot, so that only the newest waiting
 * snapshot is drawn. Apart from the posted jobs, device calls reach the window's members directly
 * through the weak handle and do nothing once it is gone. The engine closures capture shared state
 * and never the adapter, so they may outlive it.
 */
#include "app/window_bridge.hpp"

#include <QMetaMethod>
#include <QVariant>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "app/program_state.hpp"
#include "history/history_controllers.hpp"
#include "meeting/engine_completions.hpp"

namespace velsor::program {

namespace {

// A closure on its way from any thread to the UI thread. The dispatcher takes copyable closures,
// so the one-shot closure rides in a shared cell; it is run and destroyed on the UI thread, never
// on the posting thread that may drop the cell's last reference. The hand-over carries its own
// release and acquire: Qt's event queue orders the two threads with locks of its own, which the
// thread sanitizer does not see.
class PostedClosure {
 public:
  explicit PostedClosure(std::move_only_function<void()> fn) : fn_(std::move(fn)) {
    // Comes after `fn_` is filled: the acquire in `run` that sees true also sees the complete
    // closure.
    published_.store(true, std::memory_order_release);
  }
  PostedClosure(const PostedClosure&) = delete;
  PostedClosure& operator=(const PostedClosure&) = delete;
  // Pairs with the release at the end of `run`, so a thread that drops the last reference sees
  // `fn_` already emptied before it destroys the member.
  ~PostedClosure() { (void)finished_.load(std::memory_order_acquire); }

  // UI thread, once: runs the closure and destroys it.
  void run() {
    if (!published_.load(std::memory_order_acquire)) return;
    // Leaves `fn_` empty, so a second call would find nothing to run.
    auto fn = std::exchange(fn_, nullptr);
    if (fn) fn();
    // Destroys the closure and its captures here, before `finished_` is set; left to the end of
    // the scope, that would happen after the release and not be covered by it.
    fn = nullptr;
    finished_.store(true, std::memory_order_release);
  }

 private:
  std::move_only_function<void()> fn_;
  std::atomic<bool> published_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace

// Every copy the dispatcher makes of the small lambda shares the one cell. The result is the
// dispatcher's own, and `conversation` relies on it to learn that nothing was taken.
bool DispatcherPoster::post(std::move_only_function<void()> fn) {
  auto cell = std::make_shared<PostedClosure>(std::move(fn));
  return dispatcher_.post([cell] { cell->run(); });
}

void WindowPortAdapter::show_notice(devices::WindowNotice property, texts::Notice notice) {
  auto* window = window_.upgrade();
  if (!window) return;
  using P = devices::WindowNotice;
  switch (property) {
    case P::virtual_mic_status_text:
      return window->show_virtual_mic_status_text(std::move(notice));
    case P::virtual_mic_detail:
      return window->show_virtual_mic_detail(std::move(notice));
    case P::virtual_devices_detail:
      return window->show_virtual_devices_detail(std::move(notice));
    case P::meeting_bus_status_text:
      return window->show_meeting_bus_status_text(std::move(notice));
    case P::audio_setup_error:
      return window->show_audio_setup_error(std::move(notice));
  }
}

namespace {

// The window's setter and getter of a flag the audio set-up names.
struct FlagMembers {
  // Both are null for a property without members, so callers test the pointer before using it.
  void (ui::AppWindow::*set)(bool);
  bool (ui::AppWindow::*get)() const;
};

// The single table for `set_flag` and `flag`, so a property is read back from the same member it
// was written to. The names do not always match: `meeting_bus_ready` is kept in the window's
// `meeting_bus_verified`.
FlagMembers members_of(devices::WindowFlag property) {
  using P = devices::WindowFlag;
  using W = ui::AppWindow;
  switch (property) {
    case P::english_ui:
      return {&W::set_english_ui, &W::get_english_ui};
    case P::virtual_mic_not_installed:
      return {&W::set_virtual_mic_not_installed, &W::get_virtual_mic_not_installed};
    case P::meeting_bus_ready:
      return {&W::set_meeting_bus_verified, &W::get_meeting_bus_verified};
    case P::meeting_bus_missing:
      return {&W::set_meeting_bus_missing, &W::get_meeting_bus_missing};
    case P::device_check_running:
      return {&W::set_device_check_running, &W::get_device_check_running};
    case P::device_refresh_after_preflight:
      return {&W::set_device_refresh_after_preflight, &W::get_device_refresh_after_preflight};
    case P::virtual_devices_verified:
      return {&W::set_virtual_devices_verified, &W::get_virtual_devices_verified};
    case P::hifi_setup_confirmed:
      return {&W::set_hifi_setup_confirmed, &W::get_hifi_setup_confirmed};
    case P::source_is_meeting_bus:
      return {&W::set_source_is_meeting_bus, &W::get_source_is_meeting_bus};
  }
  return {nullptr, nullptr};
}

}  // namespace

void WindowPortAdapter::set_flag(devices::WindowFlag property, bool value) {
  auto* window = window_.upgrade();
  const FlagMembers members = members_of(property);
  if (window && members.set) (window->*members.set)(value);
}

// False also covers a window that is gone and a property without members; the caller cannot tell
// these from a flag that is off.
bool WindowPortAdapter::flag(devices::WindowFlag property) const {
  const auto* window = window_.upgrade();
  const FlagMembers members = members_of(property);
  return window && members.get && (window->*members.get)();
}

// Some names differ on the two sides: `run_hifi_configuration` is the window's
// `retry_audio_setup`, and `test_virtual_cables` its `recheck_virtual_devices`.
void WindowPortAdapter::register_callback(devices::WindowCallback name,
                                          std::function<void()> handler) {
  auto* window = window_.upgrade();
  if (!window) return;
  using C = devices::WindowCallback;
  switch (name) {
    case C::request_start:
      return window->on_request_start(std::move(handler));
    case C::run_hifi_configuration:
      return window->on_retry_audio_setup(std::move(handler));
    case C::open_vb_audio_download:
      return window->on_open_hifi_cable_download(std::move(handler));
    case C::open_sound_settings:
      return window->on_open_sound_settings(std::move(handler));
    case C::confirm_hifi_setup:
      return window->on_confirm_hifi_setup(std::move(handler));
    case C::test_virtual_cables:
      return window->on_recheck_virtual_devices(std::move(handler));
  }
}

// The poster's result is dropped, so the caller does not learn of a job that was not taken.
void WindowPortAdapter::post(std::function<void()> job) {
  (void)poster_->post(std::move(job));
}

// `current` is asked when the closure runs, not when it is posted, so a generation that changes in
// between still stops the notice. An empty `current` means no such check.
template <class Apply>
void EngineWindowAdapter::post_if(std::function<bool()> current, Apply apply) {
  (void)poster_->post(
      [window = window_, current = std::move(current), apply = std::move(apply)]() mutable {
        auto* strong = window.upgrade();
        if (!strong || (current && !current())) return;
        apply(*strong);
      });
}

// Both directions must match: for generations {4, 7} and counters at 4 and 8 the notice is
// dropped.
std::function<bool()> EngineWindowAdapter::holds(std::array<std::uint64_t, 2> generations) const {
  return [counters = generations_, generations] {
    return counters[0]->load() == generations[0] && counters[1]->load() == generations[1];
  };
}

// Looks at one direction only, so a new generation of the other does not make the notice stale.
std::function<bool()> EngineWindowAdapter::holds(velsor::Direction direction,
                                                 std::uint64_t generation) const {
  return [counter = generations_[velsor::index_of(direction)], generation] {
    return counter->load() == generation;
  };
}

void EngineWindowAdapter::tick_status(
    const std::array<engine_loop::DirectionStatusRecord, 2>& records,
    std::array<std::uint64_t, 2> generations) {
  // The clock is read inside the closure, so the health is judged at the time it is applied, not
  // when the tick was posted.
  post_if(holds(generations),
          [records, generations, inputs_gone = inputs_gone_](ui::AppWindow& window) {
            apply_connection_health(
                window, records, generations, std::chrono::steady_clock::now(), *inputs_gone);
          });
}

void EngineWindowAdapter::session_started(velsor::Direction direction, std::uint64_t generation) {
  post_if(holds(direction, generation),
          [](ui::AppWindow& window) { apply_session_started(window); });
}

void EngineWindowAdapter::partial_stop(engine_loop::DirectionFailure failure,
                                       velsor::Direction direction, bool unavailable,
                                       std::array<std::uint64_t, 2> generations) {
  post_if(holds(generations),
          [failure = std::move(failure), direction, unavailable](ui::AppWindow& window) {
            apply_direction_unavailable(window, failure, direction, unavailable);
          });
}

void EngineWindowAdapter::full_stop(engine_loop::DirectionFailure failure,
                                    std::array<std::uint64_t, 2> generations) {
  post_if(holds(generations),
          [failure = std::move(failure), generations, history = history_, shown = shown_failure_](
              ui::AppWindow& window) {
            apply_session_failure(window, failure, generations, history, *shown);
          });
}

// Posts only when the slot was empty. If three snapshots arrive before the UI thread gets to them,
// the first posts a closure, the other two replace the slot's content, and the closure draws the
// third. The slot is shared by both directions.
void EngineWindowAdapter::conversation(std::vector<app::CaptionRow> rows, std::string first_time,
                                       velsor::Direction direction, std::uint64_t generation) {
  bool posted_already = false;
  {
    const std::scoped_lock lock(pending_captions_->mutex);
    // Must be read before the slot is filled, after which it would always be true and nothing
    // would be posted.
    posted_already = pending_captions_->newest.has_value();
    pending_captions_->newest =
        PendingCaptions::Snapshot{std::move(rows), std::move(first_time), direction, generation};
  }
  if (posted_already) return;
  const bool posted = poster_->post([window = window_,
                                     pending = pending_captions_,
                                     counters = generations_,
                                     shown = shown_captions_] {
    PendingCaptions::Snapshot newest;
    {
      const std::scoped_lock lock(pending->mutex);
      if (!pending->newest) return;
      newest = std::move(*pending->newest);
      // The slot is emptied under the lock before anything is drawn, so a snapshot that arrives
      // during the drawing posts a closure of its own. The lock is free by then, and the engine
      // does not wait for the window.
      pending->newest.reset();
    }
    auto* strong = window.upgrade();
    // Checks the direction and generation of the snapshot taken from the slot, which may differ
    // from those of the call that posted this closure.
    if (!strong || counters[velsor::index_of(newest.direction)]->load() != newest.generation)
      return;
    apply_caption_rows(*strong, *shown, newest.rows, newest.first_time);
  });
  // No event loop takes it: the next snapshot tries again.
  if (!posted) {
    const std::scoped_lock lock(pending_captions_->mutex);
    // Left filled, the slot would make every later call return early as already posted, and no
    // captions would be shown again.
    pending_captions_->newest.reset();
  }
}

// Tied to the Speak generation alone; the unnamed last argument has no effect here.
void EngineWindowAdapter::microphone_level(engine_loop::MicReading reading,
                                           std::uint64_t speak_generation, bool) {
  post_if(holds(velsor::Direction::Speak, speak_generation),
          [reading = std::move(reading)](ui::AppWindow& window) {
            apply_microphone_level(window, reading);
          });
}

void EngineWindowAdapter::history_refresh() {
  // The empty check lets the refresh through whatever generation is current; only a window that is
  // gone stops it.
  post_if({},
          [history = history_](ui::AppWindow& window) { apply_history_refresh(window, history); });
}

void refresh_history_list(ui::AppWindow& window, const app::SharedHistory& history,
                          bool with_record) {
  if (!history) return;
  // The window is read before the lock is taken and written after it is released, so the archive
  // is held only while the snapshot is built.
  const HistoryShown shown = history_shown(window, with_record);
  HistorySnapshot snapshot;
  {
    auto archive = app::lock_shared_history(history);
    snapshot = history_snapshot(*archive, shown);
  }
  apply_history_snapshot(window, snapshot);
}

}  // namespace velsor::program
