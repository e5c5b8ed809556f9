import QtQuick
import Velsor.Native

// The window's own vertical scroll bar: 15 px wide, an arrow button at each end and a track
// with a draggable thumb. `value` is the content offset, 0 at the top and −`maximum` at the
// bottom; the bar writes it and raises `scrolled` after each change it makes. A host links it
// both ways to its content offset (re-applying its own offset with a Binding element).
Item {
    id: bar

    property real corner_radius: 0
    property real maximum: 0
    property real page_size: 0
    property real value: 0

    signal scrolled

    readonly property real arrow_step: 40
    readonly property real page_step_share: 0.875
    readonly property real min_thumb: 18
    // A smaller change of the range than this is not a change (the drag keeps its origin).
    readonly property real epsilon: 0.000001
    // Pixels scrolled per wheel notch when the wheel reports angles only: the window's one step.
    readonly property real wheel_notch_px: ScrollStyle.wheel_step

    readonly property real track_length: Math.max(height - 30, 0)
    readonly property real thumb_height: Math.min(track_length,
        Math.max(page_size * track_length / Math.max(page_size + maximum, 1), min_thumb))
    readonly property real thumb_y: (track_length - thumb_height)
                                    * Math.min(Math.max(-value / Math.max(maximum, 1), 0), 1)

    // The last left press on the track began on the thumb; kept after the release.
    property bool dragging: false
    property real drag_start_value: 0
    property real drag_start_pointer_y: 0
    property real drag_start_maximum: 0

    function clamp(v) {
        return Math.min(Math.max(v, -maximum), 0)
    }
    function move_to(v) {
        value = clamp(v)
        scrolled()
    }

    width: 15

    // The background with square left corners and `corner_radius` on the right.
    Rectangle {
        anchors.fill: parent
        radius: bar.corner_radius
        color: Theme.panel
        Rectangle {
            width: Math.min(bar.corner_radius, bar.width)
            height: parent.height
            color: parent.color
        }
    }

    Item {
        id: track
        y: 15
        width: 15
        height: bar.track_length

        Rectangle {
            objectName: "thumb"
            x: 3.5
            y: bar.thumb_y
            width: 8
            height: bar.thumb_height
            radius: 4
            readonly property bool hovered: pointer.containsMouse && pointer.mouseY >= bar.thumb_y
                                            && pointer.mouseY <= bar.thumb_y + bar.thumb_height
            color: pointer.pressed && bar.dragging ? Theme.scroll_thumb_active
                 : hovered ? Theme.icon : Theme.text_placeholder
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton
            onPressed: mouse => {
                const p = mouse.y
                bar.dragging = bar.thumb_y <= p && p <= bar.thumb_y + bar.thumb_height
                bar.drag_start_value = bar.value
                bar.drag_start_pointer_y = p
                bar.drag_start_maximum = bar.maximum
                if (!bar.dragging)
                    bar.move_to(p < bar.thumb_y ? bar.value + bar.page_step_share * bar.page_size
                                                : bar.value - bar.page_step_share * bar.page_size)
            }
            onPositionChanged: mouse => {
                if (!pressed || !bar.dragging)
                    return
                const p = mouse.y
                if (Math.abs(bar.drag_start_maximum - bar.maximum) >= bar.epsilon) {
                    // The range changed under the drag: continue from here, so nothing jumps.
                    bar.drag_start_value = bar.value
                    bar.drag_start_pointer_y = p
                    bar.drag_start_maximum = bar.maximum
                }
                bar.move_to(bar.drag_start_value - (p - bar.drag_start_pointer_y) * bar.maximum
                            / Math.max(bar.track_length - bar.thumb_height, 1))
            }
            onWheel: wheel => {
                const dy = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y
                                                    : wheel.angleDelta.y / 120 * bar.wheel_notch_px
                if (Math.abs(dy) < bar.epsilon) {
                    wheel.accepted = false
                    return
                }
                wheel.accepted = true
                bar.move_to(bar.value + dy)
            }
        }
    }

    ScrollArrowButton {
        objectName: "up"
        up: true
        enabled: bar.enabled && bar.value < 0
        onClicked: bar.move_to(bar.value + bar.arrow_step)
    }

    ScrollArrowButton {
        objectName: "down"
        y: bar.height - 15
        up: false
        enabled: bar.enabled && bar.value > -bar.maximum
        onClicked: bar.move_to(bar.value - bar.arrow_step)
    }
}
