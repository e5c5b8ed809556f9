import QtQuick
import Velsor.Native

// The meeting-app step's box of the two virtual device names to pick in the meeting app.
CardBox {
    id: root

    signal copy_name(string name)

    DeviceNameCard {
        objectName: "microphone_name"
        width: root.width - 2
        label: App.windows_platform ? Lang.t("会议麦克风", "Meeting microphone") : Lang.t("麦克风", "Microphone")
        value: App.virtual_mic_name
        show_copy: !App.windows_platform
        copy_name: Lang.t("复制麦克风名称", "Copy microphone name")
        onCopy: root.copy_name(App.virtual_mic_name)
    }

    DeviceNameCard {
        objectName: "speaker_name"
        width: root.width - 2
        label: App.windows_platform ? Lang.t("会议扬声器", "Meeting speaker") : Lang.t("扬声器", "Speaker")
        value: App.meeting_bus_name
        show_copy: !App.windows_platform
        show_divider: false
        copy_name: Lang.t("复制扬声器名称", "Copy speaker name")
        onCopy: root.copy_name(App.meeting_bus_name)
    }
}
