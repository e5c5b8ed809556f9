import QtQuick
import Velsor.Native

// The first-run guide's rounded box: a 1 px border around rows stacked with no gap; the rows
// are clipped to the rounded inside and the box is as tall as they are.
Rectangle {
    id: root

    default property alias rows: stack.data

    implicitHeight: stack.implicitHeight + 2
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    clip: true

    Column {
        id: stack
        x: 1
        y: 1
        width: root.width - 2
    }
}
