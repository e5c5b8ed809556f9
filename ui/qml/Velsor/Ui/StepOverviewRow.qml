import QtQuick
import Velsor.Native

// One line of the welcome step's overview: the number in an outlined circle and the step's
// name, with a divider under every line but the last.
Item {
    id: root

    required property int index
    property string step_name: ""
    property bool last: false

    implicitHeight: 52

    DividerLine {
        objectName: "divider"
        visible: !root.last
        y: 51
        width: root.width
    }

    Rectangle {
        x: 16
        y: 15
        width: 22
        height: 22
        radius: 11
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        Text {
            objectName: "number"
            x: (parent.width - implicitWidth) / 2
            y: (parent.height - implicitHeight) / 2
            text: String(root.index + 1)
            font.family: App.ui_font_family
            font.pixelSize: Theme.text_size_2xs
            color: Theme.text_muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    TextLabel {
        objectName: "step_name"
        x: 50
        width: Math.max(0, root.width - 66)
        height: 52
        text: root.step_name
        font_size: 14
        vertical_alignment: "center"
        overflow: "elide"
    }
}
