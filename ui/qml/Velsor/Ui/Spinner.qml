import QtQuick
import Velsor.Native

// The busy indicator: a faint circular track and an arc of about 97° that turns once every
// 800 ms on the window's animation clock, so every spinner turns in the same phase. Normal
// form 18 px with 2 px strokes, compact form 12 px with 1.5 px strokes.
Item {
    id: root

    property bool compact: false
    property color color: Theme.text

    readonly property real box_size: compact ? 12 : 18
    readonly property real stroke: compact ? 1.5 : 2
    readonly property real angle: (AnimationClock.ms % period_ms) * 360 / period_ms
    readonly property int period_ms: 800

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        color: "transparent"
        radius: root.compact ? 6 : 9
        border.width: root.stroke
        border.color: Theme.border
    }

    Item {
        objectName: "rotor"
        width: root.box_size
        height: root.box_size
        transform: Rotation {
            origin.x: root.box_size / 2
            origin.y: root.box_size / 2
            angle: root.angle
        }
        FittedPath {
            anchors.fill: parent
            view_width: 18
            view_height: 18
            stroke_width: root.stroke
            color: root.color
            // The arc of radius 8 from (3, 3) over the top to (15, 3), as three quadratics.
            path: "M 3 3 Q 4.5378 1.2568 6.7689 0.6089 Q 9 -0.0390 11.2311 0.6089 "
                  + "Q 13.4622 1.2568 14.9992 2.9991"
        }
    }

    Component.onCompleted: AnimationClock.acquire()
    Component.onDestruction: AnimationClock.release()
}
