import QtQuick
import QtQuick.Layouts
import Velsor.Native

// The last row of the Hi-Fi Cable card once the listen cable is ready: the button that tests
// both virtual cables and, while the other side's audio is taken from elsewhere, the button
// that switches it to the Hi-Fi Cable meeting bus. Both rest while a meeting, a venue session
// or an audio preparation runs; the test's outcome shows elsewhere.
RowLayout {
    id: row

    readonly property bool actions_enabled: SettingsPageRules.cable_actions_work(
        App.translating, App.venue_running, App.audio_preparing)
    readonly property ActionButton test_button: cable_test_button
    readonly property ActionButton use_button: use_loader.item

    implicitHeight: 30
    spacing: 8

    ActionButton {
        id: cable_test_button
        objectName: "cable_test_button"
        Layout.fillWidth: true
        Layout.minimumWidth: 64
        Layout.preferredWidth: 0
        Layout.preferredHeight: 30
        variant: "secondary"
        // A session rests it. The test it started, or other audio work, holds it under the
        // keyboard, faded and inert: disabled, a press by keyboard dropped the keyboard on the
        // settings window, and a screen reader heard the window and the button again.
        enabled: SettingsPageRules.cable_actions_work(App.translating, App.venue_running, false)
        available: row.actions_enabled
        fades_when_unavailable: true
        // While a session runs it says which one holds it, never that the meeting has stopped.
        text: App.audio_preparing ? Lang.t("检测中\u2026", "Testing\u2026")
            : App.translating ? Lang.t("翻译中不能检测双线路，请先停止翻译",
                                       "Stop translation before testing cables")
            : App.venue_running ? Lang.t("会场口译中，停止后才能检测双线路",
                                         "Stop the venue session to test cables")
            : Lang.t("会议已停止，检测双线路", "Meeting stopped \u00b7 test cables")
        onClicked: App.invoke_recheck_virtual_devices()
    }

    Loader {
        id: use_loader
        active: !App.source_is_meeting_bus
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: 64
        Layout.preferredWidth: 0
        Layout.preferredHeight: 30
        sourceComponent: ActionButton {
            objectName: "use_hifi_cable_button"
            variant: "secondary"
            enabled: row.actions_enabled
            text: Lang.t("使用 Hi-Fi Cable", "Use Hi-Fi Cable")
            onClicked: App.invoke_select_meeting_bus_source()
        }
    }
}
