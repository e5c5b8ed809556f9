/*
 * Runs the voice reference page: choosing a file, recording and playing back are handed to
 * reference jobs, and a timer tick carries their progress to the window. The handlers share the
 * ReferenceState in c.voice_reference, which admits an action only while the page is open, no
 * translation runs and no job is under way. The file dialog opens on the UI thread, while its
 * answer is awaited inside the job through a WavChoice. Whichever way the dialog ends, the choice
 * receives an answer, so the waiting job is released.
 */
#include "voices/voice_reference_controllers.hpp"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <utility>
#include <vector>

#include "velsor/core/log.hpp"
#include "velsor/ui/app_window.hpp"

namespace velsor::program {

namespace {

// The page's actions share one guard: open, not translating, no job under way.
bool actions_allowed(const workers::ReferenceState& state, ui::AppWindow& window) {
  return state.page_active && !window.get_translating() && !state.job;
}

// The chosen microphone as the recorder resolves it: a listed device by its "uid:" setting (a
// bare id would be looked up as a device name and found only where the two happen to agree).
std::optional<std::string> selected_microphone(const VoicesContext& c) {
  const auto& choices = c.devices.microphone_choices;
  // An index past the list, such as 2 with two choices, yields no microphone, and the page then
  // reports it as unavailable.
  if (c.devices.selected_microphone >= choices.size()) return std::nullopt;
  const auto& choice = choices[c.devices.selected_microphone];
  if (std::holds_alternative<devices::audio_sources::MicDevice>(choice))
    return devices::audio_sources::mic_source_setting(choice);
  if (const auto* named = std::get_if<devices::audio_sources::MicDeviceByName>(&choice))
    return named->name;
  return std::nullopt;
}

// The program's shown window, made by its QML engine.
QQuickWindow* engine_window() {
  for (QWindow* shown : QGuiApplication::topLevelWindows()) {
    auto* window = qobject_cast<QQuickWindow*>(shown);
    // The chooser is built with the window's own QML engine, so a window without one cannot host
    // it.
    if (window != nullptr && qmlEngine(window) != nullptr) return window;
  }
  return nullptr;
}

// Closes a dialog whose picker was dropped without running (the job never started); a picker
// that ran leaves its dialog to the reply.
class UnrunChooser {
 public:
  explicit UnrunChooser(QObject* dialog) : dialog_(dialog) {}
  // The source is marked as run, so that destroying a moved-from guard does not close a dialog
  // whose picker is still held. With no copy constructor, the guard also makes the picker's lambda
  // move-only.
  UnrunChooser(UnrunChooser&& other) noexcept
      : dialog_(std::move(other.dialog_)), ran_(std::exchange(other.ran_, true)) {}
  UnrunChooser& operator=(UnrunChooser&&) = delete;
  // A picker that never ran is dropped on the UI thread, where it was made.
  ~UnrunChooser() {
    // Deleting the dialog also deletes its WavChooserReply child, which settles the choice. The
    // QPointer is null if the dialog has already gone.
    if (!ran_ && dialog_) dialog_->deleteLater();
  }
  void ran() { ran_ = true; }

 private:
  QPointer<QObject> dialog_;
  bool ran_ = false;
};

// Qt's Quick file dialog leaves what it makes to show itself as children of the window it opens
// over, where they outlive the dialog; destroyed with the window, once its scene is gone, they
// crashed the program as it ended (deleting them earlier crashes in the same place). When the
// program quits they are taken out of the window, with a dialog still open, and left to the
// process's end. UI thread only.
void leave_the_dialogs_remains_at_quit(QObject* dialog, const QObjectList& before,
                                       QQuickWindow* window) {
  // Weak pointers, since the dialog may be deleted long before the quit. With A in the window
  // before and A, B and the dialog now, the list holds the dialog and B.
  std::vector<QPointer<QObject>> made{QPointer<QObject>(dialog)};
  for (QObject* child : window->children()) {
    if (child != dialog && !before.contains(child)) made.emplace_back(child);
  }
  // The window is the connection's context, so the handler goes with it. Clearing the parent keeps
  // the window's destructor from deleting these objects.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, [made] {
    for (const auto& object : made) {
      if (object) object->setParent(nullptr);
    }
  });
}

}  // namespace

