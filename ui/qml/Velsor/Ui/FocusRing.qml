import QtQuick
import Velsor.Native

// The keyboard focus ring drawn 3 px outside a control's edge (`target` is the control; the
// ring is placed in the control's own coordinates). It is drawn in the theme's accent at full
// strength: at least 3:1 against every surface of both themes, so the focus stays visible.
Rectangle {
    property Item target: parent
    // The inner variant lies on the control's edge: 2 px at a stronger alpha (list entries).
    property bool inner: false
    property real target_radius: 8

    x: inner ? 0 : -3
    y: inner ? 0 : -3
    width: target ? target.width + (inner ? 0 : 6) : 0
    height: target ? target.height + (inner ? 0 : 6) : 0
    radius: inner ? target_radius : target_radius + 4
    color: "transparent"
    border.width: inner ? 2 : 3
    border.color: Theme.accent
}
