import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// Whether the virtual devices (or, on Windows, the audio routes) are ready, or awaited while the
// audio server is away: a coloured dot and a line of text. A click opens the settings on the
// audio devices tab.
Item {
    id: root

    // Devices the audio server does not list while it is away come back with it: nothing is
    // missing from the set-up.
    readonly property string status_text: App.virtual_devices_missing && App.audio_server_away
        ? Lang.t("等待音频设备", "Waiting for audio devices")
        : App.windows_platform
        ? (App.virtual_devices_missing ? Lang.t("Windows 音频路由未配置", "Windows audio routes not configured")
                                       : Lang.t("Windows 音频路由已就绪", "Windows audio routes ready"))
        : (App.virtual_devices_missing ? Lang.t("虚拟声卡未安装", "Virtual devices missing")
                                       : Lang.t("虚拟声卡已就绪", "Virtual devices ready"))

    implicitHeight: 36

    RowLayout {
        anchors.fill: parent
        spacing: 8

        Rectangle {
            objectName: "status_dot"
            Layout.leftMargin: 10
            Layout.preferredWidth: 7
            Layout.preferredHeight: 7
            radius: 4
            color: App.virtual_devices_missing ? Theme.warning : Theme.success
        }

        Text {
            objectName: "status_text"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: root.status_text
            font.pixelSize: Theme.text_size_xs
            font.family: App.ui_font_family
            color: Theme.text_muted
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: App.open_settings(SettingsTab.AudioDevices)
    }
}
