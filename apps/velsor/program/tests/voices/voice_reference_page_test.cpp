// The reference audio page on the real QML window, fed by the reference controllers with the
// WAV chooser's plumbing behind a stand-in dialog: a chosen file becomes the page's sample, the
// preview runs and stops, a cancelled or vanished dialog leaves the page as it was, a chooser
// that cannot be built is reported, and closing the page drops the sample.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QUrl>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/application_end.hpp"
#include "controller_fixture.hpp"
#include "quick_items.hpp"
#include "velsor/audio/reference.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/ui/qml_types.hpp"
#include "voices/voice_reference_controllers.hpp"

namespace velsor::program {
namespace {

// Answers like the file dialog: the test sets the file and raises `accepted` or `rejected`.
constexpr const char* kStandInChooser =
    "import QtQuick\n"
    "QtObject {\n"
    "  objectName: \"wav_chooser\"\n"
    "  property var parentWindow: null\n"
    "  property url selectedFile\n"
    "  property bool opened: false\n"
    "  signal accepted\n"
    "  signal rejected\n"
    "  function open() { opened = true }\n"
    "}\n";

// A preview that plays until the page stops it.
class PlayingPreview final : public workers::ReferencePlayer {
 public:
  devices::reference_io::ReferencePreviewStatus status() const override { return {}; }
};

class ReferencePageOnTheWindow : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    window.set_voice_provider_qwen(true);
    window.set_speak_available(true);
  }
  void TearDown() override {
    shown_.reset();
    engine_.reset();
  }

  void show(std::string chooser_source) {
    VoiceReferenceServices services;
    services.file_picker = wav_file_chooser(std::move(chooser_source));
    services.open_preview = [this](std::shared_ptr<const audio::ReferenceAudio>, const std::string&)
        -> Result<std::unique_ptr<workers::ReferencePlayer>, std::uint8_t> {
      ++previews_;
      return std::unique_ptr<workers::ReferencePlayer>(std::make_unique<PlayingPreview>());
    };
    install_voice_reference(voices_context(p), window, std::move(services));
    engine_ = std::make_unique<QQmlEngine>();
    ui::prepare_engine(*engine_, window);
    QQmlComponent root(engine_.get(), ui::root_component_url());
    shown_.reset(qobject_cast<QQuickWindow*>(root.create()));
    ASSERT_NE(shown_, nullptr) << root.errorString().toStdString();
    shown_->show();
    window.set_reference_page_open(true);
    ASSERT_NE(item("voice_recording_flow"), nullptr);
    // The page's opening reaches the controllers, which write the reading script.
    until([&] { return text("reading_text") == std::string(kReadingScriptZh); });
  }

  QQuickItem* item(const char* name, bool present = true) {
    return testing::wait_for_quick_item(shown_->contentItem(), QString::fromLatin1(name), present);
  }
  std::string text(const char* name) {
    auto* found = testing::find_quick_item(shown_->contentItem(), QString::fromLatin1(name));
    return found ? found->property("text").toString().toStdString() : "<missing>";
  }
  // Whether a conditional row of the page is present (its place exists either way).
  bool shown(const char* name) {
    auto* found = testing::find_quick_item(shown_->contentItem(), QString::fromLatin1(name));
    return found && found->isVisible();
  }
  // Whether the button can act: enabled, and not held back by a job (while one runs the page's
  // buttons are unavailable, keeping the keyboard, rather than disabled).
  bool acts(const char* name) {
    auto* found = testing::find_quick_item(shown_->contentItem(), QString::fromLatin1(name));
    if (found == nullptr || !found->isEnabled()) return false;
    const QVariant available = found->property("available");
    return !available.isValid() || available.toBool();
  }
  // A click on the button: it acts only while enabled.
  void press(const char* name) {
    auto* found = item(name);
    ASSERT_NE(found, nullptr) << name;
    QMetaObject::invokeMethod(found, "activate");
  }
  // A press meant as a new one: a press of a toggling button within the double-click interval
  // after the last belongs to it.
  void press_again(const char* name) {
    const auto meant_at = testing::past_the_double_click_interval();
    until([&] { return std::chrono::steady_clock::now() >= meant_at; });
    press(name);
  }
  // Runs the event loop (the page's timer among it) until `done`, at most twenty seconds.
  template <typename Done>
  void until(Done done, int line = __builtin_LINE()) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      // As the window's event loop would: objects let go of with deleteLater go.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_TRUE(done()) << "waited in vain at line " << line;
  }
  QObject* chooser() {
    QObject* found = nullptr;
    until([&] { return (found = shown_->findChild<QObject*>("wav_chooser")) != nullptr; });
    return found;
  }
  std::filesystem::path write_wav() {
    std::vector<std::int16_t> samples(24000 * 4 + 8400, 1000);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i] = -1000;
    auto wav = audio::reference::encode_reference_wav(24000, samples);
    EXPECT_TRUE(wav);
    const auto path = dir_.path() / "mine.wav";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav->bytes.data()),
               static_cast<std::streamsize>(wav->bytes.size()));
    return path;
  }

  int previews_ = 0;
  peers::TempDir dir_;
  int argc_ = 1;
  char name_[7] = "velsor";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
  // Goes after the windows and engines declared below, before the application.
  EndsAfterWhatWindowsPosted delivered_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> shown_;
};

