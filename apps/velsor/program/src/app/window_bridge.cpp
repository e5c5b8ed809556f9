#include "app/window_bridge.hpp"

#include <QImage>
#include <QMetaMethod>
#include <QVariant>
#include <atomic>
#include <memory>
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
    published_.store(true, std::memory_order_release);
  }
  PostedClosure(const PostedClosure&) = delete;
  PostedClosure& operator=(const PostedClosure&) = delete;
  ~PostedClosure() { (void)finished_.load(std::memory_order_acquire); }

  // UI thread, once: runs the closure and destroys it.
  void run() {
    if (!published_.load(std::memory_order_acquire)) return;
    auto fn = std::exchange(fn_, nullptr);
    if (fn) fn();
    fn = nullptr;
    finished_.store(true, std::memory_order_release);
  }

 private:
  std::move_only_function<void()> fn_;
  std::atomic<bool> published_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace

bool DispatcherPoster::post(std::move_only_function<void()> fn) {
  auto cell = std::make_shared<PostedClosure>(std::move(fn));
  return dispatcher_.post([cell] { cell->run(); });
}

void WindowPortAdapter::set_text(std::string_view property, std::string value) {
  if (auto* window = window_.upgrade()) window->set_named(qtext(property), qtext(value));
}

void WindowPortAdapter::show_notice(std::string_view property, texts::Notice notice) {
  if (auto* window = window_.upgrade()) window->show_named(qtext(property), std::move(notice));
}

void WindowPortAdapter::set_flag(std::string_view property, bool value) {
  if (auto* window = window_.upgrade()) window->set_named(qtext(property), value);
}

bool WindowPortAdapter::flag(std::string_view property) const {
  auto* window = window_.upgrade();
  return window && window->get_named(qtext(property)).toBool();
}

void WindowPortAdapter::set_image(std::string_view property, std::string encoded) {
  auto* window = window_.upgrade();
  if (!window) return;
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(encoded.data()),
                     static_cast<int>(encoded.size()));
  window->set_named(qtext(property), image);
}

void WindowPortAdapter::register_callback(std::string_view name, std::function<void()> handler) {
  auto* window = window_.upgrade();
  if (!window) return;
  window->on_named(qtext(name), std::move(handler));
}

void WindowPortAdapter::post(std::function<void()> job) {
  (void)poster_->post(std::move(job));
}

template <class Apply>
void EngineWindowAdapter::post_if(std::function<bool()> current, Apply apply) {
  (void)poster_->post(
      [window = window_, current = std::move(current), apply = std::move(apply)]() mutable {
        auto* strong = window.upgrade();
        if (!strong || (current && !current())) return;
        apply(*strong);
      });
}

std::function<bool()> EngineWindowAdapter::holds(std::array<std::uint64_t, 2> generations) const {
  return [counters = generations_, generations] {
    return counters[0]->load() == generations[0] && counters[1]->load() == generations[1];
  };
}

std::function<bool()> EngineWindowAdapter::holds(app::Direction direction,
                                                 std::uint64_t generation) const {
  return [counter = generations_[app::index_of(direction)], generation] {
    return counter->load() == generation;
  };
}

void EngineWindowAdapter::tick_status(const std::array<app::DirectionStatusRecord, 2>& records,
                                      std::array<std::uint64_t, 2> generations) {
  post_if(holds(generations), [records, generations](ui::AppWindow& window) {
    apply_connection_health(window, records, generations, std::chrono::steady_clock::now());
  });
}

void EngineWindowAdapter::session_started(app::Direction direction, std::uint64_t generation) {
  post_if(holds(direction, generation),
          [](ui::AppWindow& window) { apply_session_started(window); });
}

void EngineWindowAdapter::partial_stop(app::DirectionFailure failure, app::Direction direction,
                                       bool unavailable, std::array<std::uint64_t, 2> generations) {
  post_if(holds(generations),
          [failure = std::move(failure), direction, unavailable](ui::AppWindow& window) {
            apply_direction_unavailable(window, failure, direction, unavailable);
          });
}

void EngineWindowAdapter::full_stop(app::DirectionFailure failure,
                                    std::array<std::uint64_t, 2> generations) {
  post_if(holds(generations),
          [failure = std::move(failure), generations, history = history_, shown = shown_failure_](
              ui::AppWindow& window) {
            apply_session_failure(window, failure, generations, history, *shown);
          });
}

void EngineWindowAdapter::conversation(std::vector<app::CaptionRow> rows, std::string first_time,
                                       app::Direction direction, std::uint64_t generation) {
  post_if(holds(direction, generation),
          [rows = std::move(rows), first_time = std::move(first_time)](ui::AppWindow& window) {
            apply_caption_rows(window, rows, first_time);
          });
}

void EngineWindowAdapter::microphone_level(app::MicReading reading, std::uint64_t speak_generation,
                                           bool) {
  post_if(holds(app::Direction::Speak, speak_generation),
          [reading = std::move(reading)](ui::AppWindow& window) {
            apply_microphone_level(window, reading);
          });
}

void EngineWindowAdapter::history_refresh() {
  post_if({},
          [history = history_](ui::AppWindow& window) { apply_history_refresh(window, history); });
}

void refresh_history_list(ui::AppWindow& window, const app::SharedHistory& history,
                          bool with_record) {
  if (!history) return;
  const HistoryShown shown = history_shown(window, with_record);
  HistorySnapshot snapshot;
  {
    auto archive = app::lock_shared_history(history);
    snapshot = history_snapshot(*archive, shown);
  }
  apply_history_snapshot(window, snapshot);
}

}  // namespace velsor::program
