import QtQuick
import Velsor.Native
import Velsor.Ui

// The languages of the two translation routes of a service that sets them per route: for each
// route its input language and its spoken output, and a note on how the routes relate. It
// decides nothing: the host passes the lists and the choices and handles every pick (slot =
// 2 × route + kind), every opening or closing of a list and every move of a picker.
Rectangle {
    id: panel

    property bool framed: true
    // False while the languages are held (a translation runs): the pickers look unavailable,
    // open nothing and tell a screen reader `unavailable_reason`.
    property bool pickers_available: true
    property string unavailable_reason: ""
    // The fade of a held picker's texts, as a held language row's.
    readonly property real held_opacity: 0.45
    property var language_indexes: []
    property var input_languages: []
    property var output_languages: []

    readonly property real inset: framed ? 16 : 0
    readonly property real inner_width: Math.max(width - 2 * inset, 0)
    // Both rows draw their titles in a column this wide, so their pickers line up.
    readonly property real route_title_width: Math.max(speak_title.implicitWidth, listen_title.implicitWidth, 52)
    readonly property string speak_title_text: Lang.t("我说 → 对方听", "I speak → They hear")
    readonly property string listen_title_text: Lang.t("对方说 → 我听", "They speak → I hear")

    signal language_selected(int slot, int index)
    signal language_list_toggled(int slot, bool open)
    signal language_picker_moved(int slot, real x, real y)

    implicitHeight: inset + speak_row.height + 12 + listen_row.height + 12 + note.height + inset
    height: implicitHeight
    radius: 12
    color: framed ? Theme.surface : "transparent"
    border.width: framed ? 1 : 0
    border.color: Theme.border

    Text {
        id: speak_title
        visible: false
        text: panel.speak_title_text
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.DemiBold
        font.family: App.ui_font_family
    }
    Text {
        id: listen_title
        visible: false
        text: panel.listen_title_text
        font.pixelSize: Theme.text_size_sm
        font.weight: Font.DemiBold
        font.family: App.ui_font_family
    }

    RouteLanguagePicker {
        id: speak_row
        objectName: "route_row_0"
        panel: panel
        route: 0
        x: panel.inset
        y: panel.inset
        width: panel.inner_width
    }

    RouteLanguagePicker {
        id: listen_row
        objectName: "route_row_1"
        panel: panel
        route: 1
        x: panel.inset
        y: speak_row.y + speak_row.height + 12
        width: panel.inner_width
    }

    TextLabel {
        id: note
        objectName: "route_note"
        x: panel.inset
        y: listen_row.y + listen_row.height + 12
        width: panel.inner_width
        text: Lang.t("两条链路独立配置，互不反转。千问自动识别实际输入语言，所选输入用于链路和字幕标记。",
                     "Configure both routes independently; neither reverses the other. Qwen auto-detects actual input; the selected input labels the route and captions.")
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }
}
