import QtQuick
import Velsor.Native

// A group heading of a settings tab: one bold line 20 px below its top (4 px in the compact
// form), 8 px free below it.
Item {
    id: heading

    property string text: ""
    property bool compact: false

    height: compact ? 31.5 : 47.5

    TextLabel {
        objectName: "heading_text"
        y: heading.compact ? 4 : 20
        width: heading.width
        height: 19.5
        text: heading.text
        font_size: 13
        font_weight: Font.DemiBold
        color: Theme.text
        overflow: "elide"
    }
}