TEST_F(ReferencePageOnTheWindow, PageFollowsTheControllers) {
  show(kStandInChooser);
  EXPECT_EQ(text("record_button"), "开始录制");
  EXPECT_EQ(text("continue_button"), "创建与训练状态");
  EXPECT_FALSE(acts("preview_button"));

  // Choosing opens the dialog over the window; the page waits for the job meanwhile.
  const auto path = write_wav();
  press("choose_button");
  QObject* dialog = chooser();
  EXPECT_TRUE(dialog->property("opened").toBool());
  EXPECT_EQ(dialog->property("parentWindow").value<QObject*>(), shown_.get());
  until([&] { return shown("processing_row"); });
  EXPECT_FALSE(acts("choose_button"));
  EXPECT_FALSE(acts("continue_button"));

  dialog->setProperty("selectedFile", QUrl::fromLocalFile(QString::fromStdString(path.string())));
  QMetaObject::invokeMethod(dialog, "accepted");
  until([&] { return text("sample_title") == "mine.wav"; });
  EXPECT_EQ(text("sample_detail"), "4.35 s · 24000 Hz · PCM16 mono");
  EXPECT_FALSE(shown("processing_row"));
  EXPECT_EQ(text("record_button"), "重新录制");
  EXPECT_EQ(text("continue_button"), "继续创建音色");
  EXPECT_TRUE(acts("preview_button"));
  // The answered dialog goes.
  until([&] { return shown_->findChild<QObject*>("wav_chooser") == nullptr; });

  // The preview plays and stops again.
  press("preview_button");
  until([&] { return text("preview_button") == "停止试听"; });
  EXPECT_EQ(previews_, 1);
  EXPECT_FALSE(acts("choose_button"));
  EXPECT_FALSE(acts("record_button"));
  EXPECT_FALSE(acts("continue_button"));
  press_again("preview_button");
  until([&] { return text("preview_button") == "原音试听"; });
  EXPECT_TRUE(acts("choose_button"));

  // A cancelled choice leaves the sample as it was.
  press("choose_button");
  QMetaObject::invokeMethod(chooser(), "rejected");
  until([&] { return !window.get_reference_job_active(); });
  EXPECT_EQ(text("sample_title"), "mine.wav");
  EXPECT_EQ(window.get_reference_status_code(), 0);

  // Closing the page drops the sample.
  press("close_button");
  EXPECT_EQ(item("voice_recording_flow", false), nullptr);
  until([&] { return !window.get_reference_playable(); });
  EXPECT_FALSE(p.voice_reference->reference);
}

// The program's own chooser, with the file dialog module as installed: it opens over the window
// and a cancel closes it and ends the job.
TEST_F(ReferencePageOnTheWindow, TheFileDialogOpensOverTheWindowAndClosesOnCancel) {
  show(std::string(kWavChooserSource));
  press("choose_button");
  QObject* dialog = chooser();
  until([&] { return dialog->property("visible").toBool(); });
  EXPECT_EQ(dialog->property("parentWindow").value<QWindow*>(), shown_.get());
  QMetaObject::invokeMethod(dialog, "reject");
  until([&] { return !window.get_reference_job_active(); });
  EXPECT_EQ(window.get_reference_status_code(), 0);
  EXPECT_TRUE(acts("choose_button"));
}

