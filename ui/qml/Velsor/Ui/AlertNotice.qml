import QtQuick
import Velsor.Native

// A muted sentence after an "alert" symbol; it wraps over as many lines as it needs and is at
// least as tall as the symbol line. The host places it and picks the text's language.
Item {
    id: root

    property string text: ""

    readonly property real symbol_size: 14
    readonly property real label_x: 22

    implicitHeight: Math.max(label.implicitHeight, symbol_size)

    SymbolIcon {
        y: 2
        width: root.symbol_size
        height: root.symbol_size
        icon: "alert"
    }

    TextLabel {
        id: label
        objectName: "notice_text"
        x: root.label_x
        y: (root.height - implicitHeight) / 2 > 0 && implicitHeight < root.symbol_size
           ? (root.symbol_size - implicitHeight) / 2 : 0
        width: Math.max(0, root.width - root.label_x)
        height: implicitHeight
        text: root.text
        font_size: 12
        color: Theme.text_muted
        wrap: "word-wrap"
    }
}