void WavChoice::give(std::optional<std::filesystem::path> file) {
  {
    std::lock_guard lock(mutex_);
    // The first answer stands. The reply's destructor relies on this: its late "no file" cannot
    // replace a path already given.
    if (answer_) return;
    answer_ = std::move(file);
  }
  // Notified after the mutex is released, so a woken waiter does not run straight into it.
  given_.notify_all();
}

// Blocks until an answer exists, so it must not run on the UI thread, where the dialog's signals
// deliver that answer. The predicate covers an answer given before the wait began as well as
// spurious wake-ups.
std::optional<std::filesystem::path> WavChoice::wait() {
  std::unique_lock lock(mutex_);
  given_.wait(lock, [this] { return answer_.has_value(); });
  return *answer_;
}

// Made a child of the dialog so that the two are destroyed together.
WavChooserReply::WavChooserReply(QObject* dialog, std::shared_ptr<WavChoice> choice)
    : QObject(dialog), dialog_(dialog), choice_(std::move(choice)) {}

// Covers a dialog destroyed without either signal; otherwise the job would wait forever.
WavChooserReply::~WavChooserReply() {
  choice_->give(std::nullopt);
}

void WavChooserReply::accepted() {
  const QString local = dialog_->property("selectedFile").toUrl().toLocalFile();
  // A URL that is not a local file converts to an empty string and counts as no choice.
  if (local.isEmpty()) {
    choice_->give(std::nullopt);
  } else {
    // The name is converted to the 8-bit encoding Qt uses for file names before it becomes a path.
    choice_->give(std::filesystem::path(QFile::encodeName(local).toStdString()));
  }
  // Deletion is deferred because this slot runs inside the dialog's own signal, and the dialog
  // takes this object with it.
  dialog_->deleteLater();
}

void WavChooserReply::rejected() {
  choice_->give(std::nullopt);
  dialog_->deleteLater();
}

// The returned function opens the dialog at once and hands back a picker that waits for its
// answer. An empty picker means that no dialog could be opened, which choose_reference_file
// reports on the page.
std::function<workers::FilePicker()> wav_file_chooser(std::string dialog_source) {
  return [source = std::move(dialog_source)]() -> workers::FilePicker {
    QQuickWindow* window = engine_window();
    if (window == nullptr) {
      log::err("VELSOR_VOICES no file chooser: no window is shown");
      return {};
    }
    // Taken before the dialog exists, so that whatever it adds to the window can be told apart
    // later.
    const QObjectList before = window->children();
    QQmlComponent component(qmlEngine(window));
    // The QML comes from memory; the URL merely names it, for instance in error messages.
    component.setData(QByteArray::fromStdString(source),
                      QUrl(QStringLiteral("velsor-wav-chooser.qml")));
    QObject* dialog = component.create();
    if (dialog == nullptr) {
      log::err("VELSOR_VOICES no file chooser: {}",
               component.errorString().trimmed().toStdString());
      return {};
    }
    dialog->setParent(window);
    dialog->setProperty("parentWindow", QVariant::fromValue(static_cast<QWindow*>(window)));
    auto choice = std::make_shared<WavChoice>();
    auto* reply = new WavChooserReply(dialog, choice);
    // Connected by signal name, as the dialog is created from QML and no C++ class for it is at
    // hand. Both connections precede the opening, so an early answer is not lost.
    QObject::connect(dialog, SIGNAL(accepted()), reply, SLOT(accepted()));
    QObject::connect(dialog, SIGNAL(rejected()), reply, SLOT(rejected()));
    QMetaObject::invokeMethod(dialog, "open");
    leave_the_dialogs_remains_at_quit(dialog, before, window);
    // The picker holds its own share of the choice, so the answer outlives the dialog.
    return [choice, unrun = UnrunChooser(dialog)]() mutable {
      // Marked before the wait: from here on the reply closes the dialog, and the guard must leave
      // it alone.
      unrun.ran();
      return choice->wait();
    };
  };
}

