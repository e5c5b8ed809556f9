import QtQuick
import Velsor.Native
import Velsor.Ui

// The four language slots of a meeting side by side, as direction chips: I speak, They hear,
// They speak, I hear. Exactly as wide as its chips; a click reports the slot, and every chip
// reports where its menu button sits so that the host can place the language list under it.
Rectangle {
    id: chip_row

    property int open_slot: -1
    property var selected_indices: []
    property var source_language_names: []
    property var target_language_names: []

    signal slot_clicked(int slot)
    signal slot_anchor_changed(int slot, real centre_x, real centre_y, real width)

    readonly property var slots: [0, 1, 2, 3]

    width: chips.implicitWidth
    implicitWidth: chips.implicitWidth
    height: 36
    implicitHeight: 36
    color: Theme.background

    Row {
        id: chips
        spacing: 0
        Repeater {
            model: chip_row.slots
            delegate: DirectionLabel {
                required property int modelData
                objectName: "chip" + modelData
                slot: modelData
                row: chip_row
            }
        }
    }
}
