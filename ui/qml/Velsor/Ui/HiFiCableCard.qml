import QtQuick
import QtQuick.Layouts
import Velsor.Native

// The optional Hi-Fi Cable, the meeting bus that keeps the meeting's own audio apart from the
// translated speech: its status card, the last check's detail, the set-up guide (or install)
// and "Detect again" buttons, then the catalogue's error while a detection failed and the
// cable test row once the cable is ready. It publishes its first button's window rectangle as
// the set-up guide's step 2 target.
ColumnLayout {
    id: card

    required property RootState root_state

    readonly property int guide_slot: 2
    readonly property int audio_setup_step: 2
    readonly property real button_height: 30
    readonly property ActionButton setup_button: setup
    readonly property ActionButton detect_button: detect

    spacing: 10

    // 16 px above the status card.
    Item {
        Layout.preferredHeight: 16 - card.spacing
    }

    DeviceStatusCard {
        objectName: "hifi_status_card"
        Layout.fillWidth: true
        Layout.preferredHeight: row_height
        device_name: Lang.t("Hi-Fi Cable", "Hi-Fi Cable")
        description: Lang.t("分开会议原声与翻译语音", "Separates meeting audio from translated speech")
        status_text: App.meeting_bus_status_text
        ready: App.meeting_bus_verified
    }

    TextLabel {
        objectName: "hifi_detail"
        Layout.fillWidth: true
        Layout.preferredHeight: implicitHeight
        text: App.virtual_devices_detail
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.preferredHeight: card.button_height
        spacing: 8

        ActionButton {
            id: setup
            objectName: "hifi_setup_button"
            Layout.fillWidth: true
            Layout.minimumWidth: 64
            Layout.preferredWidth: 0
            Layout.preferredHeight: card.button_height
            variant: "secondary"
            text: App.meeting_bus_missing ? (Lang.t("安装 Hi-Fi Cable", "Install Hi-Fi Cable"))
                                          : (Lang.t("查看配置引导", "Setup guide"))
            onClicked: App.open_audio_setup(card.audio_setup_step)

            WindowAnchor {
                target: setup
                onMoved: (window_x, window_y, width) => card.root_state.register_step_anchor(
                             card.guide_slot, window_x, window_y, width, card.button_height)
            }
        }

        ActionButton {
            id: detect
            objectName: "hifi_detect_button"
            Layout.fillWidth: true
            Layout.minimumWidth: 64
            Layout.preferredWidth: 0
            Layout.preferredHeight: card.button_height
            variant: "secondary"
            // Held while a detection runs or audio is prepared: it stays under the keyboard,
            // faded, and does nothing. Disabled, it dropped the keyboard on the settings window
            // at each press, and a screen reader heard the window and the button again.
            available: SettingsPageRules.detection_works(App.audio_refreshing, App.audio_preparing)
            fades_when_unavailable: true
            unavailable_reason: App.audio_refreshing ? "" : Lang.t("正在准备音频\u2026", "Preparing audio\u2026")
            text: App.audio_refreshing ? (Lang.t("检测中\u2026", "Detecting\u2026"))
                                       : (Lang.t("重新检测", "Detect again"))
            onClicked: App.request_device_refresh()
        }
    }

    Loader {
        objectName: "catalog_error_slot"
        active: App.catalog_error_text !== ""
        visible: active
        Layout.fillWidth: true
        Layout.preferredHeight: item ? item.implicitHeight : 0
        sourceComponent: TextLabel {
            objectName: "catalog_error"
            text: App.catalog_error_text
            font_size: 12
            wrap: "word-wrap"
            color: Theme.text_muted
        }
    }

    Loader {
        objectName: "cable_test_slot"
        active: App.meeting_bus_verified
        visible: active
        Layout.fillWidth: true
        Layout.preferredHeight: 30
        sourceComponent: CableTestRow {}
    }
}
