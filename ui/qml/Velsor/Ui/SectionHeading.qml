import QtQuick
import Velsor.Native

// The heading that opens a section of a settings page: one bold line 20 px below its top (4 px
// for the first heading of a page), 8 px free below it.
Item {
    id: heading

    property string text: ""
    property bool first: false

    height: first ? 31.5 : 47.5

    TextLabel {
        objectName: "heading_text"
        y: heading.first ? 4 : 20
        width: heading.width
        height: 19.5
        text: heading.text
        font_size: 13
        font_weight: Font.DemiBold
        color: Theme.text
        overflow: "elide"
    }
}
