import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The history page's header bar: the page title on the left, where the records are kept on
// the right.
Rectangle {
    id: header

    implicitHeight: 52
    height: 52
    color: Theme.background

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 22
        anchors.rightMargin: 16
        spacing: 0

        TextLabel {
            objectName: "history_title"
            Layout.fillHeight: true
            Layout.preferredWidth: implicitWidth
            text: Lang.t("历史记录", "History")
            font_size: 16
            font_weight: Font.DemiBold
            color: Theme.text
            vertical_alignment: "center"
            line_height: 24
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }
        TextLabel {
            objectName: "history_storage_note"
            Layout.fillHeight: true
            Layout.preferredWidth: implicitWidth
            text: Lang.t("记录只保存在本机", "Stored only on this device")
            font_size: 12
            color: Theme.text_muted
            vertical_alignment: "center"
        }
    }
}
