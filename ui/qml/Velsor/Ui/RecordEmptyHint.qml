import QtQuick
import Velsor.Native
import Velsor.Ui

// The record column while no session is selected: one muted line, centred.
Item {
    Text {
        objectName: "record_empty_text"
        x: (parent.width - width) * 0.5
        y: (parent.height - height) * 0.5
        width: implicitWidth
        height: implicitHeight
        text: Lang.t("选择左侧的一条记录", "Select a record on the left")
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: Theme.text_muted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
