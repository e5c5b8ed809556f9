import QtQuick
import Velsor.Native

// The text block of one settings row: a title line, a muted description that wraps (absent
// while empty) and a hairline divider along the bottom. The row sizes its height from the
// description; `trailing_width` keeps room at the right for a control the host places itself.
Item {
    id: row

    property string title: ""
    property string description: ""
    property real trailing_width: 0
    property bool show_divider: true

    readonly property real text_width: trailing_width > 0 ? Math.max(width - trailing_width - 16, 0)
                                                          : width
    readonly property real row_height: (description === "" ? 45 : 47 + description_label.implicitHeight)
                                       + (show_divider ? 1 : 0)

    implicitHeight: row_height
    height: row_height

    DividerLine {
        objectName: "divider"
        visible: row.show_divider
        y: row.row_height - 1
        width: row.width
    }

    TextLabel {
        objectName: "title"
        y: 12
        width: row.text_width
        height: 21
        text: row.title
        font_size: 14
        overflow: "elide"
        color: Theme.text
    }

    TextLabel {
        id: description_label
        objectName: "description"
        visible: row.description !== ""
        y: 35
        width: row.text_width
        height: implicitHeight
        text: row.description
        font_size: 12
        wrap: "word-wrap"
        color: Theme.text_muted
    }
}
