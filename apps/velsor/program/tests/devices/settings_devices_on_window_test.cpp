// The settings' audio devices page on the real QML window, fed by the device controllers and
// the interface controllers, with the followers behind fakes: the page shows the device lists
// the controllers write, a device chosen in the window's device sheet reaches the follower and
// the settings, the volume slider's 0 mutes and is saved, "Use Hi-Fi Cable" adopts the meeting
// bus as the other side's source, and the General page's language switch has the controllers
// write the lists and a lost device's name again in English.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "device_fixture.hpp"
#include "interface/interface_controllers.hpp"
#include "quick_items.hpp"
#include "velsor/ui/list_model.hpp"
#include "velsor/ui/qml_types.hpp"

namespace velsor::program {
namespace {

namespace src = devices::audio_sources;

// Both cables ready, the meeting bus on the Hi-Fi Cable pair.
devices::CableDetection hifi_ready() {
  return testing::hifi_detection(devices::CableStatus::of(devices::CableStatus::Kind::ready));
}

class DevicesPageOnTheWindow : public testing::DeviceFixture {
 protected:
  void installed() override {
    install_device_controllers(devices_context(p), window());
    install_interface_controllers(interface_context(p), window());
  }

  void SetUp() override {
    DeviceFixture::SetUp();
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    window().set_windows_platform(true);
    refresh_audio_device_lists(window(), p.devices);
    engine_ = std::make_unique<QQmlEngine>();
    ui::prepare_engine(*engine_, window());
    QQmlComponent root(engine_.get(), ui::root_component_url());
    root_.reset(qobject_cast<QQuickWindow*>(root.create()));
    ASSERT_NE(root_, nullptr) << root.errorString().toStdString();
    // Both pages over the window root, on its root state, as the settings window hosts them.
    QQmlComponent pages(engine_.get());
    pages.setData(
        "import QtQuick\nimport Velsor.Ui\nItem {\n  property RootState state\n"
        "  AudioDevicesPage { root_state: parent.state; width: 578; height: 1400 }\n"
        "  GeneralSettingsPage { y: 1400; width: 578; height: 522 }\n}\n",
        QUrl("settings_pages.qml"));
    pages_.reset(qobject_cast<QQuickItem*>(
        pages.createWithInitialProperties({{"state", root_->property("root_state")}})));
    ASSERT_NE(pages_, nullptr) << pages.errorString().toStdString();
    pages_->setParentItem(root_->contentItem());
  }

  void TearDown() override {
    pages_.reset();
    root_.reset();
    engine_.reset();
    DeviceFixture::TearDown();
  }

  // An item of the two pages (the window root has rows of the same names elsewhere).
  QQuickItem* item(const char* name, bool present = true) {
    return testing::wait_for_quick_item(pages_.get(), QString::fromLatin1(name), present);
  }
  std::string text_of(const char* name, const char* property = "text") {
    QQuickItem* found = item(name);
    return found ? found->property(property).toString().toStdString() : "<none>";
  }
  // Runs the window's events until `done` holds, at most five seconds.
  static bool settles(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }
  // A button or row, activated as a click or its activation keys activate it.
  bool activate(const char* name) {
    QQuickItem* found = item(name);
    return found != nullptr && QMetaObject::invokeMethod(found, "activate");
  }

  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> root_;
  std::unique_ptr<QQuickItem> pages_;
};

TEST_F(DevicesPageOnTheWindow, DeviceChoicesVolumeSourceAndLanguageGoThroughTheControllers) {
  // The lists the controllers wrote, as the rows show them.
  EXPECT_EQ(text_of("microphone_row", "value"), "关闭");
  EXPECT_EQ(text_of("speaker_row", "value"), "系统默认 · Speakers");

  // A microphone chosen in the device sheet the row opened reaches the settings.
  QQuickItem* microphone_row = item("microphone_row");
  ASSERT_NE(microphone_row, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(microphone_row, "open_requested"));
  QQuickItem* list =
      testing::wait_for_quick_item(root_->contentItem(), QStringLiteral("device_list"));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(list, "option_clicked", Q_ARG(int, 2)));
  EXPECT_EQ(settings().mic_source, src::mic_source_setting(testing::kHeadsetMic));
  EXPECT_EQ(saved().mic_source, settings().mic_source);
  // While idle the follower keeps no selection of its own; the start opens the device.
  ASSERT_EQ(microphone->selections.size(), 1U);
  EXPECT_EQ(microphone->selections.back(), std::nullopt);
  EXPECT_TRUE(settles([&] { return text_of("microphone_row", "value") == "Headset"; }));

