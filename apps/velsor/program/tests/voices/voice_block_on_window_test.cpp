// The voice block of the settings' audio devices page on the real QML page, fed by the voice
// settings controllers with the settings store behind a fake: a Doubao voice chosen from the
// Doubao row's list is saved and shown in the row, a failed save leaves the row on the voice in
// force with the failure notice under the block, and a running translation keeps both rows shut.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <string>

#include "controller_fixture.hpp"
#include "shown_qml.hpp"
#include "velsor/pickers/voice_options.hpp"
#include "voices/voice_settings_controllers.hpp"

namespace velsor::program {
namespace {

// The audio devices page as the settings window hosts it, with the root state and the picker
// actions that the window's voice list uses.
constexpr char kAudioDevicesTab[] =
    "import QtQuick\nimport Velsor.Ui\n"
    "Item { objectName: 'host'; width: 578; height: 1400\n"
    "  property alias state: state\n"
    "  property alias actions: actions\n"
    "  RootState { id: state; window_width: 578; window_height: 1400 }\n"
    "  PickerActions { id: actions; root_state: state }\n"
    "  AudioDevicesPage { anchors.fill: parent; root_state: state }\n"
    "}\n";

class VoiceBlockOnTheWindow : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    app::Settings s;
    s.doubao_voice = "zh_female_vv_uranus_bigtts";
    set_settings(s);
    install_voice_settings(voices_context(p), window, store.saver());
    pickers::voice_options::refresh(window, settings());
    window.set_signed_in(true);
    window.set_windows_platform(true);
    window.set_settings_tab(1);
    window.set_settings_visible(true);
  }

  void show() { ASSERT_EQ(shown_.show(window, kAudioDevicesTab, 578, 1400), ""); }
  QQuickItem* item(const char* name) { return shown_.find(QString::fromLatin1(name)); }
  QObject* host_part(const char* name) { return item("host")->property(name).value<QObject*>(); }
  bool list_open() { return host_part("state")->property("voice_picker_open").toBool(); }

  // The text in a voice row's box.
  std::string value_of(const char* row) {
    QQuickItem* value = testing::find_quick_item(item(row), QStringLiteral("value"));
    return value ? value->property("text").toString().toStdString() : "<none>";
  }

  // Opens the row's list as a click does, then chooses a row of the list as the list does.
  void choose(const char* row, int index) {
    QMetaObject::invokeMethod(item(row), "activate");
    ASSERT_TRUE(list_open());
    QMetaObject::invokeMethod(host_part("actions"), "choose_voice_option", Q_ARG(QVariant, index));
  }

  testing::ShownQml shown_;
};

TEST_F(VoiceBlockOnTheWindow, DoubaoChoiceIsSavedAndShown) {
  show();
  EXPECT_EQ(value_of("doubao_voice_row"), "系统音色 · VV · 女声");
  // The Doubao row opens the window's list of Doubao's options; a choice there is saved, shown
  // in the row and closes the list.
  choose("doubao_voice_row", 2);
  EXPECT_EQ(host_part("state")->property("voice_picker_list").toInt(), 1);
  EXPECT_FALSE(list_open());
  EXPECT_EQ(settings().doubao_voice, "zh_male_jingqiangkanye_emo_mars_bigtts");
  EXPECT_EQ(store.saved.size(), 1U);
  EXPECT_EQ(value_of("doubao_voice_row"), "系统音色 · 京腔侃爷 · 男声");
  EXPECT_FALSE(item("voice_notice_slot")->property("active").toBool());
}

TEST_F(VoiceBlockOnTheWindow, FailedSaveShowsTheVoiceInForceAndTheNotice) {
  show();
  store.failure = "disk full";
  choose("doubao_voice_row", 0);
  EXPECT_EQ(settings().doubao_voice, "zh_female_vv_uranus_bigtts");
  EXPECT_EQ(window.get_voice_option_index(), 1);
  EXPECT_EQ(value_of("doubao_voice_row"), "系统音色 · VV · 女声");
  EXPECT_EQ(window.get_voice_settings_notice().toStdString(), "音色设置保存失败，请重试");
  QQuickItem* notice = item("voice_notice_slot");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->property("active").toBool());
}

// A running translation holds both rows: they stay where the keyboard reaches them, yet open
// nothing.
TEST_F(VoiceBlockOnTheWindow, TranslationKeepsBothRowsShut) {
  window.set_translating(true);
  show();
  for (const char* row : {"qwen_voice_row", "doubao_voice_row"}) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(item(row)->isEnabled());
    EXPECT_FALSE(item(row)->property("available").toBool());
    QMetaObject::invokeMethod(item(row), "activate");
    EXPECT_FALSE(list_open());
  }
  EXPECT_TRUE(store.saved.empty());
}

}  // namespace
}  // namespace velsor::program