std::string reference_detail_text(std::uint64_t duration_ms, std::uint32_t sample_rate) {
  // Hundredths rounded half up, in integers: 12 345 ms shows as 12.35.
  const std::uint64_t hundredths = (duration_ms + 5) / 10;
  // The fraction is padded to two digits: 5 040 ms makes 504 hundredths and shows as 5.04, not
  // 5.4.
  return fmt::format(
      "{}.{:02} s · {} Hz · PCM16 mono", hundredths / 100, hundredths % 100, sample_rate);
}

// The handlers and the tick build this adapter on their stack, so a job that outlives the call
// must not keep a reference to it.
bool ReferencePageWindow::reference_page_open() const {
  return window_.get_reference_page_open();
}
bool ReferencePageWindow::translating() const {
  return window_.get_translating();
}
void ReferencePageWindow::set_reference_status_code(int code) {
  window_.set_reference_status_code(code);
}
void ReferencePageWindow::set_reference_flags(const workers::ReferenceFlags& flags) {
  window_.set_reference_job_active(flags.job_active);
  window_.set_reference_playback_active(flags.playback_active);
  window_.set_reference_busy(flags.busy);
  window_.set_reference_playable(flags.playable);
  window_.set_reference_choosing_file(flags.choosing_file);
}
void ReferencePageWindow::set_reference_level(float level) {
  window_.set_reference_level(level);
}
void ReferencePageWindow::set_reference_duration_text(std::string text) {
  window_.set_reference_duration_text(qtext(text));
}
void ReferencePageWindow::show_reference(const audio::ReferenceAudio& reference,
                                         const std::string& name) {
  window_.set_reference_file_text(qtext(name));
  window_.set_reference_detail_text(
      qtext(reference_detail_text(reference.duration_ms, reference.sample_rate)));
}

void open_voice_reference(const VoicesContext& c, ui::AppWindow& window) {
  auto& state = *c.voice_reference;
  // Reset first, so that the page's flag, limits and script set below are not undone by it.
  workers::reset_reference_page(state);
  state.page_active = true;
  // The Qwen service's limits apply unless the page was opened from the Doubao tab.
  state.relaxed_limits = !window.get_voice_provider_qwen();
  state.english_script = window.get_english_ui();
  // The script's language is fixed at opening; the state and the window get the same text.
  state.reading_script = std::string(state.english_script ? kReadingScriptEn : kReadingScriptZh);
  window.set_reading_script_text(qtext(state.reading_script));
  window.set_reference_status_code(workers::reference_status::kNone);
  window.set_reference_file_text(QString());
  window.set_reference_detail_text(QString());
  window.set_reference_level(0.0f);
  window.set_reference_duration_text(qtext(workers::reference_duration_text(0)));
  ReferencePageWindow page(window);
  workers::refresh_reference_flags(state, page);
}

void close_voice_reference(const VoicesContext& c, ui::AppWindow* window) {
  workers::reset_reference_page(*c.voice_reference);
  // The state is reset even when the window has gone; just the display is skipped.
  if (window == nullptr) return;
  ReferencePageWindow page(*window);
  workers::refresh_reference_flags(*c.voice_reference, page);
}

void choose_reference_file(const VoicesContext& c, const VoiceReferenceServices& services,
                           ui::AppWindow& window) {
  auto& state = *c.voice_reference;
  // A file cannot replace the reference while a recording or a playback is in progress.
  if (!actions_allowed(state, window) || state.recording || state.preview) return;
  if (!services.file_picker) return;
  auto picker = services.file_picker();
  if (!picker) {
    // No chooser to open: the page says that its step could not start, rather than nothing.
    window.set_reference_status_code(workers::reference_status::kJobFailed);
    return;
  }
  // If the job does not start, the dropped picker closes the dialog that is already open.
  ReferencePageWindow page(window);
  workers::start_reference_job(
      state, page, workers::reference_job::ChooseFile{std::move(picker), state.relaxed_limits});
}

