import QtQuick
import Velsor.Native

// One entry of the first-run guide's step list: a round badge with the step's number (a check
// mark once the step is behind the user) and the step's name. The current step is filled and
// stronger; steps ahead are outlined.
Item {
    id: root

    required property int index
    property string step_name: ""
    property int current_step: 0

    readonly property bool current: current_step === index
    readonly property bool done: current_step > index

    implicitWidth: 232
    implicitHeight: 40

    Accessible.role: Accessible.StaticText
    Accessible.name: step_name

    Rectangle {
        id: badge
        objectName: "badge"
        x: 10
        y: 9
        width: 22
        height: 22
        radius: 11
        color: root.current ? Theme.text : root.done ? Theme.success_soft : Theme.surface
        border.width: root.current || root.done ? 0 : 1
        border.color: Theme.border

        FittedPath {
            objectName: "check"
            visible: root.done
            x: 5
            y: 6
            width: 12
            height: 10
            view_width: 12
            view_height: 10
            stroke_width: 1.5
            color: Theme.success
            path: "M 1 5 L 4.5 8.5 L 11 1"
        }

        Text {
            objectName: "number"
            visible: !root.done
            x: (badge.width - implicitWidth) / 2
            y: (badge.height - implicitHeight) / 2
            text: root.index + 1
            font.family: App.ui_font_family
            font.pixelSize: Theme.text_size_2xs
            font.weight: Font.DemiBold
            color: root.current ? Theme.background : Theme.text_muted
        }
    }

    TextLabel {
        objectName: "step_name"
        x: 44
        width: root.width - 54
        height: 40
        text: root.step_name
        font_size: 14
        font_weight: root.current ? Font.Medium : Font.Normal
        color: root.current ? Theme.text : Theme.text_muted
        vertical_alignment: "center"
        overflow: "elide"
    }
}
