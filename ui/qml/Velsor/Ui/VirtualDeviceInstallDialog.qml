import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// Asks before the virtual audio devices are installed: what will be installed and what the
// system will ask. Later only closes; Install closes and starts the installer.
ModalCard {
    id: prompt
    title: title_text.text

    readonly property alias install_button: install_button
    readonly property alias later_button: later_button

    objectName: "install_prompt"
    card_width: 470
    card_height: 240

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Text {
            id: title_text
            objectName: "title"
            Layout.fillWidth: true
            text: App.windows_platform ? Lang.t("安装 Windows 音频组件", "Install Windows audio component")
                                       : Lang.t("安装 Velsor 虚拟声卡", "Install Velsor virtual devices")
            font.pixelSize: Theme.text_size_lg
            font.weight: Font.DemiBold
            font.family: App.ui_font_family
            color: Theme.text
        }
        Text {
            objectName: "body"
            Layout.fillWidth: true
            text: App.windows_platform
                  ? Lang.t("Windows 将请求管理员授权，安装随 Velsor 提供的 VB-CABLE。系统可能要求重启；不会自动重启电脑。",
                           "Windows will ask for administrator authorization to install the included VB-CABLE. A restart may be required; Velsor will not restart your PC automatically.")
                  : Lang.t("安装需要管理员授权，且会短暂重启系统音频；正在进行的通话可能中断。",
                           "Installation requires administrator approval and briefly restarts system audio; an ongoing call may be interrupted.")
            font.pixelSize: Theme.text_size_sm
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.text
        }
        Text {
            objectName: "note"
            Layout.fillWidth: true
            text: App.windows_platform
                  ? Lang.t("VB-CABLE 由 VB-Audio 提供，采用 donationware 许可。详情与捐赠：https://vb-audio.com/Cable/。",
                           "VB-CABLE is donationware by VB-Audio. Information and donations: https://vb-audio.com/Cable/.")
                  : Lang.t("只安装 VelsorVirtualMic 和 VelsorMeetingBus，不改动网络或其他音频驱动。",
                           "Only VelsorVirtualMic and VelsorMeetingBus are installed; network and other audio drivers are untouched.")
            font.pixelSize: Theme.text_size_xs
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.text_muted
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            spacing: 10
            Item { Layout.fillWidth: true }
            ActionButton {
                id: later_button
                objectName: "later_button"
                Layout.preferredWidth: 76
                Layout.preferredHeight: 36
                variant: "secondary"
                compact: false
                text: Lang.t("稍后", "Later")
                onClicked: App.show_install_prompt(false)
            }
            ActionButton {
                id: install_button
                objectName: "install_button"
                single_press: true
                Layout.preferredWidth: 76
                Layout.preferredHeight: 36
                variant: "primary"
                compact: false
                text: Lang.t("安装", "Install")
                onClicked: App.confirm_install()
            }
        }
    }
}
