import QtQuick
import Velsor.Native
import Velsor.Ui

// Covers the window while the virtual devices install; it has no control and goes away when
// the installer ends.
ModalCard {
    objectName: "install_notice"
    title: title_text.text
    card_width: 450
    card_height: 155

    // Padding 24 and 14 between the two texts; the height the card has left over is shared
    // equally between the title's cell and the prompt's, each text at the top of its cell.
    Item {
        id: column
        readonly property real spare: Math.max(height - 14 - title_text.implicitHeight - note.implicitHeight, 0)

        anchors.fill: parent
        anchors.margins: 24

        Text {
            id: title_text
            objectName: "title"
            width: column.width
            height: implicitHeight + column.spare / 2
            text: Lang.t("正在安装虚拟声卡", "Installing virtual devices")
            font.pixelSize: Theme.text_size_lg
            font.weight: Font.DemiBold
            font.family: App.ui_font_family
            color: Theme.text
        }
        Text {
            id: note
            objectName: "note"
            y: title_text.height + 14
            width: column.width
            height: implicitHeight + column.spare / 2
            text: Lang.t("请在 Windows 管理员授权窗口中确认。安装完成后将自动连接音频设备。",
                         "Confirm the Windows administrator prompt. Audio devices will connect automatically after installation.")
            font.pixelSize: Theme.text_size_sm
            font.family: App.ui_font_family
            wrapMode: Text.Wrap
            color: Theme.text_muted
        }
    }
}
