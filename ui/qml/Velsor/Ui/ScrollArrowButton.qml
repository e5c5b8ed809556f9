import QtQuick
import Velsor.Native

// One 15 × 15 arrow button of the themed scroll bar: a filled triangle pointing up or down,
// darker while hovered. A click raises `clicked`.
MouseArea {
    id: root

    property bool up: false

    width: 15
    height: 15
    hoverEnabled: true

    FittedPath {
        objectName: "arrow"
        x: 3.5
        y: 4
        width: 8
        height: 6
        view_width: 8
        view_height: 6
        filled: true
        color: root.containsMouse ? Theme.icon : Theme.text_placeholder
        path: root.up ? "M 0 6 L 4 0 L 8 6 Z" : "M 0 0 L 4 6 L 8 0 Z"
    }
}