  // The volume slider at 0 mutes the translated voice and is saved as 0.
  QQuickItem* slider = item("volume_slider");
  ASSERT_NE(slider, nullptr);
  slider->setProperty("value", 0);
  ASSERT_TRUE(QMetaObject::invokeMethod(slider, "moved"));
  EXPECT_EQ(p.playbacks[1]->volume(), 0U);
  EXPECT_EQ(saved().speaker_volume, 0U);
  EXPECT_TRUE(settles([&] { return text_of("value_text") == "静音"; })) << text_of("value_text");

  // "Use Hi-Fi Cable" adopts the verified meeting bus as the other side's source.
  services_->detect = [] { return devices::DetectResult(hifi_ready()); };
  window().set_meeting_bus_verified(true);
  ASSERT_NE(item("use_hifi_cable_button"), nullptr);
  ASSERT_TRUE(activate("use_hifi_cable_button"));
  EXPECT_EQ(settings().listen_source, src::listen_source_setting(src::ListenMeetingBus{}));
  EXPECT_EQ(saved().windows_audio.listen_capture_id, "hifi_capture");
  // While idle the follower only lets the old source go; a start opens the bus.
  ASSERT_FALSE(source->requests.empty());
  EXPECT_TRUE(std::holds_alternative<src::ListenOff>(source->requests.back()));
  EXPECT_TRUE(settles([&] { return item("use_hifi_cable_button", false) == nullptr; }));

  // A cable lost while the program ran, one no listing of this run named: the General page's
  // English has the controllers write the lists and its name again, as a saved device.
  p.settings->lock()->windows_audio.speak_capture_id = "vb_out";
  QQuickItem* language = item("language_row");
  ASSERT_NE(language, nullptr);
  QQuickItem* options = testing::find_quick_item(language, QStringLiteral("option_row"));
  ASSERT_NE(options, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(options, "option_chosen", Q_ARG(bool, true)));
  EXPECT_TRUE(window().get_english_ui());
  EXPECT_EQ(saved().ui_language, "en");
  EXPECT_EQ(window().get_virtual_mic_name().toStdString(), "Device disconnected · Saved device");
  const std::string speakers = "System default · Speakers";
  EXPECT_TRUE(settles([&] {
    return text_of("meeting_mic_row", "device_name") == "Device disconnected · Saved device" &&
           text_of("speaker_row", "value") == speakers;
  })) << text_of("meeting_mic_row", "device_name")
      << " / " << text_of("speaker_row", "value");
}

// Applications start and quit while the person goes through the open source list by keyboard:
// the highlight stays on the application it was on, and Return chooses that one, not the one
// that now stands in its row.
TEST_F(DevicesPageOnTheWindow, SourceListHighlightStaysOnItsApplicationWhileOthersComeAndGo) {
  const src::ListenApp browser{std::nullopt, "/usr/bin/browser", "browser", 21};
  const src::ListenApp chat{std::nullopt, "/usr/bin/achat", "achat", 22};
  QObject* state = root_->property("root_state").value<QObject*>();
  ASSERT_NE(state, nullptr);
  const auto highlight = [&] { return state->property("device_sheet_selection").toInt(); };
  const auto list_becomes = [&](std::vector<src::ListenSource> choices) {
    p.devices.listen_choices = std::move(choices);
    refresh_audio_device_lists(window(), p.devices);
  };
  list_becomes({src::ListenOff{}, src::ListenSystem{}, testing::kMeetingApp, browser});
  QQuickItem* page = item("audio_devices_page");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(
      page, "open_device_sheet", Q_ARG(QVariant, false), Q_ARG(QVariant, false)));
  ASSERT_TRUE(state->property("source_picker_open").toBool());
  // The keyboard on the browser, the last row; another application comes in above it.
  state->setProperty("device_sheet_selection", 3);
  list_becomes({src::ListenOff{}, src::ListenSystem{}, chat, testing::kMeetingApp, browser});
  EXPECT_EQ(highlight(), 4);
  QQuickItem* list =
      testing::wait_for_quick_item(root_->contentItem(), QStringLiteral("device_list"));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(list, "option_clicked", Q_ARG(int, highlight())));
  EXPECT_EQ(settings().listen_source, "app:/usr/bin/browser");

  // The meeting application above it quits.
  ASSERT_TRUE(QMetaObject::invokeMethod(
      page, "open_device_sheet", Q_ARG(QVariant, false), Q_ARG(QVariant, false)));
  state->setProperty("device_sheet_selection", 4);
  list_becomes({src::ListenOff{}, src::ListenSystem{}, chat, browser});
  EXPECT_EQ(highlight(), 3);

  // The application it is on quits: the entry after it takes the keyboard, or the last one.
  state->setProperty("device_sheet_selection", 2);
  list_becomes({src::ListenOff{}, src::ListenSystem{}, browser});
  EXPECT_EQ(highlight(), 2);
  list_becomes({src::ListenOff{}, src::ListenSystem{}});
  EXPECT_EQ(highlight(), 1);
}

