import QtQuick
import Velsor.Native
import Velsor.Ui

// The record column while no session is selected: one muted line, centred; while the sessions
// folder cannot be reached, what the page says of it (the list then holds the running meeting
// alone).
Item {
    Text {
        objectName: "record_empty_text"
        x: (parent.width - width) * 0.5
        y: (parent.height - height) * 0.5
        width: Math.min(implicitWidth, Math.max(parent.width - 64, 0))
        height: implicitHeight
        wrapMode: Text.Wrap
        text: App.history_folder_notice.length > 0
              ? App.history_folder_notice : Lang.t("选择左侧的一条记录", "Select a record on the left")
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: Theme.text_muted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
