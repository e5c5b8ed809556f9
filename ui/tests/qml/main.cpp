// Qt Quick Test runner for the window's QML: every test file gets its own engine, and with it a
// fresh AppWindow that the QML globals stand for. TestHooks lets a test switch that window's
// interface language, which QML itself cannot.

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QWindow>
#include <QtQuickTest>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "velsor/ui/app_window.hpp"
#include "velsor/ui/focus_keeper.hpp"
#include "velsor/ui/hold_clock.hpp"
#include "velsor/ui/list_model.hpp"
#include "velsor/ui/press_guard.hpp"
#include "velsor/ui/qml_types.hpp"

// The wall clock as this process sees it, which a test may set as a person's computer sets it
// (a time sync, a clock corrected on resume): the process's own reading of the real-time clock
// stands in for the system's, which the markup's Date.now() reads through. Every other clock is
// the system's own.
namespace wall_clock {

std::atomic<std::int64_t> offset_ns{0};
// The reading the clock stands still at while it is pinned (0: it runs).
std::atomic<std::int64_t> pinned_ns{0};

using ClockGettime = int (*)(clockid_t, struct timespec*);

ClockGettime system_clock_gettime() {
  static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

std::int64_t to_ns(const struct timespec& at) {
  return std::int64_t(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

struct timespec from_ns(std::int64_t ns) {
  return {.tv_sec = time_t(ns / 1'000'000'000), .tv_nsec = long(ns % 1'000'000'000)};
}

std::int64_t now_ns() {
  struct timespec at {};
  system_clock_gettime()(CLOCK_REALTIME, &at);
  const std::int64_t pinned = pinned_ns.load();
  return pinned != 0 ? pinned : to_ns(at) + offset_ns.load();
}

void move(std::int64_t by_ms) {
  const std::int64_t by = by_ms * 1'000'000;
  if (pinned_ns.load() != 0)
    pinned_ns += by;
  else
    offset_ns += by;
}

void pin() {
  pinned_ns = now_ns();
}

void restore() {
  pinned_ns = 0;
  offset_ns = 0;
}

}  // namespace wall_clock

extern "C" int clock_gettime(clockid_t clock, struct timespec* at) {
  if (clock != CLOCK_REALTIME) return wall_clock::system_clock_gettime()(clock, at);
  *at = wall_clock::from_ns(wall_clock::now_ns());
  return 0;
}

extern "C" int gettimeofday(struct timeval* at, void*) {
  const std::int64_t ns = wall_clock::now_ns();
  at->tv_sec = time_t(ns / 1'000'000'000);
  at->tv_usec = suseconds_t(ns % 1'000'000'000 / 1000);
  return 0;
}

// A clock that moves only when the test moves it: the keyboard's hold after a press lasts
// exactly as long as the test says, however long the machine takes between two of its steps.
class SteppedHoldClock : public velsor::ui::HoldClock {
 public:
  std::chrono::milliseconds now() const override { return now_; }
  void start(std::chrono::milliseconds after) override { due_ = now_ + after; }
  void stop() override { due_.reset(); }

  void advance(std::chrono::milliseconds by) {
    now_ += by;
    if (!due_ || *due_ > now_) return;
    due_.reset();
    Q_EMIT ran_out();
  }

 private:
  std::chrono::milliseconds now_{0};
  std::optional<std::chrono::milliseconds> due_;
};

class TestHooks : public QObject {
  Q_OBJECT

 public:
  // Records the calls of the callbacks that the workspace raises, as "name" or "name:value",
  // so that a test can check what reached the application.
  explicit TestHooks(velsor::ui::AppWindow& window) : window_(window) {
    window_.on_select_record([this](const QString& id) { record("select_record:" + id); });
    window_.on_interface_language_changed([this](bool english) {
      record(QStringLiteral("interface_language_changed:") + flag(english));
    });
    window_.on_appearance_changed(
        [this](bool dark) { record(QStringLiteral("appearance_changed:") + flag(dark)); });
    window_.on_direction_selected(
        [this](int direction) { record(QStringLiteral("direction_selected:%1").arg(direction)); });
    window_.on_apply_meeting_language_slot([this] { record("apply_meeting_language_slot"); });
    window_.on_swap_venue_languages([this] { record("swap_venue_languages"); });
    window_.on_refresh_account([this] {
      record("refresh_account");
      if (refresh_says_syncing_) {
        window_.show_account_notice(
            velsor::texts::Notice(velsor::texts::NoticeKind::syncing_account));
      }
    });
    window_.on_refresh_sign_in_options([this] { record("refresh_sign_in_options"); });
    window_.on_request_start([this] { record("request_start"); });
    window_.on_stop_translation([this] { record("stop_translation"); });
    window_.on_cancel_google_sign_in([this] { record("cancel_google_sign_in"); });
    window_.on_cancel_link([this] { record("cancel_link"); });
    window_.on_refresh_wechat_qr([this] { record("refresh_wechat_qr"); });
    window_.on_refresh_history([this] { record("refresh_history"); });
    window_.on_monitor_volume_changed(
        [this](int percent) { record(QStringLiteral("monitor_volume_changed:%1").arg(percent)); });
    window_.on_page_selected(
        [this](int page) { record(QStringLiteral("page_selected:%1").arg(page)); });
    window_.on_reload_account([this] { record("reload_account"); });
    window_.on_reset_reference([this] { record("reset_reference"); });
    window_.on_refresh_reference_state([this] { record("refresh_reference_state"); });
    window_.on_copy_text([this](const QString& text) { record("copy_text:" + text); });
    window_.on_start_venue([this] { record("start_venue"); });
    window_.on_stop_venue([this] { record("stop_venue"); });
    window_.on_history_search_changed([this](const QString& text) {
      record("history_search_changed:" + text);
      if (!refill_rows_.isEmpty()) window_.set_history_rows(std::exchange(refill_rows_, {}));
    });
    window_.on_export_record([this](const QString& id) { record("export_record:" + id); });
    window_.on_delete_record([this](const QString& id) {
      record("delete_record:" + id);
      if (!rows_after_delete_) return;
      // As the application's handler does before it returns: no record selected, the list
      // without the deleted one.
      window_.set_history_selected_id(QString());
      window_.set_history_rows(*std::exchange(rows_after_delete_, std::nullopt));
    });
    window_.on_configuration_guide_completed([this] { record("configuration_guide_completed"); });
    window_.on_onboarding_completed([this] { record("onboarding_completed"); });
    window_.on_open_microphone_privacy_settings(
        [this] { record("open_microphone_privacy_settings"); });
    window_.on_confirm_hifi_setup([this] { record("confirm_hifi_setup"); });
    window_.on_open_hifi_cable_download([this] { record("open_hifi_cable_download"); });
    window_.on_open_sound_settings([this] { record("open_sound_settings"); });
    window_.on_retry_keyring([this] { record("retry_keyring"); });
    window_.on_select_saved_voice([this](const QString& id, bool confirmed) {
      record("select_saved_voice:" + id + "," + flag(confirmed));
    });
    window_.on_query_voices([this] { record("query_voices"); });
    window_.on_refresh_audio_devices([this] { record("refresh_audio_devices"); });
    window_.on_source_picker_shown(
        [this](bool shown) { record(QStringLiteral("source_picker_shown:") + flag(shown)); });
    window_.on_sign_in_with_google([this] { record("sign_in_with_google"); });
    window_.on_send_sms_code([this] { record("send_sms_code"); });
    window_.on_verify_sms_code([this] { record("verify_sms_code"); });
    window_.on_link_google([this] { record("link_google"); });
    window_.on_send_link_sms_code([this] { record("send_link_sms_code"); });
    window_.on_verify_link_sms_code([this] { record("verify_link_sms_code"); });
    window_.on_install_virtual_devices([this] { record("install_virtual_devices"); });
    window_.on_open_update_download([this] { record("open_update_download"); });
    window_.on_quit_application([this] { record("quit_application"); });
    window_.on_open_provider_console(
        [this](int service) { record(QStringLiteral("open_provider_console:%1").arg(service)); });
    window_.on_save_api_key([this](int service, const QString& key) {
      record(QStringLiteral("save_api_key:%1:").arg(service) + key);
    });
    // The venue page's save as the program answers a key written to its file.
    window_.on_save_venue_api_key([this](int service, const QString& key) {
      record(QStringLiteral("save_venue_api_key:%1:").arg(service) + key);
      window_.show_venue_key_save_text(velsor::texts::Notice(velsor::texts::NoticeKind::key_saved));
    });
    window_.on_qwen_workspace_changed(
        [this](const QString& text) { record("qwen_workspace_changed:" + text); });
    record_pickers();
    record_account_pages();
    record_reference_page();
    record_voice_form();
    record_venue_outputs();
  }

  // The callbacks of the reference audio page.
  void record_reference_page() {
    window_.on_choose_reference_file([this] { record("choose_reference_file"); });
    window_.on_toggle_reference_recording([this] { record("toggle_reference_recording"); });
    window_.on_play_reference([this] { record("play_reference"); });
  }

  // The callbacks of the voice creation form.
  void record_voice_form() {
    window_.on_voice_form_provider_changed([this] { record("voice_form_provider_changed"); });
    window_.on_voice_creation_poll([this] { record("voice_creation_poll"); });
    window_.on_create_voice([this] { record("create_voice"); });
    window_.on_voice_library_idle([this] { record("voice_library_idle"); });
  }

  // The callbacks of the venue outputs editor.
  void record_venue_outputs() {
    window_.on_venue_multi_output_changed(
        [this](bool on) { record(QStringLiteral("venue_multi_output_changed:") + flag(on)); });
    window_.on_add_venue_output([this] { record("add_venue_output"); });
    window_.on_remove_venue_output(
        [this](int output) { record(QStringLiteral("remove_venue_output:%1").arg(output)); });
    window_.on_venue_output_changed([this](int output, int field, int row) {
      record(QStringLiteral("venue_output_changed:%1,%2,%3").arg(output).arg(field).arg(row));
    });
  }

  // The callbacks of the account and contact pages.
  void record_account_pages() {
    window_.on_link_phone([this] { record("link_phone"); });
    window_.on_sign_out([this] { record("sign_out"); });
    window_.on_open_top_up([this] { record("open_top_up"); });
    window_.on_service_mode_changed(
        [this](bool managed) { record(QStringLiteral("service_mode_changed:") + flag(managed)); });
    window_.on_reopen_browser_link([this] { record("reopen_browser_link"); });
    window_.on_open_usage_page([this] { record("open_usage_page"); });
    window_.on_open_community_invite([this] { record("open_community_invite"); });
  }

  // The callbacks of the pickers and the monitor dialog.
  void record_pickers() {
    auto one = [this](const char* name) {
      return [this, name](int value) { record(QStringLiteral("%1:%2").arg(name).arg(value)); };
    };
    auto two = [this](const char* name) {
      return [this, name](int a, int b) {
        record(QStringLiteral("%1:%2,%3").arg(name).arg(a).arg(b));
      };
    };
    window_.on_microphone_selected(one("microphone_selected"));
    window_.on_output_selected(one("output_selected"));
    window_.on_source_selected(one("source_selected"));
    window_.on_service_selected(one("service_selected"));
    window_.on_node_selected(one("node_selected"));
    window_.on_voice_option_selected(one("voice_option_selected"));
    window_.on_voice_mode_selected(one("voice_mode_selected"));
    window_.on_select_voice([this](const QString& id, bool confirmed) {
      record(QStringLiteral("select_voice:%1,%2").arg(id, flag(confirmed)));
    });
    window_.on_monitor_volume_dragged(one("monitor_volume_dragged"));
    window_.on_venue_setting_selected(two("venue_setting_selected"));
    window_.on_meeting_language_selected(two("meeting_language_selected"));
    window_.on_qwen_meeting_language_selected(two("qwen_meeting_language_selected"));
    window_.on_refresh_venue_devices([this] { record("refresh_venue_devices"); });
    window_.on_select_meeting_bus_source([this] { record("select_meeting_bus_source"); });
    window_.on_use_hifi_cable_source([this] { record("use_hifi_cable_source"); });
    window_.on_voice_choice_confirmed([this] { record("voice_choice_confirmed"); });
    window_.on_monitor_enabled_changed(
        [this](bool on) { record(QStringLiteral("monitor_enabled_changed:") + flag(on)); });
    window_.on_recheck_virtual_devices([this] { record("recheck_virtual_devices"); });
    window_.on_output_volume_changed(one("output_volume_changed"));
    window_.on_voice_query_requested(
        [this](bool closing) { record(QStringLiteral("voice_query_requested:") + flag(closing)); });
  }

  Q_INVOKABLE QStringList calls() const { return calls_; }
  // The next search of the history page fills `history_rows` with these rows, as the
  // application's handler does before it returns.
  Q_INVOKABLE void refill_history_on_search(const QVariantList& rows) { refill_rows_ = rows; }
  // The next deletion of a record leaves the history list with these rows and no record
  // selected, as the application's handler does before it returns.
  Q_INVOKABLE void answer_delete_with(const QVariantList& rows) { rows_after_delete_ = rows; }
  Q_INVOKABLE void clear_calls() { calls_.clear(); }
  // The platform's double-click interval, which the window's press guards hold a key or a
  // click for: a file whose cases press twice "at once" gives it room, since on a busy machine
  // the test's own steps between two presses take longer than a person's double-click.
  Q_INVOKABLE void set_double_click_interval(int ms) {
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(ms);
  }
  // The wall clock set forward (or, negative, back) by `ms`, as a time sync sets it.
  Q_INVOKABLE void move_wall_clock(double ms) { wall_clock::move(std::int64_t(ms)); }
  // The wall clock standing still from now, until it is moved or restored.
  Q_INVOKABLE void pin_wall_clock() { wall_clock::pin(); }
  // The wall clock the system's again.
  Q_INVOKABLE void restore_wall_clock() { wall_clock::restore(); }
  // The keyboard's hold after a press, kept by the focus keeper at or under `root`, timed from
  // now on by the test's clock, which `advance_hold_clock` moves; false with no keeper there.
  Q_INVOKABLE bool step_hold_clock(QObject* root) {
    auto* keeper = root ? root->findChild<velsor::ui::FocusKeeper*>() : nullptr;
    if (keeper == nullptr) return false;
    keeper->set_clock(&hold_clock_);
    return true;
  }
  Q_INVOKABLE void advance_hold_clock(int ms) {
    hold_clock_.advance(std::chrono::milliseconds(ms));
  }
  // A fresh window for the next case: no earlier case's start/stop press guards this one's.
  Q_INVOKABLE void end_start_press_guard() { window_.start_press_guard().end(); }
  // A press or release of Space or Return, a platform's repeat when `repeat` is set, sent to
  // `item`'s window.
  static void send_key(QQuickItem* item, int key, bool press, bool repeat) {
    QWindow* window = item ? item->window() : nullptr;
    if (!window) return;
    const auto k = static_cast<Qt::Key>(key);
    const QString text = k == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, k, Qt::NoModifier, text, repeat);
    QCoreApplication::sendEvent(window, &event);
  }
  // `key` held down while `item`'s window has the keyboard: its press, `repeats` repeats as the
  // platform sends them while the key stays down, and its release.
  Q_INVOKABLE void hold_key(QQuickItem* item, int key, int repeats) {
    for (int i = 0; i <= repeats; ++i) send_key(item, key, true, i > 0);
    send_key(item, key, false, false);
  }
  // One press of `key` while `item`'s window has the keyboard, a repeat of a key held down when
  // `repeat` is set, without its release: a test lets the window run between the repeats as the
  // platform spaces them, and ends the hold with `release_key`.
  Q_INVOKABLE void press_key(QQuickItem* item, int key, bool repeat) {
    send_key(item, key, true, repeat);
  }
  Q_INVOKABLE void release_key(QQuickItem* item, int key) { send_key(item, key, false, false); }
  // A press that comes long after the one before: the single-press buttons' guard has nothing to
  // join it to.
  Q_INVOKABLE void end_single_press_guard() { window_.single_press_guard().end(); }
  // Shows `words` in the notice property `property` as the application shows a lower layer's
  // words: rendered in the interface language, and again after a switch. False for a name that
  // is no notice property.
  Q_INVOKABLE bool show_reason(const QString& property, const QString& words) {
    return window_.show_named(property, velsor::texts::reason_notice(words.toStdString()));
  }

  // Shows the program's own notice of row `row` of the runtime text table (its
  // texts::NoticeKind) in the notice property `property`, rendered in the interface language.
  // False for a name that is no notice property.
  Q_INVOKABLE bool show_notice(const QString& property, int row) {
    return window_.show_named(property,
                              velsor::texts::Notice(static_cast<velsor::texts::NoticeKind>(row)));
  }

  // The first object named `name` at or under `from`, depth first: a window's or a control's
  // content item before the visual children. A case looks controls up again and again while it
  // waits for them, and walking the tree in the test's script took a fifth of a file's time.
  Q_INVOKABLE QObject* find(QObject* from, const QString& name) const {
    if (from == nullptr) return nullptr;
    if (from->objectName() == name) return from;
    auto* content = from->property("contentItem").value<QQuickItem*>();
    if (content != nullptr && content != from) {
      if (QObject* found = find(content, name)) return found;
    }
    if (auto* item = qobject_cast<QQuickItem*>(from)) {
      for (QQuickItem* child : item->childItems()) {
        if (QObject* found = find(child, name)) return found;
      }
    }
    return nullptr;
  }

  // Whether every item of `item`'s window has been placed: no layout in it waits for its next
  // frame to place its children. Parts made asynchronously are placed at the frame after they
  // are made, so a test that reads their places waits for this after they are made.
  Q_INVOKABLE bool laid_out(QQuickItem* item) const {
    return item != nullptr && item->window() != nullptr &&
           !QQuickTest::qIsPolishScheduled(item->window());
  }

  // While on, the account refresh says at once that it syncs, as the program's controller does.
  Q_INVOKABLE void set_refresh_says_syncing(bool on) { refresh_says_syncing_ = on; }

  // Stores a device list's rows named by keys, as the program's device controllers store them:
  // rows that come and go are inserted and removed where they stand.
  Q_INVOKABLE void set_keyed_rows(QObject* model, const QVariantList& rows,
                                  const QStringList& keys) {
    if (auto* list = qobject_cast<velsor::ui::ListModel*>(model))
      list->replace_with_keys(rows, keys);
  }

  // "" shows the texts as written (Chinese), "en" English (both write english_ui); false for
  // any other name.
  Q_INVOKABLE bool select_language(const QString& name) {
    return window_.select_language(name).has_value();
  }

 private:
  void record(const QString& call) { calls_.append(call); }
  static QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
  }

  velsor::ui::AppWindow& window_;
  SteppedHoldClock hold_clock_;
  QStringList calls_;
  QVariantList refill_rows_;
  std::optional<QVariantList> rows_after_delete_;
  bool refresh_says_syncing_ = false;
};

class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void qmlEngineAvailable(QQmlEngine* engine) {
    wall_clock::restore();
    windows_.push_back(std::make_unique<velsor::ui::AppWindow>());
    velsor::ui::prepare_engine(*engine, *windows_.back());
    hooks_.push_back(std::make_unique<TestHooks>(*windows_.back()));
    engine->rootContext()->setContextProperty(QStringLiteral("TestHooks"), hooks_.back().get());
  }

 private:
  std::vector<std::unique_ptr<velsor::ui::AppWindow>> windows_;
  std::vector<std::unique_ptr<TestHooks>> hooks_;
};

QUICK_TEST_MAIN_WITH_SETUP(velsor_ui_qml, Setup)

#include "main.moc"
