import QtQuick
import Velsor.Native
import Velsor.Ui

// The end of a route row's drop-down panel: a thin divider and the row's hint in small muted
// type.
Item {
    id: block

    required property Item route_row

    objectName: "hint_block"
    width: 258
    height: route_row.hint_height

    DividerLine {
        objectName: "hint_divider"
        x: 8
        width: 242
    }

    TextLabel {
        objectName: "hint_text"
        x: 12
        y: 9
        width: 234
        text: block.route_row.hint
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
