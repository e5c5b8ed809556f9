import QtQuick
import Velsor.Native

// One node of a route card: a title over a caption, centred. A device node shows its name in
// the monospace face inside a strong border.
Rectangle {
    id: root

    property string title: ""
    property string caption: ""
    property bool is_device: false

    implicitHeight: title_label.implicitHeight + caption_label.implicitHeight + 22
    radius: 10
    color: Theme.surface
    border.width: 1
    border.color: is_device ? Theme.text : Theme.border

    TextLabel {
        id: title_label
        objectName: "node_title"
        x: 9
        y: 11
        width: root.width - 18
        height: implicitHeight
        text: root.title
        font_size: 13
        font_weight: root.is_device ? Font.Medium : Font.Normal
        font_family: root.is_device ? Theme.monospace_family : ""
        horizontal_alignment: "center"
        wrap: "word-wrap"
    }

    TextLabel {
        id: caption_label
        objectName: "node_caption"
        x: 9
        y: 11 + title_label.height
        width: root.width - 18
        height: implicitHeight
        text: root.caption
        font_size: 11
        color: Theme.text_muted
        horizontal_alignment: "center"
        wrap: "word-wrap"
    }
}
