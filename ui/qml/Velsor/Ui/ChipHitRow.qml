import QtQuick
import Velsor.Native
import Velsor.Ui

// A spot without a look of its own over one of the header's per-route language buttons while a
// per-route list is open: a click on another button moves the list to that button, a click on
// the open one closes it, where the window's backdrop would only close it.
MouseArea {
    id: spot

    required property RootState root_state
    required property int chip

    // The button's centre and width as it last reported them; it is 36 high.
    readonly property real centre_x: Number(root_state.row_at(root_state.route_button_metric_a, chip)) || 0
    readonly property real centre_y: Number(root_state.row_at(root_state.route_button_y, chip)) || 0
    readonly property real chip_width: Number(root_state.row_at(root_state.route_button_metric_b, chip)) || 0

    // Never over the sidebar, never past the window's right edge.
    readonly property real sidebar_width: 252

    objectName: "chip_hit_row_" + chip
    x: Math.max(centre_x - chip_width / 2, sidebar_width)
    y: centre_y - 18
    width: Math.max(Math.min(parent ? parent.width : 0, centre_x + chip_width / 2) - x, 0)
    height: 36
    onClicked: root_state.toggle_route_language_picker(chip)
}
