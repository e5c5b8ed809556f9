import QtQuick
import Velsor.Native
import Velsor.Ui

// One row of the live panel's status card: an icon, the label (112 px, or the card's label
// column), the value cell (its children, given by the card), an optional extra cell and the
// ready mark at the end. Cells are 12 apart inside 16 px of padding on each side.
Item {
    id: row

    property string icon: ""
    property string label: ""
    property real row_height: 52
    property bool ready: false
    property bool mark_shown: true
    // What a screen reader hears for the mark while the row is not ready.
    property string alert_label: ""
    // Width of the extra cell before the mark; −1 while the row has none.
    property real extra_width: -1

    default property alias value_content: value_cell.data
    property alias extra_content: extra_cell.data

    readonly property real padding: 16
    readonly property real spacing: 12
    readonly property real icon_width: 18
    property real label_width: 112
    readonly property real mark_width: 18
    readonly property real value_x: padding + icon_width + label_width + 2 * spacing
    readonly property real value_width: Math.max(width - value_x - padding - mark_width - spacing
                                                 - (extra_width >= 0 ? extra_width + spacing : 0), 0)

    implicitHeight: row_height
    height: row_height

    SymbolIcon {
        x: row.padding
        y: (row.row_height - 18) / 2
        width: 18
        height: 18
        icon: row.icon
    }

    Text {
        objectName: "row_label"
        x: row.padding + row.icon_width + row.spacing
        width: row.label_width
        height: row.row_height
        text: row.label
        font.pixelSize: Theme.text_size_body
        font.family: App.ui_font_family
        color: Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        id: value_cell
        objectName: "value_cell"
        x: row.value_x
        width: row.value_width
        height: row.row_height
    }

    Item {
        id: extra_cell
        objectName: "extra_cell"
        x: row.value_x + row.value_width + row.spacing
        width: Math.max(row.extra_width, 0)
        height: row.row_height
    }

    StatusCheckGlyph {
        objectName: "ready_mark"
        x: row.width - row.padding - row.mark_width
        width: row.mark_width
        height: row.row_height
        visible: row.mark_shown
        ok: row.ready
        alert_label: row.alert_label
    }
}
