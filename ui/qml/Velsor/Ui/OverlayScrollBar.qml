import QtQuick
import Velsor.Ui

// The themed scroll bar laid over the right edge of a scrolling list while the overlay style
// is on and the list's content is taller than its visible area. `offset` is the list's
// vertical offset (0 at the top, negative below): the bar follows it, and when the user moves
// the bar it writes `offset` and raises `scrolled`, on which the host moves its list.
Item {
    id: overlay

    property real host_width: 0
    property real host_height: 0
    property real visible_height: 0
    property real content_height: 0
    property real offset: 0
    // Content strictly taller than the visible area, kept by the host.
    property bool overflow: false
    // Square ends unless the host's frame is rounded there.
    property real corner_radius: 0

    signal scrolled

    readonly property bool shown: ScrollStyle.overlay_bars && overflow
    readonly property Item bar: loader.item

    Loader {
        id: loader
        active: overlay.shown
        x: overlay.host_width - 15
        y: (overlay.host_height - overlay.visible_height) / 2
        sourceComponent: ThemedScrollBar {
            id: bar
            objectName: "overlay_bar"
            height: overlay.visible_height
            enabled: true
            corner_radius: overlay.corner_radius
            page_size: overlay.visible_height
            maximum: Math.max(overlay.content_height - overlay.visible_height, 0)
            onScrolled: {
                overlay.offset = value
                overlay.scrolled()
            }
            // The list's offset wins whenever it moves by other means.
            Binding on value {
                value: overlay.offset
            }
        }
    }
}
