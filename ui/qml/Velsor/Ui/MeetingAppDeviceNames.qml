import QtQuick
import Velsor.Native
import Velsor.Ui

// The audio devices page's names to choose in the meeting app: its microphone and its
// speaker, each with a copy button off Windows.
Column {
    // The audio devices page it is a section of: its width.
    required property Item devices_page

    SectionHeading {
        width: devices_page.row_width
        text: Lang.t("会议软件音频设置", "Meeting app audio settings")
    }
    DeviceNameRow {
        objectName: "meeting_mic_row"
        width: devices_page.row_width
        title: App.windows_platform ? (Lang.t("会议麦克风", "Meeting microphone"))
                                    : Lang.t("麦克风", "Microphone")
        device_name: App.virtual_mic_name
        show_copy: !App.windows_platform
        copy_name: Lang.t("复制麦克风名称", "Copy microphone name")
        onCopy_clicked: App.invoke_copy_text(App.virtual_mic_name)
    }
    DeviceNameRow {
        objectName: "meeting_speaker_row"
        width: devices_page.row_width
        title: App.windows_platform ? (Lang.t("会议扬声器", "Meeting speaker"))
                                    : Lang.t("扬声器", "Speaker")
        device_name: App.meeting_bus_name
        show_copy: !App.windows_platform
        show_divider: false
        copy_name: Lang.t("复制扬声器名称", "Copy speaker name")
        onCopy_clicked: App.invoke_copy_text(App.meeting_bus_name)
    }
}