// Devices are plugged in and pulled out while the person goes through the open microphone or
// speaker list by keyboard, one of them a twin of the highlighted one under the same name: the
// highlight stays on the device it was on, and Return chooses that one, not the twin or the
// device that now stands in its row.
TEST_F(DevicesPageOnTheWindow, DeviceListHighlightStaysOnItsDeviceWhileOthersComeAndGo) {
  struct Case {
    const char* list;
    bool input;
    // Writes the list's choices: its first row (off, the default), a desk device while
    // `first_device`, a twin of the last device (named as it is) while `twin`, the last device.
    std::function<void(DeviceView&, bool twin, bool first_device)> choices;
    std::function<std::string()> chosen;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"microphones",
       true,
       [](DeviceView& v, bool twin, bool first_device) {
         v.microphone_choices = {src::MicOff{}};
         if (first_device) v.microphone_choices.push_back(testing::kDeskMic);
         if (twin) v.microphone_choices.push_back(src::MicDevice{"usb_mic", "Headset"});
         v.microphone_choices.push_back(testing::kHeadsetMic);
       },
       [&] { return settings().mic_source; },
       "uid:headset_mic"},
      {"speakers",
       false,
       [](DeviceView& v, bool twin, bool first_device) {
         v.output_choices = {
             {"default", texts::Notice(texts::NoticeKind::system_default_device, {"Speakers"})}};
         if (first_device) v.output_choices.push_back({"uid:desk", texts::verbatim_notice("Desk")});
         if (twin) v.output_choices.push_back({"uid:usb_phones", texts::verbatim_notice("Phones")});
         v.output_choices.push_back({"uid:phones", texts::verbatim_notice("Phones")});
       },
       [&] { return settings().listen_output; },
       "uid:phones"},
  };
  QObject* state = root_->property("root_state").value<QObject*>();
  ASSERT_NE(state, nullptr);
  QQuickItem* page = item("audio_devices_page");
  ASSERT_NE(page, nullptr);
  const auto highlight = [&] { return state->property("device_sheet_selection").toInt(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const auto list_becomes = [&](bool twin, bool first_device) {
      c.choices(p.devices, twin, first_device);
      refresh_audio_device_lists(window(), p.devices);
    };
    list_becomes(false, true);
    ASSERT_TRUE(QMetaObject::invokeMethod(
        page, "open_device_sheet", Q_ARG(QVariant, c.input), Q_ARG(QVariant, !c.input)));
    // The keyboard on the last device; its twin is plugged in above it.
    state->setProperty("device_sheet_selection", 2);
    list_becomes(true, true);
    EXPECT_EQ(highlight(), 3);
    // The device above them is pulled out.
    list_becomes(true, false);
    EXPECT_EQ(highlight(), 2);
    QQuickItem* list =
        testing::wait_for_quick_item(root_->contentItem(), QStringLiteral("device_list"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(list, "option_clicked", Q_ARG(int, highlight())));
    EXPECT_EQ(c.chosen(), c.expected);
  }
}

// The venue page's open capture or speaker picker follows its device the same way while the
// venue's catalogue writes devices in and out of its list.
TEST_F(DevicesPageOnTheWindow, VenueListHighlightStaysOnItsDeviceWhileOthersComeAndGo) {
  QObject* state = root_->property("root_state").value<QObject*>();
  ASSERT_NE(state, nullptr);
  const auto highlight = [&] { return state->property("device_sheet_selection").toInt(); };
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input ? "capture devices" : "speakers");
    ui::ListModel& model =
        input ? *window().venue_capture_devices_model() : *window().venue_speaker_devices_model();
    const auto list_becomes = [&](const QStringList& ids) {
      QVariantList rows;
      for (const auto& id : ids) rows.push_back(id.toUpper());
      model.replace_with_keys(rows, ids);
    };
    list_becomes({"default", "uid:a", "uid:b"});
    state->setProperty("device_sheet_venue", true);
    state->setProperty("device_sheet_input", input);
    state->setProperty("device_sheet_output_row", !input);
    state->setProperty("device_sheet_open", true);
    state->setProperty("device_sheet_selection", 2);
    list_becomes({"default", "uid:new", "uid:a", "uid:b"});
    EXPECT_EQ(highlight(), 3);
    list_becomes({"default", "uid:new", "uid:b"});
    EXPECT_EQ(highlight(), 2);
    state->setProperty("device_sheet_open", false);
  }
}

}  // namespace
}  // namespace velsor::program
