#pragma once
// The voice reference page: the script to read aloud, choosing a WAV file, recording a take and
// playing the reference back, each step that touches a file or a device run as one job on its
// own thread (the reference worker) and followed by a 100 ms timer. UI thread.
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/window_text.hpp"
#include "velsor/workers/reference_worker.hpp"
#include "voices/voices_context.hpp"

namespace velsor::ui {
class AppWindow;
}

namespace velsor::program {

inline constexpr std::string_view kReadingScriptZh =
    "大家好，今天我们一起讨论项目的进展。请用清晰自然的语气表达想法，遇到不同意见时认真倾听。"
    "我希望通过实时翻译，让交流更加顺畅，也让每一个声音都能被理解。";
inline constexpr std::string_view kReadingScriptEn =
    "Hello everyone. Today we are discussing the progress of our project. Please speak clearly "
    "and naturally, share your ideas, and listen carefully to different opinions. I hope "
    "real-time translation makes our conversations smoother and helps every voice be understood.";

// What the page's actions start their jobs with; tests give fakes.
struct VoiceReferenceServices {
  // Made on the UI thread for each choice; runs on the job's thread and blocks until the user
  // picked a file or cancelled. An empty picker: no chooser can be opened on this desktop.
  std::function<workers::FilePicker()> file_picker;
  workers::RecordingOpener open_recording = &workers::open_reference_recording;
  workers::PreviewOpener open_preview = &workers::open_reference_preview;
};

// The reference page's window as the reference worker reaches it.
class ReferencePageWindow final : public workers::ReferenceWindow {
 public:
  explicit ReferencePageWindow(ui::AppWindow& window) : window_(window) {}
  bool reference_page_open() const override;
  bool translating() const override;
  void set_reference_status_code(int code) override;
  void set_reference_flags(const workers::ReferenceFlags& flags) override;
  void set_reference_level(float level) override;
  void set_reference_duration_text(std::string text) override;
  void show_reference(const audio::ReferenceAudio& reference, const std::string& name) override;

 private:
  ui::AppWindow& window_;
};

// The WAV chooser: a Qt Quick file dialog over the window. The dialog lives on the UI thread;
// the reference job's thread waits for its answer. Its filter's patterns match letter case as
// they are written, and recorders name their files "TAKE01.WAV" as often as "take01.wav": the
// extension is written in both cases, letter by letter, so every WAV file is listed.
inline constexpr std::string_view kWavChooserSource =
    "import QtQuick.Dialogs\n"
    "FileDialog { objectName: \"wav_chooser\"; nameFilters: [\"PCM16 mono WAV "
    "(*.[wW][aA][vV])\"] }\n";

// One answer of the chooser: given once on the UI thread, awaited on the job's thread.
class WavChoice {
 public:
  // UI thread. Only the first answer counts.
  void give(std::optional<std::filesystem::path> file);
  // The job's thread: blocks until the answer is given.
  std::optional<std::filesystem::path> wait();

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  // Set once: the chosen file, or none for a cancelled or vanished dialog.
  std::optional<std::optional<std::filesystem::path>> answer_;
};

// Carries the dialog's answer into its WavChoice; a child of the dialog, so a dialog that goes
// unanswered (the window closing under it) answers "none" and never leaves the job waiting.
// UI thread.
class WavChooserReply : public QObject {
  Q_OBJECT

 public:
  WavChooserReply(QObject* dialog, std::shared_ptr<WavChoice> choice);
  ~WavChooserReply() override;

 public Q_SLOTS:
  void accepted();
  void rejected();

 private:
  QObject* dialog_;
  std::shared_ptr<WavChoice> choice_;
};

// UI thread: the chooser factory of the page. Each call builds the dialog from `dialog_source`
// (a QML document whose root has `open()`, the signals `accepted` and `rejected`, the
// properties `selectedFile` and `parentWindow`) over the program's window and opens it; the
// picker it returns waits for the answer. A dialog that cannot be built (its module is not
// installed, no window is shown) gives the empty picker.
std::function<workers::FilePicker()> wav_file_chooser(std::string dialog_source);

// "{:.2} s · {} Hz · PCM16 mono".
std::string reference_detail_text(std::uint64_t duration_ms, std::uint32_t sample_rate);

// UI thread, once at start-up: creates the page's state (kept in `c.voice_reference`),
// registers the page's callbacks and starts its timer.
void install_voice_reference(const VoicesContext& c, ui::AppWindow& window,
                             VoiceReferenceServices services);
void install_voice_reference(const VoicesContext& c, ui::AppWindow& window);

// The handlers (tests call them directly; the timer tick is app::reference_timer_tick).
void open_voice_reference(const VoicesContext& c, ui::AppWindow& window);
void close_voice_reference(const VoicesContext& c, ui::AppWindow* window);
void choose_reference_file(const VoicesContext& c, const VoiceReferenceServices& services,
                           ui::AppWindow& window);
void toggle_reference_recording(const VoicesContext& c, const VoiceReferenceServices& services,
                                ui::AppWindow& window);
void toggle_reference_playback(const VoicesContext& c, const VoiceReferenceServices& services,
                               ui::AppWindow& window);

}  // namespace velsor::program