void toggle_reference_recording(const VoicesContext& c, const VoiceReferenceServices& services,
                                ui::AppWindow& window) {
  auto& state = *c.voice_reference;
  if (!actions_allowed(state, window) || state.preview) return;
  ReferencePageWindow page(window);
  if (state.recording) {
    // Moving out of an optional leaves it engaged, so it is reset explicitly; otherwise the page
    // would still count as recording.
    auto recording = std::move(*state.recording);
    state.recording.reset();
    workers::start_reference_job(
        state,
        page,
        workers::reference_job::FinishRecording{std::move(recording), state.relaxed_limits});
    return;
  }
  // Looked up when a recording starts, not when it ends, so one can be finished although its
  // device has left the list.
  const auto microphone = selected_microphone(c);
  if (!microphone) {
    window.set_reference_status_code(workers::reference_status::kMicrophoneUnavailable);
    return;
  }
  workers::start_reference_job(
      state, page, workers::reference_job::StartRecording{*microphone, services.open_recording});
}

void toggle_reference_playback(const VoicesContext& c, const VoiceReferenceServices& services,
                               ui::AppWindow& window) {
  auto& state = *c.voice_reference;
  if (!actions_allowed(state, window) || state.recording) return;
  ReferencePageWindow page(window);
  // Stopping needs no job, so the flags are refreshed here directly.
  if (state.preview) {
    state.preview.reset();
    workers::refresh_reference_flags(state, page);
    return;
  }
  if (!state.reference) return;
  // Copied out so that the settings lock is released before the job starts.
  std::string output;
  {
    auto settings = c.settings->lock();
    output = settings->listen_output;
  }
  workers::start_reference_job(state,
                               page,
                               workers::reference_job::StartPreview{
                                   state.reference, std::move(output), services.open_preview});
}

void install_voice_reference(const VoicesContext& c, ui::AppWindow& window,
                             VoiceReferenceServices services) {
  // Must precede the callbacks: they copy the context, and a copy made earlier would hold a null
  // state that the handlers dereference.
  if (!c.voice_reference) c.voice_reference = std::make_shared<workers::ReferenceState>();
  auto shared = std::make_shared<const VoiceReferenceServices>(std::move(services));
  const ui::AppWindowWeak weak = window.as_weak();
  // The window's reset callback serves as the page's opening, and the refresh callback below as
  // its closing.
  window.on_reset_reference([c, weak] {
    if (auto* w = weak.upgrade()) open_voice_reference(c, *w);
  });
  window.on_refresh_reference_state([c, weak] { close_voice_reference(c, weak.upgrade()); });
  window.on_choose_reference_file([c, shared, weak] {
    if (auto* w = weak.upgrade()) choose_reference_file(c, *shared, *w);
  });
  window.on_toggle_reference_recording([c, shared, weak] {
    if (auto* w = weak.upgrade()) toggle_reference_recording(c, *shared, *w);
  });
  window.on_play_reference([c, shared, weak] {
    if (auto* w = weak.upgrade()) toggle_reference_playback(c, *shared, *w);
  });
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [c, weak] {
    auto* w = weak.upgrade();
    // The application owns the timer, so it can tick after the window has gone.
    if (w == nullptr) return;
    ReferencePageWindow page(*w);
    workers::reference_timer_tick(*c.voice_reference, page);
  });
  timer->start(workers::kReferenceTimerPeriod);
}

// Sets the real file chooser and leaves the other services at their defaults.
void install_voice_reference(const VoicesContext& c, ui::AppWindow& window) {
  VoiceReferenceServices services;
  services.file_picker = wav_file_chooser(std::string(kWavChooserSource));
  install_voice_reference(c, window, std::move(services));
}

}  // namespace velsor::program
