import QtQuick
import Velsor.Native
import Velsor.Ui

// The small heading above the sidebar's list of stored sessions.
Text {
    objectName: "recent_sessions_header"
    text: Lang.t("最近", "Recent")
    font.pixelSize: Theme.text_size_xs
    font.family: App.ui_font_family
    color: Theme.text_muted
    verticalAlignment: Text.AlignBottom
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
