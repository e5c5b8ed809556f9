import QtQuick
import Velsor.Native

// The keyboard focus ring drawn outside a control's edge (`target` is the control; the ring is
// placed in the control's own coordinates). It is drawn in the theme's accent at full strength:
// at least 3:1 against every surface of both themes, so the focus stays visible. A 2 px gap of
// the surface lies between the control and the ring, so the ring also stands apart from a control
// filled with the accent itself.
Rectangle {
    property Item target: parent
    // The inner variant lies on the control's edge: 2 px at a stronger alpha (list entries).
    property bool inner: false
    property real target_radius: 8
    readonly property real gap: 2
    readonly property real outset: inner ? 0 : gap + border.width

    // Shown for the keyboard only: a pointer press hides it until a key is pressed.
    visible: FocusVisibility.rings_shown
    x: -outset
    y: -outset
    width: target ? target.width + 2 * outset : 0
    height: target ? target.height + 2 * outset : 0
    radius: inner ? target_radius : target_radius + outset
    color: "transparent"
    border.width: inner ? 2 : 3
    border.color: Theme.accent
}
