import QtQuick
import Velsor.Native

// A one-pixel line between two parts of a page, in the border colour unless told otherwise:
// across its host's width, or, `vertical`, down its height. The host places this item where the
// line belongs; the line itself is drawn on the whole device pixel row (column) nearest to that
// place, a whole number of device pixels thick. Rows below headings and texts whose height is not
// a whole number of pixels, and any screen scaled to 125 % or 150 %, leave the place between two
// pixel rows: a line drawn across both, which the software renderer counts as covering neither,
// was wiped out by repaints of what lies beneath.
Item {
    id: divider

    property bool vertical: false
    property color color: Theme.border

    readonly property Item line: drawn

    implicitWidth: vertical ? 1 : 0
    implicitHeight: vertical ? 0 : 1

    // Device pixels per pixel of the window: 1.25 on a screen scaled 125 %.
    readonly property real device_ratio: Math.max(Screen.devicePixelRatio, 1)
    // The line's thickness in device pixels: at least one.
    readonly property real device_thickness: Math.max(Math.round(device_ratio), 1)

    // Where this item stands in the window.
    property real window_x: 0
    property real window_y: 0
    WindowAnchor {
        target: divider
        onMoved: (window_x, window_y, width) => {
            divider.window_x = window_x
            divider.window_y = window_y
        }
    }

    function snapped(at) {
        return Math.round(at * device_ratio) / device_ratio - at
    }

    Rectangle {
        id: drawn
        objectName: "line"
        x: divider.vertical ? divider.snapped(divider.window_x) : 0
        y: divider.vertical ? 0 : divider.snapped(divider.window_y)
        width: divider.vertical ? divider.device_thickness / divider.device_ratio : divider.width
        height: divider.vertical ? divider.height : divider.device_thickness / divider.device_ratio
        color: divider.color
    }
}
