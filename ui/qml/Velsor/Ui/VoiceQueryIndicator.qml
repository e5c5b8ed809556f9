import QtQuick
import QtQuick.Layouts
import Velsor.Native
import Velsor.Ui

// The voice library's progress line while a voice query runs: a compact spinner and
// "Querying voices…", packed to the left on one line.
RowLayout {
    objectName: "voice_query_indicator"
    spacing: 8

    Spinner {
        objectName: "query_spinner"
        compact: true
        color: Theme.text_muted
        Layout.preferredWidth: 12
        Layout.preferredHeight: 12
        Layout.maximumWidth: 12
        Layout.alignment: Qt.AlignTop
    }
    Text {
        objectName: "query_progress_text"
        Layout.alignment: Qt.AlignTop
        text: Lang.t("正在查询音色\u2026", "Querying voices\u2026")
        font.pixelSize: Theme.text_size_sm
        font.family: App.ui_font_family
        color: Theme.text_muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Item {
        Layout.fillWidth: true
    }
}