// Escape while the file dialog is open is the dialog's: it cancels the choice and the page
// beneath stays, where the window's Escape closed the page and left the dialog over nothing.
// Once the dialog has gone, Escape closes the page as before.
TEST_F(ReferencePageOnTheWindow, EscapeInTheFileDialogCancelsItAndKeepsThePage) {
  window.set_voice_manager_busy(true);  // the page lies over the voice library, as it opens
  show(std::string(kWavChooserSource));
  shown_->requestActivate();
  press("choose_button");
  QObject* dialog = chooser();
  until([&] { return dialog->property("visible").toBool(); });
  QTest::keyClick(shown_.get(), Qt::Key_Escape);
  until([&] { return !window.get_reference_job_active(); });
  EXPECT_TRUE(window.get_reference_page_open());
  EXPECT_NE(item("voice_recording_flow"), nullptr);
  EXPECT_EQ(window.get_reference_status_code(), 0);
  until([&] {
    QObject* open = shown_->findChild<QObject*>("wav_chooser");
    return open == nullptr || !open->property("visible").toBool();
  });
  QTest::keyClick(shown_.get(), Qt::Key_Escape);
  EXPECT_EQ(item("voice_recording_flow", false), nullptr);
  EXPECT_TRUE(window.get_voice_manager_busy());
}

// Recorders and other systems name their files "TAKE01.WAV" as often as "take01.wav": the
// program's own chooser, with the file dialog module as installed, lists a WAV file whatever the
// case of its extension, and still no other file.
TEST_F(ReferencePageOnTheWindow, TheFileDialogListsWavFilesWhateverTheCaseOfTheirExtension) {
  const auto wav = write_wav();
  for (const char* name : {"TAKE01.WAV", "Interview.Wav"})
    std::filesystem::copy_file(wav, dir_.path() / name);
  std::ofstream(dir_.path() / "notes.txt") << "not audio";
  std::ofstream(dir_.path() / "wav.txt") << "not audio either";
  show(std::string(kWavChooserSource));
  press("choose_button");
  QObject* dialog = chooser();
  dialog->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromStdString(dir_.path())));
  until([&] { return dialog->property("visible").toBool(); });
  QQuickItem* list = item("fileDialogListView");
  ASSERT_NE(list, nullptr);
  QObject* files = list->property("model").value<QObject*>();
  ASSERT_NE(files, nullptr);
  const auto listed = [&] {
    std::set<std::string> names;
    const int count = files->property("count").toInt();
    for (int i = 0; i < count; ++i) {
      QVariant name;
      QMetaObject::invokeMethod(files,
                                "get",
                                Q_RETURN_ARG(QVariant, name),
                                Q_ARG(int, i),
                                Q_ARG(QString, QStringLiteral("fileName")));
      names.insert(name.toString().toStdString());
    }
    return names;
  };
  const std::set<std::string> wavs{"Interview.Wav", "TAKE01.WAV", "mine.wav"};
  until([&] { return listed() == wavs; });
  EXPECT_EQ(listed(), wavs);
  QMetaObject::invokeMethod(dialog, "reject");
  until([&] { return !window.get_reference_job_active(); });
}

TEST_F(ReferencePageOnTheWindow, ADialogThatVanishesUnansweredEndsTheJob) {
  show(kStandInChooser);
  press("choose_button");
  delete chooser();
  until([&] { return !window.get_reference_job_active(); });
  EXPECT_FALSE(shown("processing_row"));
  EXPECT_EQ(window.get_reference_status_code(), 0);
  EXPECT_TRUE(acts("choose_button"));
}

TEST_F(ReferencePageOnTheWindow, AChooserThatCannotBeBuiltIsReported) {
  show("import Velsor.NoSuchChooser\nFileDialog {}\n");
  press("choose_button");
  until([&] { return text("status_message") == "音频任务无法启动，请重试"; });
  EXPECT_FALSE(window.get_reference_job_active());
  EXPECT_TRUE(acts("choose_button"));
}

}  // namespace
}  // namespace velsor::program
