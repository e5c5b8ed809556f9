import QtQuick
import Velsor.Native
import Velsor.Ui

// The four language slots of a meeting side by side, as direction chips: I speak, They hear,
// They speak, I hear. Exactly as wide as its chips; a click reports the slot, and every chip
// reports where its menu button sits so that the host can place the language list under it.
// Compact, for a header short of room, the chips show their languages without the captions.
// Not `available`, the chips stay in the Tab order, open nothing and tell `unavailable_reason`.
Rectangle {
    id: chip_row

    property int open_slot: -1
    property var selected_indices: []
    property var source_language_names: []
    property var target_language_names: []
    property bool compact: false
    property bool available: true
    property string unavailable_reason: ""
    // The row's width with the captions, whichever form it shows.
    readonly property real full_width: chip0.full_width + chip1.full_width + chip2.full_width
                                       + chip3.full_width

    signal slot_clicked(int slot)
    signal slot_anchor_changed(int slot, real centre_x, real centre_y, real width)

    // The four chips edge to edge, placed by bindings so that a change of one chip's width
    // moves the others in the same pass, and each chip reports its anchor once.
    width: chip3.x + chip3.width
    implicitWidth: width
    height: 36
    implicitHeight: 36
    color: Theme.background

    DirectionLabel {
        id: chip0
        objectName: "chip0"
        slot: 0
        row: chip_row
    }
    DirectionLabel {
        id: chip1
        objectName: "chip1"
        x: chip0.x + chip0.width
        slot: 1
        row: chip_row
    }
    DirectionLabel {
        id: chip2
        objectName: "chip2"
        x: chip1.x + chip1.width
        slot: 2
        row: chip_row
    }
    DirectionLabel {
        id: chip3
        objectName: "chip3"
        x: chip2.x + chip2.width
        slot: 3
        row: chip_row
    }
}
