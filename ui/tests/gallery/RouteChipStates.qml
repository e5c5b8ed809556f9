import QtQuick
import Velsor.Native
import Velsor.Ui

// The header's per-route language chips for the screenshot tool's state sheet: the row with its
// first chip's menu reached by the keyboard, and each later chip alone (led by its arrow or
// divider), so that every focus ring shows beside the marks between the menus.
Rectangle {
    color: Theme.background
    implicitWidth: 760
    implicitHeight: 240

    Component.onCompleted: AnimationClock.frozen = true

    Column {
        x: 20
        y: 20
        spacing: 20

        HeaderChipRow {
            id: chips
            objectName: "state:1 route chips"
            selected_indices: [0, 1, 1, 0]
            source_language_names: ["português", "Deutsch"]
            target_language_names: ["português", "Deutsch"]
        }
        Repeater {
            model: [1, 2, 3]
            Item {
                required property int modelData
                objectName: "state:" + (modelData + 1) + " chip " + modelData
                width: chip.width
                height: 36
                DirectionLabel {
                    id: chip
                    slot: parent.modelData
                    row: chips
                }
            }
        }
    }
}
